// The tools that read what a user hands over: text in a picture, a PDF's text, the clipboard.
#include "support/testsupport.h"
#include "tooltestsupport.h"
#include "text/json.h"
#include "tools/builtinimagetool.h"
#include "tools/builtinpdftool.h"
#include "tools/builtintools.h"
#include "tools/toolregistry.h"

#include <QBuffer>
#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::text::Json;
using pellix::test::await;
using pellix::tools::test::parsed;

namespace {

// Base64 is pure ASCII, so Latin-1 loses nothing. The text comes as one padded line; the refusal
// cases below spoil exactly that.
QString base64Of(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

QByteArray png(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Black lines of text on white, the way a screenshot of a document looks.
QImage rendered(const QStringList &lines) {
    // Baselines start at 80 and step by 70, so two lines sit at 80 and 150 in an image 220 pixels
    // high, with 70 pixels free below the last one.
    QImage image(900, 80 + 70 * int(lines.size()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A pixel size keeps the glyphs equally large whatever DPI the platform reports.
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i) painter.drawText(40, 80 + 70 * i, lines[i]);
    return image;
}

// Makes one A4 page per entry. An empty entry gives a page with a drawn rectangle and no text.
QByteArray pdf(const QStringList &pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope ends the painter, then the writer, before the bytes are returned. The
        // closing parts of a PDF are written only when painting ends, so returning earlier would
        // give a truncated document.
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(14);
        painter.setFont(font);
        for (int i = 0; i < pages.size(); ++i) {
            // The first page exists as soon as the painter starts. Calling newPage for it too
            // would make every page count one too high.
            if (i > 0) writer.newPage();
            if (pages[i].isEmpty()) painter.drawRect(1000, 1000, 2000, 2000);  // a mark, but no text
            else painter.drawText(1000, 1500, pages[i]);
        }
    }
    return bytes;
}

class DocumentToolsTest : public ::testing::Test {
protected:
    void SetUp() override { BuiltInTools::install(registry, {BuiltInFileTools(root.filePath("AIFiles")), nullptr}); }
    // Goes through the registry by tool name, with the arguments as JSON text, and waits for the
    // coroutine. The result is returned unparsed, so tests can also compare spacing and escapes.
    QString call(const char *name, const Json &arguments) {
        return await(registry.executeToolCall(name, QString::fromStdString(arguments.dump()), {})).result;
    }
    // Declared before the registry, so the directory is removed only after the registry and its
    // file tools are gone.
    QTemporaryDir root;
    ToolRegistry registry{nullptr};
};

}  // namespace

TEST_F(DocumentToolsTest, RecognisesTheTextOfARenderedImage) {
    const QString image = base64Of(png(rendered({"Pellix reads this line", "Invoice number 4217"})));
    const QString answer = call("mcp_describe_image", {{"image_base64", image.toStdString()}});
    const Json result = parsed(answer);
    EXPECT_EQ(result["labels"], Json::array());  // no classifier ships here
    EXPECT_EQ(result["description"], "");
    // Stops on a wrong count, because the next lines index both entries.
    ASSERT_EQ(result["detected_text"].size(), 2u) << answer.toStdString();
    EXPECT_EQ(result["detected_text"][0], "Pellix reads this line");
    EXPECT_EQ(result["detected_text"][1], "Invoice number 4217");

    // An image without text is a success with empty fields, not an error.
    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(parsed(call("mcp_describe_image", {{"image_base64", base64Of(png(blank)).toStdString()}})),
              Json({{"labels", Json::array()}, {"detected_text", Json::array()}, {"description", ""}}));
}

TEST_F(DocumentToolsTest, RefusesBadAndOversizedImagesBeforeDecoding) {
    const QString small = base64Of(png(rendered({"x"})));
    const QString invalid = "{\"error\": \"Invalid image data\"}";
    const QString tooLarge = "{\"error\": \"Image is too large to describe\"}";
    struct Case {
        const char *what;
        QString base64;
        QString expected;
    };
    // At one bit per pixel this is 6 MB raw, and a uniform picture compresses to far less. It is
    // therefore the pixel count that gets it refused, not the byte limit.
    QImage huge(8000, 6000, QImage::Format_Mono);  // 48 megapixels, a small file
    huge.fill(1);
    // Each row breaks one thing. The line break falls after 40 characters, between whole groups of
    // four, so only the break itself is wrong. Dropping the last character leaves a length that is
    // not a multiple of four. The plain words are valid base64 and fail only as a picture.
    const std::vector<Case> cases = {
        {"data-URL prefix", "data:image/png;base64," + small, invalid},
        {"line breaks", small.left(40) + "\n" + small.mid(40), invalid},
        {"not padded", small.left(small.size() - 1), invalid},
        {"not an image", base64Of("plain words, not a picture"), invalid},
        {"too many pixels", base64Of(png(huge)), tooLarge},
    };
    for (const Case &c : cases) {
        Json arguments = {{"image_base64", c.base64.toStdString()}};
        EXPECT_EQ(call("mcp_describe_image", arguments), c.expected) << c.what;
    }
    // Called directly: wrapping 28 MB in arguments JSON only measures the JSON library.
    EXPECT_EQ(await(BuiltInImageTool::describeImage(QString(BuiltInImageTool::maxImageBytes / 3 * 4 + 8, QLatin1Char('A')))),
              tooLarge);
    EXPECT_EQ(call("mcp_describe_image", Json::object()), "{\"error\": \"Missing image_base64\"}");
}

TEST_F(DocumentToolsTest, ExtractsPDFTextPageByPage) {
    const Json three = parsed(call("mcp_extract_pdf_text",
                                   {{"pdf_base64", base64Of(pdf({"", "Quarterly numbers a/b", ""})).toStdString()}}));
    EXPECT_EQ(three["pageCount"], 3);
    EXPECT_EQ(three["text"], "Quarterly numbers a/b");  // no leading or trailing line feeds
    // Checked on the raw answer, since parsing would turn the escaped slash back into a plain one.
    const QString raw = call("mcp_extract_pdf_text", {{"pdf_base64", base64Of(pdf({"x/y"})).toStdString()}});
    EXPECT_TRUE(raw.contains("x\\/y")) << raw.toStdString();  // the plain writer escapes slashes

    EXPECT_EQ(parsed(call("mcp_extract_pdf_text", {{"pdf_base64", base64Of(pdf({""})).toStdString()}})),
              Json({{"pageCount", 1}, {"text", ""}}));  // a scan without a text layer

    const QString invalid = "{\"error\": \"Invalid PDF data\"}";
    const QString good = base64Of(pdf({"x"}));
    // Sixty is a multiple of four, so again the line break alone spoils the base64. The next case
    // decodes well and even has a PDF header, but no document behind it.
    EXPECT_EQ(call("mcp_extract_pdf_text", {{"pdf_base64", (good.left(60) + "\n" + good.mid(60)).toStdString()}}), invalid);
    EXPECT_EQ(call("mcp_extract_pdf_text", {{"pdf_base64", base64Of("%PDF-1.4 but nothing more").toStdString()}}), invalid);
    EXPECT_EQ(await(BuiltInPDFTool::extractPDFText(QString(BuiltInPDFTool::maxPDFBytes / 3 * 4 + 8, QLatin1Char('A')))),
              "{\"error\": \"PDF is too large to read\"}");

    // Locked with a user password (qpdf): refused, not read as an empty document.
    const QString open = root.filePath("open.pdf"), locked = root.filePath("locked.pdf");
    QFile file(open);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf({"Confidential"}));
    // Closing flushes the file; qpdf runs as another process and must find all of it on disk.
    file.close();
    ASSERT_EQ(QProcess::execute(QStringLiteral(PELLIX_QPDF), {"--encrypt", "user-pw", "owner-pw", "256", "--", open, locked}), 0);
    QFile lockedFile(locked);
    ASSERT_TRUE(lockedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(call("mcp_extract_pdf_text", {{"pdf_base64", base64Of(lockedFile.readAll()).toStdString()}}),
              "{\"error\": \"PDF is password-protected\"}");
}

TEST_F(DocumentToolsTest, ClipboardReadsAndWritesPlainText) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(call("mcp_write_clipboard", {{"text", "see https://example.org/a"}}), "{\"status\": \"copied\"}");
    EXPECT_EQ(clipboard->text(), "see https://example.org/a");
    EXPECT_EQ(call("mcp_read_clipboard", Json::object()), "{\"content\":\"see https:\\/\\/example.org\\/a\"}");

    // The clipboard takes ownership of the mime data, so it is not deleted here. A picture alone
    // must give the same answer as a cleared clipboard.
    auto *picture = new QMimeData;
    picture->setImageData(rendered({"x"}));
    clipboard->setMimeData(picture);
    const QString empty = "{\"error\": \"Clipboard is empty or contains non-text content\"}";
    EXPECT_EQ(call("mcp_read_clipboard", Json::object()), empty);
    clipboard->clear();
    EXPECT_EQ(call("mcp_read_clipboard", Json::object()), empty);
    EXPECT_EQ(call("mcp_write_clipboard", Json::object()), "{\"error\": \"Missing text\"}");
}
