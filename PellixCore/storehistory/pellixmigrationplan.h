#pragma once

#include "store/migrationplan.h"

#include <memory>

namespace pellix::storehistory {

// Carries a store of versions 1 to 9 to version 10. Every stage adds what the next version has
// and keeps every column and value the file holds, so a version-1 file, written in today's
// layout, only gains the tables that came later.
class PellixMigrationPlan : public store::MigrationPlan {
public:
    int oldestVersion() const override;
    std::vector<store::TableShape> tables(int version) const override;
    store::MigrationStage stage(int version) const override;
};

std::shared_ptr<const store::MigrationPlan> pellixMigrationPlan();

}  // namespace pellix::storehistory
