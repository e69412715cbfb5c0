#include "Ordax/OrdaxPrivateKeyParser.h"

#if __has_include("platform/brask/BraskPrivateKeyParser.h")
#include "platform/brask/BraskPrivateKeyParser.h"
#define ORDAX_HAS_ENGINE_READER 1
#endif

TvResult<std::shared_ptr<OrdaxPrivateKeyParser>> OrdaxLibsshPrivateKeyParser::parserFromFilePath(
    const QString &path, const OrdaxPassphraseHandler &passphraseHandler)
{
#ifdef ORDAX_HAS_ENGINE_READER
    auto engineParser = BraskPrivateKeyParser::parserFromFilePath(path, passphraseHandler);
    if (!engineParser)
        return engineParser.error();
    return std::shared_ptr<OrdaxPrivateKeyParser>(std::make_shared<OrdaxLibsshPrivateKeyParser>(*engineParser));
#else
    return OrdaxPrivateKeyReadError();
#endif
}
