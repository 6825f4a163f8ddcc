/*
 * Supplies the English wording for sync: fixed texts as constants, and functions that choose a
 * text from a state or fill in counts, names and positions. The functions change no state and do
 * no formatting of dates or sizes, which arrive as finished strings. Several reuse others here:
 * problem goes through typeName, unsent extends pending, and message turns an error into one of
 * the constants or into errServer's sentence. An enum value without a case of its own still gets
 * an answer, be it an empty string or a general sentence.
 */
#include "syncservice/synccopy.h"

#include <QHash>
#include <QLocale>

namespace pellix::syncservice::SyncCopy {

// Defines one constant per use. Adjacent quoted pieces join into a single literal with nothing put
// between them, so each piece of a long text must carry its own space at the break. Commas inside
// the quotes are fine, but one outside them would be read as a further macro argument.
#define TEXT(name, text) const QString name = QStringLiteral(text)

TEXT(title, "Sync");
TEXT(settingsTitle, "Sync");
TEXT(settingsSubtitle, "End-to-end encrypted, with Plus");
TEXT(cancel, "Cancel");
TEXT(close, "Close");
TEXT(back, "Back");
TEXT(busy, "Working…");
TEXT(continueLabel, "Continue");
TEXT(syncNow, "Sync now");
TEXT(dismiss, "Dismiss");
TEXT(dismissAll, "Dismiss all");

TEXT(signedOut, "Sign in to Pellix Plus to use sync. Sync is optional: Pellix works fully without it.");
TEXT(serverOff, "Sync is switched off on the server for now. Your chats are unaffected and stay on this device. Try again later.");

TEXT(introTitle, "Keep your chats on all your devices");
TEXT(introBody,
     "Sync copies your chats, agents, memories and settings to your other devices. Everything is "
     "encrypted on this device with a key only you hold before it is sent. Pellix's server stores unreadable data: it cannot "
     "read your chats, even if it is breached or asked to.");
// The list of what is never synced appears again in helpBody, and categoryDetail repeats parts of
// it for attachments and knowledge-base files. A change to what gets uploaded has to be carried
// into all of them, or the texts contradict each other.
TEXT(introWhatLeaves,
     "What leaves this device: encrypted copies of the items you choose, and for each one an id, its kind (for example chat or "
     "message), its size and the time it changed. Provider API keys, attachments, images, documents and knowledge-base files "
     "are never synced. Copies of deleted data can remain in Pellix's server backups for about four weeks.");
TEXT(turnOn, "Turn on sync");
TEXT(joinExisting, "I already use sync on another device");
TEXT(optInNote, "Nothing is uploaded until you finish the steps that follow.");

TEXT(chooseTitle, "Choose what to sync");
TEXT(chooseBody, "Nothing is uploaded until you finish the next steps. You can change these switches later.");

TEXT(phraseTitle, "Your recovery phrase");
// The word count of 24 is written out by hand here and in phraseAccessibility, joinBody,
// unlockBody, errWordCount and helpBody. No shared constant ties them together, so a different
// phrase length means editing each one.
TEXT(phraseBody,
     "These 24 words are the only way to add another device or get your data back if you lose all of them. Pellix cannot see "
     "or reset them. Write them down on paper and keep them somewhere safe.");
TEXT(phraseWarningText,
     "This is shown once. This desktop cannot keep the window out of screenshots, screen recordings or screen sharing, so any "
     "of them can show the words. Do not record or share your screen while these words are showing, and do not store them in "
     "a notes app or a photo. Do not use them anywhere else, for example in a crypto wallet.");
// Has to stay below phraseWarningText: constants in one source file are initialised from top to
// bottom, and a copy taken earlier would be empty. Both names hold the same words, so
// phraseWarning gives the same text for either argument.
const QString phraseWarningMac = phraseWarningText;
TEXT(phraseAccessibility, "Recovery phrase, 24 words, listed in order");
TEXT(phraseCovered, "Recovery phrase hidden");
// This desktop cannot tell when the screen is recorded: the cover follows the window alone.
TEXT(phraseCoveredHint, "The words are hidden while another window is in front of this one or Pellix is in the background. Click this window to show them again.");
TEXT(phraseCopy, "Copy words");
// The minute is only stated here, not set. If the time before the clipboard is cleared changes,
// this sentence must change with it.
TEXT(phraseCopyNote, "The copy is marked as local-only and cleared after a minute.");
TEXT(phrasePrint, "Print");
TEXT(phraseWrote, "I wrote them down");
TEXT(printHeader, "Pellix Plus recovery phrase");
TEXT(printNote, "Keep this page private. Anyone with these words and access to your Pellix account can read your synced data.");

TEXT(verifyTitle, "Check your copy");
TEXT(verifyBody, "Type the words below from what you wrote down.");
TEXT(verifyWrong, "One of the words does not match. Check what you wrote down, or go back to see the words again.");
// The same words as turnOn, held as a separate constant: rewording one button leaves the other as
// it was.
TEXT(verifyConfirm, "Turn on sync");
TEXT(verifyBack, "Show the words again");

TEXT(joinTitle, "Join with your recovery phrase");
TEXT(joinBody, "Type the 24 words, in order, separated by spaces. They are checked on this device first.");
TEXT(joinField, "Recovery phrase");
TEXT(joinShow, "Show words");
TEXT(joinHide, "Hide words");
TEXT(joinAction, "Join");
TEXT(unlockTitle, "Enter your recovery phrase");
TEXT(unlockBody,
     "The key for your synced data was changed on another device. Enter the new 24-word recovery phrase shown there. Nothing "
     "on this device or in the cloud has been lost.");
TEXT(unlockAction, "Unlock");
TEXT(enterNewPhrase, "Enter the new recovery phrase");

// The phrase errors go from form to use. errWordCount and errWordUnknown report a wrong number of
// words or a word not in the list, this one reports known words that do not fit together, and
// errWrongPhrase reports a phrase that fails to open the synced data.
TEXT(errChecksum, "These words do not form a valid phrase. Check each word and the order.");
TEXT(errWrongPhrase, "That phrase does not open your synced data. Check the words, or use the newest phrase if you changed it.");
TEXT(errNoBundle, "Nothing is set up for sync on this account yet. Turn sync on instead.");
TEXT(errUnsupported, "This data was set up by a newer version of Pellix. Update the app to join.");
TEXT(errBundleAppeared, "Sync was already set up from another device while you were here. Join with its recovery phrase instead.");
TEXT(errKeyringWrite, "Pellix could not keep the sync key in your keyring. Unlock the keyring and try again.");

TEXT(statusTitle, "Status");
// These describe a lasting state, while errOffline, errServerOff and errSignedOut further down
// answer an action that failed. That is why a signed-out account or a switched-off server has a
// wording in both groups, with "Paused:" in front only here.
TEXT(statusIdle, "Up to date");
TEXT(statusSyncing, "Syncing");
TEXT(statusQuota, "Your sync storage is full, so new changes are not uploaded. Nothing is lost on this device.");
TEXT(statusKeyChanged, "Paused: the sync key was changed on another device.");
TEXT(statusRetry, "Could not finish. Pellix will try again automatically.");
TEXT(statusClock, "Paused: check your device date and time. Sync resumes when they are right.");
TEXT(statusSignedOut, "Paused: sign in again to continue syncing.");
TEXT(statusServerOff, "Paused: sync is switched off on the server for now.");
TEXT(neverSynced, "Not synced yet");
TEXT(pendingNone, "Nothing waiting to upload");
// Three texts concern clocks and differ in whose clock is meant: statusClock asks about this
// device's, this one about another device's, and aheadWarning is about the stamp on a change the
// server delivered.
TEXT(clockWarning,
     "Another device's clock looks wrong. Conflicts may pick the wrong version; check the date and time on your devices.");
TEXT(aheadWarning,
     "A change from the sync server is stamped far ahead of this device's clock, so it wins over edits made here until "
     "then. What it deleted can be restored below.");

TEXT(bundleRolledBack,
     "The sync server offered an older copy of your sync keys. Pellix refused it and goes on syncing with the keys it has.");
TEXT(deletedElsewhereTitle, "Deleted on another device");
TEXT(restore, "Restore");
TEXT(restoreFailed, "Could not restore it. Try again after the next sync.");
TEXT(untitled, "Untitled");
// The first text speaks of one item that lost its attachments, the second of a chat where only
// some messages did. Showing the wrong one would misstate how much is missing after a restore.
TEXT(restoredWithoutAttachments, "Comes back without its attachments: they were too large to keep.");
TEXT(restoredWithoutSomeAttachments, "Some of its messages come back without their attachments: they were too large to keep.");
TEXT(conflictsTitle, "Conflicts");
TEXT(conflictsNone, "No conflicts");
// The quoted "(conflict copy)" tells people what to look for, so it must match the suffix that is
// really put on the copy's name.
TEXT(conflictsIntro,
     "When the same item was changed on two devices, the newer change won and the other version was kept as a copy named with "
     "\"(conflict copy)\" so nothing is lost. Delete the copy if you do not need it.");

TEXT(notSyncedTitle, "Not synced");
TEXT(notSyncedIntro,
     "These stay on this device. A message or chat can be too large to sync, the server can refuse an item, or an item may be "
     "unreadable (changed key or failed verification).");

TEXT(optionsTitle, "What to sync");
TEXT(wifiOnly, "Only sync on Wi-Fi");
TEXT(wifiOnlyDetail, "Background sync waits for an unmetered network.");

TEXT(keyTitle, "Recovery phrase and key");
TEXT(keyBody,
     "Create a new key and a new recovery phrase. Do this if a device is lost or the phrase may have been seen. Every item is "
     "re-encrypted with the new key; your other devices will ask for the new phrase.");
TEXT(keyAction, "Change key and recovery phrase");
TEXT(rotateDone, "Done. Your other devices will ask for the new recovery phrase.");
TEXT(rotateChanged, "The key was changed on another device while you were doing this. Start again.");

TEXT(turnOff, "Turn off sync on this device");
TEXT(turnOffTitle, "Turn off sync?");
TEXT(turnOffBody,
     "Uploads and downloads stop on this device. What is already stored in Pellix's cloud stays there, encrypted, until you "
     "delete it. Other devices are not affected. Your chats stay on every device. You can turn sync on again later without the "
     "phrase.");
TEXT(turnOffConfirm, "Turn off");
TEXT(deleteLabel, "Delete my synced data");
TEXT(deleteTitle, "Delete your synced data?");
TEXT(deleteBody,
     "This removes every synced copy and the wrapped key from Pellix's server. Your other devices will stop syncing. Your chats "
     "stay on this device and on every device. Your recovery phrase will no longer be needed, and you would start from scratch "
     "with a new one if you turn sync on again. This cannot be undone.");
TEXT(deleteConfirm, "Delete");

TEXT(enabledMsg, "Sync is on. The first upload runs in the background and can take a while for a large library.");
TEXT(joinedMsg, "Joined. Your data arrives in the background.");
// This and the next two texts all end with sync off on this device, but differ in the state of the
// server's copy: turnedOff says nothing of it, deleted says it was removed from here, and
// wipedElsewhere says another device removed it.
TEXT(turnedOff, "Sync is off on this device. Your chats are unchanged.");
TEXT(deleted, "Your synced data was deleted from the server. Sync is off on this device; your chats are unchanged.");
TEXT(wipedElsewhere,
     "Your synced data was deleted from another device, so sync is now off on this device. Your chats here are unchanged.");

TEXT(errOffline, "No connection. Try again when you are online.");
TEXT(errServerOff, "Sync is switched off on the server for now.");
TEXT(errSignedOut, "Sign in again to continue.");

TEXT(helpTitle, "Sync (Plus)");
TEXT(helpBody,
     "Settings › Sync. Turn it on, choose what to sync, and write down the 24-word recovery phrase: it is shown "
     "once and it is the only way to add another device (there is no cloud shortcut for the key). Your data is encrypted on the "
     "device before it leaves; the server stores unreadable data and the ids, kinds, sizes and times of items. If two devices "
     "change the same item, the newer change wins and the other version is kept as a \"conflict copy\". You can switch "
     "categories off, change the key and phrase, turn sync off, or delete everything synced from the server. Provider keys, "
     "attachments, images, documents and knowledge-base files are never synced.");
// States the same limit as phraseWarningText in fewer words, so the two need to agree on whether
// the window can be kept out of recordings.
TEXT(helpScreenCaptureMac,
     "This desktop cannot keep the recovery phrase window out of screenshots, screen recordings or screen sharing: do not "
     "record or share your screen while the words are showing.");

#undef TEXT

// There is no default case, so a compiler that warns about unhandled enum values points here when
// a category is added. Until it gets a case, the new category has an empty title.
QString categoryTitle(sync::SyncCategory c) {
    switch (c) {
    case sync::SyncCategory::chats: return QStringLiteral("Chats");
    case sync::SyncCategory::agents: return QStringLiteral("Agents, personas and saved prompts");
    case sync::SyncCategory::memory: return QStringLiteral("Memory");
    case sync::SyncCategory::knowledgeBases: return QStringLiteral("Knowledge bases (names only)");
    case sync::SyncCategory::settings: return QStringLiteral("Appearance and memory settings");
    }
    return {};
}

// Follows the same pattern as categoryTitle, and a new category needs a case in both. These
// sentences also tell people what stays behind on the device, so they have to follow any change in
// what a category uploads.
QString categoryDetail(sync::SyncCategory c) {
    switch (c) {
    case sync::SyncCategory::chats:
        return QStringLiteral("Conversations and their messages. Attachments stay on the device that has them.");
    case sync::SyncCategory::agents: return QStringLiteral("Your own agents, personas and prompts.");
    case sync::SyncCategory::memory: return QStringLiteral("Remembered facts. Each device rebuilds its own search index.");
    case sync::SyncCategory::knowledgeBases:
        return QStringLiteral(
            "Only the name of each knowledge base. Knowledge-base files stay on the device where you added them.");
    case sync::SyncCategory::settings:
        return QStringLiteral("Theme and a few memory switches. Never keys, consent or approvals.");
    }
    return {};
}

QString phraseWarning(bool mac) { return mac ? phraseWarningMac : phraseWarningText; }
// Both values go in through one arg call, which replaces the markers in a single pass, so a
// percent marker inside the word is left alone. The position is made a string first because this
// form takes strings. Position 3 with "apple" gives "Word 3: apple". The number is printed as
// given, so the first word must be passed as 1.
QString phraseWord(int position, const QString &word) { return QStringLiteral("Word %1: %2").arg(QString::number(position), word); }
QString verifyField(int position) { return QStringLiteral("Word number %1").arg(position); }
QString errWordCount(int count) { return QStringLiteral("The phrase has %1 words. It must have 24.").arg(count); }
// Names only the position and not the word that was typed, so no part of a phrase ends up in the
// error text.
QString errWordUnknown(int position) {
    return QStringLiteral("Word %1 is not a recovery word. Check the spelling.").arg(position);
}
QString lastSync(const QString &when) { return QStringLiteral("Last sync: ") + when; }
// Only a count of exactly 1 takes the singular. Zero gives "0 changes waiting to upload";
// pendingNone is the wording for an empty queue, and the caller has to choose it. unsent builds on
// this result, so it must not end in a full stop.
QString pending(int count) {
    return count == 1 ? QStringLiteral("1 change waiting to upload") : QStringLiteral("%1 changes waiting to upload").arg(count);
}
// The retry may be minutes away once it has backed off, or wait for another network.
QString unsent(int count) { return pending(count) + QStringLiteral(". Pellix will try again automatically."); }
// The two sizes arrive already formatted. The item count goes through the default locale and gets
// its digit grouping, so 1234 reads "1,234" under US English settings, whereas the other counts in
// these functions are printed without grouping.
QString usage(const QString &used, const QString &quota, int items) {
    return QStringLiteral("Storage used: %1 of %2 (%3 items)").arg(used, quota, QLocale().toString(items));
}
QString replays(int count) { return QStringLiteral("%1 older copies from the server were ignored.").arg(count); }
QString conflictsCount(int count) {
    return count == 1 ? QStringLiteral("1 conflict kept both versions") : QStringLiteral("%1 conflicts kept both versions").arg(count);
}

// Puts what happened first and the item last: a copy conflict labelled "Trip" gives "Kept both:
// the other version is saved as a copy. Trip". Each sentence ends in a space because the label is
// appended directly. An empty label becomes "An item", and a kind without a case would leave the
// label standing alone.
QString conflict(syncstore::SyncConflict::Kind kind, const QString &label) {
    QString sentence;
    switch (kind) {
    case syncstore::SyncConflict::Kind::copy: sentence = QStringLiteral("Kept both: the other version is saved as a copy. "); break;
    case syncstore::SyncConflict::Kind::newer: sentence = QStringLiteral("Kept the newer setting. "); break;
    case syncstore::SyncConflict::Kind::restored:
        sentence = QStringLiteral("An edit made after a delete on another device brought it back. ");
        break;
    }
    return sentence + (label.isEmpty() ? QStringLiteral("An item") : label);
}

// An empty optional compares unequal to every string, so a missing platform needs no check of its
// own and falls through to "another device", as does an unknown code. The comparison is exact,
// including upper and lower case.
QString conflictFrom(const std::optional<QString> &platform) {
    if (platform == QStringLiteral("and")) return QStringLiteral("The other version came from an Android device.");
    if (platform == QStringLiteral("ios")) return QStringLiteral("The other version came from an iPhone.");
    if (platform == QStringLiteral("mac")) return QStringLiteral("The other version came from a Mac.");
    return QStringLiteral("The other version came from another device.");
}

QString notSyncedCount(int count) {
    return count == 1 ? QStringLiteral("1 item is not synced") : QStringLiteral("%1 items are not synced").arg(count);
}

// Maps a record type's wire name to the word people see, such as "thread" to "chat" and "kb_meta"
// to "knowledge base". The table is built once, on the first call. A type it does not list becomes
// "item", so a record from a newer version still gets a readable sentence.
QString typeName(const QString &wire) {
    static const QHash<QString, QString> names{
        {QStringLiteral("thread"), QStringLiteral("chat")},    {QStringLiteral("message"), QStringLiteral("message")},
        {QStringLiteral("agent"), QStringLiteral("agent")},    {QStringLiteral("persona"), QStringLiteral("persona")},
        {QStringLiteral("prompt"), QStringLiteral("saved prompt")}, {QStringLiteral("memory"), QStringLiteral("memory")},
        {QStringLiteral("kb_meta"), QStringLiteral("knowledge base")}, {QStringLiteral("setting"), QStringLiteral("setting")}};
    return names.value(wire, QStringLiteral("item"));
}

// Builds one sentence from the status and the name typeName finds: tooLarge with "kb_meta" gives
// "A knowledge base is too large to sync."
QString problem(syncstore::SyncRecordState::Status status, const QString &wire) {
    using S = syncstore::SyncRecordState::Status;
    const auto name = typeName(wire);
    switch (status) {
    case S::tooLarge: return QStringLiteral("A %1 is too large to sync.").arg(name);
    case S::rejected: return QStringLiteral("The server refused a %1.").arg(name);
    case S::unsupported: return QStringLiteral("A %1 needs a newer version of Pellix.").arg(name);
    case S::unverified: return QStringLiteral("A %1 from another device could not be verified and was not used.").arg(name);
    case S::unreadableKey: return QStringLiteral("A %1 is under a key this device does not have yet.").arg(name);
    // A message its chat's deletion took: nothing waits, it is kept for the chat's restore.
    case S::closed: return QStringLiteral("A %1 is kept with its deleted chat and comes back if the chat is restored.").arg(name);
    // These three have no problem sentence of their own and share the waiting text below. They are
    // listed instead of covered by a default, so a compiler can still warn when a new status has
    // no case.
    case S::ok:
    case S::foreign:
    case S::parked: break;
    }
    return QStringLiteral("A %1 is waiting.").arg(name);
}

QString rotateProgress(int remaining) { return QStringLiteral("Re-encrypting: %1 items to go").arg(remaining); }
QString rotateIncomplete(int remaining) {
    return QStringLiteral("%1 items are still being re-encrypted. Sync finishes this by itself; keep this device online.")
        .arg(remaining);
}
// The server's code is shown as received, in brackets, so a person can quote it even when the app
// has no wording for it.
QString errServer(const QString &code) { return QStringLiteral("The server could not do that (%1). Try again later.").arg(code); }

// Only a server error uses error.code; for the other kinds it is ignored and a fixed text is
// returned. The return after the switch is reached only by a value outside the four kinds, which
// is then reported as having no connection.
QString message(const SyncError &error) {
    switch (error.kind) {
    case SyncError::Kind::server: return errServer(error.code);
    case SyncError::Kind::offline: return errOffline;
    case SyncError::Kind::serverOff: return errServerOff;
    case SyncError::Kind::signedOut: return errSignedOut;
    }
    return errOffline;
}

}  // namespace pellix::syncservice::SyncCopy
