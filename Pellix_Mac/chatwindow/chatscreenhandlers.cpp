/*
 * Connects one chat's view model to the smaller views around the conversation: the compaction
 * views, the budget banner, the knowledge sources row and the suggested replies. Several view
 * model signals are funnelled into the single signal changed, which also refreshes the knowledge
 * row, while compaction has its own path through syncCompaction. In the other direction, a chosen
 * reply, a handed-over draft, a dismissed notice or the kill switch acts on the view model, whose
 * signals then bring the views up to date.
 */
#include "Pellix_Mac/chatwindow/chatscreenhandlers.h"

#include "Pellix_Mac/shell/agentsdrafthandoff.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "chat/chatviewmodel.h"
#include "store/chatthread.h"

namespace pellix::chatwindow {

// The initialisers read m_viewModel and m_services, because the viewModel parameter has already
// been moved from. A default desktop object is made when the services supply none.
ChatScreenHandlers::ChatScreenHandlers(std::shared_ptr<store::ChatThread> thread,
                                       std::shared_ptr<chat::ChatViewModel> viewModel,
                                       const ChatScreenServices &services, QObject *parent)
    : QObject(parent),
      m_thread(std::move(thread)),
      m_viewModel(std::move(viewModel)),
      m_services(services),
      m_compaction(new chatviews::CompactionViews(this)),
      m_budgetBanner(new budget::BudgetCapBanner(m_viewModel->budgetBlock(), this)),
      m_knowledgeRow(new sharedviews::KnowledgeSourcesRowModel(
          m_services.knowledgeFiles,
          m_services.knowledgeDesktop ? m_services.knowledgeDesktop
                                      : std::make_shared<sharedviews::KnowledgeSourceDesktop>(),
          this)) {
    using VM = chat::ChatViewModel;
    auto *vm = m_viewModel.get();
    connect(vm, &VM::compactionStateChanged, this, &ChatScreenHandlers::syncCompaction);
    connect(vm, &VM::compactionNoticeChanged, this, &ChatScreenHandlers::syncCompaction);
    connect(vm, &VM::suggestedRepliesChanged, this, &ChatScreenHandlers::changed);
    connect(vm, &VM::lastKnowledgeSourcesChanged, this, &ChatScreenHandlers::changed);
    connect(vm, &VM::isGeneratingChanged, this, &ChatScreenHandlers::changed);
    connect(vm, &VM::showConsentSheetChanged, this, &ChatScreenHandlers::changed);
    connect(this, &ChatScreenHandlers::changed, this, &ChatScreenHandlers::syncKnowledgeRow);
    // Dismissing clears the notice in the view model, not in the view, so the next syncCompaction
    // cannot bring it back.
    connect(m_compaction, &chatviews::CompactionViews::dismissNotice, this,
            [this] { m_viewModel->setCompactionNotice(std::nullopt); });
    if (m_services.center)
        m_services.center->observe(shell::AppNotifications::computerUseKillSwitch, this,
                                   [this](const QVariant &) { handleKillSwitch(); });
    // The connections report only later changes, so the present state is copied once here.
    syncCompaction();
    syncKnowledgeRow();
}

// Citations are withheld while a reply is being generated, since the ones held then belong to an
// earlier answer. The end of generation arrives through changed and fills the row again.
void ChatScreenHandlers::syncKnowledgeRow() {
    m_knowledgeRow->setCitations(m_viewModel->isGenerating() ? QList<chat::KnowledgeCitation>{}
                                                             : m_viewModel->lastKnowledgeSources());
}

void ChatScreenHandlers::syncCompaction() {
    const auto state = m_viewModel->compactionState();
    m_compaction->setRunning(state.isRunning());
    m_compaction->setModel(state.model());
    m_compaction->setMessageCount(int(state.messageCount()));
    m_compaction->setNotice(m_viewModel->compactionNotice());
}

QStringList ChatScreenHandlers::suggestedReplies() const { return m_viewModel->suggestedReplies(); }

// Follows the same rule as the knowledge row: empty during generation. Several citations of one
// source give its name several times.
QStringList ChatScreenHandlers::knowledgeSources() const {
    QStringList names;
    if (m_viewModel->isGenerating()) return names;
    for (const auto &citation : m_viewModel->lastKnowledgeSources()) names.append(citation.sourceName);
    return names;
}

bool ChatScreenHandlers::showConsentSheet() const { return m_viewModel->showConsentSheet(); }

// With three replies, positions 0 to 2 are accepted; others do nothing, nor does a call without a
// store context. The input text must be set before sendMessage, which takes no text of its own.
void ChatScreenHandlers::chooseSuggestedReply(int position) {
    const QStringList replies = m_viewModel->suggestedReplies();
    if (position < 0 || position >= replies.size() || !m_viewModel->storeContext()) return;
    m_viewModel->setInputText(replies[position]);
    m_viewModel->setSuggestedReplies({});
    m_viewModel->sendMessage();
}

// Looks for a draft under this thread's id. One that is found replaces the input text without
// being sent; otherwise the input is left as it is.
void ChatScreenHandlers::applyPendingHandOffs() {
    if (!m_services.draftHandoff) return;
    if (auto draft = m_services.draftHandoff->take(m_thread->id())) m_viewModel->setInputText(*draft);
}

// Does nothing when no reply is being generated.
void ChatScreenHandlers::handleKillSwitch() {
    if (m_viewModel->isGenerating()) m_viewModel->interruptGeneration();
}

}  // namespace pellix::chatwindow
