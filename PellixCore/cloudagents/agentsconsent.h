#pragma once

#include "account/plusclock.h"
#include "account/pluskeyvaluestore.h"

#include <memory>

namespace pellix::cloudagents {

// That this account accepted the cloud agents' terms, for the current version of the text.
class AgentsConsent {
public:
    static constexpr const char *key = "agents.consent.v1";
    static constexpr int currentVersion = 1;

    AgentsConsent(std::shared_ptr<account::PlusKeyValueStore> kv, std::shared_ptr<const account::PlusClock> clock)
        : m_kv(std::move(kv)), m_clock(std::move(clock)) {}

    bool isAccepted(const std::optional<QString> &uid) const;
    void accept(const QString &uid);
    void clear();

private:
    std::shared_ptr<account::PlusKeyValueStore> m_kv;
    std::shared_ptr<const account::PlusClock> m_clock;
};

}  // namespace pellix::cloudagents
