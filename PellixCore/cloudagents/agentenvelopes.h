#pragma once

#include "cloudagents/agentscrypto.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace pellix::cloudagents {

// Run, result and inbox item ids in the one form they are compared and name files by.
namespace AgentIds {
std::optional<QString> canonical(const QString &id);
}

struct AgentEnvelopeRecipient {
    QString deviceId;
    QByteArray publicKey;
    QByteArray ephemeralScalar;
};

struct AgentEnvelopeOpen {
    enum class Kind { opened, notForThisDevice, needsNewerVersion, unreadable };
    Kind kind = Kind::unreadable;
    QByteArray payload;  // with `opened`

    static AgentEnvelopeOpen opened(QByteArray p) { return {Kind::opened, std::move(p)}; }
    static AgentEnvelopeOpen of(Kind k) { return {k, {}}; }
    bool operator==(const AgentEnvelopeOpen &) const = default;
};

// Why seal made nothing: each is an input that open would refuse or the sealed box cannot use.
enum class AgentSealError { badPayloadKey, badNonce, noRecipients, tooManyRecipients, badDeviceId, badRecipientKey };

namespace AgentEnvelopes {

inline constexpr char alg[] = "xchacha20poly1305+sealedbox";
inline constexpr qsizetype maxEnvelopeBytes = 1'048'576;
inline constexpr int maxRecipients = 8;

// Standard Base64 that re-encodes to exactly the same text.
std::optional<QByteArray> strictBase64(const QString &text);
bool isDeviceId(const QString &id);

std::expected<QString, AgentSealError> seal(const QByteArray &payload, const QString &objectId,
                                            const QList<AgentEnvelopeRecipient> &recipients,
                                            const QByteArray &payloadKey, const QByteArray &nonce);
AgentEnvelopeOpen open(const QString &envelope, const QString &objectId, const QString &deviceId,
                       const QList<AgentDeviceKeyPair> &keys);

}  // namespace AgentEnvelopes

}  // namespace pellix::cloudagents
