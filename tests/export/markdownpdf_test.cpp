/*
 * Checks PDF export from the styled text up to the finished file. Markdown is first turned into
 * styled runs, which are reduced to pairs of text and style name so that whole documents compare
 * as plain lists. Finished files are then read back with the poppler-utils programs, which must be
 * installed, for their metadata, fonts, page text and word positions. File naming is checked on
 * its own and again on the files that the exports return.
 */
#include "export/exportservice.h"
#include "export/markdownpdf.h"
#include "exporttesthelp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::exports;
using namespace pellix::exports::test;

namespace {

// One paragraph of styled text as the test sees it: its text and which style made it.
struct Para {
    QString text;
    QString style;
    // Lets EXPECT_EQ compare whole lists of paragraphs at once.
    bool operator==(const Para &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Para; without it a failed comparison prints raw bytes.
void PrintTo(const Para &p, std::ostream *os) { *os << p.style.toStdString() << ":" << p.text.toStdString(); }

// The order of the tests matters: a bullet uses the body font and differs only by its indent of
// 14, so it must be tried before plain body. Meta text must match in colour as well as font. A run
// that fits nothing becomes "?", which no expected list contains, so it shows up as a failure.
QString styleName(const StyledRun &r, const MarkdownPDF::Styles &s) {
    if (r.font == s.titleFont) return QStringLiteral("title");
    if (r.font == s.h2Font) return QStringLiteral("h2");
    if (r.font == s.h3Font) return QStringLiteral("h3");
    if (r.font == s.metaFont && r.color == s.grey) return QStringLiteral("meta");
    if (r.font == s.bodyFont && r.paragraph && r.paragraph->indent == 14) return QStringLiteral("bullet");
    if (r.font == s.bodyFont) return QStringLiteral("body");
    return QStringLiteral("?");
}

// Gives one entry per run, not per paragraph, so text split into two runs would show as two
// entries. The names rest on a default Styles having the same fonts and colours as the one used to
// build the text.
std::vector<Para> paragraphs(const StyledText &text) {
    const MarkdownPDF::Styles s;
    std::vector<Para> out;
    for (const auto &r : text.runs) out.push_back({r.text, styleName(r, s)});
    return out;
}

}  // namespace

TEST(MarkdownPDF, MarkdownReaderRules) {
    // Only the level-1 heading that equals the title is dropped; the same words at level 2 stay.
    // Other level-1 headings share the h2 style, and level 4 shares h3. A heading needs no space
    // after its marks, but a bullet does, so "-nospace" is body text.
    const QString md = QStringLiteral(
        "# Weekly plan\n"
        "## Weekly plan\n"
        "### Deep\n"
        "#### Deeper\n"
        "#Tight\n"
        "- item\n"
        "* star\n"
        "\u2022 dot\n"
        "-nospace\n"
        "\n"
        "_Generated on Monday_\n"
        "__\n"
        "\n"
        "first line\n"
        "  second **bold** and `code` and *single* and ****  \n"
        "\n"
        "1. first\n");
    // Headings and bullets end with one newline, body and meta paragraphs with two. Neighbouring
    // body lines are trimmed and joined by one space. Bold and code marks vanish, while single
    // asterisks and the empty "****" and "__" stay as typed.
    const std::vector<Para> expected{
        {"Weekly plan\n", "title"},     {"\n\n", "meta"},  // the empty meta line given
        {"Weekly plan\n", "h2"},        {"Deep\n", "h3"},
        {"Deeper\n", "h3"},             {"Tight\n", "h2"},
        {"\u2022  item\n", "bullet"},   {"\u2022  star\n", "bullet"},
        {"\u2022  dot\n", "bullet"},    {"-nospace\n\n", "body"},
        {"Generated on Monday\n\n", "meta"},
        {"__\n\n", "body"},
        {"first line second bold and code and *single* and ****\n\n", "body"},
        {"1. first\n\n", "body"},
    };
    EXPECT_EQ(paragraphs(MarkdownPDF::attributed(QStringLiteral("Weekly plan"), md, QString())), expected);
    // Without a meta line there is none; a heading of another text at level 1 stays.
    EXPECT_EQ(paragraphs(MarkdownPDF::attributed(QStringLiteral("T"), QStringLiteral("# Other"))),
              (std::vector<Para>{{"T\n", "title"}, {"Other\n", "h2"}}));
}

TEST(MarkdownPDF, StylesAndSpeakerLine) {
    const MarkdownPDF::Styles s;
    EXPECT_EQ(s.titleFont.family(), MarkdownPDF::fontFamily);
    EXPECT_DOUBLE_EQ(s.titleFont.pointSizeF(), 18);
    EXPECT_DOUBLE_EQ(s.h2Font.pointSizeF(), 13.5);
    EXPECT_DOUBLE_EQ(s.metaFont.pointSizeF(), 9.5);
    // QColor compares its stored 16-bit channels exactly, so the expected grey is built from the
    // same fraction. An 8-bit 115 would be stored as 29555, while 0.45 becomes 29491.
    EXPECT_EQ(s.grey, QColor::fromRgbF(0.45f, 0.45f, 0.45f));
    const StyledText speaker = s.speaker(QStringLiteral("You"), QStringLiteral("09:00"));
    ASSERT_EQ(speaker.runs.size(), 2u);
    EXPECT_EQ(speaker.runs[0].font, s.speakerFont);
    // The speaker's name and the time form one paragraph of two runs; only the run that ends the
    // line carries the paragraph style.
    EXPECT_FALSE(speaker.runs[0].paragraph);
    EXPECT_EQ(speaker.runs[1].text, "   09:00\n");
    EXPECT_EQ(speaker.runs[1].paragraph, (ParagraphStyle{3, 2, 0}));
    EXPECT_EQ(s.body(QStringLiteral("b")).runs[0].paragraph, (ParagraphStyle{12, 2, 0}));
}

TEST(MarkdownPDF, FileNames) {
    // Punctuation is dropped rather than replaced, and a stem with nothing left falls back to
    // "Pellix.pdf". Trimming has to come after the filtering, or the space before the removed
    // emoji would stay at the end. The letter U+1D400 takes two UTF-16 units, so characters must
    // be judged as whole code points.
    const std::vector<std::pair<QString, QString>> cases{
        {"Q3: plan/notes?", "Q3 plannotes.pdf"},
        {"?!/:.", "Pellix.pdf"},
        {"", "Pellix.pdf"},
        {"Research \u2014 Why is the sky blue", "Research \u2014 Why is the sky blue.pdf"},
        {"  tab\there\n ", "tab\there.pdf"},
        {"Caf\u00e9 \u6771\u4eac \U0001D400 \U0001F600", "Caf\u00e9 \u6771\u4eac \U0001D400.pdf"},  // an emoji is not a letter
    };
    for (const auto &[stem, name] : cases) EXPECT_EQ(MarkdownPDF::fileName(stem), name) << stem.toStdString();
    // Any length of title still gives a name that every file system takes.
    const QString longName = MarkdownPDF::fileName(QString(400, QChar(0x00e9)));
    // The limit is in bytes, not characters: 400 letters of two bytes each are 800 bytes, and with
    // ".pdf" at most 125 of them fit.
    EXPECT_LE(longName.toUtf8().size(), 255);
    // Shows that the cut fell between characters and spared the extension.
    EXPECT_TRUE(longName.endsWith(u"\u00e9.pdf"));
}

// A conversation long enough for several pages, read back with poppler-utils.
TEST(MarkdownPDF, TranscriptPDFReadsBackWithPoppler) {
    auto thread = store::ChatThread::make(QStringLiteral("T1"), QStringLiteral("Q3: plan/notes?"), at("2026-03-14T08:00:00Z"),
                                          store::ThreadMode::singleChat, std::nullopt);
    store::MessageList list;
    for (int i = 0; i < 24; ++i) {
        QString body;
        // Each word is unique because the 70 words stay below the step of 100: message 1 starts at
        // word100, and the last message ends at 23 * 100 + 69 = word2369.
        for (int w = 0; w < 70; ++w) body += QStringLiteral("word%1 ").arg(i * 100 + w);
        auto m = message(qPrintable(QStringLiteral("M%1").arg(i)), i % 2 ? "assistant" : "user", "", "2026-03-14T09:00:00Z");
        m->setContent(QStringLiteral("**Point %1** ").arg(i) + body);
        // Replaces the time given above, so message i falls i minutes after 09:00 and the order is
        // fixed.
        m->setCreatedAt(at("2026-03-14T09:00:00Z") + std::chrono::minutes(i));
        if (i == 1) {
            m->setAgentName(QStringLiteral("Researcher"));
            m->setProviderType(QStringLiteral("anthropic"));
            m->setProviderModel(QStringLiteral("claude-sonnet"));
        }
        list << m;
    }
    thread->setMessages(list);
    const auto path = ExportService::exportAsPDF(*thread, fixedContext());
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).fileName(), "Q3 plannotes.pdf");
    // Neither the group nor other users may read the export.
    EXPECT_EQ(QFileInfo(*path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    const ToolRun info = poppler(QStringLiteral("pdfinfo"), {*path});
    ASSERT_EQ(info.exitCode, 0) << "pdfinfo (poppler-utils) is needed";
    EXPECT_TRUE(info.out.contains(QRegularExpression(QStringLiteral(R"(Page size:\s+595\.2 x 841\.8 pts)")))) << info.out.toStdString();
    // The document title keeps the colon, slash and question mark that the file name loses.
    EXPECT_TRUE(info.out.contains(QRegularExpression(QStringLiteral(R"(Title:\s+Q3: plan/notes\?\n)")))) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains(QRegularExpression(QStringLiteral(R"(Creator:\s+Pellix\n)")))) << info.out.toStdString();
    const auto pages = QRegularExpression(QStringLiteral(R"(Pages:\s+(\d+))")).match(info.out);
    ASSERT_TRUE(pages.hasMatch());
    const int pageCount = pages.captured(1).toInt();
    EXPECT_GE(pageCount, 3);

    const ToolRun fonts = poppler(QStringLiteral("pdffonts"), {*path});
    EXPECT_TRUE(fonts.out.contains(QStringLiteral("LiberationSans"))) << fonts.out.toStdString();

    const ToolRun text = poppler(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), *path, QStringLiteral("-")});
    ASSERT_EQ(text.exitCode, 0);
    const QString flat = text.out.simplified();
    // pdftotext ends each page with a form feed, so the empty piece after the last one is skipped.
    // The size check that follows also guards the indexing in the loop.
    const QStringList pageTexts = text.out.split(u'\f', Qt::SkipEmptyParts);
    ASSERT_EQ(pageTexts.size(), pageCount);
    for (int n = 1; n <= pageCount; ++n) {
        const QStringList lines = pageTexts[n - 1].trimmed().split(u'\n');
        // pdftotext writes a run of spaces as one.
        EXPECT_EQ(lines.last().simplified(), QStringLiteral("Q3: plan/notes? \u00B7 Page %1").arg(n)) << "page " << n;
    }
    EXPECT_TRUE(pageTexts[0].simplified().contains(QStringLiteral("Exported 14 March 2026 at 09:26 \u00B7 24 messages")));
    // The flattened text lets a match run across line breaks. The asterisks are expected: a
    // transcript's message text is printed as written, not read as Markdown.
    EXPECT_TRUE(flat.contains(QStringLiteral("Researcher 09:01 \u00B7 anthropic \u00B7 claude-sonnet **Point 1** word100")));
    EXPECT_TRUE(flat.contains(QStringLiteral("You 09:02")));
    EXPECT_TRUE(flat.contains(QStringLiteral("word2369")));  // nothing lost at the end

    // Word boxes: only the footer lies in the bottom 72 points of a page.
    const ToolRun boxes = poppler(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), *path, QStringLiteral("-")});
    // Captures the top, the bottom and the text of each word; the heights are measured downwards
    // from the top of the page.
    static const QRegularExpression word(QStringLiteral(R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re"));
    int footerWords = 0, bodyWords = 0;
    for (auto it = word.globalMatch(boxes.out); it.hasNext();) {
        const auto m = it.next();
        const double yMin = m.captured(1).toDouble(), yMax = m.captured(2).toDouble();
        // Sorted by where a word starts. A body word that starts above the margin but reaches into
        // it counts as body and then fails the check on its lower edge.
        if (yMin > MarkdownPDF::pageHeight - MarkdownPDF::bottomMargin) {
            ++footerWords;
            EXPECT_GT(yMax, MarkdownPDF::pageHeight - 60) << m.captured(3).toStdString();
        } else {
            ++bodyWords;
            EXPECT_LE(yMax, MarkdownPDF::pageHeight - MarkdownPDF::bottomMargin) << m.captured(3).toStdString();
            EXPECT_GE(yMin, MarkdownPDF::sideMargin - 1) << m.captured(3).toStdString();
        }
    }
    EXPECT_EQ(footerWords, pageCount * 5);  // "Q3:", "plan/notes?", "·", "Page", n
    // The filler alone makes 1680 words; speaker lines and the "Point" marks must push the count
    // above that.
    EXPECT_GT(bodyWords, 24 * 70);

    // The first page as an image, for a person to look at.
    QTemporaryDir shots;
    // Without the variable the files go to a temporary folder that is removed when the test ends;
    // set it to keep them.
    const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", shots.path());
    QDir().mkpath(folder);
    const QString prefix = QDir(folder).filePath(QStringLiteral("transcript-page"));
    // QFile::copy does not overwrite, so a file left by an earlier run would make the copy fail.
    QFile::remove(prefix + QStringLiteral(".pdf"));
    EXPECT_TRUE(QFile::copy(*path, prefix + QStringLiteral(".pdf")));
    // With -singlefile, pdftoppm adds no page number to the name, so the image is found at the
    // prefix plus ".png".
    ASSERT_EQ(poppler(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("96"),
                                                   QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                                                   QStringLiteral("-singlefile"), *path, prefix})
                  .exitCode,
              0);
    const QImage page(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());
    // 595.2 points at 96 dots per inch are 793.6 pixels, so rounding either way passes.
    EXPECT_NEAR(page.width(), 595.2 / 72 * 96, 1);
}

TEST(MarkdownPDF, EmptyTextIsOnePageWithItsFooter) {
    const auto path = MarkdownPDF::render(QStringLiteral("Nothing"), StyledText{}, QStringLiteral("Nothing"));
    ASSERT_TRUE(path);
    const ToolRun info = poppler(QStringLiteral("pdfinfo"), {*path});
    EXPECT_TRUE(info.out.contains(QRegularExpression(QStringLiteral(R"(Pages:\s+1\n)")))) << info.out.toStdString();
    const ToolRun text = poppler(QStringLiteral("pdftotext"), {*path, QStringLiteral("-")});
    EXPECT_EQ(text.out.simplified(), QStringLiteral("Nothing \u00B7 Page 1"));
    // A thread without messages or title: the meta line counts 0, the file is "Pellix.pdf".
    const auto untitled = store::ChatThread::make(QStringLiteral("U"), QString(), at("2026-03-14T08:00:00Z"), store::ThreadMode::singleChat, std::nullopt);
    const auto empty = ExportService::exportAsPDF(*untitled, fixedContext());
    ASSERT_TRUE(empty);
    EXPECT_EQ(QFileInfo(*empty).fileName(), "Pellix.pdf");
    EXPECT_TRUE(poppler(QStringLiteral("pdftotext"), {*empty, QStringLiteral("-")}).out.simplified().startsWith(
        QStringLiteral("Exported 14 March 2026 at 09:26 \u00B7 0 messages")));
    // A Markdown document through both halves, its level-1 title heading not repeated.
    const auto doc = MarkdownPDF::render(QStringLiteral("Report"), QStringLiteral("# Report\n\nBody **text**."), QStringLiteral("Research \u2014 x"),
                                         QStringLiteral("Generated today"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(QFileInfo(*doc).fileName(), "Research \u2014 x.pdf");
    const ToolRun docText = poppler(QStringLiteral("pdftotext"), {*doc, QStringLiteral("-")});
    // A third match would mean that the Markdown heading was printed under the title as well.
    EXPECT_EQ(docText.out.count(QStringLiteral("Report")), 2) << docText.out.toStdString();  // title and footer
    EXPECT_TRUE(docText.out.contains(QStringLiteral("Generated today")));
    EXPECT_TRUE(docText.out.contains(QStringLiteral("Body text.")));
}
