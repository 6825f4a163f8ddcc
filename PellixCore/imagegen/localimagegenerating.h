#pragma once

#include "imagegen/imagegenprovider.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <stop_token>

namespace pellix::imagegen {

// One on-device image model ready to draw.
struct LocalImageModel {
    QString id;
    QString name;
    int nativeResolution = 512;
    bool isCustom = false;  // imported by the user
};

struct LocalImageRequest {
    QString prompt;
    std::optional<QString> modelId;  // absent: a downloaded model of the adapter's choice
    std::optional<QString> negativePrompt;
    std::optional<qint64> steps;
    std::optional<qint64> seed;  // absent: a random one
    std::optional<QImage> sourceImage;
    std::optional<float> strength;
};

// A failure of on-device generation, with its sentence.
class LocalImageGenError : public std::exception {
public:
    enum class Case {
        insufficientMemory,
        pipelineLoadFailed,
        generationFailed,
        unsupportedForImg2Img,
        unavailable,
        noModelDownloaded,
        filteredBySafetyChecker
    };
    LocalImageGenError(Case c, QString detail = {});
    Case kind() const { return m_case; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Case m_case;
    QString m_detail;
    QByteArray m_what;
};

// The on-device diffusion models and their runner, as image generation sees them.
class LocalImageGenerating {
public:
    virtual ~LocalImageGenerating() = default;
    // Imported models first, then downloaded catalogue models.
    virtual QList<LocalImageModel> downloadedModels() const = 0;
    bool isAvailable() const { return !downloadedModels().isEmpty(); }
    // PNG bytes; throws LocalImageGenError.
    virtual QCoro::Task<QByteArray> generate(LocalImageRequest request, ImageGenProgress onProgress,
                                             std::stop_token stop) = 0;
    // The same with the intermediate pictures; a runner that draws none answers as the above.
    virtual QCoro::Task<QByteArray> generate(LocalImageRequest request, ImageGenProgress onProgress, ImageGenPreview onPreview,
                                             std::stop_token stop);
};

}  // namespace pellix::imagegen
