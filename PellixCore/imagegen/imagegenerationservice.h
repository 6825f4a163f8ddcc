#pragma once

#include "imagegen/localimagegenerating.h"
#include "tools/builtintools.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

#include <exception>
#include <memory>

namespace pellix::imagegen {

// The procedural picture drawn from a prompt's words, and the image tool's on-device attempt
// that falls back to it. Holds no mutable state: drawing is safe from any thread.
class ImageGenerationService final : public tools::ImageGenerating {
public:
    class ImageGenError : public std::exception {
    public:
        enum class Case { encodingFailed, modelNotAvailable };
        explicit ImageGenError(Case c) : m_case(c) {}
        Case kind() const { return m_case; }
        QString errorDescription() const;
        const char *what() const noexcept override;

    private:
        Case m_case;
    };

    enum class PlaceholderStyle { gradient, pattern, abstract, noise };

    // Without an on-device runner every picture is the procedural one.
    explicit ImageGenerationService(std::shared_ptr<LocalImageGenerating> local = nullptr);

    // PNG bytes of the clamped size; throws ImageGenError (encodingFailed).
    static QByteArray placeholderImage(const QString &prompt, int width, int height);
    // The same, drawn on the pool.
    static QCoro::Task<QByteArray> placeholderImageOffThread(QString prompt, int width, int height);
    static QList<QColor> palette(const QString &prompt);
    static PlaceholderStyle style(const QString &prompt);

    bool hasDownloadedModels() const override;
    // On-device when a model is downloaded and the run succeeds, else the procedural picture.
    QCoro::Task<Image> generate(QString prompt, int width, int height, std::stop_token stop) override;

private:
    std::shared_ptr<LocalImageGenerating> m_local;
};

}  // namespace pellix::imagegen
