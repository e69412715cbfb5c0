#pragma once

#include "platform/model/BraskModel.h"

#include <QString>

#include <functional>

// The model classes that archives may name, by class name, and the alias names that decode to one of them.
// Each library registers its classes with one explicit call (registerSessionModelClasses() and the like),
// made before anything is copied or decoded; registering again is harmless. Safe from any thread.
class BraskModelRegistry
{
public:
    using Factory = std::function<BraskModelPtr()>;

    // Registers T under its own class name; T must be default-constructible (its defaults are its `init`).
    template <class T> static void registerClass()
    {
        registerFactory(QString::fromLatin1(T::staticMetaObject.className()), &T::staticMetaObject,
            [] { return std::make_shared<T>(); });
    }
    static void registerFactory(const QString &className, const QMetaObject *metaObject, Factory factory);

    // An archive that names `alias` decodes to an object of `className` (which may be registered later).
    static void registerAlias(const QString &alias, const QString &className);

    // The class a name stands for (itself, or the class of an alias); empty when nothing is registered.
    static QString resolvedClassName(const QString &name);
    static const QMetaObject *metaObjectForName(const QString &name);

    // A new object, with its defaults, of the class the name stands for; none when nothing is registered.
    static BraskModelPtr create(const QString &name);
};
