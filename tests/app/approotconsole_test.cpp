// What the assembled root writes on the console while it starts: nothing about a cloud service
// this build does not have.
#include "Pellix_Mac/approot.h"

#include "approotenvironment.h"
#include "support/testsupport.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

QStringList heard;

void keep(QtMsgType, const QMessageLogContext &, const QString &message) { heard << message; }

}  // namespace

TEST(AppRootConsole, StartingNamesNoCloudServiceThisBuildLacks) {
    heard.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    test::spinFor(std::chrono::milliseconds(200));
    root.reset();
    for (const QString &line : heard) {
        EXPECT_FALSE(line.contains(u"CloudKit") || line.contains(u"iCloud")) << line.toStdString();
    }
}
