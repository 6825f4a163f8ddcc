/*
 * Checks how sync JSON is read and how the API client builds requests and judges replies, without
 * a network. The fixture joins a client to a fixed token and a scripted transport: a test queues
 * replies, awaits client calls, then inspects what was recorded. Replies are handed out strictly
 * in call order, so one must be queued per request, including requests whose reply is meant to
 * fail. The n-th request sent is therefore the one that got the n-th queued reply.
 */
#include "sync/syncapi.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace pellix;
using namespace pellix::sync;
using account::PlusAPIError;
using account::PlusHTTPRequest;
using account::PlusHTTPResponse;
using text::SyncJSON;

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON. Broken JSON is
// tested through a transport reply instead.
SyncJSON json(const char *text) { return *SyncJSON::parse(std::string_view(text)); }

// Records every request and answers from a script.
struct RecordingTransport final : account::PlusHTTPTransport {
    // Filled in the same send call as caps, so one index describes the same request in both.
    std::vector<PlusHTTPRequest> sent;
    std::vector<qint64> caps;
    std::deque<PlusHTTPResponse> replies;
    QCoro::Task<PlusHTTPResponse> send(PlusHTTPRequest request, qint64 maxResponseBytes, std::stop_token) override {
        sent.push_back(request);
        caps.push_back(maxResponseBytes);
        // The queue must not be empty here: front() on an empty deque is undefined behaviour, not
        // a test failure.
        PlusHTTPResponse r = replies.front();
        replies.pop_front();
        co_return r;
    }
};

// Ignores its flag and gives one constant token, which lets a test expect the exact Authorization
// value.
struct Tokens final : account::PlusIdTokenProvider {
    QCoro::Task<QString> idToken(bool, std::stop_token) override { co_return QStringLiteral("tok"); }
};

// With no headers given, an etag in the result can come only from the body.
PlusHTTPResponse reply(int status, QByteArray body, account::PlusHeaders headers = {}) {
    return PlusHTTPResponse{status, std::move(headers), std::move(body)};
}

// The etag value carries its own quotes inside the JSON string, so reading it has to give t1
// without them. The id matters too: tests that ask for rec-b use this body as a reply for the
// wrong record.
const QByteArray recordA = R"({"id":"rec-a","type":"thread","hlc":"0000000000042:00007:linux-1","keyId":"k1","etag":"\"t1\"","version":3,"ciphertext":"AQ=="})";

class SyncAPIClientTest : public ::testing::Test {
protected:
    // Must stay declared before client: members are initialised in declaration order, and client's
    // initialiser takes this pointer.
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    // The base URL has a path of its own, so the tests can see that endpoint paths are appended to
    // /base and do not replace it. The last argument reappears as the prefix of X-Request-Id.
    SyncAPIClient client{account::PlusEndpoint(QUrl(QStringLiteral("https://sync.example.test/base")), false),
                         std::make_shared<Tokens>(), transport, QStringLiteral("mac")};

    QString header(std::size_t i, const char *name) const {
        for (const auto &[n, v] : transport->sent[i].headers)
            if (n.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return v;
        return QStringLiteral("<none>");
    }
    // The untyped parameter lets one helper await tasks of different result types. Nullopt means
    // either success or an exception of another type; callers compare with a definite kind or
    // status, which neither case matches.
    std::optional<PlusAPIError> failure(auto task) {
        try {
            (void)test::await(std::move(task));
        } catch (const PlusAPIError &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    static std::optional<PlusAPIError::Kind> kindOf(const std::optional<PlusAPIError> &e) {
        return e ? std::optional(e->kind()) : std::nullopt;
    }
    // The status is itself optional, so nullopt stands for no API error as well as for an error
    // without a status.
    static std::optional<int> statusOf(const std::optional<PlusAPIError> &e) { return e ? e->status() : std::nullopt; }
};

}  // namespace

TEST(SyncWire, RecordPageAndBundleReading) {
    const account::PlusHeaders tagged{{QStringLiteral("etag"), QStringLiteral("\"abc\"")}};
    // Has no etag of its own and wrong or null values in optional fields. Reading falls back for
    // each: the tag comes from the header, the number 1 does not count as deleted, a null
    // schemaVersion becomes 1, and the absent version becomes 0.
    const SyncJSON untagged = json(R"({"id":"r","type":"thread","hlc":"h","keyId":"k1","deleted":1,"schemaVersion":null,"ciphertext":null})");
    const auto r = SyncWire::record(untagged, &tagged);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->etag, QStringLiteral("abc"));
    EXPECT_FALSE(r->deleted);
    EXPECT_EQ(r->schemaVersion, 1);
    EXPECT_EQ(r->version, 0);
    EXPECT_EQ(r->ciphertext, std::nullopt);
    // The same body without headers has no tag from either source, and is refused.
    EXPECT_FALSE(SyncWire::record(untagged, nullptr));
    // One record without an etag fails the whole page; it is not dropped from the list. Skipping
    // it would lose a change while the cursor moved on.
    EXPECT_FALSE(SyncWire::changesPage(json(R"({"records":[{"id":"r","type":"thread","hlc":"h","keyId":"k1"}],"nextCursor":"c","hasMore":false})")));
    // In turn: no id, a numeric id, no keyId, and not an object. The header supplies a tag each
    // time, so a missing tag cannot be what causes the refusal.
    for (const char *missing : {R"({"type":"t","hlc":"h","keyId":"k","etag":"e"})", R"({"id":1,"type":"t","hlc":"h","keyId":"k","etag":"e"})",
                                R"({"id":"i","type":"t","hlc":"h","etag":"e"})", "[]"})
        EXPECT_FALSE(SyncWire::record(json(missing), &tagged)) << missing;
    // A whole number written as 7.0 is still read as the integer 7, and the body's etag is enough
    // when there are no headers.
    const auto full = SyncWire::record(json(R"({"id":"i","type":"t","hlc":"h","keyId":"k","etag":"e","deleted":true,"sizeBytes":7.0,"version":2})"), nullptr);
    EXPECT_TRUE(full->deleted);
    EXPECT_EQ(full->sizeBytes, 7);
    EXPECT_EQ(full->version, 2);

    struct Tag {
        const char *in, *out;
    } tags[] = {{"\"abc\"", "abc"}, {"W/\"abc\"", "abc"}, {"abc", "abc"}, {"\"\"abc\"\"", "abc"},
                // Only a leading weak prefix goes: otherwise every If-Match with this tag would fail.
                {"\"aW/b\"", "aW/b"}, {"W/\"W/x\"", "W/x"}};
    // The last case shows the prefix is removed once: W/"W/x" loses W/ and then its quotes, giving
    // W/x, whose own W/ is part of the tag.
    for (const Tag &t : tags) EXPECT_EQ(SyncWire::normaliseTag(QString::fromLatin1(t.in)), QLatin1String(t.out)) << t.in;
    EXPECT_EQ(SyncWire::quotedTag(QStringLiteral("abc")), QStringLiteral("\"abc\""));
    // Quoting an already quoted tag changes nothing, so a caller may hold either form.
    EXPECT_EQ(SyncWire::quotedTag(QStringLiteral("\"abc\"")), QStringLiteral("\"abc\""));

    const auto kb = SyncWire::keyBundle(json(R"({"keyId":"k1","bundle":"Zm9v","version":4})"), nullptr);
    ASSERT_TRUE(kb);
    // With no tag in body or headers, one is built from the version: 4 gives kb4.
    EXPECT_EQ(kb->etag, QStringLiteral("kb4"));
    EXPECT_EQ(SyncWire::keyBundle(json(R"({"keyId":"k1","bundle":"Zm9v"})"), &tagged)->etag, QStringLiteral("abc"));
    EXPECT_FALSE(SyncWire::keyBundle(json(R"({"keyId":"k1"})"), nullptr));

    const auto none = SyncWire::changesPage(json(R"({"records":[],"nextCursor":"c","hasMore":true,"keyBundleEtag":null})"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->records.empty());
    // This field has three states. An outer nullopt means the page did not mention the key bundle,
    // an inner nullopt means it sent null, and a string is the tag itself. Merging the first two
    // would make silence look like news that no bundle exists.
    EXPECT_EQ(none->keyBundleEtag, std::optional<std::optional<QString>>(std::optional<QString>()));
    const auto notTold = SyncWire::changesPage(json(R"({"records":[],"nextCursor":"c","hasMore":false})"));
    EXPECT_EQ(notTold->keyBundleEtag, std::nullopt);
    EXPECT_NE(*none, *notTold);
    // Unlike a record's tag, this one is kept as sent, quotes included.
    EXPECT_EQ(SyncWire::changesPage(json(R"({"records":[],"nextCursor":"c","hasMore":false,"keyBundleEtag":"\"W/t\""})"))->keyBundleEtag,
              std::optional<std::optional<QString>>(QStringLiteral("\"W/t\"")));
    // The page's shape is strict: the cursor must be a string, records an array, and hasMore a
    // real boolean, so 0 is not read as false.
    EXPECT_FALSE(SyncWire::changesPage(json(R"({"records":[],"nextCursor":null,"hasMore":false})")));
    EXPECT_FALSE(SyncWire::changesPage(json(R"({"records":{},"nextCursor":"c","hasMore":false})")));
    EXPECT_FALSE(SyncWire::changesPage(json(R"({"records":[],"nextCursor":"c","hasMore":0})")));
}

// Limits are forced into 1 to 200: a request for 0 goes out as 1, 500 as 200, and 50 unchanged.
TEST_F(SyncAPIClientTest, ChangesQueryOrderAndClamp) {
    const QByteArray page = R"({"records":[],"nextCursor":"n","hasMore":false})";
    for (int i = 0; i < 3; ++i) transport->replies.push_back(reply(200, page));
    (void)test::await(client.changes(std::nullopt, 0, false));
    (void)test::await(client.changes(QString(), 500, true));
    (void)test::await(client.changes(QStringLiteral("c 1"), 50, true));
    EXPECT_EQ(transport->sent[0].method, "GET");
    EXPECT_EQ(transport->sent[0].url.toString(), QStringLiteral("https://sync.example.test/base/v1/sync/changes?limit=1"));
    // A null QString as cursor is treated like no cursor, so no empty cursor parameter is sent.
    EXPECT_EQ(transport->sent[1].url.query(), QStringLiteral("limit=200&include=ciphertext"));
    // The query is compared fully decoded, so the space in the cursor matches whatever its
    // encoding on the wire.
    EXPECT_EQ(transport->sent[2].url.query(QUrl::FullyDecoded), QStringLiteral("limit=50&cursor=c 1&include=ciphertext"));
    EXPECT_EQ(header(0, "Authorization"), QStringLiteral("Bearer tok"));
    EXPECT_EQ(header(0, "Accept"), QStringLiteral("application/json"));
    EXPECT_TRUE(header(0, "X-Request-Id").startsWith(QStringLiteral("mac-")));
    // The reply limit for a changes page is 12 MiB, 12 × 1024 × 1024 bytes.
    EXPECT_EQ(transport->caps[0], 12'582'912);
}

TEST_F(SyncAPIClientTest, PutRecordHeadersBodyAndCreated) {
    // The three bodies are identical, so created cannot be read from the record; what sets the
    // first reply apart is its 201.
    transport->replies = {reply(201, recordA), reply(200, recordA), reply(200, recordA)};
    const SyncRecordWrite write{QStringLiteral("thread"), QStringLiteral("0000000000042:00007:linux-1"), QStringLiteral("k1"), 1,
                                QStringLiteral("AQ==")};
    // Passes both a tag and the create flag. The flag wins: If-None-Match goes out and t0 is left
    // unused, as the two header checks below show.
    const auto created = test::await(client.putRecord(QStringLiteral("rec-a"), write, QStringLiteral("t0"), true));
    EXPECT_TRUE(created.created);
    EXPECT_EQ(created.record.etag, QStringLiteral("t1"));
    EXPECT_EQ(created.record.version, 3);
    EXPECT_EQ(transport->sent[0].method, "PUT");
    EXPECT_EQ(transport->sent[0].url.path(), QStringLiteral("/base/v1/sync/records/rec-a"));
    EXPECT_EQ(header(0, "If-None-Match"), QStringLiteral("*"));
    EXPECT_EQ(header(0, "If-Match"), QStringLiteral("<none>"));
    EXPECT_EQ(header(0, "Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    // Compared byte for byte, so the keys must come out in alphabetical order. The record id
    // travels only in the path.
    EXPECT_EQ(*transport->sent[0].body,
              QByteArray(R"({"ciphertext":"AQ==","hlc":"0000000000042:00007:linux-1","keyId":"k1","schemaVersion":1,"type":"thread"})"));
    EXPECT_FALSE(test::await(client.putRecord(QStringLiteral("rec-a"), write, QStringLiteral("t0"), false)).created);
    EXPECT_EQ(header(1, "If-Match"), QStringLiteral("\"t0\""));
    EXPECT_EQ(header(1, "If-None-Match"), QStringLiteral("<none>"));
    (void)test::await(client.putRecord(QStringLiteral("rec-a"), write, std::nullopt, false));
    // With neither a tag nor the create flag, the write carries no If-Match, and it is left to the
    // server to accept or refuse it.
    EXPECT_EQ(header(2, "If-Match"), QStringLiteral("<none>"));
}

TEST_F(SyncAPIClientTest, DeleteRecordTypeHeaderRules) {
    const QByteArray tomb = R"({"id":"rec-a","type":"thread","hlc":"h","keyId":"k1","deleted":true})";
    account::PlusHeaders etag{{QStringLiteral("etag"), QStringLiteral("W/\"t9\"")}};
    transport->replies = {reply(200, tomb, etag), reply(200, tomb, etag), reply(200, tomb, etag)};
    const auto t = test::await(client.deleteRecord(QStringLiteral("rec-a"), QStringLiteral("h"), QStringLiteral("\"t1\""), QStringLiteral("thread")));
    EXPECT_TRUE(t.deleted);
    // The body has no etag, so the tag comes from the header, with the weak prefix and quotes
    // removed.
    EXPECT_EQ(t.etag, QStringLiteral("t9"));
    EXPECT_EQ(transport->sent[0].method, "DELETE");
    EXPECT_EQ(header(0, "X-HLC"), QStringLiteral("h"));
    // The tag was passed in already quoted and still goes out with a single pair of quotes.
    EXPECT_EQ(header(0, "If-Match"), QStringLiteral("\"t1\""));
    // The type header is left out for thread and for unknown, and sent for message.
    EXPECT_EQ(header(0, "X-Record-Type"), QStringLiteral("<none>"));
    (void)test::await(client.deleteRecord(QStringLiteral("rec-a"), QStringLiteral("h"), std::nullopt, QStringLiteral("unknown")));
    EXPECT_EQ(header(1, "X-Record-Type"), QStringLiteral("<none>"));
    EXPECT_EQ(header(1, "If-Match"), QStringLiteral("<none>"));
    (void)test::await(client.deleteRecord(QStringLiteral("rec-a"), QStringLiteral("h"), std::nullopt, QStringLiteral("message")));
    EXPECT_EQ(header(2, "X-Record-Type"), QStringLiteral("message"));
}

TEST_F(SyncAPIClientTest, NotFoundMalformedAndForeignReplies) {
    const QByteArray notFound = R"({"error":{"code":"not_found","message":"no"}})";
    // Listed in the order of the calls below: four 404s, two 200s that cannot be read as a record,
    // then three copies of rec-a answering requests for rec-b.
    transport->replies = {reply(404, notFound), reply(404, notFound), reply(404, notFound), reply(404, notFound),
                          reply(200, "not json"), reply(200, R"({"type":"thread"})"), reply(200, recordA), reply(200, recordA),
                          reply(200, recordA)};
    // For reads, a 404 is an ordinary answer meaning nothing is stored. For the writes below it
    // stays an error.
    EXPECT_EQ(test::await(client.getRecord(QStringLiteral("rec-a"))), std::nullopt);
    EXPECT_EQ(test::await(client.getKeyBundle()), std::nullopt);
    const SyncRecordWrite write{QStringLiteral("thread"), QStringLiteral("h"), QStringLiteral("k1"), 1, QStringLiteral("AQ==")};
    EXPECT_EQ(statusOf(failure(client.putRecord(QStringLiteral("rec-a"), write, std::nullopt, false))), 404);
    EXPECT_EQ(statusOf(failure(client.deleteRecord(QStringLiteral("rec-a"), QStringLiteral("h"), std::nullopt, std::nullopt))), 404);
    EXPECT_EQ(kindOf(failure(client.getRecord(QStringLiteral("rec-a")))), PlusAPIError::Kind::malformedResponse);
    EXPECT_EQ(kindOf(failure(client.getRecord(QStringLiteral("rec-a")))), PlusAPIError::Kind::malformedResponse);
    // A reply carrying another record is refused: its tag and key id would land on this one.
    EXPECT_EQ(kindOf(failure(client.getRecord(QStringLiteral("rec-b")))), PlusAPIError::Kind::malformedResponse);
    EXPECT_EQ(kindOf(failure(client.putRecord(QStringLiteral("rec-b"), write, std::nullopt, true))), PlusAPIError::Kind::malformedResponse);
    EXPECT_EQ(kindOf(failure(client.deleteRecord(QStringLiteral("rec-b"), QStringLiteral("h"), std::nullopt, std::nullopt))),
              PlusAPIError::Kind::malformedResponse);
}

TEST_F(SyncAPIClientTest, KeyBundleAndDeleteAll) {
    transport->replies = {reply(200, R"({"keyId":"k2","bundle":"Zm9v","version":5})"), reply(204, "whatever"),
                          reply(200, "{}")};
    const auto kb = test::await(client.putKeyBundle(QStringLiteral("k2"), QStringLiteral("Zm9v"), QStringLiteral("kb4")));
    EXPECT_EQ(kb.etag, QStringLiteral("kb5"));
    EXPECT_EQ(transport->sent[0].url.path(), QStringLiteral("/base/v1/sync/key-bundle"));
    EXPECT_EQ(*transport->sent[0].body, QByteArray(R"({"bundle":"Zm9v","keyId":"k2"})"));
    EXPECT_EQ(header(0, "If-Match"), QStringLiteral("\"kb4\""));
    // The 204 body is not JSON. An exception from the await would fail the test, so passing shows
    // that this body does not have to parse.
    test::await(client.deleteAllSynced(true));
    EXPECT_EQ(transport->sent[1].method, "DELETE");
    EXPECT_EQ(transport->sent[1].url.path(), QStringLiteral("/base/v1/sync/all"));
    EXPECT_EQ(transport->sent[1].url.query(), QStringLiteral("keepKeyBundle=true"));
    test::await(client.deleteAllSynced(false));
    // The parameter is also sent when false, so keeping or dropping the bundle is stated
    // explicitly in both cases.
    EXPECT_EQ(transport->sent[2].url.query(), QStringLiteral("keepKeyBundle=false"));
}
