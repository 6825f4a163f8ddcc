#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace pellix::work {

// Bounds and cleans every text Work mode stores, shows or sends. Limits count Unicode scalars.
namespace WorkText {
// The first limit scalars, no marker; nothing for a limit of 0 or less.
QString cut(const QString &text, std::int64_t limit);
// Credentials masked, control and direction characters removed (tab and line feed stay), cut.
QString clean(const QString &text, std::int64_t limit);
// clean on one line: line breaks and tabs become single blanks first.
QString line(const QString &text, std::int64_t limit);
// "512 bytes", "1.5 KB", "2.0 MB".
QString size(std::int64_t bytes);
QString sha256Hex(const QByteArray &bytes);
inline QString sha256Hex(const QString &text) { return sha256Hex(text.toUtf8()); }
}  // namespace WorkText

// Binds one approval to its run, itself, its step, its tool and the arguments; another device
// must compute the same text, so the label never changes.
namespace WorkApprovalDigest {
inline constexpr const char *label = "pellix-work-approval-v1:";
static_assert(sizeof("pellix-work-approval-v1:") - 1 == 24);
// The canonical text of the arguments object; "{}" for anything else, a key given twice included.
QString canonicalArgs(const QString &argsJSON);
QString message(const QString &runId, const QString &approvalId, std::int64_t stepN, const QString &tool,
                const QString &argsJSON);
QString compute(const QString &runId, const QString &approvalId, std::int64_t stepN, const QString &tool,
                const QString &argsJSON);
}  // namespace WorkApprovalDigest

// The unified line diff stored with a change: an LCS script (removals first on ties) over the
// lines between the common prefix and suffix, or all out then all in past 4,000,000 cells.
namespace WorkDiff {
inline constexpr std::int64_t maxTableCells = 4000000;
QString unified(const QString &oldText, const QString &newText, const QString &label, std::int64_t context,
                std::int64_t maxBytes);
}  // namespace WorkDiff

}  // namespace pellix::work
