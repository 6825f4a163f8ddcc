#include "budget/aiconsentmanager.h"
#include "budget/cloudconsentnotice.h"

#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::budget;

namespace {

class FakeIncludedGate final : public IncludedConsentGate {
public:
    bool current = false;
    int revokes = 0;
    bool isConsentCurrent() const override { return current; }
    void revoke() override {
        ++revokes;
        current = false;
    }
};

struct ConsentFixture : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<FakeIncludedGate> gate = std::make_shared<FakeIncludedGate>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(1'800'000'000'000);
    // The ids whose configured server lies on the local network (or a trusted shared range).
    QSet<QString> lanIds{QStringLiteral("lan-box")};
    LocalNetworkCheck lan = [this](const QString &id) { return lanIds.contains(id); };

    std::unique_ptr<AIConsentManager> make() {
        return std::make_unique<AIConsentManager>(defaults, lan, gate, clock);
    }
};

}  // namespace

TEST_F(ConsentFixture, RuleForLocalSharedRangeAndCloudIds) {
    struct Case {
        const char *id;
        bool onLan;
        bool consented;
        bool includedCurrent;
        bool permits;
        bool isCloud;
        bool needsNotice;
    };
    const Case cases[] = {
        {"apple", false, false, false, true, false, false},
        {"local", false, false, false, true, false, false},
        {"lan-box", true, false, false, true, false, false},   // private or trusted shared-range address
        {"ollama", true, false, false, true, false, false},    // Ollama host setting on the local network
        {"ollama", false, false, false, false, true, true},    // Ollama host on the public internet
        {"ollama", false, true, false, true, true, false},
        {"openai", false, false, false, false, true, true},
        {"openai", false, true, false, true, true, false},
        {"opneai", false, false, false, false, true, true},    // an id with no known address counts as cloud
        {"my-custom", false, true, false, true, true, false},
        {"pellix_included", false, true, false, false, false, false},
        {"pellix_included", false, false, true, true, false, false},
        {"pellix_included", true, false, false, false, false, false},  // its own gate decides, not locality
        {"Apple", false, false, false, false, true, true},     // ids are exact
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " lan=" << c.onLan << " consented=" << c.consented
                                        << " included=" << c.includedCurrent);
        const QString id = QString::fromLatin1(c.id);
        lanIds = c.onLan ? QSet<QString>{id} : QSet<QString>{};
        defaults->setValue(AIConsentManager::consentKey, c.consented);
        gate->current = c.includedCurrent;
        auto manager = make();
        EXPECT_EQ(manager->permits(id), c.permits);
        EXPECT_EQ(manager->isCloudProvider(id), c.isCloud);
        EXPECT_EQ(CloudConsentNotice::needsConsent(id, *manager), c.needsNotice);
        if (c.permits) {
            EXPECT_NO_THROW(manager->requireConsent(id));
        } else {
            EXPECT_THROW(manager->requireConsent(id), AIConsentManager::ConsentRequiredError);
        }
    }
}

TEST_F(ConsentFixture, RefusalNamesTheProvider) {
    auto manager = make();
    try {
        manager->requireConsent(QStringLiteral("openai"));
        FAIL() << "expected a refusal";
    } catch (const AIConsentManager::ConsentRequiredError &error) {
        EXPECT_EQ(error.providerId(), QStringLiteral("openai"));
        EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("Cloud AI is switched off until you allow it.")));
        EXPECT_TRUE(error.errorDescription().endsWith(QStringLiteral("Nothing was sent to openai.")));
        EXPECT_EQ(QString::fromUtf8(error.what()), error.errorDescription());
        EXPECT_EQ(error, AIConsentManager::ConsentRequiredError(QStringLiteral("openai")));
        EXPECT_FALSE(error == AIConsentManager::ConsentRequiredError(QStringLiteral("gemini")));
    }
}

TEST_F(ConsentFixture, GrantStoresFlagAndDateAndSurvivesRestart) {
    auto manager = make();
    QSignalSpy consented(manager.get(), &AIConsentManager::hasConsentedChanged);
    QSignalSpy dated(manager.get(), &AIConsentManager::consentDateChanged);
    EXPECT_FALSE(manager->hasConsented());
    EXPECT_FALSE(manager->consentDate());

    manager->grantConsent();
    EXPECT_TRUE(manager->hasConsented());
    EXPECT_EQ(manager->consentDate()->toMSecsSinceEpoch(), 1'800'000'000'000);
    EXPECT_EQ(consented.count(), 1);
    EXPECT_EQ(dated.count(), 1);

    clock->advance(std::chrono::minutes(5));
    manager->grantConsent();  // the flag does not change, the date moves
    EXPECT_EQ(consented.count(), 1);
    EXPECT_EQ(dated.count(), 2);
    EXPECT_EQ(manager->consentDate()->toMSecsSinceEpoch(), 1'800'000'300'000);

    auto restarted = make();
    EXPECT_TRUE(restarted->hasConsented());
    EXPECT_EQ(restarted->consentDate()->toMSecsSinceEpoch(), 1'800'000'300'000);
}

TEST_F(ConsentFixture, RevokeWithdrawsBothConsentsAndRemovesTheDate) {
    gate->current = true;
    auto manager = make();
    manager->grantConsent();
    EXPECT_TRUE(manager->permits(QStringLiteral("pellix_included")));

    manager->revokeConsent();
    EXPECT_EQ(gate->revokes, 1);
    EXPECT_FALSE(manager->hasConsented());
    EXPECT_FALSE(manager->consentDate());
    EXPECT_FALSE(manager->permits(QStringLiteral("pellix_included")));
    EXPECT_FALSE(manager->permits(QStringLiteral("openai")));
    EXPECT_FALSE(defaults->contains(AIConsentManager::consentDateKey));
    EXPECT_EQ(defaults->value(AIConsentManager::consentKey), QVariant(false));

    // Granting the general consent again leaves the included one withdrawn.
    manager->grantConsent();
    EXPECT_FALSE(manager->permits(QStringLiteral("pellix_included")));
}

TEST_F(ConsentFixture, StoredDateOfAnotherTypeIsAbsent) {
    defaults->setValue(AIConsentManager::consentKey, true);
    defaults->setValue(AIConsentManager::consentDateKey, QStringLiteral("2026-01-01"));
    auto manager = make();
    EXPECT_TRUE(manager->hasConsented());
    EXPECT_FALSE(manager->consentDate());
}

TEST_F(ConsentFixture, StateSurvivesARealSettingsFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.ini"));
    {
        auto file = std::make_shared<platform::SettingsDefaults>(path);
        AIConsentManager manager(file, lan, gate, clock);
        manager.grantConsent();
        file->sync();
    }
    auto file = std::make_shared<platform::SettingsDefaults>(path);
    AIConsentManager manager(file, lan, gate, clock);
    EXPECT_TRUE(manager.hasConsented());
    ASSERT_TRUE(manager.consentDate());
    EXPECT_EQ(manager.consentDate()->toMSecsSinceEpoch(), 1'800'000'000'000);
}

TEST_F(ConsentFixture, NoticeNamesTheServiceAndGrantsBeforeReporting) {
    struct Name {
        const char *id;
        const char *display;
    };
    for (const Name n : {Name{"openai", "OpenAI"}, Name{"anthropic", "Anthropic"}, Name{"gemini", "Google Gemini"},
                         Name{"openrouter", "OpenRouter"}, Name{"ollama", "your Ollama server"},
                         Name{"my-box", "my-box"}}) {
        EXPECT_EQ(CloudConsentNotice::displayName(QString::fromLatin1(n.id)), QString::fromLatin1(n.display));
    }

    auto manager = make();
    std::vector<std::pair<bool, bool>> decisions;  // (decision, consented when told)
    CloudConsentNotice notice(QStringLiteral("ollama"), QStringLiteral("the recording's transcript"),
                              [&](bool agreed) { decisions.emplace_back(agreed, manager->hasConsented()); });
    EXPECT_TRUE(notice.body().startsWith(
        QStringLiteral("This uses your Ollama server, a service outside Pellix, so the recording's transcript will be sent")));
    EXPECT_FALSE(notice.body().contains(QStringLiteral("iCloud")));
    EXPECT_TRUE(notice.body().contains(QStringLiteral("on this computer")));
    EXPECT_EQ(CloudConsentNotice::title(), QStringLiteral("Before this is sent to another service"));

    notice.decline();
    EXPECT_FALSE(manager->hasConsented());
    notice.agree(*manager);
    ASSERT_EQ(decisions.size(), 2u);
    EXPECT_EQ(decisions[0], std::make_pair(false, false));
    EXPECT_EQ(decisions[1], std::make_pair(true, true));
}
