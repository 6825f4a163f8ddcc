#pragma once

#include "imagetools/imagetoolprovider.h"
#include "imagetools/networktools.h"

#include <QImage>
#include <QRectF>

#include <functional>
#include <vector>

namespace pellix::imagetools {

// Repairs the faces of a photo: each face box is cut out, stretched to 512 × 512, restored by
// RestoreFormer++ and pasted back into its box; everything outside the boxes is kept.
class RestoreFacesToolProvider : public ImageToolProvider {
public:
    // At most this many faces, the largest first, each at least minFaceSide pixels wide and
    // high: every face costs a full network pass.
    static constexpr int maxFaces = 20;
    static constexpr int minFaceSide = 24;
    static constexpr int faceSide = 512;

    // Face boxes in the picture's pixels, origin top left, in any order.
    using FaceDetector = std::function<std::vector<QRectF>(const QImage &)>;

    // No detector: the frontal and profile cascades.
    explicit RestoreFacesToolProvider(ToolNetworks networks, FaceDetector detector = {});

    QString id() const override { return QStringLiteral("restoreFaces"); }
    QString displayName() const override { return QStringLiteral("Restore Faces"); }
    QString iconName() const override { return QStringLiteral("face.smiling"); }
    QList<ToolModelVariant> availableVariants() const override;
    // The mask is not used. The result has the photo's size.
    QCoro::Task<QImage> process(QImage image, QString variantId, std::optional<QImage> mask) override;
    // Checks the stop before it starts and between faces.
    QCoro::Task<QImage> processStoppable(QImage image, QString variantId, std::optional<QImage> mask,
                                         std::stop_token stop) override;

    // The cascades' faces: frontal and profile (both ways) on the working-size picture,
    // overlapping boxes merged, in the picture's pixels.
    static std::vector<QRectF> detectFaceRects(const QImage &image);
    // The boxes the tool restores, in order: big enough, largest first, at most maxFaces.
    static std::vector<QRectF> facesToRestore(std::vector<QRectF> detected);

private:
    ToolNetworks m_networks;
    FaceDetector m_detector;
};

}  // namespace pellix::imagetools
