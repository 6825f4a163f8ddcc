/*
 * Keeps a device's data keys in a ring, hands out key copies or derived record keys, and packs the
 * ring into a bundle that a recovery phrase can open. Outside input enters a ring through make,
 * which checks ids and key lengths, so later lookups of the current key can rely on finding it.
 * For a bundle, create derives a wrapping key from the phrase's entropy and seals the ring's JSON
 * under it. On the way back read checks the document's form, then open derives the key again,
 * unseals and rebuilds the ring through fromStorage. Guards wipe the working key buffers when
 * their scope ends.
 */
#include "sync/synckeyring.h"

#include "sync/syncrecordcodec.h"

#include <cstdlib>

namespace pellix::sync {

using text::SyncJSON;

namespace {

struct Wiped {  // wipes a buffer on every path out of a scope
    // A reference, so the guard must be declared after the buffer it watches: locals die in
    // reverse order, and the wipe then runs while the bytes still exist.
    QByteArray &bytes;
    ~Wiped() { SyncCrypto::wipe(bytes); }
};

}  // namespace

// Accepts "k" followed by a decimal number without a leading zero: "k1" and "k10" pass, while "k",
// "k0", "k01" and "K1" do not. One number thus has one spelling, which nextKeyId relies on when it
// compares ids as numbers.
bool SyncKeyring::isValidKeyId(const QString &id) {
    if (id.size() < 2 || id[0] != QLatin1Char('k') || id[1] == QLatin1Char('0')) return false;
    // Compares code units instead of calling QChar::isDigit, which would also accept digits of
    // other scripts.
    for (qsizetype i = 1; i < id.size(); ++i)
        if (id[i].unicode() < '0' || id[i].unicode() > '9') return false;
    return true;
}

// Gives nullopt if the current id is malformed or absent from the map, or if a single entry has a
// bad id or a key of the wrong length; one bad entry refuses the whole ring.
std::optional<SyncKeyring> SyncKeyring::make(const QString &current, const std::map<QString, QByteArray> &keys) {
    if (!isValidKeyId(current) || !keys.contains(current)) return std::nullopt;
    SyncKeyring ring;
    for (const auto &[id, key] : keys) {
        if (!isValidKeyId(id) || key.size() != SyncCrypto::keyBytes) return std::nullopt;
        ring.m_keys.emplace(id, std::make_shared<SecretBytes>(key));
    }
    ring.m_current = current;
    return ring;
}

SyncKeyring SyncKeyring::create(std::optional<QByteArray> dataKey) {
    QByteArray key = dataKey ? *dataKey : SyncCrypto::randomBytes(SyncCrypto::keyBytes);
    // The guard covers this local copy; a caller that passed its own data key still has its own
    // buffer to wipe.
    Wiped w{key};
    if (key.size() != SyncCrypto::keyBytes) std::abort();  // a programming error
    // The dereference cannot meet an empty optional: "k1" is a valid id, it is in the map, and the
    // length was checked just above.
    return *make(QStringLiteral("k1"), {{QStringLiteral("k1"), key}});
}

QSet<QString> SyncKeyring::keyIds() const {
    QSet<QString> ids;
    for (const auto &entry : m_keys) ids.insert(entry.first);
    return ids;
}

std::optional<QByteArray> SyncKeyring::dataKey(const QString &id) const {
    const auto it = m_keys.find(id);
    if (it == m_keys.end()) return std::nullopt;
    return it->second->bytes();
}

std::optional<QByteArray> SyncKeyring::recordKey(const QString &id) const {
    auto key = dataKey(id);
    if (!key) return std::nullopt;
    // The derived key is built before the guard runs, so the raw data key is gone by the time the
    // caller gets the result.
    Wiped w{*key};
    return SyncCrypto::recordKey(*key);
}

SyncKeyring SyncKeyring::withOnlyCurrent() const {
    SyncKeyring ring;
    ring.m_current = m_current;
    // Both rings point at the same secret. The call to at() finds its entry because each way of
    // building a ring puts the current id in the map.
    ring.m_keys.emplace(m_current, m_keys.at(m_current));
    return ring;
}

// The new key becomes current and the older ones stay, so records sealed under them can still be
// opened. Malformed input aborts, so a caller must check an id or key from outside first.
std::optional<SyncKeyring> SyncKeyring::rotated(const QString &newKeyId, const QByteArray &newDataKey) const {
    if (!isValidKeyId(newKeyId) || newDataKey.size() != SyncCrypto::keyBytes) std::abort();
    SyncKeyring ring = *this;
    // Replaces the pointer in the new ring only. Should the id exist already, this ring keeps its
    // old secret, because the bytes behind the pointer are not touched.
    ring.m_keys[newKeyId] = std::make_shared<SecretBytes>(newDataKey);
    ring.m_current = newKeyId;
    return ring;
}

// Takes the highest number plus one, not the map's last entry: the map sorts ids as text, so "k10"
// comes before "k2", yet a ring with both yields "k11". Gaps are not filled: "k1" and "k5" give
// "k6".
QString SyncKeyring::nextKeyId() const {
    qlonglong highest = 0;
    bool any = false;
    for (const auto &entry : m_keys) {
        bool ok = false;
        const qlonglong n = entry.first.mid(1).toLongLong(&ok);
        if (ok) {
            highest = any ? std::max(highest, n) : n;
            any = true;
        }
    }
    return any ? QStringLiteral("k%1").arg(highest + 1) : QStringLiteral("k1");
}

// Gives {"current": "k2", "keys": {"k1": Base64, "k2": Base64}}, the form fromStorage reads. The
// result contains the keys themselves, so whoever serializes it must treat the bytes as secret, as
// the bundle's create does.
SyncJSON SyncKeyring::storageJSON() const {
    SyncJSON::Object keys;
    for (const auto &[id, secret] : m_keys) {
        QByteArray key = secret->bytes();
        keys.emplace(id.toStdString(), SyncJSON::string(key.toBase64().toStdString()));
        SyncCrypto::wipe(key);
    }
    return SyncJSON::object({{"current", SyncJSON::string(m_current.toStdString())}, {"keys", SyncJSON::object(std::move(keys))}});
}

// Checks only the JSON's shape and the Base64 here and leaves ids, key lengths and the presence of
// the current key to make. Any failure gives nullopt, never a partial ring.
std::optional<SyncKeyring> SyncKeyring::fromStorage(const QByteArray &data) {
    const auto parsed = SyncJSON::parse(data);
    if (!parsed) return std::nullopt;
    const SyncJSON *current = (*parsed)["current"];
    const SyncJSON *keys = (*parsed)["keys"];
    if (!current || !current->stringValue() || !keys || !keys->objectValue()) return std::nullopt;
    std::map<QString, QByteArray> bytes;
    // Covers the early returns in the loop as well: if the third key is malformed, the two already
    // decoded are still wiped.
    struct WipeAll {
        std::map<QString, QByteArray> &m;
        ~WipeAll() {
            for (auto &e : m) SyncCrypto::wipe(e.second);
        }
    } wipeAll{bytes};
    for (const auto &[id, value] : *keys->objectValue()) {
        const std::string *text = value.stringValue();
        if (!text) return std::nullopt;
        auto key = SyncRecordCodec::decodeBase64Strict(QString::fromStdString(*text));
        if (!key) return std::nullopt;
        bytes.emplace(QString::fromStdString(id), *key);
        SyncCrypto::wipe(*key);
    }
    return make(QString::fromStdString(*current->stringValue()), bytes);
}

QDebug operator<<(QDebug d, const SyncKeyring &) { return d << "SyncKeyring(<hidden>)"; }

namespace SyncKeyBundleCodec {

namespace {

using Err = SyncKeyBundleError;

std::unexpected<Err> unsupported(const char *why) { return std::unexpected(Err{Err::Kind::unsupported, QString::fromLatin1(why)}); }

}  // namespace

Derive standardDerive() {
    return [](const QByteArray &password, const QByteArray &salt, const SyncKdfParams &p) {
        return SyncCrypto::argon2id(password, salt, p.memoryKiB, p.iterations, p.parallelism);
    };
}

// For m=65536, t=3, p=1 and key k1 the text is the label followed by
// "argon2id|v=19|m=65536|t=3|p=1|salt=...|keyId=k1". These fields stand in clear in the bundle;
// binding them here makes unsealing fail if one is altered. Since open rebuilds the string, a
// change to its form makes existing bundles unreadable.
QByteArray associatedData(const SyncKdfParams &p, const QString &saltText, const QString &keyId) {
    return QByteArray(keyWrapLabel) + "argon2id|v=19|m=" + QByteArray::number(p.memoryKiB) +
           "|t=" + QByteArray::number(p.iterations) + "|p=" + QByteArray::number(p.parallelism) +
           "|salt=" + saltText.toUtf8() + "|keyId=" + keyId.toUtf8();
}

SyncCrypto::Result<SyncKeyBundle> create(const SyncRecoveryPhrase &phrase, const SyncKeyring &keyring,
                                         const SyncKdfParams &params, const QByteArray &salt, const QByteArray &nonce,
                                         const Derive &derive) {
    if (!params.isAcceptable() || salt.size() != SyncCrypto::saltBytes) std::abort();  // a programming error
    // The phrase's entropy, not its words, is the password for the derivation; open must feed in
    // the same bytes.
    QByteArray entropy = phrase.entropy();
    Wiped we{entropy};
    auto key = derive(entropy, salt, SyncKdfParams{params.memoryKiB, params.iterations, 1});
    if (!key) return std::unexpected(key.error());
    Wiped wk{*key};
    const QString saltText = QString::fromLatin1(salt.toBase64());
    QByteArray plain = keyring.storageJSON().canonicalBytes();
    Wiped wp{plain};
    const auto sealed = SyncCrypto::seal(*key, nonce, associatedData(params, saltText, keyring.current()), plain);
    if (!sealed) return std::unexpected(sealed.error());
    // Envelope layout: one version byte, the nonce, then the sealed bytes. The cuts that open
    // makes with mid depend on this order.
    QByteArray wrap;
    wrap.append(char(SyncCrypto::envelopeVersion));
    wrap += nonce + *sealed;
    const SyncJSON doc = SyncJSON::object({
        {"currentKeyId", SyncJSON::string(keyring.current().toStdString())},
        {"kdf", SyncJSON::object({{"alg", SyncJSON::string("argon2id")},
                                  {"m", SyncJSON::integer(params.memoryKiB)},
                                  {"p", SyncJSON::integer(1)},
                                  {"salt", SyncJSON::string(saltText.toStdString())},
                                  {"t", SyncJSON::integer(params.iterations)},
                                  {"v", SyncJSON::integer(19)}})},
        {"v", SyncJSON::integer(1)},
        {"wrap", SyncJSON::string(wrap.toBase64().toStdString())},
    });
    return SyncKeyBundle{keyring.current(), doc.canonicalBytes()};
}

// Needs no phrase and decrypts nothing: it proves the form only. The fields count as genuine once
// open has unsealed the wrap with them as associated data.
std::expected<Parsed, SyncKeyBundleError> read(const QByteArray &bundleBytes) {
    const auto doc = SyncJSON::parse(bundleBytes);
    if (!doc || !doc->isObject()) return unsupported("not JSON");
    const SyncJSON *v = (*doc)["v"];
    if (!v || v->intValue() != 1) return unsupported("bundle version");
    const SyncJSON *kdf = (*doc)["kdf"];
    if (!kdf || !kdf->isObject()) return unsupported("kdf");
    const SyncJSON *alg = (*kdf)["alg"];
    const SyncJSON *kv = (*kdf)["v"];
    const SyncJSON *m = (*kdf)["m"];
    const SyncJSON *t = (*kdf)["t"];
    const SyncJSON *p = (*kdf)["p"];
    if (!alg || !alg->stringValue() || *alg->stringValue() != "argon2id" || !kv || kv->intValue() != 19 || !m ||
        !m->intValue() || !t || !t->intValue() || !p || !p->intValue())
        return unsupported("kdf");
    Parsed out;
    out.params = SyncKdfParams{*m->intValue(), *t->intValue(), *p->intValue()};
    // Must come before any derivation, since the bundle itself names the memory and iteration cost
    // that open would otherwise spend.
    if (!out.params.isAcceptable()) return unsupported("kdf parameters out of range");
    const SyncJSON *salt = (*kdf)["salt"];
    if (!salt || !salt->stringValue()) return unsupported("salt");
    out.saltText = QString::fromStdString(*salt->stringValue());
    const auto saltBytes = SyncRecordCodec::decodeBase64Strict(out.saltText);
    if (!saltBytes || saltBytes->size() != SyncCrypto::saltBytes) return unsupported("salt");
    out.salt = *saltBytes;
    const SyncJSON *wrap = (*doc)["wrap"];
    const auto wrapBytes = wrap && wrap->stringValue() ? SyncRecordCodec::decodeBase64Strict(QString::fromStdString(*wrap->stringValue()))
                                                       : std::nullopt;
    // The length test guards the access to byte 0 and ensures that open can cut out a full nonce.
    // The cast matters where char is signed.
    if (!wrapBytes || wrapBytes->size() < SyncCrypto::envelopeOverhead || std::uint8_t((*wrapBytes)[0]) != SyncCrypto::envelopeVersion)
        return unsupported("wrap");
    out.wrap = *wrapBytes;
    const SyncJSON *keyId = (*doc)["currentKeyId"];
    if (!keyId || !keyId->stringValue() || !SyncKeyring::isValidKeyId(QString::fromStdString(*keyId->stringValue())))
        return unsupported("key id");
    out.currentKeyId = QString::fromStdString(*keyId->stringValue());
    return out;
}

std::expected<SyncKeyring, SyncKeyBundleError> open(const QByteArray &bundleBytes, const SyncRecoveryPhrase &phrase,
                                                    const Derive &derive) {
    const auto parsed = read(bundleBytes);
    if (!parsed) return std::unexpected(parsed.error());
    QByteArray entropy = phrase.entropy();
    Wiped we{entropy};
    auto key = derive(entropy, parsed->salt, parsed->params);
    // Reported apart from a wrong phrase, so a failed derivation does not send the user looking
    // for a typing error.
    if (!key) return unsupported("key derivation unavailable");
    Wiped wk{*key};
    const QByteArray nonce = parsed->wrap.mid(1, SyncCrypto::nonceBytes);
    auto plain = SyncCrypto::open(*key, nonce, associatedData(parsed->params, parsed->saltText, parsed->currentKeyId),
                                  parsed->wrap.mid(1 + SyncCrypto::nonceBytes));
    // The cipher's tag cannot tell a wrong phrase from altered bytes, so both share one error
    // kind.
    const auto changed = std::unexpected(Err{Err::Kind::wrongPhraseOrChanged, {}});
    if (!plain) return changed;
    Wiped wp{*plain};
    auto ring = SyncKeyring::fromStorage(*plain);
    // The key id readable outside the seal must agree with the ring inside it; otherwise callers
    // of currentKeyId would act on a different key than the one opened.
    if (!ring || ring->current() != parsed->currentKeyId) return changed;
    return std::move(*ring);
}

std::optional<QString> currentKeyId(const QByteArray &bundleBytes) {
    const auto parsed = read(bundleBytes);
    if (!parsed) return std::nullopt;
    return parsed->currentKeyId;
}

}  // namespace SyncKeyBundleCodec

}  // namespace pellix::sync
