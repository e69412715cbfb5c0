/*
 * Keeps one process-wide table from class names to a meta-object and factory, and one from alias
 * names to class names, each reached under a single mutex. Every lookup goes through resolve, so a
 * registered class name wins over an alias of the same spelling. An alias target is only checked
 * at lookup, so an alias may come before its class.
 */
#include "platform/model/BraskModelRegistry.h"

#include <QHash>

#include <mutex>

namespace {

struct Registration
{
    const QMetaObject *metaObject = nullptr;
    BraskModelRegistry::Factory factory;
};

struct Registry
{
    std::mutex mutex;
    QHash<QString, Registration> classes;
    QHash<QString, QString> aliases;

    // Callers hold the mutex.
    QString resolve(const QString &name) const
    {
        if (classes.contains(name))
            return name;
        const QString target = aliases.value(name);
        // An unknown alias, or an alias whose class is not registered, resolves to empty.
        return classes.contains(target) ? target : QString();
    }
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void BraskModelRegistry::registerFactory(const QString &className, const QMetaObject *metaObject, Factory factory)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Insert replaces an entry of the same name, so registering again keeps the latest factory.
    r.classes.insert(className, Registration{metaObject, std::move(factory)});
}

void BraskModelRegistry::registerAlias(const QString &alias, const QString &className)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.aliases.insert(alias, className);
}

QString BraskModelRegistry::resolvedClassName(const QString &name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.resolve(name);
}

const QMetaObject *BraskModelRegistry::metaObjectForName(const QString &name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const QString resolved = r.resolve(name);
    return resolved.isEmpty() ? nullptr : r.classes.value(resolved).metaObject;
}

BraskModelPtr BraskModelRegistry::create(const QString &name)
{
    // The factory is copied out and called after the lock is released, so a factory that itself
    // uses the registry cannot deadlock on the non-recursive mutex.
    Factory factory;
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        const QString resolved = r.resolve(name);
        if (resolved.isEmpty())
            return nullptr;
        factory = r.classes.value(resolved).factory;
    }
    // A registration made with an empty factory also gives none.
    return factory ? factory() : nullptr;
}
