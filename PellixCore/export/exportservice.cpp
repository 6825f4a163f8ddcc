/*
 * Turns a chat thread into Markdown, plain text, JSON or a PDF. Each form walks the messages in
 * transcriptOrder and takes its labels from the same small helpers, so roles and times agree
 * between them. The functions that build text return it, while the PDF and createTempFile end in a
 * file and return its path, or nothing on failure. For drags and copies, ChatTranscriptExport
 * wraps a thread and a format in mime data that renders on demand.
 */
#include "export/exportservice.h"

#include "export/exportfiles.h"
#include "export/markdownpdf.h"
#include "store/agentnames.h"
#include "store/chatmessage.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"

#include <QMimeData>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace pellix::exports {

namespace ExportService {

namespace {

// A role that cannot be read counts as the user's, so it is labelled "You" and exported to JSON as
// "user".
bool isUser(const store::ChatMessage &m) {
    return store::messageRoleFromRaw(m.roleRaw()).value_or(store::MessageRole::user) == store::MessageRole::user;
}

QString speakerLabel(const store::ChatMessage &m) { return isUser(m) ? QStringLiteral("You") : QStringLiteral("Assistant"); }

store::Date exportTime(const TranscriptContext &c) { return c.exportedAt.value_or(store::currentDate()); }

// Keeps the fraction: 1,500,000 microseconds become 1.5.
double secondsSince1970(store::Date d) { return double(store::toMicroseconds(d)) / 1e6; }

// The custom providers of the thread's store: a reply of one carries its id as its type.
std::vector<std::shared_ptr<store::CustomProvider>> customProvidersOf(const store::ChatThread &thread) {
    // Without a context, or when the fetch fails, the list is empty and providerLine shows the
    // stored type instead; the export still goes through.
    if (!thread.modelContext()) return {};
    auto rows = thread.modelContext()->fetch(store::FetchDescriptor<store::CustomProvider>{});
    return rows ? std::move(*rows) : std::vector<std::shared_ptr<store::CustomProvider>>{};
}

// A custom provider by its name; every other type as stored.
std::optional<QString> providerLine(const store::ChatMessage &m, const std::vector<std::shared_ptr<store::CustomProvider>> &custom) {
    // Needs both type and model, otherwise there is no line at all. A type "abc" that is the id of
    // a provider named "Home" gives "Home · m1" for model "m1"; a provider with an empty name
    // leaves "abc".
    const auto type = m.providerType();
    const auto model = m.providerModel();
    if (!type || !model) return std::nullopt;
    QString shown = *type;
    for (const auto &p : custom)
        if (p && p->id() == *type && !p->name().isEmpty()) shown = p->name();
    return shown + QStringLiteral(" \u00B7 ") + *model;
}

}  // namespace

// Sorts a list of its own by creation time. The sort is stable, so messages with equal times keep
// the order the thread gave them.
store::MessageList transcriptOrder(const store::ChatThread &thread) {
    store::MessageList list = thread.messages();
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    return list;
}

QString exportAsMarkdown(const store::ChatThread &thread, const TranscriptContext &context) {
    QString out;
    // The blank line after each element matters: "---" directly under a line of text would turn
    // that text into a Markdown heading instead of drawing a rule.
    const auto element = [&](const QString &s) { out += s + QStringLiteral("\n\n"); };
    element(QStringLiteral("# ") + thread.title());
    element(QStringLiteral("_Exported on ") + context.dates.exportTime(exportTime(context)) + u'_');
    element(QStringLiteral("---"));
    // Fetched once for the whole export, not for each message.
    const auto custom = customProvidersOf(thread);
    for (const auto &m : transcriptOrder(thread)) {
        // Both values go into one arg call, so a "%2" inside the first would not be replaced by
        // the second.
        element(QStringLiteral("**%1** _(%2)_").arg(speakerLabel(*m), context.dates.messageTime(m->createdAt())));
        element(m->content());
        if (const auto provider = providerLine(*m, custom)) element(u'_' + *provider + u'_');
        element(QStringLiteral("---"));
    }
    return out;
}

QString exportAsText(const store::ChatThread &thread, const TranscriptContext &context) {
    QString out = QStringLiteral("=== ") + thread.title() + QStringLiteral(" ===\n");
    out += QStringLiteral("Exported: ") + context.dates.exportTime(exportTime(context)) + QStringLiteral("\n\n");
    for (const auto &m : transcriptOrder(thread)) {
        out += u'[' + speakerLabel(*m) + QStringLiteral("] ") + context.dates.messageTime(m->createdAt()) + u'\n';
        out += m->content() + QStringLiteral("\n\n");
    }
    return out;
}

// ordered_json keeps the keys in the order written here. A missing provider type or model becomes
// an empty string, so every message has the same six keys.
std::optional<QString> exportAsJSON(const store::ChatThread &thread) {
    using nlohmann::ordered_json;
    try {
        ordered_json messages = ordered_json::array();
        for (const auto &m : transcriptOrder(thread)) {
            messages.push_back(ordered_json{
                {"id", m->id().toStdString()},
                {"role", isUser(*m) ? "user" : "assistant"},
                {"content", m->content().toStdString()},
                {"createdAt", secondsSince1970(m->createdAt())},
                {"providerType", m->providerType().value_or(QString()).toStdString()},
                {"providerModel", m->providerModel().value_or(QString()).toStdString()},
            });
        }
        // Each entry is a pair that starts with a string, which is what makes nlohmann build an
        // object here and not an array.
        const ordered_json doc{
            {"id", thread.id().toStdString()},
            {"title", thread.title().toStdString()},
            {"createdAt", secondsSince1970(thread.createdAt())},
            {"messages", std::move(messages)},
        };
        // The strict handler throws on invalid UTF-8, and the catch below turns that into no
        // export rather than altered text.
        return QString::fromStdString(doc.dump(2, ' ', false, ordered_json::error_handler_t::strict));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QString> exportAsPDF(const store::ChatThread &thread, const TranscriptContext &context) {
    const MarkdownPDF::Styles s;
    const store::MessageList messages = transcriptOrder(thread);
    StyledText text = s.title(thread.title());
    text += s.meta(QStringLiteral("Exported %1 \u00B7 %2 messages")
                       .arg(context.dates.exportTime(exportTime(context)), QString::number(messages.size())));
    const auto custom = customProvidersOf(thread);
    for (const auto &m : messages) {
        QString speaker = speakerLabel(*m);
        // Only replies can carry an agent's name; without one the speaker stays "Assistant".
        if (!isUser(*m) && m->agentName() && !m->agentName()->isEmpty()) speaker = store::shownAgentName(*m->agentName());
        QString meta = context.dates.messageTime(m->createdAt());
        if (const auto provider = providerLine(*m, custom)) meta += QStringLiteral("  \u00B7  ") + *provider;
        text += s.speaker(speaker, meta);
        text += s.body(m->content().trimmed());
    }
    return MarkdownPDF::render(thread.title(), text, thread.title());
}

// The name is tested before the extension is added, because joining could hide a bad one: an empty
// name with "md" would become ".md", which passes the test in write.
std::optional<QString> createTempFile(const QString &content, const QString &fileName, const QString &extension) {
    if (!ExportFiles::isPlainFileName(fileName) || extension.contains(u'/') || extension.contains(QChar(0))) return std::nullopt;
    return ExportFiles::write(fileName + u'.' + extension, content.toUtf8());
}

}  // namespace ExportService

// Empty text when there is no thread.
QString ChatTranscriptExport::render() const {
    if (!m_thread) return {};
    return m_format == Format::text ? ExportService::exportAsText(*m_thread, m_context)
                                    : ExportService::exportAsMarkdown(*m_thread, m_context);
}

namespace {

// Renders when a receiver asks for the text, not when the drag or copy starts.
class TranscriptMimeData final : public QMimeData {
public:
    // Holds its own copy of the item, since a receiver may ask for the text after the caller's
    // object is gone.
    explicit TranscriptMimeData(ChatTranscriptExport item) : m_item(std::move(item)) {}
    // The one format offered; hasFormat and retrieveData must accept the same name. Answering
    // these two does not render anything.
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString &mime) const override { return mime == u"text/plain"; }

protected:
    QVariant retrieveData(const QString &mime, QMetaType) const override {
        if (mime != u"text/plain") return {};
        // Rendered at the first request and kept, so later requests get the same text even if the
        // thread has changed since.
        if (!m_text) m_text = m_item.render();
        return *m_text;
    }

private:
    ChatTranscriptExport m_item;
    mutable std::optional<QString> m_text;
};

}  // namespace

// The new object has no parent: whoever receives it must take ownership, as QDrag and QClipboard
// do in setMimeData.
QMimeData *ChatTranscriptExport::mimeData() const { return new TranscriptMimeData(*this); }

}  // namespace pellix::exports
