#pragma once

#include "budget/includedconsentgate.h"
#include "platform/defaults.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::includedai {

// Where the agreed consent version is remembered. Never fails.
class IncludedAIConsentStoring {
public:
    virtual ~IncludedAIConsentStoring() = default;
    virtual std::optional<QString> agreedVersion() const = 0;
    virtual void grant(const QString &version) = 0;
    virtual void revoke() = 0;
};

// In the user defaults, under "pellix.includedAI.consentVersion".
class IncludedAIConsentStore final : public IncludedAIConsentStoring {
public:
    static inline const QString defaultsKey = QStringLiteral("pellix.includedAI.consentVersion");

    explicit IncludedAIConsentStore(std::shared_ptr<platform::Defaults> defaults) : m_defaults(std::move(defaults)) {}

    std::optional<QString> agreedVersion() const override;
    void grant(const QString &version) override;
    void revoke() override;

private:
    std::shared_ptr<platform::Defaults> m_defaults;
};

class InMemoryIncludedAIConsent final : public IncludedAIConsentStoring {
public:
    explicit InMemoryIncludedAIConsent(std::optional<QString> version = std::nullopt) : m_version(std::move(version)) {}

    std::optional<QString> agreedVersion() const override;
    void grant(const QString &version) override;
    void revoke() override;

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_version;
};

// Whether the agreement on record is the one the current notice needs. Callable from any
// thread; the store is asked under the gate's lock, so it must not call back into the gate.
class IncludedAIConsentGate final : public budget::IncludedConsentGate {
public:
    explicit IncludedAIConsentGate(std::shared_ptr<IncludedAIConsentStoring> store) : m_store(std::move(store)) {}

    bool isConsentCurrent() const override;
    // Withdraws the agreement in the current store, then tells whoever attached it; the
    // required version stays.
    void revoke() override;
    // Makes store the record compared with, and clears the required version. revoked runs after
    // each revoke(), outside the gate's lock, on the thread that revoked.
    void attach(std::shared_ptr<IncludedAIConsentStoring> store, std::function<void()> revoked = {});
    void setRequiredVersion(std::optional<QString> version);

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_required;
    std::shared_ptr<IncludedAIConsentStoring> m_store;
    std::function<void()> m_revoked;
};

}  // namespace pellix::includedai
