/*
 * Defines the built-in chains of image tools and runs them one step after another, each step
 * working on the picture the last one returned. Before a step runs, its model is looked up and,
 * when absent, downloaded while the coroutine polls the manager's states. Failures and
 * cancellation leave as exceptions, and the waiting code works on copied Parts, so a run does not
 * depend on the runner's lifetime.
 */
#include "imagetools/imagerecipes.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolprovider.h"
#include "imagetools/localtoolmodelmanager.h"

namespace pellix::imagetools {

using Kind = LocalToolModelDownloadState::Kind;

// One entry per step, in step order and without merging repeats. An id the catalogue does not know
// is skipped here, whereas a run throws for it in knownVariant.
QList<ToolModelVariant> ImageToolRecipe::requiredVariants() const {
    QList<ToolModelVariant> out;
    for (const Step &step : steps)
        if (auto variant = ToolModelCatalog::variant(step.variantId)) out.append(*variant);
    return out;
}

qint64 ImageToolRecipe::totalModelBytes() const {
    qint64 total = 0;
    for (const ToolModelVariant &v : requiredVariants()) total += v.sizeBytes;
    return total;
}

const QList<ImageToolRecipe> &ImageToolRecipeCatalog::all() {
    using Step = ImageToolRecipe::Step;
    const auto step = [](const char *tool, const char *variant) { return Step{QString::fromLatin1(tool), QString::fromLatin1(variant)}; };
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The steps are listed in the order they run.
    static const QList<ImageToolRecipe> recipes{
        {QStringLiteral("rescue-old-photo"), QStringLiteral("Rescue Old Photo"),
         QStringLiteral("Deblur \u2192 restore faces \u2192 colorize \u2192 upscale"), QStringLiteral("wand.and.stars"),
         {step("deblur", "deblur-nafnet-gopro"), step("restoreFaces", "restorefaces-restoreformerpp"),
          step("colorize", "colorize-modelscope"), step("upscale", "upscale-general-x2plus")}},
        {QStringLiteral("sharpen-enhance"), QStringLiteral("Sharpen & Enhance"), QStringLiteral("Deblur \u2192 4\u00d7 upscale"),
         QStringLiteral("sparkles"), {step("deblur", "deblur-nafnet-gopro"), step("upscale", "upscale-general-x4plus")}},
        {QStringLiteral("colorize-upscale"), QStringLiteral("Colorize & Upscale"), QStringLiteral("Colorize \u2192 2\u00d7 upscale"),
         QStringLiteral("paintpalette"), {step("colorize", "colorize-modelscope"), step("upscale", "upscale-general-x2plus")}},
        {QStringLiteral("restore-portrait"), QStringLiteral("Restore Portrait"), QStringLiteral("Restore faces \u2192 2\u00d7 upscale"),
         QStringLiteral("person.crop.square.badge.camera"),
         {step("restoreFaces", "restorefaces-restoreformerpp"), step("upscale", "upscale-general-x2plus")}},
    };
    return recipes;
}

std::optional<ImageToolRecipe> ImageToolRecipeCatalog::recipe(const QString &id) {
    for (const ImageToolRecipe &r : all())
        if (r.id == id) return r;
    return std::nullopt;
}

// An empty sleep function is replaced by the real one, so the polling can call it unchecked.
ImageRecipeRunner::ImageRecipeRunner(std::vector<std::shared_ptr<ImageToolProvider>> tools,
                                     std::shared_ptr<LocalToolModelManager> models, async::SleepFunction sleep)
    : m_parts{std::move(tools), std::move(models), sleep ? std::move(sleep) : async::realSleep()} {}

// Static and given the parts, so that a run can use its own copy. An id outside the fixed list
// finds nothing even when such a tool was supplied; otherwise the first match wins and null
// entries are passed over.
std::shared_ptr<ImageToolProvider> ImageRecipeRunner::providerIn(const Parts &parts, const QString &toolId) {
    static const QStringList recipeTools{QStringLiteral("upscale"), QStringLiteral("colorize"), QStringLiteral("removeObject"),
                                         QStringLiteral("restoreFaces"), QStringLiteral("deblur")};
    if (!recipeTools.contains(toolId)) return nullptr;
    for (const auto &tool : parts.tools)
        if (tool && tool->id() == toolId) return tool;
    return nullptr;
}

std::shared_ptr<ImageToolProvider> ImageRecipeRunner::provider(const QString &toolId) const {
    return providerIn(m_parts, toolId);
}

// Without a manager, only a recipe that requires no variants counts as ready. The states are
// refreshed first, so the answer does not rest on an earlier look.
bool ImageRecipeRunner::allModelsReady(const ImageToolRecipe &recipe) const {
    if (!m_parts.models) return recipe.requiredVariants().isEmpty();
    m_parts.models->refreshDownloadStates();
    const auto &states = m_parts.models->downloadStates();
    for (const ToolModelVariant &v : recipe.requiredVariants()) {
        const auto it = states.constFind(v.id);
        if (it == states.constEnd() || it->kind != Kind::downloaded) return false;
    }
    return true;
}

ToolModelVariant ImageRecipeRunner::knownVariant(const QString &variantId) {
    auto variant = ToolModelCatalog::variant(variantId);
    if (!variant) throw ImageToolError::invalidInput(QStringLiteral("Unknown model \u201c") + variantId + QStringLiteral("\u201d."));
    return *variant;
}

// Returns once the variant is downloaded and throws otherwise. The parameters are taken by value
// because a coroutine outlives the call that started it. Stopping or timing out ends the wait
// alone; nothing here cancels the download.
QCoro::Task<void> ImageRecipeRunner::waitForWeights(Parts parts, ToolModelVariant variant, std::stop_token stop) {
    if (!parts.models) throw ImageToolError::modelNotDownloaded();
    parts.models->refreshDownloadStates();
    if (parts.models->isDownloaded(variant)) co_return;
    parts.models->downloadModel(variant);
    // Tells two meanings of notDownloaded apart: before any poll has seen the download running it
    // has yet to start, afterwards it has ended without a file.
    bool seenDownloading = false;
    for (int polls = 0;;) {
        auto sleeping = parts.sleep(pollInterval, stop);
        const bool slept = co_await std::move(sleeping);
        // The stop is checked as well as the sleep's result, in case it was requested just as the
        // sleep ended.
        if (!slept || stop.stop_requested()) throw ImageToolCancelled();
        // Fetched anew on each round, since the states may have changed while the coroutine was
        // suspended.
        const auto &states = parts.models->downloadStates();
        if (const auto it = states.constFind(variant.id); it != states.constEnd()) {
            switch (it->kind) {
            case Kind::downloaded:
                co_return;
            case Kind::error:
                throw ImageToolError::invalidInput(it->message);
            case Kind::downloading:
                seenDownloading = true;
                break;
            case Kind::notDownloaded:
                if (seenDownloading) throw ImageToolError::invalidInput(QStringLiteral("Model download was cancelled or failed."));
                break;  // not started yet
            }
        }
        // Reached only while the outcome is open, so a download found finished on the last poll
        // still succeeds.
        if (++polls == maxPolls)
            throw ImageToolError::invalidInput(QStringLiteral("Model download timed out. Check your connection and try again."));
    }
}

QCoro::Task<void> ImageRecipeRunner::ensureDownloaded(QString variantId, std::stop_token stop) const {
    const ToolModelVariant variant = knownVariant(variantId);
    auto waiting = waitForWeights(m_parts, variant, stop);
    co_await std::move(waiting);
}

// A recipe without steps returns the picture as it came. The stop is tested before each step and
// also handed to the wait and the tool, which lets a long step end early.
QCoro::Task<QImage> ImageRecipeRunner::run(ImageToolRecipe recipe, QImage image, StepCallback onStep, std::stop_token stop) const {
    // Copies: the run does not need the runner to outlive it.
    const Parts parts = m_parts;
    QImage current = image;
    const int count = int(recipe.steps.size());
    for (int index = 0; index < count; ++index) {
        const ImageToolRecipe::Step step = recipe.steps.at(index);
        if (stop.stop_requested()) throw ImageToolCancelled();
        const auto tool = providerIn(parts, step.toolId);
        if (!tool)
            throw ImageToolError::invalidInput(QStringLiteral("Unknown tool \u201c") + step.toolId + QStringLiteral("\u201d in recipe."));
        // Called before the weights are awaited, so a download falls within its step's report. The
        // index counts from 0: a recipe of four steps reports 0 to 3 with a count of 4.
        if (onStep) onStep(index, count, step);
        const ToolModelVariant variant = knownVariant(step.variantId);
        auto waiting = waitForWeights(parts, variant, stop);
        co_await std::move(waiting);
        auto working = tool->processStoppable(current, step.variantId, std::nullopt, stop);
        // The result replaces the input for the next step; when a step throws, the earlier results
        // are dropped with the coroutine.
        current = co_await std::move(working);
    }
    co_return current;
}

}  // namespace pellix::imagetools
