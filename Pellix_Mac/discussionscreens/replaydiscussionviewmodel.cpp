/*
 * Shows a stored discussion for reading: one reload path copies the thread's messages into the row
 * model and announces the change, and both the constructor and the context's save and merge
 * signals run it. Reopening and the report leave through callbacks in the services, and either may
 * be unset. Scrolling waits for appeared, since a signal emitted in the constructor would reach no
 * connected view.
 */
#include "Pellix_Mac/discussionscreens/replaydiscussionviewmodel.h"

#include "providerdefaults/modeldefaults.h"
#include "store/discussionconfig.h"


namespace pellix::discussionscreens {

ReplayDiscussionViewModel::ReplayDiscussionViewModel(std::shared_ptr<store::ChatThread> thread,
                                                     std::optional<QString> scrollToMessageId, ReplayServices services,
                                                     QObject *parent)
    : QObject(parent), m_thread(std::move(thread)), m_scrollTo(std::move(scrollToMessageId)),
      m_services(std::move(services)), m_messages(new GroupMessageListModel(this)) {
    // The thread is followed: its messages, title and state change with the saves that store them.
    if (auto *context = m_services.context) {
        connect(context, &store::ModelContext::didSave, this, &ReplayDiscussionViewModel::reload);
        connect(context, &store::ModelContext::didMergeChanges, this, &ReplayDiscussionViewModel::reload);
    }
    // Fills the rows before a view can bind to them; without a context this is the only load that
    // happens by itself.
    reload();
}

bool ReplayDiscussionViewModel::canReopen() const {
    return m_services.onReopen && m_thread->discussionState() == store::DiscussionState::completed;
}

void ReplayDiscussionViewModel::reload() {
    m_messages->setRows(snapshotsInTimeOrder(m_thread->messages()));
    Q_EMIT changed();
}

void ReplayDiscussionViewModel::appeared() {
    // The target is kept after use, so each appearance asks for the same row again.
    if (!m_scrollTo) return;
    const int row = m_messages->rowOf(*m_scrollTo);
    if (row >= 0) Q_EMIT scrollRequested(row, QStringLiteral("center"), false);
}

void ReplayDiscussionViewModel::reopen() {
    // Tested again because the state may have changed since the button was drawn, and calling an
    // unset std::function throws.
    if (canReopen()) m_services.onReopen();
}

ReportSheetInputs ReplayDiscussionViewModel::reportInputs() const {
    const auto config = store::DiscussionConfig::fromJSON(m_thread->discussionConfigJSON().value_or(QString()));
    if (!config) return {m_thread, QStringLiteral("openai"), providers::ModelDefaults::openAI, {}};
    return {m_thread, config->orchestratorProviderId, config->orchestratorModel,
            config->resolvedProviders(m_services.context)};
}

DiscussionReportViewModel *ReplayDiscussionViewModel::makeReportSheet() {
    return m_services.makeReport ? m_services.makeReport(reportInputs()) : nullptr;
}

}  // namespace pellix::discussionscreens
