#include "documenttext/pdftext.h"

#include "readers.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <zlib.h>

#include <array>
#include <limits>
#include <memory>
#include <mutex>

namespace pellix::documenttext {

namespace {
void quiet(const std::string &, void *) {}

constexpr int maxLayers = 4;  // zlib inside zlib is counted this deep

bool looksLikeZlib(const unsigned char *p, qsizetype n) {
    return n >= 2 && (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && ((p[0] << 8) | p[1]) % 31 == 0;
}

// Inflates one stream into nothing, and what it gives again while that is zlib too (a layer
// at a time, streamed), adding every layer's output to `total`; false once total passes the
// bound or the budget runs out.
class ExpansionCounter {
public:
    ExpansionCounter(qint64 &total, const DocumentTextExtractor::Budget &budget) : m_total(total), m_budget(budget) {}

    bool count(const unsigned char *data, qsizetype size) {
        Layer outer;
        return outer.feed(*this, data, size, 0);
    }

private:
    struct Layer {
        z_stream z{};
        bool started = false, finished = false, failed = false;
        std::unique_ptr<Layer> inner;  // set once this layer's output starts like zlib
        bool innerDecided = false;

        ~Layer() {
            if (started) inflateEnd(&z);
        }

        // False when the bound is passed; a layer that is not zlib or ends is simply done.
        bool feed(ExpansionCounter &counter, const unsigned char *data, qsizetype size, int depth) {
            if (finished || failed || size <= 0) return true;
            if (!started) {
                if (!looksLikeZlib(data, size) || inflateInit(&z) != Z_OK) {
                    failed = true;
                    return true;
                }
                started = true;
            }
            z.next_in = const_cast<unsigned char *>(data);
            z.avail_in = uInt(std::min<qsizetype>(size, std::numeric_limits<uInt>::max()));
            std::array<unsigned char, 65536> buffer{};
            for (;;) {
                z.next_out = buffer.data();
                z.avail_out = uInt(buffer.size());
                const int status = inflate(&z, Z_NO_FLUSH);
                const qsizetype produced = qsizetype(buffer.size() - z.avail_out);
                counter.m_total += produced;
                if (counter.m_total > counter.m_budget.maxDecodedBytes || counter.m_budget.spent()) return false;
                if (produced > 0 && depth + 1 < maxLayers) {
                    if (!innerDecided) {
                        innerDecided = true;
                        if (looksLikeZlib(buffer.data(), produced)) inner = std::make_unique<Layer>();
                    }
                    if (inner && !inner->feed(counter, buffer.data(), produced, depth + 1)) return false;
                }
                if (status == Z_STREAM_END) finished = true;
                if (status != Z_OK) failed = status != Z_STREAM_END;
                if (status != Z_OK || (produced == 0 && z.avail_in == 0) || z.avail_out != 0) break;
            }
            return true;
        }
    };

    qint64 &m_total;
    const DocumentTextExtractor::Budget &m_budget;
};

QString expansionSentence(const DocumentTextExtractor::Budget &budget) {
    return QStringLiteral("PDF content expands to more than %1 MB.").arg(budget.maxDecodedBytes / (1024 * 1024));
}
}  // namespace

std::optional<QString> PDFText::expansionRefusal(const QByteArray &bytes, const DocumentTextExtractor::Budget &budget) {
    qint64 total = 0;
    ExpansionCounter counter(total, budget);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    // Every "stream" keyword that ends a line starts a stream's data ("endstream" does not).
    for (qsizetype at = bytes.indexOf("stream"); at >= 0; at = bytes.indexOf("stream", at + 6)) {
        if (at >= 3 && bytes.sliced(at - 3, 3) == "end") continue;
        qsizetype start = at + 6;
        if (start < bytes.size() && bytes[start] == '\r') ++start;
        if (start >= bytes.size() || (bytes[start] != '\n' && bytes[start - 1] != '\r')) continue;
        if (bytes[start] == '\n') ++start;
        if (!counter.count(data + start, bytes.size() - start))
            return budget.spent() ? budget.spentReason() : expansionSentence(budget);
    }
    return std::nullopt;
}

PDFText::Pages PDFText::read(const QByteArray &bytes, const DocumentTextExtractor::Budget &budget) {
    // A malformed file makes poppler complain on standard error; the caller says enough.
    static std::once_flag silenced;
    std::call_once(silenced, [] { poppler::set_debug_error_function(&quiet, nullptr); });
    Pages out;
    if (auto refusal = expansionRefusal(bytes, budget)) {
        out.opened = true;
        out.refusal = refusal;
        return out;
    }
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document) return out;
    out.opened = true;
    // A locked document has no catalogue to ask: even its page count would crash poppler.
    out.locked = document->is_locked();
    if (out.locked) return out;
    out.pageCount = document->pages();
    for (int index = 0; index < out.pageCount; ++index) {
        if (budget.spent()) {
            out.refusal = budget.spentReason();
            return out;
        }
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
Outcome readPDF(const QByteArray &bytes, const Budget &budget) {
    const PDFText::Pages pages = PDFText::read(bytes, budget);
    if (pages.refusal) return Outcome::unreadable(*pages.refusal);
    if (!pages.opened) return Outcome::unreadable(QStringLiteral("PDF could not be opened."));
    if (pages.locked) return Outcome::unreadable(QStringLiteral("PDF is password-protected."));
    if (pages.text.trimmed().isEmpty())
        return Outcome::unreadable(QStringLiteral("PDF has no text layer (scanned image). OCR is not applied."));
    return DocumentTextExtractor::finish(pages.text);
}
}  // namespace detail

}  // namespace pellix::documenttext
