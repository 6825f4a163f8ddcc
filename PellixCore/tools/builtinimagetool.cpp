/*
 * Turns a Base64 image into the lines of text tesseract finds in it. describeImage decodes the
 * text on the caller's side, then hands the bytes to a pool job that checks the size, makes the
 * pixels and runs the recogniser. Bad or oversized input is answered with error JSON, whereas a
 * recogniser failure travels back as a stored exception and is thrown again to the awaiting
 * caller.
 */
#include "tools/builtinimagetool.h"

#include "async/poolwork.h"
#include "tools/builtinjson.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <stdexcept>
#include <variant>

namespace pellix::tools::BuiltInImageTool {

using text::Json;

namespace {

const QString invalidImage = QStringLiteral("{\"error\": \"Invalid image data\"}");
const QString tooLarge = QStringLiteral("{\"error\": \"Image is too large to describe\"}");

// Tesseract calls this back while it recognises, handing over the pointer set as cancel_this.
bool cancelled(void *stop, int) { return static_cast<std::stop_token *>(stop)->stop_requested(); }

QStringList recogniseLines(const QImage &image, std::stop_token stop) {
    // One byte per pixel matches the depth of 1 given to SetImage. The stride is passed separately
    // because QImage pads its rows. The image must stay alive until recognition is done.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error("the English text recognition data is not installed");
    api.SetVariable("debug_file", "/dev/null");
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    // The image has no resolution of its own; a screen's keeps the recogniser quiet.
    api.SetSourceResolution(96);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelled;
    // Points at this function's own copy of the token, which outlives the Recognize call.
    monitor.cancel_this = &stop;
    if (api.Recognize(&monitor) != 0) throw std::runtime_error("text recognition failed");
    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    do {
        // GetUTF8Text returns an array the caller must delete.
        std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        // In a do-while loop, continue still evaluates the condition, so the iterator moves on.
        if (!line) continue;
        const QString text = QString::fromUtf8(line.get()).trimmed();
        if (!text.isEmpty()) lines << text;
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

// The answer text, or the error that describing raised.
using Outcome = std::variant<QString, std::exception_ptr>;

Outcome describe(const QByteArray &bytes, std::stop_token stop) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The header names the size, so a huge image is refused before its pixels are made.
    const QSize size = reader.size();
    if (!reader.canRead()) return invalidImage;
    // The product is taken in 64 bits, since 60000 x 60000 would overflow an int. 8000 x 5000 is
    // exactly the limit and passes.
    if (size.isValid() && qint64(size.width()) * size.height() > maxImagePixels) return tooLarge;
    const QImage image = reader.read();
    if (image.isNull()) return invalidImage;
    // Checked again on the real image, because some formats do not tell their size beforehand.
    if (qint64(image.width()) * image.height() > maxImagePixels) return tooLarge;
    try {
        const QStringList lines = recogniseLines(image, stop);
        Json text = Json::array();
        for (const QString &line : lines) text.push_back(line.toStdString());
        return plainJSON(Json{{"labels", Json::array()}, {"detected_text", text}, {"description", ""}});
    } catch (...) {
        // The exception leaves the pool job as an ordinary value, and describeImage raises it.
        return std::current_exception();
    }
}

}  // namespace

QCoro::Task<QString> describeImage(QString base64, std::stop_token stop) {
    QByteArray bytes;
    switch (strictBase64(base64, maxImageBytes, bytes)) {
    case Base64Result::invalid: co_return invalidImage;
    case Base64Result::tooLarge: co_return tooLarge;
    case Base64Result::decoded: break;
    }
    // Frees the encoded text before the long work starts.
    base64.clear();
    auto work = async::onPool<Outcome>([bytes = std::move(bytes), stop] { return describe(bytes, stop); });
    Outcome outcome = co_await std::move(work);
    if (auto *error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    co_return std::get<QString>(std::move(outcome));
}

}  // namespace pellix::tools::BuiltInImageTool
