#pragma once

#include <QString>

#include <openssl/evp.h>

#include <optional>

// SSH key type names and their numbers.
class OrdaxPKI
{
public:
    // 1 DSA ("dsa", "ssh-dss"), 2 RSA ("rsa", "ssh-rsa"), 3 RSA1 ("rsa1", "ssh-rsa1"), 4 ECDSA ("ecdsa",
    // "ssh-ecdsa" and the three "ecdsa-sha2-nistp…" names); 0 for any other name, compared case-sensitively.
    static qint64 keyTypeFromName(const std::optional<QString> &name);
    // 1 "ssh-dss", 2 "ssh-rsa", 3 "ssh-rsa1", 4 "ssh-ecdsa"; nothing for any other number.
    static std::optional<QString> nameFromKeyType(qint64 keyType);
};

// The ECDSA curves SSH names (RFC 5656): P-256 (415), P-384 (715) and P-521 (716), by the crypto library's
// object numbers.

// The curve number of an EC key: the number of its named curve, whatever curve it is; for a curve given by
// explicit parameters, the number of the one of the three curves above that it equals, else -1.
int OrdaxECDSAKeyNid(const EVP_PKEY *key);
// 256, 384 or 521 for the three curves, 0 for any other.
unsigned OrdaxECDSANidKeySize(int nid);
// "nistp256" and so on to the curve's number; -1 for a name not in the table.
int OrdaxECDSACurveNid(const QString &curveName);
// The curve name of the three curves; nothing for any other.
std::optional<QString> OrdaxECDSACurveName(int nid);
// "ecdsa-sha2-nistp256" and so on; "ssh-unknown" for any other curve.
QString OrdaxECDSAKeyTypeName(int nid);
