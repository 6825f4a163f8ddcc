// Share links as the root wires them over the account tier, against the reference account
// server: a transcript of the root's store shared through the root's service and opened by a
// second private root, signed out; links handed over as arguments; signing out.
#include "sharerootfixture.h"

#include "Pellix_Mac/help/helpscreens.h"

#include <QSignalSpy>

using namespace pellix;
using OpenKind = share::ShareOpenOutcome::Kind;

namespace {

using test::AppRootShare;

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

// The guide and the tips describe share links while the host has a service, with the
// deployment's share host, and drop them once it has none.
TEST_F(AppRootShare, TheHelpDescribesShareLinksWhileTheyAreAvailable) {
    help::HelpScreens *help = root->helpScreens();
    ASSERT_TRUE(help);
    ASSERT_TRUE(host().isAvailable());
    const auto shareTopic = [&]() -> QVariantMap {
        for (const QVariant &topic : help->guideTopics())
            if (topic.toMap().value(u"number"_qs).toInt() == 12) return topic.toMap();
        return {};
    };
    const auto shareCard = [&] {
        for (const QVariant &section : help->tipSections())
            for (const QVariant &card : section.toMap().value(u"cards"_qs).toList())
                if (card.toMap().value(u"title"_qs) == u"Share links (Plus)"_qs) return true;
        return false;
    };
    const QVariantMap topic = shareTopic();
    ASSERT_FALSE(topic.isEmpty());
    EXPECT_EQ(topic.value(u"title"_qs), u"Share links (Plus)"_qs);
    EXPECT_TRUE(topic.value(u"details"_qs).toString().contains(u"browser viewer (share.pellix.test)"_qs));
    EXPECT_TRUE(shareCard());

    QSignalSpy guide(help, &help::HelpScreens::guideTopicsChanged);
    QSignalSpy tips(help, &help::HelpScreens::tipSectionsChanged);
    host().reset();
    EXPECT_FALSE(host().isAvailable());
    EXPECT_GE(guide.count(), 1);
    EXPECT_GE(tips.count(), 1);
    EXPECT_TRUE(shareTopic().isEmpty());
    EXPECT_FALSE(shareCard());
}

}  // namespace
