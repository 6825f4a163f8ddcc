#pragma once

#include "intents/intentdeclaration.h"
#include "intents/intentresult.h"

#include "chat/memoryservices.h"
#include "export/transcriptdates.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <expected>
#include <functional>
#include <stop_token>

namespace pellix::store {
class ModelContext;
}

namespace pellix::intents {

// What the memory intents run over. The gate answers a locked error for a revealing type name.
struct MemoryIntentServices {
    std::function<std::optional<IntentError>(const QString &typeName)> gate;
    chat::LongTermMemory *memory = nullptr;
    QPointer<store::ModelContext> context;
    exports::TranscriptDates dates;  // the user's locale and zone unless a test fixes them
};

class SaveMemoryIntent {
public:
    static inline const QString typeName = QStringLiteral("SaveMemoryIntent");
    // Comma pieces, blanks trimmed, empty pieces of adjacent commas dropped; absent: "shortcut".
    static QStringList tagList(const std::optional<QString> &tags);
    static QString confirmation(bool isPinned, const QString &category, double importance, const QStringList &tags);
    static QCoro::Task<std::expected<IntentResult, IntentError>> perform(IntentArguments arguments,
                                                                         MemoryIntentServices services,
                                                                         std::stop_token stop = {});
};

class SearchMemoryIntent {
public:
    static inline const QString typeName = QStringLiteral("SearchMemoryIntent");
    static QString resultText(const QString &query, const std::vector<chat::MemorySearchResult> &hits,
                              const exports::TranscriptDates &dates);
    static QCoro::Task<std::expected<IntentResult, IntentError>> perform(IntentArguments arguments,
                                                                         MemoryIntentServices services,
                                                                         std::stop_token stop = {});
};

class MemoryStatsIntent {
public:
    static inline const QString typeName = QStringLiteral("MemoryStatsIntent");
    // The five fields counted of one memory.
    struct Row {
        QString category;
        std::optional<QString> sourceAgentName;
        bool isPinned = false;
        bool isUserCreated = false;
        QString embeddingProvider;
    };
    static QString report(const std::vector<Row> &rows, const std::optional<QString> &categoryFilter);
    // Reads only those columns, never the memories' vectors.
    static std::vector<Row> readRows(store::ModelContext &context);
    static std::expected<IntentResult, IntentError> perform(const IntentArguments &arguments,
                                                            const MemoryIntentServices &services);
};

}  // namespace pellix::intents
