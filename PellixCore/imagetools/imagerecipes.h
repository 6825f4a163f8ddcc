#pragma once

#include "imagetools/toolmodelcatalog.h"

#include "async/sleep.h"

#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::imagetools {

class ImageToolProvider;
class LocalToolModelManager;

// A fixed chain of image tools applied to a picture in one action.
struct ImageToolRecipe {
    struct Step {
        QString toolId;
        QString variantId;
        bool operator==(const Step &) const = default;
    };

    QString id;
    QString name;
    QString subtitle;  // the chain in words
    QString iconSystemName;
    QList<Step> steps;

    // The catalogue variant of each step, in order; unknown ids are left out, a variant used
    // twice is listed twice.
    QList<ToolModelVariant> requiredVariants() const;
    // Their sizes summed, downloaded or not.
    qint64 totalModelBytes() const;
};

// The built-in recipes the image studio offers.
class ImageToolRecipeCatalog {
public:
    static const QList<ImageToolRecipe> &all();
    static std::optional<ImageToolRecipe> recipe(const QString &id);
};

// Runs a recipe over the tools it is given, downloading missing weights through the manager and
// polling their states. Confined to the main thread, where the manager lives; the tools' work
// runs off it.
class ImageRecipeRunner {
public:
    static constexpr std::chrono::milliseconds pollInterval{400};
    static constexpr int maxPolls = 3000;  // 1200 s per missing variant

    using StepCallback = std::function<void(int index, int count, const ImageToolRecipe::Step &step)>;

    // No sleep: a real, cancellable one.
    ImageRecipeRunner(std::vector<std::shared_ptr<ImageToolProvider>> tools, std::shared_ptr<LocalToolModelManager> models,
                      async::SleepFunction sleep = {});

    // The given tool for an id a recipe may name (upscale, colorize, removeObject, restoreFaces,
    // deblur); background removal and every other id have none.
    std::shared_ptr<ImageToolProvider> provider(const QString &toolId) const;
    // After a refresh: every required variant has a state and it is downloaded.
    bool allModelsReady(const ImageToolRecipe &recipe) const;
    // Each step's output feeds the next; onStep is called before the step's download wait. A
    // recipe without steps returns the image itself. ImageToolError for the run's own failures,
    // a tool's error unchanged, ImageToolCancelled on a stop.
    QCoro::Task<QImage> run(ImageToolRecipe recipe, QImage image, StepCallback onStep = {}, std::stop_token stop = {}) const;
    // Starts the variant's download when it is missing and waits for it.
    QCoro::Task<void> ensureDownloaded(QString variantId, std::stop_token stop = {}) const;

private:
    struct Parts {
        std::vector<std::shared_ptr<ImageToolProvider>> tools;
        std::shared_ptr<LocalToolModelManager> models;
        async::SleepFunction sleep;
    };
    static std::shared_ptr<ImageToolProvider> providerIn(const Parts &parts, const QString &toolId);
    static ToolModelVariant knownVariant(const QString &variantId);
    static QCoro::Task<void> waitForWeights(Parts parts, ToolModelVariant variant, std::stop_token stop);

    Parts m_parts;
};

}  // namespace pellix::imagetools
