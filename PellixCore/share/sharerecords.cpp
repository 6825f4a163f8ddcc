/*
 * Turns share statuses and report reasons into their wire words and back, and prints a created
 * share for the debug log. Both enums go through one pair of templates that search a constant
 * table, so each pairing is written down once and serves both directions.
 */
#include "share/sharerecords.h"

#include <array>
#include <utility>

namespace pellix::share {

QDebug operator<<(QDebug debug, const ShareCreated &created) {
    QDebugStateSaver saver(debug);
    // Only the presence of the token is tested, so even an empty one prints as hidden.
    debug.nospace() << "ShareCreated(" << created.id << ", deleteToken: " << (created.deleteToken ? "<hidden>" : "none")
                    << ", " << created.viewerUrl << ", replayed: " << created.replayed << ")";
    return debug;
}

namespace {
// A new status needs a row here: without it rawValue gives a null string and fromRawValue refuses
// the word.
constexpr std::array<std::pair<ShareStatus, const char *>, 5> statusNames{{
    {ShareStatus::active, "active"},
    {ShareStatus::expired, "expired"},
    {ShareStatus::revoked, "revoked"},
    {ShareStatus::hidden, "hidden"},
    {ShareStatus::unknown, "unknown"},
}};
constexpr std::array<std::pair<ShareReportReason, const char *>, 5> reasonNames{{
    {ShareReportReason::illegalContent, "illegal_content"},
    {ShareReportReason::harassment, "harassment"},
    {ShareReportReason::spamOrScam, "spam_or_scam"},
    {ShareReportReason::malware, "malware"},
    {ShareReportReason::other, "other"},
}};

// Walks the table to the first match: spamOrScam gives "spam_or_scam", a value with no row a null
// string.
template <class E, std::size_t N>
QString nameOf(const std::array<std::pair<E, const char *>, N> &table, E value) {
    for (const auto &[each, name] : table)
        if (each == value) return QString::fromLatin1(name);
    return {};
}
// The reverse search compares whole text, so "Expired" or "expired " finds nothing.
template <class E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, const char *>, N> &table, const QString &text) {
    for (const auto &[each, name] : table)
        if (text == QLatin1String(name)) return each;
    return std::nullopt;
}
}  // namespace

QString ShareStatuses::rawValue(ShareStatus status) { return nameOf(statusNames, status); }
std::optional<ShareStatus> ShareStatuses::fromRawValue(const QString &text) { return valueOf(statusNames, text); }

QString ShareReportReasons::rawValue(ShareReportReason reason) { return nameOf(reasonNames, reason); }
std::optional<ShareReportReason> ShareReportReasons::fromRawValue(const QString &text) {
    return valueOf(reasonNames, text);
}
const QList<ShareReportReason> &ShareReportReasons::allCases() {
    // Built once on first use, so the returned reference stays valid. It is separate from
    // reasonNames, and a new reason must be added to both.
    static const QList<ShareReportReason> all{ShareReportReason::illegalContent, ShareReportReason::harassment,
                                              ShareReportReason::spamOrScam, ShareReportReason::malware,
                                              ShareReportReason::other};
    return all;
}

}  // namespace pellix::share
