#pragma once

#include "platform/tvkit/TvError.h"

#include <QString>

// The engine's errors. The code says what the caller may do next: 1 and 1006 end retrying (our side
// refused or cancelled; the server or the proxy denied the login), the others are worth another attempt.
inline const QString BraskCoreErrorDomain = QStringLiteral("Brask.Core");

enum BraskCoreErrorCode : int {
    BraskCoreErrorRefused = 1, // host key refused, prompt cancelled, unusable configuration
    BraskCoreErrorResolve = 1001, // the server's name could not be resolved
    BraskCoreErrorConnect = 1002, // no TCP connection to the server
    BraskCoreErrorTimeout = 1003, // connect or handshake took longer than the time-out
    BraskCoreErrorProxy = 1004, // the proxy failed or answered what we could not use
    BraskCoreErrorProtocol = 1005, // key exchange or another SSH protocol step failed
    BraskCoreErrorAuthDenied = 1006, // the server (or the proxy) refused the credentials
    BraskCoreErrorConnectionLost = 1009, // an established connection broke or stopped answering
};

inline TvError BraskCoreMakeError(int code, const QString &description, const QString &recovery = {})
{
    return TvError::make(BraskCoreErrorDomain, code, description, recovery);
}

// Whether an attempt that ended with this error is worth repeating.
inline bool BraskCoreErrorIsRetryable(const TvError &error)
{
    return error.domain != BraskCoreErrorDomain
        || (error.code != BraskCoreErrorRefused && error.code != BraskCoreErrorAuthDenied);
}
