/*
 * Derives the provider's published state from a snapshot of what the service knows. derive() lets
 * IncludedAISelection pick the engine, sets the availability from it and fills in quota, usage,
 * processor and consent; the state's own methods then answer allowance questions for the engine in
 * charge.
 */
#include "includedai/includedaistate.h"

namespace pellix::includedai {

// For the on-device engine its quota alone decides; the account's record belongs to the hosted
// path.
bool IncludedAIState::allowanceUsed() const {
    if (!visible()) return false;
    if (engine() == IncludedAIEngine::privateCloudCompute) return pccQuota && pccQuota->limitReached;
    if (usage && usage->remainingMicroUsd <= 0) return true;
    // No clock needed: derive() copies the date only while it is still ahead.
    return usedUpUntil.has_value();
}

std::optional<QDateTime> IncludedAIState::allowanceResetsAt() const {
    if (!visible()) return std::nullopt;
    if (engine() == IncludedAIEngine::privateCloudCompute) return pccQuota ? pccQuota->resetDate : std::nullopt;
    // The hold comes first, since a refusal can be newer than the record.
    if (usedUpUntil) return usedUpUntil;
    if (usage) return usage->resetsAt;
    return std::nullopt;
}

namespace IncludedAIStateRules {

IncludedAIDerived derive(const IncludedAIStateSources &sources, const QDateTime &now) {
    using A = IncludedAIAvailability;
    IncludedAIEngineInputs engineInputs;
    if (sources.pcc) engineInputs.pcc = sources.pcc->availability();
    // The quota is asked for only when available, which also implies that the pointer is set.
    if (engineInputs.pcc.isAvailable) engineInputs.pccQuota = sources.pcc->currentQuota();
    std::optional<bool> sourced;
    if (sources.creditsFlagSource) sourced = sources.creditsFlagSource();
    engineInputs.creditsFlag = sourced ? sourced : sources.inputs.creditsFlag;
    engineInputs.creditsModuleOff = now.toMSecsSinceEpoch() < sources.moduleOffUntilMs;

    // Evaluated whatever decides the availability: the processor follows it too.
    const std::optional<IncludedAIEngine> chosen = IncludedAISelection::engine(engineInputs);
    IncludedAIDerived out;
    IncludedAIState &state = out.state;
    // The first match wins: build, then sign-in, then engine. Without an engine, a known flag or a
    // running hold means notAvailable; knowing neither means flagsUnknown.
    if (!sources.buildEnabled)
        state.availability = A::buildOff();
    else if (!sources.inputs.signedIn)
        state.availability = A::signedOut();
    else if (chosen)
        state.availability = A::available(*chosen);
    else if (engineInputs.creditsFlag || engineInputs.creditsModuleOff)
        state.availability = A::notAvailable();
    else
        state.availability = A::flagsUnknown();
    state.pccQuota = engineInputs.pccQuota;
    if (!engineInputs.pcc.isAvailable) state.pccUnavailableReason = engineInputs.pcc.reason;
    state.usage = sources.usage;
    state.usageLoad = sources.usageLoad;
    if (sources.usedUpUntil && *sources.usedUpUntil > now) state.usedUpUntil = sources.usedUpUntil;
    // Follows the engine, so a switch of engine also changes the version that consent is compared
    // with.
    state.processor = chosen == IncludedAIEngine::privateCloudCompute ? std::optional(IncludedAIProcessor::apple())
                                                                       : sources.processor;
    if (state.visible() && state.processor) out.requiredConsentVersion = state.processor->consentVersion();
    if (out.requiredConsentVersion) {
        const auto agreed = sources.consent ? sources.consent->agreedVersion() : std::nullopt;
        // Consent to an earlier version or to another processor does not count.
        state.consented = agreed && *agreed == *out.requiredConsentVersion;
    }
    return out;
}

}  // namespace IncludedAIStateRules

}  // namespace pellix::includedai
