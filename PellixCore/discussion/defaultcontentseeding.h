#pragma once

#include "discussion/seedflagstore.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

namespace pellix::store {
class ModelContext;
class OwnedWork;
}  // namespace pellix::store

namespace pellix::discussion {

// Puts the built-in agents and personas into the store once, and removes the duplicate copies
// that arise when the same defaults reach the store twice (an import of data holding them).
// Main thread, main context; nothing throws, the store's errors end an operation with 0.
namespace DefaultContentSeeding {

inline const QString &personasFlagKey = SeedFlagStore::didSeedDefaultPersonas;
inline const QString &agentsFlagKey = SeedFlagStore::didSeedDefaultAgents;

struct SeedTemplate {
    QString id;
    QString name;
    QString systemPrompt;
    QString icon;
    QString colorHex;
    bool operator==(const SeedTemplate &) const = default;
};

// "default-agent-" and the name's slug: lower case, runs of anything but letters and digits
// as one "-", none at the ends.
QString agentId(const QString &name);
// The General Assistant, then every agent of the team presets; each id once.
QList<SeedTemplate> agentTemplates();
QList<SeedTemplate> personaTemplates();

// The number inserted. A store that holds any agent gets none, and is marked seeded so the
// defaults never arrive later. The flag is set only once the inserts are saved: a failed save
// takes them back and answers 0, so the next launch tries again. `forTests` neither reads nor
// sets the flag.
qint64 seedAgents(store::ModelContext &context, const QString &providerId, const QString &model, SeedFlagStore &flags,
                  bool forTests = false);
// The built-in personas that are missing; the same rule for the flag.
qint64 seedPersonas(store::ModelContext &context, SeedFlagStore &flags);

// Deletes the copies of a default agent beyond the one kept (referenced, then edited, then by
// content); a referenced copy with another id stays, and so does every copy the user edited
// (only exact copies of the template are deleted). Whoever works with an agent to be deleted
// (a running discussion or run in `registry`) is quiesced first. The number deleted.
QCoro::Task<qint64> dedupeAgents(store::ModelContext &context, QSet<QString> referencedIds, store::OwnedWork &registry);
qint64 dedupePersonas(store::ModelContext &context);
// The agent ids that stored runs and group discussions point to.
QSet<QString> referencedAgentIds(store::ModelContext &context);
QCoro::Task<void> dedupeAfterImport(store::ModelContext &context, store::OwnedWork &registry);

}  // namespace DefaultContentSeeding

}  // namespace pellix::discussion
