// The root's own keychain lookups (where a local server is, whether an OpenRouter key is kept)
// with a keychain that is slow to answer: the window keeps turning, and the answer still counts.
#include "Pellix_Mac/approot.h"

#include "budget/aiconsentmanager.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainmanager.h"
#include "providers/openrouterpricebook.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "support/heldkeychain.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix;

namespace {

struct RootContext {
    app::AppRoot &root;
    test::HeldKeychain &keychain;
    test::ScriptedServer &server;
    budget::AIConsentManager &consent;
    std::optional<providers::OpenRouterPriceBook::RefreshResult::Kind> refreshed;
    std::shared_ptr<chat::ChatViewModel> chat;  // the root keeps only the chats someone holds
};

struct RootLookup {
    const char *name;
    QString account;  // the item the lookup waits for
    QString stored;   // its value; "server" for the scripted server's address
    // Starts the lookup; nothing of it may have waited for the keychain.
    std::function<std::optional<QCoro::Task<void>>(RootContext &)> start;
    std::function<bool(RootContext &)> arrived;
};

void PrintTo(const RootLookup &lookup, std::ostream *out) { *out << lookup.name; }

class AppRootKeychain : public ::testing::TestWithParam<RootLookup> {
protected:
    void TearDown() override {
        keychain->setOpen(true);
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<test::HeldKeychain> keychain = std::make_shared<test::HeldKeychain>();
    test::ScriptedServer server;
    std::unique_ptr<app::AppRoot> root;
};

TEST_P(AppRootKeychain, ASlowKeychainHoldsTheLookupNotTheWindow) {
    const RootLookup &lookup = GetParam();
    const QString stored = lookup.stored == u"server" ? server.url(QStringLiteral("/")) : lookup.stored;
    keychain->set(lookup.account, stored, platform::KeychainManager::apiKeyService());
    // A request that went to the default Ollama address would be refused, not answered.
    defaults->setValue(QStringLiteral("providers.endpoint.ollama"),
                       QStringLiteral("http://127.0.0.1:%1").arg(test::ScriptedServer::refusedPort()));
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"message":{"role":"assistant","content":"Hi"},"done":true})");
    });
    app::AppRoot::Environment environment;
    environment.clock = std::make_shared<platform::SystemClock>();
    environment.defaults = defaults;
    environment.keychain = keychain;
    root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    RootContext context{*root, *keychain, server, *qobject_cast<budget::AIConsentManager *>(root->consentObject())};

    const int finishedBefore = keychain->callsFinished();
    auto task = lookup.start(context);
    EXPECT_EQ(keychain->callsFinished(), finishedBefore) << "the lookup waited for the keychain";
    EXPECT_TRUE(test::mainLoopTurnsWhileHeld([&] { return keychain->callsFinished() == finishedBefore; }));
    keychain->setOpen(true);
    EXPECT_TRUE(test::runUntil([&] { return lookup.arrived(context); }));
    if (task) test::await(std::move(*task));
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, AppRootKeychain,
    ::testing::Values(
        // Unknown yet means the default server on this machine; the stored address then decides.
        RootLookup{"localServerCheck", QStringLiteral("ollama"), QStringLiteral("http://203.0.113.7:11434"),
                   [](RootContext &c) -> std::optional<QCoro::Task<void>> {
                       EXPECT_TRUE(c.consent.isLocalNetwork(QStringLiteral("ollama")));
                       return std::nullopt;
                   },
                   [](RootContext &c) { return !c.consent.isLocalNetwork(QStringLiteral("ollama")); }},
        // The send's client is made once the keychain answered, so it goes to the stored address.
        RootLookup{"sendToALocalServer", QStringLiteral("ollama"), QStringLiteral("server"),
                   [](RootContext &c) -> std::optional<QCoro::Task<void>> {
                       c.consent.grantConsent();
                       auto thread = store::ChatThread::make();
                       thread->setId(text::makeUUIDString());
                       thread->setTitle(QStringLiteral("Chat"));
                       thread->setSelectedProviderId(QStringLiteral("ollama"));
                       thread->setSelectedModel(QStringLiteral("llama3"));
                       c.root.context().insert(thread);
                       EXPECT_TRUE(c.root.context().save().has_value());
                       c.chat = c.root.chats().live(thread);
                       c.chat->setInputText(QStringLiteral("Hello"));
                       c.chat->sendMessage();
                       EXPECT_TRUE(c.chat->isGenerating());
                       return std::nullopt;
                   },
                   [](RootContext &c) {
                       const auto requests = c.server.requests();
                       return !requests.empty() && requests.front().target == "/api/chat" && !c.chat->isGenerating();
                   }},
        RootLookup{"priceBookKeyCheck", QStringLiteral("openrouter"), QStringLiteral("sk-or-held-0000000000"),
                   [](RootContext &c) -> std::optional<QCoro::Task<void>> {
                       return [](std::shared_ptr<providers::OpenRouterPriceBook> book, RootContext *c) -> QCoro::Task<void> {
                           auto refreshing = book->refreshIfAllowed(providers::OpenRouterPriceBook::Origin::interactive);
                           const auto refreshed = co_await std::move(refreshing);
                           c->refreshed = refreshed.kind;
                       }(c.root.priceBook(), &c);
                   },
                   // Past the key check, stopped by the consent not given.
                   [](RootContext &c) {
                       return c.refreshed == providers::OpenRouterPriceBook::RefreshResult::Kind::skippedNoConsent;
                   }}),
    [](const ::testing::TestParamInfo<RootLookup> &info) { return std::string(info.param.name); });

}  // namespace
