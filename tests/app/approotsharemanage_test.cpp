// The share screens as the root assembles them, against the reference account server: a received
// pack imported through the received-link sheet, and a link revoked from the settings page.
#include "settingswindow.h"
#include "sharerootfixture.h"

#include "share/sharedocument.h"
#include "shareviews/shareentrypoints.h"
#include "shareviews/sharemanagescreen.h"
#include "shareviews/sharepackimportscreen.h"
#include "store/agentprofile.h"

using namespace pellix;

namespace {

using test::AppRootShare;

// Fills a review result by hand, so the pack reaches the service without any review having run.
// The agent suggests one tool, web_search, which gives the import test something that could have
// been left on.
share::ShareReviewResult aPack() {
    share::SharePackAgent agent;
    agent.name = QStringLiteral("Researcher");
    agent.systemPrompt = QStringLiteral("Find sources.");
    agent.avatarSystemImage = QStringLiteral("magnifyingglass");
    agent.themeColorHex = QStringLiteral("#3366FF");
    agent.suggestedTools = {QStringLiteral("web_search")};
    share::SharePack pack;
    pack.name = QStringLiteral("Research team");
    pack.agents = {agent};
    share::ShareReviewResult r;
    r.document.kind = share::ShareKind::agentPack;
    r.document.title = QStringLiteral("Research team");
    r.document.createdAt = QStringLiteral("2026-01-02T03:04:05Z");
    r.document.pack = pack;
    return r;
}

TEST_F(AppRootShare, AReceivedPackImportsWithToolsOffThroughTheRoot) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto service = host().service();
    auto creating = service->create(aPack(), 7);
    const share::ShareCreateOutcome made = test::await(std::move(creating), std::chrono::seconds(60));
    ASSERT_EQ(made.kind, share::ShareCreateOutcome::Kind::created);

    shareviews::ShareEntryPoints *entries = root->shareEntryPoints();
    ASSERT_TRUE(entries);
    // Checked before the link is handed over, so the sheet found afterwards can only come from
    // handleArguments().
    EXPECT_FALSE(entries->incoming());
    root->handleArguments({made.link});
    ASSERT_TRUE(entries->incoming()) << "the received-link sheet shows";
    shareviews::ShareOpenScreen *open = entries->incoming();
    EXPECT_EQ(open->text(), made.link);
    // No window is loaded in this test, so it calls appeared() itself and then polls until the
    // fetched share turns out to be a pack.
    open->appeared();
    ASSERT_TRUE(test::runUntil([&] { return open->resultCase() == u"pack"_qs; }, std::chrono::seconds(30)));
    EXPECT_EQ(open->packHeading(), u"Agent pack: Research team"_qs);

    // Made with a null parent, the screen belongs to the unique_ptr alone; `pack` is a typed view
    // of the same object and must not be deleted.
    std::unique_ptr<QObject> owned(open->makePackScreen(nullptr));
    auto *pack = qobject_cast<shareviews::SharePackImportScreen *>(owned.get());
    ASSERT_TRUE(pack);
    EXPECT_TRUE(pack->addEnabled());
    pack->add();
    // Read straight after add() with no wait, so the import has to finish within that call.
    ASSERT_EQ(pack->stage(), u"done"_qs);

    auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
    ASSERT_TRUE(agents);
    std::shared_ptr<store::AgentProfile> imported;
    for (const auto &a : *agents)
        if (a->name() == u"Researcher"_qs) imported = a;
    ASSERT_TRUE(imported);
    // Both fields are optionals, and an unset one would fail here: the import must store an
    // explicit false and an explicit empty server list.
    EXPECT_EQ(imported->useTools(), std::optional<bool>(false));
    EXPECT_EQ(imported->enabledMCPServers(), std::optional<QStringList>(QStringList{}));

    entries->incomingClosed();
    EXPECT_FALSE(host().incomingLink());
    EXPECT_FALSE(entries->incoming());
}

TEST_F(AppRootShare, RevokingALinkThroughTheSettingsScreen) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    const share::ShareCreateOutcome made = shareAChat();
    ASSERT_EQ(made.kind, share::ShareCreateOutcome::Kind::created);

    // The settings window's Share Links page, as the application shows it.
    QQmlApplicationEngine engine;
    // The engine is local while the root belongs to the fixture, so the window is destroyed before
    // the objects it shows.
    test::loadAppWindow(engine, *root);
    QQuickItem *panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);
    panes->setProperty("selected", QStringLiteral("Share Links"));
    QQuickItem *view = nullptr;
    // The page is built some time after the selection changes. The assignment inside the condition
    // leaves `view` set once the wait succeeds.
    ASSERT_TRUE(test::runUntil([&] { return (view = test::findItem(panes, QStringLiteral("share.manage"))); }));
    auto *screen = qobject_cast<shareviews::ShareManageScreen *>(qvariant_cast<QObject *>(view->property("screen")));
    ASSERT_TRUE(screen);
    // False both for a missing row and for a row that offers no Revoke. The first wait therefore
    // also covers the loading of the list, and the check after the revocation holds whether the
    // row stays or goes.
    const auto rowShown = [&] {
        for (const auto &row : screen->rows())
            if (row.toMap().value(u"id"_qs) == made.record.id) return row.toMap().value(u"revokeShown"_qs).toBool();
        return false;
    };
    ASSERT_TRUE(test::runUntil(rowShown, std::chrono::seconds(30)));

    // Asking only raises the confirmation; the revocation itself starts with confirmRevoke().
    screen->askRevoke(made.record.id);
    ASSERT_TRUE(screen->confirming());
    screen->confirmRevoke();
    // Waits for the notice and for the busy mark to clear, so the checks below read a settled
    // screen.
    ASSERT_TRUE(test::runUntil([&] { return screen->noticeShown() && !screen->model().busyID(); }, std::chrono::seconds(30)));
    EXPECT_EQ(screen->noticeText(), u"Link revoked."_qs);
    EXPECT_FALSE(rowShown()) << "a revoked link has no Revoke";

    // A later fetch reaches the peer, which no longer serves it (its 404 is the service's notAvailable).
    auto service = host().service();
    auto opening = service->open(made.link);
    EXPECT_EQ(test::await(std::move(opening)).kind, share::ShareOpenOutcome::Kind::notAvailable);
    // The outcome alone could have been decided locally; the recorded request shows that the peer
    // was asked for this id.
    const auto fetches = peer.requests(u"GET /v1/shares/"_qs + made.record.id);
    EXPECT_FALSE(fetches.empty());
}

}  // namespace
