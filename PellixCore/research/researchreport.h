#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace pellix::research {

struct ResearchSource {
    enum class Origin { web, knowledgeBase };

    std::int64_t id = 0;
    Origin origin = Origin::web;
    QString locator;
    QString title;
    QString excerpt;
    QDateTime retrievedAt;
    QList<std::int64_t> subQuestionIndexes;

    // The locator as a web address; nothing for a knowledge-base source or an unparsable one.
    std::optional<QUrl> url() const;

    bool operator==(const ResearchSource &) const = default;
};

QString rawValue(ResearchSource::Origin origin);
std::optional<ResearchSource::Origin> originFromRaw(const QString &raw);

// Sources numbered 1, 2, 3 ... in order of first sighting; changed only through add.
struct SourceLedger {
    QList<ResearchSource> sources;

    // The source's number: a locator with the key of a listed one gets that one's number (and
    // the sub-question is noted on it); otherwise a new source is appended.
    std::int64_t add(ResearchSource::Origin origin, const QString &locator, const QString &title,
                     const QString &excerpt, std::int64_t subQuestion);
    std::optional<ResearchSource> source(std::int64_t id) const;
    QSet<std::int64_t> ids() const;

    bool operator==(const SourceLedger &) const = default;
};

// Lower-cased, trimmed, one trailing "/" off, http and "www." folded, fragment cut: two
// spellings of one address share it. The diff of two runs matches sources by it too.
QString sourceKey(const QString &locator);

struct ResearchFinding {
    QString subQuestion;
    QString text;
    QList<std::int64_t> citedSourceIds;

    bool operator==(const ResearchFinding &) const = default;
};

struct ResearchReport {
    enum class Mode { web, local };
    enum class Depth { quick, standard, thorough };

    QString id;
    QString question;
    QDateTime createdAt;
    Mode mode = Mode::web;
    Depth depth = Depth::standard;
    QStringList knowledgeBaseIds;
    QStringList subQuestions;
    QList<ResearchFinding> findings;
    SourceLedger ledger;
    QString markdown;
    QStringList unverifiedClaims;
    QString providerId;
    QString model;
    std::int64_t completionCalls = 0;
    bool cancelled = false;
    std::optional<QString> error;
    std::optional<QString> knowledgeBaseId;
    std::optional<QString> knowledgeSourceName;
    std::optional<QString> comparedToReportId;
    std::optional<QString> diffSummary;

    // The document read, filed and exported: title, facts line, body, unverified claims,
    // sources and the comparison with the previous run.
    QString fullMarkdown() const;

    bool operator==(const ResearchReport &) const = default;
};

QString rawValue(ResearchReport::Mode mode);
std::optional<ResearchReport::Mode> modeFromRaw(const QString &raw);
QString rawValue(ResearchReport::Depth depth);
std::optional<ResearchReport::Depth> depthFromRaw(const QString &raw);
QList<ResearchReport::Depth> allDepths();
QString depthLabel(ResearchReport::Depth depth);
int depthSubQuestions(ResearchReport::Depth depth);
int depthSourcesPerSubQuestion(ResearchReport::Depth depth);
int depthMaxSources(ResearchReport::Depth depth);

// The report file: one compact JSON object, keys sorted, "/" as "\/", date-times in whole
// seconds UTC.
std::string encodeReport(const ResearchReport &report);
// Every required key present and of its type, or the whole report fails with the reason.
std::expected<ResearchReport, QString> decodeReport(std::string_view bytes);

// The file format's date-time: "yyyy-MM-ddTHH:mm:ssZ" in UTC.
QString formatReportDate(const QDateTime &dt);
std::optional<QDateTime> parseReportDate(const QString &text);

}  // namespace pellix::research
