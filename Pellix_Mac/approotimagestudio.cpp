/*
 * Wires the image studio screens to the root's image store, image tools and recipes, and gives the
 * chat screens their image viewer and generator. Most of the wiring is callbacks stored in a
 * services struct, which is moved into the screens object at the end. Two small coroutines adapt
 * the prompt fill and the recipe runner to the signatures the detail view expects. The window,
 * m_images and m_imageTools have to be installed first; the chat hooks may be set earlier, since
 * the generator checks for the screens at each call.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotimagetools.h"

#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/imagestudio/imagegencomposerviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/imagestudio/imageviewerviewmodel.h"
#include "imagegen/localimagemodelmanager.h"
#include "imagetools/imagerecipes.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/removeobject.h"
#include "studio/imagestudioviewmodel.h"

namespace pellix::app {

namespace {

// The tool and both images are taken by value, so the coroutine's frame owns them for as long as
// the fill runs, even if the caller's copies go. The strength is narrowed to float for the tool.
QCoro::Task<QImage> fillWithPrompt(std::shared_ptr<imagetools::RemoveObjectToolProvider> tool, QImage image, QImage mask,
                                   QString prompt, double strength) {
    auto filling = tool->processWithPrompt(std::move(image), std::move(mask), std::move(prompt), float(strength));
    co_return co_await std::move(filling);
}

QCoro::Task<QImage> runBuiltInRecipe(std::shared_ptr<imagetools::ImageRecipeRunner> runner, QString recipeId, QImage image,
                                     imagestudio::GeneratedImageDetailViewModel::StepReport onStep) {
    const auto recipe = imagetools::ImageToolRecipeCatalog::recipe(recipeId);
    // An id that is not in the catalogue ends the task with this exception, which the caller meets
    // when it awaits the result.
    if (!recipe) throw imagetools::ImageToolError::invalidInput(QStringLiteral("Unknown recipe \u201c%1\u201d.").arg(recipeId));
    auto running = runner->run(*recipe, std::move(image), [onStep](int index, int count, const imagetools::ImageToolRecipe::Step &step) {
        // The step report is optional. The runner hands over the whole step, while the view
        // receives only the position, the count and the tool's id.
        if (onStep) onStep(index, count, step.toolId);
    });
    co_return co_await std::move(running);
}

}  // namespace

void AppRoot::installImageStudio() {
    // The section's screens work on the window's selection and context and the one image folder.
    imagestudio::ImageStudioServices services;
    services.window = m_mainWindow.get();
    services.store = m_images->store;
    services.thumbnails = m_images->thumbnails;
    services.makeStudio = [this] { return makeImageStudio(); };
    // The detail view runs the root's tools over their downloads; Remove Object's subjects come
    // from the background tool's one detector.
    services.detail.tools = m_imageTools->tools;
    services.detail.toolModels = m_imageTools->models;
    // The closure shares the manager and asks for its list at each call, so a model downloaded
    // later shows up without installing the screens again.
    services.detail.downloadedImageModels = [models = m_images->models] {
        return models ? models->downloadedModels() : QList<imagegen::ImageModelEntry>();
    };
    services.detail.detector = imagestudio::foregroundSubjectDetector();
    // The tools are held by their base type, so Remove Object is found by a cast. With no such
    // tool in the list, promptFill stays unset.
    for (const auto &tool : m_imageTools->tools)
        if (auto removeObject = std::dynamic_pointer_cast<imagetools::RemoveObjectToolProvider>(tool))
            services.detail.promptFill = [removeObject](QImage image, QImage mask, QString prompt, double strength) {
                return fillWithPrompt(removeObject, std::move(image), std::move(mask), std::move(prompt), strength);
            };
    // Without a runner the recipe list stays empty and runRecipe unset, so no recipe is listed
    // that has nothing to run it.
    if (auto runner = m_imageTools->recipes) {
        for (const auto &recipe : imagetools::ImageToolRecipeCatalog::all())
            services.detail.recipes.push_back({recipe.id, recipe.name, recipe.iconSystemName});
        services.detail.runRecipe = [runner](QString recipeId, QImage image,
                                             imagestudio::GeneratedImageDetailViewModel::StepReport onStep) {
            return runBuiltInRecipe(runner, std::move(recipeId), std::move(image), std::move(onStep));
        };
    }
    m_imageStudioScreens = std::make_unique<imagestudio::ImageStudioScreens>(std::move(services));
}

void AppRoot::installImageStudioChatHooks(chatwindow::ChatScreenServices &screenServices) {
    // The chat screens come after the section's screens exist; each call reads them then.
    screenServices.makeImageViewer = [](const QImage &image, std::function<void()> onDismiss) -> std::unique_ptr<QObject> {
        return imagestudio::ImageStudioScreens::makeViewer(image, std::move(onDismiss));
    };
    screenServices.makeImageGenerator = [this](std::function<void(const QByteArray &)> onGenerated) -> std::unique_ptr<QObject> {
        // A null result tells the chat screen that there is no composer, because the studio
        // screens have not been built.
        if (!m_imageStudioScreens) return nullptr;
        return m_imageStudioScreens->makeComposer(std::move(onGenerated));
    };
}

QObject *AppRoot::imageStudioScreensObject() const { return m_imageStudioScreens.get(); }

}  // namespace pellix::app
