#pragma once

#include "imagegen/imagegennetwork.h"
#include "imagegen/imagegenprovider.h"

namespace pellix::imagegen {

// An Ollama server through its OpenAI-compatible endpoint; the "ollama" key entry holds the
// server's address. Passes the negative prompt, steps and seed on.
class OllamaImageGenProvider final : public ImageGenProvider {
public:
    explicit OllamaImageGenProvider(ImageGenNetwork network);

    // Trimmed, the default server when empty, "http://" when it names no scheme, no trailing "/".
    static QString normalisedAddress(const QString &stored, const QString &defaultAddress);
    QCoro::Task<QString> serverBaseURL() const;

    QString id() const override { return QStringLiteral("ollama"); }
    QString displayName() const override { return QStringLiteral("Ollama"); }
    QString iconSystemName() const override { return m_icon; }
    bool isConfigured() const override { return true; }
    bool supportsAdvancedParameters() const override { return true; }
    QCoro::Task<QList<ImageGenModelOption>> availableModels() override;
    QCoro::Task<QByteArray> generate(QString prompt, QString modelId, ImageGenOptions options,
                                     std::stop_token stop = {}) override;

private:
    ImageGenNetwork m_network;
    QString m_icon = QStringLiteral("server.rack");
};

}  // namespace pellix::imagegen
