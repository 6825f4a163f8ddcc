#pragma once

#include "platform/defaults.h"

#include <QString>

#include <memory>

namespace pellix::discussion {

// Once-only flags of the first-run seeding: set, never cleared.
class SeedFlagStore {
public:
    static inline const QString didSeedDefaultPersonas = QStringLiteral("didSeedDefaultPersonas");
    static inline const QString didSeedDefaultAgents = QStringLiteral("didSeedDefaultAgents");

    virtual ~SeedFlagStore() = default;
    virtual bool seedFlag(const QString &key) const = 0;
    virtual void setSeedFlag(const QString &key) = 0;
};

// Over the user defaults (an in-memory defaults store serves tests).
class DefaultsSeedFlagStore final : public SeedFlagStore {
public:
    explicit DefaultsSeedFlagStore(std::shared_ptr<platform::Defaults> defaults) : m_defaults(std::move(defaults)) {}
    bool seedFlag(const QString &key) const override;
    void setSeedFlag(const QString &key) override;

private:
    std::shared_ptr<platform::Defaults> m_defaults;
};

}  // namespace pellix::discussion
