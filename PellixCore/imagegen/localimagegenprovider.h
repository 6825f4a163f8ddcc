/*
 * Declares the provider that puts on-device models and the built-in picture behind the common
 * image generation interface. It holds a shared runner and three fixed texts, and keeps no state
 * between requests. Callers list the options first and pass the id of one back to a generate call.
 */
#pragma once

#include "imagegen/imagegenprovider.h"
#include "imagegen/localimagegenerating.h"

#include <memory>

namespace pellix::imagegen {

// The on-device back end: every downloaded or imported diffusion model, then the procedural
// picture, which needs no download.
class LocalImageGenProvider final : public ImageGenProvider {
public:
    // Public so that callers can compare ids with it.
    static const ImageGenModelOption placeholderOption;

    // Without a runner only the procedural picture is offered.
    explicit LocalImageGenProvider(std::shared_ptr<LocalImageGenerating> local, QString id = QStringLiteral("local"),
                                   QString displayName = QStringLiteral("On-Device"),
                                   QString iconSystemName = QStringLiteral("iphone.gen3"));

    static ImageGenModelOption option(const LocalImageModel &model);

    QString id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    QString iconSystemName() const override { return m_icon; }
    // True even without a runner, because the built-in picture can still be drawn.
    bool isConfigured() const override { return true; }
    // The negative prompt, steps, seed, source image and strength reach the runner; the built-in
    // picture ignores them.
    bool supportsAdvancedParameters() const override { return true; }
    QCoro::Task<QList<ImageGenModelOption>> availableModels() override;
    QCoro::Task<QByteArray> generate(QString prompt, QString modelId, ImageGenOptions options,
                                     std::stop_token stop = {}) override;
    QCoro::Task<QByteArray> generateReporting(QString prompt, QString modelId, ImageGenOptions options,
                                              ImageGenProgress onProgress, std::stop_token stop = {}) override;
    QCoro::Task<QByteArray> generatePreviewing(QString prompt, QString modelId, ImageGenOptions options,
                                               ImageGenProgress onProgress, ImageGenPreview onPreview,
                                               std::stop_token stop = {}) override;

private:
    // May be null, so it is tested before each use.
    std::shared_ptr<LocalImageGenerating> m_local;
    QString m_id, m_displayName, m_icon;
};

}  // namespace pellix::imagegen
