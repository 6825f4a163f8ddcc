#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace pellix::discussion {

// Lets a component outside the discussion follow it: when it starts or resumes, when an agent
// begins its turn, when it stops. Nothing on Linux installs callbacks; the defaults do nothing.
class GroupDiscussionActivityHook {
public:
    struct Callbacks {
        std::function<void(const QString &title, qint64 turnLimit)> start;
        std::function<void(const QString &speaker, qint64 currentTurn, qint64 turnLimit, double averageConsensus)> update;
        std::function<void(const std::optional<QString> &status)> end;
    };

    GroupDiscussionActivityHook();
    // Replaces all three; an empty function counts as one that does nothing.
    void configure(Callbacks callbacks);
    // The callbacks installed now, read at the moment of each report.
    Callbacks callbacks() const;

    void reportStart(const QString &title, qint64 turnLimit) const;
    void reportUpdate(const QString &speaker, qint64 currentTurn, qint64 turnLimit, double averageConsensus) const;
    void reportEnd(const std::optional<QString> &status) const;

private:
    mutable std::mutex m_lock;
    Callbacks m_callbacks;
};

}  // namespace pellix::discussion
