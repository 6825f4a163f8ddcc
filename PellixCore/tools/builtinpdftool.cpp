/*
 * Decodes a Base64 PDF, extracts its text on the thread pool and answers with the page count and
 * trimmed text, or with error JSON.
 */
#include "tools/builtinpdftool.h"

#include "async/poolwork.h"
#include "documenttext/pdftext.h"
#include "tools/builtinjson.h"

namespace pellix::tools::BuiltInPDFTool {

using text::Json;

namespace {

const QString invalidPDF = QStringLiteral("{\"error\": \"Invalid PDF data\"}");

QString extract(const QByteArray &bytes) {
    const documenttext::PDFText::Pages pages = documenttext::PDFText::read(bytes);
    // Tested first, so data that cannot be opened is reported as invalid and not as locked.
    if (!pages.opened) return invalidPDF;
    if (pages.locked) return QStringLiteral("{\"error\": \"PDF is password-protected\"}");
    return plainJSON(Json{{"pageCount", pages.pageCount}, {"text", pages.text.trimmed().toStdString()}});
}

}  // namespace

QCoro::Task<QString> extractPDFText(QString base64) {
    QByteArray bytes;
    switch (strictBase64(base64, maxPDFBytes, bytes)) {
    case Base64Result::invalid: co_return invalidPDF;
    case Base64Result::tooLarge: co_return QStringLiteral("{\"error\": \"PDF is too large to read\"}");
    case Base64Result::decoded: break;
    }
    // The encoded text is a third larger than the bytes, so it is dropped before parsing.
    base64.clear();
    // The bytes move into the job, which needs nothing from this coroutine's frame.
    auto work = async::onPool<QString>([bytes = std::move(bytes)] { return extract(bytes); });
    co_return co_await std::move(work);
}

}  // namespace pellix::tools::BuiltInPDFTool
