// The agents API client against the reference account server's agents module, over the bulk
// transport; envelopes the server sealed with PyNaCl opened by the client.
#include "cloudagents/agentenvelopes.h"
#include "cloudagents/agentplaintexts.h"
#include "cloudagents/agentsapiclient.h"
#include "sync/urlsessionbulktransport.h"

#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::cloudagents;
using account::PlusAPIError;
using account::PlusErrorCode;
using text::Json;

namespace {

// Daily schedule without a weekday, two tools, enabled. The first test compares the created job
// with these members, and the tests copy the draft before changing it, so it can stay shared and
// const.
const AgentJobDraft draft{QStringLiteral("Digest"), QStringLiteral("Summarise the news"),
                          {AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt, QStringLiteral("Europe/Berlin")},
                          {AgentTool::webSearch, AgentTool::fetchURL}, true};

// Gives each test its own running server, one signed-in user and a client pointed at that server.
// GoogleTest builds a new fixture for each test, so queued faults, the request log, jobs and
// recorded sleeps do not carry over from one test to the next.
class AgentsPeer : public ::testing::Test {
protected:
    // The server must be up before the user can be made, and the user's token must exist before
    // the client is built. A failed ASSERT here makes GoogleTest skip the test body, so the bodies
    // may use client without checking it.
    void SetUp() override {
        // Records are read through the sync module and the allowance through the included AI's.
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"agentsEnabled", true}, {"syncEnabled", true}, {"creditsEnabled", true}}}}}}))
            << peer.errorString().toStdString();
        auto user = peer.control(QStringLiteral("users"), {{"email", "agents@example.test"}});
        ASSERT_TRUE(user);
        uid = user->at("uid").get<std::string>();
        auto tokens = std::make_shared<test::PeerIdToken>(QString::fromStdString(user->at("idToken").get<std::string>()));
        // Two hooks keep the retry tests exact and fast: the identity function returns its number
        // unchanged, and the sleep hook notes the requested delay in milliseconds and finishes at
        // once. A test can therefore compare waits such as 500 and 1000 without spending that
        // time.
        client = std::make_unique<AgentsAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), tokens,
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()),
            QStringLiteral("linux"), [](double u) { return u; },
            [this](std::chrono::milliseconds d, std::stop_token) -> QCoro::Task<bool> {
                sleeps.push_back(d.count());
                co_return true;
            });
    }
    // Turns the error a call is expected to end with into a value. Most callers dereference it
    // directly, which relies on the call having failed; check the optional first where a success
    // is possible.
    template <class T>
    static std::optional<PlusAPIError> failure(QCoro::Task<T> task) { return test::apiFailure(std::move(task)); }
    // Queues one canned answer for a route written as method, space, path. Faults on the same
    // route are served in the order they were queued, and "count" repeats one. The ASSERT leaves
    // only this helper, so the calling test runs on after a failure.
    void fault(const char *route, Json fields) {
        fields["route"] = route;
        ASSERT_TRUE(peer.control(QStringLiteral("faults"), fields));
    }
    // The log is cumulative within a test and includes requests that were answered by a fault. The
    // query is not part of the route; it sits in each entry's "query" member.
    Json logged(const char *route) { return peer.requests(QString::fromLatin1(route)); }
    // Names are compared without regard to case, as HTTP requires, and the first match wins. An
    // absent header gives nullopt, which lets a test tell it from one sent with an empty value.
    static std::optional<QString> header(const Json &request, const char *name) {
        for (const auto &pair : request.at("headers"))
            if (QString::fromStdString(pair[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(pair[1].get<std::string>());
        return std::nullopt;
    }
    // Makes the server run the job now and returns its account of it, with the run under "run" and
    // a proposal's item under "inboxItem". The uid and jobId set here replace members of the same
    // name in extra. The answer is dereferenced unchecked, so the job must exist.
    Json run(const QString &jobId, Json extra = Json::object()) {
        extra["uid"] = uid;
        extra["jobId"] = jobId.toStdString();
        return *peer.control(QStringLiteral("agents/run"), extra);
    }
    // Only the public half goes to the server, as base64; the scalar stays in the returned pair,
    // which the caller needs to open envelopes. Call it before run(), since a run with no
    // registered device ends as skipped_no_device and has nothing to open.
    AgentDeviceKeyPair registerDevice(const QString &deviceId) {
        AgentDeviceKeyPair key;
        key.scalar = AgentsCrypto::newScalar();
        key.pub = *AgentsCrypto::publicKey(key.scalar);
        const auto info = test::await(client->putDeviceKey(deviceId, QStringLiteral("linux"), QString::fromLatin1(key.pub.toBase64())));
        EXPECT_EQ(info.deviceId, deviceId);
        EXPECT_EQ(info.publicKey, QString::fromLatin1(key.pub.toBase64()));
        return key;
    }

    // Declared before client so that it is destroyed after it: the client goes away while its
    // server still exists.
    test::AccountServerPeer peer;
    std::string uid;
    std::unique_ptr<AgentsAPIClient> client;
    std::vector<qint64> sleeps;
};

}  // namespace

// Follows one job through its whole life. The order matters: the device key is registered before
// the run so that there is a key to seal to, and the job is deleted only after its result and
// proposal have been read. The run goes ahead although the job was disabled just before, so this
// control call does not depend on enabled.
TEST_F(AgentsPeer, JobsRunsResultsAndTheInboxEndToEnd) {
    const AgentJob job = test::await(client->createJob(draft));
    EXPECT_EQ(job.name, draft.name);
    EXPECT_EQ(job.schedule, draft.schedule);
    EXPECT_EQ(job.allowedTools, draft.allowedTools);
    EXPECT_EQ(test::await(client->listJobs()), QList<AgentJob>{job});

    AgentJobPatch off;
    off.enabled = false;
    EXPECT_FALSE(test::await(client->updateJob(job.id, off)).enabled);
    const Json patch = logged("PATCH /v1/agents/jobs/" + QByteArray(job.id.toUtf8()));
    // One request of 17 bytes shows that a patch carries just the members that were set; the
    // untouched name, prompt, schedule and tools are left out rather than sent as null.
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_EQ(patch[0].at("bodySize").get<int>(), 17);  // {"enabled":false}
    EXPECT_EQ(header(patch[0], "Content-Type"), QStringLiteral("application/json; charset=utf-8"));

    const QString deviceId = QStringLiteral("linux-0123456789abcdef0123456789abcdef");
    const AgentDeviceKeyPair key = registerDevice(deviceId);
    EXPECT_EQ(test::await(client->listDeviceKeys()).size(), 1);

    const Json ran = run(job.id, {{"text", "The **news**"}, {"sources", {{{"url", "https://a.example/"}, {"title", "A"}}}},
                                  {"proposal", {{"title", "Book a table"}, {"detail", "At nine"}}}});
    const AgentRunPage page = test::await(client->listRuns(job.id, 20, std::nullopt));
    ASSERT_EQ(page.items.size(), 1);
    const AgentRun &r = page.items[0];
    EXPECT_EQ(r.status, AgentRunStatus::ok);
    // Checked before the dereference below, because a run need not have a result record.
    ASSERT_TRUE(r.resultRecordId);
    const auto record = test::await(client->getResultRecord(*r.resultRecordId));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->type, QStringLiteral("agent_result"));
    EXPECT_EQ(record->keyId, QStringLiteral("device-sealed-v1"));
    // An envelope opens only under the id it was sealed for. A result is tied to its run's id,
    // here in canonical form, whereas the proposal further down is tied to the inbox item's own
    // id.
    const auto opened = AgentEnvelopes::open(*record->ciphertext, *AgentIds::canonical(r.id), deviceId, {key});
    ASSERT_EQ(opened.kind, AgentEnvelopeOpen::Kind::opened);
    const auto content = AgentPlaintexts::parseResult(opened.payload, r.id);
    ASSERT_EQ(content.kind, AgentPlaintextOutcome<AgentResultContent>::Kind::ok);
    EXPECT_EQ(content.content->text, QStringLiteral("The **news**"));
    EXPECT_EQ(content.content->sources, (QList<AgentSource>{{QStringLiteral("https://a.example/"), QStringLiteral("A")}}));
    EXPECT_EQ(content.content->jobId, job.id);

    const AgentInboxPage inbox = test::await(client->listInbox(AgentInboxStatus::pending, 10, std::nullopt));
    ASSERT_EQ(inbox.items.size(), 1);
    const AgentInboxItem &item = inbox.items[0];
    EXPECT_EQ(item.id, QString::fromStdString(ran.at("inboxItem").at("id").get<std::string>()));
    const auto proposal = AgentEnvelopes::open(item.sealed, item.id, deviceId, {key});
    ASSERT_EQ(proposal.kind, AgentEnvelopeOpen::Kind::opened);
    // The envelope was opened with item.id, but the plaintext inside is checked against the run
    // that made the proposal, hence item.runId here.
    const auto parsed = AgentPlaintexts::parseProposal(proposal.payload, item.runId);
    ASSERT_EQ(parsed.kind, AgentPlaintextOutcome<AgentProposalContent>::Kind::ok);
    EXPECT_EQ(parsed.content->title, QStringLiteral("Book a table"));

    EXPECT_EQ(test::await(client->approve(item.id)).status, AgentInboxStatus::approved);
    const Json approve = logged("POST /v1/agents/inbox/" + QByteArray(item.id.toUtf8()) + "/approve");
    ASSERT_EQ(approve.size(), 1u);
    // Approving sends neither a body nor a Content-Type header.
    EXPECT_EQ(approve[0].at("bodySize").get<int>(), 0);
    EXPECT_FALSE(header(approve[0], "Content-Type"));
    // The item is already approved, so denying it conflicts. The single logged request below shows
    // that the 409 is not retried.
    EXPECT_EQ(failure(client->deny(item.id))->status(), 409);
    EXPECT_EQ(logged("POST /v1/agents/inbox/" + QByteArray(item.id.toUtf8()) + "/deny").size(), 1u);

    test::await(client->deleteJob(job.id));
    EXPECT_TRUE(test::await(client->listJobs()).isEmpty());
    EXPECT_EQ(failure(client->deleteJob(job.id))->status(), 404);
    test::await(client->deleteDeviceKey(deviceId));
    EXPECT_TRUE(test::await(client->listDeviceKeys()).isEmpty());
}

// Checks the exact query strings, including the order of their parameters, for limits outside the
// range and for absent, empty and filled cursors.
TEST_F(AgentsPeer, PageQueriesClampAndKeepTheirOrder) {
    const AgentJob job = test::await(client->createJob(draft));
    const QByteArray runs = "GET /v1/agents/jobs/" + job.id.toUtf8() + "/runs";
    (void)test::await(client->listRuns(job.id, 0, std::nullopt));
    (void)test::await(client->listRuns(job.id, -5, std::nullopt));
    (void)test::await(client->listRuns(job.id, 500, std::nullopt));
    (void)test::await(client->listRuns(job.id, 20, std::nullopt));
    (void)test::await(client->listRuns(job.id, 20, QString()));
    (void)test::await(client->listInbox(std::nullopt, 50, std::nullopt));
    (void)test::await(client->listInbox(AgentInboxStatus::expired, 10, QStringLiteral("7")));
    // The log is read per route, so the five run queries come first and the two inbox queries
    // after them, each group in call order.
    std::vector<std::string> queries;
    for (const auto &r : logged(runs)) queries.push_back(r.at("query").get<std::string>());
    for (const auto &r : logged("GET /v1/agents/inbox")) queries.push_back(r.at("query").get<std::string>());
    // Limits 0 and -5 are raised to 1, and 500 is cut to 100. A nullopt cursor adds nothing, while
    // a cursor that is present but empty still adds "cursor=". Status goes between limit and
    // cursor.
    EXPECT_EQ(queries, (std::vector<std::string>{"limit=1", "limit=1", "limit=100", "limit=20", "limit=20&cursor=",
                                                 "limit=50", "limit=10&status=expired&cursor=7"}));
}

TEST_F(AgentsPeer, ReadsRetryAndWritesDoNot) {
    // Two faults and then the real answer make three requests, with waits of 500 and 1000 ms
    // between them.
    fault("GET /v1/agents/jobs", {{"status", 503}, {"code", "internal_error"}});
    fault("GET /v1/agents/jobs", {{"status", 502}, {"code", "upstream_error"}});
    EXPECT_TRUE(test::await(client->listJobs()).isEmpty());
    EXPECT_EQ(logged("GET /v1/agents/jobs").size(), 3u);
    EXPECT_EQ(sleeps, (std::vector<qint64>{500, 1000}));

    sleeps.clear();
    // The first fault is served twice, so rate_limited is the third answer. It ends the call, and
    // the caller sees its code, not the internal_error of the earlier attempts.
    fault("GET /v1/agents/jobs", {{"status", 503}, {"code", "internal_error"}, {"count", 2}});
    fault("GET /v1/agents/jobs", {{"status", 503}, {"code", "rate_limited"}});
    EXPECT_EQ(failure(client->listJobs())->code(), PlusErrorCode::rateLimited);

    // The same 503 that a read retries ends a create after one request; sending it again could add
    // a second job.
    fault("POST /v1/agents/jobs", {{"status", 503}, {"code", "internal_error"}});
    EXPECT_EQ(failure(client->createJob(draft))->status(), 503);
    EXPECT_EQ(logged("POST /v1/agents/jobs").size(), 1u);

    // Drops the waits recorded by the failing list above, so that only those of the next call are
    // compared.
    sleeps.clear();
    fault("GET /v1/agents/device-keys", {{"status", 429}, {"code", "rate_limited"}, {"retryAfter", "5"}});
    fault("GET /v1/agents/device-keys", {{"status", 429}, {"code", "rate_limited"}, {"retryAfter", "60"}});
    EXPECT_TRUE(test::await(client->listDeviceKeys()).isEmpty());
    // Retry-After is given in seconds and takes the place of the usual 500 and 1000 ms: 5 becomes
    // 5000 ms, while 60 is held to 20000 ms.
    EXPECT_EQ(sleeps, (std::vector<qint64>{5000, 20000}));

    // The job limit comes back as the server's code, at once.
    for (int i = 0; i < 5; ++i) (void)test::await(client->createJob(draft));
    // The create that met the 503 left no job behind, so five succeed and the sixth is refused.
    EXPECT_EQ(failure(client->createJob(draft))->code(), PlusErrorCode::jobLimitReached);
}

TEST_F(AgentsPeer, NotThereAnswersAndUnreadableBodies) {
    // An unknown id is an empty result, not an error. The 410 below is an error even though its
    // code is also not_found, so that code alone does not make a record count as absent.
    EXPECT_FALSE(test::await(client->getResultRecord(QStringLiteral("no-such-record"))));
    fault("GET /v1/sync/records/gone", {{"status", 410}, {"code", "not_found"}});
    EXPECT_EQ(failure(client->getResultRecord(QStringLiteral("gone")))->status(), 410);

    EXPECT_TRUE(test::await(client->allowanceResetsAt()));  // the ai module's usage document
    fault("GET /v1/ai/usage", {{"status", 404}, {"code", "not_found"}});
    EXPECT_FALSE(test::await(client->allowanceResetsAt()));
    // The log already holds earlier usage requests, so the count is compared with this one. A rise
    // of one shows that a 503 with module_disabled is taken as "no date" at once, unlike the
    // retried 503 with internal_error.
    const auto before = logged("GET /v1/ai/usage").size();
    fault("GET /v1/ai/usage", {{"status", 503}, {"code", "module_disabled"}});
    EXPECT_FALSE(test::await(client->allowanceResetsAt()));
    EXPECT_EQ(logged("GET /v1/ai/usage").size(), before + 1);
    // A readable document without the date gives nullopt; a body that is not JSON is an error.
    fault("GET /v1/ai/usage", {{"status", 200}, {"body", "{}"}});
    EXPECT_FALSE(test::await(client->allowanceResetsAt()));
    fault("GET /v1/ai/usage", {{"status", 200}, {"body", "not json"}});
    EXPECT_EQ(failure(client->allowanceResetsAt())->kind(), PlusAPIError::Kind::malformedResponse);

    // The second item has no "sealed", and that fails the whole page: the good first item is not
    // returned by itself.
    fault("GET /v1/agents/inbox",
          {{"status", 200}, {"body", R"({"items":[{"id":"a","jobId":"j","runId":"r","sealed":"s"},{"id":"b","jobId":"j","runId":"r"}]})"}});
    EXPECT_EQ(failure(client->listInbox(std::nullopt, 10, std::nullopt))->kind(), PlusAPIError::Kind::malformedResponse);

    AgentJobDraft huge = draft;
    // The body exceeds 70,000 bytes and is refused before sending. This test creates no other job,
    // so the empty POST log proves that nothing left the client.
    huge.prompt = QString(70000, u'p');
    const auto tooLarge = failure(client->createJob(huge));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->kind(), PlusAPIError::Kind::tooLarge);
    EXPECT_TRUE(tooLarge->isOutbound());
    EXPECT_TRUE(logged("POST /v1/agents/jobs").empty());

    // Kept for the end, because agents calls made after the flag is off are refused.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"account", {{"flags", {{"agentsEnabled", false}}}}}}));
    EXPECT_EQ(failure(client->listJobs())->code(), PlusErrorCode::moduleDisabled);
}

TEST_F(AgentsPeer, TamperedEnvelopesFromTheServer) {
    const AgentJob job = test::await(client->createJob(draft));
    const QString deviceId = QStringLiteral("linux-me");
    // No device is registered yet, so the run is skipped. The key must be registered before the
    // loop, whose runs need a record to read.
    EXPECT_EQ(run(job.id).at("run").at("status"), "skipped_no_device");
    const AgentDeviceKeyPair key = registerDevice(deviceId);
    using K = AgentEnvelopeOpen::Kind;
    // Each row names the damage the server does to one envelope and the outcome expected. A newer
    // version and a missing recipient have outcomes of their own; the other four count as
    // unreadable.
    const std::pair<const char *, K> rows[] = {{"objectId", K::unreadable},   {"base64", K::unreadable},
                                               {"version", K::needsNewerVersion}, {"recipients", K::notForThisDevice},
                                               {"oversize", K::unreadable},    {"ciphertext", K::unreadable}};
    for (const auto &[tamper, expected] : rows) {
        const Json ran = run(job.id, {{"tamper", tamper}});
        const QString runId = QString::fromStdString(ran.at("run").at("id").get<std::string>());
        const auto record = test::await(client->getResultRecord(QString::fromStdString(ran.at("run").at("resultRecordId").get<std::string>())));
        ASSERT_TRUE(record) << tamper;
        EXPECT_EQ(AgentEnvelopes::open(*record->ciphertext, runId, deviceId, {key}).kind, expected) << tamper;
    }
    // The control case: the same key and device id open an undamaged envelope, so the outcomes
    // above come from the tampering and not from a wrong key.
    const Json clean = run(job.id);
    const auto record = test::await(client->getResultRecord(QString::fromStdString(clean.at("run").at("resultRecordId").get<std::string>())));
    EXPECT_EQ(AgentEnvelopes::open(*record->ciphertext, QString::fromStdString(clean.at("run").at("id").get<std::string>()),
                                   deviceId, {key}).kind,
              K::opened);
}
