/*
 * Exports a widget as PNG bytes by loading a QML card into the host's window, waiting for that
 * window to end a frame, then grabbing the card as an image. One shared Job carries the card, the
 * callback and the timeout through these steps, and its finish delivers the first result and
 * ignores later ones. Separate helpers paint into a blank image and encode an image as PNG. The
 * colour methods resolve the palette afresh on each read from the dark and contrast settings.
 */
#include "widgets/views/widgetexport.h"

#include "design/pelhexset.h"
#include "viewsupport/setifchanged.h"
#include "widgets/views/widgetblock.h"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>
#include <memory>

namespace pellix::widgets {

namespace WidgetExport {

// A 640 by 1000 card needs 5.76 million pixels at scale 3 and keeps it. A 640 by 4000 card would
// need 23.04 million, so it gets 3 * sqrt(16 / 23.04) = 2.5, which is 1600 by 10000 pixels.
double scaleFor(const QSizeF &cardSize) {
    const double pixels = cardSize.width() * cardSize.height() * scale * scale;
    if (!(pixels > maxPixels)) return scale;
    return scale * std::sqrt(maxPixels / pixels);
}

std::optional<QByteArray> pngData(const QImage &image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

QImage renderImage(const QSizeF &pixels, const std::function<void(QPainter &)> &draw) {
    // Fractions are cut off: 100.9 by 50.2 gives a 100 by 50 image. If a side is below 1, draw is
    // not called.
    const int w = int(pixels.width()), h = int(pixels.height());
    if (!(pixels.width() >= 1) || !(pixels.height() >= 1) || w <= 0 || h <= 0) return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    // A new QImage holds uninitialised pixels, so it must be filled before draw blends onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter);
    return image;
}

namespace {

// One export in flight: the card item, waiting for a frame to lay it out, then for its grab.
struct Job : std::enable_shared_from_this<Job> {
    QPointer<QQuickItem> card;
    QPointer<QQuickWindow> window;
    std::function<void(std::optional<QByteArray>)> done;
    QSharedPointer<QQuickItemGrabResult> grab;
    QMetaObject::Connection frame;
    QTimer timeout;
    bool finished = false;

    // The timeout, a failed grab and a ready grab can all end up here; the flag makes sure done is
    // called once.
    void finish(std::optional<QByteArray> result) {
        if (finished) return;
        finished = true;
        QObject::disconnect(frame);
        timeout.stop();
        if (card) card->deleteLater();
        auto callback = std::move(done);
        // Keeps the job alive until the posted callback has run.
        auto keep = shared_from_this();
        // Posted: the caller never runs inside the grab's signal.
        QTimer::singleShot(0, [callback, result, keep] { callback(result); });
    }

    void grabCard() {
        // The size is read only now because the frame that just ended has laid the card out.
        if (!card || card->width() <= 0 || card->height() <= 0) return finish(std::nullopt);
        const double s = scaleFor(card->size());
        card->setProperty("renderScale", s);
        grab = card->grabToImage(QSize(int(std::round(card->width() * s)), int(std::round(card->height() * s))));
        if (!grab) return finish(std::nullopt);
        auto self = shared_from_this();
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, grab.data(), [self] { self->finish(pngData(self->grab->image())); });
    }
};

}  // namespace

void pngData(QQuickItem *host, const WidgetBlock *block, bool dark, std::function<void(std::optional<QByteArray>)> done) {
    auto job = std::make_shared<Job>();
    job->done = std::move(done);
    QQmlEngine *engine = host ? qmlEngine(host) : nullptr;
    // Early failures go through finish too, so done is posted and never runs before this function
    // returns.
    if (!engine || !host->window() || !block || !block->spec()) return job->finish(std::nullopt);
    job->window = host->window();
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Widgets/qml/WidgetExportCard.qml")));
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("block"), QVariant::fromValue(const_cast<WidgetBlock *>(block))}, {QStringLiteral("dark"), dark}},
        qmlContext(host));
    auto *card = qobject_cast<QQuickItem *>(object);
    if (!card) {
        delete object;
        return job->finish(std::nullopt);
    }
    job->card = card;
    // Out of sight in the host's window: laid out and rendered, never shown.
    card->setParentItem(job->window->contentItem());
    // With a card 640 wide, x is -4 * 640 - 640 = -3200, left of the window's content. The card
    // still needs a parent in a window, or it could not be grabbed.
    card->setPosition(QPointF(-4 * cardWidth - card->width(), 0));
    card->setZ(-1);
    // The render thread may emit this signal; the queued connection moves the grab to the card's
    // thread. The handler disconnects itself, as one frame is enough.
    job->frame = QObject::connect(job->window, &QQuickWindow::afterFrameEnd, card, [job] {
        QObject::disconnect(job->frame);
        job->grabCard();
    }, Qt::QueuedConnection);
    job->timeout.setSingleShot(true);
    // Only for a window that never draws a frame: a tall card in the software renderer on a
    // busy machine takes seconds, and giving up on it would lose the user's export.
    QObject::connect(&job->timeout, &QTimer::timeout, card, [job] { job->finish(std::nullopt); });
    job->timeout.start(30000);
    // Asks for a frame, since an idle window might not draw one and the signal would not come.
    job->window->update();
}

}  // namespace WidgetExport

namespace {
std::optional<design::PelAppearanceName> appearance(bool dark, bool contrast) { return design::bestMatch(dark, contrast); }
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(a));
    return c;
}
}  // namespace

void WidgetColors::setDark(bool dark) {
    if (viewsupport::setIfChanged(m_dark, dark)) Q_EMIT changed();
}
void WidgetColors::setIncreaseContrast(bool on) {
    if (viewsupport::setIfChanged(m_increaseContrast, on)) Q_EMIT changed();
}
QColor WidgetColors::textPrimary() const { return design::PelHexSet::textPrimary.resolve(appearance(m_dark, m_increaseContrast)); }
QColor WidgetColors::textSecondary() const { return design::PelHexSet::textSecondary.resolve(appearance(m_dark, m_increaseContrast)); }
QColor WidgetColors::statusWarning() const { return design::PelHexSet::statusWarning.resolve(appearance(m_dark, m_increaseContrast)); }
QColor WidgetColors::fill6() const { return withAlpha(textPrimary(), 0.06); }
QColor WidgetColors::fill5() const { return withAlpha(textPrimary(), 0.05); }
QColor WidgetColors::divider() const { return withAlpha(textPrimary(), 0.18); }

}  // namespace pellix::widgets
