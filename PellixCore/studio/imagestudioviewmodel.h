/*
 * Declares the state behind a picture generation form and exposes it to QML, while the rest of the
 * program reaches it through a struct of callables and shared pointers given to the constructor.
 * The bound properties share a single change signal. Optional values stay optional for C++
 * callers, and QML reads a text twin in which absence is the empty string. A generation is a
 * coroutine that yields bytes or nothing, with the failure text kept in a field and a stop source
 * held beside it.
 */
#pragma once

#include "imagegen/imagegenprovider.h"
#include "imagegen/imagemodelentry.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::platform {
// Forward declarations are enough here because the header names these types only behind shared_ptr
// or a raw pointer. A source file that looks inside one has to include its header itself.
class Defaults;
}
namespace pellix::store {
class CustomProvider;
class ModelContext;
}  // namespace pellix::store
namespace pellix::imagegen {
class GeneratedImageStore;
}

namespace pellix::studio {

// The image studio's composer: the providers on offer, the remembered provider and model, the
// prompt and advanced options, the presets, and one generation at a time that ends as a stored
// picture. Used on the UI thread; writes notify only on change.
class ImageStudioViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the root")
    Q_PROPERTY(QString selectedProviderId READ selectedProviderId WRITE setSelectedProviderId NOTIFY changed)
    Q_PROPERTY(QString selectedModelId READ selectedModelText WRITE setSelectedModelText NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY changed)
    Q_PROPERTY(QString negativePrompt READ negativePrompt WRITE setNegativePrompt NOTIFY changed)
    Q_PROPERTY(int steps READ steps WRITE setSteps NOTIFY changed)
    Q_PROPERTY(QString seed READ seed WRITE setSeed NOTIFY changed)
    Q_PROPERTY(double strength READ strength WRITE setStrength NOTIFY changed)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorText NOTIFY changed)
    Q_PROPERTY(bool isLoadingModels READ isLoadingModels NOTIFY changed)

public:
    enum class QualityPreset { fast, balanced, quality };
    static QString rawValue(QualityPreset preset);
    // The way back from text is optional, so a caller has to handle text that names no preset.
    static std::optional<QualityPreset> presetFromRaw(const QString &raw);

    static inline const QString providerKey = QStringLiteral("Pellix_ImageStudio_ProviderId");
    static inline const QString modelKey = QStringLiteral("Pellix_ImageStudio_ModelId");

    using Providers = std::vector<std::shared_ptr<imagegen::ImageGenProvider>>;
    // Calling an empty std::function throws std::bad_function_call, so whoever fills this struct
    // has to set each callable that is going to be called without a test.
    struct Dependencies {
        std::shared_ptr<platform::Defaults> defaults;
        std::function<Providers()> builtIn;
        // The enabled servers of these records as providers, in their order.
        std::function<Providers(const std::vector<std::shared_ptr<store::CustomProvider>> &)> custom;
        std::function<bool(const QString &providerId)> permits;
        std::function<std::optional<imagegen::ImageModelEntry>(const QString &id)> modelEntry;
        std::function<QList<imagegen::ImageModelEntry>()> downloadedModels;
        // The path is taken by value: a coroutine can suspend and outlast the caller's string, and
        // a reference would then dangle.
        std::function<QCoro::Task<imagegen::ImageModelEntry>(QString path)> importModel;
        std::shared_ptr<imagegen::GeneratedImageStore> store;
    };

    explicit ImageStudioViewModel(Dependencies dependencies, QObject *parent = nullptr);

    // Refers to the member itself, so it lives only as long as this object; copy it to keep a
    // snapshot.
    const Providers &providers() const { return m_providers; }
    std::shared_ptr<imagegen::ImageGenProvider> selectedProvider() const;
    QString selectedProviderId() const { return m_providerId; }
    void setSelectedProviderId(const QString &id);
    const std::optional<QString> &selectedModelId() const { return m_modelId; }
    void setSelectedModelId(const std::optional<QString> &id);
    QString selectedModelText() const { return m_modelId.value_or(QString()); }
    // QML has no nullopt to pass, so the empty string stands for no choice in both directions: ""
    // clears the selection, and a cleared selection reads back as "".
    void setSelectedModelText(const QString &id) { setSelectedModelId(id.isEmpty() ? std::nullopt : std::optional(id)); }
    QString prompt() const { return m_prompt; }
    void setPrompt(const QString &v);
    QString negativePrompt() const { return m_negativePrompt; }
    void setNegativePrompt(const QString &v);
    int steps() const { return m_steps; }
    void setSteps(int v);
    QString seed() const { return m_seed; }
    void setSeed(const QString &v);
    double strength() const { return m_strength; }
    void setStrength(double v);
    // Not a Q_PROPERTY, so QML bindings can't see it; C++ callers read and set it through these
    // two methods.
    const std::optional<QImage> &sourceImage() const { return m_sourceImage; }
    void setSourceImage(std::optional<QImage> image);
    bool isGenerating() const { return m_generating; }
    double progress() const { return m_progress; }
    const std::optional<QString> &errorMessage() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    const QList<imagegen::ImageGenModelOption> &availableModels() const { return m_models; }
    bool isLoadingModels() const { return m_loadingModels; }

    bool supportsDeterminateProgress() const;
    bool supportsImg2Img() const;
    bool supportsSourceImage() const;
    bool requiresCloudConsent() const;

    void updateProviders(const std::vector<std::shared_ptr<store::CustomProvider>> &customProviders);
    QCoro::Task<void> refreshAvailableModels();
    QCoro::Task<void> importCustomModel(QString path);
    void applyQualityPreset(QualityPreset preset);
    void attachSourceImageForVariation(const QImage &image);

    // The stored picture's bytes, or nothing; every problem ends in errorMessage.
    QCoro::Task<std::optional<QByteArray>> generate(store::ModelContext *context);
    // The id of the record the last successful generation stored; its presenter selects it.
    const std::optional<QString> &storedRecordId() const { return m_storedRecordId; }
    // Invokable, so QML can call it by name. The preset, import and generate methods are not, and
    // need a C++ caller.
    Q_INVOKABLE void cancelGeneration();

    // Trimmed decimal text with an optional sign, within 64 bits; nothing otherwise.
    static std::optional<qint64> parseSeed(const QString &text);
    imagegen::ImageGenOptions options() const;

Q_SIGNALS:
    // A handler can't tell which property moved, and one emission makes QML read again every
    // binding on this object's properties.
    void changed();

private:
    void selectionChanged();
    void repairModel();
    void setError(std::optional<QString> error);
    void setGenerating(bool on);
    void setProgress(double fraction);
    // Declared without a body, so it can be instantiated only where the definition is visible,
    // which is enough for a private helper.
    template <class T, class U>
    void assign(T &field, U &&value);

    Dependencies m_deps;
    Providers m_providers;
    QString m_providerId;
    std::optional<QString> m_modelId;
    // The seed is held as text, so the field can be empty or hold something that is not a number
    // yet.
    QString m_prompt, m_negativePrompt, m_seed;
    int m_steps = 0;
    double m_strength = 0.65;
    std::optional<QImage> m_sourceImage;
    bool m_generating = false;
    double m_progress = 0;
    std::optional<QString> m_error;
    QList<imagegen::ImageGenModelOption> m_models;
    bool m_loadingModels = false;
    // A stop_source can't be reset once a stop was requested, so each generation needs a new one,
    // and the optional allows for having none.
    std::optional<std::stop_source> m_generation;  // the running generation's stop
    std::optional<QString> m_storedRecordId;
};

}  // namespace pellix::studio
