#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pellix::tools::BuiltInPDFTool {

// A PDF from a chat is outside data: one over this size is refused before it is parsed.
constexpr qint64 maxPDFBytes = 32 * 1024 * 1024;

// "mcp_extract_pdf_text": the text of every page (poppler), pages joined by line feeds; a
// locked document is an error.
// Parsed on the thread pool; never throws.
QCoro::Task<QString> extractPDFText(QString base64);

}  // namespace pellix::tools::BuiltInPDFTool
