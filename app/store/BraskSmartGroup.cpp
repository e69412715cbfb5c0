/*
 * Models a smart group: a name and a search text, both text properties, built from a dictionary
 * through the model registry. Its hit count is asked of the preferences by search text.
 */
#include "app/store/BraskSmartGroup.h"

#include "app/store/MorvanePreferences.h"
#include "platform/model/BraskModelRegistry.h"

BraskSmartGroup::BraskSmartGroup() = default;

std::shared_ptr<BraskSmartGroup> BraskSmartGroup::initWithDictionary(const QVariantMap &values, TvStatus *error)
{
    return withDictionary<BraskSmartGroup>(values, error);
}

QList<BraskModelProperty> BraskSmartGroup::modelProperties() const
{
    return {
        {QStringLiteral("smartgroup_name"), BraskModelProperty::Text},
        {QStringLiteral("search_text"), BraskModelProperty::Text},
    };
}

QMap<QString, QString> BraskSmartGroup::JSONKeyPathsByPropertyKey() const
{
    QMap<QString, QString> paths;
    // Each property key maps to a JSON key of the same name, such as "search_text" to
    // "search_text".
    for (const QString &key : propertyKeys())
        paths.insert(key, key);
    return paths;
}

quint64 BraskSmartGroup::hitCount() const
{
    // This form always counts against the shared preferences; the overload takes any preferences
    // object.
    return hitCount(MorvanePreferences::sharedPreferences());
}

quint64 BraskSmartGroup::hitCount(MorvanePreferences &preferences) const
{
    return preferences.hitCountOfSmartGroup(search_text());
}

void registerSmartGroupClasses()
{
    BraskModelRegistry::registerClass<BraskSmartGroup>();
}
