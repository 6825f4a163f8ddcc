// The account tier through the assembled root: the settings' account pane, sign-in by an
// e-mail link (handed over as a second launch would, pasted, or wrapped in "pellix://signin"),
// Google in a curl browser, sign-out, deletion and an account switch, against the reference
// account server, with screenshots of the screen in both appearances.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/help/helpscreens.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "accountserverpeer.h"
#include "accountviews/pluscontentviewmodel.h"
#include "accountviews/plusview.h"
#include "approotenvironment.h"
#include "emaillinksignin.h"
#include "design/peldesignmodule.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "support/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace pellix;
using accountviews::PlusContentViewModel;
using accountviews::PlusView;

namespace {

// Drives a complete application root against a local account server and checks the outcome in the
// view models, the settings pane and the server's own records. A test starts the peer, launches a
// root with the peer's deployment, then acts through the screen model, the pane or launch
// arguments. Mail sent by the form is read back from the peer's mailbox, and its link returns to
// the root as an argument or through the link field. Sign-in work is asynchronous, so tests poll
// for a state before checking what follows from it.
const QString address = QStringLiteral("person@example.test");

// Holds what outlives a single root: the peer, the default keychain and the list of opened URLs. A
// test can therefore launch twice and play a second start, or a second machine if it passes
// another keychain.
class AppRootAccountScreens : public ::testing::Test {
protected:
    // The screen goes before the root it was made from. The wait lets launch work finish before
    // the members are destroyed; root is null when a test stopped before launching.
    void TearDown() override {
        screenView.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // A fatal assertion leaves just the function it stands in, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. It must run before peer.deployment() is
    // used for a launch.
    void startPeer(text::Json config = text::Json::object()) {
        ASSERT_TRUE(peer.start(config)) << peer.errorString().toStdString();
    }
    // Replaces the running root, if there is one. With no deployment the account tier is off. A
    // null keys means the fixture's keychain, so what an earlier root stored there stays known; a
    // fresh backend stands for a machine that has not seen the address.
    void launch(std::optional<account::PlusDeployment> deployment,
                std::shared_ptr<platform::InMemoryKeychainBackend> keys = nullptr) {
        auto environment = test::privateEnvironment();
        environment.keychain = keys ? keys : keychain;
        environment.plusDeployment = std::move(deployment);
        // Stands in for the desktop's URL opener. Each URL is recorded, and true is returned
        // whether or not anything fetches it, so a test can check which page was asked for without
        // network access.
        environment.openURL = [this](const QUrl &url) {
            opened.push_back(url);
            // Addresses under the peer's base URL are really fetched; others, such as the terms
            // page, are merely recorded.
            if (url.toString().startsWith(peer.baseUrl().toString())) {
                // The browser: curl following Google's redirect to the loopback listener.
                auto *curl = new QProcess(&browsers);
                // No shell is involved, so the asterisk reaches curl literally and turns proxies
                // off for every host, which keeps loopback requests local. Full encoding keeps the
                // query intact as one argument.
                curl->start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-L"), QStringLiteral("--noproxy"),
                                                     QStringLiteral("*"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                     url.toString(QUrl::FullyEncoded)});
            }
            return true;
        };
        // The old screen is dropped first because it belongs to the old root, and the old root is
        // gone before the new one is built, so two roots do not run at once on the same keychain.
        screenView.reset();
        root.reset();
        root = test::makeRoot(std::move(environment));
    }
    auto *entries() const { return qobject_cast<accountviews::PlusSettingsEntries *>(root->plusSettingsObject()); }
    // Makes the screen on first use and keeps it until the next launch or teardown. It has no
    // parent, so the fixture owns it. The result is null if the entries make no screen, which is
    // why tests poll for non-null before using it.
    PlusContentViewModel *screen() {
        if (!screenView) screenView.reset(qobject_cast<PlusView *>(entries()->makeScreen(nullptr)));
        return screenView ? screenView->content() : nullptr;
    }
    // Null when the root was launched without a deployment, so tests of that case must not go
    // through it.
    std::shared_ptr<account::PlusRuntime> runtime() const { return root->plusHost()->runtime(); }
    // The gateway's first report of who is signed in (nobody) has reached the runtime: that
    // report clears any notice, so a link opened before it would lose its outcome.
    void settle() {
        // Waits for two state changes, not one, and gives up quietly after three seconds: a
        // missing report does not fail the test here but shows in the checks that follow.
        int reports = 0;
        QObject::connect(runtime().get(), &account::PlusRuntime::stateChanged, root.get(), [&reports] { ++reports; });
        (void)test::runUntil([&] { return reports >= 2; }, std::chrono::seconds(3));
        // The connected lambda refers to the local counter, so it must not be called after this
        // function returns.
        QObject::disconnect(runtime().get(), &account::PlusRuntime::stateChanged, root.get(), nullptr);
    }
    // The newest mail is the last in the list; with no mail the result is an empty string, which
    // callers can test for.
    QString lastLink(const QString &to) {
        const auto mails = peer.mails(to);
        return mails.empty() ? QString() : QString::fromStdString(mails.back().at("link").get<std::string>());
    }
    // Send link from the screen's form; the mailbox's link.
    QString sendFromTheForm(const QString &to) {
        // Earlier mails to the same address stay in the mailbox, so a new one is recognised by the
        // count growing, for example from 2 to 3. Waiting for any mail would hand back an old
        // link.
        const auto before = peer.mails(to).size();
        screen()->openEmailForm();
        screen()->setEmail(to);
        screen()->sendLink();
        EXPECT_TRUE(test::runUntil([&] { return peer.mails(to).size() > before; }, test::untilTestTimeout()));
        // The mail can reach the mailbox before the application has handled the server's answer.
        // Waiting for the notice as well means the send is finished before its link is used. These
        // are EXPECTs because fatal assertions cannot be used in a function that returns a value.
        EXPECT_TRUE(test::runUntil([&] { return screen()->noticeId() == u"plus.notice.emailsent"; }));
        return lastLink(to);
    }
    // Checks the displayed address along with the signed-in flag, so that during an account switch
    // the previous user does not satisfy the wait.
    bool signedInAs(const QString &email) {
        return test::runUntil([&] { return screen()->signedIn() && screen()->signedInText() == u"Signed in as "_qs + email; },
                              std::chrono::seconds(20));
    }
    // Returns as soon as the screen shows nobody signed in; callbacks on the runtime may still be
    // outstanding then.
    void signOut() {
        screen()->signOut();
        ASSERT_TRUE(test::runUntil([&] { return !screen()->signedIn(); }, std::chrono::seconds(20)));
    }

    // The settings window's account pane, shot light and dark; the pane's root item.
    QQuickItem *openAccountPane() {
        // The window is loaded once and stays bound to the root of that moment. Call this after
        // the last launch() of a test, or the pane would belong to a root that has been destroyed.
        if (!window) {
            test::loadAppWindow(engine, *root);
            if (engine.rootObjects().size() != 1) return nullptr;
            window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        }
        QQuickItem *panes = test::openSettingsPanes(engine);
        if (!panes) return nullptr;
        // Selects the category by its raw name, the same string the categories list carries, so
        // the pane can be shown even when the list has no row for it. The pane appears later,
        // hence the polling; null means it did not come in time.
        panes->setProperty("selected", QStringLiteral("Pellix Plus"));
        QQuickItem *pane = nullptr;
        (void)test::runUntil([&] { return (pane = test::findItem(panes, QStringLiteral("plus-settings-screen"))); });
        return pane;
    }
    // Needs openAccountPane() first, since it searches the loaded window. Files go to
    // PELLIX_SCREENSHOTS, else PELLIX_DATA_ROOT, else the temporary directory. The name "tier-off"
    // gives account-tier-off-light.png and account-tier-off-dark.png.
    void shoot(const QString &name) {
        auto *settings = window->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
        ASSERT_TRUE(settings);
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        for (const char *theme : {"light", "dark"}) {
            root->setAppTheme(QString::fromLatin1(theme));
            // The theme change needs a few turns of the event loop to be drawn; grabbing at once
            // could save the previous appearance.
            test::spinFor(std::chrono::milliseconds(150));
            const QString file = QDir(folder).filePath(u"account-"_qs + name + u'-' + QLatin1String(theme) + u".png"_qs);
            EXPECT_TRUE(settings->grabWindow().save(file)) << file.toStdString();
        }
        // Undoes the forced theme so that later steps do not run in dark.
        root->setAppTheme(QStringLiteral("system"));
    }
    // The account pane shown with its e-mail button offered and enabled; its Google button.
    void expectSignInButtons(QQuickItem *&google) {
        QQuickItem *pane = openAccountPane();
        ASSERT_TRUE(pane);
        QQuickItem *email = nullptr;
        ASSERT_TRUE(test::runUntil([&] {
            email = test::findItem(pane, QStringLiteral("plus.signin.email"));
            return email && email->isVisible();
        }));
        EXPECT_TRUE(email->isEnabled());
        // Looked up once, after the e-mail button has shown that the form is built. It may be
        // null, and the caller decides whether that is a failure.
        google = test::findItem(pane, QStringLiteral("plus.signin.google"));
    }
    // The pane's own screen model (made by the pane for its showing).
    PlusContentViewModel *paneModel(QQuickItem *pane) {
        // Gives null at each step that is not ready, so callers poll it. This model is separate
        // from the one screen() returns, with its own form state, though both belong to the same
        // root.
        auto *view = qvariant_cast<QObject *>(pane->property("screen"));
        auto *plus = qobject_cast<PlusView *>(view);
        return plus ? plus->content() : nullptr;
    }

    // Members are destroyed in reverse order: the engine and its window go before the screen and
    // root they show, and the root before the browser processes, URL list and peer that its
    // callbacks use. Keep that order when adding a field.
    test::AccountServerPeer peer;
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::vector<QUrl> opened;
    // Parent of the curl processes; destroying it deletes them, and a QProcess still running is
    // killed then.
    QObject browsers;
    std::unique_ptr<app::AppRoot> root;
    std::unique_ptr<PlusView> screenView;
    QQmlApplicationEngine engine;
    // Not owned: it points at the engine's root object and doubles as the mark that the window has
    // been loaded.
    QQuickWindow *window = nullptr;
};

TEST_F(AppRootAccountScreens, TierOffOffersNothingAndTakesNoLink) {
    launch(std::nullopt);
    EXPECT_EQ(root->account(), nullptr);
    // The host object exists even with the tier off; what is missing is its runtime.
    EXPECT_EQ(root->plusHost()->runtime(), nullptr);
    EXPECT_FALSE(entries()->showsRow());
    EXPECT_EQ(entries()->makeScreen(nullptr), nullptr);
    for (const QVariant &row : root->mainWindow()->settingsCategoriesList())
        EXPECT_NE(row.toMap().value(QStringLiteral("raw")), QStringLiteral("Pellix Plus"));
    // No account help topic, and the privacy words of a build without an account.
    for (const QVariant &topic : root->helpScreens()->guideTopics())
        EXPECT_NE(topic.toMap().value(QStringLiteral("number")).toInt(), 11);
    EXPECT_TRUE(root->helpScreens()->privacySummary().contains(u"Pellix has no account"));
    // Both forms of link, plain https and wrapped, must be reported as not handled when there is
    // no account to sign in to.
    EXPECT_FALSE(root->handleAccountURL(QUrl(QStringLiteral("https://auth.pellix.test/__/auth/links?link=x"))));
    EXPECT_FALSE(root->handleAccountURL(QUrl(QStringLiteral("pellix://signin?link=https%3A%2F%2Fauth.pellix.test%2F__%2Fauth%2Flinks"))));

    // The category has no row here, yet selecting it by name still has to show an explanation
    // instead of an empty pane.
    QQuickItem *pane = openAccountPane();
    ASSERT_TRUE(pane);
    QQuickItem *panel = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (panel = test::findItem(pane, QStringLiteral("plus-unavailable"))); }));
    EXPECT_EQ(panel->property("title").toString(), QStringLiteral("Pellix Plus is not available in this build"));
    shoot(QStringLiteral("tier-off"));
}

TEST_F(AppRootAccountScreens, WithoutAnAuthSectionTheScreenSaysSoAndStillOpensItsPages) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    auto deployment = peer.deployment();
    // Distinguishes "not configured" from "tier off": the runtime still exists, and the help
    // topic, privacy words and settings rows appear, but sign-in cannot be used.
    deployment.auth.reset();
    launch(deployment);
    ASSERT_NE(runtime(), nullptr);
    EXPECT_FALSE(runtime()->state().configured);
    bool topic = false;
    for (const QVariant &t : root->helpScreens()->guideTopics())
        topic = topic || t.toMap().value(QStringLiteral("number")).toInt() == 11;
    EXPECT_TRUE(topic);
    EXPECT_FALSE(root->helpScreens()->privacySummary().contains(u"no account"));
    QStringList listed;
    for (const QVariant &row : root->mainWindow()->settingsCategoriesList())
        listed.append(row.toMap().value(QStringLiteral("raw")).toString());
    EXPECT_TRUE(listed.contains(QStringLiteral("Pellix Plus")));
    // Sync has no pane yet, so it is not offered; the share links' page is.
    EXPECT_FALSE(listed.contains(QStringLiteral("Sync")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Share Links")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Pellix Included")));

    QQuickItem *pane = openAccountPane();
    ASSERT_TRUE(pane);
    PlusContentViewModel *model = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (model = paneModel(pane)); }));
    EXPECT_TRUE(model->notConfigured());
    QQuickItem *line = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (line = test::findItem(pane, QStringLiteral("plus.notconfigured"))); }));
    EXPECT_TRUE(line->isVisible());
    EXPECT_FALSE(test::findItem(pane, QStringLiteral("plus.signin.google"))->isEnabled());
    EXPECT_FALSE(test::findItem(pane, QStringLiteral("plus.signin.email"))->isEnabled());
    QQuickItem *terms = test::findItem(pane, QStringLiteral("plus.terms"));
    ASSERT_TRUE(terms);
    test::spinFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(QMetaObject::invokeMethod(terms, "clicked"));
    ASSERT_TRUE(model->openPrivacy());
    // One page is opened through its button and the other through the model; both arrive at the
    // recording opener in that order. The size is asserted first because the entries are indexed
    // next.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://pellix.test/terms")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("https://pellix.test/privacy-policy")));
    shoot(QStringLiteral("not-configured"));
}

TEST_F(AppRootAccountScreens, AnEmailLinkSignsInHandedOverPastedOrWrapped) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    launch(peer.deployment());
    ASSERT_TRUE(test::runUntil([&] { return screen() != nullptr; }));
    EXPECT_TRUE(runtime()->state().configured);

    // A second launch hands the link over as its argument.
    const QString link = sendFromTheForm(address);
    ASSERT_FALSE(link.isEmpty());
    EXPECT_TRUE(screen()->linkBlockShown());
    // The link suffices without typing the address, because this keychain belongs to the root that
    // sent it.
    root->handleArguments({link});
    ASSERT_TRUE(signedInAs(address));
    EXPECT_FALSE(screen()->noticeShown());
    ASSERT_NO_FATAL_FAILURE(signOut());

    // Pasted into the screen's link field.
    const QString pasted = sendFromTheForm(address);
    screen()->setLink(pasted);
    screen()->signInWithLink();
    ASSERT_TRUE(signedInAs(address));
    ASSERT_NO_FATAL_FAILURE(signOut());

    // Wrapped as a finishing page hands it to a desktop.
    const QString wrapped = sendFromTheForm(address);
    const QString handOver = QStringLiteral("pellix://signin?link=") + QString::fromLatin1(QUrl::toPercentEncoding(wrapped));
    root->handleArguments({handOver});
    ASSERT_TRUE(signedInAs(address));
    ASSERT_NO_FATAL_FAILURE(signOut());

    // Sent here, opened on a second root with a fresh keychain: the address is asked for.
    const QString elsewhere = sendFromTheForm(address);
    // The same link string now meets a root with an empty keychain, as if the mail were opened on
    // another machine.
    launch(peer.deployment(), std::make_shared<platform::InMemoryKeychainBackend>());
    ASSERT_TRUE(test::runUntil([&] { return screen() != nullptr; }));
    settle();
    root->handleArguments({elsewhere});
    ASSERT_TRUE(test::runUntil([&] { return screen()->noticeId() == u"plus.notice.needsemail"; }, std::chrono::seconds(20)));
    EXPECT_TRUE(screen()->noticeEmailField());
    screen()->setEmail(address);
    // Reuses the link that was just opened, so asking for the address must not have used it up.
    screen()->setLink(elsewhere);
    screen()->signInWithLink();
    ASSERT_TRUE(signedInAs(address));
}

TEST_F(AppRootAccountScreens, TheHandOverUnwrapsOneHttpsLinkOnly) {
    const QString inner = QStringLiteral("https://auth.pellix.test/__/auth/links?link=abc");
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(inner));
    EXPECT_EQ(app::unwrapSignInHandOver(QUrl(u"pellix://signin?link="_qs + encoded)), QUrl(inner));
    // Each of these must come back unchanged: a repeated link, an extra parameter, an http or file
    // target, another host, a path, a fragment, and a plain https link that is not a hand-over at
    // all.
    for (const QString &kept : {u"pellix://signin?link="_qs + encoded + u"&link="_qs + encoded,
                                u"pellix://signin?link="_qs + encoded + u"&next=x"_qs,
                                QStringLiteral("pellix://signin?link=http%3A%2F%2Fauth.pellix.test%2F__%2Fauth%2Flinks"),
                                QStringLiteral("pellix://signin?link=file%3A%2F%2F%2Fetc%2Fpasswd"),
                                u"pellix://other?link="_qs + encoded, u"pellix://signin/x?link="_qs + encoded,
                                u"pellix://signin?link="_qs + encoded + u"#f"_qs, inner}) {
        SCOPED_TRACE(kept.toStdString());
        EXPECT_EQ(app::unwrapSignInHandOver(QUrl(kept)), QUrl(kept));
    }
}

// The account pane offers each sign-in the deployment names and no other: Google only with a
// "google" section beside "auth"; the e-mail link with "auth" alone.
TEST_F(AppRootAccountScreens, WithoutAGoogleSectionOnlyTheEmailLinkIsOffered) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    auto deployment = peer.deployment();
    deployment.google.reset();
    launch(deployment);
    QQuickItem *google = nullptr;
    ASSERT_NO_FATAL_FAILURE(expectSignInButtons(google));
    // Both a missing button and a hidden one count as not offered.
    EXPECT_FALSE(google && google->isVisible());
}

TEST_F(AppRootAccountScreens, WithAGoogleSectionGoogleIsOfferedBesideTheEmailLink) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    launch(peer.deployment());
    QQuickItem *google = nullptr;
    ASSERT_NO_FATAL_FAILURE(expectSignInButtons(google));
    ASSERT_TRUE(google);
    EXPECT_TRUE(google->isVisible());
    EXPECT_TRUE(google->isEnabled());
}

TEST_F(AppRootAccountScreens, GoogleSignsInThroughTheBrowser) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // The peer grants consent by itself, so curl can complete the flow by following redirects with
    // nobody to press a button.
    ASSERT_TRUE(peer.control(QStringLiteral("config"), {{"google", {{"consent", "approve"}}}}));
    launch(peer.deployment());
    ASSERT_TRUE(test::runUntil([&] { return screen() != nullptr; }));
    screen()->signInWithGoogle();
    // Checked without waiting: the busy state has to be set by the call itself, before any answer
    // arrives.
    EXPECT_TRUE(screen()->busyShown());
    ASSERT_TRUE(test::runUntil([&] { return screen()->signedIn(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(opened.empty());
    EXPECT_TRUE(opened.front().toString().startsWith(peer.baseUrl().toString() + u"/google/auth"_qs));
    EXPECT_EQ(runtime()->state().user->method, account::SignInMethod::google);
    EXPECT_FALSE(screen()->noticeShown());
}

TEST_F(AppRootAccountScreens, SignOutAndDeletionForgetTheAccountAndAnotherAccountReplacesIt) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    launch(peer.deployment());
    ASSERT_TRUE(test::runUntil([&] { return screen() != nullptr; }));
    std::vector<QString> order;
    std::vector<QString> hookSaw;  // who was signed in when the first hook ran
    runtime()->onBeforeSignOut([&]() -> QCoro::Task<void> {
        order.push_back(QStringLiteral("hook1"));
        // Records the user at the time of the call, which shows that hooks run while the old
        // account is still signed in; an empty string would mean it had already gone.
        hookSaw.push_back(runtime()->state().user ? runtime()->state().user->email.value_or(QString()) : QString());
        co_return;
    });
    runtime()->onBeforeSignOut([&]() -> QCoro::Task<void> {
        order.push_back(QStringLiteral("hook2"));
        co_return;
    });
    runtime()->onAccountForgotten.push_back([&] { order.push_back(QStringLiteral("forgotten")); });

    root->handleArguments({sendFromTheForm(address)});
    ASSERT_TRUE(signedInAs(address));
    // A link for another address while signed in: the old account is forgotten first.
    const QString other = QStringLiteral("other@example.test");
    ASSERT_NO_FATAL_FAILURE(test::openEmailLink(*root, peer, other, std::chrono::seconds(20)));
    ASSERT_TRUE(signedInAs(other));
    // The sequence expected of a switch, a sign-out and a deletion alike: hooks in the order they
    // were registered, then the forgotten callback.
    const std::vector<QString> forgetting{u"hook1"_qs, u"hook2"_qs, u"forgotten"_qs};
    EXPECT_EQ(order, forgetting);
    // Exactly one entry: the first sign-in ran no hook, and the switch ran it once, for the old
    // address.
    EXPECT_EQ(hookSaw, std::vector<QString>{address});

    order.clear();
    ASSERT_NO_FATAL_FAILURE(signOut());
    // The user goes through the stream as the service signs out; the callbacks come after.
    ASSERT_TRUE(test::runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, forgetting);

    // Deletion through the confirmation.
    root->handleArguments({sendFromTheForm(address)});
    ASSERT_TRUE(signedInAs(address));
    // Kept now because the state has no user left to ask once the deletion is done.
    const QString uid = runtime()->state().user->uid;
    QQuickItem *pane = openAccountPane();
    ASSERT_TRUE(pane);
    PlusContentViewModel *model = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (model = paneModel(pane)); }));
    ASSERT_TRUE(test::runUntil([&] { return model->deleteShown(); }));
    QQuickItem *deleteButton = test::findItem(pane, QStringLiteral("plus.delete"));
    ASSERT_TRUE(deleteButton && deleteButton->isVisible());
    // The delete section sits at the end of the form.
    QQuickItem *scroller = test::findItem(pane, QStringLiteral("plus-scroller"));
    ASSERT_TRUE(scroller);
    // Scrolls to the end without going negative: content 900 high in a view of 600 gives 300,
    // while content of 400 gives 0, not -200.
    scroller->setProperty("contentY", std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height()));
    shoot(QStringLiteral("signed-in"));
    scroller->setProperty("contentY", 0);
    model->askToDelete();
    QQuickItem *confirm = nullptr;
    // Searched from the settings window's content item, not from the pane, so it is found even if
    // the confirmation is placed outside the pane's own tree.
    ASSERT_TRUE(test::runUntil([&] { return (confirm = test::findItem(window->findChild<QQuickWindow *>(QStringLiteral("settings-window"))->contentItem(), QStringLiteral("plus-delete-confirm"))) && confirm->isVisible(); }));
    shoot(QStringLiteral("confirmation"));
    // Cleared just before the click, so the sequence compared below comes from the deletion alone.
    order.clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(confirm, "clicked"));
    ASSERT_TRUE(test::runUntil([&] { return model->noticeId() == u"plus.notice.deleted" && !model->signedIn(); }, std::chrono::seconds(20)))
        << model->noticeId().toStdString() << " " << model->noticeText().toStdString() << " signed in " << model->signedIn();
    EXPECT_FALSE(model->deleteShown());
    EXPECT_EQ(order, forgetting);
    // Asks the server itself, since a local sign-out would look the same on the screen.
    EXPECT_FALSE(peer.controlGet(u"users/"_qs + uid));
}

TEST_F(AppRootAccountScreens, DeletionNeedingARecentSignInRunsNoHook) {
    // A limit of zero seconds makes a sign-in count as too old almost at once.
    ASSERT_NO_FATAL_FAILURE(startPeer({{"identity", {{"recentLoginSeconds", 0}}}}));
    launch(peer.deployment());
    ASSERT_TRUE(test::runUntil([&] { return screen() != nullptr; }));
    root->handleArguments({sendFromTheForm(address)});
    ASSERT_TRUE(signedInAs(address));
    int hooks = 0;
    runtime()->onBeforeSignOut([&]() -> QCoro::Task<void> {
        ++hooks;
        co_return;
    });
    // Just over a second, so the sign-in's age exceeds zero even when times are compared in whole
    // seconds.
    test::spinFor(std::chrono::milliseconds(1100));
    screen()->askToDelete();
    screen()->confirmDeletion();
    ASSERT_TRUE(test::runUntil([&] { return screen()->noticeId() == u"plus.notice.recentlogin"; }, std::chrono::seconds(20)));
    // The server's refusal must come before any hook runs, because hooks prepare for an account
    // that is about to go; after a refusal the user is still signed in.
    EXPECT_EQ(hooks, 0);
    EXPECT_TRUE(screen()->signedIn());
}

TEST_F(AppRootAccountScreens, ScreenshotsOfTheSignedOutStates) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // The peer's mail answers are held, so the busy line stays long enough to be seen.
    launch(peer.deployment());
    QQuickItem *pane = openAccountPane();
    ASSERT_TRUE(pane);
    PlusContentViewModel *model = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (model = paneModel(pane)); }));
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(pane, QStringLiteral("plus.signin.google")) != nullptr; }));
    shoot(QStringLiteral("signed-out"));
    model->openEmailForm();
    model->setEmail(address);
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(pane, QStringLiteral("plus.email.send"))->isVisible(); }));
    shoot(QStringLiteral("email-form"));

    // The first send is held for 3000 ms, long enough for the busy line to be shot in both
    // appearances, and then answered with 503. The resulting notice marks the end of that attempt.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "POST /identitytoolkit/v1/accounts:sendOobCode"}, {"delayMs", 3000},
                                                         {"status", 503}, {"body", "{}"}}));
    model->sendLink();
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(pane, QStringLiteral("plus.busy"))->isVisible(); }));
    shoot(QStringLiteral("busy"));
    ASSERT_TRUE(test::runUntil([&] { return model->noticeShown(); }, std::chrono::seconds(20)));
    // The second attempt is expected to go through, so the injected fault must affect just the
    // first request.
    model->sendLink();
    ASSERT_TRUE(test::runUntil([&] { return model->noticeId() == u"plus.notice.emailsent"; }, test::untilTestTimeout()));
    shoot(QStringLiteral("link-sent"));
}

// Sent from one root, opened on another whose keychain does not know the address.
TEST_F(AppRootAccountScreens, ScreenshotOfTheAddressAskedFor) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    launch(peer.deployment());
    ASSERT_TRUE(test::runUntil([&] { return screen() != nullptr; }));
    const QString link = sendFromTheForm(address);
    launch(peer.deployment(), std::make_shared<platform::InMemoryKeychainBackend>());
    // Opened after the second launch, so the window is bound to the root that will receive the
    // link.
    QQuickItem *pane = openAccountPane();
    ASSERT_TRUE(pane);
    settle();
    root->handleArguments({link});
    PlusContentViewModel *model = nullptr;
    ASSERT_TRUE(pane);
    // The notice is read from the pane's own model because that is the one on the screenshot.
    ASSERT_TRUE(test::runUntil([&] { return (model = paneModel(pane)) && model->noticeId() == u"plus.notice.needsemail"; }, std::chrono::seconds(20)));
    shoot(QStringLiteral("needs-email"));
}

}  // namespace
