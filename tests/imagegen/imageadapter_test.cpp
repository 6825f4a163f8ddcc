/*
 * Runs the image generation adapter against a real model manager on a temporary folder, with the
 * pipeline, its factory, the device's memory and the idle timer replaced by fakes. A request goes
 * through outcome(), which turns the picture, the error or the cancellation into one string to
 * compare. On the way the factory and the pipelines it makes write into one shared Log, so a test
 * can check what was loaded, run and unloaded, and in which order. Tests steer the fakes by
 * changing the device, the factory or the Log between requests.
 */
#include "imagegen/localimagegenerationadapter.h"
#include "imagegen/localimagemodelmanager.h"

#include "local/devicecompatibility.h"
#include "support/manualsleep.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <mutex>

using namespace pellix;
using namespace pellix::imagegen;
using Error = LocalImageGenError;

namespace {

// The defaults, 64 GiB installed and 32 GiB free, are roomy enough for the heavy model, so only a
// test that lowers them meets the memory refusal.
struct FixedDevice final : local::DeviceProbe {
    quint64 physical = 64ull << 30;
    std::optional<quint64> available = 32ull << 30;
    quint64 physicalRAMBytes() const override { return physical; }
    std::optional<quint64> availableMemoryBytes() const override { return available; }
    local::ThermalState thermalState() const override { return local::ThermalState::nominal; }
};

// What the pipelines were asked, shared between the factory and the test.
struct Log {
    // Guards the two lists while the fakes append to them. The tests read them directly, once what
    // they waited for has happened.
    std::mutex mutex;
    QStringList events;  // "make <folder>", "unload", "run"
    std::vector<DiffusionPipeline::Configuration> configs;
    // Decides how a run ends after its steps are through: with a picture, with an empty slot, with
    // an exception or with an empty list.
    enum class Outcome { image, filtered, throws, stopped } outcome = Outcome::image;
    void add(const QString &e) {
        std::lock_guard lock(mutex);
        events << e;
    }
};

class FakePipeline final : public DiffusionPipeline {
public:
    explicit FakePipeline(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    void unloadResources() override { m_log->add("unload"); }
    // The configuration is stored before the first step, so a run that ends badly still leaves it
    // to inspect. Steps count from 0, and the callback gets a function that yields the preview
    // only if it is called. A false return from the callback ends the run with an empty list, the
    // same result as Outcome::stopped.
    std::vector<std::optional<QImage>> generateImages(const Configuration &c, const StepCallback &onStep) override {
        m_log->add("run");
        {
            std::lock_guard lock(m_log->mutex);
            m_log->configs.push_back(c);
        }
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::cyan);
        for (int step = 0; step < c.stepCount; ++step)
            if (!onStep(step, c.stepCount, [&] { return std::vector<std::optional<QImage>>{picture}; })) return {};
        switch (m_log->outcome) {
        // One slot without a picture is how a pipeline reports a filtered image. It differs from
        // an empty list, which the adapter words as "Pipeline returned no image."
        case Log::Outcome::filtered: return {std::nullopt};
        case Log::Outcome::throws: throw std::runtime_error("the UNet ran out of memory");
        case Log::Outcome::stopped: return {};
        case Log::Outcome::image: break;
        }
        return {picture};
    }

private:
    std::shared_ptr<Log> m_log;
};

class FakeFactory final : public DiffusionPipelineFactory {
public:
    explicit FakeFactory(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    std::expected<std::unique_ptr<DiffusionPipeline>, QString> make(const QString &folder, bool) override {
        // Logged before failLoad is looked at, so a failed load leaves its event too. The folder's
        // last part is the model's id, which gives "make light" for models/light.
        m_log->add("make " + QFileInfo(folder).fileName());
        if (failLoad) return std::unexpected(QStringLiteral("The weights have no tensor \"unet.conv_in.weight\"."));
        return std::make_unique<FakePipeline>(m_log);
    }
    bool failLoad = false;

private:
    std::shared_ptr<Log> m_log;
};

ImageModelEntry model(const QString &id, ImageModelEntry::ModelCategory category, int steps = 20) {
    ImageModelEntry e;
    e.id = id;
    // The upper-case name lets a test tell name from id: the error sentences say HEAVY where the
    // request said heavy.
    e.name = id.toUpper();
    e.archiveFileName = id + ".zip";
    e.category = category;
    e.recommendedSteps = steps;
    e.guidanceScale = 5.0f;
    return e;
}

class ImageAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folders must exist before the manager is built, because nothing here asks it to
        // refresh afterwards. "absent" stays in the catalogue without a folder, which makes it a
        // known model that is not downloaded.
        for (const QString id : {"light", "heavy", "onestep", "absent"})
            if (id != QLatin1String("absent")) QDir().mkpath(dir.filePath("models/" + id + "/unet"));
        using C = ImageModelEntry::ModelCategory;
        manager = std::make_unique<LocalImageModelManager>(
            dir.filePath("models"),
            QList<ImageModelEntry>{model("light", C::light), model("heavy", C::heavy), model("onestep", C::light, 1),
                                   model("absent", C::light)});
        factory = std::make_shared<FakeFactory>(log);
        LocalImageGenerationAdapter::Dependencies deps;
        // A plain pointer, so the manager must outlive the adapter. The fixture declares the
        // manager first and the adapter last, and members are destroyed in reverse order.
        deps.models = manager.get();
        deps.pipelines = factory;
        deps.device = device;
        deps.sleep = sleep.function();
        deps.randomSeed = [] { return 777u; };
        adapter = std::make_unique<LocalImageGenerationAdapter>(std::move(deps));
    }
    // Decoding the bytes again proves that "ok" stands for a readable PNG and not just for a call
    // that returned. An exception of any other type passes through and fails the test.
    QString outcome(LocalImageRequest r, ImageGenProgress progress = {}, std::function<void(const QImage &)> preview = {},
                    std::stop_token stop = {}) {
        try {
            const QByteArray png = test::await(adapter->generate(std::move(r), std::move(progress), std::move(preview), stop));
            return QImage::fromData(png, "PNG").isNull() ? "not a png" : "ok";
        } catch (const Error &e) {
            return e.errorDescription();
        } catch (const ImageGenerationCancelled &) {
            return "cancelled";
        }
    }
    static LocalImageRequest ask(std::optional<QString> model = {}) {
        LocalImageRequest r;
        r.prompt = "a lighthouse";
        r.modelId = model;
        return r;
    }

    QTemporaryDir dir;
    std::unique_ptr<LocalImageModelManager> manager;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<FakeFactory> factory;
    std::shared_ptr<FixedDevice> device = std::make_shared<FixedDevice>();
    test::ManualSleep sleep;
    std::unique_ptr<LocalImageGenerationAdapter> adapter;
};

TEST_F(ImageAdapterTest, ChoosesOnlyADownloadedModelByItsId) {
    EXPECT_TRUE(adapter->isAvailable());
    EXPECT_EQ(outcome(ask()), "ok");
    EXPECT_EQ(log->events.front(), "make light") << "no id: the first downloaded model";
    // A model that is not there is an error, not another model under its name.
    EXPECT_EQ(outcome(ask("absent")),
              "No local image model is downloaded. Go to Settings → Local Image Models to download one.");
    EXPECT_EQ(outcome(ask("nonsense")),
              "No local image model is downloaded. Go to Settings → Local Image Models to download one.");

    // The light pipeline was loaded by the first request, yet the last one must still fail: a
    // pipeline in memory does not stand in for a model whose folder is gone.
    QDir(dir.filePath("models")).removeRecursively();
    manager->refreshDownloadStates();
    EXPECT_FALSE(adapter->isAvailable());
    EXPECT_EQ(outcome(ask()), "No local image model is downloaded. Go to Settings → Local Image Models to download one.");
}

// The process ends when the kernel runs out, whatever the machine has installed.
TEST_F(ImageAdapterTest, MemoryIsCheckedAgainstWhatTheProcessCanStillTake) {
    // The installed memory is still 64 GiB here, so the refusal can only come from the 8 GiB that
    // are free.
    device->available = 8ull << 30;
    EXPECT_EQ(outcome(ask("heavy")), "HEAVY needs about 12.0 GB free RAM, but this device only has 8.0 GB.");
    EXPECT_TRUE(log->events.isEmpty()) << "nothing is loaded";
    device->available.reset();
    // 16 GiB installed covers the 12 GB the heavy model needs, so the fallback lets it run.
    device->physical = 16ull << 30;
    EXPECT_EQ(outcome(ask("heavy")), "ok") << "unknown free memory falls back to the installed memory";
}

TEST_F(ImageAdapterTest, BuildsTheConfigurationAndReportsProgressAndPreviews) {
    LocalImageRequest r = ask("light");
    // This is 2^32 + 1, one more than 32 bits can hold twice over from zero; the pipeline's seed
    // keeps the low 32 bits, which are 1.
    r.seed = 4294967297LL;
    r.negativePrompt = QString();
    std::vector<double> fractions;
    int previews = 0;
    ASSERT_EQ(outcome(r, [&](double f) { fractions.push_back(f); }, [&](const QImage &) { ++previews; }), "ok");
    test::spinFor(std::chrono::milliseconds(50));  // the last reports are posted
    const auto &c = log->configs.back();
    EXPECT_EQ(c.seed, 1u);
    EXPECT_EQ(c.stepCount, 20);
    EXPECT_EQ(c.guidanceScale, 5.0f);
    EXPECT_TRUE(c.negativePrompt.isEmpty());
    EXPECT_TRUE(c.safetyChecking);
    // One report per step, each the finished share of the run: the first is 1/20 = 0.05 and the
    // last 20/20 = 1.
    ASSERT_EQ(fractions.size(), 20u);
    EXPECT_DOUBLE_EQ(fractions.front(), 0.05);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_EQ(previews, 7) << "after steps 3, 6, 9, 12, 15, 18 and 20";

    // Without a seed the injected generator's 777 is used, and an explicit step count wins over
    // the model's recommended 20.
    r.seed.reset();
    r.steps = 4;
    ASSERT_EQ(outcome(r), "ok");
    EXPECT_EQ(log->configs.back().seed, 777u);
    EXPECT_EQ(log->configs.back().stepCount, 4);
}

TEST_F(ImageAdapterTest, ImageToImageSquaresTheSourceAndClampsTheStrength) {
    LocalImageRequest r = ask("light");
    r.sourceImage = QImage(300, 100, QImage::Format_RGB32);
    r.sourceImage->fill(Qt::red);
    // Pairs of requested and used strength: a missing one becomes 0.65, the extremes are pulled in
    // to 0.95 and 0.05, and 0.5 lies inside the range and passes unchanged.
    const std::pair<std::optional<float>, float> strengths[] = {{std::nullopt, 0.65f}, {1.0f, 0.95f}, {0.0f, 0.05f}, {0.5f, 0.5f}};
    for (const auto &[given, used] : strengths) {
        r.strength = given;
        ASSERT_EQ(outcome(r), "ok");
        EXPECT_FLOAT_EQ(log->configs.back().strength, used);
        EXPECT_EQ(log->configs.back().startingImage->size(), QSize(512, 512));
    }
    // The request still carries its source image, and this model's recommended step count is 1, so
    // it is turned down with a sentence of its own.
    r.modelId = "onestep";
    EXPECT_EQ(outcome(r),
              "ONESTEP doesn't support image-to-image generation (it's designed for single-step generation only). "
              "Choose a different model.");
}

TEST_F(ImageAdapterTest, KeepsOnePipelineAndUnloadsItWhenIdleOrSwitched) {
    ASSERT_EQ(outcome(ask("light")), "ok");
    ASSERT_EQ(outcome(ask("light")), "ok");
    EXPECT_EQ(log->events, (QStringList{"make light", "run", "run"})) << "loaded once for two uses";
    ASSERT_TRUE(sleep.waitForCalls(2));
    EXPECT_EQ(sleep.calls.back()->duration, std::chrono::milliseconds(90'000));
    // Two sleeps were started but one is still waiting, so the second use cancelled the first
    // one's timer.
    EXPECT_EQ(sleep.pending(), 1u) << "each use re-arms the one idle timer";

    ASSERT_EQ(outcome(ask("heavy")), "ok");
    EXPECT_EQ(log->events.mid(3), (QStringList{"unload", "make heavy", "run"})) << "switching unloads first";
    EXPECT_EQ(adapter->loadedModelId(), "heavy");

    ASSERT_TRUE(sleep.waitForCalls(3));
    // Fires the newest sleep, the one armed by the heavy run; the earlier ones belong to uses that
    // are already replaced. The unload follows through the event loop, hence the wait.
    sleep.fire(sleep.calls.size() - 1);
    ASSERT_TRUE(test::runUntil([&] { return !adapter->loadedModelId(); }));
    EXPECT_EQ(log->events.last(), "unload");
    ASSERT_EQ(outcome(ask("heavy")), "ok");
    EXPECT_EQ(log->events.mid(log->events.size() - 2), (QStringList{"make heavy", "run"})) << "loaded again after idling";
}

TEST_F(ImageAdapterTest, EveryFailureHasItsSentence) {
    factory->failLoad = true;
    EXPECT_EQ(outcome(ask("light")), "Failed to load the local image model: The weights have no tensor \"unet.conv_in.weight\".");
    // After a failed load no model counts as loaded, so the next request calls the factory again.
    EXPECT_FALSE(adapter->loadedModelId());
    factory->failLoad = false;

    log->outcome = Log::Outcome::filtered;
    EXPECT_EQ(outcome(ask("light")), "The generated image was filtered by the on-device safety checker.");
    log->outcome = Log::Outcome::throws;
    EXPECT_EQ(outcome(ask("light")), "Local image generation failed: the UNet ran out of memory");
    EXPECT_EQ(adapter->loadedModelId(), "light") << "a failed run keeps the pipeline";
    log->outcome = Log::Outcome::stopped;
    EXPECT_EQ(outcome(ask("light")), "Local image generation failed: Pipeline returned no image.");

    log->outcome = Log::Outcome::image;
    // The stop is requested before the request starts, and it must come out as a cancellation and
    // not as one of the failure sentences.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(outcome(ask("light"), {}, {}, stop.get_token()), "cancelled");
}

}  // namespace
