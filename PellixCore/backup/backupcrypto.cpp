/*
 * Turns a passphrase into a key and seals or opens backup documents with AES-256-GCM. Reading a
 * whole-file envelope runs from readEnvelopeFields(), which collects the members and decodes the
 * ciphertext as it arrives, to openWholeFile() or openLegacy(), which check them, derive the key
 * and decrypt in the same buffer. Writing one goes through sealWholeFile(). The chunked form has
 * its own header, authenticated data and nonces, from streamHeader(), streamAAD() and
 * frameNonce().
 */
#include "backup/backupcrypto.h"

#include "backup/backuperrors.h"
#include "backup/backuplabels.h"
#include "backup/toplevelscanner.h"
#include "platform/availablememory.h"
#include "text/json.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

namespace pellix::backup {

// Copies at most size bytes. A shorter input leaves zeros at the end and a longer one is cut,
// without an error, so the caller has to pass the right length.
SymmetricKey::SymmetricKey(std::span<const uint8_t> bytes) {
    m_bytes.fill(0);
    std::memcpy(m_bytes.data(), bytes.data(), std::min<std::size_t>(bytes.size(), size));
}

// OPENSSL_cleanse() is needed because a plain memset() of memory about to go may be optimised
// away.
SymmetricKey::~SymmetricKey() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

namespace BackupCrypto {

namespace {

const uint8_t *bytesOf(QByteArrayView view) { return reinterpret_cast<const uint8_t *>(view.data()); }

// data() detaches a QByteArray that is shared, and then just the new copy would be wiped, so the
// buffer needs a single owner. Its size stays as it was.
void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
}

// EVP takes int lengths: long inputs go through in pieces.
constexpr qint64 evpPiece = 1ll << 30;

QByteArray decimal(qint64 value) { return QByteArray::number(value); }

// "encrypted" members: the raw text exactly "true".
bool rawIsTrue(const QByteArray &raw) { return raw == "true"; }

// A decimal integer with an optional sign after horizontal white space is trimmed; 0 when the
// text is not one or does not fit.
qint64 rawInteger(QByteArray raw) {
    qsizetype from = 0, to = raw.size();
    while (from < to && (raw[from] == ' ' || raw[from] == '\t')) ++from;
    while (to > from && (raw[to - 1] == ' ' || raw[to - 1] == '\t')) --to;
    const char *begin = raw.constData() + from;
    const char *end = raw.constData() + to;
    bool negative = false;
    if (begin < end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // from_chars() takes no plus sign, so the sign is read by hand above; a second one, as in +-5,
    // is refused.
    if (begin == end || *begin == '+' || *begin == '-') return 0;
    quint64 magnitude = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, magnitude);
    // Text left over, as in 12.5 or 1e3, makes the value 0, not 12 or 1.
    if (ec != std::errc() || ptr != end) return 0;
    if (negative) {
        // The negative range reaches one further: 9223372036854775808 is accepted after a minus
        // and refused without one. The subtraction below wraps in unsigned arithmetic: for -42 it
        // gives 2^64 - 42, which converts to -42.
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1) return 0;
        return qint64(0 - magnitude);
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max())) return 0;
    return qint64(magnitude);
}

// A JSON string member: the decoded string, empty when the value is not one. Base64 text has
// no escapes, so the common case strips the quotes in place without a second copy.
QByteArray rawString(QByteArray raw) {
    if (!raw.startsWith('"')) return {};
    if (raw.size() >= 2 && raw.endsWith('"') && !raw.contains('\\')) {
        bool plain = true;
        for (const char c : raw)
            if (uchar(c) < 0x20 || uchar(c) >= 0x80) {
                plain = false;
                break;
            }
        if (plain) {
            raw.chop(1);
            raw.remove(0, 1);
            return raw;
        }
    }
    text::JsonReadLimits limits;
    limits.maxBytes = std::size_t(raw.size());
    const auto parsed = text::readJson(std::string_view(raw.constData(), std::size_t(raw.size())), nullptr, limits);
    if (!parsed || !parsed->is_string()) return {};
    const std::string &s = parsed->get_ref<const std::string &>();
    return QByteArray(s.data(), qsizetype(s.size()));
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes a JSON string of strict base64 as its raw bytes arrive: the string's escapes first,
// then the base64, into one buffer. Anything that is not such a string makes it invalid.
class Base64StringDecoder {
public:
    explicit Base64StringDecoder(qint64 reserve) {
        if (reserve > 0) m_out.reserve(qsizetype(reserve));
    }

    // All progress is kept in members, so a piece may end anywhere, even inside an escape. After
    // the first error the rest is ignored.
    void feed(QByteArrayView piece) {
        for (const char c : piece) {
            if (!m_valid) return;
            step(c);
        }
    }

    // Gives the bytes when the closing quote has come and the last group of four is complete;
    // "AQI" leaves three characters waiting and fails. The buffer is moved out, so a decoder
    // serves for one string.
    std::optional<QByteArray> finish() {
        if (!m_valid || !m_ended || m_escape != 0 || m_count != 0) return std::nullopt;
        m_out.squeeze();
        return std::move(m_out);
    }

private:
    void step(char c) {
        if (!m_started) {
            m_started = true;
            m_valid = c == '"';
            return;
        }
        if (m_ended) {
            m_valid = false;
            return;
        }
        if (m_escape == 1) {
            m_escape = 0;
            switch (c) {
            // A slash may be written with a backslash. An escaped quote or backslash is passed on
            // too, and put() rejects it as no base64 character.
            case '/': case '"': case '\\': return put(c);
            case 'b': case 'f': case 'n': case 'r': case 't': m_valid = false; return;  // white space: not base64
            case 'u': m_escape = 2; m_unicode = 0; return;
            default: m_valid = false; return;
            }
        }
        if (m_escape >= 2) {
            const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0) {
                m_valid = false;
                return;
            }
            m_unicode = m_unicode * 16 + digit;
            if (++m_escape == 6) {
                m_escape = 0;
                if (m_unicode >= 0x80) m_valid = false;
                else put(char(m_unicode));
            }
            return;
        }
        if (c == '\\') {
            m_escape = 1;
            return;
        }
        if (c == '"') {
            m_ended = true;
            return;
        }
        put(c);
    }

    // Gathers characters in groups of four and decodes each full group. TQ== gives the values 19,
    // 16, 0 and 0, bits is 0x4D0000, and with two padding signs one byte, 0x4D, is written.
    void put(char c) {
        if (m_padded) {
            m_valid = false;  // nothing after the padding
            return;
        }
        m_quad[m_count++] = c;
        if (m_count < 4) return;
        m_count = 0;
        int v[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            if (m_quad[i] == '=') {
                ++padding;
                v[i] = 0;
                continue;
            }
            v[i] = base64Value(m_quad[i]);
            if (v[i] < 0 || padding > 0) {
                m_valid = false;
                return;
            }
        }
        if (padding > 2) {
            m_valid = false;
            return;
        }
        const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        m_out.append(char(bits >> 16));
        if (padding < 2) m_out.append(char(bits >> 8));
        if (padding < 1) m_out.append(char(bits));
        m_padded = padding > 0;
    }

    QByteArray m_out;
    bool m_valid = true;
    bool m_started = false;
    bool m_ended = false;
    bool m_padded = false;
    int m_escape = 0;  // 0 none, 1 after a backslash, 2 to 5 in a \u escape
    int m_unicode = 0;
    char m_quad[4] = {};
    int m_count = 0;
};

}  // namespace

// The length must be a multiple of four, with at most two padding signs, at the end. Empty text is
// valid and decodes to an empty array, so callers that need a certain length check it themselves.
std::optional<QByteArray> decodeBase64(QByteArrayView text) {
    if (text.size() % 4 != 0) return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!alphabet || padding > 0) return std::nullopt;  // nothing after padding
    }
    if (padding > 2) return std::nullopt;
    // A view of the text, not a copy: the ciphertext member can be hundreds of megabytes.
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), text.size()),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::move(result.decoded);
}

QByteArray randomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    // qFatal() ends the process, so that no caller goes on with a salt or nonce that was never
    // filled.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        qFatal("The system's random generator failed");
    return out;
}

// The two directions have a context each, made on first use. The key is kept for that moment and
// wiped by its own destructor.
struct AesGcm::Context {
    EVP_CIPHER_CTX *encrypt = nullptr;
    EVP_CIPHER_CTX *decrypt = nullptr;
    SymmetricKey key;
};

AesGcm::AesGcm(const SymmetricKey &key) : m_context(std::make_unique<Context>()) { m_context->key = key; }

AesGcm::~AesGcm() {
    EVP_CIPHER_CTX_free(m_context->encrypt);
    EVP_CIPHER_CTX_free(m_context->decrypt);
}

// out needs room for the plaintext and tagBytes more: the ciphertext comes first and the tag right
// after it. A nonce must not be used twice under one key, since GCM then loses both secrecy and
// authentication.
void AesGcm::sealInto(std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad, QByteArrayView plaintext,
                      uint8_t *out) {
    EVP_CIPHER_CTX *&ctx = m_context->encrypt;
    bool ok = true;
    if (!ctx) {
        ctx = EVP_CIPHER_CTX_new();
        // The key is set up once; each later call changes just the nonce.
        ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, m_context->key.data(), nullptr) == 1;
    }
    int len = 0;
    ok = ok && EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1;
    for (qint64 done = 0; ok && done < aad.size(); done += evpPiece)
        ok = EVP_EncryptUpdate(ctx, nullptr, &len, bytesOf(aad) + done, int(std::min(evpPiece, aad.size() - done))) == 1;
    qint64 written = 0;
    for (qint64 done = 0; ok && done < plaintext.size(); done += evpPiece) {
        ok = EVP_EncryptUpdate(ctx, out + written, &len, bytesOf(plaintext) + done,
                               int(std::min(evpPiece, plaintext.size() - done))) == 1;
        written += len;
    }
    ok = ok && EVP_EncryptFinal_ex(ctx, out + written, &len) == 1;
    written += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagBytes, out + written) == 1;
    if (!ok) throw BackupError::writeFailed(QStringLiteral("the data could not be encrypted"));
}

bool AesGcm::openInto(std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad, QByteArrayView ciphertext,
                      const uint8_t *tag, uint8_t *out) {
    return openInto(nonce, aad, std::span<const QByteArrayView>(&ciphertext, 1), tag, out);
}

// The pieces are decrypted as if they stood in one buffer, so a ciphertext split over two needs no
// joining. out may be the ciphertext's own buffer, as openWholeFile() uses it; a failure then
// wipes that as well.
bool AesGcm::openInto(std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad,
                      std::span<const QByteArrayView> ciphertext, const uint8_t *tag, uint8_t *out) {
    EVP_CIPHER_CTX *&ctx = m_context->decrypt;
    bool ok = true;
    if (!ctx) {
        ctx = EVP_CIPHER_CTX_new();
        ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, m_context->key.data(), nullptr) == 1;
    }
    int len = 0;
    ok = ok && EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1;
    for (qint64 done = 0; ok && done < aad.size(); done += evpPiece)
        ok = EVP_DecryptUpdate(ctx, nullptr, &len, bytesOf(aad) + done, int(std::min(evpPiece, aad.size() - done))) == 1;
    qint64 written = 0;
    for (const QByteArrayView piece : ciphertext) {
        for (qint64 done = 0; ok && done < piece.size(); done += evpPiece) {
            ok = EVP_DecryptUpdate(ctx, out + written, &len, bytesOf(piece) + done,
                                   int(std::min(evpPiece, piece.size() - done))) == 1;
            written += len;
        }
    }
    // OpenSSL compares the tag in the final call, so it is set before that. The ctrl function
    // takes a non-const pointer but just reads the tag.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagBytes, const_cast<uint8_t *>(tag)) == 1;
    uint8_t tail[16];
    ok = ok && EVP_DecryptFinal_ex(ctx, tail, &len) == 1;
    // Decrypted bytes exist before the tag is checked: a refused box leaves none behind.
    if (!ok && written > 0) OPENSSL_cleanse(out, std::size_t(written));
    return ok;
}

QByteArray seal(const SymmetricKey &key, std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad,
                QByteArrayView plaintext) {
    QByteArray out(plaintext.size() + tagBytes, Qt::Uninitialized);
    AesGcm(key).sealInto(nonce, aad, plaintext, reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

std::optional<QByteArray> open(const SymmetricKey &key, std::span<const uint8_t, nonceBytes> nonce, QByteArrayView aad,
                               QByteArrayView ciphertext, QByteArrayView tag) {
    // openInto() reads tagBytes from a bare pointer, so the length is checked here.
    if (tag.size() != tagBytes) return std::nullopt;
    QByteArray plain(ciphertext.size(), Qt::Uninitialized);
    if (!AesGcm(key).openInto(nonce, aad, ciphertext, bytesOf(tag), reinterpret_cast<uint8_t *>(plain.data())))
        return std::nullopt;
    return plain;
}

// The counter fills the last eight bytes, highest byte first, and the final flag is byte 3.
// Counter 258 on the final frame gives 0 0 0 1 0 0 0 0 0 0 1 2. A frame sealed as not final
// therefore does not open as the final one, which exposes a file cut at a frame's end.
std::array<uint8_t, nonceBytes> frameNonce(quint64 counter, bool final) {
    std::array<uint8_t, nonceBytes> nonce{};
    nonce[3] = final ? 1 : 0;
    for (int i = 0; i < 8; ++i) nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
    return nonce;
}

// Binds the frames to the exact bytes of the header line: one changed byte, even a space, makes
// them fail to open.
QByteArray streamAAD(const QByteArray &header) { return QByteArray(BackupLabels::stream) + header; }

// The salt and nonce go in as the base64 text of the file, the numbers in plain decimal. Writer
// and reader must build the same bytes, so changing this text makes existing files unreadable.
QByteArray wholeFileAAD(qint64 m, qint64 t, qint64 p, const QByteArray &saltB64, const QByteArray &nonceB64) {
    return QByteArray(BackupLabels::wholeFile) + decimal(m) + "|t=" + decimal(t) + "|p=" + decimal(p) + "|salt=" +
           saltB64 + "|aes-256-gcm|nonce=" + nonceB64;
}

// Order and spacing are fixed, since these bytes are authenticated as they stand. The newline is
// not included, and the line has to stay under the archive's maxHeaderLine to be recognised.
QByteArray streamHeader(const Argon2Cost &cost, const QByteArray &salt, qint64 chunk) {
    return QByteArray("{\"encrypted\":true,\"version\":3,\"kdf\":\"argon2id\",\"m\":") + decimal(cost.memoryKiB) +
           ",\"t\":" + decimal(cost.iterations) + ",\"p\":" + decimal(cost.parallelism) + ",\"salt\":\"" +
           salt.toBase64() + "\",\"cipher\":\"aes-256-gcm\",\"chunk\":" + decimal(chunk) + ",\"framing\":\"" + framing +
           "\"}";
}

// key has to be the one derived from this cost and salt, because the file states them for the
// reader. The nonce is new for each call. The tag is stored at the end of the ciphertext member.
QByteArray sealWholeFile(const QByteArray &document, const SymmetricKey &key, const Argon2Cost &cost,
                         const QByteArray &salt) {
    const QByteArray nonce = randomBytes(nonceBytes);
    const QByteArray saltB64 = salt.toBase64();
    const QByteArray nonceB64 = nonce.toBase64();
    const QByteArray sealed = seal(key, std::span<const uint8_t, nonceBytes>(bytesOf(nonce), nonceBytes),
                                   wholeFileAAD(cost, saltB64, nonceB64), document);
    return QByteArray("{\"encrypted\":true,\"version\":2,\"kdf\":\"argon2id\",\"m\":") + decimal(cost.memoryKiB) +
           ",\"t\":" + decimal(cost.iterations) + ",\"p\":" + decimal(cost.parallelism) + ",\"salt\":\"" + saltB64 +
           "\",\"cipher\":\"aes-256-gcm\",\"nonce\":\"" + nonceB64 + "\",\"ciphertext\":\"" + sealed.toBase64() + "\"}";
}

SymmetricKey deriveKey(const QString &passphrase, const QByteArray &salt, const Argon2Cost &cost, int length,
                       const KeyDerivationEnvironment &environment) {
    if (!cost.isInRange()) throw BackupError::unsupportedEnvelope(QStringLiteral("key derivation settings out of range"));
    if (passphrase.isEmpty()) throw BackupError::passphraseRequired();
    const std::optional<quint64> available =
        environment.availableMemory ? environment.availableMemory() : platform::availableMemoryBytes();
    // A quarter is added as headroom: a cost of 65536 KiB is 67108864 bytes, and at least 83886080
    // must be free. When the free memory is not known, the derivation is tried anyway.
    const quint64 need = quint64(cost.memoryKiB) * 1024;
    if (available && need + need / 4 > *available) throw BackupError::keyDerivationUnavailable();

    // NFKC gives the same key for an accent typed as one character or as a letter with a combining
    // mark. Another form would lock users out of existing backups.
    QString normalised = passphrase.normalized(QString::NormalizationForm_KC);
    QByteArray password = normalised.toUtf8();
    // data() detaches first, so the caller's passphrase stays intact if the two share a buffer.
    if (!normalised.isEmpty()) OPENSSL_cleanse(normalised.data(), std::size_t(normalised.size()) * sizeof(QChar));
    QByteArray output(length, '\0');
    // Clamped after the memory check, which goes by the cost passed in.
    const Argon2Cost run = environment.clampCost ? environment.clampCost(cost) : cost;
    const int code = argon2id_hash_raw(uint32_t(run.iterations), uint32_t(run.memoryKiB), uint32_t(run.parallelism),
                                       password.constData(), std::size_t(password.size()), salt.constData(),
                                       std::size_t(salt.size()), output.data(), std::size_t(output.size()));
    // Optional, so that both buffers can be wiped before one of the errors below is thrown.
    std::optional<SymmetricKey> key;
    if (code == ARGON2_OK) key.emplace(std::span<const uint8_t>(bytesOf(output), std::size_t(output.size())));
    wipe(output);
    wipe(password);
    if (environment.inspectWipedBuffers)
        environment.inspectWipedBuffers(std::span<const uint8_t>(bytesOf(password), std::size_t(password.size())),
                                        std::span<const uint8_t>(bytesOf(output), std::size_t(output.size())));
    if (code == ARGON2_MEMORY_ALLOCATION_ERROR) throw BackupError::keyDerivationUnavailable();
    if (code != ARGON2_OK)
        throw BackupError::unsupportedEnvelope(QStringLiteral("key derivation failed (%1)").arg(QString::number(code)));
    return *key;
}

// Takes the UTF-8 bytes without normalising them, unlike deriveKey(), so an accent typed in
// another form gives another key. Existing files of this form depend on that.
SymmetricKey legacyKey(const QString &passphrase, const QByteArray &salt) {
    QByteArray password = passphrase.toUtf8();
    uint8_t out[SymmetricKey::size];
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX *ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end mark. The entries hold pointers, so the buffers
    // must live until the derivation is done.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, password.data(), std::size_t(password.size()));
    QByteArray saltCopy = salt;
    if (!saltCopy.isEmpty())  // no salt is HKDF's zero salt, the same as an empty one
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), std::size_t(saltCopy.size()));
    char info[] = "pellix-backup-v1";
    static_assert(sizeof(info) == sizeof(BackupLabels::legacy));
    std::memcpy(info, BackupLabels::legacy, sizeof(info));
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof(info) - 1);
    params[n] = OSSL_PARAM_construct_end();
    const bool ok = ctx && EVP_KDF_derive(ctx, out, sizeof(out), params) == 1;
    EVP_KDF_CTX_free(ctx);
    wipe(password);
    if (!ok) {
        OPENSSL_cleanse(out, sizeof(out));
        throw BackupError::unsupportedEnvelope(QStringLiteral("key derivation failed (0)"));
    }
    SymmetricKey key(std::span<const uint8_t>(out, sizeof(out)));
    OPENSSL_cleanse(out, sizeof(out));
    return key;
}

EnvelopeFields readEnvelopeFields(const std::shared_ptr<ByteSource> &source, qint64 maxBytes, qint64 sizeHint) {
    TopLevelJSONScanner scanner(source, maxBytes);
    EnvelopeFields fields;
    std::optional<Base64StringDecoder> ciphertext;
    // Four base64 characters make three bytes: a hint of 400000000 reserves 300000000. The other
    // members make this slightly too much, and maxBytes caps a hint that is too large.
    const qint64 reserve = std::min(sizeHint, maxBytes) / 4 * 3;
    scanner.streamMember(QStringLiteral("ciphertext"), [&](QByteArrayView piece) {
        if (!ciphertext) ciphertext.emplace(reserve);
        ciphertext->feed(piece);
    });
    for (;;) {
        std::optional<TopLevelJSONScanner::Event> event = scanner.next();
        if (!event) break;
        if (event->kind != TopLevelJSONScanner::Event::Kind::member)
            throw BackupError::malformed(QStringLiteral("unexpected array in the encryption header"));
        const QString &key = event->key;
        QByteArray raw = std::move(event->raw);
        // A repeated member overwrites the earlier one. Unusable values become 0, false or empty
        // here, and judging them is left to the opening functions.
        if (key == QLatin1String("encrypted")) fields.encrypted = rawIsTrue(raw);
        else if (key == QLatin1String("version")) fields.version = rawInteger(raw);
        else if (key == QLatin1String("m")) fields.m = rawInteger(raw);
        else if (key == QLatin1String("t")) fields.t = rawInteger(raw);
        else if (key == QLatin1String("p")) fields.p = rawInteger(raw);
        else if (key == QLatin1String("chunk")) fields.chunk = rawInteger(raw);
        else if (key == QLatin1String("kdf")) fields.kdf = QString::fromUtf8(rawString(std::move(raw)));
        else if (key == QLatin1String("cipher")) fields.cipher = QString::fromUtf8(rawString(std::move(raw)));
        else if (key == QLatin1String("salt")) fields.saltB64 = rawString(std::move(raw));
        else if (key == QLatin1String("nonce")) fields.nonceB64 = rawString(std::move(raw));
        else if (key == QLatin1String("ciphertext")) {
            // The event follows the pieces. Without a decoder, or with bad base64, the field has
            // no value and the opening functions report a damaged header.
            fields.ciphertext = ciphertext ? ciphertext->finish() : std::nullopt;
            ciphertext.reset();  // a later member starts afresh
        }
        else if (key == QLatin1String("tag")) fields.tagB64 = rawString(std::move(raw));
    }
    return fields;
}

namespace {
BackupError damagedHeader() { return BackupError::malformed(QStringLiteral("the encryption header is damaged")); }
}  // namespace

// fields comes by value so that the ciphertext can be decrypted in its own buffer, without a
// second one of the same size. The cheap checks come before the costly derivation.
QByteArray openWholeFile(EnvelopeFields fields, const QString &passphrase, const KeyDerivationEnvironment &environment) {
    if (fields.kdf != QLatin1String("argon2id"))
        throw BackupError::unsupportedEnvelope(QStringLiteral("key derivation ") + fields.kdf);
    if (fields.cipher != QLatin1String("aes-256-gcm"))
        throw BackupError::unsupportedEnvelope(QStringLiteral("cipher ") + fields.cipher);
    if (!Argon2Cost::isInRange(fields.m, fields.t, fields.p))
        throw BackupError::unsupportedEnvelope(QStringLiteral("key derivation settings out of range"));
    const auto salt = decodeBase64(fields.saltB64);
    const auto nonce = decodeBase64(fields.nonceB64);
    std::optional<QByteArray> &sealed = fields.ciphertext;
    if (!salt || !nonce || !sealed) throw damagedHeader();
    // The fixed-size span and the subtraction below rely on these sizes. A ciphertext of exactly
    // tagBytes is an empty document.
    if (salt->size() != saltBytes || nonce->size() != nonceBytes || sealed->size() < tagBytes) throw damagedHeader();
    const SymmetricKey key = deriveKey(passphrase, *salt, Argon2Cost{int(fields.m), int(fields.t), int(fields.p)}, 32, environment);
    const qint64 length = sealed->size() - tagBytes;
    uint8_t *data = reinterpret_cast<uint8_t *>(sealed->data());
    if (!AesGcm(key).openInto(std::span<const uint8_t, nonceBytes>(bytesOf(*nonce), nonceBytes),
                              wholeFileAAD(fields.m, fields.t, fields.p, fields.saltB64, fields.nonceB64),
                              QByteArrayView(data, length), data + length, data))
        throw BackupError::wrongPassphraseOrCorrupted();
    sealed->truncate(length);
    return std::move(*sealed);
}

// The tag is a member of its own here, and no authenticated data is passed. The salt may have any
// length, an empty one included.
QByteArray openLegacy(EnvelopeFields fields, const QString &passphrase) {
    const auto salt = decodeBase64(fields.saltB64);
    const auto nonce = decodeBase64(fields.nonceB64);
    std::optional<QByteArray> &ciphertext = fields.ciphertext;
    const auto tag = decodeBase64(fields.tagB64);
    if (!salt || !nonce || !ciphertext || !tag) throw damagedHeader();
    if (nonce->size() != nonceBytes || tag->size() != tagBytes) throw damagedHeader();
    const SymmetricKey key = legacyKey(passphrase, *salt);
    uint8_t *data = reinterpret_cast<uint8_t *>(ciphertext->data());
    if (!AesGcm(key).openInto(std::span<const uint8_t, nonceBytes>(bytesOf(*nonce), nonceBytes), {},
                              QByteArrayView(data, ciphertext->size()), bytesOf(*tag), data))
        throw BackupError::wrongPassphraseOrCorrupted();
    return std::move(*ciphertext);
}

}  // namespace BackupCrypto

}  // namespace pellix::backup
