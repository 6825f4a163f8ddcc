#pragma once

#include "imagetools/imagetoolprovider.h"

#include <QImage>

namespace pellix::imagetools {

// Cuts the subject out of a picture: the background becomes transparent, the picture keeps its
// size and its colours are premultiplied by the soft mask. No download: the subject is found
// by the fine-grained static saliency (thresholded by Otsu) seeding GrabCut, else by the
// person cascades' boxes as GrabCut's rectangle; edges are softened by a guided filter.
class BackgroundRemovalToolProvider : public ImageToolProvider {
public:
    QString id() const override { return QStringLiteral("removeBackground"); }
    QString displayName() const override { return QStringLiteral("Remove Background"); }
    QString iconName() const override { return QStringLiteral("person.and.background.dotted"); }
    QList<ToolModelVariant> availableVariants() const override { return {}; }
    // Runs on the pool; the variant and the mask are ignored.
    QCoro::Task<QImage> process(QImage image, QString variantId, std::optional<QImage> mask) override;

    // A grey mask of the source's size (white is the subject); invalidInput when none is found.
    static QImage subjectMask(const QImage &source);
    // The source over a transparent ground: colour times m / 255 (truncated), alpha m.
    static QImage compose(const QImage &source, const QImage &mask);
};

}  // namespace pellix::imagetools
