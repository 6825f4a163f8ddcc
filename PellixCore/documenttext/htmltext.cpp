#include "readers.h"

#include <QRegularExpression>

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <memory>
#include <mutex>
#include <utility>

namespace pellix::documenttext::detail {

namespace {

bool breaksLine(const char *name) {
    static const char *const names[] = {"p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6", "tr"};
    for (const char *n : names)
        if (qstrcmp(name, n) == 0) return true;
    return false;
}

// A byte order mark, else a charset named by a meta element near the start (either form).
QByteArray declaredCharset(const QByteArray &bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return "UTF-8";
    if (bytes.startsWith("\xFF\xFE")) return "UTF-16LE";
    if (bytes.startsWith("\xFE\xFF")) return "UTF-16BE";
    // Made per call: one shared expression would be matched from many threads at once.
    const QRegularExpression meta(QStringLiteral(R"((?i)<meta\b[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9._:-]+))"));
    const QRegularExpressionMatch match = meta.match(QString::fromLatin1(bytes.left(1024)));
    if (!match.hasMatch()) return {};
    QByteArray name = match.captured(1).toLatin1();
    // An ASCII-compatible page that names a UTF-16 encoding is read as UTF-8 (as browsers do).
    if (name.toLower().startsWith("utf-16")) return "UTF-8";
    return name;
}

}  // namespace

void initialiseXML() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

namespace {

// Looks at each element as it is opened: one nested deeper than the bound, or a budget run out,
// stops the parser there. libxml2's own depth limit is lifted with its text-node limit, and its
// recovery from a stray end tag walks the open elements, so depth must stay bounded.
struct ParseWatch {
    const Budget *budget;
    startElementSAXFunc startElement;
    charactersSAXFunc characters;
    std::optional<QString> refusal;
    unsigned calls = 0;

    bool stop(htmlParserCtxtPtr ctxt) {
        if (ctxt->nameNr > DocumentTextExtractor::maxHTMLDepth)
            refusal = QStringLiteral("The page is nested more than %1 levels deep.").arg(DocumentTextExtractor::maxHTMLDepth);
        else if ((++calls & 255) == 0 && budget->spent())
            refusal = budget->spentReason();
        if (!refusal) return false;
        xmlStopParser(ctxt);
        return true;
    }
};

void watchedStartElement(void *context, const xmlChar *name, const xmlChar **attributes) {
    auto *ctxt = static_cast<htmlParserCtxtPtr>(context);
    auto *watch = static_cast<ParseWatch *>(ctxt->_private);
    if (watch->refusal || watch->stop(ctxt)) return;
    watch->startElement(context, name, attributes);
}

void watchedCharacters(void *context, const xmlChar *text, int length) {
    auto *ctxt = static_cast<htmlParserCtxtPtr>(context);
    auto *watch = static_cast<ParseWatch *>(ctxt->_private);
    if (watch->refusal || watch->stop(ctxt)) return;
    watch->characters(context, text, length);
}

}  // namespace

std::expected<QString, QString> htmlText(const QString &html, const Budget &budget) {
    initialiseXML();
    if (budget.spent()) return std::unexpected(budget.spentReason());
    const QByteArray utf8 = html.toUtf8();
    std::unique_ptr<xmlParserCtxt, decltype(&htmlFreeParserCtxt)> ctxt(
        htmlCreateMemoryParserCtxt(utf8.constData(), int(utf8.size())), &htmlFreeParserCtxt);
    if (!ctxt || !ctxt->sax) return QString();
    // No entity declarations are read in HTML, so lifting the text-node limit (the input is
    // bounded) opens no amplification; depth is watched above.
    htmlCtxtUseOptions(ctxt.get(), HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                       HTML_PARSE_NOWARNING | XML_PARSE_HUGE);
    // The text is UTF-8 already: a meta charset in it must not switch the parser (as
    // htmlReadMemory does when it is given an encoding).
    if (xmlCharEncodingHandlerPtr utf8Handler = xmlFindCharEncodingHandler("UTF-8")) {
        xmlSwitchToEncoding(ctxt.get(), utf8Handler);
        if (ctxt->input->encoding) xmlFree(const_cast<xmlChar *>(ctxt->input->encoding));
        ctxt->input->encoding = xmlStrdup(reinterpret_cast<const xmlChar *>("UTF-8"));
    }
    ParseWatch watch{&budget, ctxt->sax->startElement, ctxt->sax->characters, std::nullopt};
    ctxt->_private = &watch;
    ctxt->sax->startElement = &watchedStartElement;
    ctxt->sax->characters = &watchedCharacters;
    htmlParseDocument(ctxt.get());
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(std::exchange(ctxt->myDoc, nullptr), &xmlFreeDoc);
    if (watch.refusal) return std::unexpected(*watch.refusal);
    if (budget.spent()) return std::unexpected(budget.spentReason());
    if (!doc) return QString();
    QByteArray out;
    out.reserve(utf8.size());
    auto closing = [&out](const xmlNode *element) {
        out += breaksLine(reinterpret_cast<const char *>(element->name)) ? '\n' : ' ';
    };
    // Iterative, so a deeply nested page cannot exhaust the stack.
    const xmlNode *const top = reinterpret_cast<const xmlNode *>(doc.get());
    const xmlNode *node = top->children;
    while (node) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            const char *name = reinterpret_cast<const char *>(node->name);
            if (qstrcmp(name, "script") == 0 || qstrcmp(name, "style") == 0) {
                out += ' ';
            } else if (qstrcmp(name, "br") == 0) {
                out += '\n';
            } else {
                out += ' ';
                if (node->children) descend = true;
                else closing(node);
            }
        } else if ((node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && node->content) {
            out += reinterpret_cast<const char *>(node->content);
        }
        if (descend) {
            node = node->children;
            continue;
        }
        while (node != top && !node->next) {
            node = node->parent;
            if (node != top && node->type == XML_ELEMENT_NODE) closing(node);
        }
        node = node == top ? nullptr : node->next;
    }
    QString text = QString::fromUtf8(out);
    // No-break spaces read as spaces; runs of blanks shrink to one.
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    QString collapsed;
    collapsed.reserve(text.size());
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    for (QChar c : std::as_const(text)) {
        if (isBlank(c) && !collapsed.isEmpty() && isBlank(collapsed.back())) collapsed.back() = QLatin1Char(' ');
        else collapsed += c;
    }
    return collapsed;
}

Outcome readHTML(const QByteArray &bytes, const Budget &budget) {
    std::optional<QString> text;
    const QByteArray charset = declaredCharset(bytes);
    if (!charset.isEmpty()) text = decoded(bytes, charset.constData());
    if (!text) text = decodedUTF8OrLatin1(bytes);
    const auto stripped = htmlText(*text, budget);
    if (!stripped) return Outcome::unreadable(stripped.error());
    return DocumentTextExtractor::finish(*stripped);
}

}  // namespace pellix::documenttext::detail
