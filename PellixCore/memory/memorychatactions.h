#pragma once

#include "store/storeerrors.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <expected>
#include <memory>

namespace pellix::chat {
class LongTermMemory;
}
namespace pellix::store {
class ChatThread;
class ModelContext;
}  // namespace pellix::store

namespace pellix::memory {

// What a person does with long-term memory on one chat. Main thread only.
namespace MemoryChatActions {

namespace Copy {
inline const QString toggleTitle = QStringLiteral("Don't use memory");
inline const QString toggleSubtitleOn = QStringLiteral("Kept out of memory");
inline const QString toggleSubtitleOff = QStringLiteral("Uses and adds to memory");
inline const QString blockedTitle = QStringLiteral("Memory is off for this chat");
inline const QString blockedMessage = QStringLiteral(
    "Remember This saves nothing while memory is off. You can save just this answer, or turn memory on for the whole chat.");
inline const QString allowOnce = QStringLiteral("Allow once");
inline const QString turnOn = QStringLiteral("Turn memory on for this chat");
inline const QString deleteTitle = QStringLiteral("Delete this chat's memories…");
// The menu's delete entry with the count in its words: "Delete this chat's 3 memories…".
QString deleteMenuTitle(qint64 count);
QString deleteSubtitle(qint64 count);
QString deleteConfirmTitle(qint64 count);
// "This chat's memories couldn't be deleted: " and the store's reason.
QString deleteFailed(const QString &reason);
inline const QString deleteConfirmMessage =
    QStringLiteral("This removes the memories saved from this chat. The chat itself and its messages stay.");
inline const QString shortcutNotSaved = QStringLiteral("Not saved to memory: the chat this was added to has memory off.");
inline const QString transcriptNotice = blockedTitle;
}  // namespace Copy

enum class RememberOutcome { saved, blockedMemoryOff };

// Saves the text as a pinned memory the user made, unless memory is off for the chat and this
// one save was not allowed. Throws the embedding's or the store's error, or when there is no
// memory service.
QCoro::Task<RememberOutcome> rememberThis(std::shared_ptr<chat::LongTermMemory> memory, QString text,
                                          QString threadId, bool memoryOn, bool allowOnce, QString agentName,
                                          QPointer<store::ModelContext> context);
// On: the switch goes back to absent (the default); off: false. A failed save stays pending.
void setMemory(bool on, store::ChatThread &thread, store::ModelContext &context);
// One count query; 0 when it fails.
qint64 memoryCount(const QString &threadId, store::ModelContext &context);
// The number deleted, or why the rows could not be read or the deletion not saved (then the
// rows stay, in the file and in the context). Nothing to delete answers 0 without a save.
std::expected<qint64, store::StoreError> deleteMemories(const QString &threadId, store::ModelContext &context);
QString shortcutDialog(const QString &response, bool saveRequested, bool saved);

}  // namespace MemoryChatActions
}  // namespace pellix::memory
