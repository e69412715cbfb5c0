/*
 * Maps SSH key type names to small numbers and back, and ties the three SSH ECDSA curves to their
 * object numbers, curve names, key type names and bit sizes through one table. The curve lookups
 * by number or name walk that table, so a curve outside it gets each function's fallback (-1, 0,
 * nothing or "ssh-unknown"). OrdaxECDSAKeyNid finds a key's curve first by the name the key
 * reports, then by the group built from its parameters, comparing an unnamed group with each row.
 */
#include "Ordax/OrdaxPKI.h"

#include "Ordax/OrdaxCore.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <array>

namespace {
// One row of the table: the object number, the name that follows "ecdsa-sha2-", the SSH key type
// name and the size in bits.
struct Curve
{
    int nid;
    const char *curveName;
    const char *keyTypeName;
    unsigned keySize;
};

constexpr std::array<Curve, 3> curves{{
    {NID_X9_62_prime256v1, "nistp256", "ecdsa-sha2-nistp256", 256},
    {NID_secp384r1, "nistp384", "ecdsa-sha2-nistp384", 384},
    {NID_secp521r1, "nistp521", "ecdsa-sha2-nistp521", 521},
}};

// nullptr for a number outside the table; the callers turn that into their fallback values.
const Curve *curveOf(int nid)
{
    for (const auto &curve : curves)
        if (curve.nid == nid)
            return &curve;
    return nullptr;
}
} // namespace

qint64 OrdaxPKI::keyTypeFromName(const std::optional<QString> &name)
{
    if (!name)
        return 0;
    const QString &n = *name;
    if (n == u"dsa" || n == u"ssh-dss")
        return 1;
    if (n == u"rsa" || n == u"ssh-rsa")
        return 2;
    if (n == u"rsa1" || n == u"ssh-rsa1")
        return 3;
    if (n == u"ecdsa" || n == u"ssh-ecdsa" || n == u"ecdsa-sha2-nistp256" || n == u"ecdsa-sha2-nistp384"
        || n == u"ecdsa-sha2-nistp521")
        return 4;
    return 0;
}

std::optional<QString> OrdaxPKI::nameFromKeyType(qint64 keyType)
{
    switch (keyType) {
    case 1:
        return QStringLiteral("ssh-dss");
    case 2:
        return QStringLiteral("ssh-rsa");
    case 3:
        return QStringLiteral("ssh-rsa1");
    case 4:
        return QStringLiteral("ssh-ecdsa");
    default:
        return std::nullopt;
    }
}

int OrdaxECDSAKeyNid(const EVP_PKEY *key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return -1;
    // OpenSSL names the curve of a key read with explicit parameters when they equal a built-in curve.
    char name[80] = {0};
    size_t length = 0;
    // A reported name is looked up first as a short object name, then as a long one; a name
    // neither knows falls through to the group.
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) == 1) {
        const int nid = OBJ_sn2nid(name);
        if (nid != NID_undef)
            return nid;
        const int byLongName = OBJ_ln2nid(name);
        if (byLongName != NID_undef)
            return byLongName;
    }
    OrdaxBigNumContextPtr context(BN_CTX_new());
    if (!context)
        return -1;
    OrdaxECGroupPtr group = OrdaxKeyGroup(key);
    if (!group)
        return -1;
    // A group that carries a curve name returns it, even for a curve outside the table.
    if (EC_GROUP_get_curve_name(group.get()) > 0)
        return EC_GROUP_get_curve_name(group.get());
    // Example: explicit parameters equal to P-384 fail the name lookups, match the second row here
    // and give 715.
    for (const auto &curve : curves) {
        OrdaxECGroupPtr named(EC_GROUP_new_by_curve_name(curve.nid));
        // A table curve the library cannot build ends the search with -1 rather than being
        // skipped.
        if (!named)
            return -1;
        if (EC_GROUP_cmp(named.get(), group.get(), context.get()) == 0)
            return curve.nid;
    }
    return -1;
}

unsigned OrdaxECDSANidKeySize(int nid)
{
    const Curve *curve = curveOf(nid);
    return curve ? curve->keySize : 0;
}

int OrdaxECDSACurveNid(const QString &curveName)
{
    for (const auto &curve : curves)
        if (curveName == QLatin1String(curve.curveName))
            return curve.nid;
    return -1;
}

std::optional<QString> OrdaxECDSACurveName(int nid)
{
    const Curve *curve = curveOf(nid);
    if (!curve)
        return std::nullopt;
    return QString::fromLatin1(curve->curveName);
}

QString OrdaxECDSAKeyTypeName(int nid)
{
    const Curve *curve = curveOf(nid);
    return QString::fromLatin1(curve ? curve->keyTypeName : "ssh-unknown");
}
