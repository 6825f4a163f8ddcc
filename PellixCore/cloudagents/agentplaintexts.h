/*
 * Holds the content read from result and proposal payloads, the limits on it, and an outcome that
 * tells a payload in a newer format apart from one that is refused.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace pellix::cloudagents {

struct AgentSource {
    QString url;
    // Empty when the source came without a string title.
    QString title;
    bool operator==(const AgentSource &) const = default;
};

struct AgentResultContent {
    QString runId;  // lower case
    std::optional<QString> jobId;
    std::optional<QDateTime> finishedAt;
    QString text;
    QList<AgentSource> sources;
    bool operator==(const AgentResultContent &) const = default;
};

struct AgentProposalContent {
    QString runId;  // lower case
    QString title;  // untrimmed
    QString detail;
    bool operator==(const AgentProposalContent &) const = default;
};

template <class Content>
struct AgentPlaintextOutcome {
    enum class Kind { ok, needsNewerVersion, refused };
    // Starts as refused, so an outcome nobody filled in does not pass for a good one.
    Kind kind = Kind::refused;
    std::optional<Content> content;  // with `ok`
    bool operator==(const AgentPlaintextOutcome &) const = default;
};

namespace AgentPlaintexts {

inline constexpr qsizetype resultTextMaxChars = 200'000;
inline constexpr qsizetype titleMaxChars = 120;
inline constexpr qsizetype detailMaxChars = 1000;
// A longer list refuses the whole result; it is not cut to fit.
inline constexpr qsizetype sourcesMax = 50;

// recordId must equal the payload's runId, ignoring case, or the result is refused.
AgentPlaintextOutcome<AgentResultContent> parseResult(const QByteArray &payload, const QString &recordId);
AgentPlaintextOutcome<AgentProposalContent> parseProposal(const QByteArray &payload, const QString &runId);

}  // namespace AgentPlaintexts

// Unicode scalars of UTF-8 text (the limits on user and agent text count these).
qsizetype scalarCount(const std::string &utf8);
qsizetype scalarCount(const QString &text);

}  // namespace pellix::cloudagents
