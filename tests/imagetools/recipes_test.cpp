// The recipes and their runner over stand-in tools and a real weight manager on loopback.
#include "imagetools/imagerecipes.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolprovider.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"

#include "network/curltransport.h"
#include "fileserver.h"
#include "toolerrorof.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace pellix;
using namespace pellix::imagetools;
using Kind = LocalToolModelDownloadState::Kind;
using Step = ImageToolRecipe::Step;

namespace {

// A tool that widens the picture by one column and logs its call.
struct LoggingTool : ImageToolProvider {
    // The log is held by reference, so the list must outlive the tool; several tools writing to
    // one list is what records the order of calls across them.
    LoggingTool(QString toolId, QStringList &log) : m_id(std::move(toolId)), m_log(log) {}
    QString id() const override { return m_id; }
    QString displayName() const override { return m_id; }
    QString iconName() const override { return {}; }
    QList<ToolModelVariant> availableVariants() const override { return ToolModelCatalog::variants(m_id); }
    QCoro::Task<QImage> process(QImage image, QString variantId, std::optional<QImage> mask) override {
        // The width logged is that of the incoming image, taken before the extra column is added,
        // so a chain of steps shows up as growing numbers. The mask flag prints as 0 or 1.
        m_log << QStringLiteral("%1 %2 w=%3 mask=%4").arg(m_id, variantId).arg(image.width()).arg(mask.has_value());
        QImage out(image.width() + 1, image.height(), QImage::Format_RGBA8888_Premultiplied);
        out.fill(Qt::white);
        co_return out;
    }

private:
    QString m_id;
    QStringList &m_log;
};

// A tool that always fails.
struct FailingTool : LoggingTool {
    using LoggingTool::LoggingTool;
    QCoro::Task<QImage> process(QImage, QString, std::optional<QImage>) override {
        // The co_return after the throw is unreachable but makes this function a coroutine, so the
        // error is kept in the task and rethrown where the task is awaited, not at the call.
        throw ImageToolError::invalidInput(QStringLiteral("the tool broke"));
        co_return QImage();
    }
};

using test::toolErrorOf;

const QStringList recipeTools{QStringLiteral("deblur"), QStringLiteral("restoreFaces"), QStringLiteral("colorize"),
                              QStringLiteral("upscale"), QStringLiteral("removeObject"), QStringLiteral("removeBackground")};

// Each test gets a fresh fixture: an empty models folder, a loopback server in place of the public
// hub, and one logging tool per id. A variant that was not placed on disk therefore sends the
// runner into its download wait, whose every sleep passes through the members below.
struct RecipeRunnerTest : ::testing::Test {
    // The 2x upscaler's file on the hub (any other is not found).
    test::OneFileServer hub{"/mlx-community/Real-ESRGAN-x2plus/resolve/main/model.safetensors", QByteArray(1 << 20, 'w')};
    // Declared before the manager, so the fixture lets go of its manager before the folder is
    // deleted.
    QTemporaryDir root;
    std::shared_ptr<LocalToolModelManager> manager;
    QStringList log;
    std::vector<std::shared_ptr<ImageToolProvider>> tools;
    // The sleep the runner is given: counts calls, runs the hook, then waits `realWait` (0: returns
    // at once without a turn of the event loop) and answers `answer`.
    int sleeps = 0;
    // The durations the runner asked for, kept apart from the time really waited, so that the poll
    // interval can be checked without spending it.
    std::vector<std::chrono::milliseconds> asked;
    std::function<void(int)> onSleep;
    std::chrono::milliseconds realWait{0};
    bool answer = true;
    // Five columns wide: the logged widths start at 5 and each step that runs adds one.
    QImage source{5, 4, QImage::Format_RGBA8888_Premultiplied};

    void SetUp() override {
        LocalToolModelManager::Options o;
        o.modelsDirectory = root.filePath(QStringLiteral("models"));
        o.legacyDirectory = root.filePath(QStringLiteral("documents/LocalToolModels"));
        o.transport = std::make_shared<network::CurlTransport>();
        // Downloads go to the loopback server, so its status and speed decide how a transfer ends.
        o.hubBaseURL = hub.server.url(QString());
        manager = std::make_shared<LocalToolModelManager>(std::move(o));
        for (const QString &id : recipeTools) tools.push_back(std::make_shared<LoggingTool>(id, log));
        source.fill(Qt::black);
    }

    // Builds a new runner on each call from the tools as they are then, so a test may change the
    // list before its next run.
    ImageRecipeRunner runner() {
        return ImageRecipeRunner(tools, manager, [this](std::chrono::milliseconds d, std::stop_token stop) -> QCoro::Task<bool> {
            ++sleeps;
            asked.push_back(d);
            // The hook runs before the wait, so whatever it cancels, places or posts is already in
            // effect when the runner looks at the state again.
            if (onSleep) onSleep(sleeps);
            if (realWait.count() > 0) {
                auto waiting = async::sleepFor(realWait, stop);
                const bool waited = co_await std::move(waiting);
                // False tells the runner that the sleep was stopped: either the real wait was cut
                // short or the test asked for that answer.
                co_return waited && answer;
            }
            co_return answer;
        });
    }

    // Puts a file where the manager looks for this variant's weights. The content is a dummy,
    // since the logging tools do not load it. The manager is not told; it finds the file at its
    // next refresh.
    void place(const QString &variantId) {
        test::writeFile(QDir(manager->modelsDirectory()).filePath(variantId + QStringLiteral(".safetensors")), "weights");
    }
    void placeAll(const ImageToolRecipe &recipe) {
        for (const ToolModelVariant &v : recipe.requiredVariants()) place(v.id);
    }
    QImage run(const ImageToolRecipe &recipe, ImageRecipeRunner::StepCallback onStep = {}, std::stop_token stop = {}) {
        // The temporary runner lives to the end of this full expression, so it outlasts the
        // coroutine that is awaited here.
        return test::await(runner().run(recipe, source, std::move(onStep), stop));
    }
    // Gives "<no error>" when the run succeeds, so a failure that does not happen shows up as a
    // readable mismatch.
    QString runError(const ImageToolRecipe &recipe, ImageRecipeRunner::StepCallback onStep = {}) {
        return toolErrorOf([&] { run(recipe, std::move(onStep)); });
    }
    // Names are not checked against the catalog, which lets tests build steps with unknown tools
    // or variants.
    static ImageToolRecipe oneStep(const char *tool, const char *variant) {
        return {QStringLiteral("test"), QStringLiteral("Test"), {}, {}, {Step{QString::fromLatin1(tool), QString::fromLatin1(variant)}}};
    }
};

}  // namespace

TEST(ImageToolRecipeCatalogTest, HoldsTheFourRecipesInOrderWithTheirVariantsSizes) {
    struct Case {
        const char *id, *subtitle;
        QList<Step> steps;
        qint64 bytes;
    };
    const auto s = [](const char *t, const char *v) { return Step{QString::fromLatin1(t), QString::fromLatin1(v)}; };
    const std::vector<Case> cases{
        {"rescue-old-photo", "Deblur \u2192 restore faces \u2192 colorize \u2192 upscale",
         {s("deblur", "deblur-nafnet-gopro"), s("restoreFaces", "restorefaces-restoreformerpp"), s("colorize", "colorize-modelscope"),
          s("upscale", "upscale-general-x2plus")},
         272000000LL + 294000000 + 456000000 + 33472058},
        {"sharpen-enhance", "Deblur \u2192 4\u00d7 upscale", {s("deblur", "deblur-nafnet-gopro"), s("upscale", "upscale-general-x4plus")},
         272000000LL + 33461689},
        {"colorize-upscale", "Colorize \u2192 2\u00d7 upscale",
         {s("colorize", "colorize-modelscope"), s("upscale", "upscale-general-x2plus")}, 456000000LL + 33472058},
        {"restore-portrait", "Restore faces \u2192 2\u00d7 upscale",
         {s("restoreFaces", "restorefaces-restoreformerpp"), s("upscale", "upscale-general-x2plus")}, 294000000LL + 33472058},
    };
    const auto &all = ImageToolRecipeCatalog::all();
    // Stops the test on a mismatch, because the loop below indexes the catalog by the position of
    // the expected case.
    ASSERT_EQ(all.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const ImageToolRecipe &r = all.at(qsizetype(i));
        EXPECT_EQ(r.id, QString::fromLatin1(cases[i].id));
        EXPECT_EQ(r.subtitle, QString::fromUtf8(cases[i].subtitle)) << cases[i].id;
        EXPECT_EQ(r.steps, cases[i].steps) << cases[i].id;
        // The size is the sum over the steps' variants; for colorize-upscale that is 456000000 +
        // 33472058 = 489472058 bytes.
        EXPECT_EQ(r.totalModelBytes(), cases[i].bytes) << cases[i].id;
        EXPECT_EQ(ImageToolRecipeCatalog::recipe(r.id)->name, r.name);
    }
    EXPECT_EQ(all.at(1).name, QStringLiteral("Sharpen & Enhance"));
    // One letter too many finds nothing: ids are matched whole, not by prefix.
    EXPECT_FALSE(ImageToolRecipeCatalog::recipe(QStringLiteral("rescue-old-photos")));
    // Unknown variants are left out of the list; a repeated one counts twice.
    ImageToolRecipe odd = RecipeRunnerTest::oneStep("upscale", "upscale-general-x2plus");
    // The steps are now a known variant, an unknown one and the first again, so two variants
    // remain and the total is 66944116 bytes.
    odd.steps << Step{QStringLiteral("upscale"), QStringLiteral("nope")} << odd.steps.front();
    EXPECT_EQ(odd.requiredVariants().size(), 2);
    EXPECT_EQ(odd.totalModelBytes(), 2 * 33472058LL);
}

TEST_F(RecipeRunnerTest, EachStepIsAnnouncedThenRunOnThePreviousStepsOutput) {
    const ImageToolRecipe recipe = *ImageToolRecipeCatalog::recipe(QStringLiteral("rescue-old-photo"));
    placeAll(recipe);
    // The callback writes to the same log as the tools, so the list below proves that each
    // announcement comes before its own step and after the previous step's work.
    const QImage out = run(recipe, [&](int index, int count, const Step &step) {
        log << QStringLiteral("step %1/%2 %3").arg(index).arg(count).arg(step.toolId);
    });
    EXPECT_EQ(log, (QStringList{"step 0/4 deblur", "deblur deblur-nafnet-gopro w=5 mask=0", "step 1/4 restoreFaces",
                                "restoreFaces restorefaces-restoreformerpp w=6 mask=0", "step 2/4 colorize",
                                "colorize colorize-modelscope w=7 mask=0", "step 3/4 upscale", "upscale upscale-general-x2plus w=8 mask=0"}));
    // Four steps widen the picture from 5 to 9 columns, so the result is the last step's output.
    EXPECT_EQ(out.width(), 9);
    EXPECT_EQ(sleeps, 0);  // everything was on disk
}

TEST_F(RecipeRunnerTest, ARecipeWithoutStepsReturnsTheVeryImage) {
    bool called = false;
    const QImage out = run(ImageToolRecipe{QStringLiteral("empty"), {}, {}, {}, {}}, [&](int, int, const Step &) { called = true; });
    EXPECT_EQ(out.cacheKey(), source.cacheKey());
    EXPECT_FALSE(called);
}

TEST_F(RecipeRunnerTest, UnknownToolsModelsAndToolErrorsEndTheRun) {
    // With these weights on disk the first step of each case below runs without a download.
    place(QStringLiteral("upscale-general-x2plus"));
    tools.push_back(std::make_shared<FailingTool>(QStringLiteral("broken"), log));
    ImageRecipeRunner r = runner();
    // Background removal is given to the runner yet is no recipe step.
    EXPECT_EQ(r.provider(QStringLiteral("removeBackground")), nullptr);
    // Being handed to the runner is not enough: an id outside the ones it accepts for steps finds
    // no provider.
    EXPECT_EQ(r.provider(QStringLiteral("broken")), nullptr);
    EXPECT_EQ(r.provider(QStringLiteral("removeObject"))->id(), QStringLiteral("removeObject"));
    struct Case {
        const char *tool, *variant, *error;
        int announced;  // steps the callback saw
    };
    // The counts show the order of the checks. An unknown tool is refused before its step is
    // announced, so just the first step was seen; an unknown model is refused after the
    // announcement, so two were. Tool ids are case-sensitive.
    for (const Case c : {Case{"removeBackground", "upscale-general-x2plus", "Unknown tool \u201cremoveBackground\u201d in recipe.", 1},
                         Case{"Upscale", "upscale-general-x2plus", "Unknown tool \u201cUpscale\u201d in recipe.", 1},
                         Case{"upscale", "upscale-nope", "Unknown model \u201cupscale-nope\u201d.", 2}}) {
        ImageToolRecipe recipe = oneStep("upscale", "upscale-general-x2plus");
        // The bad step sits between two good ones, so a runner that skipped it and went on would
        // log a second call.
        recipe.steps << Step{QString::fromLatin1(c.tool), QString::fromLatin1(c.variant)} << recipe.steps.front();
        log.clear();
        int announced = 0;
        EXPECT_EQ(runError(recipe, [&](int, int, const Step &) { ++announced; }), QString::fromUtf8(c.error));
        EXPECT_EQ(announced, c.announced) << c.tool;
        EXPECT_EQ(log.size(), 1) << c.tool;  // only the first step ran
    }
    // Called directly, the download step refuses an unknown variant with the same sentence as a
    // whole run.
    EXPECT_EQ(toolErrorOf([&] { test::await(r.ensureDownloaded(QStringLiteral("upscale-nope"))); }),
              QStringLiteral("Unknown model \u201cupscale-nope\u201d."));

    // A tool's own error ends the run unchanged.
    tools = {std::make_shared<FailingTool>(QStringLiteral("upscale"), log)};
    // The weights placed at the start still stand, so the run gets as far as the tool and the
    // message is the tool's own.
    EXPECT_EQ(runError(oneStep("upscale", "upscale-general-x2plus")), QStringLiteral("the tool broke"));
}

TEST_F(RecipeRunnerTest, ModelsAreReadyOnlyWhenEveryVariantIsDownloaded) {
    const ImageToolRecipe recipe = *ImageToolRecipeCatalog::recipe(QStringLiteral("rescue-old-photo"));
    ImageRecipeRunner r = runner();
    EXPECT_FALSE(r.allModelsReady(recipe));
    placeAll(recipe);
    EXPECT_TRUE(r.allModelsReady(recipe));  // the refresh finds the files
    // With the file gone, downloadModel has something to fetch and the state can leave downloaded.
    QFile::remove(manager->modelFilePath(*ToolModelCatalog::variant(QStringLiteral("colorize-modelscope"))));
    manager->downloadModel(*ToolModelCatalog::variant(QStringLiteral("colorize-modelscope")));
    // Without this the next check could fail to be ready for some other reason than a transfer in
    // progress.
    ASSERT_EQ(manager->state(QStringLiteral("colorize-modelscope")).kind, Kind::downloading);
    // The other three variants are on disk; one that is still downloading is enough to hold the
    // recipe back.
    EXPECT_FALSE(r.allModelsReady(recipe));
    manager->cancelDownload(*ToolModelCatalog::variant(QStringLiteral("colorize-modelscope")));
    // A recipe without steps needs no variants, so it counts as ready.
    EXPECT_TRUE(r.allModelsReady(ImageToolRecipe{QStringLiteral("empty"), {}, {}, {}, {}}));
}

TEST_F(RecipeRunnerTest, AFailedDownloadEndsTheRunWithTheManagersMessage) {
    hub.status = 404;
    // The real wait gives the event loop the turns it needs to deliver the server's reply; with no
    // wait the run would end in the timeout instead.
    realWait = std::chrono::milliseconds(20);
    // The step is announced before its download wait.
    int sleepsWhenAnnounced = -1;
    EXPECT_EQ(runError(oneStep("upscale", "upscale-general-x2plus"), [&](int, int, const Step &) { sleepsWhenAnnounced = sleeps; }),
              QStringLiteral("Download failed with HTTP 404."));
    EXPECT_EQ(sleepsWhenAnnounced, 0);
    EXPECT_GT(sleeps, 0);
    EXPECT_EQ(manager->state(QStringLiteral("upscale-general-x2plus")).message, QStringLiteral("Download failed with HTTP 404."));
    // The failure comes before the tool is called, so nothing was logged.
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(asked.front(), std::chrono::milliseconds(400));
}

TEST_F(RecipeRunnerTest, ADownloadCancelledAfterItStartedFailsAtTheNextPoll) {
    // The transfer has to be still under way at the third sleep, or there would be nothing left to
    // cancel.
    hub.slow = true;
    realWait = std::chrono::milliseconds(20);
    const ToolModelVariant variant = *ToolModelCatalog::variant(QStringLiteral("upscale-general-x2plus"));
    int cancelledAt = 0;
    onSleep = [&](int n) {
        if (n == 3) {
            manager->cancelDownload(variant);
            cancelledAt = n;
        }
    };
    EXPECT_EQ(runError(oneStep("upscale", variant.id.toLatin1().constData())), QStringLiteral("Model download was cancelled or failed."));
    // The hook cancels at the start of the third sleep and no fourth follows: the runner notices
    // as soon as that sleep returns. Having seen the download running, it takes the return to not
    // downloaded as a failure.
    EXPECT_EQ(sleeps, cancelledAt);
}

TEST_F(RecipeRunnerTest, AStateThatNeverSettlesTimesOutAfter3000Polls) {
    // No turn of the event loop between polls: the download never leaves its first state.
    EXPECT_EQ(runError(oneStep("upscale", "upscale-general-x2plus")),
              QStringLiteral("Model download timed out. Check your connection and try again."));
    EXPECT_EQ(sleeps, 3000);
    // 3000 polls of 400 ms are 1200 seconds, a limit of twenty minutes, reached here without
    // waiting.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(asked.size() * asked.front()).count(), 1200);
    // The runner leaves the download it started to the manager.
    EXPECT_EQ(manager->state(QStringLiteral("upscale-general-x2plus")).kind, Kind::downloading);

    // A state not started yet (not downloaded, never seen downloading) keeps waiting too.
    sleeps = 0;
    // Cancelling within every sleep, from the first one on, means the runner finds the variant not
    // downloaded at each poll. It has no earlier sight of a transfer to compare with, so this is
    // not taken for a cancelled download.
    onSleep = [&](int) { manager->cancelDownload(*ToolModelCatalog::variant(QStringLiteral("deblur-nafnet-gopro"))); };
    EXPECT_EQ(runError(oneStep("deblur", "deblur-nafnet-gopro")), QStringLiteral("Model download timed out. Check your connection and try again."));
    EXPECT_EQ(sleeps, 3000);
}

TEST_F(RecipeRunnerTest, WeightsThatArriveWhileWaitingLetTheStepRun) {
    const QString id = QStringLiteral("upscale-general-x2plus");
    onSleep = [&](int n) {
        if (n != 3) return;
        place(id);
        // The refresh must follow the placing, since it is what turns the variant's state to
        // downloaded.
        manager->refreshDownloadStates();
    };
    // One step ran: 5 + 1 = 6 columns. With no turn of the event loop the transfer itself could
    // not finish, so the placed file ended the wait.
    EXPECT_EQ(run(oneStep("upscale", "upscale-general-x2plus")).width(), 6);
    EXPECT_EQ(sleeps, 3);
    ASSERT_EQ(log.size(), 1);
}

TEST_F(RecipeRunnerTest, AStopDuringTheWaitEndsWithTheCancellation) {
    std::stop_source stop;
    // A full minute, so the run can end quickly only if the stop breaks into the sleep.
    realWait = std::chrono::milliseconds(60'000);
    // The request is posted, not made here, so it arrives from the event loop once the sleep has
    // begun; made directly, it would meet a sleep that had not started yet.
    onSleep = [&](int) { async::postToMain([&] { stop.request_stop(); }); };
    EXPECT_EQ(toolErrorOf([&] { run(oneStep("upscale", "upscale-general-x2plus"), {}, stop.get_token()); }), QStringLiteral("<cancelled>"));
    EXPECT_EQ(sleeps, 1);
    EXPECT_TRUE(log.isEmpty());
    // A sleep that reports itself stopped ends the same way.
    answer = false;
    // With no real wait and no stop token passed, the false answer alone must be read as a
    // cancellation.
    realWait = std::chrono::milliseconds(0);
    EXPECT_EQ(runError(oneStep("deblur", "deblur-nafnet-gopro")), QStringLiteral("<cancelled>"));
}
