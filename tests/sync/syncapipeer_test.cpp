// The sync API client against the reference account server's sync module, over the bulk transport.
#include "sync/hlc.h"
#include "sync/syncapi.h"
#include "sync/urlsessionbulktransport.h"

#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace pellix;
using namespace pellix::sync;
using account::PlusAPIError;
using account::PlusErrorCode;

namespace {

// Starts a peer server for each test, with sync switched on, and makes signed-in clients that
// reach it through the real curl transport. Tests use the peer's control calls to change server
// state and its request log to see what was sent.
class SyncPeer : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a peer that
    // did not start.
    void SetUp() override { ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString(); }

    // Creates the user through the peer's control interface and wraps the returned id token for a
    // new client. Each call builds its own token provider and transport, so two clients in one
    // test share nothing but the server. The control reply is used unchecked and must hold
    // idToken.
    std::unique_ptr<SyncAPIClient> signIn(const char *email) {
        auto user = peer.control(QStringLiteral("users"), {{"email", email}});
        auto tokens = std::make_shared<test::PeerIdToken>(QString::fromStdString(user->at("idToken").get<std::string>()));
        return std::make_unique<SyncAPIClient>(account::PlusEndpoint(peer.baseUrl(), false), tokens,
                                               std::make_shared<URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()),
                                               QStringLiteral("linux"));
    }
    // T is deduced from the task, so calls with different result types can share this helper.
    template <class T>
    static std::optional<PlusAPIError> failure(QCoro::Task<T> task) { return test::apiFailure(std::move(task)); }
    // Nullopt stands for success as well as for an error without a code, so a comparison with a
    // definite code fails in both cases.
    static std::optional<PlusErrorCode> codeOf(const std::optional<PlusAPIError> &e) { return e ? e->code() : std::nullopt; }
    // The log keeps headers as name and value pairs. This gives the first match, ignoring case, or
    // nullopt; callers that use -> on the result rely on the header being there.
    std::optional<QString> loggedHeader(const text::Json &request, const char *name) {
        for (const auto &pair : request.at("headers"))
            if (QString::fromStdString(pair[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(pair[1].get<std::string>());
        return std::nullopt;
    }

    test::AccountServerPeer peer;
    // Writes carry this same stamp unless a test replaces it. The update of rec-1 therefore also
    // shows that the peer accepts a new version whose stamp is no later than the stored one.
    const QString stamp = QStringLiteral("0000000000042:00007:linux-0a1b2c3d4e5f");
    // The ciphertext is eight base64 characters, two of them padding, which makes 4 bytes. The
    // size, usage and quota checks are built on that number.
    SyncRecordWrite write(const char *type = "thread") const {
        return SyncRecordWrite{QString::fromLatin1(type), stamp, QStringLiteral("k1"), 1, QStringLiteral("AQIDBA==")};
    }
};

}  // namespace

TEST_F(SyncPeer, RecordsConditionalWritesTombstonesAndTheFeed) {
    auto client = signIn("a@example.test");
    const auto first = test::await(client->changes(std::nullopt, 50, true));
    EXPECT_TRUE(first.records.empty());
    // The peer says explicitly that there is no key bundle, which differs from leaving the field
    // out. The cursor of this empty page is kept as the starting point for the feed checks below.
    EXPECT_EQ(first.keyBundleEtag, std::optional<std::optional<QString>>(std::optional<QString>()));

    const auto created = test::await(client->putRecord(QStringLiteral("rec-1"), write(), std::nullopt, true));
    EXPECT_TRUE(created.created);
    EXPECT_EQ(created.record.id, QStringLiteral("rec-1"));
    EXPECT_EQ(created.record.sizeBytes, 4);
    // back() is the latest matching request, so the log has to be read before the next PUT to this
    // record.
    const text::Json logged = peer.requests(QStringLiteral("PUT /v1/sync/records/rec-1")).back();
    EXPECT_EQ(loggedHeader(logged, "If-None-Match"), QStringLiteral("*"));
    EXPECT_TRUE(loggedHeader(logged, "X-Request-Id")->startsWith(QStringLiteral("linux-")));
    EXPECT_TRUE(loggedHeader(logged, "Authorization")->startsWith(QStringLiteral("Bearer ")));

    // Three refused writes: creating a record that exists, overwriting without a condition, and
    // overwriting with an outdated tag. The second has its own code, since the condition is
    // missing and has not failed.
    EXPECT_EQ(codeOf(failure(client->putRecord(QStringLiteral("rec-1"), write(), std::nullopt, true))), PlusErrorCode::preconditionFailed);
    EXPECT_EQ(codeOf(failure(client->putRecord(QStringLiteral("rec-1"), write(), std::nullopt, false))), PlusErrorCode::preconditionRequired);
    EXPECT_EQ(codeOf(failure(client->putRecord(QStringLiteral("rec-1"), write(), QStringLiteral("stale"), false))),
              PlusErrorCode::preconditionFailed);
    const auto updated = test::await(client->putRecord(QStringLiteral("rec-1"), write(), created.record.etag, false));
    EXPECT_FALSE(updated.created);
    // Version 2 directly after the first shows that the three refused writes left no trace.
    EXPECT_EQ(updated.record.version, 2);
    EXPECT_EQ(test::await(client->getRecord(QStringLiteral("rec-1"))), updated.record);
    EXPECT_EQ(test::await(client->getRecord(QStringLiteral("missing"))), std::nullopt);

    // Only the stamp is wrong: the id is new and the create flag is set, so the refusal must name
    // hlc alone.
    auto bad = write();
    bad.hlc = QStringLiteral("not a stamp");
    const auto invalid = failure(client->putRecord(QStringLiteral("rec-2"), bad, std::nullopt, true));
    EXPECT_EQ(codeOf(invalid), PlusErrorCode::validationError);
    EXPECT_EQ(invalid->serverError()->fieldPaths, QStringList{QStringLiteral("hlc")});

    // A delete of a record never stored makes a tombstone of the type it names.
    const auto tomb = test::await(client->deleteRecord(QStringLiteral("ghost"), stamp, std::nullopt, QStringLiteral("memory")));
    EXPECT_TRUE(tomb.deleted);
    EXPECT_EQ(tomb.type, QStringLiteral("memory"));
    EXPECT_EQ(tomb.ciphertext, std::nullopt);
    (void)test::await(client->deleteRecord(QStringLiteral("rec-1"), stamp, updated.record.etag, std::nullopt));
    // A deleted record can still be read, as a tombstone; nullopt is kept for ids the server does
    // not hold.
    EXPECT_TRUE(test::await(client->getRecord(QStringLiteral("rec-1")))->deleted);

    // Each record once, at its latest version, in change order.
    const auto page = test::await(client->changes(first.nextCursor, 50, false));
    // rec-1 was created, updated and deleted, yet fills one entry. It comes after ghost because
    // its last change, the delete, is the later one. The fatal assert protects the indexing below.
    ASSERT_EQ(page.records.size(), 2u);
    EXPECT_EQ(page.records[0].id, QStringLiteral("ghost"));
    EXPECT_EQ(page.records[1].id, QStringLiteral("rec-1"));
    EXPECT_TRUE(page.records[1].deleted);
    EXPECT_FALSE(page.hasMore);
    // With a limit of 1 the page stops after ghost and reports more; its cursor then leads on to
    // rec-1.
    const auto limited = test::await(client->changes(first.nextCursor, 1, false));
    EXPECT_TRUE(limited.hasMore);
    EXPECT_EQ(test::await(client->changes(limited.nextCursor, 1, false)).records.at(0).id, QStringLiteral("rec-1"));
    const text::Json feed = peer.requests(QStringLiteral("GET /v1/sync/changes")).back();
    // The last call asked for no ciphertext, so the query ends at the cursor, without an include
    // parameter.
    EXPECT_EQ(QString::fromStdString(feed.at("query").get<std::string>()),
              QStringLiteral("limit=1&cursor=") + limited.nextCursor);
}

TEST_F(SyncPeer, KeyBundleDeleteAllUsageAndIsolation) {
    auto alice = signIn("alice@example.test");
    auto bob = signIn("bob@example.test");
    EXPECT_EQ(test::await(alice->getKeyBundle()), std::nullopt);
    const auto kb = test::await(alice->putKeyBundle(QStringLiteral("k1"), QStringLiteral("Zm9v"), std::nullopt));
    EXPECT_EQ(kb.version, 1);
    // The first bundle needed no tag, but replacing it does. Otherwise a second device could
    // overwrite the key unawares.
    EXPECT_EQ(codeOf(failure(alice->putKeyBundle(QStringLiteral("k2"), QStringLiteral("YmFy"), std::nullopt))),
              PlusErrorCode::preconditionRequired);
    const auto kb2 = test::await(alice->putKeyBundle(QStringLiteral("k2"), QStringLiteral("YmFy"), kb.etag));
    EXPECT_EQ(test::await(alice->getKeyBundle()), kb2);

    (void)test::await(alice->putRecord(QStringLiteral("mine"), write(), std::nullopt, true));
    // Another user's record reads as absent, not as forbidden, so the reply does not reveal that
    // the id exists.
    EXPECT_EQ(test::await(bob->getRecord(QStringLiteral("mine"))), std::nullopt);
    EXPECT_TRUE(test::await(bob->changes(std::nullopt, 50, true)).records.empty());
    EXPECT_EQ(test::await(bob->getKeyBundle()), std::nullopt);

    const auto usage = test::await(alice->account());
    EXPECT_EQ(usage.syncRecordCount, 1);
    // Only the record's 4 bytes are counted; the stored key bundle adds nothing to the usage.
    EXPECT_EQ(usage.syncUsedBytes, 4);
    // Taken before the deletion because its cursor is needed afterwards, to show that deleting
    // everything expires it.
    const auto before = test::await(alice->changes(std::nullopt, 50, true));
    EXPECT_EQ(before.keyBundleEtag, std::optional<std::optional<QString>>(kb2.etag));
    test::await(alice->deleteAllSynced(true));
    // Deleting everything removes records outright, so this gives nullopt, where a single delete
    // leaves a tombstone.
    EXPECT_EQ(test::await(alice->getRecord(QStringLiteral("mine"))), std::nullopt);
    EXPECT_TRUE(test::await(alice->getKeyBundle()));
    EXPECT_EQ(codeOf(failure(alice->changes(before.nextCursor, 50, true))), PlusErrorCode::cursorExpired);
    test::await(alice->deleteAllSynced(false));
    EXPECT_EQ(test::await(alice->getKeyBundle()), std::nullopt);

    // Switches sync off on the running server, so the same signed-in client goes from working to
    // moduleDisabled.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"account", {{"flags", {{"syncEnabled", false}}}}}}));
    EXPECT_EQ(codeOf(failure(alice->changes(std::nullopt, 50, true))), PlusErrorCode::moduleDisabled);
}

TEST_F(SyncPeer, QuotaSizeStampAndExpiredCursors) {
    auto client = signIn("q@example.test");
    const auto start = test::await(client->changes(std::nullopt, 50, false));
    // Room for one 4-byte record but not two: the second would bring the total to 8, over the
    // quota of 6.
    ASSERT_TRUE(peer.control(QStringLiteral("sync/quota"), {{"quotaBytes", 6}}));
    (void)test::await(client->putRecord(QStringLiteral("r1"), write(), std::nullopt, true));
    EXPECT_EQ(codeOf(failure(client->putRecord(QStringLiteral("r2"), write(), std::nullopt, true))), PlusErrorCode::quotaExceeded);
    // Raised to 100 MiB so that the refusals below cannot come from the quota.
    ASSERT_TRUE(peer.control(QStringLiteral("sync/quota"), {{"quotaBytes", 104857600}}));

    auto huge = write();
    // One byte more than 1 MiB, counted before base64 makes it about a third longer.
    huge.ciphertext = QString::fromLatin1(QByteArray(1'048'577, 'x').toBase64());
    const auto tooLarge = failure(client->putRecord(QStringLiteral("r3"), huge, std::nullopt, true));
    EXPECT_EQ(codeOf(tooLarge), PlusErrorCode::payloadTooLarge);
    EXPECT_EQ(tooLarge->status(), 413);

    auto future = write();
    // Two days ahead of the current time, in milliseconds. The stamp is built by Hlc and so is
    // well formed, which leaves its time as the reason for refusal.
    future.hlc = Hlc{QDateTime::currentMSecsSinceEpoch() + 2 * 86'400'000LL, 0, QStringLiteral("linux-1")}.encode();
    EXPECT_EQ(codeOf(failure(client->putRecord(QStringLiteral("r4"), future, std::nullopt, true))), PlusErrorCode::validationError);

    ASSERT_TRUE(peer.control(QStringLiteral("sync/expire-cursors"), text::Json::object()));
    EXPECT_EQ(codeOf(failure(client->changes(start.nextCursor, 50, false))), PlusErrorCode::cursorExpired);
    // An invented cursor gets the same code as an expired one, so a client can handle both alike,
    // by starting again without a cursor.
    EXPECT_EQ(codeOf(failure(client->changes(QStringLiteral("made-up"), 50, false))), PlusErrorCode::cursorExpired);
    // Only r1 is listed: the refused writes of r2, r3 and r4 stored nothing.
    EXPECT_EQ(test::await(client->changes(std::nullopt, 50, false)).records.size(), 1u);
}
