#pragma once

#include "studio/maskrasterizer.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::imagestudio {

// The subjects a detector found in one picture: their indices, and one subject's mask of the
// picture's size. Both run off the main thread.
struct SubjectLift {
    std::vector<int> instances;
    std::function<std::optional<QImage>(int instance)> mask;
};
using SubjectDetector = std::function<std::optional<SubjectLift>(const QImage &image)>;

// The background tool's subject finder as a detector: one subject (index 1) when it finds one.
SubjectDetector foregroundSubjectDetector();

// The mask editor's state: strokes in canvas points, the chosen subject's mask, brush and erase
// mode. Each finished stroke and each chosen subject is rasterised off the main thread and
// reported, unless a later rebuild or Clear started meanwhile; Clear reports no mask at once.
class MaskDrawingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tool sheet")
    Q_PROPERTY(double brushSize READ brushSize WRITE setBrushSize NOTIFY changed)
    Q_PROPERTY(bool isErasing READ isErasing WRITE setIsErasing NOTIFY changed)
    Q_PROPERTY(QVariantList subjects READ subjects NOTIFY changed)
    Q_PROPERTY(bool hasSubjectMask READ hasSubjectMask NOTIFY changed)
    Q_PROPERTY(QImage sourceImage READ sourceImage CONSTANT)

public:
    using Render = std::function<std::optional<QImage>(int width, int height, QSizeF canvas,
                                                       std::vector<studio::MaskRasterizer::Stroke> strokes,
                                                       std::optional<QImage> seeded)>;
    struct Options {
        SubjectDetector detector;  // none: no subjects are offered
        Render render;             // none: MaskRasterizer::render
    };

    MaskDrawingModel(QImage sourceImage, std::function<void(std::optional<QImage>)> onMaskChanged, Options options,
                     QObject *parent = nullptr);

    static constexpr double minimumBrush = 10;
    static constexpr double maximumBrush = 80;

    const QImage &sourceImage() const { return m_source; }
    double brushSize() const { return m_brushSize; }
    void setBrushSize(double size);
    bool isErasing() const { return m_isErasing; }
    void setIsErasing(bool erasing);
    QVariantList subjects() const;
    bool hasSubjectMask() const { return m_seededMask.has_value(); }
    const std::optional<QImage> &subjectMask() const { return m_seededMask; }
    const std::vector<studio::MaskRasterizer::Stroke> &strokes() const { return m_strokes; }
    const std::vector<QPointF> &currentPath() const { return m_currentPath; }
    QSizeF canvasSize() const { return m_canvasSize; }

    // The pointer over the canvas, in its points: each press or move adds a point; the
    // release ends the stroke (one point for a click) with the canvas's present size.
    Q_INVOKABLE void addPoint(double x, double y);
    Q_INVOKABLE void endStroke(double canvasWidth, double canvasHeight);
    Q_INVOKABLE void clear();
    Q_INVOKABLE void selectSubject(int instance);
    // The view came on screen: the subjects are looked for again.
    Q_INVOKABLE void appeared();

Q_SIGNALS:
    void changed();
    // The overlay's strokes changed (drawn every move; no raster work).
    void overlayChanged();

private:
    void rebuildMask(QSizeF canvas);

    QImage m_source;
    std::function<void(std::optional<QImage>)> m_onMaskChanged;
    Options m_options;
    std::vector<int> m_instances;
    std::shared_ptr<const SubjectLift> m_lift;
    std::optional<QImage> m_seededMask;
    std::vector<studio::MaskRasterizer::Stroke> m_strokes;
    QSizeF m_canvasSize{0, 0};
    quint64 m_rebuildGeneration = 0;
    // Clear and a newer choice outdate a subject still being computed.
    quint64 m_selectionGeneration = 0;
    std::vector<QPointF> m_currentPath;
    double m_brushSize = 30;
    bool m_isErasing = false;
};

}  // namespace pellix::imagestudio
