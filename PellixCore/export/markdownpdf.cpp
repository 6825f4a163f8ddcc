/*
 * Turns a small Markdown subset, or text that is already styled, into A4 PDF bytes and passes them
 * to ExportFiles under a cleaned file name. attributed() reads Markdown line by line and builds
 * runs through Styles; pdfBytes() joins the runs into one string, splits it at line feeds, lays
 * out each paragraph with QTextLayout and draws the lines page by page. Paragraphs and formats are
 * UTF-16 offsets into that joined string, so it has to match the runs exactly. Empty bytes mean
 * failure, which render() reports as nothing.
 */
#include "export/markdownpdf.h"

#include "export/exportfiles.h"
#include "export/pdfsupport.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>

#include <memory>

namespace pellix::exports {

StyledText &StyledText::operator+=(const StyledText &other) {
    runs.insert(runs.end(), other.runs.begin(), other.runs.end());
    return *this;
}

QString StyledText::plainText() const {
    QString out;
    for (const auto &r : runs) out += r.text;
    return out;
}

qsizetype StyledText::length() const {
    qsizetype n = 0;
    for (const auto &r : runs) n += r.text.size();
    return n;
}

namespace MarkdownPDF {

namespace {

constexpr double qtPageHeight = 842;  // A4 as Qt's page layout has it

QFont pdfFont(double points, QFont::Weight weight) {
    QFont f(QString::fromLatin1(fontFamily));
    f.setPointSizeF(points);
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }

StyledText one(const QString &text, const QFont &font, const QColor &color, std::optional<ParagraphStyle> style) {
    return StyledText{{StyledRun{text, font, color, style}}};
}

// Spaces and tabs only: other white space (a carriage return among it) is text.
QString trimSpacesAndTabs(const QString &s) {
    qsizetype a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
    return s.mid(a, b - a);
}

// Both patterns take the shortest match and need a closing marker, so "**a** and `b`" becomes "a
// and b" while a lone "**" stays as text.
QString cleanInline(QString s) {
    static const QRegularExpression bold(QStringLiteral(R"(\*\*(.+?)\*\*)"));
    static const QRegularExpression code(QStringLiteral(R"(`(.+?)`)"));
    s.replace(bold, QStringLiteral("\\1"));
    s.replace(code, QStringLiteral("\\1"));
    return s;
}

}  // namespace

// The colour helper is written MarkdownPDF::grey because inside this struct plain grey means the
// member.
Styles::Styles()
    : titleFont(pdfFont(18, QFont::Bold)),
      h2Font(pdfFont(13.5, QFont::Bold)),
      h3Font(pdfFont(12, QFont::Medium)),
      metaFont(pdfFont(9.5, QFont::Normal)),
      speakerFont(pdfFont(11, QFont::Bold)),
      bodyFont(pdfFont(11, QFont::Normal)),
      black(MarkdownPDF::grey(0.1)),
      grey(MarkdownPDF::grey(0.45)) {}

StyledText Styles::title(const QString &text) const { return one(text + u'\n', titleFont, black, ParagraphStyle{4, 2, 0}); }
StyledText Styles::meta(const QString &text) const { return one(text + QStringLiteral("\n\n"), metaFont, grey, ParagraphStyle{10, 2, 0}); }
// The second line feed forms an empty paragraph with the same font and style. It is laid out as a
// blank line, and spacingAfter is added for it as well.
StyledText Styles::body(const QString &text) const { return one(text + QStringLiteral("\n\n"), bodyFont, black, ParagraphStyle{12, 2, 0}); }
StyledText Styles::heading(const QString &text, int level) const {
    return one(text + u'\n', level < 3 ? h2Font : h3Font, black, ParagraphStyle{4, 2, 0});
}
StyledText Styles::bullet(const QString &text) const {
    return one(QStringLiteral("\u2022  ") + text + u'\n', bodyFont, black, ParagraphStyle{3, 2, 14});
}
StyledText Styles::speaker(const QString &name, const QString &meta) const {
    StyledText t = one(name, speakerFont, black, std::nullopt);
    t += one(QStringLiteral("   ") + meta + u'\n', metaFont, grey, ParagraphStyle{3, 2, 0});
    return t;
}

StyledText attributed(const QString &title, const QString &markdown, const std::optional<QString> &metaLine) {
    const Styles s;
    StyledText out = s.title(title);
    if (metaLine) out += s.meta(*metaLine);
    QStringList paragraph;
    // Ends the open paragraph: its source lines are joined with single spaces before the inline
    // markers are removed, so bold text may span a line break. With nothing collected it adds
    // nothing, so repeated blank lines leave no extra gap.
    const auto flush = [&] {
        const QString joined = trimSpacesAndTabs(paragraph.join(u' '));
        if (!joined.isEmpty()) out += s.body(cleanInline(joined));
        paragraph.clear();
    };
    for (const QString &raw : markdown.split(u'\n')) {
        const QString line = trimSpacesAndTabs(raw);
        if (line.isEmpty()) {
            flush();
        } else if (line.startsWith(u'#')) {
            flush();
            // Counts the leading "#" characters; no space is needed after them, so "#tag" is a
            // level-1 heading "tag".
            qsizetype level = 0;
            while (level < line.size() && line[level] == u'#') ++level;
            const QString text = cleanInline(trimSpacesAndTabs(line.mid(level)));
            if (!(level == 1 && text == title)) out += s.heading(text, int(std::min<qsizetype>(level, 1 << 20)));
        } else if (line.startsWith(u"- ") || line.startsWith(u"* ") || line.startsWith(u"\u2022 ")) {
            flush();
            // Each of the three markers is two UTF-16 units long, so mid(2) leaves the item's
            // text. The line was trimmed before, so nested items all get the same indent.
            out += s.bullet(cleanInline(line.mid(2)));
        } else if (line.size() >= 3 && line.startsWith(u'_') && line.endsWith(u'_')) {
            flush();
            // The length test above keeps "__" as ordinary text; "_x_" gives "x". Inline markers
            // inside a meta line are kept.
            out += s.meta(line.mid(1, line.size() - 2));
        } else {
            paragraph << line;
        }
    }
    // Text that does not end in a blank line still has its last paragraph waiting here.
    flush();
    return out;
}

namespace {

struct Paragraph {
    qsizetype start = 0;   // in the whole text
    qsizetype length = 0;  // without its line feed
    ParagraphStyle style;
    QFont font;  // of its first character (or its line feed)
};

// The run holding position pos (the last run for the end).
const StyledRun *runAt(const StyledText &text, qsizetype pos, qsizetype *runStart = nullptr) {
    qsizetype at = 0;
    for (const auto &r : text.runs) {
        if (pos < at + r.text.size()) {
            if (runStart) *runStart = at;
            return &r;
        }
        at += r.text.size();
    }
    // A position at or past the end lies in no run. Empty runs are passed over too, since no
    // position is below their end.
    return nullptr;
}

// Expects plain to be text.plainText(). "a\\n\\nb" gives (start 0, length 1), (2, 0) and (3, 1); a
// line feed at the very end starts no further paragraph.
std::vector<Paragraph> paragraphsOf(const StyledText &text, const QString &plain) {
    std::vector<Paragraph> out;
    qsizetype start = 0;
    while (start < plain.size()) {
        qsizetype end = plain.indexOf(u'\n', start);
        if (end < 0) end = plain.size();
        Paragraph p;
        p.start = start;
        p.length = end - start;
        if (const StyledRun *r = runAt(text, start)) {
            p.style = r->paragraph.value_or(ParagraphStyle{});
            p.font = r->font;
        }
        out.push_back(p);
        start = end + 1;
    }
    return out;
}

QList<QTextLayout::FormatRange> formatsOf(const StyledText &text, const Paragraph &p) {
    QList<QTextLayout::FormatRange> out;
    qsizetype at = 0;
    for (const auto &r : text.runs) {
        // The overlap of run and paragraph, moved to the paragraph's own offsets: a run over 6 to
        // 14 and a paragraph starting at 10 with length 8 give start 0, length 4.
        const qsizetype a = std::max(at, p.start), b = std::min(at + r.text.size(), p.start + p.length);
        if (a < b) {
            QTextCharFormat f;
            f.setFont(r.font);
            f.setForeground(r.color);
            out.append({int(a - p.start), int(b - a), f});
        }
        at += r.text.size();
    }
    return out;
}

}  // namespace

QByteArray pdfBytes(const QString &title, const StyledText &text) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    {
        // Writer and painter live only in this block, so the PDF is finished before its bytes are
        // edited below.
        QPdfWriter writer(&buffer);
        PDFSupport::setUpA4(writer, title);  // one device unit is one point
        QPainter painter;
        if (!painter.begin(&writer)) return {};
        // Qt lays pages out in whole points (A4 is 595 by 842) with y measured from the top;
        // shifting by the 0.2 points the box loses below keeps every position true on the
        // 595.2 by 841.8 box set afterwards.
        painter.translate(0, qtPageHeight - pageHeight);

        const Styles styles;
        QFont footerFont = styles.metaFont;
        footerFont.setPointSizeF(9);
        const QString footerStem = title + QStringLiteral("  \u00B7  Page ");
        const double textWidth = pageWidth - 2 * sideMargin;
        const double textBottom = pageHeight - bottomMargin;
        int page = 1;
        double y = sideMargin;
        bool pageHasText = false;
        const auto footer = [&] {
            painter.setFont(footerFont);
            painter.setPen(styles.grey);
            painter.drawText(QPointF(sideMargin, pageHeight - 48), footerStem + QString::number(page));
        };

        const QString plain = text.plainText();
        for (const Paragraph &p : paragraphsOf(text, plain)) {
            // Passing the writer makes the layout measure fonts at its 72 dpi, so line heights and
            // widths come out in the same points as the page positions.
            QTextLayout layout(plain.mid(p.start, p.length), p.font, &writer);
            layout.setFormats(formatsOf(text, p));
            QTextOption option;
            // A word wider than the line, such as a long URL, is broken inside instead of running
            // past the margin.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            std::vector<QTextLine> lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLeadingIncluded(true);
                // Setting the width is what fills the line with text, so it has to happen before
                // createLine() is called again. A bullet's lines get 499.2 - 14 = 485.2 points.
                line.setLineWidth(std::max(1.0, textWidth - p.style.indent));
                line.setPosition(QPointF(p.style.indent, 0));
                lines.push_back(line);
            }
            layout.endLayout();
            for (QTextLine &line : lines) {
                // lineSpacing follows the last line too, so a bullet is followed by 2 + 3 = 5
                // points. The page test below leaves it out, as the space under a line may run
                // into the margin.
                const double height = line.height() + p.style.lineSpacing;
                // A line that does not fit goes to the next page; a page always takes at least one.
                if (pageHasText && y + line.height() > textBottom) {
                    // The footer draws on the current page with the current number, so it comes
                    // before newPage() and the increment.
                    footer();
                    writer.newPage();
                    ++page;
                    y = sideMargin;
                    pageHasText = false;
                }
                // draw() adds the line's own position, which holds the indent: a bullet starts at
                // x = 48 + 14 = 62.
                line.draw(&painter, QPointF(sideMargin, y - line.y()));
                y += height;
                pageHasText = true;
            }
            y += p.style.spacingAfter;
        }
        // The loop writes a footer only when it leaves a page, so the last one is due here. Empty
        // text still gives one page with a footer.
        footer();
        painter.end();
    }
    // The writer prints each page's box with six decimals, so the exact box has the same length
    // and the cross-reference offsets stay right. Another form of box is left as it is.
    static const QByteArray written = QByteArrayLiteral("/MediaBox [0 0 595.000000 842.000000]");
    static const QByteArray exact = QByteArrayLiteral("/MediaBox [0 0 595.200000 841.800000]");
    static_assert(sizeof("/MediaBox [0 0 595.000000 842.000000]") == sizeof("/MediaBox [0 0 595.200000 841.800000]"));
    bytes.replace(written, exact);
    return bytes;
}

QString fileName(const QString &fileStem) {
    QString kept;
    for (const QChar c : fileStem) {
        // Halves of surrogate pairs are let through because a single half cannot be classified.
        // Dots and slashes are dropped, so "a.b/c" becomes "abc".
        if (c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || c == u' ' || c == u'\t' || c == u'-' || c == u'\u2014')
            kept += c;
    }
    // Surrogate pairs were kept whole above; drop those that are not letters, marks or digits.
    QString stem;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept[i].isHighSurrogate() && i + 1 < kept.size() && kept[i + 1].isLowSurrogate()) {
            const char32_t ucs = QChar::surrogateToUcs4(kept[i], kept[i + 1]);
            if (QChar::isLetterOrNumber(ucs) || QChar::isMark(ucs)) stem += kept.mid(i, 2);
            // Steps over the low half, whether or not the pair was kept. A half without its
            // partner matches neither branch and is dropped.
            ++i;
        } else if (!kept[i].isSurrogate()) {
            stem += kept[i];
        }
    }
    stem = trimSpacesAndTabs(stem);
    // File systems take 255 bytes a name: keep the stem to 200 UTF-8 bytes, whole characters.
    constexpr qsizetype maxBytes = 200;
    // The cut can fall just after a space, hence the second trim. With ".pdf" the name takes at
    // most 204 bytes.
    if (stem.toUtf8().size() > maxBytes) stem = trimSpacesAndTabs(PDFSupport::graphemesWithinBytes(stem, maxBytes));
    // Also reached when the first grapheme cluster alone exceeds the limit, since the cut then
    // leaves nothing.
    if (stem.isEmpty()) stem = QStringLiteral("Pellix");
    return stem + QStringLiteral(".pdf");
}

std::optional<QString> render(const QString &title, const StyledText &text, const QString &fileStem,
                              const std::optional<QString> &) {
    const QByteArray bytes = pdfBytes(title, text);
    if (bytes.isEmpty()) return std::nullopt;
    return ExportFiles::write(fileName(fileStem), bytes);
}

std::optional<QString> render(const QString &title, const QString &markdown, const QString &fileStem,
                              const std::optional<QString> &metaLine) {
    return render(title, attributed(title, markdown, metaLine), fileStem, metaLine);
}

}  // namespace MarkdownPDF

}  // namespace pellix::exports
