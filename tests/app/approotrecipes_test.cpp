// The image recipes and the restore-faces tool in the assembled application: the root's runner
// over the root's tools and downloads, in a private data root, with weights from loopback.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimagetools.h"
#include "approotenvironment.h"

#include "imagetools/imagerecipes.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolprovider.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/restorefaces.h"
#include "local/localmodelcatalog.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "support/testsupport.h"

// The face network's reference writes the tiny weights.
#define PELLIX_IMAGETOOLS_FIXTURES PELLIX_DIFFUSION_FIXTURES "/../imagetools"
#include "imagetools/fileserver.h"
#include "imagetools/toolerrorof.h"
#include "imagetools/torchscriptrun.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::imagetools;

namespace {

const QString astronautPhoto = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
const QString faceVariant = QStringLiteral("restorefaces-restoreformerpp");

// RestoreFormer++ with every level 32 channels wide: the published key list, random weights.
test::TorchScriptRun &tinyFaceWeights() {
    static test::TorchScriptRun reference(
        "reference_faces.py",
        {{"levels", {32, 32, 32, 32, 32, 32}}, {"z", 32}, {"embed", 32}, {"codebook", 16}, {"h", 32}, {"w", 32}, {"seed", 5}});
    return reference;
}

class AppRootRecipesTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    // The face network's file where the hub keeps it.
    test::OneFileServer hub{"/pellix-models/restoreformerpp-mlx/resolve/main/model.safetensors",
                            test::readFile(tinyFaceWeights().weights())};
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        ASSERT_FALSE(hub.body.isEmpty());
        defaults->setValue(local::LocalModelCatalog::hubAddressKey, hub.server.url(QString()));
        root = test::makeRoot(test::privateEnvironment(defaults));
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    const ImageRecipeRunner &runner() const { return *root->imageTools().recipes; }
    LocalToolModelManager &models() const { return *root->imageTools().models; }
};

}  // namespace

TEST_F(AppRootRecipesTest, ARecipeFetchesItsMissingWeightsFromTheHubAndChecksTheirDigest) {
    const ImageToolRecipe portrait = *ImageToolRecipeCatalog::recipe(QStringLiteral("restore-portrait"));
    EXPECT_FALSE(runner().allModelsReady(portrait));
    QImage photo(64, 64, QImage::Format_RGBA8888_Premultiplied);
    photo.fill(Qt::gray);
    QStringList announced;
    // The hub's file is not the published one: the download is refused by its digest, and the run
    // ends with the manager's own sentence before any tool runs.
    const QString error = test::toolErrorOf([&] {
        test::await(runner().run(portrait, photo, [&](int index, int count, const ImageToolRecipe::Step &step) {
            announced << QStringLiteral("%1/%2 %3").arg(index).arg(count).arg(step.toolId);
        }));
    });
    EXPECT_EQ(hub.hits, 1);
    const auto state = models().state(faceVariant);
    EXPECT_EQ(state.kind, LocalToolModelDownloadState::Kind::error);
    EXPECT_FALSE(state.message.isEmpty());
    EXPECT_EQ(error, state.message);
    EXPECT_EQ(announced, QStringList{QStringLiteral("0/2 restoreFaces")});
    EXPECT_FALSE(QFile::exists(models().modelFilePath(*ToolModelCatalog::variant(faceVariant))));
}

TEST_F(AppRootRecipesTest, TheRootsRunnerRestoresTheAstronautsFace) {
    const QImage astronaut(astronautPhoto);
    ASSERT_FALSE(astronaut.isNull()) << "python3-skimage's photos are needed";
    // The weights in the data root's models folder, as a finished download leaves them.
    const QString file = models().modelFilePath(*ToolModelCatalog::variant(faceVariant));
    ASSERT_TRUE(QFile::copy(tinyFaceWeights().weights(), file));
    const ImageToolRecipe faces{QStringLiteral("faces"), QStringLiteral("Faces"), {}, {},
                                {ImageToolRecipe::Step{QStringLiteral("restoreFaces"), faceVariant}}};
    EXPECT_TRUE(runner().allModelsReady(faces));
    EXPECT_FALSE(runner().allModelsReady(*ImageToolRecipeCatalog::recipe(QStringLiteral("restore-portrait"))));
    // The runner's tool is the root's own.
    const auto &tools = root->imageTools().tools;
    const auto own = std::find_if(tools.begin(), tools.end(), [](const auto &t) { return t->id() == QLatin1String("restoreFaces"); });
    ASSERT_NE(own, tools.end());
    EXPECT_EQ(runner().provider(QStringLiteral("restoreFaces")), *own);

    const QImage out = test::await(runner().run(faces, astronaut), std::chrono::seconds(120));
    ASSERT_EQ(out.size(), astronaut.size());
    EXPECT_EQ(hub.hits, 0);  // nothing was fetched
    const auto found = RestoreFacesToolProvider::detectFaceRects(astronaut);
    ASSERT_EQ(found.size(), 1u);
    const QRect face = found.front().toAlignedRect();
    const QImage before = astronaut.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    int inside = 0, outside = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (out.pixel(x, y) != before.pixel(x, y)) ++(face.contains(x, y) ? inside : outside);
    EXPECT_GT(inside, face.width() * face.height() / 2);
    EXPECT_EQ(outside, 0);
}
