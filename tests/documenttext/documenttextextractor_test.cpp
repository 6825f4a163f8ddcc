// Document text over real files: what each format gives, the sentences of its failures, and
// hostile inputs (deleted text, entities, archives that expand without bound).
#include "documenttext/documenttextextractor.h"
#include "export/markdownpdf.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "support/fifofeeder.h"

#include <chrono>

using pellix::documenttext::DocumentTextExtractor;
using Outcome = DocumentTextExtractor::Outcome;
using Kind = Outcome::Kind;

namespace pellix::documenttext {
// Lets GoogleTest print an outcome readably when a comparison fails, for example empty(""). It is
// found by argument-dependent lookup and so has to stand in the namespace of the extractor.
void PrintTo(const DocumentTextExtractor::Outcome &o, std::ostream *os) {
    // Indexed by the number behind the kind, so the names must stay in the order of the
    // enumerators, and a new kind needs its name here.
    static const char *kinds[] = {"text", "unsupported", "unreadable", "empty"};
    *os << kinds[int(o.kind)] << "(\"" << o.payload.toStdString() << "\")";
}
}  // namespace pellix::documenttext

namespace {

// The folder of sample documents, passed in by the build as a macro.
const QString fixtures = QStringLiteral(PELLIX_DOCUMENT_FIXTURES);

// Gives each test its own temporary folder and the means to fill it with plain files, ZIP archives
// and Word documents. The helpers return full paths that can go straight to extract.
class ExtractorTest : public ::testing::Test {
protected:
    // A name may contain folders, as in "Note.rtfd/TXT.rtf"; they are created on the way. Writing
    // to a name again replaces the earlier file.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A ZIP archive of the given entries, deflated.
    QString zipFile(const QString &name, const std::vector<std::pair<const char *, QByteArray>> &entries) {
        const QString path = dir.filePath(name);
        int error = 0;
        // Creates the archive, or empties one that is already there, so entries of an earlier call
        // do not remain.
        zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto &[entry, bytes] : entries) {
            // The last argument 0 tells libzip not to free the bytes. It reads them only when the
            // archive is closed, so the entries have to live until zip_close.
            zip_source_t *source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
            // Once added, the source belongs to the archive and must not be freed here.
            EXPECT_GE(zip_file_add(archive, entry, source, ZIP_FL_OVERWRITE), 0);
        }
        // The entries are compressed and written at this point; before it there is no finished
        // file to extract.
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }
    // The least the Word tests need: a content types part, which is a bare stub, and the main part
    // with the given XML.
    QString docx(const QString &name, const QByteArray &documentXML) {
        return zipFile(name, {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", documentXML}});
    }
    // Each input written to one file name in turn and extracted.
    struct Case {
        const char *what;
        QByteArray input;
        Outcome out;
    };
    // The cases share one name, and so one extension and one reader; each input overwrites the one
    // before. A failure names its case by what.
    void expectAll(const QString &name, std::initializer_list<Case> cases) {
        for (const Case &c : cases) EXPECT_EQ(DocumentTextExtractor::extract(write(name, c.input)), c.out) << c.what;
    }
    // Removed together with its files when the test ends.
    QTemporaryDir dir;
};

// Wraps body paragraphs into a complete main part. The prolog goes between the XML declaration and
// the root element, the place where a DOCTYPE has to stand. Bytes are passed on as they are, so a
// test can put bytes that are not UTF-8 under a declaration that says UTF-8.
QByteArray wordML(const QByteArray &body, const QByteArray &prolog = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + prolog +
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
           "</w:body></w:document>";
}

// Uses the program's own PDF export, so the extracted text also holds the title "Report" as its
// first line and a footer such as "Report · Page 1".
QByteArray pdfOf(const QString &markdown) {
    using namespace pellix::exports;
    return MarkdownPDF::pdfBytes(QStringLiteral("Report"), MarkdownPDF::attributed(QStringLiteral("Report"), markdown));
}

// Runs a tool to its end and returns its standard output. A timeout of 60 seconds or an exit code
// other than 0 is a test failure, but the caller still goes on with what was printed.
QString run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(Finish, KeepsOneEmptyLineAndNoBlanksAtLineEdges) {
    struct Case {
        const char *in;
        Outcome out;
    };
    // Blanks go from both ends of each line, while those inside a line stay. A line of blanks
    // alone counts as empty, so "a\n \t \nb" becomes "a\n\nb". Several empty lines in a row shrink
    // to one, those at the start and end go altogether, and when nothing is left the outcome is
    // empty and not a text of no length.
    const Case cases[] = {
        {"a\r\nb", Outcome::text("a\nb")},
        {"one\n\n\n\ntwo", Outcome::text("one\n\ntwo")},
        {"one   \n\ttwo \t\n  three", Outcome::text("one\ntwo\nthree")},
        {"  \n\t\n \n", Outcome::nothing()},
        {"\n\n  lead and trail  \n\n", Outcome::text("lead and trail")},
        {"inner  \t spaces stay", Outcome::text("inner  \t spaces stay")},
        {"a\n \t \nb", Outcome::text("a\n\nb")},
    };
    for (const Case &c : cases) EXPECT_EQ(DocumentTextExtractor::finish(QString::fromUtf8(c.in)), c.out) << c.in;
}

TEST_F(ExtractorTest, ChoosesTheReaderByTheExtensionAlone) {
    // The extension is in capitals, so this also checks that its case does not matter.
    const QString pdf = write(QStringLiteral("REPORT.PDF"), pdfOf(QStringLiteral("Quarterly numbers")));
    // The bytes are no presentation at all; the answer has to come from the name.
    const QString keynote = write(QStringLiteral("deck.key"), "irrelevant");
    struct Case {
        QString path;
        bool supported;
        Outcome out;
    };
    // supports looks at the name alone: missing.md and fake.pdf count as supported, and their
    // trouble shows only on extraction. The UTF-16 sample gives its length of 6, since it contains
    // zero bytes that would otherwise end it early. The Latin-1 sample has no byte order mark and
    // is no valid UTF-8, so its encoding has to be worked out from the bytes.
    const Case cases[] = {
        {pdf, true, Outcome::text(QStringLiteral("Report\nQuarterly numbers\n\nReport · Page 1"))},
        {write(QStringLiteral("notes"), "plain words"), false,
         Outcome::unsupported(QStringLiteral("Files without an extension are not indexed."))},
        {write(QStringLiteral("archive.zip"), "PK"), false,
         Outcome::unsupported(QStringLiteral(".zip files are not indexed."))},
        {keynote, false,
         Outcome::unsupported(QStringLiteral("Pages, Numbers and Keynote documents have no public text-extraction "
                                             "API. Export to PDF to make it searchable."))},
        {write(QStringLiteral("blank.txt"), "\n  \n\t\n"), true, Outcome::nothing()},
        // markup in a text-like file is text
        {write(QStringLiteral("page.xml"), "<a>x &amp; y</a>"), true, Outcome::text(QStringLiteral("<a>x &amp; y</a>"))},
        {write(QStringLiteral("latin1.txt"),
               "Le caf\xe9 est ferm\xe9 le lundi, le mardi et le mercredi; la cr\xe8me br\xfbl\xe9" "e attend."),
         true,
         Outcome::text(QString::fromUtf8("Le café est fermé le lundi, le mardi et le mercredi; la crème brûlée attend."))},
        {write(QStringLiteral("utf16.txt"), QByteArray("\xFF\xFEh\0\xE9\0", 6)), true, Outcome::text(QString::fromUtf8("hé"))},
        {dir.filePath(QStringLiteral("missing.md")), true, Outcome::unreadable(QStringLiteral("Could not read the file."))},
        {write(QStringLiteral("fake.pdf"), "%PDF-1.4 but nothing more"), true,
         Outcome::unreadable(QStringLiteral("PDF could not be opened."))},
    };
    // Both questions are put for each path, so a reader added to one of them but not to the other
    // shows up here.
    for (const Case &c : cases) {
        EXPECT_EQ(DocumentTextExtractor::supports(c.path), c.supported) << c.path.toStdString();
        EXPECT_EQ(DocumentTextExtractor::extract(c.path), c.out) << c.path.toStdString();
    }
}

TEST_F(ExtractorTest, RefusesAFileOverTheBoundUnread) {
    const QString path = write(QStringLiteral("huge.txt"), {});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // One byte past the bound. Growing the file by resize saves the test from writing 25 MB
    // itself.
    ASSERT_TRUE(file.resize(DocumentTextExtractor::maxFileBytes + 1));
    file.close();
    EXPECT_EQ(DocumentTextExtractor::extract(path), Outcome::unreadable(QStringLiteral("Larger than 25 MB.")));
}

// Each format written by pandoc from the same Markdown source gives the same lines of text and
// none of its markup.
TEST(PandocFixtures, EveryFormatGivesTheDocumentsText) {
    // HTML turns every tag into a space, so "<code>code</code>." reads "code .".
    const std::pair<const char *, const char *> formats[] = {
        {"sample.docx", "A second paragraph with emphasis and code."},
        {"sample.rtf", "A second paragraph with emphasis and code."},
        {"sample.html", "A second paragraph with emphasis and code ."},
    };
    // The styled sentence is listed per format, because only its spacing differs; the other
    // expected lines are the same for all three.
    for (const auto &[name, styled] : formats) {
        // Adds the file name to each failure inside the loop.
        SCOPED_TRACE(name);
        const Outcome outcome = DocumentTextExtractor::extract(fixtures + QLatin1Char('/') + QLatin1String(name));
        ASSERT_EQ(outcome.kind, Kind::text) << outcome.payload.toStdString();
        const QStringList lines = outcome.payload.split(QLatin1Char('\n'));
        // These have to be whole lines, so a line broken in the wrong place or joined to its
        // neighbour fails.
        for (const char *line : {"Harbour report", "The otters built a café by the naïve river.", styled})
            EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line << "\n" << outcome.payload.toStdString();
        // Only the end of the line is compared, as the marker in front of a list item may differ
        // between the formats.
        for (const char *item : {"first item", "second item", "boats"})
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.endsWith(QLatin1String(item)); }))
                << item << "\n" << outcome.payload.toStdString();
        // Pieces of tags, groups, control words, name prefixes, and font and style settings. None
        // of them occurs in the expected text, so finding one means that markup leaked through.
        for (const char *markup : {"<", "{", "\\", "w:", "Helvetica", "margin"})
            EXPECT_FALSE(outcome.payload.contains(QLatin1String(markup))) << markup << "\n" << outcome.payload.toStdString();
    }
}

TEST_F(ExtractorTest, WordReadsRunsAndNeverWhatIsNotText) {
    // An external entity that names a file the test wrote: its content must never show up.
    const QString secret = write(QStringLiteral("secret.txt"), "LEAKED-SECRET");
    // The entity points at the secret file by its absolute path, so a parser that loads external
    // entities would find it and put its content into the text.
    const QByteArray entityProlog = "<!DOCTYPE w:document [<!ENTITY leak SYSTEM \"file://" +
                                    QFile::encodeName(secret) + "\">]>";
    // 65 MiB of one repeated paragraph: a few hundred kilobytes deflated.
    QByteArray bomb = wordML(QByteArray("<w:p><w:r><w:t>boom</w:t></w:r></w:p>").repeated(65 * 1024 * 1024 / 34));
    struct Case {
        const char *what;
        QString path;
        Outcome out;
    };
    // Runs join without a gap, so "Na" and "me" give "Name"; a tab inside a run gives a tab
    // character, while the one in the paragraph properties only defines a tab stop and gives
    // nothing. Both w:br and w:cr break the line, and an empty paragraph leaves an empty line.
    // Deleted text and field instructions are dropped, but the field's result stays. The external
    // entity turns into nothing, which leaves the two spaces around it.
    const Case cases[] = {
        {"paragraphs, tabs and breaks",
         docx(QStringLiteral("runs.docx"),
              wordML("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
                     "<w:r><w:t>Na</w:t></w:r><w:r><w:t>me</w:t><w:tab/><w:t>Value</w:t></w:r></w:p>"
                     "<w:p><w:r><w:t xml:space=\"preserve\">one </w:t><w:br/><w:t>two</w:t><w:cr/><w:t>three</w:t></w:r></w:p>"
                     "<w:p/><w:p><w:r><w:t>caf&#233; &amp; more</w:t></w:r></w:p>")),
         Outcome::text(QString::fromUtf8("Name\tValue\none\ntwo\nthree\n\ncafé & more"))},
        {"deleted text and field codes",
         docx(QStringLiteral("tracked.docx"),
              wordML("<w:p><w:r><w:t xml:space=\"preserve\">Kept </w:t></w:r>"
                     "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText>REMOVED-BY-AUTHOR</w:delText></w:r></w:del>"
                     "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \"x\" </w:instrText></w:r>"
                     "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>link</w:t></w:r>"
                     "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>")),
         Outcome::text(QStringLiteral("Kept link"))},
        {"external entity",
         docx(QStringLiteral("entity.docx"), wordML("<w:p><w:r><w:t>before &leak; after</w:t></w:r></w:p>", entityProlog)),
         Outcome::text(QStringLiteral("before  after"))},
        {"main part past the bound", docx(QStringLiteral("bomb.docx"), bomb),
         Outcome::unreadable(QStringLiteral("Word document could not be opened: the document XML is larger than 64 MB"))},
        {"no main part", zipFile(QStringLiteral("other.docx"), {{"content.xml", "<x/>"}}),
         Outcome::unreadable(QStringLiteral("Not a Word document (no word/document.xml)."))},
        {"not an archive", write(QStringLiteral("plain.docx"), "just text"),
         Outcome::unreadable(QStringLiteral("Word document could not be opened: Not a zip archive"))},
        {"main part not UTF-8", docx(QStringLiteral("latin1.docx"), wordML("<w:p><w:r><w:t>caf\xe9</w:t></w:r></w:p>")),
         Outcome::unreadable(QStringLiteral("Document XML is not UTF-8."))},
    };
    // The archive has been written by now, so the tens of megabytes of XML are given back before
    // the extraction starts.
    bomb.clear();
    for (const Case &c : cases) EXPECT_EQ(DocumentTextExtractor::extract(c.path), c.out) << c.what;
}

// An archive whose headers claim a small main part that is really past the bound: the reader
// believes the data, not the headers.
TEST_F(ExtractorTest, WordBoundHoldsWhateverTheHeadersClaim) {
    // The piece is 37 bytes long and is repeated 73,400,320 / 34 = 2,158,832 times, which makes
    // nearly 80 million bytes, well past the 64 MB bound.
    const QString path = docx(QStringLiteral("liar.docx"),
                              wordML(QByteArray("<w:p><w:r><w:t>boom</w:t></w:r></w:p>").repeated(70 * 1024 * 1024 / 34)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Every local and central header of the main part: uncompressed size 1,000.
    auto patch = [&](const QByteArray &signature, int sizeOffset, int nameLengthOffset, int nameOffset) {
        // Counts the headers it changed, so the caller can tell that the archive really was
        // altered.
        int patched = 0;
        // Continues 4 bytes further on, just behind the signature found.
        for (qsizetype at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4)) {
            // The length of the name is a 16-bit little-endian number. The casts to uchar keep
            // bytes of 0x80 and above from turning negative.
            const int nameLength = uchar(bytes[at + nameLengthOffset]) | uchar(bytes[at + nameLengthOffset + 1]) << 8;
            // Skips the headers of other entries, and chance matches of the signature inside
            // compressed data.
            if (bytes.mid(at + nameOffset, nameLength) != "word/document.xml") continue;
            // 1,000 is 0x03E8, stored with the low byte first.
            const char size[4] = {char(0xE8), char(0x03), 0, 0};
            // Four bytes replace four bytes, so the offsets recorded elsewhere in the archive stay
            // right.
            bytes.replace(at + sizeOffset, 4, size, 4);
            ++patched;
        }
        return patched;
    };
    // Positions of size, name length and name in a local file header, and on the next line those
    // in a central directory header. Exactly one of each has to be found; with none patched, the
    // test would only repeat the case of the honest archive.
    ASSERT_EQ(patch(QByteArray("PK\x03\x04", 4), 22, 26, 30), 1);
    ASSERT_EQ(patch(QByteArray("PK\x01\x02", 4), 24, 28, 46), 1);
    // Reading left the position at the end of the file; going back to 0 overwrites the content in
    // place, with the same length.
    file.seek(0);
    file.write(bytes);
    file.close();
    const Outcome outcome = DocumentTextExtractor::extract(path);
    // Only the kind and the opening words are checked, as the cause named after them may be the
    // broken size or the bound.
    EXPECT_EQ(outcome.kind, Kind::unreadable);
    EXPECT_TRUE(outcome.payload.startsWith(QLatin1String("Word document could not be opened: "))) << outcome.payload.toStdString();
}

TEST_F(ExtractorTest, HTMLDecodesReferencesAndDropsScripts) {
    // Script and style go together with their content, even where a script holds a tag in a
    // string. The end of a paragraph, heading or division and a br give a new line, while other
    // tags give a space: "two<span>three</span><li>item" reads "two three item". A charset named
    // in the page is used for decoding, and a page without one that is not UTF-8 is still read.
    // The unclosed script takes the rest of the page with it.
    expectAll(QStringLiteral("page.html"), {
        {"script, style and an escaped ampersand",
         "<html><head><style>p { color: red }</style></head><body><p>Fish &amp; chips</p>"
         "<script>var x = '<p>hidden</p>';</script><div>after</div></body></html>",
         Outcome::text(QStringLiteral("Fish & chips\nafter"))},
        {"numeric references", "<p>caf&#233; &#x263A; na&iuml;ve&nbsp;text</p>",
         Outcome::text(QString::fromUtf8("café ☺ naïve text"))},
        {"line breaks and tags as spaces", "<h1>Title</h1>one<br>two<span>three</span><li>item</li>",
         Outcome::text(QStringLiteral("Title\none\ntwo three item"))},
        {"meta charset", "<meta charset=\"windows-1251\"><p>\xcf\xf0\xe8\xe2\xe5\xf2</p>",
         Outcome::text(QString::fromUtf8("Привет"))},
        {"no charset, not UTF-8", "<p>cr\xe8me</p>", Outcome::text(QString::fromUtf8("crème"))},
        {"an unclosed script hides the rest", "<p>seen</p><script>if (a < b) {", Outcome::text(QStringLiteral("seen"))},
        {"only markup", "<html><body><img src=x></body></html>", Outcome::nothing()},
        {"three hundred levels deep, past the bound", QByteArray("<div>").repeated(300) + "deep",
         Outcome::unreadable(QStringLiteral("The page is nested more than 256 levels deep."))},
    });
    // One text run of over ten million characters is read to its end.
    const Outcome longRun = DocumentTextExtractor::extract(
        write(QStringLiteral("long.html"), "<pre>" + QByteArray("word ").repeated(2'200'000) + "END</pre>"));
    // 2,200,000 times the 5 characters of "word " plus the 3 of "END" makes 11,000,003; the exact
    // size shows that nothing was cut or lost in the middle.
    EXPECT_EQ(longRun.kind, Kind::text);
    EXPECT_EQ(longRun.payload.size(), 11'000'003);
    EXPECT_TRUE(longRun.payload.endsWith(QLatin1String("word END")));
}

TEST_F(ExtractorTest, RichTextReadsControlWordsAndCodePages) {
    expectAll(QStringLiteral("doc.rtf"), {
        {"destinations skipped, paragraphs and escapes",
         R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red255\green0\blue0;}{\info{\title Secret}}
{\*\generator Writer 1.0;}\pard First \b bold\b0  line\par Second\tab cell \{braces\} \\ done\line third}
)",
         Outcome::text(QStringLiteral("First bold line\nSecond\tcell {braces} \\ done\nthird"))},
        {"hex escapes through the code page", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'93quoted\'94})",
         Outcome::text(QString::fromUtf8("café “quoted”"))},
        {"a Cyrillic code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})",
         Outcome::text(QString::fromUtf8("Привет"))},
        {"a font's character set, double-byte", R"({\rtf1\ansi{\fonttbl{\f1\fcharset128 MS Gothic;}}\f1 \'82\'a0\'82\'a2})",
         Outcome::text(QString::fromUtf8("あい"))},
        {"Unicode with its fallback skipped",
         R"({\rtf1\ansi \u8364? and {\uc2\u20320\'c4\'e3\u22909\'ba\'c3} and \u-10179\u-8704?})",
         Outcome::text(QString::fromUtf8("€ and 你好 and 😀"))},
        {"field result kept, instruction dropped",
         R"({\rtf1{\field{\*\fldinst{HYPERLINK "https://x.example"}}{\fldrslt{Link text}}}})",
         Outcome::text(QStringLiteral("Link text"))},
        {"not rich text", "plain words", Outcome::unreadable(QStringLiteral("Rich text could not be parsed: the file is not RTF."))},
        {"nesting without end", "{\\rtf1 " + QByteArray(20000, '{'),
         Outcome::unreadable(QStringLiteral("Rich text could not be parsed: groups are nested too deeply."))},
    });

    // A package is a folder holding its text as TXT.rtf.
    write(QStringLiteral("Note.rtfd/TXT.rtf"), R"({\rtf1\ansi Inside the package\par})");
    // The path is that of the folder; the reader finds the text file inside it by itself.
    EXPECT_EQ(DocumentTextExtractor::extract(dir.filePath(QStringLiteral("Note.rtfd"))),
              Outcome::text(QStringLiteral("Inside the package")));
    // The content would be good RTF, but under this extension a plain file is refused.
    EXPECT_EQ(DocumentTextExtractor::extract(write(QStringLiteral("Flat.rtfd"), R"({\rtf1 x})")),
              Outcome::unreadable(QStringLiteral("Rich text could not be parsed: the package is not a folder.")));
}

TEST_F(ExtractorTest, EmailGivesHeaderLinesAndTheFirstTextPart) {
    // The headers come in another order than they are shown, the subject is folded over two lines,
    // and X-Other is not one of those shown.
    const QByteArray headers = "Date: Mon, 2 Jun 2025 09:00:00 +0000\r\nTo: bob@example.com\r\n"
                               "Subject: Quarterly\r\n report\r\nFrom: Alice <alice@example.com>\r\nX-Other: no\r\n";
    // The fixed order is Subject, From, To, Date, whatever the order in the message, with the
    // folded subject joined by one space.
    const QString lines = QStringLiteral("Subject: Quarterly report\nFrom: Alice <alice@example.com>\n"
                                         "To: bob@example.com\nDate: Mon, 2 Jun 2025 09:00:00 +0000");
    // The HTML part comes first here, so plain text has to win by its type and not by its
    // position. The preamble before the first boundary belongs to no part and must not appear.
    const QByteArray alternative = "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                                   "preamble\r\n--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML <b>part</b></p>\r\n"
                                   "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain part\r\n--b1--\r\n";
    // There is no plain part to prefer and none of the shown headers, so the text is the HTML part
    // alone, with no empty line in front.
    const QByteArray htmlOnly = "Content-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n"
                                "Content-Type: text/html\r\n\r\n<p>Only&nbsp;HTML &#233;</p>\r\n--b2--\r\n";
    // Neither part is text, so what remains of the message is its header lines.
    const QByteArray attachments = "Content-Type: multipart/mixed; boundary=b3\r\n\r\n--b3\r\n"
                                   "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
                                   "--b3\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4\r\n--b3--\r\n";
    // The text sits two levels down, so the search for a text part has to go into nested
    // multiparts.
    const QByteArray nested = "Content-Type: multipart/mixed; boundary=outer\r\n\r\n--outer\r\n"
                              "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
                              "Content-Type: text/plain\r\n\r\nDeep text\r\n--inner--\r\n--outer--\r\n";
    // What stands before the first empty line is taken as headers: "Hello world" is none and is
    // dropped, while a message with no empty line is read as all body. A multipart without a
    // boundary cannot be split and is read as plain text. In quoted-printable a "=" at the line's
    // end joins the lines, a percent sign stays as it is, and the decoded bytes are then read in
    // the charset of the part. The base64 part is decoded first and then read as HTML.
    expectAll(QStringLiteral("message.eml"), {
        {"plain body with headers in the fixed order", headers + "\r\nHello  \r\n\r\n\r\n\r\nBye\r\n",
         Outcome::text(lines + QStringLiteral("\n\nHello\n\nBye"))},
        {"plain part after an HTML part", headers + alternative, Outcome::text(lines + QStringLiteral("\n\nPlain part"))},
        {"only an HTML part", htmlOnly, Outcome::text(QString::fromUtf8("Only HTML é"))},
        {"only attachments", headers + attachments, Outcome::text(lines)},
        {"nested multipart", nested, Outcome::text(QStringLiteral("Deep text"))},
        {"lines that are no headers", "Hello world\n\nmore text", Outcome::text(QStringLiteral("more text"))},
        {"multipart without a boundary", "Subject: s\r\nContent-Type: multipart/mixed\r\n\r\nall of it\r\n",
         Outcome::text(QStringLiteral("Subject: s\n\nall of it"))},
        {"no empty line: all body", "Subject: not a header\nline two   \n", Outcome::text(QStringLiteral("Subject: not a header\nline two"))},
        {"quoted-printable UTF-8 letter",
         "Subject: QP\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "caf=C3=A9 au l=\r\nait\r\n",
         Outcome::text(QString::fromUtf8("Subject: QP\n\ncafé au lait"))},
        {"quoted-printable with a literal percent",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "100% sure, caf=C3=A9\r\n",
         Outcome::text(QString::fromUtf8("100% sure, café"))},
        {"quoted-printable in the part's charset",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncr=E8me\r\n",
         Outcome::text(QString::fromUtf8("crème"))},
        {"base64 HTML body",
         "Subject: =?UTF-8?B?Q2Fmw6k=?=\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             QByteArray("<p>Fish &amp; chips</p>").toBase64() + "\r\n",
         Outcome::text(QString::fromUtf8("Subject: Café\n\nFish & chips"))},
        {"nothing at all", "X-Empty: \r\n\r\n  \r\n", Outcome::nothing()},
    });
}

// The PDF reader gives what pdftotext gives once both are finished.
TEST_F(ExtractorTest, PDFTextEqualsPdftotext) {
    QString markdown = QStringLiteral("## Findings\n\nThe otters built a café by the naïve river, a/b.\n\n");
    // Eighty items that wrap take more than one page; the footer of page 2 is checked below, so
    // that the text around a page break is compared as well.
    for (int i = 0; i < 80; ++i)
        markdown += QStringLiteral("- point %1 with enough words to wrap around the line at least once on a page\n").arg(i);
    const QString path = write(QStringLiteral("long.pdf"), pdfOf(markdown));
    const Outcome ours = DocumentTextExtractor::extract(path);
    ASSERT_EQ(ours.kind, Kind::text) << ours.payload.toStdString();
    EXPECT_TRUE(ours.payload.contains(QStringLiteral("Report · Page 2")));
    // The "-" as output file makes pdftotext print to standard output, which run returns.
    QString theirs = run(QStringLiteral(PELLIX_PDFTOTEXT), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    theirs.replace(QLatin1Char('\f'), QLatin1Char('\n'));  // its page separator
    // Both texts have been through finish, so differences in blanks at line edges or in the number
    // of empty lines do not count, but differences in words and their order do.
    EXPECT_EQ(ours, DocumentTextExtractor::finish(theirs));
}

TEST_F(ExtractorTest, PDFFailuresHaveTheirSentences) {
    const QString open = write(QStringLiteral("open.pdf"), pdfOf(QStringLiteral("Confidential figures")));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    // With a user password set, the file cannot be opened without one. The "--" ends the
    // encryption options, and the input and output files follow it.
    run(QStringLiteral(PELLIX_QPDF), {QStringLiteral("--encrypt"), QStringLiteral("user-pw"), QStringLiteral("owner-pw"),
                                      QStringLiteral("256"), QStringLiteral("--"), open, locked});
    EXPECT_EQ(DocumentTextExtractor::extract(locked), Outcome::unreadable(QStringLiteral("PDF is password-protected.")));

    // A page with a drawing and no text.
    QByteArray scanned;
    {
        // The block ends the painter, then the writer, then the buffer, so the PDF in scanned is
        // complete before it is written to disk below.
        QBuffer buffer(&scanned);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.fillRect(1000, 1000, 3000, 2000, Qt::black);
    }
    const Outcome image = DocumentTextExtractor::extract(write(QStringLiteral("scan.pdf"), scanned));
    EXPECT_EQ(image, Outcome::unreadable(QStringLiteral("PDF has no text layer (scanned image). OCR is not applied.")));
}

}  // namespace

namespace {

QByteArray repeated(const char *piece, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// zlib (the PDF's FlateDecode) of `size` spaces, streamed so the plain text never sits in memory.
QByteArray deflatedSpaces(qint64 size) {
    // Produces one zlib stream of the given size while holding only a 1 MiB block of spaces, a 64
    // KiB output buffer and the compressed result. A size of 0 works too: the first round takes
    // nothing and finishes the stream.
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    const QByteArray block(1 << 20, ' ');
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    // Ends only through the break below, once zlib reports the end of the stream.
    for (qint64 left = size;;) {
        const qint64 take = std::min<qint64>(left, block.size());
        // zlib's input pointer is not const, but deflate only reads from it, so the shared block
        // can be fed again in each round.
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.constData()));
        z.avail_in = uInt(take);
        left -= take;
        // The round that takes the last block also asks zlib to finish. For 300 MiB this is round
        // 300, when left reaches 0.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // A completely filled output buffer means that there may be more to fetch, so deflate is
        // called again until it leaves room. Stopping earlier would lose output.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            status = deflate(&z, flush);
            // Takes over only the part of the buffer that this call has filled.
            out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && status == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    return out;
}

QByteArray deflated(const QByteArray &bytes) {
    // compressBound gives the largest size the result can have, so compress2 cannot run out of
    // room. The call then sets length to the real size, and the resize below cuts off the unused
    // rest.
    uLongf length = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(bytes.constData()),
              uLong(bytes.size()), Z_BEST_COMPRESSION);
    out.resize(qsizetype(length));
    return out;
}

// A one-page PDF whose page content is `content`, compressed as `filter` says.
QByteArray onePagePDF(const QByteArray &content, const QByteArray &filter) {
    // Puts the file together by hand, so that the content stream and its declared filter can be
    // chosen freely, even when they do not fit together.
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    // Records where each object starts and numbers it by its turn, starting from 1. The order of
    // the calls below therefore matters: references such as "2 0 R" and "4 0 R" count on the pages
    // object being second and the content fourth.
    auto object = [&](const QByteArray &body) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    // The length is that of the bytes as stored, compressed, and says nothing about the size they
    // expand to.
    object("<< /Length " + QByteArray::number(content.size()) + " /Filter " + filter + " >>\nstream\n" + content +
           "\nendstream");
    // Taken before the table is added, since startxref has to give the position where it begins.
    const qsizetype xref = pdf.size();
    // One more than the number of objects, because the table starts with the free entry 0: four
    // objects make "0 5". Every entry is exactly 20 bytes long, counting the blank before the line
    // end, as readers compute an entry's place from its number.
    pdf += "xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    // Offsets are padded with zeros to ten digits to keep that fixed width.
    for (qsizetype at : offsets) pdf += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

// Pages nested without end (libxml2's own depth limit is lifted with its text-node limit) and
// e-mails carrying such a page: refused with the sentence, not parsed for minutes.
TEST_F(ExtractorTest, HTMLNestedPastTheBoundIsRefusedWithItsSentence) {
    const Outcome deep = Outcome::unreadable(QStringLiteral("The page is nested more than 256 levels deep."));
    struct Case {
        const char *what;
        QString name;
        QByteArray bytes;
        Outcome out;
    };
    // 300 levels against a bound of 256, properly closed, so only the depth can be the reason for
    // the refusal.
    const QByteArray tooDeep = repeated("<div>", 300) + "text" + repeated("</div>", 300);
    // Stray closing spans do not close the divisions, so the first page stays 20,000 levels deep.
    // The page of 250 levels leaves room for html and body around it and must still be read. The
    // two e-mails show that the bound and its sentence also hold for an HTML part inside a
    // message.
    const std::vector<Case> cases{
        {"divisions closed by stray spans", "deep.html", repeated("<div>", 20000) + repeated("</span>", 20000), deep},
        {"one level past the bound", "deep.htm", tooDeep, deep},
        {"at the bound", "fine.html", repeated("<b>", 250) + "text" + repeated("</b>", 250), Outcome::text("text")},
        {"an e-mail's only HTML part", "deep.eml",
         "Subject: Deep\nContent-Type: text/html\n\n" + tooDeep, deep},
        {"an e-mail's HTML alternative", "alt.eml",
         "Subject: Alt\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n" + tooDeep +
             "\n--b--\n",
         deep},
    };
    for (const Case &c : cases) EXPECT_EQ(DocumentTextExtractor::extract(write(c.name, c.bytes)), c.out) << c.what;
}

// A content stream that inflates to gigabytes is counted before poppler decodes it, through
// a second layer of compression too; a small one reads as before.
TEST_F(ExtractorTest, PDFStreamsThatExpandPastTheBoundAreRefusedUnread) {
    const Outcome bomb = Outcome::unreadable(QStringLiteral("PDF content expands to more than 256 MB."));
    // 300 MiB of spaces, 314,572,800 bytes, which is past the bound of 256 MB, while the
    // compressed stream itself stays small enough to get past the file size check.
    const QByteArray spaces = deflatedSpaces(300ll << 20);
    EXPECT_EQ(DocumentTextExtractor::extract(write(QStringLiteral("bomb.pdf"), onePagePDF(spaces, "/FlateDecode"))), bomb);
    // Undoing the outer layer gives just the small inner stream, so counting one layer would let
    // this file through.
    EXPECT_EQ(DocumentTextExtractor::extract(
                  write(QStringLiteral("twice.pdf"), onePagePDF(deflated(spaces), "[/FlateDecode /FlateDecode]"))),
              bomb)
        << "the inner layer counts";
    // The filter refers to object 5, but the file has four objects. The stream has to be
    // recognised and counted from its data, not from what its dictionary says.
    EXPECT_EQ(DocumentTextExtractor::extract(write(QStringLiteral("hidden.pdf"), onePagePDF(spaces, "5 0 R"))), bomb)
        << "whatever the dictionary names";
    const QByteArray text = "BT /F1 12 Tf 20 100 Td (Small) Tj ET";
    // The file defines no font F1, so the extracted text is left open; the check is only that
    // small content is not refused for its size.
    EXPECT_NE(DocumentTextExtractor::extract(write(QStringLiteral("small.pdf"), onePagePDF(deflated(text), "/FlateDecode"))),
              bomb);
}

// A budget spent (the deadline passed or a stop asked for) ends every reader with its sentence;
// a pipe or a device at a document's name is refused without waiting for a writer.
TEST_F(ExtractorTest, SpentBudgetsAndFilesThatAreNotRegularAreRefused) {
    DocumentTextExtractor::Budget late;
    // A deadline of now has passed by the time a reader looks at it.
    late.deadline = std::chrono::steady_clock::now();
    const Outcome tooLong = Outcome::unreadable(QStringLiteral("Reading the document took longer than 20 seconds."));
    // The painter's block ends the page and completes the PDF on disk before it is read below; the
    // writer itself lives on.
    QPdfWriter writer(dir.filePath(QStringLiteral("page.pdf")));
    {
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("Page"));
    }
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    // One path for each of four formats, each of them small and well formed, so only the spent
    // budget can be behind the failure.
    for (const QString &path : {write(QStringLiteral("p.html"), "<p>x</p>"), write(QStringLiteral("r.rtf"), R"({\rtf1 x})"),
                                write(QStringLiteral("m.eml"), "Subject: s\nContent-Type: text/html\n\n<p>x</p>"), pdf})
        EXPECT_EQ(DocumentTextExtractor::extract(path, late), tooLong) << path.toStdString();
    std::stop_source stop;
    // Requested before the extraction begins. The standard budget still has its time left, so the
    // sentence has to speak of the stop and not of the time.
    stop.request_stop();
    EXPECT_EQ(DocumentTextExtractor::extract(pdf, DocumentTextExtractor::Budget::standard(stop.get_token())),
              Outcome::unreadable(QStringLiteral("Reading the document was stopped.")));
    // The same PDF without a spent budget gives its text, which shows that the two refusals above
    // came from the budget.
    EXPECT_EQ(DocumentTextExtractor::extract(pdf), Outcome::text(QStringLiteral("Page")));

    // A writer stands ready at the pipe: a reader that opened it would get text instead of
    // blocking for good.
    const QString fifo = dir.filePath(QStringLiteral("notes.txt"));
    pellix::test::FifoFeeder feeder(fifo, "from a pipe");
    // Without the pipe in place, the check below would pass merely because the file is missing.
    ASSERT_TRUE(feeder.made());
    EXPECT_EQ(DocumentTextExtractor::extract(fifo), Outcome::unreadable(QStringLiteral("Could not read the file.")));
    const QString device = dir.filePath(QStringLiteral("zero.txt"));
    // The link has a text file's name but leads to a device that delivers zeros without end. The
    // check has to look at the target of the link, as a reader that went by the name would never
    // reach the end of the data.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    EXPECT_EQ(DocumentTextExtractor::extract(device), Outcome::unreadable(QStringLiteral("Could not read the file.")));
}
