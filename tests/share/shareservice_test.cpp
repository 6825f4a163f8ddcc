// The share service against the reference account server's shares module.
#include "share/shareservice.h"

#include "../account/accountfixture.h"
#include "lockablestore.h"
#include "async/sleep.h"
#include "share/sharedocument.h"
#include "share/sharedocumentwriter.h"
#include "share/sharereader.h"

#include <QTemporaryDir>
#include <QTimeZone>

using namespace pellix;
using namespace pellix::account;
using namespace pellix::share;
using Kind = ShareCreateOutcome::Kind;

namespace pellix::share {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of ShareCreateOutcome; moved into the anonymous namespace below, it would no longer be picked up
// for failed expectations.
void PrintTo(const ShareCreateOutcome &outcome, std::ostream *os) {
    QString text;
    // The QDebug temporary ends with this statement, so the text is complete before the next line
    // reads it.
    QDebug(&text) << outcome;
    *os << text.toStdString();
}
}  // namespace pellix::share

namespace {

// The baseline that creates start from: one user message, with no problems and no removed values
// set. Tests spoil one field of it at a time, so a refusal can be traced to that field.
ShareReviewResult reviewed(const QString &content = u"Hello there"_qs) {
    ShareReviewResult r;
    r.document.kind = ShareKind::transcript;
    r.document.title = u"A talk"_qs;
    r.document.createdAt = u"2026-01-02T03:04:05Z"_qs;
    r.document.messages = {ShareMessage{u"user"_qs, std::nullopt, content, false}};
    return r;
}

// Forwards to the real client; runs a hook as a create goes out.
struct HookedAPI final : ShareAPI {
    std::shared_ptr<ShareAPI> inner;
    // Must be set before a create goes out, because calling an empty std::function throws
    // std::bad_function_call.
    std::function<void()> beforeCreate;
    // A plain function that returns the inner task, not a coroutine itself, so the hook runs
    // during the call and before the inner client has begun its request.
    QCoro::Task<ShareCreated> createShare(QString c, int d, QString k, std::stop_token s) override {
        beforeCreate();
        return inner->createShare(std::move(c), d, std::move(k), s);
    }
    QCoro::Task<ShareListPage> listShares(int l, std::optional<QString> c, std::stop_token s) override {
        return inner->listShares(l, std::move(c), s);
    }
    QCoro::Task<void> revokeShare(QString id, std::stop_token s) override { return inner->revokeShare(std::move(id), s); }
    QCoro::Task<void> revokeShare(QString id, QString t, std::stop_token s) override {
        return inner->revokeShare(std::move(id), std::move(t), s);
    }
    QCoro::Task<SharePublic> fetchShare(QString id, std::stop_token s) override { return inner->fetchShare(std::move(id), s); }
    QCoro::Task<void> reportShare(QString id, ShareReportReason r, std::optional<QString> d, std::stop_token s) override {
        return inner->reportShare(std::move(id), r, std::move(d), s);
    }
};

class Service : public test::AccountPeerTest {
protected:
    // The base set-up comes first, since the peer and the uid used here belong to it. The peer's
    // share host must equal the one given to ShareLinks in service(); otherwise a create ends as
    // unexpectedViewerAddress.
    void SetUp() override {
        AccountPeerTest::SetUp();
        ASSERT_TRUE(peer.control(u"config"_qs, {{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                                {"shares", {{"shareHost", "share.example.test"}}}}));
        // Held apart from the fixture's uid so that a test can sign out with reset(), or switch
        // accounts, and later restore the original value.
        signedInUid = uid;
    }
    // The client gets a jitter function that returns half its bound instead of a random number,
    // and a wait that finishes at once. Retries therefore behave the same on each run and cost no
    // real time in these waits.
    std::shared_ptr<ShareAPIClient> makeClient() {
        auto factory = [this] { return std::static_pointer_cast<PlusHTTPTransport>(transport); };
        return std::make_shared<ShareAPIClient>(
            PlusEndpoint(peer.baseUrl(), false), tokens, std::move(factory), ShareAPIClient::hostRetryPolicy(),
            QString::fromLatin1(ShareAPIClient::hostClientTag), [](double bound) { return bound / 2; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; });
    }
    // Built on first use from the members as they stand then, so a test must assign api, and any
    // replacement registry or pending store, before its first call. The lambdas capture this
    // instead of copying values, so later changes to flag, signedInUid and refreshPause are still
    // seen by the same service.
    ShareService &service() {
        if (!m_service)
            m_service = std::make_unique<ShareService>(
                api, registry, pending,
                ShareGate{[] { return true; }, [this] { return flag; }, [this] { return signedInUid.has_value(); },
                          [] { return PlusClientSupport::implemented(); }},
                [this]() -> QCoro::Task<void> {
                    // Counted before the pause, so a refresh that is still suspended is already
                    // included.
                    ++refreshes;
                    if (refreshPause.count() > 0) co_await async::sleepFor(refreshPause);
                },
                [this] { return signedInUid; }, clock,
                ShareRandom([this](qsizetype n) {
                    // Notes the size of each draw and then takes real random bytes, so tests can
                    // check how much randomness is asked for, and in what order, without making
                    // the keys predictable.
                    draws.push_back(n);
                    return ShareRandom::system().bytes(n);
                }),
                ShareLinks(u"share.example.test"_qs));
        return *m_service;
    }
    // Runs a whole create to its end. A test that needs one still in flight calls
    // service().create() itself and holds the task.
    ShareCreateOutcome create(ShareReviewResult r = reviewed(), int days = 7) {
        return test::await(service().create(std::move(r), days));
    }
    // Collects the share bodies as the peer received them and skips rows whose body is null. If
    // the control call gives nothing the result is empty, so a caller that searches the bodies
    // must first assert that there are some; a loop over none would pass.
    std::vector<std::string> receivedBodies() {
        std::vector<std::string> out;
        const auto rows = peer.controlGet(u"shares/bodies"_qs);
        if (rows)
            for (const auto &row : *rows)
                if (!row.at("body").is_null()) out.push_back(row.at("body").get<std::string>());
        return out;
    }
    // Makes the peer answer the next count creates with this status and error code. Requests the
    // client repeats use up the count too, so it must cover the retries as well as the first try.
    void reply(int status, const std::string &code, int count = 1) {
        fault({{"route", "POST /v1/shares"}, {"status", status}, {"count", count},
               {"body", R"({"error":{"code":")" + code + R"(","message":"m"}})"}});
    }

    QTemporaryDir dir;
    // One store serves both the registry and the pending creates. It is declared ahead of them
    // because members are initialised in declaration order, and both take it in their
    // initialisers; the same holds for clock and dir.
    std::shared_ptr<MemoryPlusStore> kv = std::make_shared<MemoryPlusStore>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());  // the peer dates by its own clock
    std::shared_ptr<ShareRegistry> registry = std::make_shared<ShareRegistry>(kv, clock);
    std::shared_ptr<PendingShareStore> pending = std::make_shared<PendingShareStore>(kv, dir.path() + u"/PlusShare"_qs);
    // Null until the test sets it, which has to happen before service() is first called.
    std::shared_ptr<ShareAPI> api;
    // Three states matter: true lets a create through, while false and an absent value both end in
    // serverOff.
    std::optional<bool> flag = true;
    std::optional<QString> signedInUid;
    int refreshes = 0;
    std::chrono::milliseconds refreshPause{0};
    std::vector<qsizetype> draws;
    // Declared last and so destroyed first, while the members that its lambdas read through this
    // still exist.
    std::unique_ptr<ShareService> m_service;
};

TEST_F(Service, ACreateStoresItsRecordAndTheKeyNeverLeaves) {
    api = makeClient();
    const ShareCreateOutcome out = create(reviewed(), 14);
    ASSERT_EQ(out.kind, Kind::created) << ::testing::PrintToString(out);
    // Both the sizes and their order are fixed: an added, dropped or reordered draw fails here.
    EXPECT_EQ(draws, (std::vector<qsizetype>{32, 12, 16}));
    const auto parsed = ShareLinks(u"share.example.test"_qs).parse(out.link);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(out.record.id, parsed.valid->id);
    // 32 bytes are 256 bits, and at 6 bits a character unpadded base64 needs 43 characters.
    EXPECT_EQ(out.record.key.size(), 43);
    ASSERT_TRUE(out.record.deleteToken && out.record.expiresAtMs);
    EXPECT_EQ(*out.record.expiresAtMs - out.record.createdAtMs, 7 * 86'400'000LL);  // 14 days became 7
    EXPECT_EQ(registry->get(out.record.id).value(), out.record);
    // A confirmed create leaves nothing to resume: the record is in the registry and the pending
    // entry is gone.
    EXPECT_FALSE(pending->meta().value());
    EXPECT_FALSE(service().isCreating());

    const QByteArray keyBytes = ShareCodec::decodeKey(out.record.key).value();
    const std::string keyText = out.record.key.toStdString();
    // The same key bytes in standard, padded base64. It can differ from the record's spelling, so
    // the bodies are searched for both, and for the fragment marker that precedes a key in a link.
    const std::string keyStd = keyBytes.toBase64().toStdString();
    const auto bodies = receivedBodies();
    ASSERT_FALSE(bodies.empty());
    for (const auto &body : bodies) {
        EXPECT_EQ(body.find(keyText), std::string::npos);
        EXPECT_EQ(body.find(keyStd), std::string::npos);
        EXPECT_EQ(body.find("#k="), std::string::npos);
    }
    // Searches the whole dump of each recorded request, not just the create bodies, so a key
    // placed elsewhere in a request would be found too.
    for (const auto &request : peer.requests()) EXPECT_EQ(request.dump().find(keyText), std::string::npos);
}

TEST_F(Service, TheGateAndTheReviewAnswerBeforeAnythingIsSent) {
    api = makeClient();
    ShareReviewResult bad = reviewed();
    // The review is faulty and the flag is absent at the same time, which shows the order of the
    // checks: the gate answers first, and the review's problems come out only once the flag is
    // true.
    bad.problems = {ShareReviewProblem(0)};
    flag = std::nullopt;
    EXPECT_EQ(create(bad), (ShareCreateOutcome{Kind::blocked, {}, {}, {}, ShareAvailability::serverOff}));
    flag = true;
    const auto invalid = create(bad);
    EXPECT_EQ(invalid.kind, Kind::invalid);
    EXPECT_EQ(invalid.problems, bad.problems);
    signedInUid.reset();
    EXPECT_EQ(create().availability, ShareAvailability::notSignedIn);
    signedInUid = uid;

    ShareReviewResult leak = reviewed(u"my secret 1234"_qs);
    // The value noted as removed still stands in the message text, so the create is refused even
    // though the review lists no problem.
    leak.removedValues = {u"secret 1234"_qs};
    EXPECT_EQ(create(leak).kind, Kind::redactionLeak);
    EXPECT_TRUE(peer.requests(u"POST /v1/shares"_qs).empty());
    // Four creates were tried and four refreshes counted, so attempts that were refused before
    // sending had their refresh too.
    EXPECT_EQ(refreshes, 4);
}

TEST_F(Service, OverTheSizeOrAContentLimitADocumentIsTooLargeAndNothingIsSent) {
    api = makeClient();
    // The size with empty content is everything but the message text. Each added 'a' writes as one
    // byte, so fill characters reach the limit exactly and fill + 1 passes it by one byte.
    const qsizetype base = ShareDocumentWriter::plaintext(reviewed(u""_qs).document).size();
    const qsizetype fill = ShareLimits::maxPlaintextBytes - base;
    EXPECT_EQ(create(reviewed(QString(fill + 1, u'a'))).kind, Kind::tooLarge);
    EXPECT_TRUE(peer.requests(u"POST /v1/shares"_qs).empty());
    // At the limit itself, a message that long is over its own limit: the document is too
    // large for this app to open, and is answered as too large, not as a failure. Nothing is sent.
    EXPECT_EQ(create(reviewed(QString(fill, u'a'))).kind, Kind::tooLarge);
    // So is one whose messages are too large together, or too many.
    ShareReviewResult together = reviewed();
    // Six messages of 190,000 characters make 1,140,000 together; it is their sum that is refused
    // here.
    together.document.messages = QList<ShareMessage>(6, ShareMessage{u"user"_qs, std::nullopt, QString(190'000, u'a'), false});
    EXPECT_EQ(create(together).kind, Kind::tooLarge);
    ShareReviewResult many = reviewed();
    // One-letter messages keep the total small, so only their number, one above the maximum, can
    // be the cause.
    many.document.messages = QList<ShareMessage>(ShareLimits::maxMessages + 1, ShareMessage{u"user"_qs, std::nullopt, u"a"_qs, false});
    EXPECT_EQ(create(many).kind, Kind::tooLarge);
    // A document the reader refuses for another reason is a failure still.
    ShareReviewResult badRole = reviewed();
    badRole.document.messages[0].role = u"narrator"_qs;
    // The failure carries no status because no server answered: the document was refused before
    // sending.
    EXPECT_EQ(create(badRole), ShareCreateOutcome::failedWith(std::nullopt));
    EXPECT_TRUE(peer.requests(u"POST /v1/shares"_qs).empty());
    // None of the refused documents leaves a pending create that a later resume would send.
    EXPECT_FALSE(pending->meta().value());
}

// A document within every content limit that writes to exactly the largest plaintext (control
// characters take six bytes each in the canonical form) is sent, and opens again.
TEST_F(Service, ADocumentOfExactlyTheLargestSizeIsSentAndOpens) {
    api = makeClient();
    ShareReviewResult r = reviewed();
    r.document.messages = {ShareMessage{u"user"_qs, std::nullopt, QString(), false},
                           ShareMessage{u"assistant"_qs, std::nullopt, QString(), false}};
    // With both contents still empty this counts the framing of two messages, so only the escaped
    // text has to be added to it.
    const qsizetype base = ShareDocumentWriter::plaintext(r.document).size();
    // U+0001 is one byte in UTF-8 but six when written as an escape. A message can thus sit
    // exactly at its own byte limit and still fill six times as much of the plaintext.
    const qsizetype first = ShareLimits::maxMessageBytes;  // each writes as six bytes
    const qsizetype rest = ShareLimits::maxPlaintextBytes - base - 6 * first;
    r.document.messages[0].content = QString(first, QChar(1));
    // Control characters fill the rest in steps of six and plain letters make up the remainder.
    // With a rest of 20, three control characters give 18 bytes and two letters the last 2.
    r.document.messages[1].content = QString(rest / 6, QChar(1)) + QString(rest % 6, u'a');
    const QByteArray plaintext = ShareDocumentWriter::plaintext(r.document);
    // Both preconditions are asserted before the create, so a changed limit fails here and not as
    // a puzzling outcome further down.
    ASSERT_EQ(plaintext.size(), ShareLimits::maxPlaintextBytes);
    ASSERT_TRUE(ShareReader::read(plaintext)) << "within every limit of the reader";

    const ShareCreateOutcome made = create(r);
    ASSERT_EQ(made.kind, Kind::created) << ::testing::PrintToString(made);
    const auto opened = test::await(service().open(made.link));
    ASSERT_EQ(opened.kind, ShareOpenOutcome::Kind::opened) << ::testing::PrintToString(opened.kind);
    EXPECT_EQ(opened.share->messageCount, 2);
}

TEST_F(Service, ASecondCreateWhileOneWaitsIsBusy) {
    api = makeClient();
    // Holds the first create inside its refresh for 50 ms, long enough for the calls below to meet
    // it unfinished.
    refreshPause = std::chrono::milliseconds(50);
    // A QCoro task starts running when it is called and goes on to its first suspension, so
    // isCreating() is already true on the next line without anything being awaited.
    auto first = service().create(reviewed(), 7);
    EXPECT_TRUE(service().isCreating());
    EXPECT_EQ(create().kind, Kind::busy);
    // Resuming is held off by the same running create. The optional is dereferenced directly
    // because busy is an answer, unlike the empty result given when nothing is pending.
    EXPECT_EQ(test::await(service().resumePending())->kind, Kind::busy);
    EXPECT_EQ(test::await(std::move(first)).kind, Kind::created);
    EXPECT_FALSE(service().isCreating());
}

TEST_F(Service, ServerAnswersMapToOutcomesAndOnlyUnconfirmedKeepsThePendingCreate) {
    api = makeClient();
    struct Row {
        int status;
        std::string code;
        ShareCreateOutcome expected;
        // Whether the pending create must still be stored after the answer.
        bool keeps;
    };
    // Neither status nor code decides alone. A 401 wins over its code, so share_limit_reached
    // still means signInRequired. With 413 a known code wins, giving limitReached, and
    // internal_error falls back to tooLarge. A 503 is unconfirmed with upstream_error, but
    // module_disabled is a definite answer and clears the pending create.
    const std::vector<Row> rows{
        {401, "share_limit_reached", ShareCreateOutcome::of(Kind::signInRequired), false},
        {409, "module_disabled", ShareCreateOutcome::of(Kind::moduleDisabled), false},
        {409, "payload_too_large", ShareCreateOutcome::of(Kind::tooLarge), false},
        {409, "conflict", ShareCreateOutcome::of(Kind::keyConflict), false},
        {409, "validation_error", ShareCreateOutcome::failedWith(409), false},
        {503, "upstream_error", ShareCreateOutcome::of(Kind::unconfirmed), true},
        {503, "module_disabled", ShareCreateOutcome::of(Kind::moduleDisabled), false},
        {400, "payload_too_large", ShareCreateOutcome::of(Kind::tooLarge), false},
        {413, "internal_error", ShareCreateOutcome::of(Kind::tooLarge), false},
        {413, "share_limit_reached", ShareCreateOutcome::of(Kind::limitReached), false},
        {422, "validation_error", ShareCreateOutcome::failedWith(422), false},
    };
    for (const auto &row : rows) {
        // Each row starts clean: an unconfirmed row leaves its create pending, and replies that
        // were not used up, since four are queued, would otherwise answer the next row.
        service().discardPending();
        ASSERT_TRUE(peer.clearFaults());
        reply(row.status, row.code, 4);  // enough for a retried 401
        const auto out = create();
        EXPECT_EQ(out, row.expected) << row.status << " " << row.code << " " << ::testing::PrintToString(out);
        EXPECT_EQ(pending->meta().value().has_value(), row.keeps) << row.status << " " << row.code;
    }
}

TEST_F(Service, ADroppedAnswerStaysPendingAndItsResumeFindsTheOneShare) {
    api = makeClient();
    // The peer makes the share but its answer is lost, so the service cannot know the result and
    // keeps the create for a resume.
    ASSERT_TRUE(peer.control(u"shares/drop-next-create"_qs, text::Json::object()));
    EXPECT_EQ(create().kind, Kind::unconfirmed);
    const auto info = service().pendingInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->uid, uid);
    const auto resumed = test::await(service().resumePending());
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->kind, Kind::created) << ::testing::PrintToString(*resumed);
    // The resumed request led back to the share already made; a second entry here would mean that
    // the retry had created a duplicate.
    EXPECT_EQ(peer.controlGet(u"shares/all"_qs)->size(), 1u);
    EXPECT_FALSE(service().pendingInfo());
    const int before = refreshes;
    // With nothing pending, a resume returns an empty optional and does not even refresh, as the
    // unchanged count shows.
    EXPECT_FALSE(test::await(service().resumePending()));
    EXPECT_EQ(refreshes, before);
}

TEST_F(Service, PendingCreatesExpireAfterADayAndBelongToTheirAccount) {
    api = makeClient();
    // Stores a create that is ageMs old by the test clock. A negative age puts its creation in the
    // future.
    const auto store = [&](qint64 ageMs, std::optional<QString> owner) {
        PendingShareCreate p{u"idem-key-0001"_qs, QString(43, u'k'), 7, u"transcript"_qs, u"T"_qs,
                             clock->nowMs() - ageMs, std::move(owner)};
        ASSERT_TRUE(pending->put(p, u"AQID"_qs));
    };
    // The limit is inclusive: at exactly 24 hours, 86,400,000 ms, the create can still be resumed.
    // One millisecond more makes it stale, and asking about it also removes it from the store.
    store(86'400'000, uid);
    EXPECT_TRUE(service().pendingInfo());
    store(86'400'001, uid);
    EXPECT_FALSE(service().pendingInfo());
    EXPECT_FALSE(pending->meta().value());
    // A creation time 5 ms ahead of the clock, as after a clock set back, does not count as stale.
    store(-5, uid);
    EXPECT_TRUE(service().pendingInfo());
    store(0, u"another-account"_qs);
    EXPECT_FALSE(service().pendingInfo());
    // A create without an owner is withheld while someone is signed in, but reported when nobody
    // is. It is stored again before each check, so no check depends on what the previous one left
    // behind.
    store(0, std::nullopt);
    EXPECT_FALSE(service().pendingInfo());
    store(0, std::nullopt);
    signedInUid.reset();
    EXPECT_TRUE(service().pendingInfo());
    store(0, std::nullopt);
    // Set only after the store, which needs a normal time to work from. From here the present time
    // minus the creation time falls below the smallest qint64, so a plain subtraction would
    // overflow.
    clock->setMs(std::numeric_limits<qint64>::min() + 10);
    EXPECT_FALSE(service().pendingInfo());  // an age that does not fit is stale
}

TEST_F(Service, AResumeMeetingASwitchedOffServerIsBlockedAndKeepsIt) {
    api = makeClient();
    ASSERT_TRUE(peer.control(u"shares/drop-next-create"_qs, text::Json::object()));
    EXPECT_EQ(create().kind, Kind::unconfirmed);
    // The switch goes off between the lost answer and the resume. The resume is blocked by the
    // gate, but the create is kept, so it can still be completed later.
    flag = false;
    EXPECT_EQ(test::await(service().resumePending())->availability, ShareAvailability::serverOff);
    EXPECT_TRUE(service().pendingInfo());
}

TEST_F(Service, AViewerAddressOnAnotherHostRevokesTheShare) {
    api = makeClient();
    // The peer now builds viewer addresses on a host that the service's ShareLinks does not
    // accept. The share already exists by the time this is noticed, so the service has to revoke
    // it as well as report the outcome.
    ASSERT_TRUE(peer.control(u"config"_qs, {{"shares", {{"shareHost", "other.example.test"}}}}));
    const auto out = create();
    EXPECT_EQ(out.kind, Kind::unexpectedViewerAddress) << ::testing::PrintToString(out);
    EXPECT_FALSE(pending->meta().value());
    const auto all = peer.controlGet(u"shares/all"_qs);
    ASSERT_TRUE(all && all->size() == 1);
    EXPECT_EQ((*all)[0].at("status"), "revoked");
}

TEST_F(Service, AnAccountSwitchDuringTheRequestKeepsTheRecordOutOfTheOtherRegistry) {
    auto hooked = std::make_shared<HookedAPI>();
    hooked->inner = makeClient();
    // The uid changes as the request goes out, after the gate has passed the old one. The answer
    // then arrives under another account, and storing it would put one account's key in the
    // other's registry.
    hooked->beforeCreate = [this] { signedInUid = u"someone-else"_qs; };
    api = hooked;
    EXPECT_EQ(create().kind, Kind::signInRequired);
    EXPECT_TRUE(registry->all().value().isEmpty());
    EXPECT_FALSE(pending->meta().value());
    EXPECT_EQ(peer.controlGet(u"shares/all"_qs)->size(), 1u);  // still listed on its own account
}

TEST_F(Service, AnAnswerWithoutADeleteTokenKeepsTheStoredOne) {
    api = makeClient();
    const std::string id(22, 'Q');
    // A record with the same id is already stored with a delete token. The answer below brings
    // none, and replacing the record outright would lose the only token that can revoke the share
    // when signed out.
    ASSERT_TRUE(registry->put(ShareRecord{QString::fromStdString(id), QString(43, u'k'), QString(43, u't'),
                                          u"transcript"_qs, u"old"_qs, 1, 2},
                              uid));
    // This answer has neither a delete token nor an expiry, and its viewer address is empty, which
    // is accepted where a foreign host would not be.
    fault({{"route", "POST /v1/shares"}, {"status", 201},
           {"body", R"({"id":")" + id + R"(","viewerUrl":"","createdAt":"2027-01-02T03:04:05Z"})"}});
    const auto out = create(reviewed(), 30);
    ASSERT_EQ(out.kind, Kind::created) << ::testing::PrintToString(out);
    EXPECT_EQ(out.record.deleteToken, QString(43, u't'));
    EXPECT_EQ(out.record.createdAtMs, QDateTime::fromString(u"2027-01-02T03:04:05Z"_qs, Qt::ISODate).toMSecsSinceEpoch());
    // Without an expiry in the answer, the record's is worked out from the local clock and the 30
    // days asked for. The outcome's own expiresAt stays empty, as it reports just what the server
    // said.
    EXPECT_EQ(*out.record.expiresAtMs, clock->nowMs() + 30 * 86'400'000LL);
    EXPECT_FALSE(out.expiresAt);
    // Keeping the old token does not keep the old record: the title is the new one.
    EXPECT_EQ(registry->get(QString::fromStdString(id)).value()->title, u"A talk"_qs);
}

TEST_F(Service, TheRecordKeepsTheAnswersMilliseconds) {
    api = makeClient();
    const std::string id(22, 'R');
    fault({{"route", "POST /v1/shares"}, {"status", 201},
           {"body", R"({"id":")" + id +
                        R"(","viewerUrl":"","createdAt":"2027-01-02T03:04:05.678Z","expiresAt":"2027-01-09T03:04:05.999+01:00"})"}});
    const auto out = create(reviewed(), 7);
    ASSERT_EQ(out.kind, Kind::created) << ::testing::PrintToString(out);
    const qint64 created = QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5), QTimeZone::utc()).toMSecsSinceEpoch();
    EXPECT_EQ(out.record.createdAtMs, created + 678);
    // 03:04:05.999 at +01:00 is 02:04:05.999 in UTC, so the expiry is seven days after the base
    // time, less one hour (3,600,000 ms), plus 999 ms.
    EXPECT_EQ(*out.record.expiresAtMs, created + 7 * 86'400'000LL - 3'600'000 + 999);
    EXPECT_EQ(registry->get(QString::fromStdString(id)).value()->createdAtMs, created + 678);
}

TEST_F(Service, ALinkOpensSignedOutAndBadLinksSendNothing) {
    api = makeClient();
    const auto made = create();
    ASSERT_EQ(made.kind, Kind::created);
    // Opening does not pass the gate that creates do: with no account and no flag, the link still
    // opens.
    signedInUid.reset();
    flag = std::nullopt;
    const auto opened = test::await(service().open(made.link));
    ASSERT_EQ(opened.kind, ShareOpenOutcome::Kind::opened) << opened.code.toStdString();
    EXPECT_EQ(opened.id, made.record.id);
    ASSERT_TRUE(opened.share);
    EXPECT_EQ(opened.share->kind(), ShareKind::transcript);
    EXPECT_EQ(opened.viewCount, 1);
    EXPECT_TRUE(opened.expiresAt);
    EXPECT_FALSE(opened.importedBefore);

    const auto fetches = peer.requests().size();
    // A well-formed 32-byte key that is not this share's, so the link parses and the share is
    // fetched, and only the opening of its content fails.
    const QString otherKey = ShareCodec::encodeKey(QByteArray(32, '\x07'));
    // Another host, a link without its key, and plain text. Each is turned down by parsing alone,
    // so the request count below does not move.
    for (const QString &bad : {u"https://other.example.test/s/"_qs + made.record.id + u"#k="_qs + made.record.key,
                               u"https://share.example.test/s/"_qs + made.record.id, u"not a link"_qs})
        EXPECT_EQ(test::await(service().open(bad)).kind, ShareOpenOutcome::Kind::badLink) << bad.toStdString();
    EXPECT_EQ(peer.requests().size(), fetches);

    const ShareLinks links(u"share.example.test"_qs);
    EXPECT_EQ(test::await(service().open(links.build(made.record.id, otherKey))),
              ShareOpenOutcome::cannotOpen(u"cannot_open"_qs));
    // An empty ciphertext is reported as bad_data, apart from the cannot_open that a wrong key
    // gives.
    fault({{"route", "GET /v1/shares/" + made.record.id.toStdString()}, {"status", 200},
           {"body", R"({"id":")" + made.record.id.toStdString() + R"(","ciphertext":"","viewCount":0})"}});
    EXPECT_EQ(test::await(service().open(made.link)), ShareOpenOutcome::cannotOpen(u"bad_data"_qs));
    EXPECT_EQ(test::await(service().open(links.build(QString(22, u'Z'), made.record.key))).kind,
              ShareOpenOutcome::Kind::notAvailable);
}


TEST_F(Service, AReportSendsNoKeyAndSigningOutKeepsTheImportedIds) {
    api = makeClient();
    const auto made = create();
    ASSERT_EQ(made.kind, Kind::created);
    signedInUid.reset();
    const QString id = made.record.id;
    // The reporter pasted the full link, key included, into the details. The key and its marker
    // must be taken out before the report is sent, as the stored details are checked for below.
    EXPECT_EQ(test::await(service().report(id, ShareReportReason::other, u"see "_qs + made.link + u" please"_qs)).kind,
              ShareReportOutcome::Kind::received);
    EXPECT_EQ(test::await(service().report(u"short"_qs, ShareReportReason::other, std::nullopt)).kind,
              ShareReportOutcome::Kind::notAvailable);
    EXPECT_EQ(test::await(service().report(QString(22, u'Z'), ShareReportReason::malware, std::nullopt)).kind,
              ShareReportOutcome::Kind::notAvailable);
    const auto reports = peer.controlGet(u"shares/reports"_qs);
    // Only the first report was recorded: the malformed id and the unknown one both ended as
    // notAvailable.
    ASSERT_TRUE(reports && reports->size() == 1);
    const std::string details = (*reports)[0].at("details").get<std::string>();
    EXPECT_EQ(details.find(made.record.key.toStdString()), std::string::npos);
    EXPECT_EQ(details.find("#k="), std::string::npos);

    // Signing out drops the share's record but keeps the note that this id was imported; only
    // wipeLocal() clears that too.
    service().markImported(id);
    service().signedOut();
    EXPECT_FALSE(service().record(id));
    EXPECT_TRUE(registry->wasImported(id).value());
    service().wipeLocal();
    EXPECT_FALSE(registry->wasImported(id).value());
}

TEST_F(Service, RevokingFallsBackToTheDeleteTokenOnARefusedSignIn) {
    api = makeClient();
    const auto first = create();
    const auto second = create();
    ASSERT_EQ(first.kind, Kind::created);
    ASSERT_EQ(second.kind, Kind::created);
    // Refused again with a freshly issued token.
    fault({{"route", "DELETE /v1/shares/" + first.record.id.toStdString()}, {"status", 401},
           {"body", R"({"error":{"code":"unauthenticated","message":"m"}})"}, {"count", 2}});
    EXPECT_EQ(test::await(service().revoke(first.record.id)).kind, ShareRevokeOutcome::Kind::revoked);
    const auto deletes = peer.requests(u"DELETE /v1/shares/"_qs + first.record.id);
    ASSERT_GE(deletes.size(), 2u);
    // The last delete carries the delete token and no account credentials, so the fallback does
    // not depend on the sign-in that was just refused.
    EXPECT_TRUE(header(deletes.back(), "X-Delete-Token"));  // the fallback went by token
    EXPECT_FALSE(header(deletes.back(), "Authorization"));
    EXPECT_FALSE(service().record(first.record.id));
    // The local record is already gone, yet the signed-in account can still ask the server, whose
    // 404 is read as alreadyGone and not as a failure.
    fault({{"route", "DELETE /v1/shares/" + first.record.id.toStdString()}, {"status", 404},
           {"body", R"({"error":{"code":"not_found","message":"m"}})"}});
    EXPECT_EQ(test::await(service().revoke(first.record.id)).kind, ShareRevokeOutcome::Kind::alreadyGone);
    ASSERT_TRUE(peer.clearFaults());

    // The code matters here, not just the 401: token_expired ends as a failure with its status and
    // no fallback to the delete token. The record is kept, so the revoke can be tried again, as it
    // is below.
    fault({{"route", "DELETE /v1/shares/" + second.record.id.toStdString()}, {"status", 401},
           {"body", R"({"error":{"code":"token_expired","message":"m"}})"}, {"count", 4}});
    EXPECT_EQ(test::await(service().revoke(second.record.id)), (ShareRevokeOutcome{ShareRevokeOutcome::Kind::failed, {}, 401}));
    EXPECT_TRUE(service().record(second.record.id));
    ASSERT_TRUE(peer.clearFaults());
    signedInUid.reset();  // signed out: the token alone revokes
    EXPECT_EQ(test::await(service().revoke(second.record.id)).kind, ShareRevokeOutcome::Kind::revoked);
    // Signed out and with no stored record there is neither an account nor a token to revoke with.
    EXPECT_EQ(test::await(service().revoke(QString(22, u'Y'))).kind, ShareRevokeOutcome::Kind::signInRequired);
    const auto all = peer.controlGet(u"shares/all"_qs);
    ASSERT_TRUE(all && all->size() == 2);
    EXPECT_EQ((*all)[0].at("status"), "revoked");
    EXPECT_EQ((*all)[1].at("status"), "revoked");
}

TEST_F(Service, AListMergesTheRecordsAndDropsAnExpiredOneMissingFromIt) {
    api = makeClient();
    const auto made = create();
    ASSERT_EQ(made.kind, Kind::created);
    // Neither added record exists on the server. They differ in their expiry, one millisecond past
    // against one second ahead, and that alone decides which of them the list removes.
    const auto expired = ShareRecord{QString(22, u'E'), QString(43, u'k'), std::nullopt, u"transcript"_qs, u"old"_qs,
                                     clock->nowMs() - 10, clock->nowMs() - 1};
    const auto current = ShareRecord{QString(22, u'F'), QString(43, u'k'), std::nullopt, u"transcript"_qs, u"new"_qs,
                                     clock->nowMs() - 10, clock->nowMs() + 1000};
    ASSERT_TRUE(registry->put(expired, uid));
    ASSERT_TRUE(registry->put(current, uid));
    const auto listed = test::await(service().list());
    ASSERT_EQ(listed.kind, ShareListOutcome::Kind::loaded);
    // Rows come from the server's list; a local record is attached to its row but never adds one.
    ASSERT_EQ(listed.rows.size(), 1);
    EXPECT_EQ(listed.rows[0].summary.id, made.record.id);
    EXPECT_EQ(listed.rows[0].record, made.record);
    EXPECT_FALSE(service().record(expired.id));
    EXPECT_TRUE(service().record(current.id));  // missing but not yet expired: kept, not shown

    // Cut off after ten pages: nothing is removed.
    ASSERT_TRUE(registry->put(expired, uid));
    const std::string item = R"({"id":")" + made.record.id.toStdString() +
                             R"(","createdAt":"2027-01-01T00:00:00Z","expiresAt":"2027-01-08T00:00:00Z","status":"active"})";
    // Each of the ten pages holds the same item and points to a further page, so the list never
    // reaches its end.
    fault({{"route", "GET /v1/shares"}, {"status", 200}, {"count", 10},
           {"body", R"({"items":[)" + item + R"(],"nextCursor":"more"})"}});
    const auto cut = test::await(service().list());
    ASSERT_EQ(cut.kind, ShareListOutcome::Kind::loaded);
    // One row for each page: the repeated id is not merged.
    EXPECT_EQ(cut.rows.size(), 10);
    // One request for the complete list above and ten for this one.
    EXPECT_EQ(peer.requests(u"GET /v1/shares"_qs).size(), 11u);
    // A list that was cut short cannot show that a share is absent, so even an expired record
    // stays.
    EXPECT_TRUE(service().record(expired.id));

    fault({{"route", "GET /v1/shares"}, {"status", 401}, {"count", 4},
           {"body", R"({"error":{"code":"token_expired","message":"m"}})"}});
    EXPECT_EQ(test::await(service().list()), (ShareListOutcome{ShareListOutcome::Kind::failed, {}, {}, 401}));
    signedInUid.reset();
    ASSERT_TRUE(peer.clearFaults());
    EXPECT_EQ(test::await(service().list()).kind, ShareListOutcome::Kind::signInRequired);
}

TEST_F(Service, AListOfThreePagesDropsAnExpiredRecordMissingFromIt) {
    // Raises the limit on active shares so that the 101 made below fit on one account.
    ASSERT_TRUE(peer.control(u"config"_qs, {{"shares", {{"maxActive", 200}}}}));
    api = makeClient();
    const auto made = create();
    ASSERT_EQ(made.kind, Kind::created);
    // 100 more on the account, made straight through the client: 101 in all, three pages of 50.
    for (int i = 0; i < 100; ++i) {
        // Each create has its own key, bulk-key-0000 to bulk-key-0099, so that none is taken for a
        // repeat of another. These go around the service and leave no local records.
        auto creating = api->createShare(u"AAAA"_qs, 7, QStringLiteral("bulk-key-%1").arg(i, 4, 10, QLatin1Char('0')));
        (void)test::await(std::move(creating));
    }
    const auto expired = ShareRecord{QString(22, u'E'), QString(43, u'k'), std::nullopt, u"transcript"_qs, u"old"_qs,
                                     clock->nowMs() - 10, clock->nowMs() - 1};
    ASSERT_TRUE(registry->put(expired, uid));
    const auto listed = test::await(service().list());
    ASSERT_EQ(listed.kind, ShareListOutcome::Kind::loaded);
    EXPECT_EQ(listed.rows.size(), 101);
    // Pages of 50, 50 and 1. The last has no further page, so the list is complete and the expired
    // record may be dropped.
    EXPECT_EQ(peer.requests(u"GET /v1/shares"_qs).size(), 3u);
    const auto own = std::find_if(listed.rows.begin(), listed.rows.end(),
                                  [&](const ShareRow &row) { return row.summary.id == made.record.id; });
    ASSERT_NE(own, listed.rows.end());
    EXPECT_EQ(own->record, made.record);
    EXPECT_FALSE(service().record(expired.id)) << "the list was complete";
}

TEST_F(Service, ReportDetailsOfBlanksAreAbsentAndLongOnesAreCut) {
    api = makeClient();
    const auto made = create();
    ASSERT_EQ(made.kind, Kind::created);
    // Details of nothing but white space are sent as absent, so the peer holds null and not an
    // empty text.
    EXPECT_EQ(test::await(service().report(made.record.id, ShareReportReason::spamOrScam, u" \n\t "_qs)).kind,
              ShareReportOutcome::Kind::received);
    EXPECT_EQ(test::await(service().report(made.record.id, ShareReportReason::other, QString(600, u'x'))).kind,
              ShareReportOutcome::Kind::received);
    const auto reports = peer.controlGet(u"shares/reports"_qs);
    ASSERT_TRUE(reports && reports->size() == 2);
    EXPECT_TRUE((*reports)[0].at("details").is_null());
    EXPECT_EQ((*reports)[1].at("details").get<std::string>(), std::string(500, 'x'));
}

TEST_F(Service, ALockedKeyringErasesNothingAndACreateCannotSaveItsAttempt) {
    // Both stores move to the lockable keyring before service() is first called, since the service
    // is built with whatever they are at that moment.
    auto keyring = std::make_shared<test::LockableStore>();
    registry = std::make_shared<ShareRegistry>(keyring, clock);
    pending = std::make_shared<PendingShareStore>(keyring, dir.path() + u"/Locked"_qs);
    api = makeClient();
    const auto made = create();
    ASSERT_EQ(made.kind, Kind::created);
    // Read from the inner store, past the lock, so the raw value can be compared at the end with
    // what all the locked calls left.
    const auto stored = keyring->inner.read(QString::fromLatin1(ShareRegistry::storageKey));

    keyring->locked = true;
    const auto listed = test::await(service().list());
    ASSERT_EQ(listed.kind, ShareListOutcome::Kind::loaded);
    ASSERT_EQ(listed.rows.size(), 1);
    EXPECT_FALSE(listed.rows[0].record) << "no local record while the keyring is locked";
    EXPECT_FALSE(service().record(made.record.id));
    const auto creates = peer.requests(u"POST /v1/shares"_qs).size();
    // The attempt is saved before it is sent. If it cannot be saved, a lost answer could not be
    // resumed, so the create stops without a request.
    EXPECT_EQ(create().kind, Kind::couldNotSaveAttempt);
    EXPECT_EQ(peer.requests(u"POST /v1/shares"_qs).size(), creates) << "nothing sent";
    // Signed out, a revoke has no stored token to go by.
    signedInUid.reset();
    EXPECT_EQ(test::await(service().revoke(made.record.id)).kind, ShareRevokeOutcome::Kind::signInRequired);
    // Signing out normally drops the records. With the keyring locked it must leave them whole,
    // not write back an empty set.
    service().signedOut();

    keyring->locked = false;
    EXPECT_EQ(keyring->inner.read(QString::fromLatin1(ShareRegistry::storageKey)), stored) << "nothing erased";
    EXPECT_EQ(service().record(made.record.id), made.record);
}

// The client ends with an error of its own kind, not the account tier's.
struct FailingAPI final : ShareAPI {
    // The co_return after the throw is never reached but makes this a coroutine. The exception is
    // therefore kept in the task and raised when it is awaited, as with a real client; without it,
    // the call itself would throw. The methods below rely on the same thing.
    QCoro::Task<ShareCreated> createShare(QString, int, QString, std::stop_token) override {
        throw std::runtime_error("socket closed");
        co_return ShareCreated{};
    }
    QCoro::Task<ShareListPage> listShares(int, std::optional<QString>, std::stop_token) override {
        throw std::runtime_error("socket closed");
        co_return ShareListPage{};
    }
    QCoro::Task<void> revokeShare(QString, std::stop_token) override { throw std::runtime_error("socket closed"); co_return; }
    QCoro::Task<void> revokeShare(QString, QString, std::stop_token) override { throw std::runtime_error("socket closed"); co_return; }
    QCoro::Task<SharePublic> fetchShare(QString, std::stop_token) override {
        throw std::runtime_error("socket closed");
        co_return SharePublic{};
    }
    QCoro::Task<void> reportShare(QString, ShareReportReason, std::optional<QString>, std::stop_token) override {
        throw std::runtime_error("socket closed");
        co_return;
    }
};

TEST_F(Service, AnErrorThatIsNotTheServersKeepsTheCreatePendingAndFailsTheRest) {
    api = std::make_shared<FailingAPI>();
    EXPECT_EQ(create().kind, Kind::unconfirmed);
    ASSERT_TRUE(pending->meta().value()) << "the server may have it: the create stays resumable";
    // The exception must also release the running state, or each later create would be answered as
    // busy.
    EXPECT_FALSE(service().isCreating());
    EXPECT_EQ(test::await(service().list()).kind, ShareListOutcome::Kind::failed);
    const ShareLinks links(u"share.example.test"_qs);
    // The id and key have the lengths of real ones, 22 and 43, so the link passes parsing and the
    // failure comes from the client.
    const QString link = links.build(QString(22, u'A'), QString(43, u'A'));
    EXPECT_EQ(test::await(service().open(link)).kind, ShareOpenOutcome::Kind::failed);
    EXPECT_EQ(test::await(service().report(QString(22, u'A'), ShareReportReason::spamOrScam, std::nullopt)).kind,
              ShareReportOutcome::Kind::failed);
    // Like a create, a revoke may have reached the server before the error, so it is unconfirmed,
    // while list, open and report simply fail.
    EXPECT_EQ(test::await(service().revoke(QString(22, u'A'))).kind, ShareRevokeOutcome::Kind::unconfirmed);
}

}  // namespace
