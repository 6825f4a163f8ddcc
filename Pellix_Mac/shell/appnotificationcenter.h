#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace pellix::shell {

// The application's requests that travel without a sender ("macNewChatRequested" and the rest).
// Observers run where the notification is posted, on the main thread.
class AppNotificationCenter : public QObject {
    Q_OBJECT
public:
    using Token = QMetaObject::Connection;

    explicit AppNotificationCenter(QObject *parent = nullptr) : QObject(parent) {}

    void post(const QString &name, const QVariant &object = {});
    // Lives until removed or until receiver goes.
    Token observe(const QString &name, QObject *receiver, std::function<void(const QVariant &object)> handler);
    static void remove(Token &token);

Q_SIGNALS:
    void posted(const QString &name, const QVariant &object);
};

namespace AppNotifications {
inline const QString macNewChatRequested = QStringLiteral("macNewChatRequested");
inline const QString computerUseKillSwitch = QStringLiteral("computerUseKillSwitch");
inline const QString watchedFolderChanged = QStringLiteral("pellix.watchedFolderChanged");
inline const QString voiceConversationRequested = QStringLiteral("com.pellix.voiceConversation.requested");
inline const QString workVisibilityChanged = QStringLiteral("pellix.workVisibility.changed");
inline const QString agentsDraftRequested = QStringLiteral("pellix.agents.draftRequested");
}  // namespace AppNotifications

}  // namespace pellix::shell
