/*
 * Shows formulas in two ways: as rich-text markup whose image tag names a stored bitmap, and as a
 * Quick item that paints its own. For markup, the presenter typesets and renders the formula, pads
 * it to sit on the text's baseline, stores it under a hash and returns the tag; Qt later asks the
 * image provider for that id. The provider must therefore read the same store the presenter writes
 * to. The item typesets again whenever an input changes and keeps the bitmap for paint.
 */
#include "mathviews.h"

#include "design/pelcolortable.h"
#include "design/pelqmltokens.h"
#include "design/peltheme.h"
#include "mathspeech.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace pellix::mathviews {

QColor formulaColor(bool dark) {
    return dark ? QColor(Qt::white) : QColor(Qt::black);
}

QColor secondaryTextColor(bool dark) {
// Expands the colour table into a chain of comparisons that returns at the matching token. The
// high-contrast values are not used; grey is the answer if the table has no such token.
#define PX_SECONDARY(token, path, light, darkValue, hcLight, hcDark, a1, a2, a3, a4) \
    if (QByteArrayView(#token) == "textSecondary") return QColor::fromRgb(dark ? darkValue : light);
    PEL_COLOR_TOKENS(PX_SECONDARY)
#undef PX_SECONDARY
    return QColor(Qt::gray);
}

QString pendingText(const QString &partial) {
    // Trims first and then keeps the end, so a 1000-character partial shows its last 300
    // characters.
    return partial.trimmed().right(300);
}

void MathImageStore::insert(const QString &id, const QImage &image) {
    QMutexLocker locker(&m_lock);
    m_images.insert(id, new QImage(image));
}

QImage MathImageStore::image(const QString &id) {
    QMutexLocker locker(&m_lock);
    const QImage *found = m_images.object(id);
    // Copied while the lock is held, since the pointer leads into the store and an insert from
    // another thread could invalidate it. An unknown id gives a null image.
    return found ? *found : QImage();
}

// The requested size is ignored: the bitmap was already made for its device pixel ratio, and size
// reports its pixels.
QImage MathImageProvider::requestImage(const QString &id, QSize *size, const QSize &) {
    const QImage image = m_images->image(id);
    if (size) *size = image.size();
    return image;
}

void installMathImageProvider(QQmlEngine &engine, std::shared_ptr<MathImageStore> images) {
    // The first provider stays for the engine's life unless removed elsewhere; a later call with a
    // different store changes nothing. The engine takes ownership of the provider.
    if (!engine.imageProvider(QString::fromLatin1(MathImageProvider::providerName)))
        engine.addImageProvider(QString::fromLatin1(MathImageProvider::providerName),
                                new MathImageProvider(std::move(images)));
}

// Keeps a pointer to the store, which must outlive the presenter. A ratio that is zero, negative
// or NaN becomes 1.
MathFormulaPresenter::MathFormulaPresenter(MathImageStore &images, QFont bodyFont, double pointSize, double scaleMath,
                                           bool dark, qreal devicePixelRatio)
    : m_images(&images), m_font(std::move(bodyFont)), m_pointSize(pointSize), m_scaleMath(scaleMath), m_dark(dark),
      m_dpr(devicePixelRatio > 0 ? devicePixelRatio : 1) {}

QString MathFormulaPresenter::inlineMarkup(const QString &tex) const {
    const auto result = MathTypesetter::typeset(tex, MathTypesetter::Mode::Inline, formulaPointSize(),
                                                formulaColor(m_dark), m_dpr);
    QImage bitmap = result ? result->image->render(m_dpr) : QImage();
    if (bitmap.isNull()) {
        // Falls back to the source between dollar signs. It is escaped so that "a<b" is not read
        // as a tag, and appended after arg so that a "%1" in the formula is not replaced.
        return QStringLiteral("<span style=\"font-family:monospace; color:%1\">$").arg(secondaryTextColor(m_dark).name()) +
               tex.toHtmlEscaped() + QStringLiteral("$</span>");
    }
    // A middle-aligned image in rich text stands (h + x)/2 above the baseline and (h - x)/2 below,
    // x half the x-height of the surrounding font, and Qt Quick centres it on the line box. An image
    // at least as tall as the font's own line makes that box its own, so padding it to the split
    // puts the formula's baseline on the text's, and the line grows by the formula's real depth.
    const QFontMetricsF metrics(m_font);
    const double split = QFontMetrics(m_font).xHeight() / 2.0;
    // The image's baseline lies descent + 1 above its bottom edge (its height is rounded up).
    const double below = result->descent + 1, above = result->image->size().height() - below;
    // The first two bounds make room for the formula above and below its baseline, the last two
    // make the image at least as tall as the font's line. With split 4, above 12, below 5, ascent
    // 13 and descent 4 they are 20, 14, 23 and 13, so the height is 23.
    const int height = int(std::ceil(std::max({2 * above - split, 2 * below + split, 2 * metrics.ascent() - split + 1,
                                                2 * metrics.descent() + split + 1})));
    // Not negative, thanks to the first bound above. In the same example it is 13.5 - 12 = 1.5,
    // which puts the baseline 13.5 below the top.
    const double padTop = (height + split) / 2 - above;
    const int width = result->image->size().width();
    QImage padded(QSize(int(std::ceil(width * m_dpr)), int(std::ceil(height * m_dpr))),
                  QImage::Format_ARGB32_Premultiplied);
    padded.setDevicePixelRatio(m_dpr);
    padded.fill(Qt::transparent);
    {
        // Scoped so that painting has ended before the bitmap goes to the store.
        QPainter painter(&padded);
        painter.drawImage(QPointF(0, padTop), bitmap);
    }
    // The padding depends on the surrounding font, which cacheKey does not include, so height and
    // padTop are added. Without them the same formula in a heading and in body text could share
    // one id and overwrite each other's bitmap.
    const QString key = MathTypesetter::cacheKey(MathTypesetter::normalise(tex), MathTypesetter::Mode::Inline,
                                                 formulaPointSize(), formulaColor(m_dark), m_dpr) +
                        QStringLiteral("|%1|%2").arg(height).arg(padTop);
    const QString id = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    m_images->insert(id, padded);
    // Width and height are in points, not the bitmap's pixels, so a high-density image is not
    // shown enlarged.
    return QStringLiteral("<img src=\"image://%1/%2\" width=\"%3\" height=\"%4\" align=\"middle\"/>")
        .arg(QString::fromLatin1(MathImageProvider::providerName), id)
        .arg(width)
        .arg(height);
}

QString MathFormulaPresenter::describe(const QString &tex) const {
    return MathSpeech::describe(tex);
}

// Built afresh for each call, so a change of theme, type scale or pixel ratio shows in the next
// markup made; markup already returned keeps its old image.
MathFormulaPresenter ThemedMathFormulaPresenter::current(chatviews::FormulaText text) const {
    using T = chatviews::FormulaText;
    using design::PelFontWeight;
    using design::PelTextStyle;
    const auto spec = [text]() -> design::PelFontSpec {
        switch (text) {
        case T::heading1: return {PelTextStyle::title2, PelFontWeight::bold, design::PelFontDesign::standard};
        case T::heading2: return {PelTextStyle::title3, PelFontWeight::bold, design::PelFontDesign::standard};
        case T::heading3: return {PelTextStyle::headline, PelFontWeight::semibold, design::PelFontDesign::standard};
        case T::heading4: return {PelTextStyle::subheadline, PelFontWeight::semibold, design::PelFontDesign::standard};
        case T::tableHeader: return {PelTextStyle::callout, PelFontWeight::semibold, design::PelFontDesign::standard};
        case T::tableCell: return design::PelFont::callout;
        case T::body: break;
        }
        return design::PelFont::body;
    }();
    // Formulas start from the body size and grow by the text's factor, not by its font.
    const double scale = m_theme.typeScale();
    const double bodySize = design::PelFontTokens::make(design::PelFont::body, scale).pixelSize();
    // The font goes in for its metrics, which align the image with the text. The application's
    // ratio is the highest among the screens, so the bitmap is sharp on each of them.
    return MathFormulaPresenter(*m_images, design::PelFontTokens::make(spec, scale), bodySize, chatviews::formulaScale(text),
                                m_theme.dark(), qGuiApp->devicePixelRatio());
}

QString ThemedMathFormulaPresenter::inlineMarkup(const QString &tex) const { return current().inlineMarkup(tex); }

QString ThemedMathFormulaPresenter::inlineMarkupIn(const QString &tex, chatviews::FormulaText text) const {
    return current(text).inlineMarkup(tex);
}

QString ThemedMathFormulaPresenter::describe(const QString &tex) const { return MathSpeech::describe(tex); }

MathFormulaItem::MathFormulaItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void MathFormulaItem::setTex(const QString &tex) {
    if (tex == m_tex) return;
    m_tex = tex;
    // Updated before retypeset, which emits formulaChanged, so a handler already finds the new
    // spoken text.
    m_spoken = MathSpeech::describe(tex);
    retypeset();
    Q_EMIT texChanged();
}

void MathFormulaItem::setDisplayMode(bool on) {
    if (on == m_display) return;
    m_display = on;
    retypeset();
}

void MathFormulaItem::setPointSize(double size) {
    if (size == m_pointSize) return;
    m_pointSize = size;
    retypeset();
}

void MathFormulaItem::setDark(bool dark) {
    if (dark == m_dark) return;
    m_dark = dark;
    retypeset();
}

void MathFormulaItem::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickPaintedItem::itemChange(change, value);
    // The window supplies the pixel ratio, so entering another scene or a change of ratio makes
    // the old bitmap the wrong resolution.
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) retypeset();
}

// Leaves m_result and m_bitmap both set or both empty, and signals even when the formula fails.
// Outside a window the ratio is 1.
void MathFormulaItem::retypeset() {
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1;
    m_result = m_tex.isEmpty() ? std::nullopt
                               : MathTypesetter::typeset(m_tex, m_display ? MathTypesetter::Mode::Display
                                                                          : MathTypesetter::Mode::Inline,
                                                         m_pointSize, formulaColor(m_dark), dpr);
    m_bitmap = m_result ? m_result->image->render(dpr) : QImage();
    // Rendering can fail after a successful layout, for instance at a ratio above 8; the result is
    // dropped so that it does not claim a formula that cannot be painted.
    if (m_bitmap.isNull()) m_result.reset();
    const QSize s = m_result ? m_result->image->size() : QSize();
    setImplicitSize(s.width(), s.height());
    // Needed besides the size change, because a new colour can leave the size as it was.
    update();
    Q_EMIT formulaChanged();
}

void MathFormulaItem::paint(QPainter *painter) {
    // Drawn from the bitmap made on the main thread: paint may run on the render thread.
    if (!m_bitmap.isNull()) painter->drawImage(QPointF(0, 0), m_bitmap);
}

void MathFormulaItem::copyLatex() const {
    if (auto *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        // Copies the source as it was set, not the normalised form.
        clipboard->setText(m_tex);
    }
}

void MathPendingText::setPartial(const QString &p) {
    if (p == m_partial) return;
    m_partial = p;
    Q_EMIT changed();
}

}  // namespace pellix::mathviews
