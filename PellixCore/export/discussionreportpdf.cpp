/*
 * Turns a finished report into PDF bytes in memory and hands them to ExportFiles for writing.
 * Pages keeps one cursor, y, in points from the top of the current page; each block or rule draws
 * at y and moves it down, so the order of calls in pdfBytes is the order on paper. A section first
 * asks breakIfPast for room, then draws its heading and entries, and block itself turns the page
 * between lines when a text runs too long. Sections without entries are left out together with
 * their rule.
 */
#include "export/discussionreportpdf.h"

#include "export/exportfiles.h"
#include "export/markdownpdf.h"
#include "export/pdfsupport.h"
#include "text/textutil.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace pellix::exports::DiscussionReportPDF {

namespace {

// The three columns share one right edge: 50 + 495, 60 + 485 and 70 + 475 all give 545, which
// leaves the same 50 points free as on the left of a 595 point page. Change an indent and its
// width together.
constexpr double left = 50, width = 495;
constexpr double indent1 = 60, width1 = 485;
constexpr double indent2 = 70, width2 = 475;
// Blocks drawn under another one without a test of their own may run this far down before
// they continue on the next page.
constexpr double hardBottom = pageHeight - 10;

// Spacing in points: before and after surround the whole block, lineSpacing goes between its
// lines. Pages::block adds its own gap on top of after, so a heading (after 4) drawn with gap 6
// leaves 10 points below it.
struct Style {
    QFont font;
    QColor color;
    double before = 0, after = 0, lineSpacing = 0;
};

QFont font(double points, bool bold) {
    QFont f;
    // Symbola draws the heading emoji that Liberation Sans lacks.
    f.setFamilies({QString::fromLatin1(MarkdownPDF::fontFamily), QStringLiteral("Symbola")});
    f.setPointSizeF(points);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Unhinted glyphs keep their scalable widths, so the line breaks don't depend on fitting to a
    // pixel grid.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The light appearance's named colours in sRGB: a PDF has no appearance of its own.
QColor label(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }
const QColor purple(0x80, 0x00, 0x80);
const QColor darkGrey(0x55, 0x55, 0x55);

// The numbers after a colour are before, after and lineSpacing, in that order; a style that leaves
// them out gets zeros and relies on the gap given to block.
struct Styles {
    Style title{font(20, true), purple};
    Style threadTitle{font(14, true), label(0.85)};
    Style meta{font(9, false), label(0.5)};
    Style heading{font(14, true), purple, 12, 4, 0};
    Style body{font(11, false), darkGrey, 0, 6, 3};
    Style assignee{font(9, false), purple};
    Style listTitle{font(11, true), label(0.85)};
    Style stance{font(9, false), darkGrey};
    Style footer{font(9, false), label(0.26)};
    QColor separator = label(0.1);
};

// The drawing cursor over the writer's pages. It only borrows the writer and painter, so both must
// outlive it, and the painter must be active on that writer while anything is drawn.
class Pages {
public:
    Pages(QPdfWriter &writer, QPainter &painter) : m_writer(writer), m_painter(painter) {}

    double y = top;

    // The painter stays active across the page change; only the cursor has to go back to the top.
    void newPage() {
        m_writer.newPage();
        y = top;
    }
    // Breaks early when fewer than `allowance` points remain above bottomLimit. With 40, a cursor
    // at 752 stays (752 + 40 is 792) and one at 753 moves to a new page. The allowance is an
    // estimate, not the measured height: block still tests each line.
    void breakIfPast(double allowance) {
        if (y + allowance > bottomLimit) newPage();
    }

    // Lays the text out for the width and draws it line by line from y; a line that would pass
    // `limit` goes to the next page. Then y moves on by `gap`.
    void block(const QString &text, const Style &style, double x, double w, double gap, double limit = bottomLimit) {
        y += style.before;
        bool first = true;
        // QTextLayout does not break at "\n" itself, so each paragraph gets its own layout. An
        // empty paragraph still yields one line, which keeps its height.
        for (const QString &paragraph : text.split(u'\n')) {
            QTextLayout layout(paragraph, style.font, &m_writer);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            std::vector<QTextLine> lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLeadingIncluded(true);
                // The width decides how much text this line takes, so it must be set before the
                // next createLine, which starts where this one ends.
                line.setLineWidth(w);
                // All lines sit at 0 in the layout, since their real place is known only when
                // drawing: a page break may fall between any two of them.
                line.setPosition(QPointF(0, 0));
                lines.push_back(line);
            }
            layout.endLayout();
            for (QTextLine &line : lines) {
                // `first` lives outside the paragraph loop, so the spacing also separates
                // paragraphs and is left out only before the block's very first line.
                if (!first) y += style.lineSpacing;
                first = false;
                // Without `y > top`, a line taller than the page would leave an empty page behind
                // it; at the top it is drawn where it is.
                if (y + line.height() > limit && y > top) newPage();
                m_painter.setPen(style.color);
                line.draw(&m_painter, QPointF(x, y - line.y()));
                y += line.height();
            }
        }
        y += style.after + gap;
    }

    // Leaves 6 points above the line, unless the block before has already left its own gap, and 14
    // below it.
    void rule(const QColor &color, bool spaceBefore = true) {
        if (spaceBefore) y += 6;
        QPen pen(color);
        pen.setWidthF(0.5);
        m_painter.setPen(pen);
        m_painter.drawLine(QPointF(left, y), QPointF(left + width, y));
        y += 14;
    }

private:
    QPdfWriter &m_writer;
    QPainter &m_painter;
};

// Space and tab are the only blanks here; a line of these alone, or an empty one, holds no text.
bool holdsText(const QString &line) {
    for (const QChar c : line)
        if (c != u' ' && c != u'\t') return true;
    return false;
}

}  // namespace

// For the title "Q3 plan/draft" this gives "DiscussionReport_Q3_plan_draft.pdf". Thirty characters
// can still be long in UTF-8, as one may consist of several code points, hence the byte limit: 255
// less the 4 bytes of ".pdf" leaves 251 for the stem.
QString fileName(const QString &threadTitle) {
    QString stem = QStringLiteral("DiscussionReport_") + text::graphemePrefix(threadTitle, 30).replace(u' ', u'_');
    for (QChar &c : stem)
        if (c == u'/' || c.category() == QChar::Other_Control) c = u'_';
    // File systems take 255 bytes a name: cut whole characters.
    return PDFSupport::graphemesWithinBytes(stem, 255 - 4) + QStringLiteral(".pdf");
}

QByteArray pdfBytes(const Document &d, const TranscriptDates &dates) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    {
        // Writer and painter live in an inner scope, so both are finished with the buffer before
        // the bytes are returned. The painter is declared after the writer and so is destroyed
        // first, on the early return too.
        QPdfWriter writer(&buffer);
        PDFSupport::setUpA4(writer, QStringLiteral("Discussion Report"));  // one device unit is one point
        QPainter painter;
        if (!painter.begin(&writer)) return {};
        const Styles s;
        Pages pages(writer, painter);
        // Formatted once, so the header and the footer show the same time.
        const QString when = dates.exportTime(d.generatedAt);

        pages.block(QStringLiteral("\U0001F4CB Discussion Report"), s.title, left, width, 6);
        pages.block(d.threadTitle, s.threadTitle, left, width, 4);
        pages.block(QStringLiteral("Generated: ") + when, s.meta, left, width, 4);
        pages.block(QStringLiteral("Participants: ") + d.participants.join(QStringLiteral(", ")), s.meta, left, width, 10);
        pages.rule(s.separator, false);

        pages.breakIfPast(40);
        pages.block(QStringLiteral("\U0001F4DD Executive Summary"), s.heading, left, width, 6);
        // Each line with text becomes a block of its own. Blank lines are dropped because the
        // space between paragraphs comes from the style and the gap: 6 + 8 points.
        for (const QString &line : d.executiveSummary.split(u'\n')) {
            if (!holdsText(line)) continue;
            pages.breakIfPast(20);
            pages.block(line, s.body, left, width, 8);
        }
        pages.rule(s.separator);

        if (!d.keyPoints.isEmpty()) {
            pages.breakIfPast(40);
            pages.block(QStringLiteral("\U0001F3AF Key Points"), s.heading, left, width, 6);
            for (qsizetype i = 0; i < d.keyPoints.size(); ++i) {
                pages.breakIfPast(20);
                pages.block(QString::number(i + 1) + QStringLiteral(". ") + d.keyPoints[i].text, s.body, indent1, width1, 2);
                // The name belongs to the point above it, so it gets the lower limit: a line that
                // would end at 800 stays on this page, where bottomLimit (792) would have moved it
                // to the next one.
                pages.block(QStringLiteral("\u2014 ") + d.keyPoints[i].by, s.meta, indent2, width2, 6, hardBottom);
            }
            pages.rule(s.separator);
        }
        if (!d.decisions.isEmpty()) {
            pages.breakIfPast(40);
            pages.block(QStringLiteral("\u2705 Decisions Made"), s.heading, left, width, 6);
            for (const QString &decision : d.decisions) {
                pages.breakIfPast(20);
                pages.block(QStringLiteral("\u2022 ") + decision, s.body, indent1, width1, 4);
            }
            pages.rule(s.separator);
        }
        if (!d.actionItems.isEmpty()) {
            pages.breakIfPast(40);
            pages.block(QStringLiteral("\U0001F4CC Action Items"), s.heading, left, width, 6);
            for (const auto &item : d.actionItems) {
                pages.breakIfPast(20);
                pages.block(QStringLiteral("\u2610 ") + item.text, s.body, indent1, width1, 2);
                pages.block(QStringLiteral("Assigned to: ") + item.by, s.assignee, indent2, width2, 6, hardBottom);
            }
            pages.rule(s.separator);
        }
        if (!d.contributions.isEmpty()) {
            pages.breakIfPast(40);
            pages.block(QStringLiteral("\U0001F465 Agent Contributions"), s.heading, left, width, 8);
            for (const auto &c : d.contributions) {
                // Asks for more than the one-line entries do, since a title and the start of its
                // summary follow.
                pages.breakIfPast(40);
                pages.block(c.agentName + QStringLiteral(" (") + QString::number(c.messageCount) + QStringLiteral(" messages)"),
                            s.listTitle, indent1, width1, 3);
                pages.block(c.summary, s.body, indent2, width2, 8, hardBottom);
            }
            pages.rule(s.separator);
        }
        // A report without consensus data and one with an empty list look the same: no section.
        // Being the last section, it draws no closing rule.
        if (d.consensus && !d.consensus->isEmpty()) {
            pages.breakIfPast(60);
            pages.block(QStringLiteral("\U0001F91D Consensus Tracking"), s.heading, left, width, 8);
            for (const auto &row : *d.consensus) {
                pages.breakIfPast(30);
                pages.block(QStringLiteral("\u2022 ") + row.claim, s.listTitle, indent1, width1, 2);
                pages.block(QStringLiteral("Raised by: ") + row.raisedBy, s.meta, indent2, width2, 2, hardBottom);
                // An empty text would still take up a line, so a claim without stances skips the
                // block.
                if (!row.stances.isEmpty()) pages.block(row.stances, s.stance, indent2, width2, 8, hardBottom);
            }
        }

        // The footer, once, on the page then current.
        painter.setFont(s.footer.font);
        painter.setPen(s.footer.color);
        QTextLayout footer(QStringLiteral("Generated by Pellix \u2022 ") + when, s.footer.font, &writer);
        footer.beginLayout();
        // Only one line is created, so the footer never wraps.
        QTextLine line = footer.createLine();
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        footer.endLayout();
        footer.draw(&painter, QPointF(left, 802));
        painter.end();
    }
    return bytes;
}

// An empty array is how pdfBytes reports failure, so nothing is written then. The name passes the
// plain-name test in ExportFiles::write, because fileName has replaced every "/" and control
// character.
std::optional<QString> render(const Document &document, const TranscriptDates &dates) {
    const QByteArray bytes = pdfBytes(document, dates);
    if (bytes.isEmpty()) return std::nullopt;
    return ExportFiles::write(fileName(document.threadTitle), bytes);
}

}  // namespace pellix::exports::DiscussionReportPDF
