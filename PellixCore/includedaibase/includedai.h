#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace pellix::includedai {

// The fixed identifiers and ceilings of the included provider. Limits the account server
// reports only ever lower these.
namespace IncludedAI {
inline const QString providerId = QStringLiteral("pellix_included");
inline const QString modelId = QStringLiteral("pellix-included");
inline const QString displayName = QStringLiteral("Pellix Included");
inline constexpr int maxMessages = 64;
inline constexpr int maxMessageChars = 32000;
inline constexpr int maxTotalChars = 60000;
inline constexpr int maxOutputTokens = 2048;
inline constexpr int defaultOutputTokens = 1024;
inline constexpr int maxRequestBytes = 256000;
inline constexpr int contextWindowTokens = 12000;
inline constexpr int clientRequestsPerMinute = 8;
inline constexpr int consentTextVersion = 1;
}  // namespace IncludedAI

enum class IncludedAIEngine { privateCloudCompute, creditsProxy };

namespace IncludedAIEngines {
QString rawValue(IncludedAIEngine engine);
// Exact, case-sensitive.
std::optional<IncludedAIEngine> fromRawValue(const QString &text);
const QList<IncludedAIEngine> &allCases();
}  // namespace IncludedAIEngines

// Who processes the requests.
struct IncludedAIProcessor {
    QString id;
    QString name;
    std::optional<QString> retention;

    static IncludedAIProcessor apple();
    // "v<notice version>:<id>": a new notice or another processor asks for consent again.
    QString consentVersion() const;

    bool operator==(const IncludedAIProcessor &) const = default;
};

// Why the provider cannot take a request or could not finish a reply.
class IncludedAIProblem {
public:
    enum class Kind {
        allowanceUsed,
        pccQuotaReached,
        slowDown,
        buildOff,
        signedOut,
        moduleOff,
        notAvailable,
        consentNeeded,
        tooLarge,
        deviceNotVerified,
        modelUnknown,
        offline,
        unavailable,
        interrupted,
        rejected,
    };

    static IncludedAIProblem allowanceUsed(std::optional<QDateTime> resetsAt = std::nullopt);
    static IncludedAIProblem pccQuotaReached(std::optional<QDateTime> resetDate = std::nullopt);
    static IncludedAIProblem slowDown(qint64 retryAfterSeconds);
    // The cases without values.
    static const IncludedAIProblem buildOff;
    static const IncludedAIProblem signedOut;
    static const IncludedAIProblem moduleOff;
    static const IncludedAIProblem notAvailable;
    static const IncludedAIProblem consentNeeded;
    static const IncludedAIProblem tooLarge;
    static const IncludedAIProblem deviceNotVerified;
    static const IncludedAIProblem modelUnknown;
    static const IncludedAIProblem offline;
    static const IncludedAIProblem unavailable;
    static const IncludedAIProblem interrupted;
    static const IncludedAIProblem rejected;

    explicit IncludedAIProblem(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    // The renewal date of allowanceUsed (resetsAt) or pccQuotaReached (resetDate).
    std::optional<QDateTime> date() const {
        return m_hasDate ? std::optional(QDateTime::fromMSecsSinceEpoch(m_dateMs, Qt::UTC)) : std::nullopt;
    }
    // slowDown's wait; 0 for the other cases.
    qint64 retryAfterSeconds() const { return m_retryAfterSeconds; }
    bool isAllowanceUsed() const { return m_kind == Kind::allowanceUsed || m_kind == Kind::pccQuotaReached; }
    // The case name, and a valued case's labelled values: "slowDown(retryAfterSeconds: 30)".
    QString description() const;

    bool operator==(const IncludedAIProblem &other) const;

private:
    void setDate(const std::optional<QDateTime> &date);

    // Plain fields, so the value copies trivially; dates keep millisecond precision.
    Kind m_kind;
    bool m_hasDate = false;
    qint64 m_dateMs = 0;
    qint64 m_retryAfterSeconds = 0;
};

inline const IncludedAIProblem IncludedAIProblem::buildOff{Kind::buildOff};
inline const IncludedAIProblem IncludedAIProblem::signedOut{Kind::signedOut};
inline const IncludedAIProblem IncludedAIProblem::moduleOff{Kind::moduleOff};
inline const IncludedAIProblem IncludedAIProblem::notAvailable{Kind::notAvailable};
inline const IncludedAIProblem IncludedAIProblem::consentNeeded{Kind::consentNeeded};
inline const IncludedAIProblem IncludedAIProblem::tooLarge{Kind::tooLarge};
inline const IncludedAIProblem IncludedAIProblem::deviceNotVerified{Kind::deviceNotVerified};
inline const IncludedAIProblem IncludedAIProblem::modelUnknown{Kind::modelUnknown};
inline const IncludedAIProblem IncludedAIProblem::offline{Kind::offline};
inline const IncludedAIProblem IncludedAIProblem::unavailable{Kind::unavailable};
inline const IncludedAIProblem IncludedAIProblem::interrupted{Kind::interrupted};
inline const IncludedAIProblem IncludedAIProblem::rejected{Kind::rejected};

namespace IncludedAIMessages {
// The English sentence of a problem (dates are left to the screens' richer texts).
QString english(const IncludedAIProblem &problem);
}

// What the provider throws or ends a reply stream with.
class IncludedAIError : public std::exception {
public:
    IncludedAIError(IncludedAIProblem problem, std::optional<QString> requestId);

    const IncludedAIProblem &problem() const { return m_problem; }
    const std::optional<QString> &requestId() const { return m_requestId; }
    // The problem's English sentence.
    QString errorDescription() const { return IncludedAIMessages::english(m_problem); }
    // "IncludedAIError(<problem>[, request <id>])", for logs.
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const IncludedAIError &other) const {
        return m_problem == other.m_problem && m_requestId == other.m_requestId;
    }

private:
    IncludedAIProblem m_problem;
    std::optional<QString> m_requestId;
    std::string m_what;
};

}  // namespace pellix::includedai
