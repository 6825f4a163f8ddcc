/*
 * Drives the connectors model through its three ways of adding a catalogue entry: public, signed
 * in through the browser, or with a token typed into a sheet. The fixture replaces the sign-in,
 * rediscovery and typed-address services with functions that write down which entry they were
 * called for, so a test reads the path taken from those lists. Records live in the inherited store
 * context, and the rows are compared with what is saved there. Adding finishes later on the event
 * loop, so each test lets the model become idle before it reads the outcome.
 */
#include "../store/storefixture.h"

#include "mcpviews/mcpconnectorsviewmodel.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"

#include "support/memorysecrets.h"
#include "support/testsupport.h"


#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellix;
using mcpconnectors::MCPConnector;
using mcpconnectors::MCPConnectors;
using mcpviews::MCPConnectorsViewModel;

namespace {

class MCPConnectorsViewModelTest : public store::test::StoreFixture {
protected:
    std::shared_ptr<test::MemorySecrets> keychain = std::make_shared<test::MemorySecrets>();
    std::shared_ptr<platform::MCPSecretStore> secrets = std::make_shared<platform::MCPSecretStore>(keychain);
    std::shared_ptr<const MCPConnectors> catalogue = std::make_shared<MCPConnectors>();
    QStringList typed, signedIn, rediscovered;
    std::optional<std::string> signInFailure;  // what the sign-in throws, if anything
    // Acts before signInFailure is looked at, so setting both gives a sign-in that loses its
    // server and then throws.
    bool deleteDuringSignIn = false;
    // Declared last so that it is destroyed first: the services it was given write into the
    // members above.
    std::unique_ptr<MCPConnectorsViewModel> model;

    void SetUp() override {
        StoreFixture::SetUp();
        MCPConnectorsViewModel::Services s;
        s.catalogue = catalogue;
        s.context = context.get();
        s.secrets = secrets;
        s.recordTyped = [this](const QString &id, const std::optional<QString> &) { typed << id; };
        // The server is taken by value, so the coroutine's own copy of the pointer keeps the
        // record alive even after the body removes it from the context.
        s.signIn = [this](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
            signedIn << server->name();
            if (deleteDuringSignIn) {
                context->remove(server);
                (void)context->save();
            }
            if (signInFailure) throw std::runtime_error(*signInFailure);
            co_return;
        };
        s.rediscover = [this](std::shared_ptr<store::MCPServerConfig> server) -> QCoro::Task<void> {
            rediscovered << server->name();
            co_return;
        };
        model = std::make_unique<MCPConnectorsViewModel>(std::move(s));
    }
    // An unknown id fails the test and yields an empty map. Callers then read invalid values
    // instead of crashing, and a check such as EXPECT_FALSE on "added" cannot hide the missing
    // row, because the failure is already recorded.
    QVariantMap row(const char *id) const {
        for (const auto &r : model->rows())
            if (r.toMap().value("id").toString() == QLatin1String(id)) return r.toMap();
        ADD_FAILURE() << id;
        return {};
    }
    // A timeout here ends this helper and marks the test failed, but the calling test goes on.
    void settle() { ASSERT_TRUE(test::runUntil([&] { return model->isIdle(); })); }
    void addAndSettle(const char *id) {
        model->add(QString::fromLatin1(id));
        // Runs what is already queued before idleness is asked, so that work which was merely
        // posted is not mistaken for no work.
        QCoreApplication::processEvents();
        settle();
    }
};

TEST_F(MCPConnectorsViewModelTest, NineAddableRowsWithTheirSignInLines) {
    ASSERT_EQ(model->rows().size(), 9);
    for (const auto &r : model->rows()) EXPECT_FALSE(r.toMap().value("added").toBool());
    EXPECT_FALSE(model->hasMessage());
    // One row for each kind of authentication: browser sign-in, personal token and none.
    EXPECT_EQ(row("linear").value("signInLine"), QStringLiteral("Sign in with Linear in your browser"));
    EXPECT_EQ(row("github").value("signInLine"), QStringLiteral("Uses your own access token"));
    EXPECT_EQ(row("deepwiki").value("signInLine"), QStringLiteral("No sign-in needed"));
    EXPECT_EQ(row("notion").value("addLabel"), QStringLiteral("Add Notion"));
    EXPECT_TRUE(model->footer().endsWith(QStringLiteral("pages on 2026-10-03.")));
}

// A server without a catalogue id, or one moved to another address, changes no row.
TEST_F(MCPConnectorsViewModelTest, OnlyARecordAtTheEntrysAddressMarksItAdded) {
    // Has the right address but no catalogue id, while the next record has the id at the wrong
    // address. Each meets one half of the condition, so neither may mark the row.
    auto plain = store::MCPServerConfig::make(QStringLiteral("Mine"), QStringLiteral("http"), std::nullopt,
                                                          QStringList{}, QStringLiteral("https://mcp.linear.app/mcp"));
    auto moved = store::MCPServerConfig::make(QStringLiteral("Linear"), QStringLiteral("http"), std::nullopt,
                                                          QStringList{}, QStringLiteral("https://elsewhere.example/mcp"));
    moved->setCatalogId(QStringLiteral("connector:linear"));
    context->insert(plain);
    context->insert(moved);
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(row("linear").value("added").toBool());
    // Completes the match on the record that carries the id. The model is not told about it; the
    // row has to follow from the saved store.
    moved->setSseURL(QStringLiteral("https://mcp.linear.app/mcp"));
    ASSERT_TRUE(context->save());
    EXPECT_TRUE(row("linear").value("added").toBool());
    // Both records now share the address, so this shows that the row links to the one with the
    // catalogue id.
    EXPECT_EQ(row("linear").value("serverId").toString(), moved->id());
}

TEST_F(MCPConnectorsViewModelTest, AddingAPublicEntryRediscoversWithoutAMessage) {
    addAndSettle("deepwiki");
    EXPECT_TRUE(row("deepwiki").value("added").toBool());
    EXPECT_FALSE(model->tokenSheetOpen());
    EXPECT_FALSE(model->hasMessage());
    // Adding from a row reports the entry through recordTyped once; the token path further down
    // leaves this list empty.
    EXPECT_EQ(typed.size(), 1);
    EXPECT_TRUE(signedIn.isEmpty());
    EXPECT_EQ(rediscovered, QStringList{"DeepWiki"});
}

TEST_F(MCPConnectorsViewModelTest, AddingASignInEntrySignsInAtOnce) {
    addAndSettle("linear");
    EXPECT_EQ(signedIn, QStringList{"Linear"});
    EXPECT_EQ(model->message(), QStringLiteral("Signed in to Linear."));
    EXPECT_EQ(rediscovered, QStringList{"Linear"});

    // Cancelled: the entry stays added and the error is shown; deleted meanwhile: no rediscovery.
    signInFailure = "Sign-in was cancelled.";
    deleteDuringSignIn = true;
    addAndSettle("notion");
    EXPECT_EQ(model->message(), QStringLiteral("Sign-in was cancelled."));
    // Still the single entry from the first part: the failed Notion sign-in added nothing.
    EXPECT_EQ(rediscovered, QStringList{"Linear"});
    deleteDuringSignIn = false;
    addAndSettle("sentry");
    EXPECT_TRUE(row("sentry").value("added").toBool());
    EXPECT_EQ(model->message(), QStringLiteral("Sign-in was cancelled."));
}

TEST_F(MCPConnectorsViewModelTest, TheTokenSheetAddsOrRefusesAndNeverKeepsTheToken) {
    model->add(QStringLiteral("github"));
    ASSERT_TRUE(model->tokenSheetOpen());
    EXPECT_EQ(model->tokenSheetTitle(), QStringLiteral("GitHub"));
    EXPECT_EQ(model->tokenFooter(),
              QStringLiteral("Create a token on github.com with only the access you want Pellix to have. It is kept in "
                             "this computer's keyring and sent only to api.githubcopilot.com."));
    // The button's check ignores spaces and tabs but counts line breaks as content. "\n\n"
    // therefore enables it, and the refusal has to come later, from addToken().
    const struct {
        const char *token;
        bool enabled;
    } states[] = {{"", false}, {"  \t ", false}, {"\n\n", true}, {" ghp_x ", true}};
    for (const auto &s : states) {
        model->setToken(QString::fromLatin1(s.token));
        EXPECT_EQ(model->canAddToken(), s.enabled) << s.token;
    }
    // Cancel empties the field; the platform closing the sheet keeps it.
    model->cancelToken();
    EXPECT_FALSE(model->tokenSheetOpen());
    EXPECT_TRUE(model->token().isEmpty());
    model->add(QStringLiteral("github"));
    model->setToken(QStringLiteral("kept"));
    model->closedByPlatform();
    // Reopening must not reset the field, or a token pasted before the platform closed the sheet
    // would be lost.
    model->add(QStringLiteral("github"));
    EXPECT_EQ(model->token(), QStringLiteral("kept"));

    // Line breaks only: refused, nothing stored.
    model->setToken(QStringLiteral("\n\n"));
    model->addToken();
    // Checked before any event is processed: closing the sheet and emptying the field happen
    // inside addToken(), while the message arrives with the later work.
    EXPECT_FALSE(model->tokenSheetOpen());
    EXPECT_TRUE(model->token().isEmpty());
    QCoreApplication::processEvents();
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("The token could not be saved, so nothing was added."));
    EXPECT_FALSE(row("github").value("added").toBool());

    model->add(QStringLiteral("github"));
    // A space before and a line break after, as pasting often leaves them, do not make a token
    // unusable.
    model->setToken(QStringLiteral(" ghp_ok\n"));
    model->addToken();
    QCoreApplication::processEvents();
    settle();
    EXPECT_EQ(model->message(), QStringLiteral("Added GitHub."));
    EXPECT_TRUE(row("github").value("added").toBool());
    // The token path neither records the address as typed nor signs in nor rediscovers.
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_TRUE(rediscovered.isEmpty());
    // The count spans the whole test, so it covers the refused token as well as the accepted one.
    EXPECT_EQ(keychain->mainThreadWrites, 0);
}

TEST_F(MCPConnectorsViewModelTest, TheFooterFallsBackWithoutHosts) {
    // The server address is left unset and the token page has no host, so both places in the
    // sentence need their general wording: "the vendor's site" and "the server".
    MCPConnector c;
    c.name = QStringLiteral("X");
    c.auth = MCPConnector::Auth::personalToken(QStringLiteral("not a url"));
    EXPECT_EQ(MCPConnectorsViewModel::tokenFooter(c),
              QStringLiteral("Create a token on the vendor's site with only the access you want Pellix to have. It is "
                             "kept in this computer's keyring and sent only to the server."));
    // Without a token there is nothing to explain, so the text is empty rather than a fallback.
    c.auth = MCPConnector::Auth::none();
    EXPECT_TRUE(MCPConnectorsViewModel::tokenFooter(c).isEmpty());
}

}  // namespace
