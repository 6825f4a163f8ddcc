#pragma once

#include "imagegen/imagegennetwork.h"
#include "imagegen/imagegenprovider.h"

namespace pellix::imagegen {

// Gemini's content generation with the stored "gemini" key; the picture comes out of the
// reply's inline data. No option is sent.
class GeminiImageGenProvider final : public ImageGenProvider {
public:
    explicit GeminiImageGenProvider(ImageGenNetwork network, QString iconSystemName = QStringLiteral("sparkles"));

    // "gemini-2.5-flash-image-preview" -> "Gemini 2.5 Flash Image (Preview)"
    static QString modelDisplayName(const QString &id);

    QString id() const override { return QStringLiteral("gemini"); }
    QString displayName() const override { return QStringLiteral("Gemini"); }
    QString iconSystemName() const override { return m_icon; }
    bool isConfigured() const override;
    QCoro::Task<QList<ImageGenModelOption>> availableModels() override;
    QCoro::Task<QByteArray> generate(QString prompt, QString modelId, ImageGenOptions options,
                                     std::stop_token stop = {}) override;

private:
    ImageGenNetwork m_network;
    QString m_icon;
};

}  // namespace pellix::imagegen
