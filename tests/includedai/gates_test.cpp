/*
 * Runs table and step tests over the rules that decide whether an included AI request may go out,
 * and through which engine. Consent is kept in memory, and time is either passed in as a fixed
 * moment or read from a settable clock, so no test waits. The state test hands a set of sources
 * and a moment to one derivation and compares the result column by column. The gate, registry and
 * limiter tests instead keep one object through several steps, so the order of their calls
 * matters. Table rows carry a name that is printed when they fail.
 */
#include "includedai/airequestlimiter.h"
#include "includedai/includedaiclientregistry.h"
#include "includedai/includedaiconsent.h"
#include "includedai/includedaipccregistry.h"
#include "includedai/includedaistate.h"
#include "platform/defaults.h"
#include "support/qtprinters.h"


#include <gtest/gtest.h>

using namespace pellix::includedai;
using pellix::platform::InMemoryDefaults;
using pellix::platform::TestClock;

namespace {

// ---- Consent.

TEST(IncludedAIConsentGate, Table) {
    // In `required`, nullopt means the gate gets no requirement. In `stored`, nullopt means the
    // key is never written, which is a different case from a stored value of the wrong type, as in
    // the list row.
    struct Row {
        const char *name;
        std::optional<QString> required;
        std::optional<QVariant> stored;
        bool current;
    };
    // The near misses are built around this text: one adds a trailing space and one starts with a
    // capital V. Agreement has to match exactly, with no trimming and no case folding.
    const QString apple = IncludedAIProcessor::apple().consentVersion();
    const std::vector<Row> rows = {
        {"nothing required, something stored", std::nullopt, QVariant(apple), false},
        {"same text stored", apple, QVariant(apple), true},
        {"another processor", apple, QVariant(QStringLiteral("v1:other")), false},
        {"capital V", apple, QVariant(QStringLiteral("V1:apple-private-cloud-compute")), false},
        {"padded", apple, QVariant(apple + u' '), false},
        {"nothing stored", apple, std::nullopt, false},
        {"a list stored", apple, QVariant(QStringList{apple}), false},
    };
    // Defaults, store and gate are new for each row, so a value stored by one row can't answer for
    // the next.
    for (const Row &row : rows) {
        auto defaults = std::make_shared<InMemoryDefaults>();
        // Written straight into the defaults under the store's key, because the list row holds
        // something that is not a plain text.
        if (row.stored) defaults->setValue(IncludedAIConsentStore::defaultsKey, *row.stored);
        IncludedAIConsentGate gate(std::make_shared<IncludedAIConsentStore>(defaults));
        gate.setRequiredVersion(row.required);
        EXPECT_EQ(gate.isConsentCurrent(), row.current) << row.name;
    }
}

// The agreed version and the required version are separate pieces of state, and consent is current
// only while both are there and equal. Each step below changes one of the two on the same gate.
TEST(IncludedAIConsentGate, RequirementsAttachAndRevoke) {
    auto defaults = std::make_shared<InMemoryDefaults>();
    auto store = std::make_shared<IncludedAIConsentStore>(defaults);
    // The key is spelled out on purpose: under another key, consents that were stored earlier
    // would no longer be found.
    EXPECT_EQ(IncludedAIConsentStore::defaultsKey, u"pellix.includedAI.consentVersion");
    IncludedAIConsentGate gate(store);
    const QString apple = IncludedAIProcessor::apple().consentVersion();
    store->grant(apple);
    EXPECT_EQ(defaults->value(IncludedAIConsentStore::defaultsKey).toString(), apple);
    EXPECT_FALSE(gate.isConsentCurrent());  // fresh: nothing required yet
    gate.setRequiredVersion(apple);
    EXPECT_TRUE(gate.isConsentCurrent());
    // Taking the requirement away ends current consent although the agreed text is still stored.
    gate.setRequiredVersion(std::nullopt);
    EXPECT_FALSE(gate.isConsentCurrent());

    // The requirement goes back first, so the false after revoke() comes from the missing record
    // and not from a missing requirement.
    gate.setRequiredVersion(apple);
    gate.revoke();
    EXPECT_FALSE(defaults->contains(IncludedAIConsentStore::defaultsKey));
    EXPECT_FALSE(gate.isConsentCurrent());
    store->grant(apple);
    EXPECT_TRUE(gate.isConsentCurrent());  // the requirement stayed

    // This record already agrees to the same version, so the false after attach() can only come
    // from the cleared requirement.
    auto memory = std::make_shared<InMemoryIncludedAIConsent>(apple);
    gate.attach(memory);
    EXPECT_FALSE(gate.isConsentCurrent());  // attaching clears the requirement
    gate.setRequiredVersion(apple);
    EXPECT_TRUE(gate.isConsentCurrent());
    gate.revoke();
    EXPECT_FALSE(memory->agreedVersion());
    EXPECT_TRUE(store->agreedVersion());  // the detached store is left alone

    // The budget side sees the gate through this base type and must get the same answer. The grant
    // is made on the record itself, and the gate picks it up without being told.
    pellix::budget::IncludedConsentGate &asBudget = gate;
    memory->grant(apple);
    EXPECT_TRUE(asBudget.isConsentCurrent());
}

TEST(IncludedAIConsentGate, InMemoryRecord) {
    InMemoryIncludedAIConsent record(std::nullopt);
    EXPECT_FALSE(record.agreedVersion());
    record.grant("v1:x");
    EXPECT_EQ(record.agreedVersion(), u"v1:x");
    record.revoke();
    EXPECT_FALSE(record.agreedVersion());
}

// ---- Engines.

struct FakeEngine final : PrivateCloudEngine {
    // Public and changeable, so a test can alter what the engine reports after it has been
    // registered.
    PCCAvailability state = PCCAvailability::available();
    std::optional<PCCQuota> quota;
    PCCAvailability availability() const override { return state; }
    std::optional<PCCQuota> currentQuota() const override { return quota; }
    pellix::async::AsyncStream<QString> streamReply(std::optional<QString>, std::vector<AIChatMessage>, std::optional<double>,
                                                    std::optional<qint64>) override {
        // Finished before the stream is handed out, so a reader meets the end at once with no
        // text.
        auto [sender, stream] = pellix::async::AsyncChannel<QString>::make();
        sender.finish();
        // A structured binding is not moved implicitly on return, so without the move this would
        // ask for a copy.
        return std::move(stream);
    }
};

// An available engine is kept unless its limit is reached and the hosted path is open, which takes
// a credits flag of true and a module that is not off. With no available engine the hosted path is
// the only choice left, and nullopt means that neither can be used.
TEST(IncludedAISelection, Table) {
    const auto available = PCCAvailability::available();
    const auto notInBuild = PCCAvailability::unavailable(PCCUnavailableReason::notInThisBuild);
    // The fields are, in order, limit reached, limit approaching and the reset date.
    const PCCQuota reached{true, false, std::nullopt};
    const PCCQuota approaching{false, true, QDateTime::fromMSecsSinceEpoch(0)};
    // The inputs are written as availability, quota, credits flag, module off. The flag has three
    // values: nullopt means not known yet, and in the "flag unknown" row it opens the hosted path
    // no more than false would.
    struct Row {
        const char *name;
        IncludedAIEngineInputs inputs;
        std::optional<IncludedAIEngine> engine;
    };
    const std::vector<Row> rows = {
        {"available, no quota, no flag", {available, std::nullopt, std::nullopt, false}, IncludedAIEngine::privateCloudCompute},
        {"limit reached, credits on", {available, reached, true, false}, IncludedAIEngine::creditsProxy},
        {"limit reached, credits off", {available, reached, false, false}, IncludedAIEngine::privateCloudCompute},
        {"limit reached, credits module off", {available, reached, true, true}, IncludedAIEngine::privateCloudCompute},
        {"not in this build, credits on", {notInBuild, std::nullopt, true, false}, IncludedAIEngine::creditsProxy},
        {"not in this build, module off", {notInBuild, std::nullopt, true, true}, std::nullopt},
        {"not in this build, flag unknown", {notInBuild, std::nullopt, std::nullopt, false}, std::nullopt},
        {"approaching the limit", {available, approaching, false, false}, IncludedAIEngine::privateCloudCompute},
    };
    for (const Row &row : rows) EXPECT_EQ(IncludedAISelection::engine(row.inputs), row.engine) << row.name;
}

// ---- The published state.

TEST(IncludedAIState, DerivedFromItsSources) {
    using A = IncludedAIAvailability;
    // Given to derive() as the present, so a row can sit right on a boundary: a module hold ending
    // at now + 1 ms still blocks, one ending at now does not.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'773'568'800'000, Qt::UTC);  // 2026-03-15 10:00
    const IncludedAIProcessor reported{QStringLiteral("acme"), QStringLiteral("Acme AI"), std::nullopt};
    // 400,000 of 1,000,000 remain, so this usage by itself reports room.
    AIUsage left;
    left.allowanceMicroUsd = 1'000'000;
    left.remainingMicroUsd = 400'000;
    left.resetsAt = now.addDays(17);
    // Copied after the date is set, so it resets at the same moment. The row using it sets no
    // used-up date and has to report this one.
    AIUsage none = left;
    none.remainingMicroUsd = 0;
    // The engine's state stays at its default, available, so rows with an engine differ only in
    // the quota.
    const auto pccWith = [](std::optional<PCCQuota> quota) {
        auto engine = std::make_shared<FakeEngine>();
        engine->quota = quota;
        return engine;
    };
    // The reset dates all differ (one day, one hour, 17 days for the usage, one second for the
    // used-up date), so the expected date shows which source the answer came from.
    const PCCQuota room{false, false, now.addDays(1)};
    const PCCQuota reached{true, false, now.addSecs(3600)};
    // Signed in, credits flag unknown, no on-device engine. Left unchanged this derives
    // flagsUnknown, so a row for the hosted path has to turn the flag on itself.
    const auto base = [&] {
        IncludedAIStateSources s;
        s.buildEnabled = true;
        s.inputs = {true, std::nullopt};
        s.processor = reported;
        // Consent already matches the reported processor. Where a row still expects `consented` to
        // be false, something other than a missing record is the cause, such as the build switch
        // or Apple being the processor.
        s.consent = std::make_shared<InMemoryIncludedAIConsent>(reported.consentVersion());
        return s;
    };
    struct Row {
        const char *name;
        IncludedAIStateSources sources;
        A availability;
        std::optional<IncludedAIProcessor> processor;
        bool consented;
        // Present only where an engine can be used and its processor is known. Signed out, off and
        // unknown rows expect nullopt, and so does the hosted engine with no processor reported.
        std::optional<QString> required;
        // On the hosted path a used-up date still ahead wins over the usage. With 400,000 left, a
        // date of now + 1 s gives true and that date as the reset; a date of now - 1 ms gives
        // false and the usage's own reset, 17 days on. On the on-device path both come from the
        // engine's quota.
        bool allowanceUsed;
        std::optional<QDateTime> resetsAt;
        // Rows without an engine keep this default. Rows with an available engine must write
        // nullopt as their last value.
        std::optional<PCCUnavailableReason> pccReason = PCCUnavailableReason::notInThisBuild;
    };
    const auto with = [&](auto &&change) {
        auto s = base();
        change(s);
        return s;
    };
    // Several rows set two sources against each other to fix which one wins: the build switch over
    // a true flag, being signed out over a usable engine, the flag source over the inputs' flag
    // when it has an answer, and an engine with room over the hosted path.
    const std::vector<Row> rows = {
        {"build off, whatever the inputs", with([&](auto &s) { s.buildEnabled = false; s.inputs.creditsFlag = true; }),
         A::buildOff(), reported, false, std::nullopt, false, std::nullopt},
        {"signed out with a usable on-device engine", with([&](auto &s) { s.inputs.signedIn = false; s.pcc = pccWith(room); }),
         A::signedOut(), IncludedAIProcessor::apple(), false, std::nullopt, false, std::nullopt, std::nullopt},
        {"flags not fetched, no hold", base(), A::flagsUnknown(), reported, false, std::nullopt, false, std::nullopt},
        {"hosted endpoint off by the flags", with([&](auto &s) { s.inputs.creditsFlag = false; }), A::notAvailable(), reported,
         false, std::nullopt, false, std::nullopt},
        {"the flag source overrides the inputs",
         with([&](auto &s) { s.inputs.creditsFlag = false; s.creditsFlagSource = [] { return std::optional(true); }; }),
         A::available(IncludedAIEngine::creditsProxy), reported, true, reported.consentVersion(), false, std::nullopt},
        {"a silent flag source leaves the inputs' flag",
         with([&](auto &s) { s.inputs.creditsFlag = false; s.creditsFlagSource = [] { return std::optional<bool>(); }; }),
         A::notAvailable(), reported, false, std::nullopt, false, std::nullopt},
        {"flag on but held off", with([&](auto &s) { s.inputs.creditsFlag = true; s.moduleOffUntilMs = now.toMSecsSinceEpoch() + 1; }),
         A::notAvailable(), reported, false, std::nullopt, false, std::nullopt},
        {"the hold just over", with([&](auto &s) { s.inputs.creditsFlag = true; s.moduleOffUntilMs = now.toMSecsSinceEpoch(); }),
         A::available(IncludedAIEngine::creditsProxy), reported, true, reported.consentVersion(), false, std::nullopt},
        {"on-device with room: Apple's processor and consent",
         with([&](auto &s) { s.inputs.creditsFlag = true; s.pcc = pccWith(room); }), A::available(IncludedAIEngine::privateCloudCompute),
         IncludedAIProcessor::apple(), false, IncludedAIProcessor::apple().consentVersion(), false, room.resetDate, std::nullopt},
        {"on-device without a quota", with([&](auto &s) { s.pcc = pccWith(std::nullopt); }),
         A::available(IncludedAIEngine::privateCloudCompute), IncludedAIProcessor::apple(), false,
         IncludedAIProcessor::apple().consentVersion(), false, std::nullopt, std::nullopt},
        {"on-device at its limit, hosted off", with([&](auto &s) { s.inputs.creditsFlag = false; s.pcc = pccWith(reached); }),
         A::available(IncludedAIEngine::privateCloudCompute), IncludedAIProcessor::apple(), false,
         IncludedAIProcessor::apple().consentVersion(), true, reached.resetDate, std::nullopt},
        {"used up until a second ahead, usage showing room",
         with([&](auto &s) { s.inputs.creditsFlag = true; s.usage = left; s.usedUpUntil = now.addSecs(1); }),
         A::available(IncludedAIEngine::creditsProxy), reported, true, reported.consentVersion(), true, now.addSecs(1)},
        {"used up until a millisecond ago",
         with([&](auto &s) { s.inputs.creditsFlag = true; s.usage = left; s.usedUpUntil = now.addMSecs(-1); }),
         A::available(IncludedAIEngine::creditsProxy), reported, true, reported.consentVersion(), false, left.resetsAt},
        {"nothing remaining, no date", with([&](auto &s) { s.inputs.creditsFlag = true; s.usage = none; }),
         A::available(IncludedAIEngine::creditsProxy), reported, true, reported.consentVersion(), true, none.resetsAt},
        {"consent for another processor", with([&](auto &s) {
             s.inputs.creditsFlag = true;
             // A version is on record, but for someone else, so the state still requires the
             // reported processor's version and counts as not consented.
             s.consent = std::make_shared<InMemoryIncludedAIConsent>(QStringLiteral("v1:someone-else"));
         }),
         A::available(IncludedAIEngine::creditsProxy), reported, false, reported.consentVersion(), false, std::nullopt},
        {"no processor reported", with([&](auto &s) { s.inputs.creditsFlag = true; s.processor.reset(); }),
         A::available(IncludedAIEngine::creditsProxy), std::nullopt, false, std::nullopt, false, std::nullopt},
    };
    for (const Row &row : rows) {
        const auto derived = IncludedAIStateRules::derive(row.sources, now);
        const IncludedAIState &state = derived.state;
        EXPECT_EQ(state.availability, row.availability) << row.name;
        EXPECT_EQ(state.processor, row.processor) << row.name;
        EXPECT_EQ(state.consented, row.consented) << row.name;
        EXPECT_EQ(derived.requiredConsentVersion, row.required) << row.name;
        EXPECT_EQ(state.allowanceUsed(), row.allowanceUsed) << row.name;
        EXPECT_EQ(state.allowanceResetsAt(), row.resetsAt) << row.name;
        EXPECT_EQ(state.pccUnavailableReason, row.pccReason) << row.name;
        // Worked out from the row's availability, not given as a column: signed out, flags
        // unknown, not available and build off must all hide the feature.
        EXPECT_EQ(state.visible(), row.availability.kind() == A::Kind::available) << row.name;
        EXPECT_EQ(state.usage, row.sources.usage) << row.name;
    }
    // A fresh state, and equal sources derive equal states.
    const IncludedAIState fresh;
    // Before anything is derived the state is a closed one, so nothing counts as available or
    // consented until the sources have been read.
    EXPECT_EQ(fresh.availability, A::buildOff());
    EXPECT_EQ(fresh.usageLoad, UsageLoad::idle);
    EXPECT_FALSE(fresh.consented);
    // Each base() makes its own consent object, so this holds only if states compare by value and
    // not by pointer.
    EXPECT_EQ(IncludedAIStateRules::derive(base(), now).state, IncludedAIStateRules::derive(base(), now).state);
    // The engine takes part in the comparison, so a switch from one engine to the other is seen as
    // a change.
    EXPECT_NE(A::available(IncludedAIEngine::creditsProxy), A::available(IncludedAIEngine::privateCloudCompute));
}

// ---- The client registry.

struct NamedClient final : pellix::llm::LLMClient {
    QString providerId() const override { return QStringLiteral("named"); }
    pellix::async::AsyncStream<pellix::llm::LLMEvent> stream(const pellix::llm::LLMRequest &, const QString &) override {
        // The registry test compares this client by pointer and never reads from it, so a stream
        // that is already finished will do.
        auto [sender, stream] = pellix::async::AsyncChannel<pellix::llm::LLMEvent>::make();
        sender.finish();
        return std::move(stream);
    }
};

// With nothing set, and again after set(nullptr), resolve() gives a placeholder client instead of
// null. The placeholder carries the provider's own id, so a caller can treat it like the installed
// one.
TEST(IncludedAIClientRegistry, TheInstalledClientElseAPlaceholder) {
    IncludedAIClientRegistry registry;
    const auto placeholder = registry.resolve();
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(dynamic_cast<UnavailableIncludedClient *>(placeholder.get()));
    EXPECT_EQ(placeholder->providerId(), IncludedAI::providerId);
    auto client = std::make_shared<NamedClient>();
    registry.set(client);
    EXPECT_EQ(registry.resolve(), client);
    registry.set(nullptr);
    EXPECT_TRUE(dynamic_cast<UnavailableIncludedClient *>(registry.resolve().get()));
}

TEST(IncludedAIPCCRegistry, RegisteringAndAvailability) {
    IncludedAIPCCRegistry registry;
    EXPECT_FALSE(registry.engine());
    EXPECT_FALSE(registry.isAvailableNow());
    auto engine = std::make_shared<FakeEngine>();
    engine->state = PCCAvailability::unavailable(PCCUnavailableReason::systemNotReady);
    registry.registerEngine(engine);
    EXPECT_EQ(registry.engine(), engine);
    EXPECT_FALSE(registry.isAvailableNow());
    // Changed on the engine after registering, with no call to the registry. The answer must
    // follow, so availability can't be remembered from the time of registering.
    engine->state = PCCAvailability::available();
    EXPECT_TRUE(registry.isAvailableNow());
    registry.registerEngine(nullptr);
    EXPECT_FALSE(registry.engine());

    // Reasons count in the comparison, not just the fact of being unavailable. Errors likewise
    // compare by kind, and two of the same kind and date are equal.
    const auto old = PCCAvailability::unavailable(PCCUnavailableReason::osTooOld);
    EXPECT_EQ(old, PCCAvailability::unavailable(PCCUnavailableReason::osTooOld));
    EXPECT_NE(old, PCCAvailability::unavailable(PCCUnavailableReason::deviceNotEligible));
    EXPECT_NE(old, PCCAvailability::available());
    EXPECT_EQ(PCCEngineError(PCCEngineError::Kind::quotaLimitReached, QDateTime::fromMSecsSinceEpoch(5)),
              PCCEngineError(PCCEngineError::Kind::quotaLimitReached, QDateTime::fromMSecsSinceEpoch(5)));
    EXPECT_FALSE(PCCEngineError(PCCEngineError::Kind::quotaLimitReached) == PCCEngineError(PCCEngineError::Kind::other));
}

// ---- The limiter.

struct LimiterFixture {
    // Has to stay above `start`: members are initialised in the order they are declared, and
    // `start` reads the clock.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    qint64 start = clock->nowMs();
    // The offset counts from the start, not from the present time: at(1000) then at(5000) ends at
    // 5000. A negative offset turns the clock back.
    void at(qint64 offsetMs) { clock->setMs(start + offsetMs); }
};

// tryAcquire() returns 0 and records the request when it may go, otherwise the milliseconds to
// wait. The window slides over 60,000 ms: eight stamps at 0 fill it, so the wait is 1 at 59,999,
// and at 60,000 they have left.
TEST(AIRequestLimiter, Window) {
    LimiterFixture f;
    AIRequestLimiter limiter(f.clock, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(limiter.tryAcquire(), 0) << i;
    EXPECT_EQ(limiter.tryAcquire(), 60000);
    f.at(59999);
    EXPECT_EQ(limiter.tryAcquire(), 1);
    f.at(60000);
    EXPECT_EQ(limiter.tryAcquire(), 0);

    LimiterFixture g;
    AIRequestLimiter three(g.clock, 3);
    for (qint64 t : {0, 10000, 20000}) {
        g.at(t);
        EXPECT_EQ(three.tryAcquire(), 0);
    }
    // The stamps at 0, 10,000 and 20,000 fill the cap. The oldest leaves at 60,000, so the wait is
    // 60,000 - 30,000 = 30,000; counting from the newest would give 50,000.
    g.at(30000);
    EXPECT_EQ(three.tryAcquire(), 30000);
}

TEST(AIRequestLimiter, Holds) {
    struct Row {
        const char *name;
        std::vector<qint64> holds;  // seconds, all at time 0
        qint64 blockedMs;
    };
    // A hold is brought into the range 1 to 3600 seconds, so 0 and -5 block for one second and
    // 7200 for an hour. Of several holds the one ending last stands, so a later, shorter one can't
    // cut a block short.
    const std::vector<Row> rows = {
        {"0 seconds", {0}, 1000},
        {"-5 seconds", {-5}, 1000},
        {"7200 seconds", {7200}, 3600000},
        {"30 then 10 keeps 30", {30, 10}, 30000},
        {"10 then 30 extends", {10, 30}, 30000},
    };
    for (const Row &row : rows) {
        LimiterFixture f;
        AIRequestLimiter limiter(f.clock, 8);
        for (qint64 s : row.holds) limiter.hold(s);
        EXPECT_EQ(limiter.tryAcquire(), row.blockedMs) << row.name;
    }
}

TEST(AIRequestLimiter, BlocksRecordNothingAndClearLifts) {
    LimiterFixture f;
    AIRequestLimiter limiter(f.clock, 2);
    EXPECT_EQ(limiter.tryAcquire(), 0);
    limiter.hold(5);
    f.at(1000);
    EXPECT_EQ(limiter.tryAcquire(), 4000);
    // Asking again while blocked gives the same wait, so a refusal doesn't lengthen the hold
    // either.
    EXPECT_EQ(limiter.tryAcquire(), 4000);
    f.at(5000);
    EXPECT_EQ(limiter.tryAcquire(), 0);  // the refused ones were not counted
    // Stamps at 0 and 5000 now fill the cap of two. The first leaves at 60,000, which makes the
    // wait 55,000.
    EXPECT_EQ(limiter.tryAcquire(), 55000);
    limiter.hold(30);
    // Must drop the stamps along with the hold. With the stamps kept, the cap would still be full
    // and the next call would return 55,000.
    limiter.clear();
    EXPECT_EQ(limiter.tryAcquire(), 0);
    EXPECT_EQ(limiter.tryAcquire(), 0);

    LimiterFixture g;
    // A cap of 0 works as a cap of 1 and does not refuse everything: one request passes at 0, the
    // next waits 59,900 at 100.
    AIRequestLimiter zero(g.clock, 0);
    EXPECT_EQ(zero.tryAcquire(), 0);
    g.at(100);
    EXPECT_EQ(zero.tryAcquire(), 59900);
    g.at(60000);
    EXPECT_EQ(zero.tryAcquire(), 0);
}

TEST(AIRequestLimiter, TheClockGoingBack) {
    LimiterFixture f;
    AIRequestLimiter limiter(f.clock, 2);
    EXPECT_EQ(limiter.tryAcquire(), 0);
    EXPECT_EQ(limiter.tryAcquire(), 0);
    f.at(-3'600'000);  // an hour back: the stamps lie ahead of now and leave the window
    // Had the stamps at 0 been kept, the full cap would refuse this for 3,660,000 ms, the hour
    // turned back plus the window.
    EXPECT_EQ(limiter.tryAcquire(), 0);

    LimiterFixture g;
    AIRequestLimiter held(g.clock, 8);
    held.hold(3600);
    g.at(-86'400'000);  // a day back: the block still ends at most an hour from now
    // The hold was set to end at 3,600,000, which is 90,000,000 ms from this moment. The wait is
    // cut to the longest hold allowed.
    EXPECT_EQ(held.tryAcquire(), 3'600'000);
    // The shortened end has to be kept, not just reported. Cut afresh from the first end at each
    // call, the wait would still be an hour here.
    g.at(-86'400'000 + 3'600'000);
    EXPECT_EQ(held.tryAcquire(), 0);
}

}  // namespace
