#pragma once

#include "share/agentpackservice.h"
#include "share/sharereader.h"
#include "store/storeerrors.h"

#include <QSet>

#include <expected>
#include <functional>

namespace pellix::store {
class ModelContext;
}

namespace pellix::share {

// Positions in the pack's lists to import, and whether to start agents on their suggestions.
struct SharePackSelection {
    QSet<int> agents;
    QSet<int> personas;
    bool useSuggestedModels = false;
    static SharePackSelection all(const ShareNormalizedPack &pack);
    bool operator==(const SharePackSelection &) const = default;
};

struct SharePackImportResult {
    int agentsAdded = 0;
    int personasAdded = 0;
    QStringList agentIDs;
    QStringList personaIDs;
    bool operator==(const SharePackImportResult &) const = default;
};

// Whether the keychain holds a key for a provider id.
using ProviderReady = std::function<bool(const QString &providerId)>;

// A received pack's agents and personas as new entities: tools off, no tool servers, no
// provider added; a suggested model only when asked for and its provider has a key.
namespace SharePackImporter {
AgentPackPreview preview(const ShareNormalizedAgent &agent, bool useSuggestedModel, const ProviderReady &providerReady);
// Saves even an empty selection; a failed save takes every new entity out again.
std::expected<SharePackImportResult, store::StoreError> importPack(const ShareNormalizedPack &pack,
                                                                   const SharePackSelection &selection,
                                                                   store::ModelContext &context,
                                                                   const ProviderReady &providerReady);
}  // namespace SharePackImporter

namespace SharePackRiskSummary {
QList<AgentPackPreview::Line> lines(const ShareNormalizedPack &pack);
}

}  // namespace pellix::share
