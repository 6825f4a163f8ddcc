/*
 * Holds the data passed around while content is reviewed before it is shared, and the class that
 * does the review. A ShareReviewSource with the content and a ShareReviewChoices with the edits go
 * into ShareReview::analyze along with a time, and one ShareReviewResult comes back with the
 * document, findings, problems and size meter. ShareService::create takes that result, refuses it
 * while problems remain, and runs leaked over the written plaintext before sealing it.
 */
#pragma once

#include "share/sharedocument.h"
#include "share/sharepiiscanner.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>

#include <functional>

namespace pellix::share {

struct ShareSourceMessage {
    QString id;
    QString role;
    std::optional<QString> name;
    QString content;
    int attachmentCount = 0;
    // The defaulted comparison covers each member, so a member added later takes part in it and
    // must be comparable itself.
    bool operator==(const ShareSourceMessage &) const = default;
};

struct SharePackSource {
    QString name;
    QString description;
    QString author;
    QList<SharePackAgent> agents;
    QList<SharePackPersona> personas;
    std::optional<SharePackTeam> team;
    bool operator==(const SharePackSource &) const = default;
};

struct ShareReviewSource {
    ShareKind kind = ShareKind::transcript;
    QString defaultTitle;
    QString defaultNotes;
    QList<ShareSourceMessage> messages;
    std::optional<ShareDecision> decision;
    std::optional<SharePackSource> pack;
    // Keys are built from the list position: the first agent is "agent:0" and the first persona
    // "persona:0". Reordering or removing entries moves a key to a different entry, so choices
    // stored under the old keys no longer fit.
    static QString agentKey(qsizetype index) { return QStringLiteral("agent:") + QString::number(index); }
    static QString personaKey(qsizetype index) { return QStringLiteral("persona:") + QString::number(index); }
    bool operator==(const ShareReviewSource &) const = default;
};

struct ShareReviewChoices {
    QString title;
    QString notes;
    QSet<QString> excluded;
    QSet<QString> redacted;
    QSet<QString> keep;
    QSet<QString> mask;
    std::optional<QString> packName;
    std::optional<QString> packDescription;
    std::optional<QString> packAuthor;
    bool operator==(const ShareReviewChoices &) const = default;
};

struct ShareFindingState {
    QString key;  // slot|detector|start|end
    QString slot;
    std::optional<QString> messageId;
    QString kind;
    ShareSeverity severity = ShareSeverity::warn;
    QString preview;
    bool masked = false;
    bool operator==(const ShareFindingState &) const = default;
};

enum class ShareReviewProblem {
    titleEmpty,
    titleTooLong,
    notesTooLong,
    nothingSelected,
    tooManyMessages,
    messageTooLarge,
    messagesTooLarge,
    documentTooLarge,
    tooManyAgents,
    tooManyPersonas,
    promptTooLarge,
    nameTooLong,
    fieldTooLarge,
};
QString rawValue(ShareReviewProblem p);
std::optional<ShareReviewProblem> shareReviewProblemFromRawValue(const QString &raw);

struct ShareSizeMeter {
    qint64 plaintextBytes = 0;
    qint64 messages = 0;
    qint64 messageBytes = 0;
    static constexpr qint64 plaintextLimit = ShareLimits::maxPlaintextBytes;
    static constexpr qint64 messageLimit = ShareLimits::maxMessages;
    static constexpr qint64 messageBytesLimit = ShareLimits::maxTotalMessageBytes;
    double fraction() const;
    // The bounds differ on purpose of use: a fraction of exactly 0.8 is already near the limit,
    // while exactly 1.0 still fits and only a larger one is over.
    bool nearLimit() const { return fraction() >= 0.8; }
    bool overLimit() const { return fraction() > 1.0; }
    bool operator==(const ShareSizeMeter &) const = default;
};

struct ShareReviewResult {
    ShareDocument document;
    QStringList messageIDs;
    QList<ShareFindingState> findings;
    ShareSizeMeter meter;
    QList<ShareReviewProblem> problems;
    QStringList keptSecretKinds;
    QStringList removedValues;
    QStringList retainedTexts;
    // Looks at problems alone. Findings still unresolved do not make this false.
    bool canCreate() const { return problems.isEmpty(); }
    qsizetype unresolvedCount() const;
    bool operator==(const ShareReviewResult &) const = default;
};

// The review before sending; one object serves every analysis of one review screen.
class ShareReview {
public:
    using Scan = std::function<QList<ShareFinding>(const QString &)>;
    explicit ShareReview(Scan scan = &SharePiiScanner::scan) : m_scan(std::move(scan)) {}

    ShareReviewResult analyze(const ShareReviewSource &source, const ShareReviewChoices &choices, const QDateTime &now) const;

    static QString preview(const QString &text);
    // The first removed value still present in the plaintext's string values, or nothing.
    static std::optional<QString> leaked(const ShareReviewResult &result, const QByteArray &plaintext);
    static QString redactedPlaceholder() { return QStringLiteral("[Redacted by the sender]"); }

    qsizetype cacheCount() const;

private:
    QList<ShareFinding> scanCached(const QString &text) const;
    friend struct ShareReviewRun;

    // Called through std::function, which throws std::bad_function_call when it is empty, so pass
    // a real scanner or keep the default.
    Scan m_scan;
    mutable QMutex m_lock;
    // Mutable, like the lock, because analyze and scanCached are const. The mutex also makes a
    // ShareReview impossible to copy.
    mutable QHash<QString, QList<ShareFinding>> m_cache;
};

}  // namespace pellix::share
