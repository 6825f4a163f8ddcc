#include "readers.h"

#include <QStringList>

#include <gmime/gmime.h>

#include <mutex>

namespace pellix::documenttext::detail {

namespace {

template <class T>
struct Unref {
    void operator()(T *object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// The last header of that name (a later one replaces an earlier one), decoded and unfolded.
QString headerValue(GMimeObject *object, const char *name) {
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    QString value;
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) != 0) continue;
        const char *v = g_mime_header_get_value(header);
        value = QString::fromUtf8(v ? v : "");
    }
    return value.trimmed();
}

// A part's content with its transfer encoding undone, in its charset when that decodes it,
// else as UTF-8, else as Latin-1. A part that is not text must be UTF-8 to count.
std::optional<QString> content(GMimePart *part, bool isText) {
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper) return QString();
    Owned<GMimeStream> stream(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(wrapper, stream.get()) < 0) return std::nullopt;
    GByteArray *array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(array->data), qsizetype(array->len));
    if (!isText) return decodedUTF8(bytes);
    if (const char *charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"))
        if (auto text = decoded(bytes, charset)) return text;
    return decodedUTF8OrLatin1(bytes);
}

bool hasType(GMimeObject *object, const char *type, const char *subtype) {
    GMimeContentType *contentType = g_mime_object_get_content_type(object);
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

// The first plain-text part in order, nested multiparts included; else the first HTML part's
// text. Parts without a content type, attachments of other types and embedded messages are
// passed over. The sentence instead when an HTML part must be refused.
std::expected<std::optional<QString>, QString> firstTextPart(GMimeMultipart *multipart, const Budget &budget) {
    std::optional<QString> htmlFallback;
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
        if (budget.spent()) return std::unexpected(budget.spentReason());
        GMimeObject *child = g_mime_multipart_get_part(multipart, i);
        if (GMIME_IS_MULTIPART(child)) {
            auto nested = firstTextPart(GMIME_MULTIPART(child), budget);
            if (!nested || *nested) return nested;
            continue;
        }
        if (!GMIME_IS_PART(child) || !g_mime_object_get_header(child, "Content-Type")) continue;
        if (hasType(child, "text", "plain")) {
            if (auto text = content(GMIME_PART(child), true)) return text;
        } else if (hasType(child, "text", "html") && !htmlFallback) {
            if (auto html = content(GMIME_PART(child), true)) {
                auto text = htmlText(*html, budget);
                if (!text) return std::unexpected(text.error());
                htmlFallback = std::move(*text);
            }
        }
    }
    return htmlFallback;
}

std::expected<QString, QString> bodyText(GMimeObject *body, const Budget &budget) {
    if (!body) return QString();
    if (GMIME_IS_MULTIPART(body)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(body);
        // Without a boundary nothing splits the body: it is all text. (Asking the multipart for
        // its boundary would make one up.)
        if (!g_mime_object_get_content_type_parameter(body, "boundary") && g_mime_multipart_get_count(multipart) == 0) {
            const char *prologue = g_mime_multipart_get_prologue(multipart);
            return decodedUTF8OrLatin1(QByteArray(prologue ? prologue : ""));
        }
        auto text = firstTextPart(multipart, budget);
        if (!text) return std::unexpected(text.error());
        return text->value_or(QString());
    }
    if (!GMIME_IS_PART(body)) return QString();
    const bool hasContentType = g_mime_object_get_header(body, "Content-Type") != nullptr;
    const bool isText = !hasContentType || hasType(body, "text", "*");
    std::optional<QString> text = content(GMIME_PART(body), isText);
    if (!text) return QString();
    if (hasType(body, "text", "html")) return htmlText(*text, budget);
    return *text;
}

}  // namespace

Outcome readEmail(const QByteArray &bytes, const Budget &budget) {
    // Without an empty line there are no headers: the whole file is a plain-text body.
    QByteArray normalised = bytes;
    normalised.replace("\r\n", "\n");
    if (!normalised.contains("\n\n")) return DocumentTextExtractor::finish(decodedUTF8OrLatin1(normalised));

    static std::once_flag initialised;
    std::call_once(initialised, [] { g_mime_init(); });
    Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(normalised.constData(), size_t(normalised.size())));
    Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    std::unique_ptr<GMimeParserOptions, decltype(&g_mime_parser_options_free)> options(g_mime_parser_options_new(),
                                                                                      &g_mime_parser_options_free);
    // Raw 8-bit header text: UTF-8 when it is, else Latin-1.
    const char *fallbacks[] = {"UTF-8", "ISO-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), fallbacks);
    Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options.get()));
    // Lines before the empty line that are no headers at all: no headers, the rest is the body.
    if (!message)
        return DocumentTextExtractor::finish(decodedUTF8OrLatin1(normalised.sliced(normalised.indexOf("\n\n") + 2)));

    QStringList lines;
    for (const char *name : {"Subject", "From", "To", "Date"}) {
        const QString value = headerValue(GMIME_OBJECT(message.get()), name);
        if (!value.isEmpty()) lines << QString::fromLatin1(name) + QStringLiteral(": ") + value;
    }
    const auto body = bodyText(g_mime_message_get_mime_part(message.get()), budget);
    if (!body) return Outcome::unreadable(body.error());
    return DocumentTextExtractor::finish(lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + *body);
}

}  // namespace pellix::documenttext::detail
