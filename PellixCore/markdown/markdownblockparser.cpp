#include "markdown/markdownblockparser.h"

#include "markdown/agentlinkpolicy.h"
#include "markdown/fencerule.h"
#include "markdown/mathplaceholders.h"
#include "markdown/mathsegmenter.h"
#include "markdown/safesplitmemo.h"
#include "markdown/widgetsegments.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>

namespace pellix::markdown {

namespace {

constexpr int parseOptions = CMARK_OPT_SOURCEPOS | CMARK_OPT_SMART;
constexpr int maxDepth = 13;

// The extensions are registered once, before any thread looks them up.
const std::vector<cmark_syntax_extension *> &extensions() {
    static const std::vector<cmark_syntax_extension *> list = [] {
        cmark_gfm_core_extensions_ensure_registered();
        std::vector<cmark_syntax_extension *> out;
        for (const char *name : {"table", "strikethrough", "tasklist"})
            if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name)) out.push_back(ext);
        return out;
    }();
    return list;
}

struct NodeDeleter {
    void operator()(cmark_node *n) const { cmark_node_free(n); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

// cmark-gfm adds the extensions' special characters to a table shared by every parser while it
// parses inlines, and takes them out afterwards: two parses at once on two threads would lose
// strikethrough or tables. So one parse at a time; turning the tree into blocks runs in parallel.
std::mutex &parserMutex() {
    static std::mutex m;
    return m;
}

Document parseDocument(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    const std::lock_guard lock(parserMutex());
    cmark_parser *parser = cmark_parser_new(parseOptions);
    for (cmark_syntax_extension *ext : extensions()) cmark_parser_attach_syntax_extension(parser, ext);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    Document doc(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    return doc;
}

QString writeBack(cmark_node *node) {
    char *out = cmark_render_commonmark(node, CMARK_OPT_DEFAULT, 0);
    const QString text = QString::fromUtf8(out);
    std::free(out);
    return text;
}

QString literal(cmark_node *node) { return QString::fromUtf8(cmark_node_get_literal(node)); }
QString typeName(cmark_node *node) { return QString::fromLatin1(cmark_node_get_type_string(node)); }

bool isLineBreakChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
QString trimLineBreaks(const QString &s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isLineBreakChar(s[a])) ++a;
    while (b > a && isLineBreakChar(s[b - 1])) --b;
    return s.sliced(a, b - a);
}
QString trimSpacesOnly(const QString &s) {
    qsizetype a = 0, b = s.size();
    auto space = [](QChar c) { return c.isSpace() && !isLineBreakChar(c); };
    while (a < b && space(s[a])) ++a;
    while (b > a && space(s[b - 1])) --b;
    return s.sliced(a, b - a);
}

// Turns one cmark document tree into blocks, putting the formulas of the segment back.
class Converter {
public:
    Converter(const QStringList &formulas, const QStringList &sources) : m_formulas(formulas), m_sources(sources) {}

    std::optional<MarkdownBlock> block(cmark_node *node, int depth) const {
        if (depth >= maxDepth) {
            const QString source = trimLineBreaks(withSources(writeBack(node)));
            if (source.isEmpty()) return std::nullopt;
            return MarkdownBlock::paragraph(RichText(source));
        }
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
            return MarkdownBlock::heading(std::clamp(cmark_node_get_heading_level(node), 1, 6), inlines(node));
        case CMARK_NODE_PARAGRAPH:
            return MarkdownBlock::paragraph(inlines(node));
        case CMARK_NODE_CODE_BLOCK: {
            const QString info = trimSpacesOnly(QString::fromUtf8(cmark_node_get_fence_info(node)));
            // A formula the segmenter took out of indented code shows as it was written.
            return MarkdownBlock::code(info.isEmpty() ? std::nullopt : std::optional(info),
                trimLineBreaks(withSources(literal(node))));
        }
        case CMARK_NODE_BLOCK_QUOTE:
            return MarkdownBlock::quote(children(node, depth + 1));
        case CMARK_NODE_LIST: {
            MarkdownList list;
            list.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            list.start = list.ordered ? cmark_node_get_list_start(node) : 1;
            for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
                MarkdownList::Item out;
                if (typeName(item) == u"tasklist") out.checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
                out.blocks = children(item, depth + 1);
                list.items.push_back(std::move(out));
            }
            return MarkdownBlock::ofList(std::move(list));
        }
        case CMARK_NODE_THEMATIC_BREAK:
            return MarkdownBlock::thematicBreak();
        case CMARK_NODE_HTML_BLOCK: {
            const QString html = literal(node).trimmed();
            if (html.isEmpty()) return std::nullopt;
            return MarkdownBlock::paragraph(plain(html));
        }
        default:
            break;
        }
        if (typeName(node) == u"table") return MarkdownBlock::ofTable(table(node));
        const QString source = writeBack(node).trimmed();
        if (source.isEmpty()) return std::nullopt;
        return MarkdownBlock::paragraph(plain(source));
    }

    std::vector<MarkdownBlock> children(cmark_node *node, int depth) const {
        std::vector<MarkdownBlock> out;
        for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            if (auto b = block(child, depth)) out.push_back(std::move(*b));
        return out;
    }

    RichText inlines(cmark_node *node) const {
        RichText out;
        renderInlines(node, {}, {}, out);
        return out;
    }

    RichText plain(const QString &text) const {
        RichText out;
        addPieces(text, {}, {}, out);
        return out;
    }

private:
    MarkdownTable table(cmark_node *node) const {
        MarkdownTable t;
        const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
        const uint8_t *aligns = cmark_gfm_extensions_get_table_alignments(node);
        for (uint16_t i = 0; i < columns; ++i) {
            const uint8_t a = aligns ? aligns[i] : 0;
            t.alignments.push_back(a == 'c' ? MarkdownTable::Alignment::Center
                    : a == 'r'              ? MarkdownTable::Alignment::Trailing
                                            : MarkdownTable::Alignment::Leading);
        }
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            std::vector<RichText> cells;
            for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
                cells.push_back(inlines(cell));
            if (cmark_gfm_extensions_get_table_row_is_header(row)) t.header = std::move(cells);
            else t.rows.push_back(std::move(cells));
        }
        return t;
    }

    void addPieces(const QString &text, InlineIntents intent, const QUrl &link, RichText &out) const {
        for (const auto &piece : MathPlaceholders::pieces(text, m_formulas)) {
            if (piece.kind == MathPlaceholders::Piece::Kind::Text) {
                out.append(piece.value, {intent, link, std::nullopt});
            } else {
                out.append(u'$' + piece.value + u'$', {intent, link, piece.value});
            }
        }
    }

    void renderInlines(cmark_node *parent, InlineIntents intent, const QUrl &link, RichText &out) const {
        for (cmark_node *n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
            switch (cmark_node_get_type(n)) {
            case CMARK_NODE_TEXT:
                addPieces(literal(n), intent, link, out);
                continue;
            case CMARK_NODE_STRONG:
                renderInlines(n, intent | InlineIntent::StronglyEmphasized, link, out);
                continue;
            case CMARK_NODE_EMPH:
                renderInlines(n, intent | InlineIntent::Emphasized, link, out);
                continue;
            case CMARK_NODE_CODE:
                addPieces(literal(n), intent | InlineIntent::Code, link, out);
                continue;
            case CMARK_NODE_LINK: {
                const auto safe = MarkdownBlockParser::safeURL(QString::fromUtf8(cmark_node_get_url(n)));
                renderInlines(n, intent, safe ? *safe : link, out);
                continue;
            }
            case CMARK_NODE_IMAGE: {
                QString alt;
                altText(n, alt);
                if (alt.isEmpty()) alt = QStringLiteral("image");
                const auto safe = MarkdownBlockParser::safeURL(QString::fromUtf8(cmark_node_get_url(n)));
                addPieces(alt, intent, safe ? *safe : link, out);
                continue;
            }
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                out.append(QStringLiteral("\n"), {intent, link, std::nullopt});
                continue;
            case CMARK_NODE_HTML_INLINE:
                addPieces(literal(n), intent, link, out);
                continue;
            default:
                break;
            }
            if (typeName(n) == u"strikethrough") renderInlines(n, intent | InlineIntent::Strikethrough, link, out);
            else addPieces(writeBack(n), intent, link, out);
        }
    }

    static void altText(cmark_node *node, QString &out) {
        for (cmark_node *n = cmark_node_first_child(node); n; n = cmark_node_next(n)) {
            const cmark_node_type type = cmark_node_get_type(n);
            if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) out += literal(n);
            else altText(n, out);
        }
    }

    // Placeholders replaced by the formulas' text as written, for text shown verbatim.
    QString withSources(const QString &text) const {
        QString out;
        for (const auto &piece : MathPlaceholders::pieces(text, m_sources)) out += piece.value;
        return out;
    }

    const QStringList &m_formulas;
    const QStringList &m_sources;
};

void parseMarkdownSegment(QString text, bool streaming, std::vector<MarkdownBlock> &out) {
    if (text.contains(QChar(MathPlaceholders::open)) || text.contains(QChar(MathPlaceholders::close))) {
        text.remove(QChar(MathPlaceholders::open));
        text.remove(QChar(MathPlaceholders::close));
    }
    QStringList formulas, sources;
    QString buffer;
    const Converter converter(formulas, sources);
    auto flushBuffer = [&] {
        const QString trimmed = buffer.trimmed();
        buffer.clear();
        if (trimmed.isEmpty()) return;
        const Document doc = parseDocument(trimmed);
        for (cmark_node *node = cmark_node_first_child(doc.get()); node; node = cmark_node_next(node))
            if (auto b = converter.block(node, 0)) out.push_back(std::move(*b));
    };
    for (MathSegment &segment : MathSegmenter::segments(text, streaming)) {
        switch (segment.kind) {
        case MathSegment::Kind::Text:
            buffer += segment.text;
            break;
        case MathSegment::Kind::Inline:
            buffer += MathPlaceholders::placeholder(formulas.size());
            formulas.append(std::move(segment.text));
            sources.append(std::move(segment.source));
            break;
        case MathSegment::Kind::Display:
            flushBuffer();
            out.push_back(MarkdownBlock::math(std::move(segment.text)));
            break;
        case MathSegment::Kind::PendingDisplay:
            flushBuffer();
            out.push_back(MarkdownBlock::mathPending(std::move(segment.text)));
            break;
        }
    }
    flushBuffer();
}

// Keeps the fields a mail client may prefill; anything else ("attach", "attachment"...) could
// make it attach a local file.
QUrl safeMailto(const UrlComponents &parts) {
    static const QStringList kept = {QStringLiteral("to"), QStringLiteral("cc"), QStringLiteral("bcc"), QStringLiteral("subject"), QStringLiteral("body")};
    QString out = QStringLiteral("mailto:") + parts.path;
    QStringList fields;
    if (parts.query) {
        for (const QString &field : parts.query->split(u'&', Qt::SkipEmptyParts)) {
            const QString name = QUrl::fromPercentEncoding(field.section(u'=', 0, 0).toUtf8()).toLower();
            if (kept.contains(name)) fields.append(field);
        }
    }
    if (!fields.isEmpty()) out += u'?' + fields.join(u'&');
    return QUrl(out);
}

}  // namespace

std::vector<MarkdownBlock> MarkdownBlockParser::parse(const QString &text, bool streaming) {
    std::vector<MarkdownBlock> out;
    if (text.isEmpty()) return out;
    for (WidgetSegment &segment : WidgetSegments::split(text, streaming)) {
        switch (segment.kind) {
        case WidgetSegment::Kind::Text:
            parseMarkdownSegment(std::move(segment.text), streaming, out);
            break;
        case WidgetSegment::Kind::Widget:
            out.push_back(MarkdownBlock::widget(std::move(segment.text)));
            break;
        case WidgetSegment::Kind::Pending:
            out.push_back(MarkdownBlock::widgetPending());
            break;
        }
    }
    return out;
}

namespace {

constexpr qsizetype checkedChars = 64;
constexpr qsizetype checkedLastChars = 16;

QString charsBefore(const QString &text, qsizetype end) {
    const qsizetype from = std::max<qsizetype>(0, end - checkedChars);
    return text.sliced(from, end - from);
}

// Whether resuming was returned for an earlier stage of text: checked on the characters around
// its split and at the end of the text it was made for, so that an update costs the same however
// long the text is.
bool continues(const MarkdownStreamState &resuming, const QString &text) {
    const qsizetype at = resuming.prefixChars;
    if (at < 0 || at > text.size() || (at > 0 && !resuming.blocks)) return false;
    if (resuming.textChars < at || resuming.textChars > text.size() || resuming.last.size() > resuming.textChars)
        return false;
    return QStringView(text).sliced(at - resuming.before.size(), resuming.before.size()) == resuming.before
        && QStringView(text).first(std::min(text.size(), resuming.head.size())) == resuming.head
        && QStringView(text).sliced(resuming.textChars - resuming.last.size(), resuming.last.size()) == resuming.last;
}

}  // namespace

// A fenced code block still open at the end of the text, read line by line as it grows: the
// code the block shows so far, and where reading goes on.
struct OpenFenceMemo {
    qsizetype from = 0;       // where the fence's first line starts: the split
    qsizetype readTo = 0;     // the text read so far
    qsizetype lineStart = 0;  // the start of the last line read, perhaps still growing
    fence::Fence fence;
    std::optional<QString> language;
    QString code;          // as the block shows it: without the line breaks before it or the white space after it
    QString pendingSpace;  // white space read after code's end; it joins code once more follows
};

namespace {

// Characters that one of the readers takes for a line end, or that parsing removes or replaces:
// a block holding them is parsed whole.
bool plainCodeUnit(char16_t u) {
    return u != 0 && u != 0x0B && u != 0x0C && u != 0x0D && u != 0x85 && u != 0x2028 && u != 0x2029
        && u != MathPlaceholders::open && u != MathPlaceholders::close;
}

enum class FenceRead { Block, NotNow, Never };

// Reads the text after memo's end when the text from `from` on is one fenced code block that is
// still open and holds nothing another reader would take (no widget tag, no line end but a line
// feed): the block is then what parsing that text would give. NotNow when its last line may be
// closing the fence or ends inside a character (memo keeps what it read), Never when it is no
// such block (memo is dropped).
FenceRead readOpenFence(const QString &text, qsizetype from, std::shared_ptr<OpenFenceMemo> &memo) {
    const qsizetype n = text.size();
    if (memo && memo->from != from) memo.reset();
    if (!memo) {
        if (from >= n || (text[from] != u'`' && text[from] != u'~')) return FenceRead::Never;
        const qsizetype lineEnd = text.indexOf(u'\n', from);
        if (lineEnd < 0) return FenceRead::Never;
        const QStringView opener = QStringView(text).sliced(from, lineEnd - from);
        const auto f = fence::openingFence(opener);
        if (!f) return FenceRead::Never;
        for (qsizetype i = 0; i < opener.size(); ++i) {
            if (!plainCodeUnit(opener[i].unicode()) || opener[i].isSurrogate()) return FenceRead::Never;
            if (opener[i] == u'<' && i + 1 < opener.size() && (opener[i + 1] == u'w' || opener[i + 1] == u'W'))
                return FenceRead::Never;
        }
        // The info string as parsing reads it (escapes and entities resolved): the first line alone
        // decides it.
        const auto first = MarkdownBlockParser::parse(opener.toString(), true);
        if (first.size() != 1 || first[0].kind != MarkdownBlock::Kind::Code) return FenceRead::Never;
        memo = std::make_shared<OpenFenceMemo>();
        memo->from = from;
        memo->readTo = memo->lineStart = lineEnd + 1;
        memo->fence = *f;
        memo->language = first[0].language;
    } else if (memo.use_count() > 1) {
        memo = std::make_shared<OpenFenceMemo>(*memo);
    }
    OpenFenceMemo &m = *memo;
    if (m.readTo > n) return memo.reset(), FenceRead::Never;
    // Check first, so that a NotNow leaves memo as it was.
    qsizetype lineStart = m.lineStart;
    for (qsizetype i = m.readTo; i < n; ++i) {
        const QChar c = text[i];
        if (!plainCodeUnit(c.unicode())) return memo.reset(), FenceRead::Never;
        if (c.isHighSurrogate()) {
            if (i + 1 == n) return FenceRead::NotNow;
            if (!text[i + 1].isLowSurrogate()) return memo.reset(), FenceRead::Never;
        } else if (c.isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate())) {
            return memo.reset(), FenceRead::Never;
        }
        if ((c == u'w' || c == u'W') && i > m.from && text[i - 1] == u'<') return memo.reset(), FenceRead::Never;
        if (c == u'\n') {
            if (fence::closesFence(QStringView(text).sliced(lineStart, i - lineStart), m.fence))
                return memo.reset(), FenceRead::Never;
            lineStart = i + 1;
        }
    }
    // The last line counts as a line at the end of the text, and may close the fence for now.
    if (lineStart < n && fence::closesFence(QStringView(text).sliced(lineStart, n - lineStart), m.fence))
        return FenceRead::NotNow;
    // The reply is trimmed before parsing and the code has its line breaks trimmed: white space
    // at the end waits until something follows it.
    qsizetype lastKept = n - 1;
    while (lastKept >= m.readTo && text[lastKept].isSpace()) --lastKept;
    if (lastKept >= m.readTo) {
        QStringView kept = QStringView(text).sliced(m.readTo, lastKept + 1 - m.readTo);
        if (m.code.isEmpty()) {
            const QString lead = m.pendingSpace + kept.toString();
            qsizetype k = 0;
            while (k < lead.size() && lead[k] == u'\n') ++k;
            m.code = lead.sliced(k);
        } else {
            m.code += m.pendingSpace;
            m.code += kept;
        }
        m.pendingSpace = text.sliced(lastKept + 1);
    } else {
        m.pendingSpace += QStringView(text).sliced(m.readTo);
    }
    m.readTo = n;
    m.lineStart = lineStart;
    return FenceRead::Block;
}

}  // namespace

// A list or a table still open at the end of the text, from the split on: the items or rows
// before its last inner split are kept, and only the text after that split is parsed again.
struct OpenContainerMemo {
    qsizetype from = 0;          // the split, in UTF-16 units
    qsizetype settledChars = 0;  // where the part still parsed again starts
    qsizetype settledBytes = 0;  // the same in UTF-8, in the whole text
    QChar marker;                // a list's bullet or an ordered list's delimiter; a pipe for a table
    QString preamble;            // a table's header and delimiter lines, read again before its open rows
    bool started = false;        // the list's start or the table's header is known
    bool failed = false;         // the text from the split on is no such block: try no more
    MarkdownList list;           // the settled items
    MarkdownTable table;         // the settled rows
};

namespace {

// The marker a line of a list item or a table row opens with, or none.
QChar markerOf(QStringView line) {
    if (line.isEmpty()) return {};
    if (line[0] == u'|' || line[0] == u'-' || line[0] == u'+' || line[0] == u'*') return line[0];
    qsizetype i = 0;
    while (i < line.size() && i < 10 && line[i] >= u'0' && line[i] <= u'9') ++i;
    if (i == 0 || i == line.size() || (line[i] != u'.' && line[i] != u')')) return {};
    return line[i];
}

// The blocks of the part (a table's rows after its header and delimiter lines) parsed alone,
// when the first is a list or table of the memo's. What follows it in the part, once it has
// ended (a last line that is no row yet), follows it in the whole text too.
std::vector<MarkdownBlock> containerPart(const OpenContainerMemo &m, QStringView part, bool streaming) {
    const bool isTable = m.marker == u'|';
    QString source = isTable ? m.preamble : QString();
    source += part;
    auto blocks = MarkdownBlockParser::parse(source, streaming);
    if (blocks.empty()) return {};
    const MarkdownBlock &b = blocks[0];
    if (isTable) {
        if (b.kind != MarkdownBlock::Kind::Table || !b.table) return {};
        if (m.started && (b.table->header != m.table.header || b.table->alignments != m.table.alignments)) return {};
    } else if (b.kind != MarkdownBlock::Kind::List || !b.list || b.list->ordered != m.list.ordered) {
        return {};
    }
    return blocks;
}

// The block that parsing the text from the split on gives, when that text is one list or table
// whose earlier items or rows the memo holds (or can take now, up to the scan's inner split).
// An item or row before that split is settled: the line there opens a sibling at the left
// margin, which ends it, and every other reader is between blocks there.
std::optional<std::vector<MarkdownBlock>> readOpenContainer(const QString &text, const MarkdownStreamState &state,
                                                            std::shared_ptr<OpenContainerMemo> &memo) {
    if (memo && memo->from != state.prefixChars) memo.reset();
    if (memo && memo->failed) return std::nullopt;
    if (!state.splitMemo) return memo.reset(), std::nullopt;
    const auto inner = innerSplit(*state.splitMemo);
    if (!memo) {
        if (!inner) return std::nullopt;  // a short block: parsed whole, as cheap
        const QStringView t = QStringView(text).sliced(state.prefixChars);
        auto m = std::make_shared<OpenContainerMemo>();
        m->from = m->settledChars = state.prefixChars;
        m->settledBytes = state.prefixBytes;
        m->marker = markerOf(t);
        if (m->marker.isNull()) return std::nullopt;
        if (m->marker == u'|') {
            const qsizetype header = t.indexOf(u'\n');
            const qsizetype delimiter = header < 0 ? -1 : t.indexOf(u'\n', header + 1);
            if (delimiter < 0) return std::nullopt;
            m->preamble = t.first(delimiter + 1).toString();
            m->settledChars += m->preamble.size();
            m->settledBytes += m->preamble.toUtf8().size();
        }
        m->list.ordered = m->marker == u'.' || m->marker == u')';
        memo = std::move(m);
    } else if (memo.use_count() > 1) {
        memo = std::make_shared<OpenContainerMemo>(*memo);
    }
    OpenContainerMemo &m = *memo;
    if (inner && *inner > m.settledBytes) {
        const QByteArrayView bytes = scannedBytes(*state.splitMemo);  // from the split on
        const qsizetype innerChars = m.settledChars
            + utf16Length(bytes.sliced(m.settledBytes - state.prefixBytes, *inner - m.settledBytes));
        // A line of another marker starts another list: the text is then no one block.
        if (markerOf(QStringView(text).sliced(innerChars)) != m.marker) return std::nullopt;
        auto settled = containerPart(m, QStringView(text).sliced(m.settledChars, innerChars - m.settledChars), false);
        if (settled.size() != 1) return m.failed = true, std::nullopt;
        if (m.marker == u'|') {
            if (!m.started) {
                m.table.header = settled[0].table->header;
                m.table.alignments = settled[0].table->alignments;
            }
            m.table.rows.append(settled[0].table->rows);
        } else {
            if (!m.started) m.list.start = settled[0].list->start;
            m.list.items.append(settled[0].list->items);
        }
        m.started = true;
        m.settledChars = innerChars;
        m.settledBytes = *inner;
    }
    auto open = containerPart(m, QStringView(text).sliced(m.settledChars), true);
    if (open.empty()) return std::nullopt;
    if (!m.started) return open;
    if (m.marker == u'|') {
        MarkdownTable whole = m.table;
        whole.rows.append(open[0].table->rows);
        open[0] = MarkdownBlock::ofTable(std::move(whole));
    } else {
        MarkdownList whole = m.list;
        whole.items.append(open[0].list->items);
        open[0] = MarkdownBlock::ofList(std::move(whole));
    }
    return open;
}

}  // namespace

// Delimiters an opener in settled runs could pair with across a line end: emphasis stars and
// underscores, and single quotes (a closing quote turns an opener before it into an opening
// one). Double quotes read the same paired or not, and other openers keep lines from settling.
struct PairableDelimiters {
    bool star = false;
    bool underscore = false;
    bool quote = false;
    bool meets(const PairableDelimiters &closers) const {
        return (star && closers.star) || (underscore && closers.underscore) || (quote && closers.quote);
    }
    PairableDelimiters &operator|=(const PairableDelimiters &o) {
        star |= o.star;
        underscore |= o.underscore;
        quote |= o.quote;
        return *this;
    }
};

// A paragraph, alone or the only block of a quote, still open at the end of the text from the
// split on: the lines before its last settled line start are kept as their runs, and only the
// lines after it are parsed again.
struct OpenParagraphMemo {
    qsizetype from = 0;          // the split, in UTF-16 units
    qsizetype settledChars = 0;  // the start of the lines still parsed again
    qsizetype settledBytes = 0;  // the same in UTF-8, in the whole text
    qsizetype retryBytes = 0;    // after a line start that could not settle, the next one tried
    bool quote = false;          // the lines are a quote's ("> ")
    bool started = false;        // some lines are settled
    RichText text;               // the settled lines' runs, without the line break after them
    PairableDelimiters open;     // what the settled runs may leave open for a later closer
};

namespace {

bool textRun(const RichRun &run) {
    return !run.attributes.intent.testFlag(InlineIntent::Code) && !run.attributes.inlineMath;
}

// Whether the settled runs would read the same with more lines after them, but for the
// openers they leave for a later closer (returned): no bracket, strikethrough or backtick is
// left for a later line to pair with. (Tags the caller has ruled out, and a backslash before
// the line feed, a hard break, the scan.) Conservative: any star or underscore left in the runs
// counts as an opener, and so does a quote at the start of a run, where the markup before it is
// not in the runs.
std::optional<PairableDelimiters> inlinesOpenTo(const RichText &text) {
    PairableDelimiters open;
    for (const RichRun &run : text.runs()) {
        if (!textRun(run)) continue;
        const QString &t = run.text;
        for (qsizetype i = 0; i < t.size(); ++i) {
            switch (t[i].unicode()) {
            case u'~': case u'[': case u'`':
                return std::nullopt;
            case u'*':
                open.star = true;
                break;
            case u'_':
                open.underscore = true;
                break;
            case u'\u2019': {  // a single quote left unpaired, or an apostrophe
                const QChar before = i == 0 ? QChar() : t[i - 1];
                const bool mayOpen = before.isNull() || before.isSpace() || before.isPunct() || before.isSymbol();
                if (mayOpen && (i + 1 == t.size() || !t[i + 1].isSpace())) open.quote = true;
                break;
            }
            default:
                break;
            }
        }
    }
    if (text.isEmpty()) return std::nullopt;
    return open;
}

// The delimiters of lines (their runs and their source) that may close an opener before them.
// Only a run of stars, underscores or a single quote with something other than white space
// before it in the source can close. Such a run of stars or underscores matters when the runs
// still hold one (it closed nothing here, or only in part) or when white space does not follow
// it either (it may have failed to close and then opened a pair of its own, leaving nothing in
// the runs); such a quote always (it shows the same whether it closed here or not).
PairableDelimiters closersIn(const RichText &text, QStringView source) {
    bool literalStar = false, literalUnderscore = false;
    for (const RichRun &run : text.runs()) {
        if (!textRun(run)) continue;
        literalStar |= run.text.contains(u'*');
        literalUnderscore |= run.text.contains(u'_');
    }
    auto space = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    PairableDelimiters closers;
    for (qsizetype i = 1; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c != u'*' && c != u'_' && c != u'\'') continue;
        if (space(source[i - 1])) continue;  // opening only
        if (c == u'\'') {
            closers.quote = true;
            continue;
        }
        if (source[i - 1] == c) continue;  // read with the run's first character
        qsizetype end = i;
        while (end < source.size() && source[end] == c) ++end;
        const bool mayOpenToo = end < source.size() && !space(source[end]);
        if (c == u'*') closers.star |= literalStar || mayOpenToo;
        else closers.underscore |= literalUnderscore || mayOpenToo;
    }
    return closers;
}

// Whether the "<" at lines[at] may begin an HTML tag (an open or a closing one) that is still
// unfinished at the end of lines: a tag may go on across a line end, so a later line could
// make it one.
bool mayOpenTagAcrossEnd(QStringView lines, qsizetype at) {
    auto space = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; };
    auto letter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    auto nameChar = [&](QChar c) { return letter(c) || (c >= u'0' && c <= u'9') || c == u'-'; };
    auto attrStart = [&](QChar c) { return letter(c) || c == u'_' || c == u':'; };
    auto attrChar = [&](QChar c) { return attrStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-'; };
    auto unquoted = [&](QChar c) {
        return !space(c) && c != u'"' && c != u'\'' && c != u'=' && c != u'<' && c != u'>' && c != u'`';
    };
    enum class S { Start, Name, AfterSpace, Attr, AfterAttr, BeforeValue, Unquoted, Single, Double, AfterValue,
        SelfClose, CloseStart, CloseName, CloseSpace };
    S s = S::Start;
    for (qsizetype i = at + 1; i < lines.size(); ++i) {
        const QChar c = lines[i];
        switch (s) {
        case S::Start:
            if (letter(c)) s = S::Name;
            else if (c == u'/') s = S::CloseStart;
            else return false;
            continue;
        case S::Name:
            if (nameChar(c)) continue;
            break;
        case S::AfterSpace:
            if (space(c)) continue;
            if (attrStart(c)) { s = S::Attr; continue; }
            break;
        case S::Attr:
            if (attrChar(c)) continue;
            if (space(c)) { s = S::AfterAttr; continue; }
            if (c == u'=') { s = S::BeforeValue; continue; }
            break;
        case S::AfterAttr:
            if (space(c)) continue;
            if (c == u'=') { s = S::BeforeValue; continue; }
            if (attrStart(c)) { s = S::Attr; continue; }
            break;
        case S::BeforeValue:
            if (space(c)) continue;
            if (c == u'"') s = S::Double;
            else if (c == u'\'') s = S::Single;
            else if (unquoted(c)) s = S::Unquoted;
            else return false;
            continue;
        case S::Unquoted:
            if (unquoted(c)) continue;
            if (space(c)) { s = S::AfterSpace; continue; }
            return false;
        case S::Single:
        case S::Double:
            if (c == (s == S::Single ? u'\'' : u'"')) s = S::AfterValue;
            continue;
        case S::AfterValue:
            break;
        case S::SelfClose:
            return false;  // a ">" ends the tag here, anything else makes it none
        case S::CloseStart:
            if (letter(c)) { s = S::CloseName; continue; }
            return false;
        case S::CloseName:
            if (nameChar(c)) continue;
            if (space(c)) { s = S::CloseSpace; continue; }
            return false;
        case S::CloseSpace:
            if (space(c)) continue;
            return false;
        }
        // after a name, an attribute or a value: white space, "/>" or ">" may follow
        if (space(c)) s = S::AfterSpace;
        else if (c == u'/') s = S::SelfClose;
        else return false;  // ">" ends the tag within the lines, anything else makes it none
    }
    return true;
}

// Whether a line of lines opens with "<" once its indentation and quote markers are left out:
// it may begin an HTML block, which reads like a paragraph here but keeps its white space.
bool lineOpensWithTag(QStringView lines) {
    for (qsizetype start = 0; start < lines.size();) {
        qsizetype i = start;
        while (i < lines.size() && (lines[i] == u' ' || lines[i] == u'\t' || lines[i] == u'>')) ++i;
        if (i < lines.size() && lines[i] == u'<') return true;
        const qsizetype end = lines.indexOf(u'\n', start);
        if (end < 0) break;
        start = end + 1;
    }
    return false;
}

bool mayOpenTagAcrossEnd(QStringView lines) {
    for (qsizetype at = lines.indexOf(u'<'); at >= 0; at = lines.indexOf(u'<', at + 1))
        if (mayOpenTagAcrossEnd(lines, at)) return true;
    return false;
}

struct SettledLines {
    RichText text;
    PairableDelimiters open;     // openers the runs leave for a later line
    PairableDelimiters closers;  // closers in the runs that an earlier opener could take
};

// The runs of the paragraph that parsing lines (a stretch at line starts, without its last line
// break) gives alone, when they are one paragraph of the memo's kind and can settle.
std::optional<SettledLines> settledLines(const OpenParagraphMemo &m, QStringView lines) {
    // A tag may still be open, or an HTML block begin; and an autolink or a tag, and an entity,
    // leave no trace of the character before a quote in the runs, whose opening it decides.
    if (lines.contains(u";'") || lines.contains(u">'") || mayOpenTagAcrossEnd(lines) || lineOpensWithTag(lines))
        return std::nullopt;
    // A blank line in a quote (">" and white space, perhaps indented) has ended its paragraph.
    QStringView last = lines.sliced(lines.lastIndexOf(u'\n') + 1);
    if (m.quote) last = last.trimmed();
    if (m.quote && last.startsWith(u'>')) last = last.sliced(1);
    if (std::all_of(last.begin(), last.end(), [](QChar c) { return c == u' ' || c == u'\t'; })) return std::nullopt;
    auto blocks = MarkdownBlockParser::parse(lines.toString(), false);
    if (blocks.size() != 1) return std::nullopt;
    const MarkdownBlock *p = &blocks[0];
    if (m.quote) {
        if (p->kind != MarkdownBlock::Kind::Quote || p->children.size() != 1) return std::nullopt;
        p = &p->children[0];
    }
    if (p->kind != MarkdownBlock::Kind::Paragraph) return std::nullopt;
    auto open = inlinesOpenTo(p->text);
    if (!open) return std::nullopt;
    // An entity or a hard break after a quote leaves white space after it in the runs where the
    // source has none: it may open.
    if (lines.contains(u"'&") || lines.contains(u"'\\\n")) open->quote = true;
    return SettledLines{p->text, *open, closersIn(p->text, lines)};
}

// The blocks that parsing the text from the split on gives, when its first is a paragraph (or a
// quote opening with one) whose earlier lines the memo holds. A line start settles the lines
// before it when the scan finds it goes on the paragraph (so no later line can take it for an
// underline or a table header) and those lines, parsed alone, leave nothing open. A later line
// that makes the whole paragraph a heading, or its last line a table's header, shows in the
// parse of the open lines: their first block is then no paragraph, and the text is parsed whole.
std::optional<std::vector<MarkdownBlock>> readOpenParagraph(const QString &text, const MarkdownStreamState &state,
                                                            std::shared_ptr<OpenParagraphMemo> &memo) {
    if (memo && memo->from != state.prefixChars) memo.reset();
    if (!state.splitMemo) return memo.reset(), std::nullopt;
    const auto line = paragraphLineSplit(*state.splitMemo);
    if (!memo) {
        if (!line) return std::nullopt;  // a short paragraph: parsed whole, as cheap
        auto m = std::make_shared<OpenParagraphMemo>();
        m->from = m->settledChars = state.prefixChars;
        m->settledBytes = m->retryBytes = state.prefixBytes;
        m->quote = state.prefixChars < text.size() && text[state.prefixChars] == u'>';
        memo = std::move(m);
    } else if (memo.use_count() > 1) {
        memo = std::make_shared<OpenParagraphMemo>(*memo);
    }
    OpenParagraphMemo &m = *memo;
    if (line && *line > m.settledBytes && *line >= m.retryBytes) {
        const QByteArrayView bytes = scannedBytes(*state.splitMemo);  // from the split on
        const qsizetype lineChars = m.settledChars
            + utf16Length(bytes.sliced(m.settledBytes - state.prefixBytes, *line - m.settledBytes));
        // a lazy line in a quote, or a quote after a paragraph, is no line of the same block
        const bool sameKind = (text[lineChars] == u'>') == m.quote;
        auto settled = sameKind ? settledLines(m, QStringView(text).sliced(m.settledChars, lineChars - 1 - m.settledChars))
                                : std::nullopt;
        if (settled && m.started && m.open.meets(settled->closers)) {
            // A closer in the new lines may pair with an opener in the settled ones, changing
            // them: the lines are settled again from the paragraph's start, once per such pair.
            settled = settledLines(m, QStringView(text).sliced(m.from, lineChars - 1 - m.from));
            if (settled) {
                m.text = {};
                m.open = {};
                m.started = false;
            }
        }
        if (settled) {
            if (m.started) m.text.append(QStringLiteral("\n"));
            m.text.append(settled->text);
            m.open |= settled->open;
            m.started = true;
            m.settledChars = lineChars;
            m.settledBytes = m.retryBytes = *line;
        } else if (sameKind) {
            // Tried again once the stretch has doubled, so that a paragraph that never settles
            // costs its checks no more than a few parses of it.
            m.retryBytes = *line + (*line - m.settledBytes);
        }
    }
    if (!m.started) return std::nullopt;
    auto open = MarkdownBlockParser::parse(text.sliced(m.settledChars), true);
    if (open.empty()) return std::nullopt;
    MarkdownBlock *p = &open[0];
    if (m.quote) {
        if (p->kind != MarkdownBlock::Kind::Quote || p->children.empty()) return std::nullopt;
        p = &p->children[0];
    }
    if (p->kind != MarkdownBlock::Kind::Paragraph) return std::nullopt;
    // a closer in the open lines that may pair with a settled opener: the paragraph is parsed whole
    const QStringView openLines = QStringView(text).sliced(m.settledChars);
    if (m.open.meets(closersIn(p->text, openLines))) return std::nullopt;
    RichText whole = m.text;
    whole.append(QStringLiteral("\n"));
    whole.append(p->text);
    p->text = std::move(whole);
    return open;
}

}  // namespace

MarkdownBlockParser::StreamResult MarkdownBlockParser::parseStreaming(const QString &text,
                                                                      std::optional<MarkdownStreamState> resuming) {
    // Only the text after the previous update's end is encoded, and the scan goes on from the
    // last line it read.
    const bool resume = resuming && continues(*resuming, text);
    const qsizetype baseChars = resume ? resuming->prefixChars : 0;
    const qsizetype baseBytes = resume ? resuming->prefixBytes : 0;
    const qsizetype tailChars = text.size() - baseChars;
    std::shared_ptr<SafeSplitMemo> memo = resume ? std::move(resuming->splitMemo) : nullptr;
    QByteArray bytes;
    if (memo && scannedChars(*memo) <= tailChars) {
        bytes = takeScannedBytes(memo);
        bytes += QStringView(text).sliced(baseChars + scannedChars(*memo)).toUtf8();
    } else {
        memo.reset();
        bytes = QStringView(text).sliced(baseChars).toUtf8();
    }
    MarkdownStreamState state;
    std::optional<qsizetype> split;
    if (memo || baseBytes == 0) split = scanSafeSplit(std::move(bytes), baseBytes, tailChars, memo, &state.splitMemo);
    // No split yet is a split at 0; a scan that could not go on gives none, and the whole text is parsed.
    if (!split && (baseBytes > 0 || !state.splitMemo)) return {parse(text, true), std::nullopt};
    const qsizetype splitBytes = split.value_or(0);
    if (splitBytes < baseBytes) return {parse(text, true), std::nullopt};

    state.prefixBytes = splitBytes;
    state.prefixChars = baseChars;
    state.blocks = resume ? resuming->blocks : nullptr;
    if (splitBytes > baseBytes) {
        const QString settled = text.sliced(baseChars, tailChars - scannedChars(*state.splitMemo));
        state.prefixChars += settled.size();
        auto chunk = std::make_shared<MarkdownBlockChunk>();
        chunk->blocks = parse(settled, false);
        chunk->previous = std::move(state.blocks);
        // An earlier chunk no larger than this one is merged into it, so that the chunks' sizes
        // at least double going back: a long reply keeps few chunks, and listing them on every
        // update stays cheap. Each block is copied a logarithmic number of times.
        while (chunk->previous && chunk->previous->blocks.size() <= chunk->blocks.size()) {
            std::vector<MarkdownBlock> merged;
            merged.reserve(chunk->previous->blocks.size() + chunk->blocks.size());
            merged = chunk->previous->blocks;
            std::move(chunk->blocks.begin(), chunk->blocks.end(), std::back_inserter(merged));
            chunk->blocks = std::move(merged);
            chunk->previous = chunk->previous->previous;
        }
        chunk->count = qsizetype(chunk->blocks.size()) + (chunk->previous ? chunk->previous->count : 0);
        chunk->chunks = 1 + (chunk->previous ? chunk->previous->chunks : 0);
        state.blocks = std::move(chunk);
    }
    // A character cut in two is encoded whole only once its second half is there.
    if (!text.isEmpty() && text.back().isHighSurrogate()) state.splitMemo.reset();
    state.before = charsBefore(text, state.prefixChars);
    state.head = resume ? std::move(resuming->head) : text.first(std::min(text.size(), checkedChars));
    state.textChars = text.size();
    state.last = text.last(std::min(text.size(), checkedLastChars));

    std::vector<MarkdownBlock> tail;
    std::shared_ptr<OpenFenceMemo> fence = resume ? std::move(resuming->openFence) : nullptr;
    std::shared_ptr<OpenContainerMemo> container = resume ? std::move(resuming->openContainer) : nullptr;
    std::shared_ptr<OpenParagraphMemo> paragraph = resume ? std::move(resuming->openParagraph) : nullptr;
    if (readOpenFence(text, state.prefixChars, fence) == FenceRead::Block)
        tail.push_back(MarkdownBlock::code(fence->language, fence->code));
    else if (auto blocks = readOpenContainer(text, state, container))
        tail = std::move(*blocks);
    else if (auto lines = readOpenParagraph(text, state, paragraph))
        tail = std::move(*lines);
    else
        tail = parse(text.sliced(state.prefixChars), true);
    state.openFence = std::move(fence);
    state.openContainer = std::move(container);
    state.openParagraph = std::move(paragraph);
    StreamResult result;
    result.blocks = MarkdownBlocks(state.blocks, std::move(tail));
    result.state = std::move(state);
    return result;
}

std::optional<QUrl> MarkdownBlockParser::safeURL(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const auto parts = UrlComponents::parse(*text);
    if (!parts || parts->scheme.isEmpty()) return std::nullopt;
    const QString scheme = parts->scheme.toLower();
    if (scheme == u"mailto") return safeMailto(*parts);
    if (scheme == u"tel") return QUrl(*text);
    if ((scheme == u"http" || scheme == u"https") && AgentLinkPolicy::classify(*text).tappable) return QUrl(*text);
    return std::nullopt;
}

RichText MarkdownBlockParser::strippingUnsafeLinks(const RichText &text) {
    RichText out;
    for (const RichRun &run : text.runs()) {
        RichAttributes attributes = run.attributes;
        if (!attributes.link.isEmpty() && !safeURL(attributes.link.toString(QUrl::FullyEncoded))) attributes.link = QUrl();
        out.append(run.text, attributes);
    }
    return out;
}

RichText MarkdownBlockParser::inlineAttributedString(const QString &text) {
    RichText out;
    const Document doc = parseDocument(text);
    const QStringList none;
    const Converter converter(none, none);
    bool first = true;
    for (cmark_node *node = cmark_node_first_child(doc.get()); node; node = cmark_node_next(node)) {
        if (!first) out.append(QStringLiteral("\n"));
        first = false;
        if (cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH) out.append(converter.inlines(node));
        else out.append(trimLineBreaks(writeBack(node)));
    }
    return out;
}

}  // namespace pellix::markdown
