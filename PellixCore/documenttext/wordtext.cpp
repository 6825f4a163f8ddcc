/*
 * Extracts the text of a Word document from the bytes of its zip archive. The main XML part is
 * unpacked into memory under a size bound, checked to be UTF-8, and then walked node by node with
 * libxml2's pull reader, which gathers runs, tabs and line ends. A failure at a step ends the
 * reading with a sentence for the user, and text gathered before an XML error is not returned.
 */
#include "readers.h"

#include <libxml/xmlreader.h>
#include <zip.h>

#include <memory>
#include <variant>

namespace pellix::documenttext::detail {

namespace {

// The transitional and the strict WordprocessingML namespaces.
bool isWordML(const xmlChar *uri) {
    // An element in no namespace has a null URI and is passed over.
    if (!uri) return false;
    const QByteArrayView ns(reinterpret_cast<const char *>(uri));
    return ns == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
           ns == "http://purl.oclc.org/ooxml/wordprocessingml/main";
}

// Receives the message string through arg. Later errors are often consequences of the first, so
// they are ignored. What is kept here is shown only if the reading itself fails.
void keepFirstError(void *arg, xmlErrorPtr error) {
    auto *message = static_cast<QString *>(arg);
    if (message->isEmpty() && error && error->message)
        *message = QString::fromUtf8(error->message).trimmed();
}

// The text runs of the main part: a run's text (w:t), tabs, breaks and carriage returns, a line
// end after each paragraph. Deleted text (w:delText) and field codes (w:instrText) are elements
// of their own and are never read. Entities are not substituted and no DTD or external entity is
// loaded: only the bytes handed in are parsed.
std::variant<QString, QString> documentText(const QByteArray &xml) {
    initialiseXML();
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> reader(
        xmlReaderForMemory(xml.constData(), int(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET), &xmlFreeTextReader);
    if (!reader) return std::variant<QString, QString>(std::in_place_index<1>, QStringLiteral("out of memory"));
    QString error;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), &keepFirstError, &error);
    QByteArray text;
    text.reserve(xml.size() / 4);
    bool inText = false;
    int tabStopsDepth = -1;  // inside w:tabs, a w:tab is a tab stop, not a tab
    int status;
    // The reader returns 1 for a node, 0 at the end and a negative number on an error, so the last
    // status tells a finished document from a broken one.
    while ((status = xmlTextReaderRead(reader.get())) == 1) {
        const int type = xmlTextReaderNodeType(reader.get());
        if (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_END_ELEMENT) {
            // Local names repeat across vocabularies: the "t" of a drawing is not a Word text run.
            if (!isWordML(xmlTextReaderConstNamespaceUri(reader.get()))) continue;
            const QByteArrayView name(reinterpret_cast<const char *>(xmlTextReaderConstLocalName(reader.get())));
            const bool opens = type == XML_READER_TYPE_ELEMENT;
            // An element written as <w:p/> brings no end event. Its line end must be added when it
            // opens, and an empty w:t must not leave inText set.
            const bool empty = opens && xmlTextReaderIsEmptyElement(reader.get());
            if (name == "t") {
                inText = opens && !empty;
            } else if (name == "p") {
                if (!opens || empty) text += '\n';
            } else if (name == "tabs") {
                // Only the sign is tested later: 0 or more means inside the list of tab stops,
                // where <w:tab/> adds nothing.
                tabStopsDepth = opens && !empty ? xmlTextReaderDepth(reader.get()) : -1;
            } else if (opens && name == "tab") {
                if (tabStopsDepth < 0) text += '\t';
            } else if (opens && (name == "br" || name == "cr")) {
                text += '\n';
            }
        } else if (inText && (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                              type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE)) {
            // Nodes of white space alone count too, since a run may hold just the space between
            // two words.
            text += reinterpret_cast<const char *>(xmlTextReaderConstValue(reader.get()));
        }
    }
    if (status != 0)
        return std::variant<QString, QString>(std::in_place_index<1>,
                                              error.isEmpty() ? QStringLiteral("the document XML is malformed") : error);
    return std::variant<QString, QString>(std::in_place_index<0>, QString::fromUtf8(text));
}

}  // namespace

QString wordOpenFailure(const QString &why) { return QStringLiteral("Word document could not be opened: ") + why; }

Outcome readWord(const QByteArray &archiveBytes) {
    zip_error_t sourceError;
    zip_error_init(&sourceError);
    // The 0 leaves ownership with the caller: libzip reads the bytes in place, so they must
    // outlive the archive.
    zip_source_t *source = zip_source_buffer_create(archiveBytes.constData(), zip_uint64_t(archiveBytes.size()), 0,
                                                    &sourceError);
    if (!source) {
        const QString why = QString::fromUtf8(zip_error_strerror(&sourceError));
        zip_error_fini(&sourceError);
        return Outcome::unreadable(wordOpenFailure(why));
    }
    zip_t *opened = zip_open_from_source(source, ZIP_RDONLY, &sourceError);
    if (!opened) {
        // The message belongs to the error object, so it is copied before that is released.
        const QString why = QString::fromUtf8(zip_error_strerror(&sourceError));
        zip_error_fini(&sourceError);
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it and must free it.
        zip_source_free(source);
        return Outcome::unreadable(wordOpenFailure(why));
    }
    zip_error_fini(&sourceError);
    // Discarding closes the archive without writing anything back.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(opened, &zip_discard);

    const zip_int64_t index = zip_name_locate(archive.get(), "word/document.xml", 0);
    if (index < 0) return Outcome::unreadable(QStringLiteral("Not a Word document (no word/document.xml)."));
    // Declared after the archive, so an early return closes the entry first.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zip_fopen_index(archive.get(), zip_uint64_t(index), 0),
                                                             &zip_fclose);
    if (!entry) return Outcome::unreadable(wordOpenFailure(QString::fromUtf8(zip_strerror(archive.get()))));

    // The sizes in the archive's headers are not believed: the part is read until it ends (the
    // checksum is tested there) or passes the bound.
    QByteArray xml;
    char buffer[16384];
    zip_int64_t n;
    while ((n = zip_fread(entry.get(), buffer, sizeof buffer)) > 0) {
        // Tested before appending, so the buffer never grows past the bound; a part of exactly
        // that size is accepted.
        if (xml.size() + n > DocumentTextExtractor::maxWordXMLBytes)
            return Outcome::unreadable(wordOpenFailure(
                QStringLiteral("the document XML is larger than %1 MB").arg(DocumentTextExtractor::maxWordXMLBytes >> 20)));
        xml.append(buffer, qsizetype(n));
    }
    // Zero means the end was reached, a negative count a read or checksum failure.
    if (n < 0) return Outcome::unreadable(wordOpenFailure(QString::fromUtf8(zip_file_strerror(entry.get()))));
    // The XML is a copy by now, so both handles can go before parsing, the entry ahead of its
    // archive.
    entry.reset();
    archive.reset();

    if (!QByteArrayView(xml).isValidUtf8()) return Outcome::unreadable(QStringLiteral("Document XML is not UTF-8."));
    auto text = documentText(xml);
    if (text.index() == 1) return Outcome::unreadable(wordOpenFailure(std::get<1>(text)));
    return DocumentTextExtractor::finish(std::get<0>(text));
}

}  // namespace pellix::documenttext::detail
