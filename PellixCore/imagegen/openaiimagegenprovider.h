#pragma once

#include "imagegen/imagegennetwork.h"
#include "imagegen/imagegenprovider.h"

namespace pellix::imagegen {

// OpenAI's images API with the stored "openai" key. Every option is left out of the request.
class OpenAIImageGenProvider final : public ImageGenProvider {
public:
    explicit OpenAIImageGenProvider(ImageGenNetwork network, QString id = QStringLiteral("openai"),
                                    QString displayName = QStringLiteral("OpenAI"),
                                    QString iconSystemName = QStringLiteral("wand.and.stars"));

    // Offered when the fetched list has no image model, or without a key.
    static const QStringList &builtInModels();
    static QString modelDisplayName(const QString &id);

    QString id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    QString iconSystemName() const override { return m_icon; }
    bool isConfigured() const override;
    QCoro::Task<QList<ImageGenModelOption>> availableModels() override;
    QCoro::Task<QByteArray> generate(QString prompt, QString modelId, ImageGenOptions options,
                                     std::stop_token stop = {}) override;

private:
    ImageGenNetwork m_network;
    QString m_id, m_displayName, m_icon;
};

}  // namespace pellix::imagegen
