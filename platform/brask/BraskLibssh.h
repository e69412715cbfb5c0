#pragma once

#include <QByteArray>
#include <QString>

#include <libssh/libssh.h>

#include <memory>
#include <string.h>

// Owning handles for libssh objects, so every exit path frees them.
struct BraskKeyDeleter
{
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using BraskKeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, BraskKeyDeleter>;

struct BraskCStringDeleter
{
    void operator()(char *text) const { ssh_string_free_char(text); }
};
using BraskCString = std::unique_ptr<char, BraskCStringDeleter>;

struct BraskHashDeleter
{
    void operator()(unsigned char *hash) const { ssh_clean_pubkey_hash(&hash); }
};
using BraskHashHandle = std::unique_ptr<unsigned char, BraskHashDeleter>;

// Holds a reference on libssh's global state for the scope of a use outside an engine thread, so key
// reading still works after the final release at quit.
class BraskLibsshUse
{
public:
    BraskLibsshUse() { ssh_init(); }
    ~BraskLibsshUse() { ssh_finalize(); }
    BraskLibsshUse(const BraskLibsshUse &) = delete;
    BraskLibsshUse &operator=(const BraskLibsshUse &) = delete;
};

// Secrets are overwritten before their memory goes back to the allocator.
inline void BraskWipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

inline void BraskWipe(QString &text)
{
    if (!text.isEmpty()) {
        QChar *data = text.data(); // detaches: only our copy is overwritten
        explicit_bzero(data, size_t(text.size()) * sizeof(QChar));
    }
    text.clear();
}

// A UTF-8 copy of a secret that is wiped when it goes out of scope.
class BraskSecretBytes
{
public:
    explicit BraskSecretBytes(const QString &text) : m_bytes(text.toUtf8()) { }
    ~BraskSecretBytes() { BraskWipe(m_bytes); }
    BraskSecretBytes(const BraskSecretBytes &) = delete;
    BraskSecretBytes &operator=(const BraskSecretBytes &) = delete;

    const char *constData() const { return m_bytes.constData(); }
    qsizetype size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

private:
    QByteArray m_bytes;
};
