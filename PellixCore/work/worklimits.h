#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace pellix::work {

// Every bound of Work mode. Texts count Unicode scalars, sizes count bytes. Limits that share a
// value are separate on purpose: one is never used for another.
namespace WorkLimits {
inline constexpr std::int64_t goalChars = 2000;
inline constexpr std::int64_t projectChars = 80;
inline constexpr std::int64_t planLines = 20;
inline constexpr std::int64_t planLineChars = 300;
inline constexpr std::int64_t titleChars = 200;
inline constexpr std::int64_t detailChars = 600;
inline constexpr std::int64_t summaryChars = 4000;
inline constexpr std::int64_t errorChars = 300;
inline constexpr std::int64_t resultExcerpt = 2000;

inline constexpr std::int64_t stepLimit = 30;
inline constexpr std::int64_t approvalExpiryMs = 86400000;

inline constexpr std::int64_t readBytes = 200000;
inline constexpr std::int64_t maxReadOffset = 8000000;
inline constexpr std::int64_t listEntries = 200;
inline constexpr std::int64_t searchFiles = 500;
inline constexpr std::int64_t searchMatches = 50;
inline constexpr std::int64_t searchFileBytes = 1000000;
inline constexpr std::int64_t writeBytes = 1000000;
inline constexpr std::int64_t snapshotBytes = 20971520;
inline constexpr std::int64_t runSnapshotBytes = 209715200;
inline constexpr std::int64_t diffBytes = 40000;

inline constexpr std::int64_t syncSteps = 100;
inline constexpr std::int64_t syncChanges = 100;
inline constexpr std::int64_t plaintextBytes = 65536;
inline constexpr std::int64_t decisionBytes = 1024;
inline constexpr std::int64_t maxRunsOnServer = 50;
inline constexpr std::int64_t serverRetentionDays = 30;
inline constexpr std::int64_t pollWhileWaitingSeconds = 30;
inline constexpr std::int64_t coalesceMs = 2000;

// The offset a read starts at: negative ones from the start, none past the largest.
constexpr std::int64_t clampedReadOffset(std::int64_t offset) {
    return offset < 0 ? 0 : (offset > maxReadOffset ? maxReadOffset : offset);
}
}  // namespace WorkLimits

// The names of the seven file tools a Work model may call.
namespace WorkTools {
inline const QString listDir = QStringLiteral("work_list_dir");
inline const QString readFile = QStringLiteral("work_read_file");
inline const QString search = QStringLiteral("work_search");
inline const QString writeFile = QStringLiteral("work_write_file");
inline const QString editFile = QStringLiteral("work_edit_file");
inline const QString deleteFile = QStringLiteral("work_delete_file");
inline const QString moveFile = QStringLiteral("work_move_file");

const QStringList &readOnly();
const QStringList &writes();
const QStringList &all();
const QSet<QString> &allSet();

// Exact, case-sensitive name tests.
bool isWrite(const QString &name);
bool isReadOnly(const QString &name);
}  // namespace WorkTools

}  // namespace pellix::work
