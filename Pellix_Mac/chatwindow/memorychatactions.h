#pragma once

#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::chat {
class LongTermMemory;
}

namespace pellix::chatwindow {

// Memory is on for a thread unless the thread switched it off (the engine reads it the same way).
bool memoryIsOn(const store::ChatThread &thread);

// What the chat screen does with long-term memory for one thread.
namespace MemoryChatActions {

namespace Copy {
inline const QString toggleTitle = QStringLiteral("Don't use memory");
inline const QString deleteTitle = QStringLiteral("Delete this chat's memories…");
QString deleteConfirmTitle(qint64 count);
inline const QString deleteConfirmMessage =
    QStringLiteral("This removes the memories saved from this chat. The chat itself and its messages stay.");
inline const QString blockedTitle = QStringLiteral("Memory is off for this chat");
inline const QString blockedMessage = QStringLiteral(
    "Remember This saves nothing while memory is off. You can save just this answer, or turn memory on for the whole chat.");
inline const QString allowOnce = QStringLiteral("Allow once");
inline const QString turnOn = QStringLiteral("Turn memory on for this chat");
}  // namespace Copy

enum class RememberOutcome { saved, blockedMemoryOff };

// Stores the choice on the thread and saves; a failed save keeps it in memory.
void setMemory(bool on, store::ChatThread &thread, store::ModelContext &context);
// Memories whose source is the thread (0 when they cannot be read).
qint64 memoryCount(const QString &threadId, store::ModelContext &context);
// Deletes them and saves; answers how many went.
qint64 deleteMemories(const QString &threadId, store::ModelContext &context);
// Stores the text as a memory the user made, unless memory is off and no one-time permission
// was given. Throws when there is no memory service or the store fails.
QCoro::Task<RememberOutcome> rememberThis(std::shared_ptr<chat::LongTermMemory> memory, QString text,
                                          QString threadId, bool memoryOn, bool allowOnce, QString agentName,
                                          QPointer<store::ModelContext> context);

}  // namespace MemoryChatActions

}  // namespace pellix::chatwindow
