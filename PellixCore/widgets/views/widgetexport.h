#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QPainter;
class QQuickItem;

namespace pellix::widgets {

class WidgetBlock;

// A widget as a PNG: the export card (640 points wide, padded 16, white or black, in its own
// appearance) rendered at 3 pixels a point, so 1920 pixels wide; a card too tall for the pixel
// cap is rendered at a smaller scale instead.
namespace WidgetExport {

inline constexpr double cardWidth = 640;
inline constexpr double scale = 3;
inline constexpr double maxPixels = 16'000'000;  // 64 MB of RGBA

// The scale a card of this size is rendered at: 3, or less to stay within maxPixels.
double scaleFor(const QSizeF &cardSize);

// Renders block's export card beside host, in host's window, and calls done on the main thread
// with the PNG bytes, or nothing when the card cannot be rendered (no window, no frame, no image).
void pngData(QQuickItem *host, const WidgetBlock *block, bool dark, std::function<void(std::optional<QByteArray>)> done);

// PNG bytes of an image; nothing when it is null or cannot be encoded.
std::optional<QByteArray> pngData(const QImage &image);
// An ARGB image of the size in whole pixels (none below one pixel a side), cleared to
// transparent, after draw has painted it with the origin at the top left.
QImage renderImage(const QSizeF &pixels, const std::function<void(QPainter &)> &draw);

}  // namespace WidgetExport

// The colours the widget views draw with, for the appearance they are given (the export card's
// appearance is its own, not the application's).
class WidgetColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(bool increaseContrast READ increaseContrast WRITE setIncreaseContrast NOTIFY changed)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor statusWarning READ statusWarning NOTIFY changed)
    Q_PROPERTY(QColor fill6 READ fill6 NOTIFY changed)  // primary at 6 %: cards, tiles, fallbacks
    Q_PROPERTY(QColor fill5 READ fill5 NOTIFY changed)  // primary at 5 %: the pending view
    Q_PROPERTY(QColor divider READ divider NOTIFY changed)

public:
    using QObject::QObject;
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool increaseContrast() const { return m_increaseContrast; }
    void setIncreaseContrast(bool on);
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor statusWarning() const;
    QColor fill6() const;
    QColor fill5() const;
    QColor divider() const;

Q_SIGNALS:
    void changed();

private:
    bool m_dark = false;
    bool m_increaseContrast = false;
};

}  // namespace pellix::widgets
