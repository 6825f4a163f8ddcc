// The image studio over scripted providers and the on-device provider's built-in picture: the
// remembered selection, the capability flags and presets, the checks before a run, the options
// sent, one run at a time, and what ends in the history.
#include "studio/imagestudioviewmodel.h"

#include "async/asyncevent.h"
#include "async/sleep.h"
#include "imagegen/generatedimagestore.h"
#include "imagegen/localimagegenprovider.h"
#include "platform/defaults.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/pellixschema.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace pellix;
using imagegen::ImageGenModelOption;
using studio::ImageStudioViewModel;

namespace {

// Encodes a solid red picture of the given size; the tests rely on the size, because the view
// model reads width and height back out of these bytes for the history record.
QByteArray png(int width, int height, bool noise = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (noise)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) image.setPixel(x, y, QRandomGenerator::global()->generate());
    QByteArray bytes;
    // The buffer writes straight into `bytes` through the pointer, so `bytes` is declared first
    // and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers with what the test set, or waits for the test's go; records what it was asked.
struct ScriptedProvider final : imagegen::ImageGenProvider {
    QString providerId, name;
    QList<ImageGenModelOption> models;
    QByteArray answer = png(8, 6);
    // The same gate holds both the model list and the picture, so a test that only wants to hold a
    // run sets it after its refresh. Null lets each call through at once.
    std::shared_ptr<async::AsyncEvent> gate;  // set: each call waits for it
    std::vector<imagegen::ImageGenOptions> asked;
    ScriptedProvider(QString id, QString display) : providerId(std::move(id)), name(std::move(display)) {}
    QString id() const override { return providerId; }
    QString displayName() const override { return name; }
    QString iconSystemName() const override { return QStringLiteral("sparkles"); }
    bool isConfigured() const override { return true; }
    QCoro::Task<QList<ImageGenModelOption>> availableModels() override {
        if (gate) co_await gate->wait();
        co_return QList<ImageGenModelOption>(models);  // a copy: co_return moves from members
    }
    QCoro::Task<QByteArray> generate(QString, QString, imagegen::ImageGenOptions options, std::stop_token stop) override {
        // Recorded before the wait, so a test can watch `asked` to learn that a run has reached
        // the provider while the gate still holds it there.
        asked.push_back(options);
        if (gate) co_await gate->wait();
        // The stop is looked at only after the gate opens. A test therefore cancels first and then
        // sets the gate; without the second step the call would stay suspended.
        if (stop.stop_requested()) throw std::runtime_error("cancelled");
        co_return QByteArray(answer);
    }
};

// An on-device runner of `steps` steps, 20 ms apart: progress and a picture at each step, and
// it stops at the first step after a stop.
struct SteppingLocal final : imagegen::LocalImageGenerating {
    int steps = 5;
    // Counts the steps that really began. It is never reset here, so a test that starts a second
    // run sets it back to 0 itself.
    int ran = 0;
    QList<imagegen::LocalImageModel> downloadedModels() const override {
        return {{QStringLiteral("stepping"), QStringLiteral("Stepping"), 16, true}};
    }
    QCoro::Task<QByteArray> generate(imagegen::LocalImageRequest request, imagegen::ImageGenProgress onProgress,
                                     std::stop_token stop) override {
        // Hands an empty preview callback to the overload below, which tests it before calling, so
        // both entry points share one loop and one way of stopping.
        auto running = generate(std::move(request), std::move(onProgress), {}, stop);
        co_return co_await std::move(running);
    }
    QCoro::Task<QByteArray> generate(imagegen::LocalImageRequest, imagegen::ImageGenProgress onProgress,
                                     imagegen::ImageGenPreview onPreview, std::stop_token stop) override {
        for (int step = 0; step < steps; ++step) {
            // Checked before the step is counted: a stop that arrives during the pause of step 3
            // ends the run with `ran` still at 3.
            if (stop.stop_requested()) throw imagegen::LocalImageGenError(imagegen::LocalImageGenError::Case::generationFailed, "stopped");
            ++ran;
            // The cast keeps this from being integer division. With 5 steps it reports 0.2, 0.4,
            // 0.6, 0.8 and 1.0; without it, 0 until the last step.
            if (onProgress) onProgress(double(step + 1) / steps);
            QImage picture(16, 16, QImage::Format_RGB32);
            // Each step gets its own red, 0, 40, 80, 120 and 160 for five steps, so a test can
            // tell from one pixel which previews were shown and in what order.
            picture.fill(QColor(step * 40, 0, 0));
            if (onPreview) onPreview(picture);
            const std::chrono::milliseconds pause(20);
            // Suspending here gives control back to the event loop, which is what lets a test
            // observe the run and cancel it between two steps.
            co_await async::sleepFor(pause);
        }
        co_return png(16, 16);
    }
};

class ImageStudioTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the context and the container below are closed before
    // the directory with their files is removed.
    QTemporaryDir dir;
    std::shared_ptr<platform::Defaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    // Without a runner this provider offers the single model `placeholder` and draws the built-in
    // picture. The preview test puts in one with a runner.
    std::shared_ptr<imagegen::LocalImageGenProvider> local = std::make_shared<imagegen::LocalImageGenProvider>(nullptr);
    std::shared_ptr<ScriptedProvider> gemini = std::make_shared<ScriptedProvider>(QStringLiteral("gemini"), QStringLiteral("Gemini"));
    std::shared_ptr<ScriptedProvider> openai = std::make_shared<ScriptedProvider>(QStringLiteral("openai"), QStringLiteral("OpenAI"));
    std::shared_ptr<ScriptedProvider> playground =
        std::make_shared<ScriptedProvider>(QStringLiteral("apple_playground"), QStringLiteral("Apple Image Playground"));
    QHash<QString, int> recommended;  // on-device model id -> its recommended steps
    // Read through `this` each time the view model asks, so a test can give consent after `make()`
    // and the next run sees it.
    bool cloudConsent = false;
    std::shared_ptr<store::ModelContainer> container;
    // Comes after the container so that it is destroyed before it; `openContext` resets the two in
    // the same order.
    std::unique_ptr<store::ModelContext> context;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        gemini->models = {{QStringLiteral("g1"), QStringLiteral("Gemini One"), std::nullopt},
                          {QStringLiteral("g2"), QStringLiteral("Gemini Two"), std::nullopt}};
        openContext({});
    }
    // Also used in mid-test to reopen the same file with other options. The old context and
    // container go first, so the file is not held open by them meanwhile. The result lands in
    // members because the ASSERT macros need a function that returns void.
    void openContext(store::ModelContainer::Options options) {
        context.reset();
        container.reset();
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")), store::pellixSchemaV11(), options);
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto made = container->makeContext();
        ASSERT_TRUE(made.has_value());
        context = std::move(*made);
    }
    // Builds a new view model over the same defaults, database and picture folder, so calling it
    // twice in a test stands for an application restart. The callbacks capture the fixture, so the
    // view model must not outlive it; the tests keep it in a local variable.
    std::unique_ptr<ImageStudioViewModel> make() {
        ImageStudioViewModel::Dependencies d;
        d.defaults = defaults;
        // Takes the providers from the members, so a test that replaces `local` does so before
        // `make()`.
        d.builtIn = [this] {
            return ImageStudioViewModel::Providers{local, gemini, openai, playground};
        };
        // Only `local` is free of the flag here. The other ids, `apple_playground` among them, are
        // permitted once `cloudConsent` is true.
        d.permits = [this](const QString &id) { return id == QStringLiteral("local") || cloudConsent; };
        d.modelEntry = [this](const QString &id) -> std::optional<imagegen::ImageModelEntry> {
            // No entry means no recommended steps, and the presets then fall back to the fixed 10
            // and 30 that the table in the flags test expects.
            if (!recommended.contains(id)) return std::nullopt;
            imagegen::ImageModelEntry e;
            e.id = id;
            e.recommendedSteps = recommended.value(id);
            return e;
        };
        d.downloadedModels = [this] {
            QList<imagegen::ImageModelEntry> list;
            // QHash has no fixed order, so a test must not depend on which model comes first. With
            // 25 steps for `sd` and 1 for `turbo`, only one of them can vary a picture and the
            // order has no effect.
            for (auto it = recommended.cbegin(); it != recommended.cend(); ++it) {
                imagegen::ImageModelEntry e;
                e.id = it.key();
                e.recommendedSteps = it.value();
                list << e;
            }
            return list;
        };
        d.store = std::make_shared<imagegen::GeneratedImageStore>(dir.filePath(QStringLiteral("GeneratedImages")));
        return std::make_unique<ImageStudioViewModel>(std::move(d));
    }
    void refresh(ImageStudioViewModel &vm) { test::await(vm.refreshAvailableModels()); }
    // Passes the current context at each call, so after `openContext` the same view model saves
    // through the new one.
    std::optional<QByteArray> generate(ImageStudioViewModel &vm) { return test::await(vm.generate(context.get()), std::chrono::minutes(1)); }
};

TEST_F(ImageStudioTest, TheSelectionIsRememberedAndRepairedByTheModelList) {
    auto vm = make();
    EXPECT_EQ(vm->selectedProviderId(), QStringLiteral("local"));
    EXPECT_FALSE(vm->selectedModelId());
    EXPECT_EQ(defaults->value(ImageStudioViewModel::providerKey).toString(), QStringLiteral("local"));
    EXPECT_FALSE(defaults->contains(ImageStudioViewModel::modelKey)) << "written back at creation, as removed";

    defaults->setValue(ImageStudioViewModel::providerKey, QStringLiteral("gemini"));
    defaults->setValue(ImageStudioViewModel::modelKey, QStringLiteral("gone"));
    vm = make();
    // The remembered id is taken as it is at creation, because no list has been loaded to check it
    // against; the refresh does the repair.
    EXPECT_EQ(vm->selectedModelId(), QStringLiteral("gone"));
    refresh(*vm);
    EXPECT_EQ(vm->selectedModelId(), QStringLiteral("g1")) << "not offered: the first option";
    EXPECT_EQ(defaults->value(ImageStudioViewModel::modelKey).toString(), QStringLiteral("g1"));
    gemini->models.clear();
    refresh(*vm);
    // With nothing offered there is no first option to fall back to, so the selection is emptied
    // and its key removed rather than stored as an empty string.
    EXPECT_FALSE(vm->selectedModelId());
    EXPECT_FALSE(defaults->contains(ImageStudioViewModel::modelKey));

    // A list that arrives after the user switched provider is dropped.
    gemini->models = {{QStringLiteral("g1"), QStringLiteral("Gemini One"), std::nullopt}};
    gemini->gate = std::make_shared<async::AsyncEvent>();
    // Starts under `gemini` and stays suspended at the gate. The loading flag is already set on
    // return, since the task runs up to its first wait when called.
    auto slow = vm->refreshAvailableModels();
    EXPECT_TRUE(vm->isLoadingModels());
    vm->setSelectedProviderId(QStringLiteral("local"));
    // The local list has no gate and completes while the older request is still pending, which
    // sets up the late arrival.
    refresh(*vm);
    EXPECT_EQ(vm->selectedModelId(), QStringLiteral("placeholder"));
    // Lets the old list with `g1` come in after the newer one. If it were applied, the checks
    // below would find `g1` in place of `placeholder`.
    gemini->gate->set();
    test::await(std::move(slow));
    EXPECT_FALSE(vm->isLoadingModels());
    EXPECT_EQ(vm->availableModels().size(), 1);
    EXPECT_EQ(vm->availableModels().front().id, QStringLiteral("placeholder"));
    EXPECT_EQ(vm->selectedModelId(), QStringLiteral("placeholder"));
}

TEST_F(ImageStudioTest, FlagsPresetsAndTheSourceImage) {
    recommended = {{QStringLiteral("sd"), 25}, {QStringLiteral("turbo"), 1}};
    auto vm = make();
    struct Case {
        QString provider;
        std::optional<QString> model;
        int fast, quality;
        bool img2img;
    };
    // Fast is half the recommended steps and quality one and a half times, with halves rounded up:
    // 25 gives 12.5 and 37.5, so 13 and 38; 1 gives 0.5 and 1.5, so 1 and 2. A picture can be
    // varied only by the on-device model with at least two steps.
    const Case cases[] = {
        {"local", std::nullopt, 10, 30, false},
        {"local", QStringLiteral("sd"), 13, 38, true},
        {"local", QStringLiteral("turbo"), 1, 2, false},
        {"gemini", QStringLiteral("g1"), 10, 30, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.provider.toStdString() + " " + c.model.value_or("none").toStdString());
        vm->setSelectedProviderId(c.provider);
        vm->setSelectedModelId(c.model);
        vm->applyQualityPreset(ImageStudioViewModel::QualityPreset::fast);
        EXPECT_EQ(vm->steps(), c.fast);
        vm->applyQualityPreset(ImageStudioViewModel::QualityPreset::balanced);
        // Balanced is 0 whatever the model, meaning that no step count is sent and the model's own
        // default applies.
        EXPECT_EQ(vm->steps(), 0);
        vm->applyQualityPreset(ImageStudioViewModel::QualityPreset::quality);
        EXPECT_EQ(vm->steps(), c.quality);
        EXPECT_EQ(vm->supportsImg2Img(), c.img2img);
    }
    EXPECT_EQ(ImageStudioViewModel::presetFromRaw(QStringLiteral("Balanced")), ImageStudioViewModel::QualityPreset::balanced);
    // The raw names are case sensitive, so a stored value must be spelled exactly like the preset.
    EXPECT_FALSE(ImageStudioViewModel::presetFromRaw(QStringLiteral("balanced")));

    vm->setSelectedProviderId(QStringLiteral("local"));
    vm->setSelectedModelId(QStringLiteral("placeholder"));
    EXPECT_FALSE(vm->supportsDeterminateProgress());
    EXPECT_FALSE(vm->requiresCloudConsent());
    vm->setSelectedProviderId(QStringLiteral("apple_playground"));
    EXPECT_FALSE(vm->requiresCloudConsent()) << "on the device, without cloud consent";
    vm->setSelectedProviderId(QStringLiteral("gemini"));
    EXPECT_TRUE(vm->requiresCloudConsent());

    // Attaching for variation switches to a downloaded model of two or more steps.
    const QImage photo(4, 4, QImage::Format_RGB32);
    // The selection is on `gemini` at this point, so both the provider and the model have to move
    // for the picture to be usable.
    vm->attachSourceImageForVariation(photo);
    EXPECT_EQ(vm->selectedProviderId(), QStringLiteral("local"));
    EXPECT_EQ(vm->selectedModelId(), QStringLiteral("sd"));
    EXPECT_TRUE(vm->sourceImage());
    vm->setSelectedProviderId(QStringLiteral("apple_playground"));
    EXPECT_TRUE(vm->sourceImage()) << "the playground takes it as a reference";
    vm->setSelectedProviderId(QStringLiteral("gemini"));
    EXPECT_FALSE(vm->sourceImage()) << "the cloud model can't use it";

    // With the list empty there is nothing to switch to. The picture is kept all the same: it is
    // changing the provider that drops one, as just above, not attaching it.
    recommended.clear();
    vm->attachSourceImageForVariation(photo);
    EXPECT_EQ(vm->selectedProviderId(), QStringLiteral("gemini")) << "no model to vary it: the selection stays";
    EXPECT_TRUE(vm->sourceImage());
}

TEST_F(ImageStudioTest, TheChecksBeforeARunAndTheOptionsSent) {
    auto vm = make();
    vm->setSelectedProviderId(QStringLiteral("openai"));
    vm->setPrompt(QStringLiteral(" \n "));
    // A prompt of blanks counts as empty and is refused silently, before consent is looked at:
    // consent is still missing here, yet no message appears.
    EXPECT_FALSE(generate(*vm));
    EXPECT_FALSE(vm->errorMessage());

    vm->setPrompt(QStringLiteral("a cat"));
    EXPECT_FALSE(generate(*vm));
    EXPECT_TRUE(vm->errorText().endsWith(QStringLiteral("Nothing was sent to OpenAI.")));
    cloudConsent = true;
    vm->setSelectedProviderId(QStringLiteral("gemini"));
    vm->setSelectedModelId(QStringLiteral("g1"));
    // `g1` is selected, but no list has been loaded that contains it, so a selected id alone is
    // not enough to run.
    EXPECT_FALSE(generate(*vm));
    EXPECT_EQ(vm->errorText(), QStringLiteral("Choose a model first.")) << "before the first refresh";
    refresh(*vm);
    vm->setSourceImage(QImage(2, 2, QImage::Format_RGB32));
    EXPECT_FALSE(generate(*vm));
    EXPECT_TRUE(vm->errorText().startsWith(QStringLiteral("This model doesn't support attaching an image.")));
    vm->setSourceImage(std::nullopt);
    // Consent is given by now, so the unknown id gets past that check and fails on the missing
    // provider.
    vm->setSelectedProviderId(QStringLiteral("nobody"));
    EXPECT_FALSE(generate(*vm));
    EXPECT_EQ(vm->errorText(), QStringLiteral("Choose a provider first."));
    // No refresh follows, and the run below must still record the name Gemini One, so the detour
    // through an unknown provider may not cost the selected model.
    vm->setSelectedProviderId(QStringLiteral("gemini"));

    struct Case {
        const char *seed;
        std::optional<qint64> sent;
    };
    // The whole text has to be a number once the blanks around it are gone, so `4x` gives nothing
    // rather than 4. The last case has 20 digits and exceeds the 64-bit maximum of
    // 9223372036854775807; it gives nothing rather than a clipped value.
    for (const Case c : {Case{" 42 ", 42}, Case{"+7", 7}, Case{"-3", -3}, Case{"4x", std::nullopt}, Case{"", std::nullopt},
                         Case{"99999999999999999999", std::nullopt}})
        EXPECT_EQ(ImageStudioViewModel::parseSeed(QString::fromUtf8(c.seed)), c.sent) << c.seed;
    vm->setSeed(QStringLiteral(" 42 "));
    vm->setNegativePrompt(QStringLiteral("  "));
    vm->setStrength(0.3);
    vm->setPrompt(QStringLiteral("  a cat\n"));
    const auto bytes = generate(*vm);
    ASSERT_TRUE(bytes) << vm->errorText().toStdString();
    // One request in total: none of the refused runs above reached the provider.
    ASSERT_EQ(gemini->asked.size(), 1u);
    const auto &sent = gemini->asked[0];
    EXPECT_EQ(sent.seed, 42);
    EXPECT_FALSE(sent.steps) << "0 is the model's default";
    EXPECT_FALSE(sent.negativePrompt);
    EXPECT_FALSE(sent.strength) << "only with a source image";
    EXPECT_TRUE(vm->prompt().isEmpty());
    // The seed stays as typed, blanks included, so the next run can reuse it, while the prompt is
    // cleared after a success.
    EXPECT_EQ(vm->seed(), QStringLiteral(" 42 "));

    const auto records = context->fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    ASSERT_TRUE(records && records->size() == 1);
    const auto &record = records->front();
    EXPECT_EQ(record->prompt(), QStringLiteral("a cat"));
    EXPECT_EQ(record->modelName(), QStringLiteral("Gemini One"));
    // Eight by six comes from the scripted picture; the unequal sides would reveal swapped values.
    EXPECT_EQ(record->width(), 8);
    EXPECT_EQ(record->height(), 6);
    QFile file(dir.filePath(QStringLiteral("GeneratedImages/")) + record->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), *bytes);
}

TEST_F(ImageStudioTest, OneRunAtATimeAndCancelResetsIt) {
    cloudConsent = true;
    auto vm = make();
    vm->setSelectedProviderId(QStringLiteral("gemini"));
    refresh(*vm);
    // Set only after the refresh, which would otherwise wait at the gate too.
    gemini->gate = std::make_shared<async::AsyncEvent>();
    vm->setPrompt(QStringLiteral("first"));
    auto first = vm->generate(context.get());
    // Waits until the first run is inside the provider, so that the second call meets a run that
    // is truly under way.
    ASSERT_TRUE(test::runUntil([&] { return gemini->asked.size() == 1; }));
    EXPECT_TRUE(vm->isGenerating());
    vm->setPrompt(QStringLiteral("second"));
    // The gate is still closed, so a second run that was let through could not finish; the short
    // limit turns that into a quick failure.
    EXPECT_FALSE(test::await(vm->generate(context.get()), std::chrono::seconds(2))) << "refused while one runs";
    EXPECT_EQ(gemini->asked.size(), 1u);
    EXPECT_TRUE(vm->isGenerating());
    // The prompt now reads "second", typed while the first run was held. Cancelling has to leave
    // that newer text alone.
    vm->cancelGeneration();
    gemini->gate->set();
    EXPECT_FALSE(test::await(std::move(first)));
    EXPECT_FALSE(vm->isGenerating());
    EXPECT_EQ(vm->progress(), 0);
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_EQ(vm->prompt(), QStringLiteral("second")) << "a cancelled run stores nothing";
    const auto records = context->fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());
}

TEST_F(ImageStudioTest, WhatIsStoredMustBeAPictureAndAFailedSaveIsShown) {
    auto vm = make();
    refresh(*vm);
    EXPECT_EQ(vm->selectedModelId(), QStringLiteral("placeholder"));
    vm->setPrompt(QStringLiteral("a lighthouse"));
    const auto drawn = generate(*vm);
    ASSERT_TRUE(drawn) << vm->errorText().toStdString();
    const QImage image = QImage::fromData(*drawn);
    EXPECT_EQ(image.size(), QSize(512, 512));

    cloudConsent = true;
    vm->setSelectedProviderId(QStringLiteral("gemini"));
    refresh(*vm);
    // Bytes that don't decode as a picture are refused before anything is written, so the folder
    // keeps its one file and the prompt stays for another try.
    gemini->answer = QByteArray("<html>not an image</html>");
    vm->setPrompt(QStringLiteral("a cat"));
    EXPECT_FALSE(generate(*vm));
    EXPECT_FALSE(vm->errorText().isEmpty());
    EXPECT_EQ(vm->prompt(), QStringLiteral("a cat"));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("GeneratedImages"))).entryList(QDir::Files).size(), 1) << "only the lighthouse";

    // A store that cannot take the record: the picture is returned, the user is told.
    openContext({.busyTimeoutMs = 10});
    gemini->answer = png(8, 8);
    sqlite3 *blocker = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("default.store")).toUtf8().constData(), &blocker), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once on a second connection. The view model's
    // save then finds the database busy for longer than its 10 ms timeout and fails. This comes
    // after the reopening, so the lock affects only the save.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The prompt is still "a cat", kept by the refused run above. Unlike that run, this one counts
    // as a success with a warning: the bytes come back and the prompt is cleared.
    const auto kept = generate(*vm);
    // Releases the lock without having changed the database.
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    EXPECT_EQ(kept, gemini->answer);
    EXPECT_TRUE(vm->prompt().isEmpty());
    EXPECT_TRUE(vm->errorText().startsWith(QStringLiteral("The picture couldn't be added to the history"))) << vm->errorText().toStdString();
}

// On-device runs show their intermediate pictures until they end; a stop reaches the runner,
// which ends early, and leaves nothing behind.
TEST_F(ImageStudioTest, OnDevicePreviewsAndACancelThatStopsTheRunner) {
    auto stepping = std::make_shared<SteppingLocal>();
    local = std::make_shared<imagegen::LocalImageGenProvider>(stepping);
    auto vm = make();
    refresh(*vm);
    vm->setSelectedModelId(QStringLiteral("stepping"));
    std::vector<QRgb> shown;
    // The signal can fire several times for one preview, so a colour is noted only when it differs
    // from the last one. The test for an empty list lets the first picture in without calling
    // `back()` on nothing.
    QObject::connect(vm.get(), &ImageStudioViewModel::changed, vm.get(), [&] {
        if (vm->previewImage() && (shown.empty() || shown.back() != vm->previewImage()->pixel(0, 0)))
            shown.push_back(vm->previewImage()->pixel(0, 0));
    });
    vm->setPrompt(QStringLiteral("a fox"));
    ASSERT_TRUE(generate(*vm)) << vm->errorText().toStdString();
    EXPECT_EQ(shown, (std::vector<QRgb>{qRgb(0, 0, 0), qRgb(40, 0, 0), qRgb(80, 0, 0), qRgb(120, 0, 0), qRgb(160, 0, 0)}));
    EXPECT_FALSE(vm->previewImage()) << "cleared at the end";
    EXPECT_TRUE(vm->previewPicture().isNull());

    // A thousand steps of 20 ms take at least 20 seconds, so a run that ends after a few of them
    // can only have been stopped.
    stepping->steps = 1000;
    stepping->ran = 0;
    vm->setPrompt(QStringLiteral("a slow fox"));
    auto running = vm->generate(context.get());
    // By the third step a preview has been delivered, so there is something for the cancel to
    // clear.
    ASSERT_TRUE(test::runUntil([&] { return stepping->ran >= 3; }));
    EXPECT_TRUE(vm->previewImage());
    vm->cancelGeneration();
    EXPECT_FALSE(test::await(std::move(running)));
    // The runner may begin another step or so before it sees the stop; the limit of 10 leaves room
    // for that and is still far from 1000.
    EXPECT_LT(stepping->ran, 10) << "the runner saw the stop";
    EXPECT_FALSE(vm->isGenerating());
    EXPECT_EQ(vm->progress(), 0);
    EXPECT_FALSE(vm->previewImage());
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_EQ(vm->prompt(), QStringLiteral("a slow fox"));

    // Another provider draws no previews.
    cloudConsent = true;
    // The listener is still connected, so the colours of the earlier runs are removed and anything
    // found at the end must come from this run.
    shown.clear();
    vm->setSelectedProviderId(QStringLiteral("gemini"));
    refresh(*vm);
    vm->setPrompt(QStringLiteral("a cat"));
    ASSERT_TRUE(generate(*vm));
    EXPECT_TRUE(shown.empty());
}

}  // namespace
