#pragma once

#include "adapters/adapterenvironment.h"
#include "adapters/openaiadapter.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/budgetmanager.h"
#include "budget/monthcalendar.h"
#include "discussion/discussionmodel.h"
#include "network/curltransport.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "support/memorysecrets.h"
#include "testserver/scriptedserver.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

namespace pellix::test {

// A month's spend that the test sets.
class SetSpend final : public budget::SpendSource {
public:
    // Ignores the start of the period, so the value a test sets counts as the whole month's spend.
    double spendSince(qint64) override { return spent.load(); }
    std::atomic<double> spent{0};
};

// What a discussion step calls a model through, over real OpenAI-compatible clients: the provider
// "openai" at the scripted server (or at any base URL a test names), with a consent manager and
// a monthly cap of 1 dollar that a test can exceed.
struct DiscussionPeers {
    // The in-class initialisers below have run before this body, so defaults, clock, spend and
    // secrets are ready; only consent and gate are built here. A test starts with consent granted,
    // nothing spent and a key stored for "openai".
    DiscussionPeers() {
        consent = std::make_shared<budget::AIConsentManager>(
            defaults, [](const QString &) { return false; }, std::make_shared<budget::NoIncludedConsentGate>(), clock);
        consent->grantConsent();
        defaults->setValue(budget::BudgetManager::budgetKey, 1.0);
        gate = std::make_shared<budget::BudgetGate>(defaults, budget::MonthCalendar(clock), spend,
                                                    [](const QString &) { return false; }, QStringLiteral("en_US"));
        secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-test-discussion-0000");
    }

    discussion::DiscussionModelServices services(QString baseURL = {}) {
        if (baseURL.isEmpty()) baseURL = server.url(QStringLiteral("/v1"));
        adapters::AdapterEnvironment env;
        env.transport = transport;
        // Waits through the environment end at once and the random source is fixed, so neither
        // slows a run nor makes it vary.
        env.sleep = [](double, std::stop_token) -> QCoro::Task<void> { co_return; };
        env.random = [] { return 0.0; };
        discussion::DiscussionModelServices s;
        // A custom URL wins over the default one. Each call is noted before the adapter is made,
        // and a call without a custom URL is noted as an empty string, not as the default actually
        // used.
        s.clientFactory = [env, baseURL, this](const QString &providerId, const std::optional<QString> &custom) {
            factoryBaseURLs.push_back(custom.value_or(QString()));
            return std::make_shared<adapters::OpenAIAdapter>(providerId, custom.value_or(baseURL), env);
        };
        s.keychain = secrets;
        // Shared, not copied: consent or spending changed after services() returns still affects
        // the services already handed out.
        s.consent = consent;
        s.budget = gate;
        return s;
    }

    // One non-streamed completion answering with `content`.
    static QByteArray completion(const QString &content) {
        // nlohmann turns a brace list made up of string-led pairs into an object and other lists
        // into arrays; the extra braces around the choice therefore make `choices` an array of one
        // object.
        nlohmann::json body = {
            {"id", "c1"},
            {"object", "chat.completion"},
            {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content.toStdString()}}}, {"finish_reason", "stop"}}}}};
        return QByteArray::fromStdString(body.dump());
    }
    static Reply reply(const QString &content) {
        return Reply::text(200, completion(content), {{"Content-Type", "application/json"}});
    }
    void serve(const QString &content) { server.enqueue(reply(content)); }

    // The request bodies the server read.
    std::vector<nlohmann::json> bodies() const {
        std::vector<nlohmann::json> out;
        // With exceptions off, a body that is not JSON becomes a discarded value instead of
        // throwing, so entry i still belongs to request i.
        for (const auto &r : server.requests()) out.push_back(nlohmann::json::parse(r.body.toStdString(), nullptr, false));
        return out;
    }

    // Declared first and so destroyed last, after the members below have let go of what they hold.
    ScriptedServer server;
    std::shared_ptr<network::HttpTransport> transport = std::make_shared<network::CurlTransport>();
    // The consent manager and the budget's month calendar share this clock, so moving it affects
    // both.
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<SetSpend> spend = std::make_shared<SetSpend>();
    std::shared_ptr<budget::BudgetGate> gate;
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    std::vector<QString> factoryBaseURLs;
};

}  // namespace pellix::test
