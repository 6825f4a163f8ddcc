#include "storehistory/pellixmigrationplan.h"

#include "storehistory/frozenshapes.h"

#include <QStringList>

namespace pellix::storehistory {

int PellixMigrationPlan::oldestVersion() const { return storehistory::oldestVersion; }

std::vector<store::TableShape> PellixMigrationPlan::tables(int version) const { return tablesOfVersion(version); }

store::MigrationStage PellixMigrationPlan::stage(int version) const {
    store::MigrationStage stage;
    switch (version) {
    case 2: {
        // Version 2 kept `id` unique; later versions allow a second row with the same id.
        for (const char *table : {"ChatThread", "ChatMessage", "AgentProfile", "CustomProvider", "MemoryEntry",
                                  "Persona", "GeneratedImageRecord", "SavedPrompt"}) {
            const QString name = QString::fromLatin1(table);
            stage.statements.push_back(QStringLiteral("DROP INDEX IF EXISTS \"%1_id\"").arg(name));
            stage.statements.push_back(QStringLiteral("CREATE INDEX \"%1_id\" ON \"%1\"(\"id\")").arg(name));
        }
        break;
    }
    case 6:
        // A memory's last change is when it was made, not when the file was migrated.
        stage.fills.push_back(
            {QStringLiteral("MemoryEntry"), QStringLiteral("updatedAt"), QStringLiteral("\"createdAt\"")});
        break;
    case 10:
        // Each row keeps its embedding's norm beside it (pellix_norm, as the store computes it on
        // save), so a search is one pass of dot products.
        for (const char *table : {"KnowledgeChunk", "MemoryEntry"})
            stage.fills.push_back({QString::fromLatin1(table), QStringLiteral("embeddingNorm"),
                                   QStringLiteral("pellix_norm(\"embedding\")")});
        break;
    default: break;
    }
    return stage;
}

std::shared_ptr<const store::MigrationPlan> pellixMigrationPlan() {
    static const auto plan = std::make_shared<const PellixMigrationPlan>();
    return plan;
}

}  // namespace pellix::storehistory
