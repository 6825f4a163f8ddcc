#include "documenttext/pdftext.h"

#include "readers.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>

namespace pellix::documenttext {

namespace {
void quiet(const std::string &, void *) {}
}  // namespace

PDFText::Pages PDFText::read(const QByteArray &bytes) {
    // A malformed file makes poppler complain on standard error; the caller says enough.
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(&quiet, nullptr); });
    Pages out;
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document) return out;
    out.opened = true;
    // A locked document has no catalogue to ask: even its page count would crash poppler.
    out.locked = document->is_locked();
    if (out.locked) return out;
    out.pageCount = document->pages();
    for (int index = 0; index < out.pageCount; ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) continue;
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        // poppler ends a page with a form feed, its page separator; a line feed takes its place.
        if (text.endsWith(QLatin1Char('\f'))) text.chop(1);
        out.text += text;
        out.text += QLatin1Char('\n');
    }
    return out;
}

namespace detail {
Outcome readPDF(const QByteArray &bytes) {
    const PDFText::Pages pages = PDFText::read(bytes);
    if (!pages.opened) return Outcome::unreadable(QStringLiteral("PDF could not be opened."));
    if (pages.locked) return Outcome::unreadable(QStringLiteral("PDF is password-protected."));
    if (pages.text.trimmed().isEmpty())
        return Outcome::unreadable(QStringLiteral("PDF has no text layer (scanned image). OCR is not applied."));
    return DocumentTextExtractor::finish(pages.text);
}
}  // namespace detail

}  // namespace pellix::documenttext
