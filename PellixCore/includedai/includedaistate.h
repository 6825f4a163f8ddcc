#pragma once

#include "includedai/aiwire.h"
#include "includedai/includedaiconsent.h"
#include "includedai/includedaipccregistry.h"
#include "includedaibase/includedai.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::includedai {

// What the account side knows about the person.
struct IncludedAIInputs {
    bool signedIn = false;
    std::optional<bool> creditsFlag;  // none until the server flags arrive
    bool operator==(const IncludedAIInputs &) const = default;
};

// Whether the provider can be used, and the engine that would answer now.
class IncludedAIAvailability {
public:
    enum class Kind { available, buildOff, signedOut, flagsUnknown, notAvailable };
    static IncludedAIAvailability available(IncludedAIEngine engine) { return {Kind::available, engine}; }
    static IncludedAIAvailability buildOff() { return {Kind::buildOff, std::nullopt}; }
    static IncludedAIAvailability signedOut() { return {Kind::signedOut, std::nullopt}; }
    static IncludedAIAvailability flagsUnknown() { return {Kind::flagsUnknown, std::nullopt}; }
    static IncludedAIAvailability notAvailable() { return {Kind::notAvailable, std::nullopt}; }

    Kind kind() const { return m_kind; }
    std::optional<IncludedAIEngine> engine() const { return m_engine; }
    bool operator==(const IncludedAIAvailability &) const = default;

private:
    IncludedAIAvailability(Kind kind, std::optional<IncludedAIEngine> engine) : m_kind(kind), m_engine(engine) {}
    Kind m_kind;
    std::optional<IncludedAIEngine> m_engine;
};

// The last reading of the monthly usage.
enum class UsageLoad { idle, loading, offline, failed };

// The provider as the screens, the picker and the chat engine see it.
struct IncludedAIState {
    IncludedAIAvailability availability = IncludedAIAvailability::buildOff();
    std::optional<AIUsage> usage;
    UsageLoad usageLoad = UsageLoad::idle;
    std::optional<IncludedAIProcessor> processor;
    bool consented = false;
    std::optional<QDateTime> usedUpUntil;  // only while still ahead
    std::optional<PCCQuota> pccQuota;
    std::optional<PCCUnavailableReason> pccUnavailableReason;

    std::optional<IncludedAIEngine> engine() const { return availability.engine(); }
    bool visible() const { return availability.kind() == IncludedAIAvailability::Kind::available; }
    bool allowanceUsed() const;
    std::optional<QDateTime> allowanceResetsAt() const;
    bool operator==(const IncludedAIState &) const = default;
};

// The values the provider service derives its state from.
struct IncludedAIStateSources {
    bool buildEnabled = false;
    IncludedAIInputs inputs;
    std::shared_ptr<PrivateCloudEngine> pcc;  // none on Linux
    std::function<std::optional<bool>()> creditsFlagSource;  // none: the inputs' flag
    qint64 moduleOffUntilMs = 0;
    std::optional<AIUsage> usage;
    UsageLoad usageLoad = UsageLoad::idle;
    std::optional<IncludedAIProcessor> processor;  // as the account server last reported
    std::optional<QDateTime> usedUpUntil;
    std::shared_ptr<const IncludedAIConsentStoring> consent;
};

struct IncludedAIDerived {
    IncludedAIState state;
    // The consent version the gate compares against; none unless available with a processor.
    std::optional<QString> requiredConsentVersion;
};

namespace IncludedAIStateRules {
IncludedAIDerived derive(const IncludedAIStateSources &sources, const QDateTime &now);
}  // namespace IncludedAIStateRules

}  // namespace pellix::includedai
