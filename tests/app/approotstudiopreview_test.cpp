// The image studio's on-device runs in the assembled application: the tiny diffusers model,
// imported through the studio, shows its intermediate pictures while it draws, and a cancel
// stops the network itself before its last step.
#include "Pellix_Mac/approot.h"
#include "approotenvironment.h"

#include "diffusion/torchreference.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontext.h"
#include "studio/imagestudioviewmodel.h"
#include "support/testsupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

TEST(AppRootStudioPreview, PreviewsWhileTheTinyModelDrawsAndACancelStopsItEarly) {
    auto root = test::makeRoot();
    auto studio = root->makeImageStudio();
    ASSERT_TRUE(studio);

    QTemporaryDir files;
    const QString tiny = files.filePath(QStringLiteral("tiny-sd"));
    ASSERT_TRUE(test::writeTinyDiffusersModel(tiny)) << "python3 with python3-torch is needed";
    test::await(studio->importCustomModel(tiny));
    ASSERT_FALSE(studio->errorMessage()) << studio->errorText().toStdString();

    // Six steps: a picture after the third and the sixth, at the network's size.
    int previews = 0;
    QSize previewSize;
    double highest = 0;
    QObject::connect(studio.get(), &studio::ImageStudioViewModel::changed, studio.get(), [&] {
        if (studio->previewImage()) {
            ++previews;
            previewSize = studio->previewImage()->size();
        }
        highest = std::max(highest, studio->progress());
    });
    studio->setSteps(6);
    studio->setSeed(QStringLiteral("1"));
    studio->setPrompt(QStringLiteral("a red fox"));
    const auto drawn = test::await(studio->generate(&root->context()), test::localRunLimit);
    ASSERT_TRUE(drawn) << studio->errorText().toStdString();
    EXPECT_GE(previews, 2);
    EXPECT_EQ(previewSize, QSize(16, 16));
    EXPECT_EQ(highest, 1.0);
    EXPECT_FALSE(studio->previewImage()) << "cleared when the run ends";

    // A long run cancelled after its first step ends well before its last, with nothing stored.
    const auto before = root->context().fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    ASSERT_TRUE(before);
    highest = 0;
    studio->setSteps(400);
    studio->setPrompt(QStringLiteral("a slow fox"));
    auto running = studio->generate(&root->context());
    ASSERT_TRUE(test::runUntil([&] { return studio->progress() > 0; }, std::chrono::minutes(1)));
    studio->cancelGeneration();
    EXPECT_FALSE(test::await(std::move(running), test::localRunLimit));
    EXPECT_LT(highest, 0.5) << "the network stopped at the cancel";
    EXPECT_FALSE(studio->isGenerating());
    EXPECT_EQ(studio->progress(), 0);
    EXPECT_FALSE(studio->previewImage());
    EXPECT_FALSE(studio->errorMessage()) << studio->errorText().toStdString();
    EXPECT_EQ(studio->prompt(), QStringLiteral("a slow fox"));
    const auto after = root->context().fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), before->size());

    // The adapter is free again: the next run draws.
    studio->setSteps(2);
    const auto again = test::await(studio->generate(&root->context()), test::localRunLimit);
    EXPECT_TRUE(again) << studio->errorText().toStdString();
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

}  // namespace
