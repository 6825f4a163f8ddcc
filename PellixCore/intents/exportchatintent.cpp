/*
 * Turns one stored chat into exported text plus a short line saying what was exported. perform
 * asks the gate first, then finds the chat, picks a writer by the format argument and counts the
 * messages for the dialog. Plain text and Markdown come from the export service, while JSON is
 * built here and falls back to plain text when it cannot be written.
 */
#include "intents/exportchatintent.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "text/counted.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pellix::intents {

namespace {

// Converts to UTC before formatting because the Z in the pattern is a literal letter and shifts
// nothing. Fractions of a second are dropped.
std::string utcStamp(store::Date when) {
    return store::toQDateTime(when).toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
}

// Without an id the fetch is cut to one row, the newest by creation time. With an id the fetch has
// no filter and the loop picks the match. An unknown id, an empty store and a failed fetch all end
// in null.
std::shared_ptr<store::ChatThread> chosenThread(store::ModelContext &context, const std::optional<QString> &id) {
    store::FetchDescriptor<store::ChatThread> fetch;
    if (!id) {
        fetch.sortBy = {{QStringLiteral("createdAt"), false}};
        fetch.fetchLimit = 1;
    }
    auto rows = context.fetch(fetch);
    if (!rows) return nullptr;
    for (const auto &t : *rows)
        if (!id || t->id() == *id) return t;
    return nullptr;
}

}  // namespace

std::optional<QString> ExportChatIntent::json(const store::ChatThread &thread, bool includeMetadata) {
    auto messages = thread.messages();
    // Stable, so messages with equal creation times keep the order the thread gave them.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    nlohmann::json list = nlohmann::json::array();
    for (const auto &m : messages) {
        nlohmann::json o;
        o["role"] = m->role() == store::MessageRole::user ? "user" : "assistant";
        o["content"] = m->content().toStdString();
        o["timestamp"] = utcStamp(m->createdAt());
        if (includeMetadata) {
            // A message without a provider or model gets no such key, rather than a null.
            if (const auto provider = m->providerType()) o["provider"] = provider->toStdString();
            if (const auto model = m->providerModel()) o["model"] = model->toStdString();
        }
        list.push_back(std::move(o));
    }
    nlohmann::json document;
    document["title"] = thread.title().toStdString();
    document["created_at"] = utcStamp(thread.createdAt());
    // Must be read before the next line moves the list away.
    document["message_count"] = list.size();
    document["messages"] = std::move(list);
    try {
        return QString::fromStdString(document.dump(2));
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;  // text that is not valid UTF-8
    }
}

std::expected<IntentResult, IntentError> ExportChatIntent::perform(const IntentArguments &arguments,
                                                                   const Services &services) {
    if (auto refused = services.gate(typeName)) return std::unexpected(*refused);
    const auto found = arguments.constFind(QStringLiteral("chat"));
    // No chat argument means the most recent chat; one that is present but empty is still looked
    // up as an id.
    const std::optional<QString> chatId = found == arguments.cend() ? std::nullopt : std::optional<QString>(found->toString());
    const auto thread = services.context ? chosenThread(*services.context, chatId) : nullptr;
    if (!thread) return IntentResult::same(QStringLiteral("No chat found."));

    const QString format = arguments.value(QStringLiteral("format"), QStringLiteral("markdown")).toString();
    QString content;
    if (format == u"text") content = exports::ExportService::exportAsText(*thread, services.transcript);
    else if (format == u"json") {
        auto written = json(*thread, arguments.value(QStringLiteral("includeMetadata"), true).toBool());
        content = written ? *written : exports::ExportService::exportAsText(*thread, services.transcript);
    }
    else content = exports::ExportService::exportAsMarkdown(*thread, services.transcript);
    // One arg() call: a title holding "%1" stays as it is.
    const QString dialog = QStringLiteral("Exported '%1' (%2, %3)")
                               .arg(thread->title(),
                                    text::counted(qint64(thread->messages().size()), QStringLiteral("message"), QLocale::c()),
                                    format);
    return IntentResult{content, dialog};
}

}  // namespace pellix::intents
