// Whether the display a launch names can be reached, asked of a real X server (Xvfb) and of a
// socket standing where a compositor's would: the one Qt would try first that answers is enough.
#include "Pellix_Mac/intentservice/intentcommandline.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using pellix::intentservice::unreachableDisplay;

namespace {

// The variables the check reads, set for one case and put back after it.
class Variables {
public:
    Variables() {
        for (const char *name : names)
            saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    ~Variables() {
        for (size_t i = 0; i < std::size(names); ++i)
            if (saved[i]) qputenv(names[i], *saved[i]);
            else qunsetenv(names[i]);
    }
    void set(const std::vector<std::pair<const char *, QString>> &values) {
        for (const char *name : names) qunsetenv(name);
        for (const auto &[name, value] : values) qputenv(name, value.toUtf8());
    }

private:
    static constexpr const char *names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR"};
    std::vector<std::optional<QByteArray>> saved;
};

}  // namespace

TEST(DisplayCheck, AServerThatAnswersIsEnoughAndOneThatIsGoneIsNamed) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // A display number of this process's own, far above the ones servers started beside it take
    // first: one of those ending unlinks its socket by number, and could take this one's. Each
    // check connects and leaves, so the server must not reset as its last client goes: a check
    // made while it resets is refused.
    QProcess xvfb;
    const auto stop = qScopeGuard([&] {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    });
    QString x;
    for (int n = 300 + int(QCoreApplication::applicationPid() % 500), tries = 0; x.isEmpty() && tries < 20; ++n, ++tries) {
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        ASSERT_TRUE(pellix::test::runUntil([&] { return xvfb.canReadLine() || xvfb.state() != QProcess::Running; },
                                           std::chrono::seconds(10)));
        if (xvfb.canReadLine()) x = u':' + QString::fromUtf8(xvfb.readLine().trimmed());
        else xvfb.waitForFinished(5000);  // that number is taken: the next one
    }
    ASSERT_FALSE(x.isEmpty());
    QLocalServer compositor;
    ASSERT_TRUE(compositor.listen(runtime.filePath(QStringLiteral("wayland-test"))));
    const QString runtimePath = runtime.path();

    Variables variables;
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, QString>> set;
        QStringList arguments;
        std::optional<QString> whileUp, onceGone;  // what the check says with the servers up, and once they ended
    };
    const QString xNamed = QStringLiteral("DISPLAY is \u201C") + x + QStringLiteral("\u201D");
    const QString waylandNamed = QStringLiteral("WAYLAND_DISPLAY is \u201Cwayland-test\u201D");
    const Case cases[] = {
        {"X11 by default", {{"DISPLAY", x}}, {}, std::nullopt, xNamed},
        {"X11 asked for", {{"DISPLAY", x}, {"QT_QPA_PLATFORM", QStringLiteral("xcb")}}, {}, std::nullopt, xNamed},
        {"Qt's -display over DISPLAY", {{"DISPLAY", QStringLiteral(":9999")}}, {QStringLiteral("-display"), x}, std::nullopt,
         QStringLiteral("-display is \u201C") + x + QStringLiteral("\u201D")},
        {"a Wayland session, its compositor first",
         {{"DISPLAY", QStringLiteral(":9999")}, {"WAYLAND_DISPLAY", QStringLiteral("wayland-test")},
          {"XDG_SESSION_TYPE", QStringLiteral("wayland")}, {"XDG_RUNTIME_DIR", runtimePath}},
         {}, std::nullopt, waylandNamed + QStringLiteral(" and DISPLAY is \u201C:9999\u201D")},
        {"a Wayland session whose X11 still answers",
         {{"DISPLAY", x}, {"WAYLAND_DISPLAY", QStringLiteral("wayland-gone")}, {"XDG_SESSION_TYPE", QStringLiteral("wayland")},
          {"XDG_RUNTIME_DIR", runtimePath}},
         {}, std::nullopt, QStringLiteral("WAYLAND_DISPLAY is \u201Cwayland-gone\u201D and ") + xNamed},
        {"Wayland by its socket's path", {{"WAYLAND_DISPLAY", runtime.filePath(QStringLiteral("wayland-test"))}, {"QT_QPA_PLATFORM", QStringLiteral("wayland")}},
         {}, std::nullopt, QStringLiteral("WAYLAND_DISPLAY is \u201C") + runtime.filePath(QStringLiteral("wayland-test")) + QStringLiteral("\u201D")},
        {"X11 only, though a compositor answers",
         {{"WAYLAND_DISPLAY", QStringLiteral("wayland-test")}, {"XDG_RUNTIME_DIR", runtimePath}, {"DISPLAY", QStringLiteral(":9999")}},
         {}, QStringLiteral("DISPLAY is \u201C:9999\u201D"), QStringLiteral("DISPLAY is \u201C:9999\u201D")},
        {"a platform that needs no display", {{"DISPLAY", QStringLiteral(":9999")}, {"QT_QPA_PLATFORM", QStringLiteral("offscreen")}},
         {}, std::nullopt, std::nullopt},
        {"X11, then a platform that needs none", {{"DISPLAY", QStringLiteral(":9999")}, {"QT_QPA_PLATFORM", QStringLiteral("xcb;offscreen")}},
         {}, std::nullopt, std::nullopt},
    };
    for (const bool up : {true, false}) {
        if (!up) {
            xvfb.terminate();
            ASSERT_TRUE(xvfb.waitForFinished(5000));
            compositor.close();
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (up ? ", servers up" : ", servers gone"));
            variables.set(c.set);
            EXPECT_EQ(unreachableDisplay(c.arguments), up ? c.whileUp : c.onceGone);
        }
    }
}
