/*
 * Sorts a page of meeting rows into the table's tally and saves those to add in a staging store,
 * collecting their ids. Tally and seen ids live in the run, so pages add up and a repeat on a
 * later page is still caught.
 */
#include "backup/restorerun.h"

#include "backup/backuperrors.h"
#include "backup/meetingrows.h"
#include "meetings/meetingstore.h"

namespace pellix::backup {

void restoreMeetingPage(const std::vector<text::Json> &rows, RestoreRun &run) {
    TableTally tally = run.tally(BackupTable::meetings);
    auto &seen = run.seen[BackupTable::meetings];
    tally.incoming += qint64(rows.size());
    for (const auto &row : rows) {
        const auto record = meetingFromBackupRow(row);
        // The store only makes folders of the recorder's ids: anything else could name a path.
        if (!record || !meetings::MeetingStore::isValidId(record->id)) {
            ++tally.invalid;
            continue;
        }
        if (seen.contains(record->id)) {
            ++tally.invalid;
            continue;
        }
        seen.insert(record->id);
        // With no meeting store a valid row counts only as incoming.
        if (!run.meetingStore) continue;
        if (!run.replace) {
            // Only a merge looks here, and it never overwrites a stored meeting.
            if (const auto localRecord = run.meetingStore->load(record->id)) {
                if (RestoreRun::rowsEqual(backupRow(*localRecord), backupRow(*record))) ++tally.unchanged;
                else ++tally.localWins;
                continue;
            }
        }
        ++tally.add;
        if (run.dryRun || !run.meetingStaging) continue;
        const meetings::MeetingStore staging(*run.meetingStaging);
        if (!staging.save(*record)) {
            // Written back first, since the throw skips the assignment after the loop.
            run.tallies[BackupTable::meetings] = tally;
            throw BackupError::writeFailed(QStringLiteral("a meeting could not be staged"));
        }
        run.stagedMeetingIDs << record->id;
    }
    run.tallies[BackupTable::meetings] = tally;
}

}  // namespace pellix::backup
