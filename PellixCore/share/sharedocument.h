/*
 * Defines the plain data of a share document, the size limits around it and the two errors of
 * handling it. A ShareDocument holds the parts of all three kinds side by side, and its kind
 * decides which of them the writer puts into the JSON. The structs are values with member-wise
 * equality and check nothing themselves; a limit holds only where code compares against it.
 * ShareFormatError names what was wrong, while ShareOpenError carries no detail.
 */
#pragma once

#include <QDebug>
#include <QList>
#include <QString>

#include <optional>

namespace pellix::share {

// The one table of share limits. Bytes count UTF-8, Chars apply to ASCII-only texts.
namespace ShareLimits {
inline constexpr qsizetype idChars = 22;
// A 32-byte key is 256 bits; at 6 bits per base64url character without padding that takes 43
// characters.
inline constexpr qsizetype keyChars = 43;
inline constexpr qsizetype maxLinkChars = 512;
inline constexpr int defaultExpiryDays = 7;
inline constexpr int maxActiveShares = 50;
inline constexpr qsizetype maxBlobBytes = 2'097'152;
// The 12 and 16 match ivBytes and tagBytes in ShareCodec; a change there has to be made here too,
// or the plaintext limit no longer fits the blob limit.
inline constexpr qsizetype blobOverhead = 1 + 12 + 16;
// 2,097,152 - 29 = 2,097,123 bytes.
inline constexpr qsizetype maxPlaintextBytes = maxBlobBytes - blobOverhead;
// Padded base64 turns each started group of 3 bytes into 4 characters, hence the rounding up:
// 699,051 groups give 2,796,204 characters, which stays below maxRequestBytes.
inline constexpr qsizetype maxCiphertextBase64Chars = 4 * ((maxBlobBytes + 2) / 3);
// The one size test of a document's plaintext, before sealing and in the review alike.
constexpr bool fitsPlaintext(qsizetype bytes) { return bytes <= maxPlaintextBytes; }
inline constexpr qsizetype maxRequestBytes = 3'145'728;
inline constexpr qsizetype maxResponseBytes = 3'300'000;
inline constexpr qint64 maxDepth = 8;
inline constexpr qint64 maxNodes = 20'000;
inline constexpr qsizetype maxTitleBytes = 200;
inline constexpr qsizetype maxNotesBytes = 20'000;
inline constexpr qsizetype maxMessages = 2'000;
inline constexpr qsizetype maxNameBytes = 80;
inline constexpr qsizetype maxMessageBytes = 200'000;
inline constexpr qsizetype maxTotalMessageBytes = 1'000'000;
inline constexpr qsizetype maxSummaryBytes = 8'000;
inline constexpr qsizetype maxDecisionItems = 50;
inline constexpr qsizetype maxDecisionItemBytes = 2'000;
inline constexpr qsizetype maxParticipants = 24;
inline constexpr qsizetype maxAgents = 12;
inline constexpr qsizetype maxPersonas = 20;
inline constexpr qsizetype maxPromptBytes = 16'384;
inline constexpr qsizetype maxDescriptionBytes = 1'000;
inline constexpr qsizetype maxAuthorBytes = 80;
inline constexpr qsizetype maxGoalBytes = 500;
inline constexpr qsizetype maxTools = 20;
const QList<int> &expiryDays();  // 1, 7, 30
}  // namespace ShareLimits

// A new kind also needs its name in rawValue(), an entry in allShareKinds() and a case in the
// writer's tree().
enum class ShareKind { transcript, decision, agentPack };
QString rawValue(ShareKind kind);
std::optional<ShareKind> shareKindFromRawValue(const QString &raw);
inline const QList<ShareKind> &allShareKinds() {
    static const QList<ShareKind> all{ShareKind::transcript, ShareKind::decision, ShareKind::agentPack};
    return all;
}

struct ShareMessage {
    QString role;
    // The writer treats an empty name like a missing one.
    std::optional<QString> name;
    QString content;
    // Reaches the JSON only when true, so a missing member stands for false.
    bool redacted = false;
    bool operator==(const ShareMessage &) const = default;
};

struct ShareKeyPoint {
    QString point;
    QString raisedBy;
    bool operator==(const ShareKeyPoint &) const = default;
};

struct ShareActionItem {
    QString item;
    QString assignee;
    bool operator==(const ShareActionItem &) const = default;
};

struct ShareDecision {
    QString executiveSummary;
    QList<QString> decisions;
    QList<ShareKeyPoint> keyPoints;
    QList<ShareActionItem> actionItems;
    QList<QString> participants;
    bool operator==(const ShareDecision &) const = default;
};

struct ShareModelSuggestion {
    QString provider;
    QString model;
    bool operator==(const ShareModelSuggestion &) const = default;
};

struct SharePackAgent {
    QString name;
    QString systemPrompt;
    std::optional<QString> avatarSystemImage;
    std::optional<QString> themeColorHex;
    std::optional<ShareModelSuggestion> modelSuggestion;
    QList<QString> suggestedTools;
    bool operator==(const SharePackAgent &) const = default;
};

struct SharePackPersona {
    QString name;
    QString systemPrompt;
    std::optional<QString> icon;
    std::optional<QString> colorHex;
    bool operator==(const SharePackPersona &) const = default;
};

struct SharePackTeam {
    QString goal;
    qint64 turns = 0;
    bool operator==(const SharePackTeam &) const = default;
};

struct SharePack {
    QString name;
    std::optional<QString> description;
    std::optional<QString> author;
    QList<SharePackAgent> agents;
    QList<SharePackPersona> personas;
    std::optional<SharePackTeam> team;
    bool operator==(const SharePack &) const = default;
};

// For a transcript only the messages count, for a decision the messages and `decision`, for an
// agent pack only `pack`. Parts that do not belong to the kind may be set, but tree() leaves them
// out.
struct ShareDocument {
    ShareKind kind = ShareKind::transcript;
    QString title;
    // Text, written out as it stands; ShareDocumentWriter::timestamp() produces this form.
    QString createdAt;  // YYYY-MM-DDTHH:MM:SSZ
    std::optional<QString> notes;
    QList<ShareMessage> messages;
    std::optional<ShareDecision> decision;
    std::optional<SharePack> pack;
    bool operator==(const ShareDocument &) const = default;
};

// A plaintext or document that breaks the share format; the code is stable snake_case.
struct ShareFormatError {
    QString code;
    explicit ShareFormatError(QString c = {}) : code(std::move(c)) {}
    QString description() const { return code; }
    bool operator==(const ShareFormatError &) const = default;
};

// A blob that cannot be opened; whatever failed is deliberately not told apart.
struct ShareOpenError {
    // There is no state to compare, so two open errors are equal whatever caused them.
    bool operator==(const ShareOpenError &) const { return true; }
};

QDebug operator<<(QDebug d, const ShareFormatError &e);
QDebug operator<<(QDebug d, const ShareOpenError &);

}  // namespace pellix::share
