// The manage, open and pack import models over a real share service, the reference account
// server and a real store.
#include "shareviews/sharemanagemodel.h"
#include "shareviews/shareopenmodel.h"
#include "shareviews/sharepackimportmodel.h"

#include "../account/accountfixture.h"
#include "providerdefaults/modeldefaults.h"
#include "share/sharedocument.h"
#include "store/agentprofile.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/persona.h"

#include <QTemporaryDir>

#include <sqlite3.h>

using namespace pellix;
using namespace pellix::account;
using namespace pellix::share;
using namespace pellix::shareviews;
using Load = ShareManageModel::Load;
using Notice = ShareManageModel::Notice;

namespace {

const QString host = u"share.example.test"_qs;

ShareReviewResult transcript(const QString &title) {
    ShareReviewResult r;
    r.document.kind = ShareKind::transcript;
    r.document.title = title;
    r.document.createdAt = u"2026-01-02T03:04:05Z"_qs;
    r.document.messages = {ShareMessage{u"user"_qs, std::nullopt, u"Hello"_qs, false},
                           ShareMessage{u"assistant"_qs, std::nullopt, u"Hi"_qs, false}};
    return r;
}

SharePackAgent packAgent(const QString &name, std::optional<ShareModelSuggestion> suggestion) {
    SharePackAgent a;
    a.name = name;
    a.systemPrompt = u"You help."_qs;
    a.avatarSystemImage = u"star.fill"_qs;
    a.themeColorHex = u"#FF8800"_qs;
    a.modelSuggestion = std::move(suggestion);
    a.suggestedTools = {u"web_search"_qs};
    return a;
}

ShareReviewResult packShare() {
    ShareReviewResult r;
    r.document.kind = ShareKind::agentPack;
    r.document.title = u"Team"_qs;
    r.document.createdAt = u"2026-01-02T03:04:05Z"_qs;
    SharePack pack;
    pack.name = u"Team"_qs;
    pack.agents = {packAgent(u"Writer"_qs, ShareModelSuggestion{u"anthropic"_qs, u"claude-x"_qs}),
                   packAgent(u"Critic"_qs, ShareModelSuggestion{u"gemini"_qs, u"gem-1"_qs})};
    pack.personas = {SharePackPersona{u"Kind"_qs, u"Be kind."_qs, u"heart"_qs, u"#00FF00"_qs}};
    pack.team = SharePackTeam{u"Write a story"_qs, 4};
    r.document.pack = pack;
    return r;
}

// One device of the account: its own registry and pending store over its own key-value store.
struct Device {
    Device(std::shared_ptr<ShareAPI> api, std::shared_ptr<const PlusClock> clock, std::function<std::optional<QString>()> uid,
           const QString &folder) {
        auto kv = std::make_shared<MemoryPlusStore>();
        registry = std::make_shared<ShareRegistry>(kv, clock);
        service = std::make_shared<ShareService>(
            std::move(api), registry, std::make_shared<PendingShareStore>(kv, folder),
            ShareGate{[] { return true; }, [] { return std::optional<bool>(true); }, [uid] { return uid().has_value(); },
                      [] { return PlusClientSupport::implemented(); }},
            []() -> QCoro::Task<void> { co_return; }, uid, clock, ShareRandom::system(), ShareLinks(host));
    }
    std::shared_ptr<ShareRegistry> registry;
    std::shared_ptr<ShareService> service;
};

class ShareModels : public test::AccountPeerTest {
protected:
    void SetUp() override {
        AccountPeerTest::SetUp();
        ASSERT_TRUE(peer.control(u"config"_qs, {{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                                {"shares", {{"shareHost", host.toStdString()}}}}));
        signedInUid = uid;
        here = std::make_unique<Device>(client(), clock, [this] { return signedInUid; }, dir.path() + u"/here"_qs);
    }
    std::shared_ptr<ShareAPIClient> client() {
        auto factory = [this] { return std::static_pointer_cast<PlusHTTPTransport>(transport); };
        return std::make_shared<ShareAPIClient>(
            PlusEndpoint(peer.baseUrl(), false), tokens, std::move(factory), ShareAPIClient::hostRetryPolicy(),
            QString::fromLatin1(ShareAPIClient::hostClientTag), [](double bound) { return bound / 2; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; });
    }
    ShareCreateOutcome create(ShareService &service, ShareReviewResult r) {
        const auto made = test::await(service.create(std::move(r), 7));
        EXPECT_EQ(made.kind, ShareCreateOutcome::Kind::created);
        return made;
    }
    void setStatus(const QString &id, const char *status) {
        ASSERT_TRUE(peer.control(u"shares/"_qs + id + u"/status"_qs, {{"status", status}}));
    }
    void fail(const std::string &route, int status, const std::string &code, int count = 1) {
        fault({{"route", route}, {"status", status}, {"count", count},
               {"body", R"({"error":{"code":")" + code + R"(","message":"m"}})"}});
    }
    static std::optional<ShareStatus> statusOf(const ShareManageModel &m, const QString &id) {
        for (const auto &row : m.rows())
            if (row.summary.id == id) return row.summary.status;
        return std::nullopt;
    }

    QTemporaryDir dir;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::optional<QString> signedInUid;
    std::unique_ptr<Device> here;
};

TEST_F(ShareModels, ManageWithoutAServiceFailsToLoadAndStillForgets) {
    ShareManageModel model(nullptr);
    EXPECT_EQ(model.load(), Load::idle);
    test::await(model.refresh());
    EXPECT_EQ(model.load(), Load::failed);
    EXPECT_TRUE(model.rows().isEmpty());
    test::await(model.revoke(u"x"_qs));
    test::await(model.resumePending());
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.busyID());
    model.discardPending();
    EXPECT_EQ(model.notice(), Notice::pendingDiscarded);
    EXPECT_FALSE(model.link(u"x"_qs));
}

TEST_F(ShareModels, ManageListsEveryStatusWithAndWithoutALocalRecord) {
    const auto mine = create(*here->service, transcript(u"Mine"_qs));
    const auto hidden = create(*here->service, transcript(u"Hidden"_qs));
    const auto revoked = create(*here->service, transcript(u"Revoked"_qs));
    Device other(client(), clock, [this] { return signedInUid; }, dir.path() + u"/other"_qs);
    const auto elsewhere = create(*other.service, transcript(u"Elsewhere"_qs));
    setStatus(hidden.record.id, "hidden");
    setStatus(revoked.record.id, "revoked");

    ShareManageModel model(here->service);
    test::await(model.refresh());
    ASSERT_EQ(model.load(), Load::loaded);
    EXPECT_EQ(model.availability(), ShareAvailability::available);
    ASSERT_EQ(model.rows().size(), 4);
    EXPECT_EQ(model.rows()[0].summary.id, elsewhere.record.id) << "newest first, as the server lists";
    EXPECT_FALSE(model.rows()[0].record) << "no key on this device";
    EXPECT_EQ(model.rows()[3].record->title, u"Mine"_qs);
    EXPECT_EQ(statusOf(model, hidden.record.id), ShareStatus::hidden);
    EXPECT_EQ(statusOf(model, revoked.record.id), ShareStatus::revoked);
    EXPECT_EQ(statusOf(model, mine.record.id), ShareStatus::active);

    const auto link = model.link(mine.record.id);
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, u"https://share.example.test/s/"_qs + mine.record.id + u"#k="_qs + mine.record.key);
    EXPECT_FALSE(model.link(elsewhere.record.id));
}

TEST_F(ShareModels, ARevokeHoldsItsIdWhileBusyAndEndsWithANoticeAndAFreshList) {
    const auto made = create(*here->service, transcript(u"Mine"_qs));
    ShareManageModel model(here->service);
    test::await(model.refresh());
    std::vector<std::optional<QString>> busy;
    QObject::connect(&model, &ShareManageModel::changed, [&] {
        if (busy.empty() || busy.back() != model.busyID()) busy.push_back(model.busyID());
    });
    test::await(model.revoke(made.record.id));
    EXPECT_EQ(busy, (std::vector<std::optional<QString>>{made.record.id, std::nullopt}));
    EXPECT_EQ(model.notice(), Notice::revoked);
    EXPECT_EQ(statusOf(model, made.record.id), ShareStatus::revoked) << "the closing refresh";
    EXPECT_EQ(test::await(here->service->open(made.link)).kind, ShareOpenOutcome::Kind::notAvailable);

    // Every other answer of the server becomes its notice.
    const auto second = create(*here->service, transcript(u"Second"_qs));
    const std::string route = "DELETE /v1/shares/" + second.record.id.toStdString();
    const struct {
        int status;
        const char *code;
        Notice notice;
    } cases[] = {
        {404, "not_found", Notice::gone},
        {429, "rate_limited", Notice::rate},
        {500, "internal", Notice::failed},
    };
    for (const auto &c : cases) {
        fail(route, c.status, c.code, 8);
        test::await(model.revoke(second.record.id));
        EXPECT_EQ(model.notice(), c.notice) << c.status;
        EXPECT_FALSE(model.busyID());
        ASSERT_TRUE(peer.clearFaults());
    }
    model.setNotice(std::nullopt);
    EXPECT_FALSE(model.notice());
}

TEST_F(ShareModels, AListRefreshKeepsItsRowsOnEveryFailureButSigningOut) {
    create(*here->service, transcript(u"Mine"_qs));
    ShareManageModel model(here->service);
    test::await(model.refresh());
    ASSERT_EQ(model.rows().size(), 1);

    std::vector<Load> seen;
    QObject::connect(&model, &ShareManageModel::changed, [&] {
        if (seen.empty() || seen.back() != model.load()) seen.push_back(model.load());
    });
    test::await(model.refresh());
    EXPECT_EQ(seen, (std::vector<Load>{Load::loading, Load::loaded}));
    EXPECT_EQ(model.rows().size(), 1) << "rows stay listed while loading";

    const struct {
        int status;
        const char *code;
        Load load;
    } cases[] = {
        {429, "rate_limited", Load::rateLimited},
        {503, "module_disabled", Load::moduleOff},
        {500, "internal", Load::failed},
    };
    for (const auto &c : cases) {
        fail("GET /v1/shares", c.status, c.code, 8);
        test::await(model.refresh());
        EXPECT_EQ(model.load(), c.load) << c.status;
        EXPECT_EQ(model.rows().size(), 1) << c.status;
        ASSERT_TRUE(peer.clearFaults());
    }

    signedInUid.reset();
    test::await(model.refresh());
    EXPECT_EQ(model.load(), Load::signedOut);
    EXPECT_TRUE(model.rows().isEmpty());
    EXPECT_EQ(model.availability(), ShareAvailability::notSignedIn);
}

TEST_F(ShareModels, AListOfAStoppedServerIsOfflineAndKeepsItsRows) {
    create(*here->service, transcript(u"Mine"_qs));
    ShareManageModel model(here->service);
    test::await(model.refresh());
    peer.stop();
    test::await(model.refresh());
    EXPECT_EQ(model.load(), Load::offline);
    EXPECT_EQ(model.rows().size(), 1);
}

TEST_F(ShareModels, APendingCreateIsRetriedIntoOneShare) {
    ASSERT_TRUE(peer.control(u"shares/drop-next-create"_qs, text::Json::object()));
    EXPECT_EQ(test::await(here->service->create(transcript(u"Dropped"_qs), 7)).kind, ShareCreateOutcome::Kind::unconfirmed);
    ShareManageModel model(here->service);
    test::await(model.refresh());
    ASSERT_TRUE(model.pending());
    EXPECT_EQ(model.pending()->title, u"Dropped"_qs);

    // A retry the server fails again stays pending.
    fail("POST /v1/shares", 500, "internal", 8);
    test::await(model.resumePending());
    EXPECT_EQ(model.notice(), Notice::pendingFailed);
    EXPECT_TRUE(model.pending());
    ASSERT_TRUE(peer.clearFaults());

    std::vector<std::optional<QString>> busy;
    QObject::connect(&model, &ShareManageModel::changed, [&] {
        if (busy.empty() || busy.back() != model.busyID()) busy.push_back(model.busyID());
    });
    test::await(model.resumePending());
    EXPECT_EQ(busy, (std::vector<std::optional<QString>>{u"pending"_qs, std::nullopt}));
    EXPECT_EQ(model.notice(), Notice::pendingDone);
    EXPECT_FALSE(model.pending());
    EXPECT_EQ(peer.controlGet(u"shares/all"_qs)->size(), 1u);
    ASSERT_EQ(model.rows().size(), 1);
    EXPECT_TRUE(model.rows()[0].record) << "the retried create is this device's";

    // Nothing pending any more also reads as done.
    model.setNotice(std::nullopt);
    test::await(model.resumePending());
    EXPECT_EQ(model.notice(), Notice::pendingDone);
}

TEST_F(ShareModels, AForgottenPendingCreateGoesAtOnceWithoutARefresh) {
    ASSERT_TRUE(peer.control(u"shares/drop-next-create"_qs, text::Json::object()));
    EXPECT_EQ(test::await(here->service->create(transcript(u"Dropped"_qs), 7)).kind, ShareCreateOutcome::Kind::unconfirmed);
    ShareManageModel model(here->service);
    test::await(model.refresh());
    ASSERT_TRUE(model.pending());
    const auto lists = peer.requests(u"GET /v1/shares"_qs).size();
    model.discardPending();
    EXPECT_EQ(model.notice(), Notice::pendingDiscarded);
    EXPECT_FALSE(model.pending());
    EXPECT_FALSE(here->service->pendingInfo()) << "the store is cleared too";
    EXPECT_EQ(peer.requests(u"GET /v1/shares"_qs).size(), lists);
}

TEST_F(ShareModels, OpenTrimsOnlyBlanksAndCarriesTheTrimmedLink) {
    const auto made = create(*here->service, transcript(u"Talk"_qs));
    ShareOpenModel model(here->service, std::nullopt);
    EXPECT_TRUE(model.text().isEmpty());
    const struct {
        QString text;
        bool canOpen;
    } cases[] = {
        {u""_qs, false}, {u" \t\r\n "_qs, false}, {QString(QChar(0x00A0)), true}, {u"x"_qs, true},
        {u"\u2003"_qs, true},
    };
    for (const auto &c : cases) {
        model.setText(c.text);
        EXPECT_EQ(model.canOpen(), c.canOpen) << c.text.toStdString();
    }
    EXPECT_FALSE(ShareOpenModel(nullptr, made.link).canOpen()) << "no service";

    model.setText(u"  "_qs + made.link + u"\n"_qs);
    auto opening = model.open();
    EXPECT_EQ(model.state().which, ShareOpenModel::State::Case::loading);
    EXPECT_FALSE(model.canOpen());
    test::await(std::move(opening));
    ASSERT_EQ(model.state().which, ShareOpenModel::State::Case::done);
    const ShareOpenResult &r = *model.state().result;
    EXPECT_EQ(r.which, ShareOpenResult::Case::conversation);
    EXPECT_EQ(r.id, made.record.id);
    EXPECT_EQ(r.title, u"Talk"_qs);
    EXPECT_EQ(r.kind, ShareKind::transcript);
    EXPECT_EQ(r.messageCount, 2);
    EXPECT_TRUE(r.expiresAt);
    EXPECT_EQ(r.link, made.link);
    EXPECT_TRUE(model.canOpen());

    model.reset();
    EXPECT_EQ(model.state().which, ShareOpenModel::State::Case::idle);
    EXPECT_EQ(model.text(), u"  "_qs + made.link + u"\n"_qs);
}

TEST_F(ShareModels, EveryOpenOutcomeHasItsSentenceAndOnlyWellFormedLinksAreReportable) {
    const auto made = create(*here->service, transcript(u"Talk"_qs));
    const QString id = made.record.id;
    const QString otherKey = ShareCodec::encodeKey(QByteArray(32, '\x07'));
    const std::string fetch = "GET /v1/shares/" + id.toStdString();
    const QString cannot = u"This link could not be opened. It may be incomplete or have been changed."_qs;
    const QString gone = u"This link has expired or was removed."_qs;
    const QString bad = u"This is not a Pellix share link."_qs;
    const QString rate = u"Too many requests. Try again later."_qs;
    const struct {
        QString text;
        std::function<void()> arrange;
        QString message;
        std::optional<QString> reportable;
    } cases[] = {
        {ShareLinks(host).build(id, otherKey), {}, cannot, id},
        {ShareLinks(host).build(QString(22, u'Z'), made.record.key), {}, gone, QString(22, u'Z')},
        {u"not a link"_qs, {}, bad, std::nullopt},
        {u"   "_qs, {}, bad, std::nullopt},
        {ShareLinks(host).withoutKey(id), {}, bad, id},
        {made.link, [&] { fail(fetch, 429, "rate_limited", 8); }, rate, std::nullopt},
        {made.link, [&] { fail(fetch, 503, "module_disabled", 8); }, u"Sharing is switched off right now."_qs, std::nullopt},
        {made.link, [&] { fail(fetch, 500, "internal", 8); }, u"The link could not be opened."_qs, std::nullopt},
    };
    for (const auto &c : cases) {
        if (c.arrange) c.arrange();
        ShareOpenModel model(here->service, c.text);
        const auto before = peer.requests().size();
        test::await(model.open());
        if (c.message == bad) EXPECT_EQ(peer.requests().size(), before) << "a bad link reaches no server";
        ASSERT_TRUE(model.state().result) << c.text.toStdString();
        EXPECT_EQ(*model.state().result, ShareOpenResult::error(c.message, c.reportable)) << c.text.toStdString();
        ASSERT_TRUE(peer.clearFaults());
    }

    ShareOpenModel none(nullptr, made.link);
    test::await(none.open());
    EXPECT_EQ(*none.state().result,
              ShareOpenResult::error(u"This version cannot open share links. Open it in your browser instead."_qs));
    test::await(none.report(id, ShareReportReason::other, std::nullopt));
    EXPECT_EQ(none.reportState().which, ShareOpenModel::ReportState::Case::idle);

    peer.stop();
    ShareOpenModel offline(here->service, made.link);
    test::await(offline.open());
    EXPECT_EQ(offline.state().result->message, u"Could not reach the server. Check your connection."_qs);
}

TEST_F(ShareModels, AReportSendsNoKeyAndTheNextOpenClearsItsSentence) {
    const auto made = create(*here->service, transcript(u"Talk"_qs));
    ShareOpenModel model(here->service, made.link);
    std::vector<ShareOpenModel::ReportState::Case> seen;
    QObject::connect(&model, &ShareOpenModel::changed, [&] {
        if (seen.empty() || seen.back() != model.reportState().which) seen.push_back(model.reportState().which);
    });
    test::await(model.report(made.record.id, ShareReportReason::spamOrScam, u"it is "_qs + made.link));
    EXPECT_EQ(seen, (std::vector{ShareOpenModel::ReportState::Case::sending, ShareOpenModel::ReportState::Case::done}));
    EXPECT_EQ(model.reportState().sentence, u"Thank you. Your report was received."_qs);
    const auto reports = peer.controlGet(u"shares/reports"_qs);
    ASSERT_TRUE(reports && reports->size() == 1);
    EXPECT_EQ((*reports)[0].at("reason").get<std::string>(), "spam_or_scam");
    EXPECT_EQ((*reports)[0].dump().find(made.record.key.toStdString()), std::string::npos);

    test::await(model.open());
    EXPECT_EQ(model.reportState().which, ShareOpenModel::ReportState::Case::idle);

    test::await(model.report(QString(22, u'Z'), ShareReportReason::other, std::nullopt));
    EXPECT_EQ(model.reportState().sentence, u"This content is no longer available."_qs);
    ASSERT_TRUE(peer.control(u"config"_qs, {{"shares", {{"reportsPerAddress", 1}}}}));
    test::await(model.report(made.record.id, ShareReportReason::other, std::nullopt));
    EXPECT_EQ(model.reportState().sentence, u"Too many reports from this network. Try again later."_qs);
    peer.stop();
    test::await(model.report(made.record.id, ShareReportReason::other, std::nullopt));
    EXPECT_EQ(model.reportState().sentence, u"Could not send the report. Check your connection."_qs);
}

// The pack import over a real store file.
class SharePackImport : public ShareModels {
protected:
    void SetUp() override {
        ShareModels::SetUp();
        path = dir.filePath(u"default.store"_qs);
        auto c = store::ModelContainer::open(path);
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        made = create(*here->service, packShare());
    }
    ShareOpenResult opened() {
        ShareOpenModel open(here->service, made.link);
        test::await(open.open());
        EXPECT_EQ(open.state().result->which, ShareOpenResult::Case::pack);
        return *open.state().result;
    }
    std::unique_ptr<SharePackImportModel> model(QSet<QString> ready = {}) {
        const ShareOpenResult r = opened();
        return std::make_unique<SharePackImportModel>(r.id, r.pack, r.importedBefore, here->service,
                                                      [ready](const QString &p) { return ready.contains(p); });
    }
    qint64 count(const char *table) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt *st = nullptr;
        qint64 n = -1;
        if (sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }
    void exec(const char *sql) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    QString path;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    ShareCreateOutcome made;
};

TEST_F(SharePackImport, EverythingIsTickedAtFirstAndNothingTickedAddsNothing) {
    auto m = model();
    EXPECT_EQ(m->selection(), (SharePackSelection{{0, 1}, {0}, false}));
    EXPECT_FALSE(m->nothingSelected());
    EXPECT_TRUE(m->hasModelSuggestions());
    EXPECT_FALSE(m->importedBefore());
    EXPECT_FALSE(m->riskLines().isEmpty());
    m->setAgent(0, false);
    m->setAgent(1, false);
    m->setPersona(0, false);
    EXPECT_TRUE(m->nothingSelected());
    m->confirm(*context);
    EXPECT_EQ(m->state().which, SharePackImportModel::State::Case::preview);
    EXPECT_EQ(count("AgentProfile"), 0);
    EXPECT_EQ(count("Persona"), 0);
}

TEST_F(SharePackImport, SuggestedModelsOnlyForAProviderWithAKeyAndToolsAlwaysOff) {
    auto m = model({u"gemini"_qs});
    const QString openai = providers::ModelDefaults::standard(u"openai"_qs);
    EXPECT_EQ(m->preview(1).providerId, u"openai"_qs) << "suggestions are off at first";
    m->setUseSuggestedModels(true);
    EXPECT_EQ(m->preview(0).providerId, u"openai"_qs) << "anthropic has no key";
    EXPECT_EQ(m->preview(1).providerId, u"gemini"_qs);
    m->confirm(*context);
    ASSERT_EQ(m->state().which, SharePackImportModel::State::Case::done);
    EXPECT_EQ(m->state().sentence, u"Added 2 agents and 1 persona. Tools are off for imported agents; you can turn them on in each agent's settings, as for any agent."_qs);

    auto agents = context->fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(agents && agents->size() == 2);
    for (const auto &a : *agents) {
        EXPECT_EQ(a->useTools(), std::optional<bool>(false));
        EXPECT_EQ(a->enabledMCPServers(), std::optional<QStringList>(QStringList{}));
        if (a->name() == u"Writer"_qs) EXPECT_EQ(a->model(), openai);
        else EXPECT_EQ(a->model(), u"gem-1"_qs);
    }
    EXPECT_EQ(count("Persona"), 1);

    m->confirm(*context);
    EXPECT_EQ(count("AgentProfile"), 2) << "a second confirm adds nothing";
    EXPECT_TRUE(opened().importedBefore) << "the import was recorded";
}

TEST_F(SharePackImport, OneAgentAndNoPersonaTakeTheirPluralsAndAFailedSaveLeavesNothing) {
    auto m = model();
    m->setAgent(1, false);
    m->setPersona(0, false);
    m->confirm(*context);
    EXPECT_EQ(m->state().sentence, u"Added 1 agent and 0 personas. Tools are off for imported agents; you can turn them on in each agent's settings, as for any agent."_qs);

    exec("CREATE TRIGGER refuse_persona BEFORE INSERT ON Persona BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    auto ctx = container->makeContext();
    ASSERT_TRUE(ctx.has_value());
    auto failing = model();
    EXPECT_TRUE(failing->importedBefore());
    failing->confirm(**ctx);
    EXPECT_EQ(failing->state().which, SharePackImportModel::State::Case::failed);
    EXPECT_EQ(count("AgentProfile"), 1) << "only the first import";
    EXPECT_EQ(count("Persona"), 0);
}

}  // namespace
