/*
 * Finds the faces in a photo, runs each one through a restoration network at a fixed square size
 * and paints the results onto a copy of the photo. process forwards to processStoppable, which
 * checks the variant and its download, detects on the pool, has facesToRestore filter and rank the
 * boxes, then handles one face at a time. Crops are read from the input while results gather in a
 * second image, so where boxes overlap the later, smaller face lies on top. Failures leave as
 * exceptions.
 */
#include "imagetools/restorefaces.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/toolnetwork.h"
#include "imagetools/visionlibrary.h"

#include "async/poolwork.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace pellix::imagetools {

namespace {

double area(const QRectF &r) { return r.width() * r.height(); }

// Boxes of one face found by several cascades: the larger is kept.
std::vector<QRectF> merged(std::vector<QRectF> boxes) {
    // With the largest first, a kept box is never smaller than the one tested against it, so a
    // single pass is enough to keep the larger of two.
    std::stable_sort(boxes.begin(), boxes.end(), [](const QRectF &a, const QRectF &b) { return area(a) > area(b); });
    std::vector<QRectF> kept;
    for (const QRectF &box : boxes) {
        // The overlap is measured against the smaller box alone. Beside a kept 100 × 100 box at
        // the origin, a 40 × 40 box at (70, 70) shares 900 of its 1600 pixels and is dropped; at
        // (80, 80) it shares 400 and stays.
        const bool same = std::any_of(kept.begin(), kept.end(), [&](const QRectF &k) {
            const QRectF both = k.intersected(box);
            return !both.isEmpty() && area(both) > 0.5 * area(box);
        });
        if (!same) kept.push_back(box);
    }
    return kept;
}

}  // namespace

// An empty std::function tests false, so leaving out the detector selects detectFaceRects and
// m_detector can be called without a check.
RestoreFacesToolProvider::RestoreFacesToolProvider(ToolNetworks networks, FaceDetector detector)
    : m_networks(std::move(networks)), m_detector(detector ? std::move(detector) : FaceDetector(&detectFaceRects)) {}

QList<ToolModelVariant> RestoreFacesToolProvider::availableVariants() const {
    return ToolModelCatalog::variants(id());
}

std::vector<QRectF> RestoreFacesToolProvider::detectFaceRects(const QImage &image) {
    if (image.isNull()) return {};
    const auto entry = VisionLibrary::entry(VisionLibrary::faceBoxesEntry);
    if (!entry) throw ImageToolError::invalidInput(entry.error());
    const QImage working = ImageToolPixels::fitToWorkingSize(image);
    // One factor for each axis, as rounding the working size can make them differ slightly. With a
    // factor of 4, a box at x 10 and 50 wide becomes x 40 and 200 wide.
    const double sx = double(image.width()) / working.width(), sy = double(image.height()) / working.height();
    std::vector<QRect> found;
    if (reinterpret_cast<VisionLibrary::FaceBoxes>(*entry)(working, found) == VisionStatus::outOfMemory)
        throw ImageToolError::outOfMemory();
    std::vector<QRectF> boxes;
    for (const QRect &r : found) boxes.emplace_back(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy);
    return merged(std::move(boxes));
}

std::vector<QRectF> RestoreFacesToolProvider::facesToRestore(std::vector<QRectF> detected) {
    // Written as a negated test so that a box with a NaN side, which fails every comparison, is
    // dropped too.
    std::erase_if(detected, [](const QRectF &r) { return !(r.width() >= minFaceSide && r.height() >= minFaceSide); });
    std::stable_sort(detected.begin(), detected.end(), [](const QRectF &a, const QRectF &b) { return area(a) > area(b); });
    // The cut relies on the sort above: it takes off the smallest faces.
    if (detected.size() > size_t(maxFaces)) detected.resize(size_t(maxFaces));
    return detected;
}

QCoro::Task<QImage> RestoreFacesToolProvider::process(QImage image, QString variantId, std::optional<QImage> mask) {
    // A default stop token never reports a request, so the stop checks of processStoppable do not
    // fire on this path.
    auto running = processStoppable(std::move(image), std::move(variantId), std::move(mask), {});
    QImage result = co_await std::move(running);
    co_return result;
}

QCoro::Task<QImage> RestoreFacesToolProvider::processStoppable(QImage image, QString variantId, std::optional<QImage>,
                                                               std::stop_token stop) {
    // Only this tool's variants: another network's weights never reach RestoreFormer++.
    std::optional<ToolModelVariant> variant;
    for (const ToolModelVariant &v : availableVariants())
        if (v.id == variantId) variant = v;
    if (!variant) throw ImageToolError::invalidInput(QStringLiteral("Unknown restore-faces variant: ") + variantId);
    // Nothing is opened for a missing download.
    if (!m_networks.models || !m_networks.models->isDownloaded(*variant)) throw ImageToolError::modelNotDownloaded();
    const QString path = m_networks.models->modelFilePath(*variant);
    const auto cache = m_networks.cache;
    if (stop.stop_requested()) throw ImageToolCancelled();

    // The closure holds its own detector and image, so the pool thread does not reach into this
    // object.
    std::function<std::vector<QRectF>()> detecting = [detector = m_detector, image] { return facesToRestore(detector(image)); };
    auto detection = async::onPool<std::vector<QRectF>>(std::move(detecting));
    const std::vector<QRectF> faces = co_await std::move(detection);
    if (faces.empty()) throw ImageToolError::invalidInput(QStringLiteral("No faces detected in this photo."));

    QImage current = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (image.width() < 1 || image.height() < 1 || current.isNull())
        throw ImageToolError::invalidInput(QStringLiteral("Compositing failed."));
    bool first = true;
    for (const QRectF &face : faces) {
        // std::exchange yields true once, so the first face skips the check: with three faces the
        // token is read before the second and the third.
        if (!std::exchange(first, false) && stop.stop_requested()) throw ImageToolCancelled();
        // toAlignedRect rounds outwards: x 10.4 and width 10.2 become columns 10 to 20, 11 wide.
        // Clipping to the photo keeps copy from filling the outside with blank pixels.
        const QRect box = face.toAlignedRect().intersected(image.rect());
        if (box.isEmpty()) continue;
        // Always from the photo given, so an overlapping face is restored from the original.
        const QImage crop = image.copy(box);
        if (crop.isNull()) continue;
        // The aspect ratio is given up here and regained when the result is drawn into the same
        // box.
        const QImage stretched = crop.scaled(faceSide, faceSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (stretched.isNull()) continue;
        std::function<std::shared_ptr<ToolNetwork>()> build = [path] { return toolNetworkBuilding().restoreFormer(path); };
        auto restoring = runToolNetwork(cache, variantId, std::move(build), stretched, {});
        const QImage restored = co_await std::move(restoring);
        // The painter begins and ends within one face, so none is active on current while the
        // coroutine is suspended.
        QPainter painter;
        if (!painter.begin(&current)) throw ImageToolError::invalidInput(QStringLiteral("Compositing failed."));
        // Source replaces the box's pixels, alpha included, instead of blending the face over the
        // old ones.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(box), restored);
        painter.end();
    }
    co_return current;
}

}  // namespace pellix::imagetools
