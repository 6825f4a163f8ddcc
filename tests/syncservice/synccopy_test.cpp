/*
 * Pins the sync sentences shown to the user to their exact text, then checks how exceptions from
 * the account client become a SyncError, how key ids become numbers, and in which order the async
 * mutex serves its waiters. The text and error tests call functions directly with plain values, so
 * they need no device, server or event loop. The mutex test is different: its coroutines sleep,
 * and the test has to run the event loop until they have finished.
 */
#include "account/plusapierror.h"
#include "support/testsupport.h"
#include "syncservice/synccopy.h"
#include "syncservice/syncservice.h"

#include <QLocale>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::syncservice;
using Status = syncstore::SyncRecordState::Status;

// The singular form belongs to exactly 1: both 0 and 2 give "changes". Numbers go in as they come,
// so a count of -2 words is shown as -2.
TEST(SyncCopy, CountsAndNumbers) {
    EXPECT_EQ(SyncCopy::pending(1), QStringLiteral("1 change waiting to upload"));
    EXPECT_EQ(SyncCopy::pending(0), QStringLiteral("0 changes waiting to upload"));
    EXPECT_EQ(SyncCopy::pending(2), QStringLiteral("2 changes waiting to upload"));
    EXPECT_EQ(SyncCopy::conflictsCount(1), QStringLiteral("1 conflict kept both versions"));
    EXPECT_EQ(SyncCopy::notSyncedCount(3), QStringLiteral("3 items are not synced"));
    EXPECT_EQ(SyncCopy::replays(12345), QStringLiteral("12345 older copies from the server were ignored."));
    EXPECT_EQ(SyncCopy::errWordCount(-2), QStringLiteral("The phrase has -2 words. It must have 24."));
    // A default-built QLocale takes the default of that moment, so this copy has to be made before
    // setDefault. The item count is grouped by the default locale, here 12345 to 12,345, while
    // replays above shows 12345 ungrouped. EXPECT_EQ does not leave the test on a mismatch, so the
    // old locale is put back either way and later tests in the process do not inherit this one.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(SyncCopy::usage(QStringLiteral("1 MB"), QStringLiteral("1 GB"), 12345),
              QStringLiteral("Storage used: 1 MB of 1 GB (12,345 items)"));
    QLocale::setDefault(previous);
    // A word holding a placeholder is shown as typed.
    EXPECT_EQ(SyncCopy::phraseWord(3, QStringLiteral("%1")), QStringLiteral("Word 3: %1"));
}

TEST(SyncCopy, ChosenTexts) {
    // An empty title is replaced by "An item"; the next check shows a given title, "Plan", put in
    // the same place.
    EXPECT_EQ(SyncCopy::conflict(syncstore::SyncConflict::Kind::newer, {}), QStringLiteral("Kept the newer setting. An item"));
    EXPECT_EQ(SyncCopy::conflict(syncstore::SyncConflict::Kind::copy, QStringLiteral("Plan")),
              QStringLiteral("Kept both: the other version is saved as a copy. Plan"));
    // Record types without a name of their own fall back to "item"; "kb_meta" has one.
    EXPECT_EQ(SyncCopy::typeName(QStringLiteral("Thread")), QStringLiteral("item"));
    EXPECT_EQ(SyncCopy::typeName(QStringLiteral("kb_meta")), QStringLiteral("knowledge base"));
    EXPECT_EQ(SyncCopy::problem(Status::unreadableKey, QStringLiteral("agent")),
              QStringLiteral("A agent is under a key this device does not have yet."));
    EXPECT_EQ(SyncCopy::problem(Status::parked, QStringLiteral("prompt")), QStringLiteral("A saved prompt is waiting."));
    // The argument is a short platform code, and without one the sentence speaks of "another
    // device".
    EXPECT_EQ(SyncCopy::conflictFrom(QStringLiteral("and")), QStringLiteral("The other version came from an Android device."));
    EXPECT_EQ(SyncCopy::conflictFrom(std::nullopt), QStringLiteral("The other version came from another device."));
    // The server's code appears in brackets as it was received, so "quota" can be read in the
    // message.
    EXPECT_EQ(SyncCopy::message(SyncError::server(QStringLiteral("quota"))),
              QStringLiteral("The server could not do that (quota). Try again later."));
    EXPECT_EQ(SyncCopy::message(SyncError::signedOut()), SyncCopy::errSignedOut);
    // Nothing here keeps a window out of captures: both warnings say so.
    EXPECT_FALSE(SyncCopy::onMac);
    EXPECT_EQ(SyncCopy::phraseWarning(true), SyncCopy::phraseWarning(false));
    EXPECT_TRUE(SyncCopy::phraseWarning(SyncCopy::onMac).contains(QStringLiteral("cannot keep the window out of screenshots")));
    EXPECT_FALSE(SyncCopy::helpBody.contains(QStringLiteral("iCloud")));
}

// The not-synced list's sentence for every state a record can be in: "is waiting" only where
// it waits; a message closed under its chat's deletion is kept for the chat's restore.
TEST(SyncCopy, EveryRecordStateHasATrueSentence) {
    // The last three states share the waiting sentence; the six before them each have their own. A
    // new state needs a row here, as nothing in the test notices one that is left out.
    const std::vector<std::pair<Status, QString>> rows{
        {Status::tooLarge, QStringLiteral("A message is too large to sync.")},
        {Status::rejected, QStringLiteral("The server refused a message.")},
        {Status::unsupported, QStringLiteral("A message needs a newer version of Pellix.")},
        {Status::unverified, QStringLiteral("A message from another device could not be verified and was not used.")},
        {Status::unreadableKey, QStringLiteral("A message is under a key this device does not have yet.")},
        {Status::closed, QStringLiteral("A message is kept with its deleted chat and comes back if the chat is restored.")},
        {Status::ok, QStringLiteral("A message is waiting.")},
        {Status::foreign, QStringLiteral("A message is waiting.")},
        {Status::parked, QStringLiteral("A message is waiting.")},
    };
    // Both sides become std::string so that a mismatch prints as readable text, and the status
    // number tells which row failed.
    for (const auto &[status, text] : rows)
        EXPECT_EQ(SyncCopy::problem(status, QStringLiteral("message")).toStdString(), text.toStdString()) << int(status);
}

TEST(SyncService, ErrorsFromTheAccountServer) {
    using account::PlusAPIError;
    using account::PlusErrorCode;
    // Wraps the error in an exception_ptr, the form syncError takes. Just the status and the code
    // are set, because the cases below differ in these two.
    auto server = [](int status, PlusErrorCode code) {
        account::PlusServerError e;
        e.status = status;
        e.code = code;
        return std::make_exception_ptr(PlusAPIError::server(e));
    };
    // The same moduleDisabled code gives signedOut with status 401 and serverOff with 503, so the
    // status has to be looked at before the code. A code without a meaning of its own is passed on
    // by name, as "conflict" is. Failures that carry no server answer, even a plain runtime_error,
    // end as offline.
    const std::vector<std::pair<std::exception_ptr, SyncError>> cases{
        {server(401, PlusErrorCode::moduleDisabled), SyncError::signedOut()},  // the status first
        {server(503, PlusErrorCode::moduleDisabled), SyncError::serverOff()},
        {server(409, PlusErrorCode::conflict), SyncError::server(QStringLiteral("conflict"))},
        {std::make_exception_ptr(PlusAPIError::notSignedIn()), SyncError::signedOut()},
        {std::make_exception_ptr(PlusAPIError::network(std::nullopt)), SyncError::offline()},
        {std::make_exception_ptr(PlusAPIError::tooLarge(true)), SyncError::offline()},
        {std::make_exception_ptr(std::runtime_error("kdf")), SyncError::offline()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(SyncService::syncError(cases[i].first), cases[i].second) << i;
    // The number is what follows the "k": "k12" gives 12. An id with another first letter gives
    // -1, which no "k" id with plain digits can produce.
    EXPECT_EQ(SyncService::keyNumber(QStringLiteral("k12")), 12);
    EXPECT_EQ(SyncService::keyNumber(QStringLiteral("x1")), -1);
}

TEST(SyncAsyncMutex, HandsOverInArrivalOrder) {
    SyncAsyncMutex mutex;
    std::vector<int> order;
    auto holder = [&](int n) -> QCoro::Task<void> {
        // The guard lives until the coroutine ends, so the mutex stays held across the sleep. That
        // pause lets the other holders queue up behind the first one.
        auto guard = co_await mutex.scoped();
        order.push_back(n);
        const std::chrono::milliseconds pause(5);
        co_await async::sleepFor(pause);
    };
    // QCoro tasks start running when they are called, so the order of these three calls is the
    // order of arrival.
    auto t1 = holder(1);
    auto t2 = holder(2);
    auto t3 = holder(3);
    // The third number is pushed while its holder still sleeps with the mutex held. Waiting for
    // the release as well keeps the locals that the coroutines refer to alive until they are done
    // with them.
    ASSERT_TRUE(test::runUntil([&] { return order.size() == 3 && !mutex.isHeld(); }, std::chrono::seconds(2)));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}
