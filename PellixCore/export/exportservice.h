#pragma once

#include "export/transcriptdates.h"
#include "store/chatthread.h"

#include <QString>

#include <memory>
#include <optional>

class QMimeData;

namespace pellix::exports {

// When the export happens and how its dates read; defaults are now, the user's locale and zone.
struct TranscriptContext {
    std::optional<store::Date> exportedAt;
    TranscriptDates dates;
};

// A conversation as a transcript: Markdown, plain text, JSON or a PDF file. Every form holds
// every message of the thread's live branch, oldest first (equal times keep the stored order).
namespace ExportService {

QString exportAsMarkdown(const store::ChatThread &thread, const TranscriptContext &context = {});
QString exportAsText(const store::ChatThread &thread, const TranscriptContext &context = {});
// Indented JSON with the keys in a fixed order; nothing when it cannot be written.
std::optional<QString> exportAsJSON(const store::ChatThread &thread);
// The path of a PDF named after the title in the private export folder, or nothing.
std::optional<QString> exportAsPDF(const store::ChatThread &thread, const TranscriptContext &context = {});

// Writes text as UTF-8 to the private export folder as fileName.extension; nothing when the
// name is empty, ".", "..", holds "/" or NUL, or the write fails.
std::optional<QString> createTempFile(const QString &content, const QString &fileName, const QString &extension);

// The messages in transcript order.
store::MessageList transcriptOrder(const store::ChatThread &thread);

}  // namespace ExportService

// A thread with a text format, for the clipboard and drag and drop: both formats go out as
// plain text (Markdown is plain text too), rendered when a receiver asks for it.
class ChatTranscriptExport {
public:
    enum class Format { markdown, text };

    ChatTranscriptExport(std::shared_ptr<store::ChatThread> thread, Format format, TranscriptContext context = {})
        : m_thread(std::move(thread)), m_format(format), m_context(std::move(context)) {}

    QString render() const;
    // "text/plain" data holding render(); the caller owns it (QClipboard::setMimeData takes it).
    QMimeData *mimeData() const;
    // e.g. ChatTranscriptExport(thread, Format::markdown).mimeData() for QClipboard::setMimeData or QDrag.

    Format format() const { return m_format; }

private:
    std::shared_ptr<store::ChatThread> m_thread;
    Format m_format;
    TranscriptContext m_context;
};

}  // namespace pellix::exports
