#pragma once

#include "mathengine/mtexception.h"
#include "mathengine/mtmathlistdisplay.h"

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <optional>
#include <type_traits>

class QPainter;

namespace pellix::mathviews {

// A laid-out formula, drawn on demand at whatever resolution it is shown. Main thread only.
class MathImage {
public:
    MathImage(mathengine::MTMathListDisplayPtr display, QSize size) : m_display(std::move(display)), m_size(size) {}
    QSize size() const { return m_size; }  // whole points
    // The formula with its top-left corner at topLeft; false off the main thread.
    bool draw(QPainter &painter, QPointF topLeft = {}) const;
    // Rasterised at a device pixel ratio; a null image off the main thread.
    QImage render(qreal devicePixelRatio) const;

private:
    mathengine::MTMathListDisplayPtr m_display;
    QSize m_size;
};

struct TypesetMath {
    std::shared_ptr<const MathImage> image;  // 1 point of margin on every side
    double ascent = 0, descent = 0, width = 0;
    double height() const { return ascent + descent; }
    QSizeF size() const { return {width + 2, ascent + descent + 2}; }
};

// The engine's exceptions end here: the body's result, or none when the engine raised.
template <typename Body>
auto withEngineExceptionGuard(Body &&body) -> std::invoke_result_t<Body &> {
    std::invoke_result_t<Body &> result;
    if (!mathengine::PXObjCExceptionCatcher::runGuarded([&] { result = body(); },
                                                        static_cast<mathengine::MTGuardError *>(nullptr)))
        return std::nullopt;
    return result;
}

// Between reply LaTeX and the engine: rewrites what the engine lacks, refuses what is too big,
// typesets into images with line metrics, and remembers results (failures too).
class MathTypesetter {
public:
    enum class Mode { Inline, Display };
    static QString rawValue(Mode mode) { return mode == Mode::Inline ? QStringLiteral("inline") : QStringLiteral("display"); }
    static std::optional<Mode> modeFromRawValue(const QString &raw);

    static constexpr qsizetype maxSourceLength = 2000;
    static constexpr int maxNesting = 24;
    static constexpr int cacheLimit = 400;

    static QString normalise(const QString &latex);
    static bool isTypesettable(const QString &latex);
    static bool parses(const QString &latex);
    // Main thread only.
    static std::optional<TypesetMath> typeset(const QString &latex, Mode mode, double pointSize, const QColor &color,
                                              double scale);
    static void resetCache();
    static int typesetCount();
    static QString colorKey(const QColor &color);
    static QString cacheKey(const QString &normalised, Mode mode, double pointSize, const QColor &color, double scale);
};

}  // namespace pellix::mathviews
