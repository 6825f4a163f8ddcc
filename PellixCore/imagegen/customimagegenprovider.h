#pragma once

#include "imagegen/imagegennetwork.h"
#include "imagegen/imagegenprovider.h"

namespace pellix::imagegen {

// One of the user's OpenAI-compatible servers. Its address and whether it is on are read from
// the address book at every call, so its key never goes to an address the user has replaced.
class CustomImageGenProvider final : public ImageGenProvider {
public:
    // baseURL is what the server had when the provider was made; it is used only without a book.
    CustomImageGenProvider(ImageGenNetwork network, QString customProviderId, QString baseURL, QString name);

    // Trimmed, every trailing "/" removed.
    static QString normalisedBaseURL(const QString &baseURL);

    const QString &customProviderId() const { return m_customProviderId; }
    QString id() const override { return QStringLiteral("custom-") + m_customProviderId; }
    QString displayName() const override { return m_name; }
    QString iconSystemName() const override { return QStringLiteral("server.rack"); }
    bool isConfigured() const override { return true; }
    bool supportsAdvancedParameters() const override { return true; }
    QCoro::Task<QList<ImageGenModelOption>> availableModels() override;
    QCoro::Task<QByteArray> generate(QString prompt, QString modelId, ImageGenOptions options,
                                     std::stop_token stop = {}) override;

private:
    // Nothing when the server is turned off or has no address.
    std::optional<QString> currentBaseURL() const;

    ImageGenNetwork m_network;
    QString m_customProviderId, m_baseURL, m_name;
};

}  // namespace pellix::imagegen
