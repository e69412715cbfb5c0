/*
 * Keeps one process-wide list of named transformers, and every access to the list holds a single
 * mutex. Registering an existing name replaces its class and function in place, so names keep
 * their first-registration order. Lookups return a copy of the entry.
 */
#include "app/toolkit/TvValueTransformerRegistry.h"

#include <QList>

#include <mutex>

namespace {

struct Registry
{
    std::mutex mutex;
    QList<TvValueTransformerRegistry::Transformer> transformers;

    static Registry &shared()
    {
        // A function-local static is initialised once, on first use, even when first used from
        // several threads.
        static Registry registry;
        return registry;
    }
};

} // namespace

void TvValueTransformerRegistry::registerTransformer(const QString &name, ValueClass valueClass, Function transform)
{
    auto &registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    for (auto &entry : registry.transformers) {
        if (entry.name == name) {
            entry.valueClass = valueClass;
            entry.transform = std::move(transform);
            return;
        }
    }
    registry.transformers.append(Transformer{name, valueClass, std::move(transform)});
}

std::optional<TvValueTransformerRegistry::Transformer> TvValueTransformerRegistry::transformer(const QString &name)
{
    auto &registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    for (const auto &entry : std::as_const(registry.transformers))
        if (entry.name == name)
            return entry;
    return std::nullopt;
}

QVariant TvValueTransformerRegistry::transformedValue(const QString &name, const QVariant &value)
{
    const auto found = transformer(name);
    // transformer returns a copy and releases the lock before the transform runs, so the lock is
    // not held during the call.
    return found ? found->transform(value) : QVariant();
}

QStringList TvValueTransformerRegistry::names()
{
    auto &registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    QStringList result;
    for (const auto &entry : std::as_const(registry.transformers))
        result << entry.name;
    return result;
}
