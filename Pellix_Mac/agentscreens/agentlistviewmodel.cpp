/*
 * Keeps the rows for the agents and the group discussions, and turns clicks on them into
 * selections in the main window. reload rebuilds both row sets, at construction and when the store
 * watch signals. The window holds the agent, discussion and replay selections, and the methods
 * here clear the other two when they set one. Reopening goes through reopen, a task that waits for
 * earlier work on the thread, and showRebuilt; m_reopenTicket lets a later click overtake that
 * wait. Deletions also run as tasks, after the selection is cleared.
 */
#include "Pellix_Mac/agentscreens/agentlistviewmodel.h"

#include "share/sharesources.h"
#include "shareviews/sharecopy.h"

#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"
#include "Pellix_Mac/shell/discussionrebuild.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "async/taskhandle.h"
#include "platform/clock.h"
#include "store/discussionconfig.h"
#include "store/modeldeletion.h"
#include "store/ownedwork.h"

#include <QPointer>

#include <algorithm>

namespace pellix::agentscreens {

using store::DiscussionState;

const QString AgentListViewModel::missingConfigurationMessage =
    QStringLiteral("This discussion's configuration data is missing or corrupted. It cannot be resumed.");

// Each pair gives a value's name and how to read it from a row. Title and pill come from the
// thread itself, while messageCount and when are worked out in reload and stand still until the
// next one.
AgentListViewModel::AgentListViewModel(shell::MainWindowViewModel *window, QObject *parent)
    : QObject(parent), m_window(window),
      m_agents(new AgentScreenRows<AgentListRow>(
          {{"name", [](const AgentListRow &r) { return QVariant(r.agent->name()); }},
           {"agentId", [](const AgentListRow &r) { return QVariant(r.agent->id()); }},
           {"line", [](const AgentListRow &r) { return QVariant(shell::agentDetailLine(*r.agent)); }},
           {"avatarSystemImage", [](const AgentListRow &r) { return QVariant(r.agent->avatarSystemImage()); }},
           {"themeColorHex", [](const AgentListRow &r) { return QVariant(r.agent->themeColorHex()); }},
           {"characterId", [](const AgentListRow &r) { return QVariant(r.agent->characterId().value_or(QString())); }}},
          this)),
      m_discussions(new AgentScreenRows<DiscussionListRow>(
          {{"title", [](const DiscussionListRow &r) { return QVariant(r.thread->title()); }},
           {"threadId", [](const DiscussionListRow &r) { return QVariant(r.thread->id()); }},
           {"messageCount", [](const DiscussionListRow &r) { return QVariant(qint64(r.messageCount)); }},
           {"when", [](const DiscussionListRow &r) { return QVariant(r.when); }},
           {"pill", [](const DiscussionListRow &r) { return QVariant(pill(r.thread->discussionState())); }}},
          this)) {
    if (auto *watch = m_window->services().storeWatch) {
        connect(watch, &shell::StoreWatch::changed, this, &AgentListViewModel::reload);
        connect(watch, &shell::StoreWatch::saved, this, &AgentListViewModel::reload);
    }
    connect(m_window, &shell::MainWindowViewModel::stateChanged, this, &AgentListViewModel::changed);
    reload();
}

void AgentListViewModel::reload() {
    std::vector<AgentListRow> agents;
    for (const auto &a : m_window->allAgents()) agents.push_back({a});
    m_agents->replace(std::move(agents));

    store::FetchDescriptor<store::ChatThread> groups(
        store::Predicate::equal(QStringLiteral("modeRaw"), store::rawValue(store::ThreadMode::agentGroup)));
    groups.sortBy = {{QStringLiteral("createdAt"), false}};
    std::vector<DiscussionListRow> discussions;
    // One instant for the whole pass, so the ages in the list agree with each other; the system's
    // time is used if the services have no clock.
    const QDateTime now = m_window->services().clock ? m_window->services().clock->now() : QDateTime::currentDateTime();
    if (auto rows = m_window->context().fetch(groups))
        for (const auto &t : *rows) {
            if (t->mode() != store::ThreadMode::agentGroup) continue;
            discussions.push_back({t, t->messages().size(),
                                   settings::WatchedFoldersSectionViewModel::relativeTime(store::toQDateTime(t->createdAt()), now)});
        }
    m_discussions->replace(std::move(discussions));
    Q_EMIT changed();
}

// The old flow is disconnected first, or its availableChanged would go on emitting changed here.
// Setting the same flow twice therefore leaves one connection, and null just clears it.
void AgentListViewModel::setShareFlow(shareviews::ShareFlow *flow) {
    if (m_shareFlow) disconnect(m_shareFlow, nullptr, this, nullptr);
    m_shareFlow = flow;
    if (flow) connect(flow, &shareviews::ShareFlow::availableChanged, this, &AgentListViewModel::changed);
    Q_EMIT changed();
}

QString AgentListViewModel::shareTitle() const { return shareviews::ShareCopy::menuItemPack; }

// Gives nothing when there are no agents and no persona beyond the built-in ones; all_of is true
// for an empty list, so having no personas counts too. One persona that isn't built in is enough
// for a pack, and the whole persona list is then passed on, built-in ones included.
std::optional<share::ShareReviewSource> AgentListViewModel::agentPackSource(
    const QList<std::shared_ptr<store::AgentProfile>> &agents, const QList<std::shared_ptr<store::Persona>> &personas) {
    const bool onlyBuiltIn = std::all_of(personas.begin(), personas.end(), [](const auto &p) { return p->isBuiltIn(); });
    if (agents.isEmpty() && onlyBuiltIn) return std::nullopt;
    // Takes its list by copy, so the caller's order is untouched. The sort is stable and compares
    // character codes: equal names keep their order, and "Zoe" comes before "adam".
    auto byName = [](auto list) {
        std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a->name() < b->name(); });
        return list;
    };
    return share::ShareSources::agentPack(byName(agents), byName(personas), QStringLiteral("My agents"));
}

void AgentListViewModel::shareAgents() {
    shareviews::ShareMenuButton button(shareviews::ShareCopy::menuItemPack, QStringLiteral("link"), m_shareFlow, [this] {
        QList<std::shared_ptr<store::Persona>> personas;
        if (auto rows = m_window->context().fetch(store::FetchDescriptor<store::Persona>{}))
            for (const auto &p : *rows) personas.append(p);
        return agentPackSource(m_window->allAgents(), personas);
    });
    if (canShare()) button.press();
}

// Counts the rows of the last reload. The limit of 2 is the one reopen applies to the participants
// it finds.
QString AgentListViewModel::newDiscussionCaption() const {
    const int n = m_agents->rowCount();
    if (n < 2) return QStringLiteral("Add at least 2 agents to get started");
    return QStringLiteral("%1 agents available").arg(n);
}

QString AgentListViewModel::selectedAgentId() const {
    const auto agent = m_window->selectedAgent();
    return agent ? agent->id() : QString();
}

QVariantMap AgentListViewModel::pill(DiscussionState state) {
    switch (state) {
    case DiscussionState::running: return {{"word", "Live"}, {"tone", "statusSuccess"}, {"symbol", ""}};
    case DiscussionState::paused: return {{"word", "Paused"}, {"tone", "statusWarning"}, {"symbol", "pause.fill"}};
    case DiscussionState::completed: return {{"word", "Done"}, {"tone", "textSecondary"}, {"symbol", "checkmark"}};
    case DiscussionState::notStarted: break;
    }
    return {{"word", ""}, {"tone", ""}, {"symbol", ""}};
}

void AgentListViewModel::selectAgent(const QString &agentId) {
    for (const auto &row : m_agents->rows())
        if (row.agent->id() == agentId) {
            ++m_reopenTicket;  // the agent chosen later wins over a reopen still waiting
            m_window->setSelectedDiscussion(std::nullopt);
            m_window->setSelectedReplay(nullptr);
            m_window->setSelectedAgent(row.agent);
            return;
        }
}

// Searches the rows of the last reload, not the store; on null the callers do nothing.
std::shared_ptr<store::ChatThread> AgentListViewModel::discussionById(const QString &id) const {
    for (const auto &row : m_discussions->rows())
        if (row.thread->id() == id) return row.thread;
    return nullptr;
}

// A completed discussion opens as a replay, and a paused one is reopened even if it is on screen;
// a running or unstarted one already shown is left alone. The ticket is raised before that test,
// so clicking the shown discussion also drops a waiting reopen.
void AgentListViewModel::activateDiscussion(const QString &threadId) {
    const auto thread = discussionById(threadId);
    if (!thread) return;
    ++m_reopenTicket;  // a reopen still waiting gives way to this click
    switch (thread->discussionState()) {
    case DiscussionState::completed:
        m_window->setSelectedAgent(nullptr);
        m_window->setSelectedDiscussion(std::nullopt);
        m_window->setSelectedReplay(thread);
        return;
    case DiscussionState::paused: reopen(thread); return;
    case DiscussionState::running:
    case DiscussionState::notStarted: break;
    }
    const auto &shown = m_window->selectedDiscussion();
    if (shown && shown->thread && shown->thread->id() == thread->id()) return;
    // Marked running but not the one on screen: with A running and B shown, a click on A sets A to
    // paused, saves and reopens it.
    if (thread->discussionState() == DiscussionState::running) {
        thread->setDiscussionState(DiscussionState::paused);
        (void)m_window->context().save();  // reopened all the same
    }
    reopen(thread);
}

void AgentListViewModel::reopen(const std::shared_ptr<store::ChatThread> &thread) {
    // The rebuild gives nothing for either failure; the alert says which.
    const auto config = store::DiscussionConfig::fromJSON(thread->discussionConfigJSON().value_or(QString()));
    if (!config) return showError(missingConfigurationMessage);
    // Participants may have been deleted since. With three ids stored and two of the agents still
    // there, found is 2 and the discussion can resume; with one left, the alert names 1 and no
    // task starts.
    qsizetype found = 0;
    const auto agents = m_window->allAgents();
    for (const auto &id : config->participatingAgentIds)
        found += std::any_of(agents.begin(), agents.end(), [&](const auto &a) { return a->id() == id; }) ? 1 : 0;
    if (found < 2)
        return showError(QStringLiteral("At least 2 of the original participants are needed to resume, but only %1 "
                                        "could be found. Some agents may have been deleted.")
                             .arg(found));
    // One writer per thread: an earlier orchestrator of this discussion (its consensus tasks
    // included) stops before the new one is made.
    const quint64 ticket = m_reopenTicket;
    auto *work = m_window->services().ownedWork;
    QPointer<AgentListViewModel> self(this);
    (void)async::spawnNow([self, thread, ticket, work](std::stop_token) -> QCoro::Task<void> {
        // Without ownedWork there is nothing to wait for, and the task goes straight to the
        // rebuild.
        if (work) {
            auto quiescing = work->cancelAndQuiesce({store::WorkSubject::thread(thread->id())});
            co_await std::move(quiescing);
        }
        // The wait gave time for other clicks. If this task took ticket 4 and an agent was chosen
        // meanwhile, m_reopenTicket is 5 and the task ends, leaving that choice in place. self is
        // tested first, as the ticket can't be read from a deleted object.
        if (!self || self->m_reopenTicket != ticket) co_return;
        self->showRebuilt(thread);
    });
}

void AgentListViewModel::showRebuilt(const std::shared_ptr<store::ChatThread> &thread) {
    const auto &services = m_window->services();
    // The agents are asked for again, as some may have been deleted during the wait. The old
    // selections go only after the rebuild worked, so a failure leaves them as they were.
    auto rebuilt = shell::rebuildDiscussion(thread, m_window->allAgents(),
                                            services.groupChatServices ? services.groupChatServices() : discussion::GroupChatServices{});
    if (!rebuilt) return showError(missingConfigurationMessage);
    m_window->setSelectedAgent(nullptr);
    m_window->setSelectedReplay(nullptr);
    m_window->setSelectedDiscussion(std::move(rebuilt));
}

void AgentListViewModel::showError(const QString &message) {
    m_errorMessage = message;
    m_showError = true;
    Q_EMIT changed();
}

// Clears just the flag; the text stays until the next showError replaces it.
void AgentListViewModel::dismissError() {
    m_showError = false;
    Q_EMIT changed();
}

void AgentListViewModel::deleteAgent(const QString &agentId) {
    std::shared_ptr<store::AgentProfile> agent;
    for (const auto &row : m_agents->rows())
        if (row.agent->id() == agentId) agent = row.agent;
    auto *work = m_window->services().ownedWork;
    if (!agent || !work) return;
    // Deselected before the task starts, so the window doesn't go on showing an agent that is
    // being deleted.
    if (const auto selected = m_window->selectedAgent(); selected && selected->id() == agentId)
        m_window->setSelectedAgent(nullptr);
    // The task holds the window and not this object, so the deletion can carry on if the list goes
    // away first. The shared pointer in the vector keeps the agent's object alive meanwhile.
    QPointer<shell::MainWindowViewModel> window(m_window);
    std::vector<std::shared_ptr<store::AgentProfile>> agents{agent};
    (void)async::spawnOnMain([window, agents, work](std::stop_token) -> QCoro::Task<void> {
        if (!window) co_return;
        co_await store::ModelDeletion::deleteAgents(agents, window->context(), *work);
        if (window) window->services().storeWatch->announce();
    });
}

void AgentListViewModel::deleteDiscussion(const QString &threadId) {
    const auto thread = discussionById(threadId);
    auto *work = m_window->services().ownedWork;
    if (!thread || !work) return;
    // A live discussion and a replay sit in different selections, so both are checked for this
    // thread.
    if (const auto &shown = m_window->selectedDiscussion(); shown && shown->thread && shown->thread->id() == threadId)
        m_window->setSelectedDiscussion(std::nullopt);
    if (const auto replay = m_window->selectedReplay(); replay && replay->id() == threadId)
        m_window->setSelectedReplay(nullptr);
    // As in deleteAgent, the task depends on the window alone. It is tested before its first use
    // and again after the await, during which it may have gone.
    QPointer<shell::MainWindowViewModel> window(m_window);
    (void)async::spawnOnMain([window, thread, work](std::stop_token) -> QCoro::Task<void> {
        if (!window) co_return;
        co_await store::ModelDeletion::deleteThread(thread, window->context(), *work);
        if (window) window->services().storeWatch->announce();
    });
}

}  // namespace pellix::agentscreens
