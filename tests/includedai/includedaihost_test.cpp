// The host that assembles the provider over an account runtime (its gateway driven by the test)
// and the picker's title, with the provider's service over the reference account server.
#include "account/drivengateway.h"
#include "includedaifixture.h"
#include "includedai/includedaiadapter.h"
#include "includedai/includedaihost.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::includedai;
using test::IncludedAIPeerTest;

namespace {

const account::AccountUser first{QStringLiteral("uid-1"), QStringLiteral("a@example.test"), account::SignInMethod::emailLink};
const account::AccountUser second{QStringLiteral("uid-2"), QStringLiteral("b@example.test"), account::SignInMethod::google};

class Host : public IncludedAIPeerTest {
protected:
    // A started runtime whose user comes from `gateway` alone: the Apple and Google sources are
    // unconfigured and the flags come from a counting API instead of the peer. It is started
    // before it is returned because publish() waits for its state to follow the gateway.
    std::shared_ptr<account::PlusRuntime> runtime() {
        account::PlusDependencies d;
        d.configured = true;
        d.auth = gateway;
        d.apple = std::make_shared<account::UnconfiguredAppleSource>();
        d.google = std::make_shared<account::UnconfiguredGoogleSource>();
        d.makeAPI = [this](std::shared_ptr<account::PlusIdTokenProvider>) { return flagsAPI; };
        d.kv = std::make_shared<account::MemoryPlusStore>();
        d.clock = clock;
        account::PlusDeployment deployment;
        deployment.accountServer = peer.baseUrl();
        d.config = account::PlusConfig::from(deployment);
        auto made = std::make_shared<account::PlusRuntime>(std::move(d));
        made->start();
        return made;
    }
    std::unique_ptr<IncludedAIHost> host(bool buildEnabled = true) {
        IncludedAIHost::Environment e;
        e.buildEnabled = buildEnabled;
        e.clients = clients;
        e.gate = gate;
        e.clock = clock;
        // The count tells a real build from a repeated install. The client uses the fixture's
        // tokens, not the runtime's, so the runtime argument is left alone.
        e.makeAPI = [this](const account::PlusRuntime &) -> std::shared_ptr<IncludedAIAPI> {
            ++apisMade;
            return api();
        };
        return std::make_unique<IncludedAIHost>(std::move(e));
    }
    void publish(const std::shared_ptr<account::PlusRuntime> &r, std::optional<account::AccountUser> user) {
        gateway->publish(user);
        // The state follows the gateway through the event loop, hence the wait. Publishing the
        // user who is already there passes at once and proves nothing, so tests of a repeated
        // state call the gateway directly and wait for something else.
        ASSERT_TRUE(test::runUntil([&] { return r->state().user == user; }));
    }
    std::optional<IncludedAIError> placeholderError() {
        // Reads the reply of whatever client the registry resolves now. With no service installed
        // that is the placeholder, whose stream fails with buildOff.
        auto got = test::await(test::collectStream(clients->resolve()->stream(llm::LLMRequest{}, QString())));
        return async::exceptionAs<IncludedAIError>(got.error);
    }

    std::shared_ptr<test::DrivenGateway> gateway = std::make_shared<test::DrivenGateway>();
    std::shared_ptr<test::CountingAPI> flagsAPI = std::make_shared<test::CountingAPI>();
    std::shared_ptr<IncludedAIClientRegistry> clients = std::make_shared<IncludedAIClientRegistry>();
    int apisMade = 0;
};

TEST_F(Host, WithTheSwitchOffNothingIsBuilt) {
    auto h = host(false);
    h->appBecameActive();  // before any install: nothing
    EXPECT_FALSE(h->install(runtime(), nullptr, nullptr, consent));
    EXPECT_FALSE(h->service());
    EXPECT_EQ(apisMade, 0);
    ASSERT_TRUE(placeholderError());
    EXPECT_EQ(placeholderError()->problem(), IncludedAIProblem::buildOff);
}

TEST_F(Host, InstallsOnceRegistersTheAdapterAndResetsToThePlaceholder) {
    auto r = runtime();
    auto h = host();
    int changes = 0;
    QObject::connect(h.get(), &IncludedAIHost::serviceChanged, [&] { ++changes; });
    auto service = h->install(r, nullptr, nullptr, consent);
    ASSERT_TRUE(service);
    EXPECT_EQ(h->install(r, nullptr, nullptr, consent), service) << "a second install returns the first";
    EXPECT_EQ(apisMade, 1);
    // The second install announced nothing, so the count is still 1; the reset below makes it 2.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clients->resolve()->providerId(), u"pellix_included");
    EXPECT_TRUE(std::dynamic_pointer_cast<IncludedAIAdapter>(clients->resolve()));
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::signedOut());

    h->reset();
    EXPECT_FALSE(h->service());
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(placeholderError());
    EXPECT_EQ(placeholderError()->problem(), IncludedAIProblem::buildOff);
    // The test still holds the old service, so its address cannot be used again and comparing the
    // pointers does tell two services apart.
    EXPECT_NE(h->install(r, nullptr, nullptr, consent), service) << "after reset, a new service";
}

TEST_F(Host, EachSignOutOrChangeOfAccountForgetsOnce) {
    auto r = runtime();
    auto h = host();
    auto service = h->install(r, nullptr, nullptr, consent);
    publish(r, first);
    EXPECT_TRUE(service->inputs().signedIn);
    // Going from no user to a first one is not a change of account, so nothing is forgotten.
    EXPECT_EQ(service->forgetCount(), 0u);
    publish(r, std::nullopt);
    EXPECT_EQ(service->forgetCount(), 1u);
    gateway->publish(std::nullopt);  // one more state without a user
    // There is no change to wait for here, so the loop runs for 100 ms to give a wrong second
    // forget the time to show.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(service->forgetCount(), 1u);
    publish(r, first);
    publish(r, std::nullopt);
    EXPECT_EQ(service->forgetCount(), 2u);
    // Another account arriving while one is signed in forgets the first too.
    publish(r, first);
    // No signed-out state comes between the two users. The count goes from 2 to 3 on the change of
    // uid alone.
    publish(r, second);
    EXPECT_EQ(service->forgetCount(), 3u);
}

TEST_F(Host, AStateWithTheSameInputsStillRefreshes) {
    auto r = runtime();
    auto h = host();
    auto service = h->install(r, nullptr, nullptr, consent);
    publish(r, first);
    flag = true;  // not the host's source: the inputs stay as they are
    service->onProblem(IncludedAIProblem::allowanceUsed(clock->now().addSecs(1)));
    ASSERT_TRUE(service->state().usedUpUntil);
    // The hold ends one second after it was set, so two seconds take the clock past it. The state
    // still has to be worked out again before usedUpUntil is dropped, and the repeated user below
    // is what brings that about.
    clock->advance(std::chrono::seconds(2));
    const auto inputs = service->inputs();
    gateway->publish(first);  // the same user again: an equal state
    ASSERT_TRUE(test::runUntil([&] { return !service->state().usedUpUntil; }));
    EXPECT_EQ(service->inputs(), inputs);
}

TEST_F(Host, ThePickersTitle) {
    auto h = host();
    IncludedAIPickerModel picker(h.get());
    int redraws = 0;
    QObject::connect(&picker, &IncludedAIPickerModel::changed, [&] { ++redraws; });
    const std::optional<QString> included = QStringLiteral("pellix_included");
    const std::optional<QString> other = QStringLiteral("openai");
    EXPECT_EQ(picker.title(included), u"Pellix Included (not available)");
    EXPECT_FALSE(picker.title(other));
    EXPECT_FALSE(picker.title(std::nullopt));

    // 630,000 of 1,000,000 used: 37% left.
    config({{"ai", {{"usage", {{"prompt_tokens", 630000}, {"completion_tokens", 0}}}}}});
    // One real reply puts the usage on the server's record. The peer charges one micro-USD a
    // token, so 630,000 tokens leave 370,000 of 1,000,000, which is 37%.
    ASSERT_FALSE(test::await(test::collectStream(api()->streamChat(AIChatRequest{{{"user", "Hi"}}, 64, std::nullopt}))).error);
    flag = true;
    auto service = make();
    h->install(service, nullptr);
    EXPECT_EQ(redraws, 1);
    test::await(service->refreshUsage(true));
    // Only growth is checked, since one reading may change the state more than once.
    EXPECT_GT(redraws, 1) << "the service's changes redraw the picker";
    EXPECT_EQ(picker.title(included), u"Pellix Included (37% left)");
    // While the provider is available it has a title whichever provider is chosen. Once it is not,
    // the title stays only for someone who has it chosen, as the signed-out checks below show.
    EXPECT_EQ(picker.title(other), u"Pellix Included (37% left)");

    service->update(IncludedAIInputs{false, true});
    EXPECT_EQ(service->state().availability, IncludedAIAvailability::signedOut());
    EXPECT_EQ(picker.title(included), u"Pellix Included (not available)");
    EXPECT_FALSE(picker.title(other));

    h->reset();
    EXPECT_EQ(picker.title(included), u"Pellix Included (not available)");
    // The provider id is compared with its case, so this spelling counts as another provider and
    // gets no title.
    EXPECT_FALSE(picker.title(QStringLiteral("Pellix_Included")));
}

}  // namespace
