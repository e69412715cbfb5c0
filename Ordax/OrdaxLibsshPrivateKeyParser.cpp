/*
 * Hands a key file and the caller's passphrase handler to the SSH engine's reader, passes its
 * error on unchanged, and wraps a parser it returns as an OrdaxLibsshPrivateKeyParser.
 */
#include "Ordax/OrdaxPrivateKeyParser.h"

#include "platform/brask/BraskPrivateKeyParser.h"

TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> OrdaxLibsshPrivateKeyParser::parserFromFilePath(
    const QString &path, const OrdaxPassphraseHandler &passphraseHandler)
{
    auto engineParser = BraskPrivateKeyParser::parserFromFilePath(path, passphraseHandler);
    if (!engineParser)
        return engineParser.error();
    return std::shared_ptr<OrdaxPrivateKeyParser>(std::make_shared<OrdaxLibsshPrivateKeyParser>(*engineParser));
}
