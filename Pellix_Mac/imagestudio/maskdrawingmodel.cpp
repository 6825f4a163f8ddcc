/*
 * Collects pointer strokes and an optional subject mask, and renders them into one mask for the
 * owner's callback. Points gather in the current path until endStroke() turns them into a stroke
 * and starts a rebuild; picking a subject replaces the strokes and does the same. Detection,
 * subject masks and rendering run on the pool with copies or shared data, and the members are
 * changed back on the main thread. Two counters let late results be recognised and dropped.
 * appeared() has to deliver subjects before selectSubject() can do anything.
 */
#include "Pellix_Mac/imagestudio/maskdrawingmodel.h"

#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "imagetools/backgroundremoval.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <exception>

namespace pellix::imagestudio {

using studio::MaskRasterizer::Stroke;

SubjectDetector foregroundSubjectDetector() {
    return [](const QImage &image) -> std::optional<SubjectLift> {
        QImage subject;
        try {
            subject = imagetools::BackgroundRemovalToolProvider::subjectMask(image);
        } catch (const std::exception &) {
            return std::nullopt;  // nothing found, or the picture could not be read
        }
        if (subject.isNull()) return std::nullopt;
        const int w = image.width(), h = image.height();
        SubjectLift lift;
        lift.instances = {1};
        // Holds the found subject and the picture's size, not the picture itself. Index 1 is the
        // sole one offered, so any other gives no mask.
        lift.mask = [subject, w, h](int instance) -> std::optional<QImage> {
            if (instance != 1) return std::nullopt;
            return studio::MaskRasterizer::grayMask(subject, w, h);
        };
        return lift;
    };
}

MaskDrawingModel::MaskDrawingModel(QImage sourceImage, std::function<void(std::optional<QImage>)> onMaskChanged,
                                   Options options, QObject *parent)
    : QObject(parent), m_source(std::move(sourceImage)), m_onMaskChanged(std::move(onMaskChanged)),
      m_options(std::move(options)) {
    if (!m_options.render)
        m_options.render = [](int w, int h, QSizeF canvas, std::vector<Stroke> strokes, std::optional<QImage> seeded) {
            return studio::MaskRasterizer::render(w, h, canvas, strokes, seeded);
        };
}

void MaskDrawingModel::setBrushSize(double size) {
    // Clamped before the comparison, so asking for 200 while the brush is at 80 changes nothing
    // and sends no signal.
    size = std::clamp(size, minimumBrush, maximumBrush);
    if (size == m_brushSize) return;
    m_brushSize = size;
    Q_EMIT changed();
}

void MaskDrawingModel::setIsErasing(bool erasing) {
    if (erasing == m_isErasing) return;
    m_isErasing = erasing;
    Q_EMIT changed();
}

QVariantList MaskDrawingModel::subjects() const {
    QVariantList rows;
    int position = 0;
    // Labels count positions while ids keep the detector's indices: instances 2 and 5 show as
    // objects 1 and 2, but selectSubject() needs the 2 or the 5.
    for (int instance : m_instances)
        rows.append(QVariantMap{{QStringLiteral("id"), instance},
                                {QStringLiteral("label"), QStringLiteral("Select object %1").arg(++position)}});
    return rows;
}

void MaskDrawingModel::addPoint(double x, double y) {
    m_currentPath.emplace_back(x, y);
    Q_EMIT overlayChanged();
}

void MaskDrawingModel::endStroke(double canvasWidth, double canvasHeight) {
    if (m_currentPath.empty()) return;  // a release without a press
    m_strokes.push_back(Stroke{std::move(m_currentPath), m_isErasing, m_brushSize});
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // stroke.
    m_currentPath.clear();
    // Remembered because selectSubject() rebuilds later without being told a canvas size.
    m_canvasSize = QSizeF(canvasWidth, canvasHeight);
    Q_EMIT overlayChanged();
    rebuildMask(m_canvasSize);
}

void MaskDrawingModel::rebuildMask(QSizeF canvas) {
    // Each rebuild renders the full stroke list, so the newest covers all before it. If rebuilds 4
    // and 5 overlap, the result of 4 is dropped even when it finishes last.
    const quint64 generation = ++m_rebuildGeneration;
    QPointer<MaskDrawingModel> self(this);
    async::spawnOnMain([self, generation, canvas, render = m_options.render, strokes = m_strokes, seeded = m_seededMask,
                        w = m_source.width(), h = m_source.height()](std::stop_token) -> QCoro::Task<void> {
        auto rendering = async::onPool<std::optional<QImage>>(
            [render, w, h, canvas, strokes, seeded] { return render(w, h, canvas, strokes, seeded); });
        const std::optional<QImage> mask = co_await std::move(rendering);
        // A render that yields nothing is not reported, so the owner keeps the mask it had.
        if (!self || generation != self->m_rebuildGeneration || !mask) co_return;
        if (self->m_onMaskChanged) self->m_onMaskChanged(*mask);
    });
}

void MaskDrawingModel::clear() {
    // Both counters move on, so neither a render nor a subject mask still under way can bring back
    // what is being cleared. Brush size and erase mode stay.
    ++m_rebuildGeneration;
    ++m_selectionGeneration;
    m_strokes.clear();
    m_currentPath.clear();
    m_seededMask.reset();
    Q_EMIT changed();
    Q_EMIT overlayChanged();
    if (m_onMaskChanged) m_onMaskChanged(std::nullopt);
}

void MaskDrawingModel::selectSubject(int instance) {
    if (!m_lift) return;
    const quint64 generation = ++m_selectionGeneration;
    QPointer<MaskDrawingModel> self(this);
    // The job shares ownership of the lift, so a new detection may replace m_lift while the mask
    // is being computed.
    async::spawnOnMain([self, generation, instance, lift = m_lift](std::stop_token) -> QCoro::Task<void> {
        auto masking = async::onPool<std::optional<QImage>>([lift, instance] { return lift->mask(instance); });
        const std::optional<QImage> mask = co_await std::move(masking);
        if (!self || !mask || generation != self->m_selectionGeneration) co_return;
        self->m_seededMask = *mask;
        self->m_strokes.clear();
        self->m_currentPath.clear();
        Q_EMIT self->changed();
        Q_EMIT self->overlayChanged();
        // Starts a new rebuild generation, which also outdates renders of the strokes just
        // removed.
        self->rebuildMask(self->m_canvasSize);
    });
}

void MaskDrawingModel::appeared() {
    if (!m_options.detector) return;
    QPointer<MaskDrawingModel> self(this);
    async::spawnOnMain([self, detector = m_options.detector, image = m_source](std::stop_token) -> QCoro::Task<void> {
        auto lifting = async::onPool<std::optional<SubjectLift>>([detector, image] { return detector(image); });
        std::optional<SubjectLift> lift = co_await std::move(lifting);
        if (!self) co_return;
        if (lift && !lift->instances.empty()) {
            // Sorted so that the row order, and with it the numbering in subjects(), does not
            // depend on the order the detector returned.
            std::sort(lift->instances.begin(), lift->instances.end());
            // Copied before the lift is moved from on the next line.
            self->m_instances = lift->instances;
            self->m_lift = std::make_shared<const SubjectLift>(std::move(*lift));
        } else {
            self->m_instances.clear();
        }
        Q_EMIT self->changed();
    });
}

}  // namespace pellix::imagestudio
