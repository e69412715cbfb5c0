#pragma once

#include "session/BraskSessionModel.h"
#include "tests/support/SshdFixture.h"

// Points a tunnel profile at the fixture's sshd, logging in with the stored key `keyId` only. Each wait for
// the server gets a minute instead of the profile's fifteen seconds, which sshd on a busy machine may miss.
inline void pointProfileAtSshd(BraskSessionModel &profile, SshdFixture &sshd, const QString &keyId)
{
    profile.setConnection_timeout(60);
    profile.setSsh_host(QStringLiteral("127.0.0.1"));
    profile.setSsh_port(sshd.port());
    profile.setSsh_user(sshd.user());
    profile.setPublicKeyAllowed(true);
    profile.setPasswordAllowed(false);
    profile.setPrivate_key(keyId);
}
