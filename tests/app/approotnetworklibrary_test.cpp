// The networks' library in the assembled application: opened only when a network is built.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimagetools.h"
#include "approotenvironment.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolprovider.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "neural/networklibrary.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;

TEST(AppRootNetworkLibraryTest, TheRootAndToolsWithoutWeightsOpenNothingAndTheFirstBuildOpensIt) {
    // In a process of its own the library is closed at the start; a run of the whole binary in one
    // process may have opened it in an earlier test.
    const bool openBefore = neural::NetworkLibrary::isOpen();
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    QImage picture(16, 16, QImage::Format_RGBA8888_Premultiplied);
    picture.fill(Qt::gray);
    for (const auto &tool : root->imageTools().tools) {
        if (tool->availableVariants().isEmpty()) continue;
        EXPECT_THROW((void)test::await(tool->process(picture, tool->availableVariants().front().id, picture)),
                     imagetools::ImageToolError)
            << tool->id().toStdString();
    }
    // An idle unload or a look-up on the network thread opens nothing either.
    EXPECT_FALSE(test::await(root->imageTools().cache->isCached(QStringLiteral("colorize-paper-tiny"))));
    if (!openBefore) {
        EXPECT_FALSE(neural::NetworkLibrary::isOpen());
    }
    // Found through the root's run path, on the network thread.
    EXPECT_TRUE(test::await(root->imageTools().cache->thread().run<bool>(
        [] { return neural::NetworkLibrary::entry("pellix_tool_networks").has_value(); })));
    EXPECT_TRUE(neural::NetworkLibrary::isOpen());
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}
