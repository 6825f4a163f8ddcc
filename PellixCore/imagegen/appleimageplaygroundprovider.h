#pragma once

#include "imagegen/imagegenprovider.h"

namespace pellix::imagegen {

// Image Playground has no counterpart on this system: never configured, no styles, and
// generating fails with the sentence about the system it needs.
class AppleImagePlaygroundProvider final : public ImageGenProvider {
public:
    static const QString unsupportedSystemText;

    QString id() const override { return QStringLiteral("apple_playground"); }
    QString displayName() const override { return QStringLiteral("Apple Image Playground"); }
    QString iconSystemName() const override { return QStringLiteral("paintpalette.fill"); }
    bool isConfigured() const override { return false; }
    QCoro::Task<QList<ImageGenModelOption>> availableModels() override;
    QCoro::Task<QByteArray> generate(QString prompt, QString modelId, ImageGenOptions options,
                                     std::stop_token stop = {}) override;
};

}  // namespace pellix::imagegen
