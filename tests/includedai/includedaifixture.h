/*
 * Gives the provider's tests a scripted engine and a fixture that joins the real chat client to a
 * running account server peer. SetUp switches the credits flag on at the peer, api() builds a
 * client over the account fixture's tokens and transport, and make() puts that client, or one
 * handed in, behind a service. The service reads `flag` and `clock` from the fixture and shares
 * its consent record and gate, so a test changes those and watches the answers change. The static
 * helpers run the service's coroutines to their end and return plain values to compare.
 */
#pragma once

#include "account/accountfixture.h"
#include "async/exceptions.h"
#include "includedai/includedaiservice.h"
#include "includedai/plusaiclient.h"
#include "includedai/plusstreamingtransport.h"
#include "support/streamcollect.h"

#include <gtest/gtest.h>

namespace pellix::test {

// The small engine standing in for Private Cloud Compute, the interface's only conformer here:
// available with quota unless told otherwise, replying with its pieces or failing with `fail`.
struct TestPCCEngine final : includedai::PrivateCloudEngine {
    includedai::PCCAvailability state = includedai::PCCAvailability::available();
    std::optional<includedai::PCCQuota> quota;
    std::vector<QString> pieces{QStringLiteral("On"), QStringLiteral(" device.")};
    std::optional<includedai::PCCEngineError> fail;
    std::vector<std::vector<includedai::AIChatMessage>> asked;

    includedai::PCCAvailability availability() const override { return state; }
    std::optional<includedai::PCCQuota> currentQuota() const override { return quota; }
    async::AsyncStream<QString> streamReply(std::optional<QString>, std::vector<includedai::AIChatMessage> messages,
                                            std::optional<double>, std::optional<qint64>) override {
        asked.push_back(std::move(messages));
        auto [sender, stream] = async::AsyncChannel<QString>::make();
        for (const auto &p : pieces) sender.send(p);
        if (fail)
            sender.fail(*fail);
        else
            sender.finish();
        // A structured binding does not get the implicit move a local variable gets on return, so
        // the move has to be written out to hand the stream over.
        return std::move(stream);
    }
};

// A peer with a signed-in user, the real chat client over it, and services on a test clock
// with an in-memory consent record and the gate.
class IncludedAIPeerTest : public AccountPeerTest {
protected:
    void SetUp() override {
        AccountPeerTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function. Without this check the
        // config call would go to a peer that may not be running.
        if (HasFatalFailure()) return;
        config({{"account", {{"flags", {{"creditsEnabled", true}}}}}});
    }

    void config(const text::Json &update) {
        ASSERT_TRUE(peer.control(QStringLiteral("config"), update)) << peer.errorString().toStdString();
    }
    // A stopped peer has no port and cannot be asked for its log, so the count is then 0.
    size_t usageRequests() { return peer.port() ? peer.requests(QStringLiteral("GET /v1/ai/usage")).size() : 0; }

    std::shared_ptr<includedai::PlusAIClient> api() {
        using namespace includedai;
        auto streamer = std::make_shared<URLSessionStreamingTransport>(30, http);
        // Jitter and sleep are fixed: a wait is half its bound and the sleep returns true at once,
        // so a retry costs a test no real time.
        return std::make_shared<PlusAIClient>(PlusAIClient::Dependencies{
            account::PlusEndpoint(peer.baseUrl(), false), tokens, transport, streamer, AIRetryPolicy{2, 0.6, 2.5, 5.0},
            QStringLiteral("mac"), [] { return AILimits::defaults(); }, [](double bound) { return bound / 2; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; }});
    }

    // Signed in; the credits flag is `flag` (none: not fetched); refreshing the flags is counted.
    std::shared_ptr<includedai::IncludedAIService> make(std::shared_ptr<includedai::PrivateCloudEngine> pcc = nullptr,
                                                        std::shared_ptr<includedai::IncludedAIAPI> using_ = nullptr) {
        includedai::IncludedAIService::Dependencies d;
        d.api = using_ ? using_ : api();
        d.pcc = std::move(pcc);
        d.consent = consent;
        d.buildEnabled = true;
        d.inputs = includedai::IncludedAIInputs{true, std::nullopt};
        // The refresh counts itself but leaves `flag` as it is, so a service that started without
        // the flag still lacks it afterwards.
        d.refreshFlags = [this]() -> QCoro::Task<void> {
            ++flagRefreshes;
            co_return;
        };
        d.creditsFlagSource = [this] { return flag; };
        d.clock = clock;
        d.gate = gate;
        return includedai::IncludedAIService::make(std::move(d));
    }

    static std::optional<includedai::IncludedAIProblem> preflight(const std::shared_ptr<includedai::IncludedAIService> &s) {
        return test::await(s->preflightProblem({}));
    }
    // The engine checkBeforeSend gives, or nothing when it throws.
    static std::optional<includedai::IncludedAIEngine> engineOf(const std::shared_ptr<includedai::IncludedAIService> &s) {
        try {
            // On the hosted path a passing call is more than a question: it takes one of the eight
            // places the service allows in a minute.
            return test::await(s->checkBeforeSend());
        } catch (const includedai::IncludedAIError &) {
            return std::nullopt;
        }
    }
    // The problem checkBeforeSend throws, or nothing when it passes.
    static std::optional<includedai::IncludedAIProblem> problemOf(const std::shared_ptr<includedai::IncludedAIService> &s) {
        try {
            (void)test::await(s->checkBeforeSend());
        } catch (const includedai::IncludedAIError &e) {
            EXPECT_FALSE(e.requestId());
            return e.problem();
        }
        return std::nullopt;
    }

    std::shared_ptr<platform::TestClock> clock =
        std::make_shared<platform::TestClock>(QDateTime::fromString(QStringLiteral("2026-03-15T10:00:00Z"), Qt::ISODate).toMSecsSinceEpoch());
    std::shared_ptr<includedai::InMemoryIncludedAIConsent> consent = std::make_shared<includedai::InMemoryIncludedAIConsent>();
    // Members are initialised in the order they are declared, so `consent` has to stay above the
    // gate that is built on it.
    std::shared_ptr<includedai::IncludedAIConsentGate> gate = std::make_shared<includedai::IncludedAIConsentGate>(consent);
    std::optional<bool> flag;
    int flagRefreshes = 0;
};

}  // namespace pellix::test
