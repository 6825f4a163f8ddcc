/*
 * Builds and opens envelopes: a payload encrypted once under a payload key, with that key sealed
 * separately for each recipient device. seal() checks its inputs, encrypts, writes the JSON by
 * hand and encodes it as Base64. open() goes the other way: it checks size, version and every
 * field, finds the entry for this device, unseals the payload key with one of the given key pairs
 * and then decrypts. The object id enters the authenticated data on both sides, so an envelope
 * opens only under the id it was sealed for.
 */
#include "cloudagents/agentenvelopes.h"

#include "sync/synccrypto.h"
#include "sync/syncrecordcodec.h"
#include "text/syncjson.h"

#include <QSet>

namespace pellix::cloudagents {

using text::SyncJSON;

namespace AgentIds {

// Accepts 36 characters, hex digits with hyphens at positions 8, 13, 18 and 23, and returns them
// in lower case. The result holds no slash or dot, so it can become part of a file name, and two
// spellings that differ only in case become equal.
std::optional<QString> canonical(const QString &id) {
    const QString lower = id.toLower();
    if (lower.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower.at(i);
        const bool hyphenAt = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenAt ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return std::nullopt;
    }
    return lower;
}

}  // namespace AgentIds

namespace AgentEnvelopes {

std::optional<QByteArray> strictBase64(const QString &text) { return sync::SyncRecordCodec::decodeBase64Strict(text); }

bool isDeviceId(const QString &id) {
    if (id.isEmpty() || id.size() > 64) return false;
    for (QChar c : id) {
        const char16_t x = c.unicode();
        const bool ok = (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9') || x == '-' ||
                        x == '.' || x == '_';
        if (!ok) return false;
    }
    return true;
}

// The caller supplies the payload key, the nonce and the ephemeral scalars, and must not use the
// same key and nonce for two different payloads: the cipher depends on that pair being unique.
std::expected<QString, AgentSealError> seal(const QByteArray &payload, const QString &objectId,
                                            const QList<AgentEnvelopeRecipient> &recipients,
                                            const QByteArray &payloadKey, const QByteArray &nonce) {
    if (payloadKey.size() != sync::SyncCrypto::keyBytes) return std::unexpected(AgentSealError::badPayloadKey);
    if (nonce.size() != sync::SyncCrypto::nonceBytes) return std::unexpected(AgentSealError::badNonce);
    if (recipients.isEmpty()) return std::unexpected(AgentSealError::noRecipients);
    if (recipients.size() > maxRecipients) return std::unexpected(AgentSealError::tooManyRecipients);
    // open() refuses an envelope that names a device twice, so a repeated id is stopped before
    // anything is encrypted.
    QSet<QString> seen;
    for (const auto &r : recipients) {
        if (!isDeviceId(r.deviceId) || seen.contains(r.deviceId)) return std::unexpected(AgentSealError::badDeviceId);
        seen.insert(r.deviceId);
    }
    auto ct = sync::SyncCrypto::seal(payloadKey, nonce, AgentsCrypto::aad(objectId), payload);
    if (!ct) return std::unexpected(AgentSealError::badPayloadKey);

    QByteArray json = "{\"v\":1,\"alg\":\"";
    json += alg;
    json += "\",\"nonce\":\"" + nonce.toBase64() + "\",\"ct\":\"" + ct->toBase64() + "\",\"recipients\":[";
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        const auto &r = recipients.at(i);
        auto sealedKey = AgentsCrypto::sealedBoxSeal(payloadKey, r.publicKey, r.ephemeralScalar);
        if (!sealedKey) return std::unexpected(AgentSealError::badRecipientKey);
        if (i) json += ',';
        // The id rule leaves nothing to escape.
        json += "{\"deviceId\":\"" + r.deviceId.toLatin1() + "\",\"sealedKey\":\"" + sealedKey->toBase64() + "\"}";
    }
    json += "]}";
    return QString::fromLatin1(json.toBase64());
}

namespace {

std::optional<QByteArray> base64Member(const SyncJSON &object, std::string_view key) {
    const SyncJSON *m = object[key];
    if (!m || !m->stringValue()) return std::nullopt;
    return strictBase64(QString::fromStdString(*m->stringValue()));
}

}  // namespace

AgentEnvelopeOpen open(const QString &envelope, const QString &objectId, const QString &deviceId,
                       const QList<AgentDeviceKeyPair> &keys) {
    using K = AgentEnvelopeOpen::Kind;
    const auto unreadable = AgentEnvelopeOpen::of(K::unreadable);
    // Decoded bytes are three quarters of the text: refuse a longer text before decoding it.
    if (envelope.size() / 4 * 3 > maxEnvelopeBytes + 3) return unreadable;
    auto bytes = strictBase64(envelope);
    // The check above works on text length and counts padding as data. 1,398,104 characters pass
    // it as 1,048,578 bytes, two above the limit, so the decoded size is checked exactly here.
    if (!bytes || bytes->size() > maxEnvelopeBytes) return unreadable;
    auto parsed = SyncJSON::parse(*bytes);
    if (!parsed || !parsed->isObject()) return unreadable;
    const SyncJSON &root = *parsed;

    const SyncJSON *v = root["v"];
    if (!v || v->kind() != SyncJSON::Kind::integer) return unreadable;
    // Comes before the other fields are looked at, so a version 2 envelope with a different layout
    // is reported as needing a newer version and not as unreadable.
    if (v->asInt() != 1) return AgentEnvelopeOpen::of(K::needsNewerVersion);
    const SyncJSON *a = root["alg"];
    if (!a || !a->stringValue() || *a->stringValue() != alg) return unreadable;
    auto nonce = base64Member(root, "nonce");
    if (!nonce || nonce->size() != sync::SyncCrypto::nonceBytes) return unreadable;
    auto ct = base64Member(root, "ct");
    // An empty payload still leaves a tag, so a ciphertext of exactly tagBytes is accepted.
    if (!ct || ct->size() < sync::SyncCrypto::tagBytes) return unreadable;
    const SyncJSON *rs = root["recipients"];
    if (!rs || !rs->arrayValue() || rs->asArray().empty() || rs->asArray().size() > size_t(maxRecipients))
        return unreadable;

    std::optional<QByteArray> mine;
    QSet<QString> seen;
    // The loop does not stop at the matching entry. A malformed or repeated recipient anywhere in
    // the list makes the envelope unreadable, whichever device is asking.
    for (const SyncJSON &r : rs->asArray()) {
        if (!r.isObject()) return unreadable;
        const SyncJSON *id = r["deviceId"];
        if (!id || !id->stringValue()) return unreadable;
        const QString idText = QString::fromStdString(*id->stringValue());
        if (id->stringValue()->size() > 64 || !isDeviceId(idText) || seen.contains(idText)) return unreadable;
        seen.insert(idText);
        auto sealedKey = base64Member(r, "sealedKey");
        if (!sealedKey || sealedKey->size() != AgentsCrypto::sealedKeyBytes) return unreadable;
        if (idText == deviceId) mine = std::move(sealedKey);
    }
    if (!mine) return AgentEnvelopeOpen::of(K::notForThisDevice);

    // A pair that cannot unseal the key is skipped, which lets an envelope sealed before a key
    // rotation open with a retired pair.
    for (const auto &pair : keys) {
        auto payloadKey = AgentsCrypto::sealedBoxOpen(*mine, pair.pub, pair.scalar);
        if (!payloadKey) continue;
        if (payloadKey->size() != AgentsCrypto::keyBytes) {
            sync::SyncCrypto::wipe(*payloadKey);
            continue;
        }
        auto plain = sync::SyncCrypto::open(*payloadKey, *nonce, AgentsCrypto::aad(objectId), *ct);
        // Wiped before the result is looked at, so the key is cleared on success and on failure
        // alike.
        sync::SyncCrypto::wipe(*payloadKey);
        // The sealed key did open, so another pair would not help: the ciphertext or the object id
        // does not match.
        if (!plain) return unreadable;
        return AgentEnvelopeOpen::opened(std::move(*plain));
    }
    return unreadable;
}

}  // namespace AgentEnvelopes

}  // namespace pellix::cloudagents
