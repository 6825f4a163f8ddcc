/*
 * Keeps the quick chat's thread in the store and runs questions against it. send saves the user's
 * message and starts the answer coroutine on the main thread; the reply is saved to the thread,
 * and reload rebuilds the rows offered to the view. The thread is not held between calls: it is
 * found again by mode and title, and the coroutine carries its id. m_isSending spans the whole
 * exchange, so a second question is refused until the first has ended.
 */
#include "Pellix_Mac/desktopintegration/quickchatviewmodel.h"

#include "async/taskhandle.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/modelliveness.h"
#include "text/textutil.h"

#include <algorithm>

namespace pellix::desktop {

namespace {

// Fetches the rows of one type, newest first. A missing context and a failed fetch both give an
// empty list, so callers cannot tell them from an empty store. The sort is stable: rows with equal
// dates keep the order of the fetch.
template <class T>
std::vector<std::shared_ptr<T>> newestFirst(store::ModelContext *context) {
    if (!context) return {};
    auto rows = context->fetch(store::FetchDescriptor<T>());
    if (!rows) return {};
    std::vector<std::shared_ptr<T>> out = std::move(*rows);
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a->createdAt() > b->createdAt(); });
    return out;
}

}  // namespace

QuickChatViewModel::QuickChatViewModel(store::ModelContext *context, std::shared_ptr<platform::Defaults> defaults,
                                       Asker asker, Hooks hooks, QObject *parent)
    : QObject(parent), m_context(context), m_defaults(std::move(defaults)), m_asker(std::move(asker)),
      m_hooks(std::move(hooks)) {
    reload();
}

void QuickChatViewModel::setDraft(const QString &draft) {
    // An unchanged text emits nothing, so a field writing back what it was just given sets off no
    // further signal.
    if (draft == m_draft) return;
    m_draft = draft;
    Q_EMIT changed();
}

std::shared_ptr<store::ChatThread> QuickChatViewModel::quickChatThread() const {
    // The newest match wins if several threads carry the title; one with the title but another
    // mode is passed over.
    for (const auto &thread : newestFirst<store::ChatThread>(m_context))
        if (thread->mode() == store::ThreadMode::singleChat && thread->title() == threadTitle) return thread;
    return nullptr;
}

std::optional<std::pair<QString, QString>> QuickChatViewModel::selectedKnowledgeBase() const {
    const QString id = groundingKBId();
    if (id.isEmpty()) return std::nullopt;
    // A stored id whose knowledge base no longer exists finds no row and counts as no choice,
    // though the setting itself is left as it is.
    for (const auto &kb : newestFirst<store::KnowledgeBase>(m_context))
        if (kb->id() == id) return std::pair{kb->id(), kb->name()};
    return std::nullopt;
}

QString QuickChatViewModel::placeholder() const {
    if (const auto kb = selectedKnowledgeBase()) return QStringLiteral("Ask about ") + kb->second + QStringLiteral("\u2026");
    return QStringLiteral("Ask Pellix\u2026");
}

bool QuickChatViewModel::canSend() const { return !m_isSending && !m_draft.trimmed().isEmpty(); }

QVariantList QuickChatViewModel::knowledgeBaseChoices() const {
    const auto bases = newestFirst<store::KnowledgeBase>(m_context);
    // Without any knowledge base there is no list at all, not a lone "General". That entry carries
    // a null id, which selectedKnowledgeBase reads as no choice.
    if (bases.empty()) return {};
    QVariantList out{QVariantMap{{"id", QString()}, {"name", QStringLiteral("General")}}};
    for (const auto &kb : bases) out << QVariantMap{{"id", kb->id()}, {"name", kb->name()}};
    return out;
}

void QuickChatViewModel::setGroundingKBId(const QString &id) {
    m_defaults->setValue(groundingKey, id);
    Q_EMIT changed();
}

void QuickChatViewModel::reload() {
    QVariantList rows;
    if (const auto thread = quickChatThread()) {
        auto messages = thread->messages();
        // Messages run oldest first, the reverse of the thread lookup. Without a thread the rows
        // become empty.
        std::stable_sort(messages.begin(), messages.end(), [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
        for (const auto &m : messages)
            rows << QVariantMap{{"id", m->id()}, {"role", store::rawValue(m->role())}, {"content", m->content()},
                                {"isUser", m->role() == store::MessageRole::user}};
    }
    m_messages = rows;
    Q_EMIT changed();
}

void QuickChatViewModel::send() {
    const QString question = m_draft.trimmed();
    if (question.isEmpty() || m_isSending || !m_context) return;
    // These three changes send no signal of their own; the reload below emits changed once for all
    // of them.
    m_errorMessage.clear();
    m_draft.clear();
    m_isSending = true;

    auto thread = quickChatThread();
    if (!thread) {
        thread = store::ChatThread::make(text::makeUUIDString(), threadTitle, store::currentDate(),
                                         store::ThreadMode::singleChat, std::nullopt);
        m_context->insert(thread);
    }
    // Resolved before the wait, so the provider and model written on the reply are those that were
    // asked, even if the default changes meanwhile.
    const Agent agent = m_asker.resolveDefaultAgent ? m_asker.resolveDefaultAgent() : Agent{};
    thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, question,
                                                   store::currentDate()));
    (void)m_context->save();  // the question stays even when the answer fails
    reload();

    // The knowledge base chosen now, whatever is chosen before the answer comes.
    const auto kb = selectedKnowledgeBase();
    // Captured by value, with the view model only as a QPointer, because the answer may arrive
    // after it is destroyed.
    async::spawnOnMain([self = QPointer(this), context = m_context, asker = m_asker, id = thread->id(), question, agent,
                        kbId = kb ? std::optional(kb->first) : std::nullopt](std::stop_token) -> QCoro::Task<void> {
        auto task = answer(self, context, asker, id, question, agent, kbId);
        co_await std::move(task);
    });
}

QCoro::Task<void> QuickChatViewModel::answer(QPointer<QuickChatViewModel> self, QPointer<store::ModelContext> context,
                                             Asker asker, QString threadId, QString question, Agent agent,
                                             std::optional<QString> knowledgeBaseId) {
    // Starts out as an error, so a missing ask function takes the same path as a failed request.
    std::expected<Answer, QString> reply = std::unexpected(QStringLiteral("Quick chat has no model service in this build."));
    if (asker.ask) {
        auto task = asker.ask(question, agent, knowledgeBaseId);
        reply = co_await std::move(task);
    }
    // Saved even when the window is gone; dropped when the thread was deleted meanwhile.
    if (reply && context) {
        if (auto thread = store::liveThread(*context, threadId)) {
            auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, reply->text,
                                                    store::currentDate());
            message->setProviderType(agent.providerId);
            message->setProviderModel(agent.model);
            thread->appendMessage(message);
            (void)context->save();
        }
    }
    // What follows touches only the view model's own state; saving the reply did not need it.
    if (!self) co_return;
    if (!reply) self->m_errorMessage = QStringLiteral("Couldn't get a response: ") + reply.error();
    // A failed answer also clears the citations of the one before.
    self->m_lastCitations = reply ? reply->citations : QList<chat::KnowledgeCitation>{};
    self->m_isSending = false;
    // Comes last so that its changed signal also covers the error, the citations and the sending
    // flag.
    self->reload();
}

}  // namespace pellix::desktop
