// The included provider's screens through the assembled root, against the reference account
// server: a chat's decoration (status line, the card from the chat's problem and from the used-up
// allowance, the consent sheet, the ways out and the account sheet), and the settings page with
// its row, in the window, with pictures in both appearances.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/help/helpscreens.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "accountserverpeer.h"
#include "budget/aiconsentmanager.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "guisupport/fieldface.h"
#include "guisupport/finditem.h"
#include "includedai/includedaihost.h"
#include "includedaiviews/includedaiscreens.h"
#include "settingswindow.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;
using includedai::IncludedAIProblem;
using includedaiviews::IncludedAIChatDecoration;
using includedaiviews::IncludedAISettingsPage;

namespace {

// Shows the assembled root in its real window. Tests begin with launch, then sign in and open the
// provider if they need an account, then open a chat with shownChat; they act on the view models
// or on named items and look at the window for the result.
class AppRootIncludedScreens : public ::testing::Test {
protected:
    void TearDown() override {
        // Also runs when launch stopped before making the root.
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // Without the tier no peer is started and no deployment is set, so service() is null and the
    // helpers that dereference it cannot be used. A test with needs of its own can pass another
    // peer configuration.
    void launch(bool tier, text::Json config = {{"account", {{"flags", {{"creditsEnabled", true}}}}}}) {
        auto environment = test::privateEnvironment(defaults);
        if (tier) {
            ASSERT_TRUE(peer.start(config)) << peer.errorString().toStdString();
            environment.plusDeployment = peer.deployment();
        }
        // Records each address in place of opening it. The list is declared before the root, so it
        // outlives the callback that writes to it.
        environment.openURL = [this](const QUrl &url) {
            opened.push_back(url);
            return true;
        };
        root = test::makeRoot(std::move(environment));
        // Past the first launch's notice about cloud providers, which the window shows first.
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        test::loadAppWindow(engine, *root);
        // A QML file that fails to load leaves this list empty, which is caught here and not as a
        // null window later.
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        ASSERT_TRUE(window);
        // One fixed size keeps the layout, and so the pictures and the corners measured in them,
        // the same between runs.
        window->resize(1100, 760);
    }
    std::shared_ptr<includedai::IncludedAIService> service() const { return root->includedAIHost()->service(); }
    void signIn(const QString &address = QStringLiteral("person@example.test")) {
        ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, address));
        // Waits on the service's view of the account, since that is what the included provider's
        // screens depend on.
        ASSERT_TRUE(test::runUntil([&] { return service()->inputs().signedIn; }, std::chrono::seconds(60)));
    }
    // The flags and the usage as the screens' opening brings them.
    void opened_() {
        // Reads the flags and the usage directly, so a chat shown afterwards starts with both
        // already known.
        test::await(service()->onOpen());
        ASSERT_TRUE(service()->state().visible());
        ASSERT_TRUE(service()->state().usage);
    }
    // Signed in with the provider open, and a chat on it shown in the window.
    void signedInChat() {
        ASSERT_NO_FATAL_FAILURE(launch(true));
        ASSERT_NO_FATAL_FAILURE(signIn());
        ASSERT_NO_FATAL_FAILURE(opened_());
        shownChat();
    }
    // Needs the root and window but no account, which lets the signed-out test use it as well.
    void shownChat() {
        thread = includedChat();
        screen = openChat(thread);
        ASSERT_TRUE(screen);
        // The tests type and send through this view model and expect the window to follow, so
        // live() has to give the one the screen is showing.
        chat = root->chats().live(thread);
        decoration = qobject_cast<IncludedAIChatDecoration *>(screen->includedAI());
        ASSERT_TRUE(decoration);
    }
    // Saved at once because openChat selects the thread by its id.
    std::shared_ptr<store::ChatThread> includedChat() {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Chat"));
        thread->setSelectedProviderId(QStringLiteral("pellix_included"));
        thread->setSelectedModel(QStringLiteral("pellix-included"));
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        return thread;
    }
    chatwindow::MacChatView *openChat(const std::shared_ptr<store::ChatThread> &thread) {
        root->mainWindow()->selectThread(thread->id());
        chatwindow::MacChatView *screen = nullptr;
        (void)test::runUntil([&] {
            // Read again at each turn: after the selection the window may still hold no chat
            // screen, or that of another thread.
            screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
            return screen && screen->thread() == thread;
        });
        return screen;
    }
    QQuickItem *find(const char *name) const { return test::findItem(window->contentItem(), QString::fromLatin1(name)); }
    // Popups live on the window's overlay.
    QObject *popup(const char *name) const { return window->findChild<QObject *>(QString::fromLatin1(name)); }
    // A popup's content hangs under the window's overlay and not under its content item, so find()
    // does not reach it; the search starts from the popup's own content item.
    QQuickItem *inPopup(const char *popupName, const char *name) const {
        auto *p = popup(popupName);
        auto *content = p ? qvariant_cast<QQuickItem *>(p->property("contentItem")) : nullptr;
        return test::findItem(content, QString::fromLatin1(name));
    }
    bool shows(const char *name) const {
        auto *item = find(name);
        // A missing item counts as not shown. isVisible() also takes in the parents, so an item
        // inside a hidden card reads as hidden.
        return item && item->isVisible();
    }
    bool opens(const char *name) const {
        return test::runUntil([&] {
            auto *p = popup(name);
            // A Popup's "opened" turns true once its opening transition has finished, so clicks
            // and pictures that follow meet a settled sheet.
            return p && p->property("opened").toBool();
        });
    }
    bool closes(const char *name) const {
        return test::runUntil([&] {
            auto *p = popup(name);
            // "visible" stays true during the closing transition. A popup that does not exist
            // counts as closed.
            return !p || !p->property("visible").toBool();
        });
    }
    void click(QQuickItem *item) {
        ASSERT_TRUE(item);
        // Emits the signal itself without a mouse event, so neither the item's position nor its
        // enabled state is tested; a test that cares checks isEnabled() separately.
        QMetaObject::invokeMethod(item, "clicked");
    }
    void shoot(QQuickWindow *w, const QString &name) {
        // The folder is PELLIX_SCREENSHOTS if set, otherwise PELLIX_DATA_ROOT, otherwise the
        // temporary folder.
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        // Writes one picture for each appearance: "chat-usedup" gives
        // included-chat-usedup-light.png and included-chat-usedup-dark.png.
        for (const char *theme : {"light", "dark"}) {
            root->setAppTheme(QString::fromLatin1(theme));
            test::spinFor(std::chrono::milliseconds(150));
            const QString file = QDir(folder).filePath(u"included-"_qs + name + u'-' + QLatin1String(theme) + u".png"_qs);
            EXPECT_TRUE(w->grabWindow().save(file)) << file.toStdString();
        }
        // Puts the theme back, so the steps after a picture do not run in the dark one.
        root->setAppTheme(QStringLiteral("system"));
    }
    size_t chatRequests() { return peer.requests(QStringLiteral("POST /v1/ai/chat")).size(); }
    // Gives null when the settings or the pane do not appear, so callers assert on the result.
    QQuickItem *openIncludedPane() {
        QQuickItem *panes = test::openSettingsPanes(engine);
        if (!panes) return nullptr;
        // Selects the category by its name without going through the list, which also reaches the
        // pane when the list does not offer it.
        panes->setProperty("selected", QStringLiteral("Pellix Included"));
        QQuickItem *pane = nullptr;
        (void)test::runUntil([&] { return (pane = test::findItem(panes, QStringLiteral("included-settings-screen"))); });
        return pane;
    }
    QQuickWindow *settingsWindow() const { return window->findChild<QQuickWindow *>(QStringLiteral("settings-window")); }
    QStringList categories() const {
        QStringList out;
        for (const QVariant &row : root->mainWindow()->settingsCategoriesList()) out << row.toMap().value("raw").toString();
        return out;
    }

    test::AccountServerPeer peer;
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::vector<QUrl> opened;
    std::unique_ptr<app::AppRoot> root;
    // Declared after the root and so destroyed before it, which takes the QML items away while the
    // objects they are bound to still exist.
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    std::shared_ptr<store::ChatThread> thread;
    chatwindow::MacChatView *screen = nullptr;
    std::shared_ptr<chat::ChatViewModel> chat;
    IncludedAIChatDecoration *decoration = nullptr;
};

TEST_F(AppRootIncludedScreens, AChatOnTheProviderIsDecoratedUntilAnotherIsPicked) {
    ASSERT_NO_FATAL_FAILURE(signedInChat());
    EXPECT_TRUE(decoration->decorated());
    EXPECT_TRUE(decoration->showsIndicator());
    ASSERT_TRUE(test::runUntil([&] { return shows("included.chat.indicator"); }));
    // The peer has just been started and no reply has been spent, so the whole allowance is left.
    EXPECT_EQ(find("included.chat.indicator")->property("text").toString(), u"Pellix Included: 100% left");
    EXPECT_FALSE(decoration->cardContent()) << "nothing wrong";

    // Another provider: the inset goes at once; back again, it returns with its sheets closed.
    auto *first = decoration->actionHost();
    // Opens the account sheet through the first action host, so that there is a sheet state which
    // must not come back later.
    first->signIn();
    ASSERT_TRUE(opens("included.sheet.account"));
    EXPECT_TRUE(test::runUntil([&] { return inPopup("included.sheet.account", "plus.screen") != nullptr; })) << "the account screen";
    first->setShowAccount(false);
    screen->modelPicker()->selectPickerModel(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    // Checked with no wait: the decoration has to follow the picker within the call.
    EXPECT_FALSE(decoration->decorated());
    EXPECT_FALSE(decoration->showsIndicator());
    EXPECT_FALSE(shows("included.chat"));
    screen->modelPicker()->selectPickerModel(QStringLiteral("pellix_included"), QStringLiteral("pellix-included"));
    EXPECT_TRUE(decoration->decorated());
    // Going back to the provider makes a new action host, so the three sheet flags begin as false
    // instead of being cleared one by one.
    EXPECT_NE(decoration->actionHost(), first);
    EXPECT_FALSE(decoration->actionHost()->showOwnKey() || decoration->actionHost()->showLocal() ||
                 decoration->actionHost()->showAccount());
    EXPECT_TRUE(test::runUntil([&] { return shows("included.chat.indicator"); }));
}

TEST_F(AppRootIncludedScreens, TheNoticeSheetDeclinesWhenClosedAndSendsOnceWhenAgreed) {
    ASSERT_NO_FATAL_FAILURE(signedInChat());

    // The window in each appearance before the notice, to see it dimmed behind the notice.
    const auto grabIn = [&](const char *scheme) {
        root->setAppTheme(QString::fromLatin1(scheme));
        test::spinFor(std::chrono::milliseconds(150));
        return window->grabWindow();
    };
    const char *const schemes[] = {"light", "dark"};
    // Without this wait the first pictures could show the launch screen, and the comparison with
    // the dimmed window would mean nothing.
    ASSERT_TRUE(test::runUntil([&] { return shows("included.chat.indicator"); })) << "the chat, past the launch screen";
    QImage before[2];
    // Both pictures are taken before the send, while no sheet dims the window.
    for (int i = 0; i < 2; ++i) before[i] = grabIn(schemes[i]);
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    ASSERT_TRUE(opens("included.consent.sheet"));
    EXPECT_EQ(inPopup("included.consent.sheet", "included.consent.sentence")->property("text").toString(),
              u"To write a reply, Pellix Included sends the text of this conversation to Peer Processor. Its privacy terms apply to it.");
    // The window behind the notice is dimmed to its corners (the menu bar's, the sidebar's), in
    // both appearances.
    test::spinFor(std::chrono::milliseconds(300));
    const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    for (int i = 0; i < 2; ++i) {
        const QImage after = grabIn(schemes[i]);
        EXPECT_TRUE(after.save(QDir(folder).filePath(u"included-consent-backdrop-"_qs + QLatin1String(schemes[i]) + u".png"_qs)));
        const QSize size = after.size();
        // Each patch is 32 pixels square and 4 from the left edge. The lower one starts 36 above
        // the bottom, so it ends 4 short of it.
        for (const QPoint corner : {QPoint(4, 4), QPoint(4, size.height() - 36)}) {
            // The median grey of a patch in the corner, before and behind the notice.
            const int was = test::fieldFace(before[i], QRectF(corner, QSizeF(32, 32)), 0).face;
            const int now = test::fieldFace(after, QRectF(corner, QSizeF(32, 32)), 0).face;
            // The patch must lose more than 15 percent of its grey: from 200 it has to fall below
            // 170. One that was fully black could not pass, so the corners need some light in the
            // dark appearance too.
            EXPECT_LT(now, was * 0.85) << schemes[i] << ": the corner at " << corner.x() << "," << corner.y() << " went from "
                                       << was << " to " << now << ", not dimmed";
        }
    }
    root->setAppTheme(QStringLiteral("system"));
    // Escape, a click outside: closed without a button, it declines once.
    QSignalSpy changes(chat.get(), &chat::ChatViewModel::includedAIChanged);
    // Calls the popup's own close, which is neither of its buttons, so the decline must come from
    // the closing itself.
    QMetaObject::invokeMethod(popup("included.consent.sheet"), "close");
    ASSERT_TRUE(closes("included.consent.sheet"));
    // Exactly one change: a sheet that declined again while closing would raise the signal twice.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(chat->includedAI().problem, IncludedAIProblem::consentNeeded);
    EXPECT_FALSE(chat->includedAI().pendingRetry) << "the held send is dropped";
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(chatRequests(), 0u);
    // Its card offers the notice again.
    ASSERT_TRUE(test::runUntil([&] { return shows("included.card.review"); }));
    shoot(window, QStringLiteral("chat-consent-card"));
    // The card leads back to the same notice, though no send is held any more.
    click(find("included.card.review"));
    ASSERT_TRUE(opens("included.consent.sheet"));
    shoot(window, QStringLiteral("chat-consent-sheet"));
    // This time the chat declines and not the sheet, so the sheet has to follow the chat's state
    // and close.
    chat->includedAIConsentDeclined();
    ASSERT_TRUE(closes("included.consent.sheet"));

    // Agreed in the sheet: the held message goes once, and no decline follows the closing.
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    ASSERT_TRUE(opens("included.consent.sheet"));
    click(inPopup("included.consent.sheet", "included.consent.agree"));
    // Agreeing closes the sheet as well. If that closing were taken for a decline, the held
    // message would be dropped and the wait below would run out.
    ASSERT_TRUE(closes("included.consent.sheet"));
    // Two messages and no more: the "Hello" declined earlier did not enter the thread.
    ASSERT_TRUE(test::runUntil([&] { return thread->messages().size() == 2 && !chat->isGenerating(); }, std::chrono::seconds(60)));
    EXPECT_EQ(chatRequests(), 1u);
    EXPECT_FALSE(chat->includedAI().problem);
    EXPECT_TRUE(service()->state().consented);

    // A notice drawn for another company records nothing.
    decoration->agree(QStringLiteral("v1:someone-else"));
    EXPECT_EQ(service()->requiredConsentVersion(), u"v1:peer-processor");
}

TEST_F(AppRootIncludedScreens, AUsedUpAllowanceKeepsItsCardAndItsWaysOutOpenThePanes) {
    // The first reply takes the whole allowance.
    ASSERT_NO_FATAL_FAILURE(launch(true));
    // Set before signing in, so the first usage reading already knows the small allowance; the
    // reply's 10 and 5 tokens then use up all 15.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"ai", {{"allowanceMicroUsd", 15},
                                                                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}}}));
    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_NO_FATAL_FAILURE(opened_());
    // Agreed ahead of the chat, so the first send goes straight out without a sheet.
    service()->grantConsent(*service()->requiredConsentVersion());
    ASSERT_NO_FATAL_FAILURE(shownChat());
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return thread->messages().size() == 2 && !chat->isGenerating(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(test::runUntil([&] { return service()->state().allowanceUsed(); }, std::chrono::seconds(20)));
    // The state's card, before the chat holds any problem.
    ASSERT_TRUE(decoration->cardContent());
    // This card comes from the service's state alone: the chat has not yet been refused and holds
    // no problem.
    EXPECT_EQ(decoration->cardContent()->identifier, u"included.card.used");
    EXPECT_FALSE(chat->includedAI().problem);

    // The next send stores the problem: its card, Dismiss, then the state's card that stays.
    chat->setInputText(QStringLiteral("Again"));
    chat->sendMessage();
    ASSERT_TRUE(test::runUntil([&] { return chat->includedAI().problem.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(chat->includedAI().problem->isAllowanceUsed());
    ASSERT_TRUE(test::runUntil([&] { return shows("included.card.used"); }));
    EXPECT_EQ(find("included.chat.indicator")->property("text").toString(), u"Pellix Included: Allowance used");
    // The sentence goes on with a date that depends on the day of the run, so just the part before
    // it is compared.
    EXPECT_TRUE(find("included.card.body")->property("text").toString().startsWith(u"This month's Pellix Included allowance is used up. It resets on "));
    shoot(window, QStringLiteral("chat-usedup"));
    // The first Dismiss clears the chat's stored problem. The card stays on screen because the
    // state, which is still used up, now supplies it.
    click(find("included.card.dismiss"));
    EXPECT_FALSE(chat->includedAI().problem);
    EXPECT_TRUE(shows("included.card.used"));
    click(find("included.card.dismiss"));
    EXPECT_TRUE(shows("included.card.used")) << "Dismiss cannot remove the state's card";
    EXPECT_EQ(chatRequests(), 1u);

    // The ways out: the settings' Providers pane and the Local Models pane, each in a sheet.
    click(find("included.card.ownkey"));
    ASSERT_TRUE(opens("included.sheet.ownkey"));
    EXPECT_TRUE(test::runUntil([&] { return inPopup("included.sheet.ownkey", "settings-providers") != nullptr; }));
    QMetaObject::invokeMethod(popup("included.sheet.ownkey"), "close");
    ASSERT_TRUE(closes("included.sheet.ownkey"));
    // Closing the sheet from its own side must write back to the host, or the flag would say it is
    // open when it is not.
    EXPECT_FALSE(decoration->actionHost()->showOwnKey());
    click(find("included.card.local"));
    ASSERT_TRUE(opens("included.sheet.local"));
    EXPECT_TRUE(test::runUntil([&] { return inPopup("included.sheet.local", "local-models-screen") != nullptr; }));
    QMetaObject::invokeMethod(popup("included.sheet.local"), "close");
    ASSERT_TRUE(closes("included.sheet.local"));
}

// The decoration depends on the chat's provider and the line on the account, so a signed-out chat
// has the first without the second.
TEST_F(AppRootIncludedScreens, SignedOutTheChatShowsItsProblemWithoutTheLine) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    ASSERT_NO_FATAL_FAILURE(shownChat());
    EXPECT_TRUE(decoration->decorated());
    EXPECT_FALSE(decoration->showsIndicator());
    chat->setInputText(QStringLiteral("Hello"));
    chat->sendMessage();
    // Signing in is asked for before consent: the send stops with signedOut and not with the
    // notice.
    ASSERT_TRUE(test::runUntil([&] { return chat->includedAI().problem == IncludedAIProblem::signedOut; }, std::chrono::seconds(20)));
    ASSERT_TRUE(test::runUntil([&] { return shows("included.card"); }));
    EXPECT_FALSE(shows("included.chat.indicator"));
    EXPECT_TRUE(shows("included.card.ownkey"));
    // The notice while unavailable: the server's, with nobody to name yet.
    chat->reviewIncludedAINotice();
    ASSERT_TRUE(opens("included.consent.sheet"));
    EXPECT_TRUE(inPopup("included.consent.sheet", "included.consent.noprocessor")->isVisible());
    // With no processor known there is no version to agree to, so the button is there but
    // disabled.
    EXPECT_FALSE(inPopup("included.consent.sheet", "included.consent.agree")->isEnabled());
    shoot(window, QStringLiteral("chat-noprocessor-sheet"));
    click(inPopup("included.consent.sheet", "included.consent.privacy"));
    ASSERT_FALSE(opened.empty());
    // The address comes from the account's configuration, and the recording openURL shows that the
    // click reached the root.
    EXPECT_EQ(opened.back(), *root->account()->config.privacyURL);
}

TEST_F(AppRootIncludedScreens, WithoutTheTierThePaneSaysSoAndNothingIsListed) {
    ASSERT_NO_FATAL_FAILURE(launch(false));
    EXPECT_FALSE(root->includedAISettings()->showsRow());
    // Without the tier there is no page to make, so a caller must be ready for null.
    EXPECT_EQ(root->includedAISettings()->makePage(nullptr), nullptr);
    EXPECT_FALSE(categories().contains(QStringLiteral("Pellix Included")));
    // The next test expects topic 16 once the tier is there, so the two together tie that help
    // topic to it.
    for (const QVariant &topic : root->helpScreens()->guideTopics())
        EXPECT_NE(topic.toMap().value(QStringLiteral("number")).toInt(), 16);
    // The category is not listed, yet it can still be selected by name, and then the pane must
    // explain itself instead of staying blank.
    QQuickItem *pane = openIncludedPane();
    ASSERT_TRUE(pane);
    QQuickItem *panel = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (panel = test::findItem(pane, QStringLiteral("included-unavailable"))); }));
    EXPECT_EQ(panel->property("title").toString(), u"Pellix Included is not available in this build");
    EXPECT_EQ(panel->property("systemImage").toString(), u"sparkles");
    shoot(settingsWindow(), QStringLiteral("settings-notinbuild"));
}

// Walks one open page through its states in order: signed out, available, agreed, withdrawn, used
// up. Each part starts from what the one before left, so the steps cannot be moved around.
TEST_F(AppRootIncludedScreens, TheSettingsPageFromSignedOutToAgreedAndUsedUp) {
    ASSERT_NO_FATAL_FAILURE(launch(true));
    EXPECT_TRUE(categories().contains(QStringLiteral("Pellix Included")));
    bool topic = false;
    for (const QVariant &t : root->helpScreens()->guideTopics()) topic = topic || t.toMap().value("number").toInt() == 16;
    EXPECT_TRUE(topic);
    auto *entries = root->includedAISettings();
    ASSERT_TRUE(entries->showsRow());
    EXPECT_EQ(entries->rowSubtitle(), u"Use Pellix without an API key");

    // Signed out: the intro and one line.
    QQuickItem *pane = openIncludedPane();
    ASSERT_TRUE(pane);
    // Searched from the settings window because the row stands in the list, outside the pane.
    auto *row = test::findItem(settingsWindow()->contentItem(), QStringLiteral("included.settings.row"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->property("subtitle").toString(), u"Use Pellix without an API key");
    QQuickItem *intro = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (intro = test::findItem(pane, QStringLiteral("included.intro"))); }));
    // Looks the item up afresh at each call, as sections come and go while the page changes state.
    const auto shown = [&](const char *name) {
        auto *item = test::findItem(pane, QString::fromLatin1(name));
        return item && item->isVisible();
    };
    EXPECT_TRUE(shown("included.unavailable"));
    EXPECT_EQ(test::findItem(pane, QStringLiteral("included.unavailable"))->property("text").toString(),
              u"Sign in to Pellix Plus to use Pellix Included.");
    for (const char *hidden : {"included.engine.section", "included.meter", "included.consent.section"})
        EXPECT_FALSE(shown(hidden)) << hidden;
    shoot(settingsWindow(), QStringLiteral("settings-signedout"));

    // Available, not agreed: the open button, the sheet, agreeing, the agreed line.
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto *page = qobject_cast<IncludedAISettingsPage *>(qvariant_cast<QObject *>(pane->property("page")));
    ASSERT_TRUE(page);
    // The page was already showing when the account signed in, so it is told again to bring the
    // flags and the usage up to date.
    page->appeared();  // as when it is shown again
    ASSERT_TRUE(test::runUntil([&] { return shown("included.consent.open") && shown("included.meter.percent"); }, std::chrono::seconds(20)));
    EXPECT_EQ(row->property("subtitle").toString(), u"100% left") << "the title names it already";
    EXPECT_EQ(test::findItem(pane, QStringLiteral("included.engine"))->property("text").toString(), u"Answered through Pellix's server");
    EXPECT_EQ(test::findItem(pane, QStringLiteral("included.consent.state"))->property("text").toString(),
              u"You have not agreed to this notice yet, so nothing is sent.");
    EXPECT_FALSE(shown("included.consent.withdraw"));
    EXPECT_FALSE(shown("included.card.used"));
    shoot(settingsWindow(), QStringLiteral("settings-available"));
    click(test::findItem(pane, QStringLiteral("included.consent.open")));
    ASSERT_TRUE(test::runUntil([&] {
        auto *p = settingsWindow()->findChild<QObject *>(QStringLiteral("included.settings.consent.sheet"));
        return p && p->property("opened").toBool();
    }));
    // Declined: closed, nothing recorded.
    page->decline();
    EXPECT_FALSE(page->showConsent());
    EXPECT_FALSE(service()->state().consented);
    page->openConsent();
    // Passes on the version of the notice the page is showing, so what is recorded is what the
    // user could read.
    page->agree(page->consentContent().version);
    EXPECT_FALSE(page->showConsent());
    EXPECT_TRUE(service()->state().consented);
    ASSERT_TRUE(test::runUntil([&] { return shown("included.consent.withdraw"); }));
    EXPECT_EQ(test::findItem(pane, QStringLiteral("included.consent.state"))->property("text").toString(), u"You agreed to this notice.");
    EXPECT_FALSE(shown("included.consent.open"));
    // Withdrawn at once, without asking.
    click(test::findItem(pane, QStringLiteral("included.consent.withdraw")));
    // The state must change within the click; the buttons are waited for afterwards, since the
    // items may redraw later.
    EXPECT_FALSE(service()->state().consented);
    ASSERT_TRUE(test::runUntil([&] { return shown("included.consent.open"); }));

    // Used up: the card between the meter and the consent, with no Dismiss.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"ai", {{"allowanceMicroUsd", 0}}}}));
    // The peer's new allowance of 0 is not pushed to the application; it shows up when the usage
    // is read again.
    test::await(service()->refreshUsage(true));
    ASSERT_TRUE(test::runUntil([&] { return shown("included.card.used"); }, std::chrono::seconds(20)));
    EXPECT_EQ(row->property("subtitle").toString(), u"Allowance used");
    // This card comes from the state and holds no stored problem, so there would be nothing for a
    // Dismiss button to clear.
    EXPECT_FALSE(shown("included.card.dismiss"));
    EXPECT_TRUE(shown("included.meter.used"));
    // Drawn first: the form places the card when the window next renders.
    shoot(settingsWindow(), QStringLiteral("settings-usedup"));
    // Top to bottom in the page, as drawn.
    const auto top = [&](const char *name) {
        // Walks the children and takes the first item of that name that is visible and has a
        // height, since a hidden or unplaced one of the same name would give a wrong position. It
        // is a std::function so that it can call itself.
        std::function<QQuickItem *(QQuickItem *)> shownNamed = [&](QQuickItem *item) -> QQuickItem * {
            if (!item) return nullptr;
            if (item->objectName() == QLatin1String(name) && item->isVisible() && item->height() > 0) return item;
            for (QQuickItem *child : item->childItems())
                if (auto *found = shownNamed(child)) return found;
            return nullptr;
        };
        QQuickItem *item = shownNamed(pane);
        // A missing item gives -1, below any real position in the page.
        return item ? item->mapToItem(pane, QPointF(0, 0)).y() : -1.0;
    };
    const qreal meterY = top("included.meter");
    const qreal cardY = top("included.card.used");
    const qreal consentY = top("included.consent.section");
    // Needed on its own: a missing meter would give -1 and pass the comparison with the card. A
    // missing card or consent section fails one of the two comparisons below.
    EXPECT_GE(meterY, 0);
    EXPECT_LT(meterY, cardY);
    EXPECT_LT(cardY, consentY);
}

}  // namespace
