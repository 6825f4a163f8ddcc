#pragma once

#include "account/plusapiclient.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace pellix::account {

// The features of the account tier, in the order the account screen lists them.
enum class PlusFeature { sync, workMode, sharing, includedAI, agents };

namespace PlusFeatures {
const QList<PlusFeature> &allCases();
QString rawValue(PlusFeature feature);
std::optional<PlusFeature> fromRawValue(const QString &text);
QString title(PlusFeature feature);
QString summary(PlusFeature feature);
}  // namespace PlusFeatures

enum class FeatureAvailability { available, notInThisVersion, serverOff };

namespace PlusClientSupport {
// What this build implements: every feature.
const QSet<PlusFeature> &implemented();
}

// Flags into availability. `pccAvailableNow` is whether the included provider's private-cloud
// engine answers available now (the caller reads it; false until that engine exists).
namespace PlusFeatureCatalog {
FeatureAvailability availability(PlusFeature feature, const std::optional<PlusFlags> &flags,
                                 const QSet<PlusFeature> &clientSupport, bool pccAvailableNow);
QList<PlusFeature> listed(const QSet<PlusFeature> &clientSupport);
QHash<PlusFeature, FeatureAvailability> all(const std::optional<PlusFlags> &flags, const QSet<PlusFeature> &clientSupport,
                                            bool pccAvailableNow);
}  // namespace PlusFeatureCatalog

}  // namespace pellix::account
