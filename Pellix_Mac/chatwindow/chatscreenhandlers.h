#pragma once

#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "budget/views/budgetcapbanner.h"
#include "chatviews/compactionviews.h"
#include "sharedviews/knowledgesources.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::chat {
class ChatViewModel;
}
namespace pellix::store {
class ChatThread;
}

namespace pellix::chatwindow {

// What the chat screen shows and answers around its list and composer: the compaction banner,
// the knowledge sources and suggested replies under the last reply, the consent sheet (whose
// answers go to the view model), the kill switch and the hand-offs taken when the screen is
// shown.
class ChatScreenHandlers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the chat screen")
    Q_PROPERTY(pellix::chatviews::CompactionViews *compaction READ compaction CONSTANT)
    Q_PROPERTY(pellix::budget::BudgetCapBanner *budgetBanner READ budgetBanner CONSTANT)
    Q_PROPERTY(QStringList suggestedReplies READ suggestedReplies NOTIFY changed)
    Q_PROPERTY(QStringList knowledgeSources READ knowledgeSources NOTIFY changed)
    Q_PROPERTY(pellix::sharedviews::KnowledgeSourcesRowModel *knowledgeRow READ knowledgeRow CONSTANT)
    Q_PROPERTY(bool showConsentSheet READ showConsentSheet NOTIFY changed)

public:
    ChatScreenHandlers(std::shared_ptr<store::ChatThread> thread, std::shared_ptr<chat::ChatViewModel> viewModel,
                       const ChatScreenServices &services, QObject *parent = nullptr);

    chatviews::CompactionViews *compaction() const { return m_compaction; }
    // The monthly cap's strip over the engine's own budget state.
    budget::BudgetCapBanner *budgetBanner() const { return m_budgetBanner; }
    QStringList suggestedReplies() const;
    // The sources of the last answer's knowledge, once it is no longer being written.
    QStringList knowledgeSources() const;
    // The sources row under the last answer, over the same citations.
    sharedviews::KnowledgeSourcesRowModel *knowledgeRow() const { return m_knowledgeRow; }
    bool showConsentSheet() const;

    // A chip: its text becomes the message, the chips go, the message is sent.
    Q_INVOKABLE void chooseSuggestedReply(int position);
    // Each time the screen is shown: a cloud agent's draft for this chat fills the input.
    Q_INVOKABLE void applyPendingHandOffs();
    // The kill switch stops a running reply; nothing otherwise.
    void handleKillSwitch();

Q_SIGNALS:
    void changed();

private:
    void syncCompaction();
    void syncKnowledgeRow();

    std::shared_ptr<store::ChatThread> m_thread;
    std::shared_ptr<chat::ChatViewModel> m_viewModel;
    ChatScreenServices m_services;
    chatviews::CompactionViews *m_compaction;
    budget::BudgetCapBanner *m_budgetBanner;
    sharedviews::KnowledgeSourcesRowModel *m_knowledgeRow;
};

}  // namespace pellix::chatwindow
