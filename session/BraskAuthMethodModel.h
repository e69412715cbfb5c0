#pragma once

#include "platform/model/BraskModel.h"

#include <QMap>

// One SSH authentication method. Every written form of a method name that stored or imported data may
// carry is brought to one canonical name ("password", "publickey", "keyboard-interactive") with its type
// (0, 1, 2); a name outside that table makes no method. Three shared objects stand for the methods.
class BraskAuthMethodModel : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(QString method_name READ method_name WRITE setMethod_name NOTIFY method_nameChanged)

public:
    enum MethodType : qint64 {
        Password = 0,
        PublicKey = 1,
        KeyboardInteractive = 2,
    };

    BraskAuthMethodModel();

    QList<BraskModelProperty> modelProperties() const override;
    QMap<QString, QString> JSONKeyPathsByPropertyKey() const override;

    // A method from values (method_name in any accepted form); none, without an error, for a name outside
    // the table or no name.
    static std::shared_ptr<BraskAuthMethodModel> initWithDictionary(
        const QVariantMap &values, TvStatus *error = nullptr);
    // The same from a name alone.
    static std::shared_ptr<BraskAuthMethodModel> methodWithName(const QString &name);

    // The shared methods, made once on first use from any thread.
    static std::shared_ptr<BraskAuthMethodModel> sharedPasswordAutheMethod();
    static std::shared_ptr<BraskAuthMethodModel> sharedPublickeyAutheMethod();
    static std::shared_ptr<BraskAuthMethodModel> sharedInteractiveAutheMethod();

    // Canonical name to type: "keyboard-interactive" 2, "publickey" 1, "password" 0.
    static QMap<QString, qint64> mappingDictionary();

    // JSON list of names <-> list of method objects. Reading: null elements and names outside the table
    // are dropped, anything else but a text is an error; the methods made are new objects. Writing: the
    // canonical names.
    static BraskValueTransformer authMethodArrayTransformer();

    QString method_name() const { return textValue(QStringLiteral("method_name")); }
    void setMethod_name(const QString &value) { setValue(QStringLiteral("method_name"), value); }

    // Derived by construction from the name; not persisted. methodType is -1 for an object without a name.
    QString localizedMethodName() const { return m_localizedMethodName; }
    void setLocalizedMethodName(const QString &name) { m_localizedMethodName = name; }
    qint64 methodType() const { return m_methodType; }
    void setMethodType(qint64 type) { m_methodType = type; }

Q_SIGNALS:
    void method_nameChanged();

protected:
    bool didSetValuesFromDictionary(TvStatus *error) override;

private:
    QString m_localizedMethodName;
    qint64 m_methodType = -1;
};
