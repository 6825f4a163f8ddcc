#pragma once

#include "share/sharedocument.h"

#include <QByteArray>
#include <QDebug>

#include <expected>
#include <functional>
#include <optional>

namespace pellix::share {

// The injected source of random bytes; `bytes` must be safe to call from any thread.
class ShareRandom {
public:
    using Function = std::function<QByteArray(qsizetype)>;
    explicit ShareRandom(Function f) : m_bytes(std::move(f)) {}
    QByteArray bytes(qsizetype count) const { return m_bytes(count); }
    // The system's secure generator (libsodium), which never hands out unfilled bytes.
    static const ShareRandom &system();

private:
    Function m_bytes;
};

namespace ShareCodec {
inline constexpr quint8 version = 1;
inline constexpr qsizetype ivBytes = 12;
inline constexpr qsizetype keyBytes = 32;
inline constexpr qsizetype tagBytes = 16;
// Associated data of every seal and open; every writer and reader of share blobs agrees on it.
const QByteArray &aad();

struct Sealed {
    QByteArray blob;
    QByteArray key;
    QString blobBase64() const;
    QString keyBase64URL() const;
    ~Sealed();
};

// Key 32 bytes and IV 12 bytes are the caller's promise; "too_large" over the plaintext limit.
std::expected<QByteArray, ShareFormatError> seal(const QByteArray &plaintext, const QByteArray &key, const QByteArray &iv);
std::expected<Sealed, ShareFormatError> sealFresh(const QByteArray &plaintext, const ShareRandom &random);
// No plaintext byte leaves before the tag has been verified.
std::expected<QByteArray, ShareOpenError> open(const QByteArray &blob, const QByteArray &key);
QByteArray newKey(const ShareRandom &random);
QByteArray newIV(const ShareRandom &random);
QString encodeKey(const QByteArray &bytes);
std::optional<QByteArray> decodeKey(const QString &text);
std::optional<QByteArray> decodeBlob(const QString &text);
QString encodeBlob(const QByteArray &blob);
}  // namespace ShareCodec

QDebug operator<<(QDebug d, const ShareCodec::Sealed &s);

}  // namespace pellix::share
