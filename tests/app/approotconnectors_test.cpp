// The hosted MCP connectors in the assembled application: the root's catalogue (here loopback
// entries, so nothing reaches a vendor's host), adding one into the root's store and keychain,
// and the remote hub trusting a record as the connector's only at the entry's own address.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "lock/applockcontroller.h"
#include "lock/applockpolicy.h"
#include "mcpconnectors/mcpconnector.h"
#include "mcpviews/mcpconnectorsviewmodel.h"
#include "mcpviews/mcpsigninsectionmodel.h"
#include "network/curltransport.h"
#include "peers/mcp/mcppeer.h"
#include "remotemcp/mcpoauthtokenstore.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "Pellix_Mac/settings/mcpserverlistmodel.h"
#include "platform/appauthenticating.h"
#include "platform/mcpsecretstore.h"
#include "remotemcp/mcpremotehub.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"
#include "unlockswhenallowed.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace pellix;
using mcpconnectors::MCPConnector;

namespace {

// The window as it is, light then dark, into the screenshots folder.
void shootLightAndDark(app::AppRoot &root, QQuickWindow &window, const QString &picture) {
    const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    for (const char *scheme : {"light", "dark"}) {
        root.setAppTheme(QString::fromLatin1(scheme));
        test::spinFor(std::chrono::milliseconds(150));
        EXPECT_TRUE(window.grabWindow().save(QDir(folder).filePath(picture + "-" + scheme + ".png")));
    }
    root.setAppTheme(QStringLiteral("system"));
}

// The settings window on its MCP servers pane.
QQuickItem *openMCPServersPane(QQmlApplicationEngine &engine, app::AppRoot &root) {
    qobject_cast<budget::AIConsentManager *>(root.consentObject())->grantConsent();
    test::loadAppWindow(engine, root);
    QQuickItem *panes = test::openSettingsPanes(engine);
    if (!panes) return nullptr;
    panes->setProperty("selected", QStringLiteral("MCP Servers"));
    QQuickItem *pane = nullptr;
    test::runUntil([&] { return (pane = test::findItem(panes, QStringLiteral("settings-mcp"))); });
    return pane;
}

class AppRootConnectorsTest : public ::testing::Test {
protected:
    std::unique_ptr<app::AppRoot> root;

    static MCPConnector loopback(QString id, MCPConnector::Auth auth) {
        MCPConnector c;
        c.id = id;
        c.name = id.toUpper();
        c.summary = QStringLiteral("A test entry.");
        c.url = QUrl(QStringLiteral("http://127.0.0.1:9/") + id);
        c.auth = std::move(auth);
        c.docsURL = QUrl(QStringLiteral("http://127.0.0.1:9/docs"));
        c.systemImage = QStringLiteral("book");
        return c;
    }

    void SetUp() override {
        auto environment = test::privateEnvironment();
        environment.connectors = {loopback(QStringLiteral("open"), MCPConnector::Auth::none()),
                                  loopback(QStringLiteral("token"), MCPConnector::Auth::personalToken(QStringLiteral("http://127.0.0.1:9/t"))),
                                  loopback(QStringLiteral("browser"), MCPConnector::Auth::oauth())};
        root = test::makeRoot(std::move(environment));
    }
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    remotemcp::MCPRemoteURLPolicy::Origin::Kind originKind(const store::MCPServerConfig &server) const {
        return root->remoteHub()
            .originOf(remotemcp::MCPRemoteServerEntry{server.id(), server.sseURL(), server.catalogId(), {}})
            .kind;
    }
};

TEST_F(AppRootConnectorsTest, TheRootOffersTheHandedInCatalogue) {
    const auto &entries = root->connectors()->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].catalogId(), QStringLiteral("connector:open"));
    EXPECT_FALSE(root->connectors()->connector(QStringLiteral("connector:github")));
    // Without entries of its own the root offers the built-in nine.
    auto builtIn = test::makeRoot();
    EXPECT_EQ(builtIn->connectors()->entries().size(), 9u);
    EXPECT_TRUE(test::runUntil([&] { return builtIn->isLaunchWorkIdle(); }));
}

// The token lands in the root's MCP secrets only; the hub treats the record as the catalogue's
// while its address is the entry's, and as an ordinary server once it points elsewhere.
TEST_F(AppRootConnectorsTest, AnAddedConnectorIsStoredAndTrustedAtItsOwnAddressOnly) {
    const auto entry = root->connectors()->entries()[1];
    auto record = test::await(root->connectors()->add(entry, QStringLiteral(" tok-123 \n"), root->context(), root->mcpSecrets()));
    ASSERT_TRUE(record);
    EXPECT_EQ(root->mcpSecrets()->load(record->id()),
              (QHash<QString, QString>{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok-123")}}));
    EXPECT_TRUE(record->env().isEmpty());
    EXPECT_EQ(record->resolvedEnv(*root->mcpSecrets()).value(QStringLiteral("Authorization")),
              QStringLiteral("Bearer tok-123"));
    EXPECT_EQ(originKind(*record), remotemcp::MCPRemoteURLPolicy::Origin::Kind::catalogue);

    record->setSseURL(QStringLiteral("http://127.0.0.1:9/elsewhere"));
    ASSERT_TRUE(root->context().save());
    EXPECT_NE(originKind(*record), remotemcp::MCPRemoteURLPolicy::Origin::Kind::catalogue);
    EXPECT_FALSE(root->connectors()->stored(entry, root->context()));
    // Added again, the entry gets a record of its own beside the moved one.
    auto again = test::await(root->connectors()->add(entry, QStringLiteral("tok-456"), root->context(), root->mcpSecrets()));
    ASSERT_TRUE(again);
    EXPECT_NE(again->id(), record->id());
    auto live = mcpconnectors::liveMCPServer(root->context(), again->id());
    ASSERT_TRUE(live);
    EXPECT_EQ(originKind(*live), remotemcp::MCPRemoteURLPolicy::Origin::Kind::catalogue);
}

// The root's connectors screen adds into the root's store; the row turns "Added".
TEST_F(AppRootConnectorsTest, TheScreenAddsAPublicEntry) {
    auto *screen = root->connectorsScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->rows().size(), 3);
    const auto added = [&] { return screen->rows()[0].toMap().value(QStringLiteral("added")).toBool(); };
    EXPECT_FALSE(added());
    screen->add(QStringLiteral("open"));
    ASSERT_TRUE(test::runUntil([&] { return added() && screen->isIdle(); }));
    EXPECT_TRUE(root->connectors()->stored(root->connectors()->entries()[0], root->context()));
    EXPECT_FALSE(screen->hasMessage());
    // The token entry opens its sheet instead.
    screen->add(QStringLiteral("token"));
    EXPECT_TRUE(screen->tokenSheetOpen());
}

// The connectors page of the MCP directory: its rows, "Add", and the token sheet, light and dark.
TEST_F(AppRootConnectorsTest, TheConnectorsPageInTheDirectorySheet) {
    QQmlApplicationEngine engine;
    QQuickItem *pane = openMCPServersPane(engine, *root);
    ASSERT_TRUE(pane);
    pane->setProperty("showingDirectory", true);
    QQuickItem *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (sheet = test::findItem(pane, QStringLiteral("mcp-directory-sheet"))); }));
    sheet->setProperty("showingConnectors", true);
    QQuickItem *add = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (add = test::findItem(sheet, QStringLiteral("mcp-connector-add-open"))) && add->isVisible(); }));
    auto *window = pane->window();
    ASSERT_TRUE(window);
    const auto shoot = [&](const QString &picture) { shootLightAndDark(*root, *window, picture); };
    shoot(QStringLiteral("connectors-not-added"));

    QMetaObject::invokeMethod(add, "clicked");
    // The rows are made again when the store changes: look the button up each time.
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *now = test::findItem(sheet, QStringLiteral("mcp-connector-add-open"));
        return now && !now->isVisible() && root->connectorsScreen()->isIdle();
    }));
    // Under an added connector: its live status line.
    EXPECT_TRUE(test::runUntil([&] {
        QQuickItem *status = test::findItem(sheet, QStringLiteral("mcp-connector-status-open"));
        return status && status->isVisible();
    }));
    shoot(QStringLiteral("connectors-added"));

    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("mcp-connector-add-token")), "clicked");
    QQuickItem *tokenSheet = test::findItem(pane, QStringLiteral("mcp-connector-token-sheet"));
    ASSERT_TRUE(tokenSheet);
    ASSERT_TRUE(test::runUntil([&] { return tokenSheet->isVisible(); }));
    QQuickItem *confirm = test::findItem(tokenSheet, QStringLiteral("mcp-connector-token-add"));
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->isEnabled());
    root->connectorsScreen()->setToken(QStringLiteral("tok-1"));
    EXPECT_TRUE(test::runUntil([&] { return confirm->isEnabled(); }));
    // The field masks what is typed.
    EXPECT_EQ(test::findItem(tokenSheet, QStringLiteral("mcp-connector-token"))->property("echoMode").toInt(), 2);
    shoot(QStringLiteral("connectors-token-sheet"));
    QMetaObject::invokeMethod(confirm, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !tokenSheet->isVisible() && root->connectorsScreen()->isIdle(); }));
    QQuickItem *message = test::findItem(sheet, QStringLiteral("mcp-connectors-message"));
    ASSERT_TRUE(message);
    EXPECT_TRUE(test::runUntil([&] { return message->property("text").toString() == QStringLiteral("Added TOKEN."); }));
}

// A stored OAuth connector's sign-in section reads the root's token store (nothing there yet)
// and asks to sign in; the page shows it under the row.
TEST_F(AppRootConnectorsTest, AStoredSignInConnectorShowsItsSection) {
    const auto entry = root->connectors()->entries()[2];
    auto record = store::MCPServerConfig::make(entry.name, QStringLiteral("http"), std::nullopt, QStringList{},
                                               entry.url.toString());
    record->setCatalogId(entry.catalogId());
    root->context().insert(record);
    ASSERT_TRUE(root->context().save());
    auto *screen = root->connectorsScreen();
    ASSERT_TRUE(test::runUntil([&] { return screen->rows()[2].toMap().value(QStringLiteral("added")).toBool(); }));
    auto *section = qobject_cast<mcpviews::MCPSignInSectionModel *>(screen->signInSection(record->id()));
    ASSERT_TRUE(section);
    EXPECT_EQ(screen->signInSection(record->id()), section);
    EXPECT_FALSE(screen->signInSection(QStringLiteral("NO-SUCH-SERVER")));
    ASSERT_TRUE(test::runUntil([&] { return section->isIdle(); }));
    EXPECT_TRUE(section->isShown());
    EXPECT_FALSE(section->signedIn());
    EXPECT_EQ(section->stateText(), QStringLiteral("Sign-in needed"));
    // The hub's announcement for any server refreshes it.
    Q_EMIT root->remoteHub().signInStateChanged(QStringLiteral("OTHER"));
    ASSERT_TRUE(test::runUntil([&] { return section->isIdle(); }));
    EXPECT_EQ(section->stateText(), QStringLiteral("Sign-in needed"));
}

// A server typed into the servers pane (the SDK's OAuth example on loopback): its first
// connection is refused, the hub marks it, and its row's sign-in section signs in through the
// root's browser sign-in, reconnects it and signs out again.
class AppRootServerSignInTest : public ::testing::Test {
protected:
    std::unique_ptr<app::AppRoot> root;
    std::shared_ptr<network::CurlTransport> browserHTTP = std::make_shared<network::CurlTransport>();
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    int opened = 0;
    bool userRefuses = false;
    // Set: the browser keeps the app's callback here instead of handing it over.
    bool holdCallback = false;
    QUrl heldCallback;
    // Who answers the app lock; none: the lock cannot be on.
    std::shared_ptr<platform::AppAuthenticating> lockAuthenticator;

    void SetUp() override {
        const QString missing = test::McpPeers::missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        auto environment = test::privateEnvironment(defaults);
        // The test's browser: it follows the authorisation server's redirects (no user to log
        // in) and hands the one to the app's scheme to the root, as the scheme handler would.
        environment.openURL = [this](const QUrl &url) {
            ++opened;
            async::spawnOnMain([this, url](std::stop_token) -> QCoro::Task<void> {
                QUrl at = url;
                for (int hop = 0; hop < 5 && !userRefuses; ++hop) {
                    network::HttpRequest request;
                    request.url = at;
                    auto getting = browserHTTP->data(request);
                    const auto reply = co_await std::move(getting);
                    const auto location = reply.response.headers.value("Location");
                    if (!location) break;
                    at = at.resolved(QUrl(QString::fromUtf8(*location)));
                    if (at.scheme() == QLatin1String(remotemcp::MCPOAuthConfiguration::appScheme)) {
                        if (holdCallback) heldCallback = at;
                        else root->handleIncomingURL(at);
                        co_return;
                    }
                }
                // The user refused on the service's page: it sends the sign-in's own redirect with
                // an error and the sign-in's state.
                const QUrlQuery asked(url);
                QUrl refused(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
                refused.setQuery(QStringLiteral("error=access_denied&state=") +
                                 asked.queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded));
                root->handleIncomingURL(refused);
            });
            return true;
        };
        environment.authenticator = lockAuthenticator;
        root = test::makeRoot(std::move(environment));
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        test::spinFor(std::chrono::milliseconds(300));
    }
    // The SDK's OAuth example, typed in as a server of the user's and trusted at its address.
    std::shared_ptr<store::MCPServerConfig> addServer(test::McpHttpPeer &peer) {
        // The example names itself "localhost" in its documents, so that is the address typed.
        const QString url = QStringLiteral("http://localhost:%1/mcp").arg(peer.port());
        auto record = store::MCPServerConfig::make(QStringLiteral("Greeter"), QStringLiteral("http"), std::nullopt,
                                                   QStringList{}, url);
        remotemcp::MCPRemoteTrust(*defaults).recordTyped(record->id(), record->sseURL());
        root->context().insert(record);
        EXPECT_TRUE(root->context().save().has_value());
        return record;
    }
};

TEST_F(AppRootServerSignInTest, TheServersPaneSignsInReconnectsAndSignsOut) {
    // The wrapper picks both of the example's ports and announces the MCP one.
    test::McpHttpPeer peer(QStringLiteral(PELLIX_MCP_PEERS_DIR "/mcp/sdk-oauth-example.mjs"),
                           {test::McpPeers::sdkExample("server/simpleStreamableHttp"), "--oauth"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto record = addServer(peer);

    QQmlApplicationEngine engine;
    QQuickItem *pane = openMCPServersPane(engine, *root);
    ASSERT_TRUE(pane);
    auto *servers = qobject_cast<settings::MCPServerListModel *>(root->mcpServers());
    ASSERT_TRUE(servers);
    int row = -1;
    ASSERT_TRUE(test::runUntil([&] {
        for (int i = 0; i < servers->rowCount(); ++i)
            if (servers->data(servers->index(i), settings::MCPServerListModel::idRole).toString() == record->id()) row = i;
        return row >= 0;
    }));
    auto *section = qobject_cast<mcpviews::MCPSignInSectionModel *>(servers->signInSection(record->id()));
    ASSERT_TRUE(section);
    ASSERT_TRUE(test::runUntil([&] { return section->isIdle(); }));
    // Neither signed in, nor marked, nor a connector: nothing shows until the server refuses.
    EXPECT_FALSE(section->isShown());
    servers->rediscover(row);
    ASSERT_TRUE(test::runUntil([&] { return section->isShown() && section->isIdle(); }, std::chrono::seconds(30)));
    EXPECT_EQ(section->stateText(), QStringLiteral("Sign-in needed"));

    auto *window = pane->window();
    ASSERT_TRUE(window);
    const auto shoot = [&](const QString &picture) { shootLightAndDark(*root, *window, picture); };
    const QString name = QStringLiteral("mcp-signin-") + QString::number(row);
    QQuickItem *shown = nullptr;
    // The row made again by the reload shows the section made for it, not the one dropped.
    ASSERT_TRUE(test::runUntil([&] { return (shown = test::findItem(pane, name)) && shown->isVisible(); }));
    EXPECT_EQ(shown->property("section").value<QObject *>(), section);
    QQuickItem *button = test::findItem(shown, QStringLiteral("button"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Sign in"));
    shoot(QStringLiteral("server-signin-needed"));

    // Refused on the service's page: the row keeps asking, with the reason under it.
    userRefuses = true;
    QMetaObject::invokeMethod(button, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !section->working() && section->isIdle(); }, std::chrono::seconds(30)));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(section->signedIn());
    EXPECT_FALSE(section->error().isEmpty());
    QQuickItem *error = test::findItem(shown, QStringLiteral("error"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(test::runUntil([&] { return error->isVisible(); }));
    shoot(QStringLiteral("server-signin-failed"));

    // A real sign-in clears the reason, turns the row to "Signed in" and reconnects the server.
    userRefuses = false;
    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_TRUE(section->error().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return section->signedIn() && section->isIdle(); }, std::chrono::seconds(30)));
    EXPECT_EQ(opened, 2);
    EXPECT_FALSE(root->remoteHub().needsSignIn().contains(record->id()));
    EXPECT_TRUE(test::runUntil([&] { return button->property("text").toString() == QStringLiteral("Sign out"); }));
    EXPECT_FALSE(error->isVisible());
    ASSERT_TRUE(test::runUntil([&] {
        return servers->data(servers->index(row), settings::MCPServerListModel::statusKindRole).toString() ==
               QStringLiteral("ready");
    }, test::untilTestTimeout()));
    shoot(QStringLiteral("server-signed-in"));

    // Signed out, a server that is not a connector and no longer marked shows nothing.
    QMetaObject::invokeMethod(button, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !section->signedIn() && section->isIdle(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(section->isShown());
    EXPECT_TRUE(test::runUntil([&] { return !shown->isVisible(); }));
}

class AppRootLockedSignInTest : public AppRootServerSignInTest {
protected:
    std::shared_ptr<test::UnlocksWhenAllowed> unlocks = std::make_shared<test::UnlocksWhenAllowed>();
    void SetUp() override {
        defaults->setValue(lock::AppLockSettings::enabledKey, true);
        unlocks->allowed = true;
        lockAuthenticator = unlocks;
        AppRootServerSignInTest::SetUp();
    }
};

// A sign-in started before the lock came on finishes while it holds: its callback is taken at
// once (only links that would open a sheet wait for the unlock), and the lock stays on.
TEST_F(AppRootLockedSignInTest, ACallbackArrivingWhileLockedFinishesTheSignIn) {
    ASSERT_TRUE(root->appLock()->isLocked());
    root->appLock()->appBecameActive();
    ASSERT_EQ(test::await(root->appLock()->unlock(false)), platform::AppAuthResult::success);
    test::McpHttpPeer peer(QStringLiteral(PELLIX_MCP_PEERS_DIR "/mcp/sdk-oauth-example.mjs"),
                           {test::McpPeers::sdkExample("server/simpleStreamableHttp"), "--oauth"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    auto record = addServer(peer);
    QQmlApplicationEngine engine;
    ASSERT_TRUE(openMCPServersPane(engine, *root));
    auto *servers = qobject_cast<settings::MCPServerListModel *>(root->mcpServers());
    ASSERT_TRUE(servers);
    mcpviews::MCPSignInSectionModel *section = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        return (section = qobject_cast<mcpviews::MCPSignInSectionModel *>(servers->signInSection(record->id()))) &&
               section->isIdle();
    }));

    holdCallback = true;
    section->signIn();
    ASSERT_TRUE(test::runUntil([&] { return heldCallback.isValid(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(section->signedIn());
    unlocks->allowed = false;
    root->appLock()->lockNow();
    ASSERT_TRUE(root->appLock()->isLocked());
    root->handleIncomingURL(heldCallback);
    ASSERT_TRUE(test::runUntil([&] { return section->signedIn() && section->isIdle(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(root->appLock()->isLocked()) << "the callback opened nothing";
    EXPECT_EQ(opened, 1);
}

}  // namespace
