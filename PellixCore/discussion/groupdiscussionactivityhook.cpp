/*
 * Keeps three callbacks behind a mutex and forwards a discussion's start, turn and end reports to
 * them. configure() swaps the whole set under the lock; a report copies the set under that lock
 * and makes its call after releasing it, on the reporting thread. A report already under way may
 * therefore still run the old callbacks after configure() has returned.
 */
#include "discussion/groupdiscussionactivityhook.h"

namespace pellix::discussion {

namespace {

// Calling an empty std::function throws std::bad_function_call, so empty slots get a lambda and
// the report methods can call without testing.
GroupDiscussionActivityHook::Callbacks filled(GroupDiscussionActivityHook::Callbacks c) {
    if (!c.start) c.start = [](const QString &, qint64) {};
    if (!c.update) c.update = [](const QString &, qint64, qint64, double) {};
    if (!c.end) c.end = [](const std::optional<QString> &) {};
    return c;
}

}  // namespace

GroupDiscussionActivityHook::GroupDiscussionActivityHook() : m_callbacks(filled({})) {}

void GroupDiscussionActivityHook::configure(Callbacks callbacks) {
    std::lock_guard lock(m_lock);
    m_callbacks = filled(std::move(callbacks));
}

GroupDiscussionActivityHook::Callbacks GroupDiscussionActivityHook::callbacks() const {
    std::lock_guard lock(m_lock);
    return m_callbacks;
}

// Each report copies the callbacks first, so a callback may configure the hook again.
void GroupDiscussionActivityHook::reportStart(const QString &title, qint64 turnLimit) const {
    callbacks().start(title, turnLimit);
}

void GroupDiscussionActivityHook::reportUpdate(const QString &speaker, qint64 currentTurn, qint64 turnLimit,
                                               double averageConsensus) const {
    callbacks().update(speaker, currentTurn, turnLimit, averageConsensus);
}

void GroupDiscussionActivityHook::reportEnd(const std::optional<QString> &status) const { callbacks().end(status); }

}  // namespace pellix::discussion
