#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <vector>

namespace pellix::exports {

// Spacing of one paragraph, in points: after it, between its lines, and its indent (head and
// first line alike).
struct ParagraphStyle {
    double spacingAfter = 0;
    double lineSpacing = 0;
    double indent = 0;
    bool operator==(const ParagraphStyle &) const = default;
};

// Text in runs of one font, colour and paragraph style; a line feed ends a paragraph, and a
// paragraph takes the style of its first character (none = no spacing, no indent).
struct StyledRun {
    QString text;
    QFont font;
    QColor color;
    std::optional<ParagraphStyle> paragraph;
};

struct StyledText {
    std::vector<StyledRun> runs;

    StyledText &operator+=(const StyledText &other);
    QString plainText() const;
    qsizetype length() const;  // in UTF-16 units
};

// A titled document as an A4 PDF: a small Markdown reader (headings, bullets, paragraphs, grey
// meta lines) and a page renderer with a "Title  ·  Page n" footer on every page. The fonts are
// Liberation Sans (Debian's fonts-liberation2, metric-compatible with Helvetica) in place of
// Helvetica Neue.
namespace MarkdownPDF {

// A4 rounded down to a tenth of a point.
inline constexpr double pageWidth = 595.2;
inline constexpr double pageHeight = 841.8;
inline constexpr double sideMargin = 48;    // left, right and top
inline constexpr double bottomMargin = 72;  // the footer band
inline constexpr const char *fontFamily = "Liberation Sans";

struct Styles {
    QFont titleFont, h2Font, h3Font, metaFont, speakerFont, bodyFont;
    QColor black, grey;

    Styles();
    StyledText title(const QString &text) const;
    StyledText meta(const QString &text) const;
    StyledText body(const QString &text) const;
    StyledText heading(const QString &text, int level) const;
    StyledText bullet(const QString &text) const;
    StyledText speaker(const QString &name, const QString &meta) const;
};

// Markdown to styled text; a level-1 heading equal to the title is not repeated.
StyledText attributed(const QString &title, const QString &markdown, const std::optional<QString> &metaLine = std::nullopt);

// The PDF bytes of styled text laid out on pages; empty when the PDF cannot be made.
QByteArray pdfBytes(const QString &title, const StyledText &text);

// The file name for a stem: letters, marks, digits, spaces, tabs, "-" and "—" kept, trimmed, cut
// to a length every file system takes, "Pellix" when nothing is left; with ".pdf".
QString fileName(const QString &fileStem);

// Writes the PDF into the private export folder; its path, or nothing when it cannot be made.
// metaLine is not drawn here: attributed() puts it into the text.
std::optional<QString> render(const QString &title, const StyledText &text, const QString &fileStem,
                              const std::optional<QString> &metaLine = std::nullopt);
std::optional<QString> render(const QString &title, const QString &markdown, const QString &fileStem,
                              const std::optional<QString> &metaLine = std::nullopt);

}  // namespace MarkdownPDF

}  // namespace pellix::exports
