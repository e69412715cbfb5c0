#pragma once

#include "platform/model/BraskModel.h"

#include <memory>

class MorvanePreferences;
class BraskSmartGroup;

using BraskSmartGroupList = QList<std::shared_ptr<BraskSmartGroup>>;

// A smart group: a saved search with a name. Stored under "saved_searches" and written to JSON exports
// under its two keys; the hit count is computed on every call, never stored.
class BraskSmartGroup : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(QString smartgroup_name READ smartgroup_name WRITE setSmartgroup_name NOTIFY smartgroup_nameChanged)
    Q_PROPERTY(QString search_text READ search_text WRITE setSearch_text NOTIFY search_textChanged)

public:
    BraskSmartGroup();

    static std::shared_ptr<BraskSmartGroup> initWithDictionary(const QVariantMap &values, TvStatus *error = nullptr);

    QList<BraskModelProperty> modelProperties() const override;
    // The identity map of both keys.
    QMap<QString, QString> JSONKeyPathsByPropertyKey() const override;

    QString smartgroup_name() const { return textValue(QStringLiteral("smartgroup_name")); }
    void setSmartgroup_name(const QString &value) { setValue(QStringLiteral("smartgroup_name"), value); }
    QString search_text() const { return textValue(QStringLiteral("search_text")); }
    void setSearch_text(const QString &value) { setValue(QStringLiteral("search_text"), value); }

    // How many tunnels of the shared store the search text finds now.
    quint64 hitCount() const;
    // The same in a given store.
    quint64 hitCount(MorvanePreferences &preferences) const;

Q_SIGNALS:
    void smartgroup_nameChanged();
    void search_textChanged();
};

// Registers BraskSmartGroup for archives and copies; calling again is harmless.
void registerSmartGroupClasses();
