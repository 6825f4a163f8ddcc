#pragma once

#include "platform/defaults.h"

#include <QDateTime>
#include <QString>

namespace pellix::shell {

// A voice-conversation request handed through the user defaults: the requester stores the
// time and posts the notification; the main window consumes it and marks the new chat.
namespace VoiceConversationLauncher {
inline const QString requestKey = QStringLiteral("voice.launch.requested");
inline const QString autoStartKey = QStringLiteral("voice.launch.thread");
inline constexpr double lifetime = 120;  // seconds
inline constexpr double futureSlack = 5;

void request(const QDateTime &now, platform::Defaults &defaults);
// Removes a stored request; true when it is at most 120 s old and at most 5 s ahead.
bool consumeRequest(const QDateTime &now, platform::Defaults &defaults);
void markAutoStart(const QString &threadId, const QDateTime &now, platform::Defaults &defaults);
// True (and the mark removed) when the mark names this thread and is at most 120 s old.
bool takeAutoStart(const QString &threadId, const QDateTime &now, platform::Defaults &defaults);
}  // namespace VoiceConversationLauncher

}  // namespace pellix::shell
