/*
 * Produces a picture for a prompt, from the on-device generator when one is available and
 * otherwise by drawing a procedural placeholder. The placeholder's colours and style are both
 * chosen by looking for words in the lower-cased prompt, and it is then painted and encoded as
 * PNG. The drawing runs on a pool, and its exceptions are carried back to the awaiting coroutine.
 * The keyword choice is repeatable, but the abstract and noise styles use random numbers, so their
 * pixels differ between calls.
 */
#include "imagegen/imagegenerationservice.h"

#include "async/poolwork.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace pellix::imagegen {

namespace {

struct Keyword {
    const char *word;
    double r, g, b;
};

// The order of this table is the order of the palette, and its first match becomes the main
// colour. Words must be lower case, as they are compared with a lowered prompt.
constexpr Keyword colourTable[] = {
    {"red", 1, 0.23, 0.19},    {"blue", 0, 0.48, 1},       {"green", 0.2, 0.78, 0.35}, {"purple", 0.69, 0.32, 0.87},
    {"orange", 1, 0.58, 0},    {"pink", 1, 0.18, 0.33},    {"yellow", 1, 0.8, 0},      {"teal", 0.19, 0.69, 0.78},
    {"cyan", 0.2, 0.67, 0.86}, {"indigo", 0.35, 0.34, 0.84}, {"brown", 0.64, 0.52, 0.39}, {"black", 0, 0, 0},
    {"white", 1, 1, 1},        {"gray", 0.56, 0.56, 0.58}, {"gold", 1, 0.84, 0},       {"sunset", 1, 0.4, 0.2},
    {"ocean", 0, 0.5, 0.8},    {"forest", 0.13, 0.55, 0.13},
};

// Matches substrings, so "tiles" is found by "tile".
bool containsAny(const QString &text, std::initializer_list<const char *> words) {
    return std::any_of(words.begin(), words.end(), [&](const char *w) { return text.contains(QLatin1String(w)); });
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

// Closed range [low, high]; the system's secure source, unseeded.
double uniform(double low, double high) {
    // Covers an empty range, as when the smallest abstract radius equals the largest.
    if (high <= low) return low;
    // The shift leaves 53 bits, which a double holds exactly; dividing by 2^53 - 1 makes both 0
    // and 1 reachable.
    const double unit = double(QRandomGenerator::system()->generate64() >> 11) / double((quint64(1) << 53) - 1);
    return low + (high - low) * unit;
}

// Needs at least one colour, since it takes the front one and uses the count as a divisor; palette
// guarantees that.
void drawStyle(QPainter &painter, ImageGenerationService::PlaceholderStyle style, const QList<QColor> &colours,
               const QString &lowered, int w, int h) {
    using Style = ImageGenerationService::PlaceholderStyle;
    const QColor first = colours.front();
    const qsizetype count = colours.size();
    switch (style) {
    case Style::gradient: {
        QList<QColor> stops = colours;
        // One colour is doubled so that the division by size - 1 below is not by zero. Three
        // colours land at 0, 0.5 and 1.
        if (stops.size() == 1) stops.append(stops.front());
        QLinearGradient gradient(0, 0, w, h);
        for (qsizetype i = 0; i < stops.size(); ++i) gradient.setColorAt(double(i) / double(stops.size() - 1), stops[i]);
        painter.fillRect(QRectF(0, 0, w, h), gradient);
        break;
    }
    case Style::pattern: {
        painter.fillRect(QRectF(0, 0, w, h), first);
        const bool round = lowered.contains(QLatin1String("circle")) || lowered.contains(QLatin1String("dot"));
        // Cells are 40 pixels wide with a 34-pixel shape inset by 3, leaving gaps of 6. The
        // inclusive bound covers a cut-off last cell: at a width of 100, columns 0 to 2 are drawn
        // and the third runs over the edge.
        for (int r = 0; r <= h / 40; ++r)
            for (int c = 0; c <= w / 40; ++c) {
                // Adding row and column makes equal colours run along diagonals.
                const QColor colour = withAlpha(colours[(c + r) % count], 0.6);
                const QRectF rect(c * 40 + 3, r * 40 + 3, 34, 34);
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                if (round)
                    painter.drawEllipse(rect);
                else
                    painter.fillRect(rect, colour);
            }
        break;
    }
    case Style::abstract: {
        const QColor second = count > 1 ? colours[1] : first;
        // The first colour starts at the focal point, up and left of the middle, and blends
        // towards a circle centred at 70% of each side.
        QRadialGradient gradient(QPointF(0.7 * w, 0.7 * h), std::max(w, h), QPointF(0.3 * w, 0.3 * h), 0);
        gradient.setColorAt(0, first);
        gradient.setColorAt(1, second);
        painter.fillRect(QRectF(0, 0, w, h), gradient);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 15; ++i) {
            painter.setBrush(withAlpha(colours[i % count], 0.25));
            // For a width of 1000 the radius lies between 30 and 400; for 64, 0.4 * w is 25.6, so
            // it is always 30.
            const double radius = uniform(30, std::max(0.4 * w, 30.0));
            // The position is the ellipse's top-left corner; starting at minus one radius lets
            // circles hang over the left and top edges.
            const double x = uniform(-radius, w);
            const double y = uniform(-radius, h);
            painter.drawEllipse(QRectF(x, y, 2 * radius, 2 * radius));
        }
        break;
    }
    case Style::noise: {
        painter.fillRect(QRectF(0, 0, w, h), first);
        // Counts whole 4-pixel cells. A width of 130 gives 32 columns, and the last 2 pixels keep
        // the background colour.
        const int rows = int(h * 0.25), columns = int(w * 0.25);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                // Darkens the chosen colour by a random share; at half opacity the background
                // still shows through.
                const double b = uniform(0, 1);
                const QColor colour = colours[qsizetype(QRandomGenerator::system()->bounded(quint32(count)))];
                painter.fillRect(QRectF(c * 4, r * 4, 4, 4),
                                 QColor::fromRgbF(float(colour.redF() * b), float(colour.greenF() * b),
                                                  float(colour.blueF() * b), 0.5f));
            }
        break;
    }
    }
}

}  // namespace

QString ImageGenerationService::ImageGenError::errorDescription() const {
    return m_case == Case::encodingFailed ? QStringLiteral("Failed to encode generated image")
                                          : QStringLiteral("Image generation model not downloaded");
}

// Returns string literals, so the pointer stays valid after the exception is gone and nothing is
// allocated.
const char *ImageGenerationService::ImageGenError::what() const noexcept {
    return m_case == Case::encodingFailed ? "Failed to encode generated image" : "Image generation model not downloaded";
}

ImageGenerationService::ImageGenerationService(std::shared_ptr<LocalImageGenerating> local) : m_local(std::move(local)) {}

// Collects each table match, in table order rather than prompt order: "ocean blue" gives blue
// first, then ocean. Without a match three fixed colours are used, so the result is never empty.
QList<QColor> ImageGenerationService::palette(const QString &prompt) {
    const QString lowered = prompt.toLower();
    QList<QColor> colours;
    for (const auto &k : colourTable)
        if (lowered.contains(QLatin1String(k.word))) colours.append(QColor::fromRgbF(float(k.r), float(k.g), float(k.b)));
    if (colours.isEmpty())
        colours = {QColor::fromRgbF(0.4f, 0.2f, 0.8f), QColor::fromRgbF(0.2f, 0.6f, 0.9f), QColor::fromRgbF(0.9f, 0.3f, 0.5f)};
    return colours;
}

// The first matching group wins, so "abstract pattern" gives the pattern style.
ImageGenerationService::PlaceholderStyle ImageGenerationService::style(const QString &prompt) {
    const QString lowered = prompt.toLower();
    if (containsAny(lowered, {"pattern", "tile", "repeat"})) return PlaceholderStyle::pattern;
    if (containsAny(lowered, {"abstract", "art", "creative"})) return PlaceholderStyle::abstract;
    if (containsAny(lowered, {"noise", "texture", "grain"})) return PlaceholderStyle::noise;
    return PlaceholderStyle::gradient;
}

QByteArray ImageGenerationService::placeholderImage(const QString &prompt, int width, int height) {
    // A request for 5000x10 is drawn at 2048x64; zero and negative sides become 64.
    const int w = std::clamp(width, 64, 2048), h = std::clamp(height, 64, 2048);
    QImage canvas(w, h, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.isNull()) throw ImageGenError(ImageGenError::Case::encodingFailed);
    // A new QImage has undefined pixels, so it must be filled before painting.
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the canvas is saved.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        drawStyle(painter, style(prompt), palette(prompt), prompt.toLower(), w, h);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !canvas.save(&buffer, "PNG") || png.isEmpty())
        throw ImageGenError(ImageGenError::Case::encodingFailed);
    return png;
}

QCoro::Task<QByteArray> ImageGenerationService::placeholderImageOffThread(QString prompt, int width, int height) {
    // Lives in the coroutine's frame, which stays suspended while the pool work writes to it by
    // reference. It is read only after the wait, where the error is thrown again for the caller.
    std::exception_ptr failure;
    std::function<QByteArray()> work = [prompt, width, height, &failure]() -> QByteArray {
        try {
            return placeholderImage(prompt, width, height);
        } catch (...) {
            failure = std::current_exception();
            return {};
        }
    };
    auto drawing = async::onPool<QByteArray>(std::move(work));
    QByteArray png = co_await std::move(drawing);
    if (failure) std::rethrow_exception(failure);
    co_return png;
}

bool ImageGenerationService::hasDownloadedModels() const { return m_local && m_local->isAvailable(); }

QCoro::Task<tools::ImageGenerating::Image> ImageGenerationService::generate(QString prompt, int width, int height,
                                                                            std::stop_token stop) {
    if (hasDownloadedModels()) {
        // This copy of the shared pointer keeps the generator alive through the wait.
        auto local = m_local;
        std::optional<QByteArray> drawn;
        try {
            LocalImageRequest request;
            request.prompt = prompt;
            auto running = local->generate(std::move(request), {}, stop);
            drawn = co_await std::move(running);
        } catch (...) {
            // Any on-device failure gives the procedural picture instead.
        }
        // Empty when the attempt threw, which leads on to the placeholder. The flag beside the
        // bytes is false for an on-device picture and true for a procedural one.
        if (drawn) co_return Image{*drawn, false};
    }
    auto drawing = placeholderImageOffThread(prompt, width, height);
    QByteArray png = co_await std::move(drawing);
    co_return Image{std::move(png), true};
}

}  // namespace pellix::imagegen
