// The model comparison in the assembled application: the root's clients, keys, consent and
// judge, one side on llama-server as "openai", the other on the in-process local adapter, both
// serving the tiny model.
#include "approotenvironment.h"
#include "Pellix_Mac/approot.h"

#include "budget/aiconsentmanager.h"
#include "local/localmodelcatalog.h"
#include "local/localmodelmanager.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "studio/imagestudioviewmodel.h"
#include "studio/modelcomparisonviewmodel.h"
#include "Pellix_Mac/approotimages.h"
#include "imagegen/generatedimagestore.h"
#include "store/generatedimagerecord.h"
#include "support/testsupport.h"
#include "diffusion/torchreference.h"
#include "text/textutil.h"

#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

// Runs the model comparison and the image studio on a complete AppRoot instead of on view models
// built alone. The fixture keeps its own pointers to the defaults and the in-memory keychain, so a
// test can write an endpoint or a key first and then call start(), which hands the same two
// objects to the root. Each test then works through view models the root makes and saves into the
// root's own context. At the end TearDown waits for the root's launch work before the fixture's
// members are destroyed.
class AppRootStudioTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;

    void TearDown() override {
        // A failed ASSERT ends the test body but still comes here, so root is null when the
        // failure came before start().
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    void start() {
        app::AppRoot::Environment environment;
        environment.clock = std::make_shared<platform::SystemClock>();
        environment.defaults = defaults;
        environment.keychain = keychain;
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    }
};

TEST_F(AppRootStudioTest, BothSidesStreamThenTheUserInterruptsAndPicks) {
    test::LlamaServerPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    // The endpoint and the key go in before start(), so the root finds both in place when it is
    // built. The key is saved through a separate manager, over the keychain backend the root will
    // share.
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), peer.baseUrl().toString() + QStringLiteral("/v1"));
    ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                    ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("openai")));
    QString why;
    const QString tiny = test::LlamaServerPeer::ensureTinyModel(test::LlamaServerPeer::findServer(&why), &why);
    ASSERT_FALSE(tiny.isEmpty()) << why.toStdString();
    start();
    const auto imported = test::await(root->localModels()->importLocalFile(tiny));
    ASSERT_TRUE(imported.has_value());
    // The id given by the import names the model twice: here for its context size, and below as
    // the second side's model.
    root->localModels()->catalog()->setContextSize(2048, imported->id);

    auto thread = store::ChatThread::make();
    thread->setId(text::makeUUIDString());
    thread->setTitle(QStringLiteral("Compare"));
    root->context().insert(thread);
    ASSERT_TRUE(root->context().save().has_value());

    auto vm = root->makeModelComparison(thread);
    ASSERT_TRUE(vm);
    // Only the model is set for side one, because its provider is already openai, as the refusal
    // text and the picked message's provider show below.
    vm->setModel1(peer.modelName());
    vm->setProvider2(QStringLiteral("local"));
    vm->setModel2(imported->id);

    // Without consent the cloud side is refused; the local one needs none.
    vm->setInputText(QStringLiteral("Say hello."));
    vm->sendMessage(&root->context());
    // Read straight after sendMessage with no event loop turn between, so the refusal has to be
    // written during the call itself.
    EXPECT_TRUE(vm->response1Text().endsWith(QStringLiteral("Nothing was sent to openai.")));
    EXPECT_FALSE(vm->isGenerating1());
    // settledRuns adds up over the whole test, and a refused side is not counted. It reaches 1
    // here for the local side alone, 3 after the next message runs both sides, and 5 after the
    // interrupted pair. Judging adds nothing to it.
    ASSERT_TRUE(test::runUntil([&] { return vm->settledRuns() == 1; }, test::localRunLimit));

    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    vm->setInputText(QStringLiteral("Say hello again."));
    vm->sendMessage(&root->context());
    EXPECT_TRUE(vm->isGenerating1() && vm->isGenerating2());
    ASSERT_TRUE(test::runUntil([&] { return vm->settledRuns() == 3; }, test::localRunLimit));
    // A failed run leaves its error in the answer text, so the text is what gets searched. An
    // empty answer passes, since the tiny model may produce one.
    for (const QString &answer : {vm->response1Text(), vm->response2Text()})
        EXPECT_FALSE(answer.contains(QStringLiteral("[Error:"))) << answer.toStdString();
    EXPECT_GT(vm->time1(), 0);
    EXPECT_GT(vm->time2(), 0);

    // The judge is the first side's model, through memory's completion.
    if (!vm->response1Text().isEmpty() && !vm->response2Text().isEmpty()) {
        vm->judge();
        EXPECT_TRUE(vm->isJudging());
        ASSERT_TRUE(test::runUntil([&] { return !vm->isJudging(); }, test::localRunLimit));
    }

    // The tiny model's words are random, and an empty answer cannot be picked.
    const int side = vm->response2Text().isEmpty() ? 1 : 2;
    // Copied before the pick, because picking a winner clears both responses.
    const QString kept = side == 1 ? vm->response1Text() : vm->response2Text();
    const auto before = thread->messages().size();
    vm->pickWinner(side, &root->context());
    if (!kept.isEmpty()) {
        // Picking adds one message, the winning answer, to those the thread already held.
        ASSERT_EQ(thread->messages().size(), before + 1);
        EXPECT_EQ(thread->messages().back()->content(), kept);
        EXPECT_EQ(thread->messages().back()->providerType(), side == 1 ? QStringLiteral("openai") : QStringLiteral("local"));
        EXPECT_FALSE(vm->hasResponse1() || vm->hasResponse2());
    }

    // Interrupted while both stream: both stop at once and each run still settles.
    vm->setInputText(QStringLiteral("Count to a thousand."));
    vm->sendMessage(&root->context());
    ASSERT_TRUE(vm->isGenerating());
    vm->interruptGeneration();
    EXPECT_FALSE(vm->isGenerating1() || vm->isGenerating2());
    // Interrupting clears the generating flags at once, but the runs finish later, so the count is
    // awaited before the last checks.
    ASSERT_TRUE(test::runUntil([&] { return vm->settledRuns() == 5; }, test::localRunLimit));
    EXPECT_FALSE(vm->isGenerating());
    // An interruption is not reported as an error in the answer.
    EXPECT_FALSE(vm->response1Text().contains(QStringLiteral("[Error:")));
}

// The image studio through the root: the on-device provider's built-in picture lands in the
// image folder and the history; a cloud provider without consent is refused by name.
TEST_F(AppRootStudioTest, TheImageStudioStoresAnOnDevicePicture) {
    start();
    auto studio = root->makeImageStudio();
    ASSERT_TRUE(studio);
    ASSERT_FALSE(studio->providers().empty());
    EXPECT_EQ(studio->selectedProviderId(), QStringLiteral("local"));
    test::await(studio->refreshAvailableModels());
    ASSERT_EQ(studio->selectedModelId(), QStringLiteral("placeholder"));
    studio->setPrompt(QStringLiteral("a lighthouse at dusk"));
    const auto bytes = test::await(studio->generate(&root->context()), std::chrono::minutes(1));
    ASSERT_TRUE(bytes) << studio->errorText().toStdString();
    EXPECT_FALSE(studio->errorMessage());
    const auto records = root->context().fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    ASSERT_TRUE(records && records->size() == 1);
    EXPECT_EQ(records->front()->width(), 512);
    // The record holds a file name, and loading it from the store must give back the very bytes
    // generate returned.
    EXPECT_EQ(root->images().store->load(records->front()->fileName()), *bytes);

    // An imported bundle is offered and selected; one without weights fails to draw, and says so.
    QTemporaryDir files;
    const QString bundle = files.filePath(QStringLiteral("bundle"));
    for (const char *name : {"unet/config.json", "text_encoder/config.json", "vae/config.json", "tokenizer/vocab.json",
                             "tokenizer/merges.txt"}) {
        const QString path = bundle + u'/' + QString::fromUtf8(name);
        // Opening a QFile for writing does not create missing folders, so unet, text_encoder and
        // the others are made first. Each file is closed at the end of its turn, before the import
        // reads it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    test::await(studio->importCustomModel(bundle));
    // The import reports failure through errorMessage. This bundle passes with nothing but "{}" in
    // its files, so the missing weights only show when it draws.
    ASSERT_FALSE(studio->errorMessage()) << studio->errorText().toStdString();
    ASSERT_TRUE(studio->selectedModelId());
    EXPECT_NE(*studio->selectedModelId(), QStringLiteral("placeholder"));
    EXPECT_TRUE(studio->supportsImg2Img());
    studio->setPrompt(QStringLiteral("a boat"));
    EXPECT_FALSE(test::await(studio->generate(&root->context()), std::chrono::minutes(1)));
    EXPECT_FALSE(studio->errorText().isEmpty());
    EXPECT_FALSE(studio->isGenerating());
    // The prompt survives a failed run, so it can be tried again without retyping.
    EXPECT_EQ(studio->prompt(), QStringLiteral("a boat"));

    // The tiny diffusers model, imported through the studio, draws the picture itself: a 16 × 16
    // PNG from the network, stored beside the first one.
    const QString tiny = files.filePath(QStringLiteral("tiny-sd"));
    ASSERT_TRUE(test::writeTinyDiffusersModel(tiny)) << "python3 with python3-torch is needed";
    test::await(studio->importCustomModel(tiny));
    ASSERT_FALSE(studio->errorMessage()) << studio->errorText().toStdString();
    studio->setPrompt(QStringLiteral("a red fox"));
    const auto drawn = test::await(studio->generate(&root->context()), test::localRunLimit);
    ASSERT_TRUE(drawn) << studio->errorText().toStdString();
    // Naming the format makes any other encoding decode to a null image, whose size is not 16 ×
    // 16, so this checks the format too.
    EXPECT_EQ(QImage::fromData(*drawn, "PNG").size(), QSize(16, 16));
    const auto stored = root->context().fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    // Two records, the placeholder's picture and this one: the failed bundle run stored nothing.
    ASSERT_TRUE(stored && stored->size() == 2);

    studio->setSelectedProviderId(QStringLiteral("openai"));
    test::await(studio->refreshAvailableModels());
    studio->setPrompt(QStringLiteral("a cat"));
    EXPECT_FALSE(test::await(studio->generate(&root->context())));
    // The studio's refusal uses the name OpenAI, where the comparison's uses the id openai.
    EXPECT_TRUE(studio->errorText().endsWith(QStringLiteral("Nothing was sent to OpenAI."))) << studio->errorText().toStdString();
}

}  // namespace
