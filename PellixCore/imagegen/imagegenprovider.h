#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace pellix::imagegen {

// What a caller may ask of a generation beside the prompt; each provider honours its own subset.
struct ImageGenOptions {
    std::optional<QString> negativePrompt;
    std::optional<qint64> steps;
    std::optional<qint64> seed;
    std::optional<QImage> sourceImage;
    std::optional<float> strength;
};

// One model (or style) a provider offers.
struct ImageGenModelOption {
    QString id;
    QString name;
    std::optional<QString> subtitle;  // absent and empty differ
    friend bool operator==(const ImageGenModelOption &, const ImageGenModelOption &) = default;
};
size_t qHash(const ImageGenModelOption &option, size_t seed = 0);

// A failure a provider detected, as the sentence to show.
class ImageGenProviderError : public std::exception {
public:
    enum class Case { missingAPIKey, requestFailed };

    static ImageGenProviderError missingAPIKey(const QString &providerName);
    static ImageGenProviderError requestFailed(const QString &message);

    Case kind() const { return m_case; }
    const QString &payload() const { return m_payload; }
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    ImageGenProviderError(Case c, QString payload);
    Case m_case;
    QString m_payload;
    QByteArray m_what;
};

// One option per id, sorted by plain comparison, named by the provider's rule, no subtitle.
QList<ImageGenModelOption> sortedModelOptions(QStringList ids, const std::function<QString(const QString &)> &name);

// Called on the main thread with a fraction in 0...1.
using ImageGenProgress = std::function<void(double)>;
// Called on the main thread with an intermediate picture of an on-device run.
using ImageGenPreview = std::function<void(const QImage &)>;

// One back end that turns a prompt into encoded image bytes. Confined to the main thread;
// values read their keys and availability at each call.
class ImageGenProvider {
public:
    virtual ~ImageGenProvider() = default;

    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual QString iconSystemName() const = 0;
    virtual bool isConfigured() const = 0;
    // Whether requests carry the negative prompt, steps and seed.
    virtual bool supportsAdvancedParameters() const { return false; }

    // Never throws: an empty list when nothing can be offered.
    virtual QCoro::Task<QList<ImageGenModelOption>> availableModels() = 0;
    // Throws ImageGenProviderError, or the transport's own error where a provider passes it on.
    virtual QCoro::Task<QByteArray> generate(QString prompt, QString modelId, ImageGenOptions options,
                                             std::stop_token stop = {}) = 0;
    // Only on-device generation reports progress; the rest answer as the plain form.
    virtual QCoro::Task<QByteArray> generateReporting(QString prompt, QString modelId, ImageGenOptions options,
                                                      ImageGenProgress onProgress, std::stop_token stop = {});
    // Only on-device generation shows its intermediate pictures; the rest answer as generateReporting.
    virtual QCoro::Task<QByteArray> generatePreviewing(QString prompt, QString modelId, ImageGenOptions options,
                                                       ImageGenProgress onProgress, ImageGenPreview onPreview,
                                                       std::stop_token stop = {});
};

}  // namespace pellix::imagegen
