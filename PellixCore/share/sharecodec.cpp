/*
 * Encrypts a share with AES-256-GCM and converts blobs and keys to and from text. A blob is one
 * version byte, the IV, the ciphertext and the tag, in that order; the key is not part of it and
 * travels as separate Base64url text. sealFresh draws a new key and IV and hands them to seal, and
 * open reverses the layout and releases plaintext only once the tag has been verified. Working
 * copies of keys are zeroed after use, so a change here must keep each exit path wiping them.
 */
#include "share/sharecodec.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

namespace pellix::share {

namespace {

// detach() comes first because QByteArray shares its buffer between copies: without it the zeroing
// would reach through to other holders. Those holders keep their bytes, so each copy needs its own
// wipe. sodium_memzero is used since a plain memset before a release may be optimised away.
void wipe(QByteArray &b) {
    if (b.isEmpty()) return;
    b.detach();
    sodium_memzero(b.data(), size_t(b.size()));
    b.clear();
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

constexpr char base64url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char base64std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes a UTF-16 unit, so characters outside ASCII simply fall through to -1.
int urlValue(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'-') return 62;
    if (c == u'_') return 63;
    return -1;
}

// "=" gives -1 as well, which is how decodeBlob rejects padding in the wrong place.
int stdValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

const ShareRandom &ShareRandom::system() {
    static const ShareRandom instance([](qsizetype count) {
        // sodium_init() returns 0 on the first start and 1 if already started; only a negative
        // result is a failure. The static runs it once, even with several threads.
        static const bool ready = sodium_init() >= 0;
        if (!ready) qFatal("libsodium could not start; no share is sealed without fresh random bytes");
        QByteArray out(count, Qt::Uninitialized);
        if (count > 0) randombytes_buf(out.data(), size_t(count));
        return out;
    });
    return instance;
}

// This label is authenticated with each blob but not stored in it. Changing it makes every blob
// sealed before fail to open.
const QByteArray &ShareCodec::aad() {
    static const QByteArray label("pellix-share-v1");
    return label;
}

// Zeroes only this object's key; a copy taken from it has to be wiped by its holder.
ShareCodec::Sealed::~Sealed() { wipe(key); }

QString ShareCodec::Sealed::blobBase64() const { return encodeBlob(blob); }
QString ShareCodec::Sealed::keyBase64URL() const { return encodeKey(key); }

// The same inputs give the same blob. A key and IV pair must not be used for two different
// plaintexts, because GCM then loses both secrecy and authenticity; sealFresh avoids this by
// drawing both anew.
std::expected<QByteArray, ShareFormatError> ShareCodec::seal(const QByteArray &plaintext, const QByteArray &keyIn, const QByteArray &ivIn) {
    Q_ASSERT(keyIn.size() == keyBytes && ivIn.size() == ivBytes);
    if (!ShareLimits::fitsPlaintext(plaintext.size())) return std::unexpected(ShareFormatError(QStringLiteral("too_large")));
    QByteArray key = keyIn, iv = ivIn;
    // Private buffers let the wipes below clear these copies while the caller's key stays intact,
    // which sealFresh relies on when it returns that key.
    key.detach();
    iv.detach();
    // GCM ciphertext is as long as its plaintext, so the exact size is known beforehand and the
    // cipher writes straight into the blob.
    QByteArray blob(1 + ivBytes + plaintext.size() + tagBytes, Qt::Uninitialized);
    blob[0] = char(version);
    std::memcpy(blob.data() + 1, iv.constData(), size_t(ivBytes));
    auto *out = reinterpret_cast<unsigned char *>(blob.data() + 1 + ivBytes);
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: the IV length is set before the IV, the label goes in with a null output
    // before the text, and the tag exists only after the final step. The && chain stops at the
    // first failure. The tag's place uses plaintext.size() because the final call overwrites len.
    const bool ok = ctx
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(ivBytes), nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(iv.constData())) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aad().constData()), int(aad().size())) == 1
        && EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char *>(plaintext.constData()), int(plaintext.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(tagBytes), out + plaintext.size()) == 1;
    wipe(key);
    wipe(iv);
    // A cipher failure ends the process; the only error returned to callers is the size limit.
    if (!ok) qFatal("AES-256-GCM sealing failed in the cipher library");
    return blob;
}

std::expected<ShareCodec::Sealed, ShareFormatError> ShareCodec::sealFresh(const QByteArray &plaintext, const ShareRandom &random) {
    QByteArray key = newKey(random);
    QByteArray iv = newIV(random);
    auto blob = seal(plaintext, key, iv);
    // The blob already carries the IV, so this copy is no longer needed. The key is wiped only on
    // failure and otherwise moves into the result.
    wipe(iv);
    if (!blob) {
        wipe(key);
        return std::unexpected(blob.error());
    }
    Sealed s;
    s.blob = std::move(*blob);
    s.key = std::move(key);
    return s;
}

std::expected<QByteArray, ShareOpenError> ShareCodec::open(const QByteArray &blob, const QByteArray &keyIn) {
    // The length test comes first, so the version byte is not read from an empty blob. These
    // refusals and a failed tag give the same error, so callers cannot tell a wrong key from a
    // damaged blob.
    if (blob.size() < ShareLimits::blobOverhead || quint8(blob[0]) != version || keyIn.size() != keyBytes)
        return std::unexpected(ShareOpenError{});
    QByteArray key = keyIn;
    key.detach();
    const auto *iv = reinterpret_cast<const unsigned char *>(blob.constData() + 1);
    // Zero for a blob that sealed an empty plaintext, which is accepted.
    const qsizetype n = blob.size() - ShareLimits::blobOverhead;
    const auto *ct = reinterpret_cast<const unsigned char *>(blob.constData() + 1 + ivBytes);
    QByteArray tag = blob.right(tagBytes);
    QByteArray plain(n, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0, finalLen = 0;
    // Mirrors the order in seal. The expected tag has to be set before the final call, since that
    // call compares it and decides whether the plaintext may be used.
    const bool ok = ctx
        && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(ivBytes), nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), iv) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(aad().constData()), int(aad().size())) == 1
        && EVP_DecryptUpdate(ctx.get(), out, &len, ct, int(n)) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(tagBytes), tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), out + len, &finalLen) == 1;
    wipe(key);
    if (!ok) {
        // The cipher wrote unauthenticated plaintext already: none of it may leave.
        if (n > 0) sodium_memzero(plain.data(), size_t(n));
        return std::unexpected(ShareOpenError{});
    }
    return plain;
}

QByteArray ShareCodec::newKey(const ShareRandom &random) { return random.bytes(keyBytes); }
QByteArray ShareCodec::newIV(const ShareRandom &random) { return random.bytes(ivBytes); }

// Writes no padding: a last group of one byte gives two characters and of two bytes gives three.
// The single byte 0xFF becomes "_w", and 32 bytes become 43 characters.
QString ShareCodec::encodeKey(const QByteArray &bytes) {
    QString out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; i += 3) {
        const quint32 v = quint32(b[i]) << 16 | (i + 1 < n ? quint32(b[i + 1]) << 8 : 0) | (i + 2 < n ? b[i + 2] : 0);
        out.append(QLatin1Char(base64url[v >> 18 & 63]));
        out.append(QLatin1Char(base64url[v >> 12 & 63]));
        if (i + 1 < n) out.append(QLatin1Char(base64url[v >> 6 & 63]));
        if (i + 2 < n) out.append(QLatin1Char(base64url[v & 63]));
    }
    return out;
}

std::optional<QByteArray> ShareCodec::decodeKey(const QString &text) {
    // Non-ASCII characters are longer than one UTF-8 byte and fail the alphabet below anyway.
    if (text.size() != ShareLimits::keyChars) return std::nullopt;
    QByteArray out;
    out.reserve(keyBytes + 1);
    quint32 acc = 0;
    int bits = 0;
    for (QChar c : text) {
        const int v = urlValue(c.unicode());
        if (v < 0) return std::nullopt;
        // Old bits shifted out at the top of acc do no harm, since only the newest bits are read.
        // The 43 characters give 32 whole bytes with two bits left over, so keys whose last
        // characters are "A" and "B" decode alike.
        acc = acc << 6 | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char(acc >> bits & 0xFF));
        }
    }
    out.truncate(keyBytes);  // 258 bits: the last two are ignored
    return out;
}

QString ShareCodec::encodeBlob(const QByteArray &blob) {
    return QString::fromLatin1(blob.toBase64());
}

// Stricter than Qt's default Base64 decoding, which skips foreign characters: here a space, a line
// break or misplaced padding rejects the whole text.
std::optional<QByteArray> ShareCodec::decodeBlob(const QString &text) {
    if (text.isEmpty() || text.size() > ShareLimits::maxCiphertextBase64Chars) return std::nullopt;
    for (QChar c : text)
        if (c.unicode() > 0x7F) return std::nullopt;
    const QByteArray in = text.toLatin1();
    const qsizetype n = in.size();
    // Non-empty text that passes this has at least four characters, so the look at the last two
    // below stays in range.
    if (n % 4 != 0) return std::nullopt;
    qsizetype pad = 0;
    if (in[n - 1] == '=') pad = in[n - 2] == '=' ? 2 : 1;
    QByteArray out;
    out.reserve(n / 4 * 3);
    for (qsizetype i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            // Padding counts as zero bits, and the bytes it stands for are left out below. "QQ=="
            // has pad 2 and values 16, 16, 0, 0, so w is 0x410000 and only 0x41 is written.
            if (last && k >= 4 - pad) {
                v[k] = 0;
                continue;
            }
            v[k] = stdValue(c);
            if (v[k] < 0) return std::nullopt;
        }
        const quint32 w = quint32(v[0]) << 18 | quint32(v[1]) << 12 | quint32(v[2]) << 6 | quint32(v[3]);
        out.append(char(w >> 16 & 0xFF));
        if (!(last && pad == 2)) out.append(char(w >> 8 & 0xFF));
        if (!(last && pad >= 1)) out.append(char(w & 0xFF));
    }
    return out;
}

// Prints the blob's size and neither its content nor the key, so a Sealed can be logged without
// revealing them. The saver restores the stream's spacing and quoting for whatever follows.
QDebug operator<<(QDebug d, const ShareCodec::Sealed &s) {
    QDebugStateSaver saver(d);
    d.nospace().noquote() << "Sealed(blob: " << s.blob.size() << " bytes, key: <hidden>)";
    return d;
}

}  // namespace pellix::share
