#pragma once

#include "intents/intentdeclaration.h"
#include "intents/intentresult.h"

#include "export/exportservice.h"

#include <expected>
#include <functional>
#include <optional>

namespace pellix::store {
class ChatThread;
class ModelContext;
}

namespace pellix::intents {

// One stored chat as text: the plain or Markdown transcript, or a JSON document of its own.
// Reveals stored chats, so it is refused while locked; it writes nothing.
class ExportChatIntent {
public:
    static inline const QString typeName = QStringLiteral("ExportChatIntent");
    struct Services {
        std::function<std::optional<IntentError>(const QString &typeName)> gate;
        store::ModelContext *context = nullptr;
        exports::TranscriptContext transcript;  // the user's locale and zone unless a test fixes them
    };
    // Sorted keys, indented; nothing when it cannot be written as UTF-8.
    static std::optional<QString> json(const store::ChatThread &thread, bool includeMetadata);
    static std::expected<IntentResult, IntentError> perform(const IntentArguments &arguments, const Services &services);
};

}  // namespace pellix::intents
