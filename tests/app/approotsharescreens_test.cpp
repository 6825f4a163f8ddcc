// The share flow in the assembled application against the reference account server: a chat's
// Export menu offers "Share link…", the review sheet over the main window masks a finding, and
// the link it shows opens the ciphertext the server holds.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/chatwindow/macchattoolbar.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/discussionscreens/discussionreportviewmodel.h"
#include "Pellix_Mac/discussionscreens/discussionscreens.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "settingswindow.h"
#include "accountviews/plusview.h"
#include "budget/aiconsentmanager.h"
#include "discussion/discussionreport.h"
#include "guisupport/finditem.h"
#include "share/sharecodec.h"
#include "share/sharehost.h"
#include "share/sharelinks.h"
#include "shareviews/shareflow.h"
#include "shareviews/sharereviewmodel.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/persona.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// The account's own address. It differs from the one written in the chat, so a finding or a leak
// of the chat's address can't be confused with it.
const QString address = QStringLiteral("sharer@example.test");

// Runs a root whose account tier points at a local reference server. Tests that need a window load
// it into an engine of their own, which goes out of scope before the fixture destroys the root.
// Signing in is left to each test, because the signed-out state is also under test.
class AppRootShareScreens : public ::testing::Test {
protected:
    void SetUp() override {
        // The peer has to be running before the root is built, because its deployment goes into
        // the environment the root is made from. A failed start ends SetUp here and leaves `root`
        // null.
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                {"shares", {{"shareHost", "share.pellix.test"}}}}))
            << peer.errorString().toStdString();
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        // Reports success without opening anything, so no test launches a browser.
        environment.openURL = [](const QUrl &) { return true; };
        root = test::makeRoot(std::move(environment));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    void TearDown() override {
        // `root` is null when SetUp stopped early. Otherwise the launch work must run out before
        // the root is destroyed.
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    share::ShareHost &host() const { return *root->account()->share; }
    void signIn() {
        // A fatal assertion in a helper returns only from that helper, hence the wrapper here and
        // again around each call of signIn().
        ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address));
        // Opening the link is not the end of it: the share host must also see the account's uid,
        // which is what the tests go on to rely on.
        ASSERT_TRUE(test::runUntil([&] { return host().live()->uid().has_value(); }, 60s));
    }
    // A chat of the root's store, shown in the main window.
    chatwindow::MacChatView *openChat(const std::shared_ptr<store::ChatThread> &thread) {
        root->mainWindow()->selectThread(thread->id());
        chatwindow::MacChatView *screen = nullptr;
        // The chat screen may not exist yet when the selection changes. On a timeout the pointer
        // stays null, and callers assert on the result.
        test::runUntil([&] { return (screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); });
        return screen;
    }
    // A new chat, saved in the root's store.
    std::shared_ptr<store::ChatThread> newThread(const QString &title) {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(title);
        root->context().insert(thread);
        // EXPECT, not ASSERT, because a fatal assertion can't be used in a function that returns a
        // value.
        EXPECT_TRUE(root->context().save().has_value());
        return thread;
    }
    // Looks the entry up by its action, not its label or position. An empty result means the menu
    // doesn't offer sharing, so the same helper serves the tests of presence and of absence.
    std::optional<QVariantMap> shareEntry(chatwindow::MacChatToolbar &toolbar) {
        for (const auto &e : toolbar.exportMenu())
            if (e.toMap().value(QStringLiteral("action")) == QStringLiteral("shareLink")) return e.toMap();
        return std::nullopt;
    }

    // The application's window over the root, loaded into `engine`.
    QQuickWindow *loadWindow(QQmlApplicationEngine &engine) {
        test::loadAppWindow(engine, *root);
        // Returns null when loading didn't give exactly one root object, or when that object is no
        // window; callers assert on it.
        if (engine.rootObjects().size() != 1) return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        if (window) window->resize(1100, 900);
        return window;
    }
    // Waits until the item both exists and is visible. The test is repeated after the wait because
    // a timeout can leave `item` pointing to something found but hidden, which must come back as
    // null.
    static QQuickItem *shownItem(QQuickWindow *window, const QString &name) {
        QQuickItem *item = nullptr;
        test::runUntil([&] { return (item = test::findItem(window->contentItem(), name)) && item->isVisible(); });
        return item && item->isVisible() ? item : nullptr;
    }

    // Declared before `root`, so it is destroyed after it: the server outlives the root that talks
    // to it.
    test::AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
};

TEST_F(AppRootShareScreens, ASharedChatBecomesALinkThroughTheRoot) {
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto thread = newThread(QStringLiteral("Trip plans"));
    // The message holds an address to be masked and a phrase that must survive. Both are looked
    // for in the decrypted share at the end.
    auto asked = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user,
                                          QStringLiteral("Write to ann@example.com about the coast"), store::currentDate(),
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0);
    // The thread was saved without messages, so the message is attached, inserted and saved in a
    // second step before the chat is opened.
    asked->setThread(thread);
    root->context().insert(asked);
    ASSERT_TRUE(root->context().save().has_value());

    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1100, 900);
    chatwindow::MacChatView *screen = openChat(thread);
    ASSERT_TRUE(screen);

    // The Export menu's entry, while sharing is available.
    ASSERT_TRUE(root->shareFlow()->available());
    const auto entry = shareEntry(*screen->toolbar());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value(QStringLiteral("label")), QStringLiteral("Share link\u2026"));
    EXPECT_EQ(entry->value(QStringLiteral("symbol")), QStringLiteral("link"));
    screen->toolbar()->trigger(QStringLiteral("shareLink"), {});
    shareviews::ShareReviewModel *sheet = root->shareFlow()->sheet();
    // trigger() must put the sheet's model in place at once, while the item that draws it is built
    // later and has to be polled for.
    ASSERT_TRUE(sheet);
    QQuickItem *sheetItem = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (sheetItem = test::findItem(window->contentItem(), QStringLiteral("share.sheet"))); }));
    // Unlike the signed-out test, this one never calls appeared(): the shown form has to ask for
    // availability itself before Create is allowed.
    ASSERT_TRUE(test::runUntil([&] { return sheet->canCreate(); }, 20s)) << "the form asked the service on showing";

    // The e-mail address is a warning: masked on request, then the link is made.
    ASSERT_EQ(sheet->result().findings.size(), 1);
    // This is a copy, so its `masked` stays false whatever happens later. The check after the
    // click therefore reads the result from the sheet again.
    const auto finding = sheet->result().findings.front();
    EXPECT_FALSE(finding.masked);
    // The inner lookup finds the row named after this finding's key, and the outer one finds the
    // mask button within that row.
    QQuickItem *mask = test::findItem(test::findItem(sheetItem, QStringLiteral("share.finding.") + finding.key),
                                      QStringLiteral("share.finding.mask"));
    ASSERT_TRUE(mask);
    // Emits the button's signal directly, so the press doesn't depend on layout or on what is
    // drawn above it.
    QMetaObject::invokeMethod(mask, "clicked");
    ASSERT_TRUE(sheet->result().findings.front().masked);
    QMetaObject::invokeMethod(test::findItem(sheetItem, QStringLiteral("share.review.create")), "clicked");
    // Creation finishes asynchronously; on a timeout the sheet's own failure text is printed as
    // the reason.
    ASSERT_TRUE(test::runUntil([&] { return sheet->stageName() == QStringLiteral("created"); }, 60s)) << sheet->failureText().toStdString();
    QQuickItem *shown = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (shown = test::findItem(sheetItem, QStringLiteral("share.created.link"))); }));
    // The link is taken from the text on screen, not from the service's record, so everything
    // below tests what a user would copy.
    const QString link = shown->property("text").toString();
    EXPECT_TRUE(link.startsWith(QStringLiteral("https://share.pellix.test/s/")));

    // The peer holds one share; its ciphertext opens with the shown key to what was reviewed.
    const auto parsed = share::ShareLinks(QStringLiteral("share.pellix.test")).parse(link);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(peer.controlGet(QStringLiteral("shares/all"))->size(), 1u);
    std::optional<QByteArray> plaintext;
    const auto bodies = peer.controlGet(QStringLiteral("shares/bodies"));
    ASSERT_TRUE(bodies);
    for (const auto &row : *bodies) {
        // The peer's list can also hold requests without a body or of another method, and these
        // are skipped. Each remaining row must carry a ciphertext that decodes and opens.
        if (row.at("method") != "POST" || row.at("body").is_null()) continue;
        const auto body = text::Json::parse(row.at("body").get<std::string>());
        const auto blob = share::ShareCodec::decodeBlob(QString::fromStdString(body.at("ciphertext").get<std::string>()));
        ASSERT_TRUE(blob);
        // The key comes from the displayed link and the blob from the server, so a successful open
        // ties the two together.
        const auto opened = share::ShareCodec::open(*blob, *share::ShareCodec::decodeKey(parsed.valid->key));
        ASSERT_TRUE(opened.has_value());
        plaintext = *opened;
    }
    // Guards against a loop that skipped every row and so checked nothing.
    ASSERT_TRUE(plaintext);
    // The text and title must be present as well, since a missing address alone would also be true
    // of an empty document.
    EXPECT_TRUE(plaintext->contains("about the coast"));
    EXPECT_TRUE(plaintext->contains("Trip plans"));
    EXPECT_FALSE(plaintext->contains("ann@example.com"));

    // Done closes the sheet.
    QMetaObject::invokeMethod(test::findItem(sheetItem, QStringLiteral("share.created.done")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("share.sheet")); }));
    EXPECT_FALSE(root->shareFlow()->sheet());
}

// signIn() is never called, so the first root has the account tier but no user. The menu entry is
// still offered, and the refusal comes only in the sheet. The last part swaps in a root without
// the tier, where the entry itself must be gone.
TEST_F(AppRootShareScreens, SignedOutTheSheetSaysSoAndWithoutTheTierNoEntryShows) {
    chatwindow::MacChatView *screen = openChat(newThread(QStringLiteral("Chat")));
    ASSERT_TRUE(screen);
    ASSERT_TRUE(shareEntry(*screen->toolbar()));
    screen->toolbar()->trigger(QStringLiteral("shareLink"), {});
    ASSERT_TRUE(root->shareFlow()->sheet());
    // No window is loaded yet, so nothing shows the sheet; the test makes the call and waits for
    // the availability answer before reading it.
    auto showing = root->shareFlow()->sheet()->appeared();
    test::await(std::move(showing));
    EXPECT_EQ(root->shareFlow()->sheet()->availability(), share::ShareAvailability::notSignedIn);
    EXPECT_FALSE(root->shareFlow()->sheet()->canCreate());
    // Closes this sheet so that the trigger below opens a fresh one over the window.
    root->shareFlow()->close();

    // On screen, with the tier's runtime installed, "Open Pellix Plus" leads to the account screen.
    {
        ASSERT_TRUE(root->plusHost()->runtime());
        // The engine lives only in this block, so the window and its items are gone well before
        // root.reset() frees the objects they show.
        QQmlApplicationEngine engine;
        QQuickWindow *window = loadWindow(engine);
        ASSERT_TRUE(window);
        screen->toolbar()->trigger(QStringLiteral("shareLink"), {});
        ASSERT_TRUE(shownItem(window, QStringLiteral("share.review.blocked")));
        QQuickItem *openPlus = shownItem(window, QStringLiteral("share.review.openplus"));
        ASSERT_TRUE(openPlus);
        QMetaObject::invokeMethod(openPlus, "clicked");
        QQuickItem *account = shownItem(window, QStringLiteral("share.account"));
        ASSERT_TRUE(account);
        EXPECT_TRUE(test::findItem(account, QStringLiteral("plus.screen")));
        // The cast checks that the embedded account page is backed by a real PlusView, not just
        // that an item of the right name was drawn.
        EXPECT_TRUE(qobject_cast<accountviews::PlusView *>(account->property("screen").value<QObject *>()));
        root->shareFlow()->close();
        ASSERT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("share.sheet")); }));
    }

    // The agent list's "Share agents as a link…": nothing over the built-in personas alone, a
    // pack once a persona of the user's is there.
    auto *list = root->agentScreens()->agentList();
    ASSERT_TRUE(list->canShare());
    // A failed fetch counts as false. An empty store counts as true, because all_of holds for an
    // empty range; there too, nothing of the user's could be shared.
    auto builtIn = [&] {
        auto rows = root->context().fetch(store::FetchDescriptor<store::Persona>{});
        return rows && std::all_of(rows->begin(), rows->end(), [](const auto &p) { return p->isBuiltIn(); });
    };
    // The refusal is checked only when the store really holds nothing of the user's. With any
    // agent or own persona present, shareAgents() would have something to pack and this check
    // would not apply.
    if (root->mainWindow()->allAgents().isEmpty() && builtIn()) {
        list->shareAgents();
        EXPECT_FALSE(root->shareFlow()->sheet());
    }
    root->context().insert(store::Persona::make(text::makeUUIDString(), QStringLiteral("Guide"), QStringLiteral("Guide me"),
                                                 QStringLiteral("person"), QStringLiteral("#336699"), false, store::currentDate()));
    ASSERT_TRUE(root->context().save().has_value());
    list->shareAgents();
    ASSERT_TRUE(root->shareFlow()->sheet());
    EXPECT_EQ(root->shareFlow()->sheet()->baseSource().kind, share::ShareKind::agentPack);
    // Read while the sheet is still open, because the list is reached through it. any_of allows
    // for other personas in the pack beside the new one.
    const auto &personas = root->shareFlow()->sheet()->baseSource().pack->personas;
    EXPECT_TRUE(std::any_of(personas.begin(), personas.end(), [](const auto &p) { return p.name == QStringLiteral("Guide"); }));
    root->shareFlow()->close();

    // A root without the account tier: the gate stays closed.
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    // Made without an environment, and so without the peer's deployment that SetUp supplies. The
    // old root is destroyed first, so the two never exist side by side.
    root = test::makeRoot();
    EXPECT_FALSE(root->shareFlow()->available());
    // `screen` pointed into the destroyed root and must be replaced before it is used again.
    screen = openChat(newThread(QStringLiteral("Chat")));
    ASSERT_TRUE(screen);
    EXPECT_FALSE(shareEntry(*screen->toolbar()));
}

// Works signed out, because it checks only which source each entry hands to the sheet; no link is
// created.
TEST_F(AppRootShareScreens, TheDiscussionReportsShareEntriesOpenTheSheetWithTheirSources) {
    auto thread = store::ChatThread::make(text::makeUUIDString(), QStringLiteral("Launch"), store::currentDate(),
                                          store::ThreadMode::agentGroup, std::nullopt);
    // The report is stored on the thread as JSON, so the report sheet has one to show. Its
    // decision and the message below are the values later expected in the two share sources.
    discussion::DiscussionReport stored;
    stored.executiveSummary = QStringLiteral("We ship.");
    stored.decisions = {QStringLiteral("Ship in May")};
    stored.generatedAt = store::currentDate();
    thread->setReportDataJSON(stored.toJSON());
    root->context().insert(thread);
    auto said = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("May suits us."),
                                         store::currentDate(), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Ada"));
    said->setThread(thread);
    root->context().insert(said);
    ASSERT_TRUE(root->context().save().has_value());

    QQmlApplicationEngine engine;
    QQuickWindow *window = loadWindow(engine);
    ASSERT_TRUE(window);
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    // The replay is selected through the view model, while the report is opened by its button in
    // the window.
    root->mainWindow()->setSelectedReplay(thread);
    QQuickItem *reportButton = shownItem(window, QStringLiteral("replay-discussion-report"));
    ASSERT_TRUE(reportButton);
    QMetaObject::invokeMethod(reportButton, "clicked");
    QQuickItem *reportSheet = shownItem(window, QStringLiteral("discussion-report-sheet"));
    ASSERT_TRUE(reportSheet);
    auto *report = qobject_cast<discussionscreens::DiscussionReportViewModel *>(reportSheet->property("report").value<QObject *>());
    ASSERT_TRUE(report);
    // The report sheet can be visible before its content is ready, so the test waits for the
    // report state before using its menu.
    ASSERT_TRUE(test::runUntil([&] { return report->state() == QStringLiteral("report"); }));

    // Each entry of the report's menu, pressed: the share sheet over the window with its source.
    struct Entry {
        const char *item;
        share::ShareKind kind;
    };
    // The first entry must share the report's decisions and the second the conversation's
    // messages. The report sheet stays open throughout, and each round closes only the share
    // sheet, so the second round starts from the same place as the first.
    for (const Entry &e : {Entry{"share.menu.item", share::ShareKind::decision}, Entry{"share.menu.conversation", share::ShareKind::transcript}}) {
        SCOPED_TRACE(e.item);
        // Searches the object tree, which finds the entry while its menu is still closed; its
        // parent is then the menu to open.
        auto *entry = reportSheet->findChild<QObject *>(QString::fromLatin1(e.item));
        ASSERT_TRUE(entry);
        ASSERT_TRUE(entry->parent());
        QMetaObject::invokeMethod(entry->parent(), "open");  // the report's "More" menu
        ASSERT_TRUE(test::runUntil([&] { return entry->property("visible").toBool(); })) << "offered while sharing is available";
        QMetaObject::invokeMethod(entry, "triggered");
        // The flow must hold the sheet as soon as the entry is triggered; only its drawing is
        // waited for.
        ASSERT_TRUE(root->shareFlow()->sheet());
        QQuickItem *shareSheet = shownItem(window, QStringLiteral("share.sheet"));
        ASSERT_TRUE(shareSheet);
        const share::ShareReviewSource &source = root->shareFlow()->sheet()->baseSource();
        EXPECT_EQ(source.kind, e.kind);
        EXPECT_TRUE(source.defaultTitle.contains(QStringLiteral("Launch"))) << source.defaultTitle.toStdString();
        // Each kind fills its own part of the source: a decision carries the stored report, a
        // transcript the thread's single message.
        if (e.kind == share::ShareKind::decision) {
            ASSERT_TRUE(source.decision);
            EXPECT_EQ(source.decision->decisions, QList<QString>{QStringLiteral("Ship in May")});
        } else {
            ASSERT_EQ(source.messages.size(), 1);
            EXPECT_EQ(source.messages.front().content, QStringLiteral("May suits us."));
        }
        // Drawn over the report, not under it: a real click on its Cancel reaches it.
        QQuickItem *cancel = test::findItem(shareSheet, QStringLiteral("pel-sheet-header-close"));
        ASSERT_TRUE(cancel);
        // mouseClick() takes window coordinates, so the button's centre is mapped to the scene: a
        // 40 by 20 button at (500, 100) is clicked at (520, 110). Invoking the signal instead
        // would succeed even with the report covering the button.
        const QPointF at = cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
        ASSERT_TRUE(test::runUntil([&] { return !root->shareFlow()->sheet(); }));
    }
}

}  // namespace
