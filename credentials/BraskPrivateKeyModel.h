#pragma once

#include "platform/model/BraskModel.h"

#include <memory>

// One private key of the key store: its id (the SHA-1 of the file's contents as 40 lowercase hex digits),
// its file name in the key directory, whether the file asked for a passphrase when it was last read, and
// whether a passphrase for it is stored in the keychain. Archives that name TsSSHPrivateKey decode to it.
class BraskPrivateKeyModel : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(QString key_id READ key_id WRITE setKey_id NOTIFY key_idChanged)
    Q_PROPERTY(QString key_name READ key_name WRITE setKey_name NOTIFY key_nameChanged)
    Q_PROPERTY(bool encrypted READ encrypted WRITE setEncrypted NOTIFY encryptedChanged)
    Q_PROPERTY(bool in_keychain READ in_keychain WRITE setIn_keychain NOTIFY in_keychainChanged)

public:
    BraskPrivateKeyModel();
    // A key of the store whose key directory is `directory`.
    explicit BraskPrivateKeyModel(const QString &directory);

    QList<BraskModelProperty> modelProperties() const override;

    QString key_id() const { return textValue(QStringLiteral("key_id")); }
    void setKey_id(const QString &v) { setValue(QStringLiteral("key_id"), v); }
    QString key_name() const { return textValue(QStringLiteral("key_name")); }
    void setKey_name(const QString &v) { setValue(QStringLiteral("key_name"), v); }
    bool encrypted() const { return flagValue(QStringLiteral("encrypted")); }
    void setEncrypted(bool v) { setValue(QStringLiteral("encrypted"), v); }
    bool in_keychain() const { return flagValue(QStringLiteral("in_keychain")); }
    void setIn_keychain(bool v) { setValue(QStringLiteral("in_keychain"), v); }

    // The key file: the key directory (of the store that made the model, else of the shared store) joined
    // with key_name as a file name.
    QString absolutePath() const;

Q_SIGNALS:
    void key_idChanged();
    void key_nameChanged();
    void encryptedChanged();
    void in_keychainChanged();

private:
    // Set once, at construction; not a property key.
    const QString m_directory;
};

// Registers the class and its archive alias TsSSHPrivateKey.
void registerPrivateKeyModelClasses();
