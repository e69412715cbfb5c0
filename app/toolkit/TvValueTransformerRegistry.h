#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

// Named one-way value transformers: what a control shows made from a model property (an image, a flag,
// a list, a title). Windows refer to them by name, so they are registered once, before the application
// object exists; registering a name again replaces it. Safe from any thread.
class TvValueTransformerRegistry
{
public:
    // The class of input a transformer is declared for (not the class of its result).
    enum class ValueClass { Number, Array, Dictionary };

    using Function = std::function<QVariant(const QVariant &)>;

    struct Transformer
    {
        QString name;
        ValueClass valueClass = ValueClass::Number;
        Function transform;
    };

    static void registerTransformer(const QString &name, ValueClass valueClass, Function transform);

    // The transformer of that name; none when nothing is registered under it.
    static std::optional<Transformer> transformer(const QString &name);
    // The transformed value; an invalid value when no transformer has that name.
    static QVariant transformedValue(const QString &name, const QVariant &value);
    // Registered names, in the order of their first registration.
    static QStringList names();
};
