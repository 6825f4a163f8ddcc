#pragma once

#include "async/asyncchannel.h"
#include "includedai/aiwire.h"
#include "includedaibase/includedai.h"

#include <QDateTime>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::includedai {

enum class PCCUnavailableReason { notInThisBuild, osTooOld, deviceNotEligible, systemNotReady };

struct PCCAvailability {
    static PCCAvailability available() { return PCCAvailability{true, PCCUnavailableReason::notInThisBuild}; }
    static PCCAvailability unavailable(PCCUnavailableReason reason) { return PCCAvailability{false, reason}; }

    bool isAvailable = false;
    PCCUnavailableReason reason = PCCUnavailableReason::notInThisBuild;  // only when unavailable

    bool operator==(const PCCAvailability &other) const {
        return isAvailable == other.isAvailable && (isAvailable || reason == other.reason);
    }
};

struct PCCQuota {
    bool limitReached = false;
    bool approachingLimit = false;
    std::optional<QDateTime> resetDate;
    bool operator==(const PCCQuota &) const = default;
};

class PCCEngineError : public std::exception {
public:
    enum class Kind { quotaLimitReached, networkFailure, serviceUnavailable, other };
    explicit PCCEngineError(Kind kind, std::optional<QDateTime> resetDate = std::nullopt)
        : m_kind(kind), m_resetDate(kind == Kind::quotaLimitReached ? std::move(resetDate) : std::nullopt) {}
    Kind kind() const { return m_kind; }
    const std::optional<QDateTime> &resetDate() const { return m_resetDate; }
    const char *what() const noexcept override { return "the on-device engine failed"; }
    bool operator==(const PCCEngineError &other) const { return m_kind == other.m_kind && m_resetDate == other.m_resetDate; }

private:
    Kind m_kind;
    std::optional<QDateTime> m_resetDate;
};

// An engine answering through Apple's Private Cloud Compute. None exists on Linux; tests
// implement it to drive the selection rule. The three calls answer at once, from any thread.
class PrivateCloudEngine {
public:
    virtual ~PrivateCloudEngine() = default;
    virtual PCCAvailability availability() const = 0;
    virtual std::optional<PCCQuota> currentQuota() const = 0;
    // Appendable pieces of the reply; ends normally when complete, else with an error
    // (preferably a PCCEngineError).
    virtual async::AsyncStream<QString> streamReply(std::optional<QString> system, std::vector<AIChatMessage> messages,
                                                    std::optional<double> temperature, std::optional<qint64> maxTokens) = 0;
};

// The engine of the process: one made by the root and handed down; empty on Linux.
class IncludedAIPCCRegistry {
public:
    void registerEngine(std::shared_ptr<PrivateCloudEngine> engine);
    std::shared_ptr<PrivateCloudEngine> engine() const;
    // The engine is asked outside the lock.
    bool isAvailableNow() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<PrivateCloudEngine> m_current;
};

struct IncludedAIEngineInputs {
    PCCAvailability pcc = PCCAvailability::unavailable(PCCUnavailableReason::notInThisBuild);
    std::optional<PCCQuota> pccQuota;
    std::optional<bool> creditsFlag;
    bool creditsModuleOff = false;
    bool operator==(const IncludedAIEngineInputs &) const = default;
};

namespace IncludedAISelection {
// Private Cloud Compute while it has quota, else the credits proxy while it is on, else Private
// Cloud Compute with its limit reached, else nothing.
std::optional<IncludedAIEngine> engine(const IncludedAIEngineInputs &inputs);
}  // namespace IncludedAISelection

}  // namespace pellix::includedai
