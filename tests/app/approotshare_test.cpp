// Share links as the root wires them over the account tier, against the reference account
// server: a transcript of the root's store shared through the root's service and opened by a
// second private root, signed out; links handed over as arguments; signing out.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "share/sharehost.h"
#include "share/sharereview.h"
#include "share/sharesources.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using OpenKind = share::ShareOpenOutcome::Kind;

namespace {

const QString address = QStringLiteral("sharer@example.test");

store::Date now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

class AppRootShare : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                {"shares", {{"shareHost", "share.pellix.test"}}}}))
            << peer.errorString().toStdString();
        root = makeRoot();
        ASSERT_TRUE(host().service()) << "built with the account tier";
    }
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    std::unique_ptr<app::AppRoot> makeRoot() {
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        environment.openURL = [](const QUrl &) { return true; };
        return test::makeRoot(std::move(environment));
    }
    share::ShareHost &host() const { return *root->account()->share; }
    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    void signIn() {
        const auto before = peer.mails(address).size();
        runtime()->sendEmailLink(address);
        ASSERT_TRUE(test::runUntil([&] { return peer.mails(address).size() > before; }, std::chrono::seconds(20)));
        root->handleArguments({QString::fromStdString(peer.mails(address).back().at("link").get<std::string>())});
        ASSERT_TRUE(test::runUntil([&] { return host().live()->uid().has_value(); }, std::chrono::seconds(20)));
    }
    // A chat of the root's store, shared through the root's service.
    share::ShareCreateOutcome shareAChat() {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Trip plans"));
        thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user,
                                                       QStringLiteral("Where shall we go?"), now()));
        thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant,
                                                       QStringLiteral("The coast, in May."), now()));
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        const share::ShareReviewSource source = share::ShareSources::transcript(*thread);
        share::ShareReviewChoices choices;
        choices.title = source.defaultTitle;
        const share::ShareReviewResult reviewed = share::ShareReview().analyze(source, choices, QDateTime::currentDateTimeUtc());
        EXPECT_TRUE(reviewed.canCreate());
        auto service = host().service();
        auto creating = service->create(reviewed, 7);
        return test::await(std::move(creating), std::chrono::seconds(60));
    }

    test::AccountServerPeer peer;
    // A data root of its own for a second root, outliving the root made over it.
    QTemporaryDir secondDataRoot{qEnvironmentVariable("PELLIX_DATA_ROOT") + QStringLiteral("/second-XXXXXX")};
    std::unique_ptr<app::AppRoot> root;
};

TEST_F(AppRootShare, ATranscriptIsSharedAndOpenedThroughTheRoot) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const share::ShareCreateOutcome created = shareAChat();
    ASSERT_EQ(created.kind, share::ShareCreateOutcome::Kind::created);
    EXPECT_TRUE(created.link.startsWith(u"https://share.pellix.test/s/"_qs));
    EXPECT_EQ(host().service()->record(created.record.id), created.record);
    // The key stayed here: nothing the peer received holds it.
    const std::string key = created.record.key.toStdString();
    const auto bodies = peer.controlGet(QStringLiteral("shares/bodies"));
    ASSERT_TRUE(bodies && !bodies->empty());
    for (const auto &row : *bodies) {
        if (!row.at("body").is_null()) EXPECT_EQ(row.at("body").get<std::string>().find(key), std::string::npos);
    }

    // A second private root, never signed in, takes the link as a launch argument and opens it.
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    ASSERT_TRUE(secondDataRoot.isValid());
    qputenv("PELLIX_DATA_ROOT", secondDataRoot.path().toUtf8());
    root = makeRoot();
    ASSERT_TRUE(host().service());
    EXPECT_FALSE(host().live()->uid());
    root->handleArguments({QStringLiteral("  ") + created.link + QStringLiteral("\n")});
    ASSERT_TRUE(host().incomingLink());
    EXPECT_EQ(host().incomingLink()->link, created.link);
    auto service = host().service();
    auto opening = service->open(host().incomingLink()->link);
    const share::ShareOpenOutcome opened = test::await(std::move(opening), std::chrono::seconds(60));
    ASSERT_EQ(opened.kind, OpenKind::opened);
    ASSERT_TRUE(opened.share);
    EXPECT_EQ(opened.share->kind(), share::ShareKind::transcript);
    EXPECT_EQ(opened.share->title, u"Trip plans"_qs);
    EXPECT_EQ(opened.share->messageCount, 2);
    EXPECT_EQ(opened.viewCount, 1);
}

TEST_F(AppRootShare, AShareLinkArgumentBecomesTheIncomingLinkAndWaitsUntilTaken) {
    const QString link = u"https://share.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA#k="_qs + QString(43, u'A');
    // Signed out, the link waits for the screens.
    root->handleArguments({link});
    ASSERT_TRUE(host().incomingLink());
    const QString id = host().incomingLink()->id;
    EXPECT_EQ(host().incomingLink()->link, link);
    for (const QString &refused : {u"https://other.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA#k=x"_qs,
                                   u"http://share.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA#k=x"_qs}) {
        root->handleArguments({refused});
        EXPECT_EQ(host().incomingLink()->id, id) << refused.toStdString();
    }
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(host().incomingLink()->id, id) << "nothing takes the link but the screens";
    host().setIncomingLink(std::nullopt);
    EXPECT_FALSE(host().incomingLink());

    // A link of the share host whose key is no key is refused when opened, and sends nothing.
    root->handleArguments({u"https://share.pellix.test/s/AAAAAAAAAAAAAAAAAAAAAA#k=short"_qs});
    ASSERT_TRUE(host().incomingLink());
    auto service = host().service();
    auto opening = service->open(host().incomingLink()->link);
    EXPECT_EQ(test::await(std::move(opening)).kind, OpenKind::badLink);
    EXPECT_TRUE(peer.requests(QStringLiteral("GET /v1/shares/AAAAAAAAAAAAAAAAAAAAAA")).empty());
}

TEST_F(AppRootShare, SigningOutDropsTheShareRecords) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const share::ShareCreateOutcome created = shareAChat();
    ASSERT_EQ(created.kind, share::ShareCreateOutcome::Kind::created);
    auto service = host().service();
    service->markImported(QStringLiteral("BBBBBBBBBBBBBBBBBBBBBB"));
    ASSERT_TRUE(service->record(created.record.id));

    runtime()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !runtime()->state().user; }, std::chrono::seconds(20)));
    ASSERT_TRUE(test::runUntil([&] { return !service->record(created.record.id); }, std::chrono::seconds(10)));
    EXPECT_FALSE(host().live()->uid());
    // The imported ids stay: they say which packs this device already took.
    share::ShareRegistry registry(root->account()->kv, root->account()->clock);
    EXPECT_EQ(registry.wasImported(QStringLiteral("BBBBBBBBBBBBBBBBBBBBBB")), true);
    // The share itself stays on the account's server, listed under it.
    EXPECT_EQ(peer.controlGet(QStringLiteral("shares/all"))->size(), 1u);
}

}  // namespace
