// The image tools' downloads in the assembled application: the real root over a private data root.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimagetools.h"
#include "approotenvironment.h"

#include "imagetools/companioncharactermanager.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolprovider.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "neural/networklibrary.h"
#include "neural/serialnetworkthread.h"
#include "neural/torchthreads.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/paths.h"
#include "store/companioncharacter.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>

#include <ATen/Parallel.h>

#include <gtest/gtest.h>

using namespace pellix;
using Kind = imagetools::LocalToolModelDownloadState::Kind;

TEST(AppRootImageToolsTest, TheCharacterPickersManagerReadsTheSupportFolderAndDeletesThere) {
    // The folder and the file in it are written before the root is made, so the manager has to
    // find the model on disk; no download of its own has told it about one.
    const QString folder = QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("CompanionCharacters"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const store::CompanionCharacter nova = *store::CompanionCharacterCatalog::character(QStringLiteral("nova"));
    {
        QFile f(QDir(folder).filePath(QStringLiteral("nova.usdz")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a character");
    }
    auto root = test::makeRoot();
    const auto &characters = root->imageTools().characters;
    ASSERT_TRUE(characters);
    EXPECT_TRUE(characters->isDownloaded(nova));
    // A state is kept for each catalogue character, downloaded or not; the loop below then checks
    // that the ones without a file read as notDownloaded.
    EXPECT_EQ(characters->downloadStates().size(), store::CompanionCharacterCatalog::all().size());
    for (const auto &c : store::CompanionCharacterCatalog::all())
        if (c.id != nova.id) EXPECT_EQ(characters->state(c.id).kind, Kind::notDownloaded) << c.id.toStdString();
    EXPECT_EQ(characters->modelFilePath(nova), QDir(folder).filePath(QStringLiteral("nova.usdz")));
    // The file and the state are both checked right after this call with no wait between, so the
    // deletion and its state change must be finished when it returns.
    characters->deleteModel(nova);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("nova.usdz"))));
    EXPECT_EQ(characters->state(nova.id).kind, Kind::notDownloaded);
    // The root is destroyed at the closing brace, so its launch work is left to go idle first.
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

TEST(AppRootImageToolsTest, TheToolsReadTheRootsDownloads) {
    auto root = test::makeRoot();
    QStringList ids;
    for (const auto &tool : root->imageTools().tools) ids << tool->id();
    // Comparing the lists checks the order of the tools as well as their ids.
    EXPECT_EQ(ids, (QStringList{"removeBackground", "colorize", "deblur", "removeObject", "upscale", "restoreFaces"}));
    QImage picture(16, 16, QImage::Format_RGBA8888_Premultiplied);
    picture.fill(Qt::gray);
    QImage mask(16, 16, QImage::Format_Grayscale8);
    mask.fill(255);
    // No weights in this data root: each network tool stops before loading anything.
    for (const auto &tool : root->imageTools().tools) {
        // A tool without variants has no id to pass, and front() on an empty list is undefined.
        if (tool->availableVariants().isEmpty()) continue;
        try {
            (void)test::await(tool->process(picture, tool->availableVariants().front().id, mask));
            // Reached when process() finishes without throwing. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << tool->id().toStdString() << " ran without its weights";
        } catch (const imagetools::ImageToolError &e) {
            EXPECT_EQ(e.kind(), imagetools::ImageToolError::Kind::modelNotDownloaded) << tool->id().toStdString();
        }
    }
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

TEST(AppRootImageToolsTest, TheNetworksTakeTheThreadsTheSettingGivesAndOneInterOpThread) {
    auto defaults = platform::makeUserDefaults();
    // Set before the root is built on these same defaults, so the 3 is there for it to read.
    defaults->setValue(neural::TorchThreads::settingKey, 3);
    auto root = test::makeRoot(test::privateEnvironment(defaults));
    auto &networks = root->imageTools().cache->thread();
    EXPECT_EQ(networks.threads(), 3);
    // The networks' library opens on the first network's build, on the network thread.
    EXPECT_TRUE(test::await(networks.run<bool>([] { return neural::NetworkLibrary::entry("pellix_tool_networks").has_value(); })));
    // Asked inside the task, because in an OpenMP build of libtorch the count can differ from one
    // calling thread to another.
    EXPECT_EQ(test::await(networks.run<int>([] { return at::get_num_threads(); })), 3);
    // Diffusion runs on a worker of its own: libtorch's process-wide count, set by the root.
    EXPECT_EQ(at::get_num_threads(), 3);
    // libtorch takes the inter-op count once per process and before inter-op work has begun, so
    // code that starts such work ahead of the root would break this.
    EXPECT_EQ(at::get_num_interop_threads(), 1);
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}
