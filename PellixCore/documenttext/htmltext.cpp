#include "readers.h"

#include <QRegularExpression>

#include <libxml/HTMLparser.h>

#include <memory>
#include <mutex>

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

QString htmlText(const QString &html) {
    initialiseXML();
    const QByteArray utf8 = html.toUtf8();
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                       // No entity declarations are read in HTML, so lifting the text-node
                       // and depth limits (the input is bounded) opens no amplification.
                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                           XML_PARSE_HUGE),
        &xmlFreeDoc);
    if (!doc) return {};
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

Outcome readHTML(const QByteArray &bytes) {
    std::optional<QString> text;
    const QByteArray charset = declaredCharset(bytes);
    if (!charset.isEmpty()) text = decoded(bytes, charset.constData());
    if (!text) text = decodedUTF8OrLatin1(bytes);
    return DocumentTextExtractor::finish(htmlText(*text));
}

}  // namespace pellix::documenttext::detail
