/*
 * Hands out one shared view model for each thread object by keeping weak pointers under the
 * thread's id. A dead or mismatched entry is replaced by a new model.
 */
#include "chat/chatviewmodelregistry.h"

namespace pellix::chat {

ChatViewModelRegistry::ChatViewModelRegistry(std::shared_ptr<const ChatServices> services,
                                             store::ModelContext &context)
    : m_services(std::move(services)), m_context(context) {}

std::shared_ptr<ChatViewModel> ChatViewModelRegistry::live(const std::shared_ptr<store::ChatThread> &thread,
                                                           const std::function<void(ChatViewModel &)> &configure) {
    const QString id = thread->id();
    // The id alone is not enough: another thread object with the same id gets its own model, which
    // takes over the entry.
    if (auto it = m_boxes.constFind(id); it != m_boxes.constEnd())
        if (auto model = it->lock(); model && model->thread() == thread) return model;
    auto model = ChatViewModel::make(thread, m_services, m_context);
    if (configure) configure(*model);
    m_boxes.insert(id, model);
    // Dead entries are swept only when an insert leaves more than 64.
    if (m_boxes.size() > 64) m_boxes.removeIf([](const auto &box) { return box.value().expired(); });
    return model;
}

}  // namespace pellix::chat
