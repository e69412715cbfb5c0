/*
 * Gives the key model its four archived properties and turns its key_name into a path in a key
 * directory. A name that could leave the directory gets an empty path. A model built without a
 * directory resolves against the shared store's directory.
 */
#include "credentials/BraskPrivateKeyModel.h"

#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/model/BraskModelRegistry.h"

#include <QDir>

BraskPrivateKeyModel::BraskPrivateKeyModel() = default;

BraskPrivateKeyModel::BraskPrivateKeyModel(const QString &directory) : m_directory(directory) { }

// The property names and kinds, text or flag, that back the four accessors in the header.
QList<BraskModelProperty> BraskPrivateKeyModel::modelProperties() const
{
    using P = BraskModelProperty;
    return {
        {QStringLiteral("key_id"), P::Text},
        {QStringLiteral("key_name"), P::Text},
        {QStringLiteral("encrypted"), P::Flag},
        {QStringLiteral("in_keychain"), P::Flag},
    };
}

QString BraskPrivateKeyModel::absolutePath() const
{
    // A name is a file name inside the key directory, never a way out of it.
    const QString name = key_name();
    // For example, "sub/id" or ".." gives an empty path.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/'))
        return QString();
    // Only the default constructor leaves m_directory empty. That path reaches the shared store,
    // which is created on first use.
    const QString directory
        = m_directory.isEmpty() ? BraskPrivateKeyContainer::sharedPrivateKeyContainer()->containerPath() : m_directory;
    return QDir::cleanPath(QDir(directory).absoluteFilePath(name));
}

void registerPrivateKeyModelClasses()
{
    BraskModelRegistry::registerClass<BraskPrivateKeyModel>();
    // Lets archive entries that name TsSSHPrivateKey decode to this class.
    BraskModelRegistry::registerAlias(QStringLiteral("TsSSHPrivateKey"), QStringLiteral("BraskPrivateKeyModel"));
}
