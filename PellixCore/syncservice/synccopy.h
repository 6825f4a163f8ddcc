#pragma once

#include "sync/synctypes.h"
#include "syncservice/syncservicetypes.h"
#include "syncstore/syncrecordstate.h"

#include <QString>

#include <optional>

// Every user-visible text of sync, in one place.
namespace pellix::syncservice::SyncCopy {

// No window here can be kept out of captures, so the phrase warnings say so plainly.
inline constexpr bool onMac = false;

extern const QString title, settingsTitle, settingsSubtitle, cancel, close, back, busy, continueLabel, syncNow, dismiss,
    dismissAll;
extern const QString signedOut, serverOff;
extern const QString introTitle, introBody, introWhatLeaves, turnOn, joinExisting, optInNote;
extern const QString chooseTitle, chooseBody;
extern const QString phraseTitle, phraseBody, phraseWarningText, phraseWarningMac, phraseAccessibility, phraseCovered,
    phraseCoveredHint, phraseCopy, phraseCopyNote, phrasePrint, phraseWrote, printHeader, printNote;
extern const QString verifyTitle, verifyBody, verifyWrong, verifyConfirm, verifyBack;
extern const QString joinTitle, joinBody, joinField, joinShow, joinHide, joinAction, unlockTitle, unlockBody, unlockAction,
    enterNewPhrase;
extern const QString errChecksum, errWrongPhrase, errNoBundle, errUnsupported, errBundleAppeared;
// The ring could not be kept in the keyring (locked or refusing writes).
extern const QString errKeyringWrite;
extern const QString statusTitle, statusIdle, statusSyncing, statusQuota, statusKeyChanged, statusRetry, statusClock,
    statusSignedOut, statusServerOff, neverSynced, pendingNone, clockWarning, aheadWarning;
extern const QString conflictsTitle, conflictsNone, conflictsIntro;
extern const QString notSyncedTitle, notSyncedIntro;
extern const QString deletedElsewhereTitle, restore, restoreFailed, untitled;
// A held deletion whose attachments were beyond what is kept for restoring.
extern const QString restoredWithoutAttachments, restoredWithoutSomeAttachments;
extern const QString optionsTitle, wifiOnly, wifiOnlyDetail;
extern const QString keyTitle, keyBody, keyAction, rotateDone, rotateChanged;
extern const QString turnOff, turnOffTitle, turnOffBody, turnOffConfirm, deleteLabel, deleteTitle, deleteBody, deleteConfirm;
extern const QString enabledMsg, joinedMsg, turnedOff, deleted, wipedElsewhere, bundleRolledBack;
extern const QString errOffline, errServerOff, errSignedOut;
extern const QString helpTitle, helpBody, helpScreenCaptureMac;

QString categoryTitle(sync::SyncCategory c);
QString categoryDetail(sync::SyncCategory c);
QString phraseWarning(bool mac);
QString phraseWord(int position, const QString &word);
QString verifyField(int position);
QString errWordCount(int count);
QString errWordUnknown(int position);
QString lastSync(const QString &when);
QString pending(int count);
// The status while changes wait after the server refused them: the count, and the retry.
QString unsent(int count);
QString usage(const QString &used, const QString &quota, int items);
QString replays(int count);
QString conflictsCount(int count);
QString conflict(syncstore::SyncConflict::Kind kind, const QString &label);
QString conflictFrom(const std::optional<QString> &platform);
QString notSyncedCount(int count);
QString typeName(const QString &wire);
QString problem(syncstore::SyncRecordState::Status status, const QString &wire);
QString rotateProgress(int remaining);
QString rotateIncomplete(int remaining);
QString errServer(const QString &code);
QString message(const SyncError &error);

}  // namespace pellix::syncservice::SyncCopy
