#pragma once

#include "chat/chatviewmodel.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace pellix::chat {

// The one live view model of each thread object, so every screen showing a chat shares it.
// The composition root owns one, made with the services every chat uses and the store context
// the chats save to (which outlives it). Main thread only; it never keeps a view model alive.
class ChatViewModelRegistry {
public:
    ChatViewModelRegistry(std::shared_ptr<const ChatServices> services, store::ModelContext &context);
    ChatViewModelRegistry(const ChatViewModelRegistry &) = delete;
    ChatViewModelRegistry &operator=(const ChatViewModelRegistry &) = delete;

    // The view model of this very thread object, made (and configured) when none is alive.
    std::shared_ptr<ChatViewModel> live(const std::shared_ptr<store::ChatThread> &thread,
                                        const std::function<void(ChatViewModel &)> &configure = {});

    const std::shared_ptr<const ChatServices> &services() const { return m_services; }

private:
    std::shared_ptr<const ChatServices> m_services;
    store::ModelContext &m_context;
    QHash<QString, std::weak_ptr<ChatViewModel>> m_boxes;
};

}  // namespace pellix::chat
