// The manage, open and pack import models over a real share service, the reference account
// server and a real store.
#include "shareviews/sharemanagemodel.h"
#include "shareviews/shareopenmodel.h"
#include "shareviews/sharepackimportmodel.h"

#include "providerdefaults/modeldefaults.h"
#include "sharepeerfixture.h"
#include "store/agentprofile.h"
#include "store/persona.h"

using namespace pellix;
using namespace pellix::account;
using namespace pellix::share;
using namespace pellix::shareviews;
using Load = ShareManageModel::Load;
using Notice = ShareManageModel::Notice;

namespace {

using namespace pellix::shareviews::peertest;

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

// A revoke whose answer is lost on the way back may have reached the server: it is unconfirmed,
// the link keeps its record and Revoke, and trying again revokes it.
TEST_F(ShareModels, ARevokeWhoseAnswerIsLostIsUnconfirmedAndATryAgainRevokes) {
    const auto made = create(*here->service, transcript(u"Mine"_qs));
    ShareManageModel model(here->service);
    test::await(model.refresh());
    const std::string route = "DELETE /v1/shares/" + made.record.id.toStdString();
    fault({{"route", route}, {"status", 200}, {"bodyBytes", 64}, {"closeAfterBytes", 0}, {"count", 8}});
    test::await(model.revoke(made.record.id));
    EXPECT_EQ(model.notice(), Notice::unconfirmed);
    EXPECT_FALSE(model.busyID());
    EXPECT_TRUE(here->service->record(made.record.id)) << "the delete token stays for another try";
    EXPECT_FALSE(peer.requests(QString::fromStdString(route)).empty()) << "the request reached the server";
    ASSERT_TRUE(peer.clearFaults());

    test::await(model.revoke(made.record.id));
    EXPECT_EQ(model.notice(), Notice::revoked);
    EXPECT_EQ(statusOf(model, made.record.id), ShareStatus::revoked);
}

// A 429 on open carries the server's wait to the outcome; the screen says to try later.
TEST_F(ShareModels, AnOpenAnsweredTooManyCarriesTheServersWait) {
    const auto made = create(*here->service, transcript(u"Talk"_qs));
    const std::string route = "GET /v1/shares/" + made.record.id.toStdString();
    fault({{"route", route}, {"status", 429}, {"code", "rate_limited"}, {"message", "m"}, {"retryAfter", "120"},
           {"count", 8}});
    const ShareOpenOutcome outcome = test::await(here->service->open(made.link));
    EXPECT_EQ(outcome.kind, ShareOpenOutcome::Kind::rateLimited);
    EXPECT_EQ(outcome.retryAfterSeconds, std::optional<qint64>(120));

    ShareOpenModel model(here->service, made.link);
    test::await(model.open());
    ASSERT_TRUE(model.state().result);
    EXPECT_EQ(*model.state().result, ShareOpenResult::error(u"Too many requests. Try again later."_qs));
    ASSERT_TRUE(peer.clearFaults());

    test::await(model.open());
    ASSERT_TRUE(model.state().result);
    EXPECT_EQ(model.state().result->which, ShareOpenResult::Case::conversation) << "it opens once the server answers";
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
