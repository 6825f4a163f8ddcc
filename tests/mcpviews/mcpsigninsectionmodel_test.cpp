/*
 * Checks when the sign-in section of a server is shown, what it says, and how sign-in, sign-out
 * and outside announcements change it. The fixture plays the hub: two sets of server ids hold who
 * is signed in and who is marked, and the service functions change or read them while counting
 * calls. A test builds a server in the store, hands the services to a local model, triggers an
 * action and waits for the model to be idle. Sign-in can be held open, which lets a test act in
 * the middle of a flow.
 */
#include "../store/storefixture.h"

#include "mcpviews/mcpsigninsectionmodel.h"
#include "store/mcpserverconfig.h"

#include "support/testsupport.h"

#include <QCoro/QCoroTimer>
#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellix;
using mcpconnectors::MCPConnectors;
using mcpviews::MCPSignInSectionModel;

namespace {

// The hub as the section sees it: sign-in state per server, the marks, and flows that can be held.
class MCPSignInSectionTest : public store::test::StoreFixture {
protected:
    std::shared_ptr<const MCPConnectors> catalogue = std::make_shared<MCPConnectors>();
    // Both sets hold server ids. A successful sign-in adds to the first and removes from the
    // second; sign-out touches just the first.
    QSet<QString> signedIn, marked;
    int stateReads = 0, flows = 0, rediscovers = 0;
    QStringList invalidated;
    std::optional<std::string> failWith;
    // While true, a started sign-in keeps waiting. It must be cleared before settle(), or the
    // model cannot become idle.
    bool holdSignIn = false;

    // The functions capture the fixture, so a model built from them must not outlive it; the tests
    // keep theirs as locals.
    MCPSignInSectionModel::Services services() {
        MCPSignInSectionModel::Services s;
        s.catalogue = catalogue;
        s.context = context.get();
        s.isSignedIn = [this](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<bool> {
            ++stateReads;
            co_return signedIn.contains(server->id());
        };
        s.needsSignIn = [this](const QString &id) { return marked.contains(id); };
        s.signIn = [this](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
            ++flows;
            const std::chrono::milliseconds pause(5);
            while (holdSignIn) co_await QCoro::sleepFor(pause);
            // Thrown before the sets change: a failed flow leaves the server signed out and any
            // mark in place.
            if (failWith) throw std::runtime_error(*failWith);
            signedIn.insert(server->id());
            marked.remove(server->id());
        };
        s.signOut = [this](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
            signedIn.remove(server->id());
            co_return;
        };
        s.rediscover = [this](std::shared_ptr<store::MCPServerConfig>) -> QCoro::Task<void> {
            ++rediscovers;
            co_return;
        };
        s.invalidate = [this](const QString &id) { invalidated << id; };
        return s;
    }
    // Saves at once, so the model sees a stored record. Without a catalogue id the server counts
    // as one the user set up by hand.
    std::shared_ptr<store::MCPServerConfig> server(const QString &type, const QString &url,
                                                   std::optional<QString> catalogId = std::nullopt) {
        auto s = store::MCPServerConfig::make(QStringLiteral("S"), type, std::nullopt, QStringList{}, url);
        s->setCatalogId(catalogId);
        context->insert(s);
        EXPECT_TRUE(context->save());
        return s;
    }
    void settle(MCPSignInSectionModel &m) {
        QCoreApplication::processEvents();
        ASSERT_TRUE(test::runUntil([&] { return m.isIdle(); }));
    }
};

// When the section shows, by server kind, mark and connector.
TEST_F(MCPSignInSectionTest, ShownOnlyForRemoteServersThatSignInOrAreMarked) {
    const QString linear = QStringLiteral("https://mcp.linear.app/mcp");
    const QString github = QStringLiteral("https://api.githubcopilot.com/mcp/");
    // The stdio row has everything else in its favour and is still hidden, so the server type
    // decides first. The connector id counts only at the catalogue's address, and GitHub, which
    // uses a token, appears only when marked.
    const struct {
        const char *type;
        QString url;
        std::optional<QString> catalogId;
        bool marked, shown;
    } cases[] = {
        {"stdio", linear, QStringLiteral("connector:linear"), true, false},
        {"http", QStringLiteral("https://x.example/mcp"), std::nullopt, false, false},
        {"http", linear, QStringLiteral("connector:linear"), false, true},
        {"http", QStringLiteral("https://elsewhere.example/mcp"), QStringLiteral("connector:linear"), false, false},
        {"http", github, QStringLiteral("connector:github"), false, false},
        {"http", github, QStringLiteral("connector:github"), true, true},
    };
    for (const auto &c : cases) {
        auto s = server(QString::fromLatin1(c.type), c.url, c.catalogId);
        // Marks are kept by id, so the server has to exist first. Marks from earlier rows stay in
        // the set but belong to other servers.
        if (c.marked) marked.insert(s->id());
        MCPSignInSectionModel model(services(), s);
        model.refresh();
        settle(model);
        EXPECT_EQ(model.isShown(), c.shown) << c.type << " " << c.url.toStdString();
        // No case puts its server into signedIn, so a visible section can have just this one text.
        if (c.shown) EXPECT_EQ(model.stateText(), QStringLiteral("Sign-in needed"));
    }
}

TEST_F(MCPSignInSectionTest, SignInReconnectsAndATapWhileWorkingStartsNoSecondFlow) {
    auto s = server(QStringLiteral("http"), QStringLiteral("https://mcp.linear.app/mcp"), QStringLiteral("connector:linear"));
    MCPSignInSectionModel model(services(), s);
    holdSignIn = true;
    model.signIn();
    // True before any event is processed, which is what closes the gap between two quick taps.
    EXPECT_TRUE(model.working());
    QCoreApplication::processEvents();
    // The first flow is held open here. If this tap were let through, flows would be 2 at the end.
    model.signIn();
    holdSignIn = false;
    settle(model);
    EXPECT_EQ(flows, 1);
    EXPECT_FALSE(model.working());
    EXPECT_TRUE(model.signedIn());
    EXPECT_EQ(model.stateText(), QStringLiteral("Signed in"));
    // One reconnect for one completed flow; the ignored tap adds none.
    EXPECT_EQ(rediscovers, 1);

    // Sign-out drops the client and reads the state again: an OAuth connector asks to sign in.
    model.signOut();
    settle(model);
    EXPECT_EQ(invalidated, QStringList{s->id()});
    EXPECT_FALSE(model.signedIn());
    // The server has no mark, so the section stays visible because of its connector entry.
    EXPECT_TRUE(model.isShown());
}

TEST_F(MCPSignInSectionTest, AFailedSignInShowsItsTextUntilTheNextTry) {
    auto s = server(QStringLiteral("http"), QStringLiteral("https://mcp.notion.com/mcp"), QStringLiteral("connector:notion"));
    MCPSignInSectionModel model(services(), s);
    failWith = "Sign-in was cancelled.";
    model.signIn();
    settle(model);
    EXPECT_EQ(model.error(), QStringLiteral("Sign-in was cancelled."));
    EXPECT_EQ(rediscovers, 0);
    failWith.reset();
    // Holds the second try open, so the empty error below is due to the start of the try and not
    // to its success.
    holdSignIn = true;
    model.signIn();
    EXPECT_TRUE(model.error().isEmpty());
    holdSignIn = false;
    settle(model);
    EXPECT_TRUE(model.signedIn());
}

// Another server's announcement reads the state again without a change; a server signed in
// elsewhere shows "Signed in" though the section was hidden.
TEST_F(MCPSignInSectionTest, AnnouncementsRefreshHiddenSectionsToo) {
    auto s = server(QStringLiteral("http"), QStringLiteral("https://x.example/mcp"));
    MCPSignInSectionModel model(services(), s);
    int changes = 0;
    QObject::connect(&model, &MCPSignInSectionModel::changed, [&] { ++changes; });
    model.signInStateChanged(QStringLiteral("OTHER"));
    settle(model);
    // Exactly one read, for an id that is not this server's: building the model reads nothing, and
    // the announcement is not filtered by id.
    EXPECT_EQ(stateReads, 1);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(model.isShown());
    // Changes the hub's state behind the model's back; the model learns of it through the
    // announcement that follows.
    signedIn.insert(s->id());
    model.signInStateChanged(s->id());
    settle(model);
    // This server has no connector and no mark, so being signed in is by itself enough to show the
    // section.
    EXPECT_TRUE(model.isShown());
    EXPECT_EQ(model.stateText(), QStringLiteral("Signed in"));
}

// The server deleted while its sign-in runs: no reconnect, but working ends and the error shows.
TEST_F(MCPSignInSectionTest, AServerDeletedDuringSignInIsNotReconnected) {
    auto s = server(QStringLiteral("http"), QStringLiteral("https://mcp.sentry.dev/mcp"), QStringLiteral("connector:sentry"));
    MCPSignInSectionModel model(services(), s);
    holdSignIn = true;
    model.signIn();
    QCoreApplication::processEvents();
    // The flow is waiting at this point. The removal is saved before the release, so the model
    // finds the record gone when the flow returns.
    context->remove(s);
    ASSERT_TRUE(context->save());
    holdSignIn = false;
    settle(model);
    // failWith is unset, so the sign-in itself succeeded; the deletion is what prevents the
    // reconnect.
    EXPECT_EQ(rediscovers, 0);
    EXPECT_FALSE(model.working());
}

}  // namespace
