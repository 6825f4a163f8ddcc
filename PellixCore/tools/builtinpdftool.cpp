#include "tools/builtinpdftool.h"

#include "async/poolwork.h"
#include "tools/builtinjson.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>

namespace pellix::tools::BuiltInPDFTool {

using text::Json;

namespace {

const QString invalidPDF = QStringLiteral("{\"error\": \"Invalid PDF data\"}");

void quiet(const std::string &, void *) {}

QString extract(const QByteArray &bytes) {
    // A malformed file makes poppler complain on standard error; the answer says enough.
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(&quiet, nullptr); });
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document) return invalidPDF;
    const int pageCount = document->pages();
    QString text;
    for (int index = 0; index < pageCount; ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) continue;
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        text += QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        text += QLatin1Char('\n');
    }
    return plainJSON(Json{{"pageCount", pageCount}, {"text", text.trimmed().toStdString()}});
}

}  // namespace

QCoro::Task<QString> extractPDFText(QString base64) {
    QByteArray bytes;
    switch (strictBase64(base64, maxPDFBytes, bytes)) {
    case Base64Result::invalid: co_return invalidPDF;
    case Base64Result::tooLarge: co_return QStringLiteral("{\"error\": \"PDF is too large to read\"}");
    case Base64Result::decoded: break;
    }
    base64.clear();
    auto work = async::onPool<QString>([bytes = std::move(bytes)] { return extract(bytes); });
    co_return co_await std::move(work);
}

}  // namespace pellix::tools::BuiltInPDFTool
