// What the assembled root writes on the console while it starts: nothing about a cloud service
// this build does not have, nor about a runtime folder the session lacks.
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
    // As under the run command without a desktop session: no runtime folder.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const auto putBack = qScopeGuard([&] {
        if (hadRuntime) qputenv("XDG_RUNTIME_DIR", runtime);
    });
    heard.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    test::spinFor(std::chrono::milliseconds(200));
    root.reset();
    for (const QString &line : heard) {
        EXPECT_FALSE(line.contains(u"CloudKit") || line.contains(u"iCloud")) << line.toStdString();
        EXPECT_FALSE(line.contains(u"XDG_RUNTIME_DIR")) << line.toStdString();
    }
}
