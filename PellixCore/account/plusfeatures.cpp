/*
 * Ties the account tier's features to raw strings, to display text and to an availability worked
 * out from the server's flags. The list in allCases() drives each function that walks the
 * features: name lookup, the listed features and the full availability table. Availability depends
 * on its arguments alone, so a caller asks again when the flags change.
 */
#include "account/plusfeatures.h"

#include "providerdefaults/providerids.h"
#include "store/providernames.h"

namespace pellix::account {

const QList<PlusFeature> &PlusFeatures::allCases() {
    // Nothing ties this list to the enum: an enumerator left out here would be passed over by
    // fromRawValue(), listed() and all(), even with its own raw value and title.
    static const QList<PlusFeature> all{PlusFeature::sync, PlusFeature::workMode, PlusFeature::sharing,
                                        PlusFeature::includedAI, PlusFeature::agents};
    return all;
}

QString PlusFeatures::rawValue(PlusFeature feature) {
    switch (feature) {
    case PlusFeature::sync: return QStringLiteral("sync");
    case PlusFeature::workMode: return QStringLiteral("workMode");
    case PlusFeature::sharing: return QStringLiteral("sharing");
    case PlusFeature::includedAI: return QStringLiteral("includedAI");
    case PlusFeature::agents: return QStringLiteral("agents");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

std::optional<PlusFeature> PlusFeatures::fromRawValue(const QString &text) {
    // The match is exact and case-sensitive: "workMode" is found, "workmode" gives nullopt.
    for (PlusFeature feature : allCases())
        if (rawValue(feature) == text) return feature;
    return std::nullopt;
}

QString PlusFeatures::title(PlusFeature feature) {
    switch (feature) {
    case PlusFeature::sync: return QStringLiteral("Sync across your devices");
    case PlusFeature::workMode: return QStringLiteral("Work Mode");
    case PlusFeature::sharing: return QStringLiteral("Share and collaborate");
    case PlusFeature::includedAI: return store::providerDisplayName(providers::ProviderIds::included);  // one name everywhere
    case PlusFeature::agents: return QStringLiteral("Always-on agents");
    }
    return {};
}

QString PlusFeatures::summary(PlusFeature feature) {
    switch (feature) {
    case PlusFeature::sync: return QStringLiteral("End-to-end encrypted: the server cannot read your chats.");
    case PlusFeature::workMode:
        return QStringLiteral("Agents that work on your computer's folders. On your other computers you follow runs and approve actions.");
    case PlusFeature::sharing: return QStringLiteral("Expiring, encrypted share links for transcripts, decisions and agent packs.");
    case PlusFeature::includedAI: return QStringLiteral("Use Pellix without your own API key, within a monthly allowance.");
    case PlusFeature::agents: return QStringLiteral("Scheduled agents that run while your devices sleep.");
    }
    return {};
}

const QSet<PlusFeature> &PlusClientSupport::implemented() {
    // Copied from allCases(), so a feature added there counts as implemented at once.
    static const QSet<PlusFeature> all(PlusFeatures::allCases().cbegin(), PlusFeatures::allCases().cend());
    return all;
}

FeatureAvailability PlusFeatureCatalog::availability(PlusFeature feature, const std::optional<PlusFlags> &flags,
                                                     const QSet<PlusFeature> &clientSupport, bool pccAvailableNow) {
    // Client support comes first: an unsupported feature reports notInThisVersion even when the
    // server has it switched on.
    if (!clientSupport.contains(feature)) return FeatureAvailability::notInThisVersion;
    auto when = [](bool on) { return on ? FeatureAvailability::available : FeatureAvailability::serverOff; };
    switch (feature) {
    // Flags not fetched yet read as serverOff; there is no separate unknown state.
    case PlusFeature::sync: return when(flags && flags->syncEnabled);
    // Work Mode has no switch of its own: having flags is enough, even if each switch in them is
    // off.
    case PlusFeature::workMode: return when(flags.has_value());
    case PlusFeature::sharing: return when(flags && flags->sharesEnabled);
    case PlusFeature::agents: return when(flags && flags->agentsEnabled);
    // Either source will do, so with no flags at all a true pccAvailableNow still gives available.
    case PlusFeature::includedAI: return when((flags && flags->creditsEnabled) || pccAvailableNow);
    }
    return FeatureAvailability::serverOff;
}

QList<PlusFeature> PlusFeatureCatalog::listed(const QSet<PlusFeature> &clientSupport) {
    QList<PlusFeature> out;
    // Walks allCases() and not the set, because a QSet has no dependable order.
    for (PlusFeature feature : PlusFeatures::allCases())
        if (clientSupport.contains(feature)) out.append(feature);
    return out;
}

QHash<PlusFeature, FeatureAvailability> PlusFeatureCatalog::all(const std::optional<PlusFlags> &flags,
                                                                const QSet<PlusFeature> &clientSupport,
                                                                bool pccAvailableNow) {
    QHash<PlusFeature, FeatureAvailability> out;
    // Unsupported features get an entry too, unlike in listed().
    for (PlusFeature feature : PlusFeatures::allCases())
        out.insert(feature, availability(feature, flags, clientSupport, pccAvailableNow));
    return out;
}

}  // namespace pellix::account
