#pragma once

#include <QDateTime>
#include <QDebug>
#include <QList>
#include <QString>

#include <optional>

namespace pellix::share {

// The account server's answers about shares, as the share API client hands them on.
struct ShareCreated {
    QString id;
    std::optional<QString> deleteToken;
    QString viewerUrl;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    bool replayed = false;  // the server answered an earlier create under the same key
    bool operator==(const ShareCreated &) const = default;
};
// The delete token never prints.
QDebug operator<<(QDebug debug, const ShareCreated &created);

enum class ShareStatus { active, expired, revoked, hidden, unknown };
namespace ShareStatuses {
QString rawValue(ShareStatus status);
// Exact, case-sensitive; any other text gives nothing.
std::optional<ShareStatus> fromRawValue(const QString &text);
}  // namespace ShareStatuses

struct ShareSummary {
    QString id;
    QDateTime createdAt;
    QDateTime expiresAt;
    ShareStatus status = ShareStatus::unknown;
    qint64 viewCount = 0;
    qint64 sizeBytes = 0;
    bool operator==(const ShareSummary &) const = default;
};

struct ShareListPage {
    QList<ShareSummary> items;
    std::optional<QString> nextCursor;  // absent on the last page
    bool operator==(const ShareListPage &) const = default;
};

struct SharePublic {
    QString id;
    QString ciphertext;  // Base64 text as the server returned it
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    qint64 viewCount = 0;
    bool operator==(const SharePublic &) const = default;
};

enum class ShareReportReason { illegalContent, harassment, spamOrScam, malware, other };
namespace ShareReportReasons {
QString rawValue(ShareReportReason reason);
std::optional<ShareReportReason> fromRawValue(const QString &text);
const QList<ShareReportReason> &allCases();
}  // namespace ShareReportReasons

}  // namespace pellix::share
