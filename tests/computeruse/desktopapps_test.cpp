/*
 * Checks how DesktopApps splits an Exec line into words, finds and launches a desktop entry, and
 * runs executables from a Shortcuts folder. The tests that need files build them with write under
 * a QTemporaryDir and pass that folder in, so the applications installed on the machine play no
 * part. Launches are judged by the files they create, shortcuts by the text or error they return.
 */
#include "computeruse/desktopapps.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::computeruse;
using namespace std::chrono_literals;

namespace {

// The file is closed before it is made executable: Linux refuses to execute a file that is still
// open for writing. A failed ASSERT leaves only this helper, and the calling test continues.
void write(const QString &path, const QByteArray &text, bool executable = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    if (executable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

TEST(DesktopApps, ParsesExecLines) {
    struct Case {
        const char *exec;
        std::optional<QStringList> words;
    };
    // Field codes such as %U are dropped, while %% becomes a plain percent sign. An unclosed quote
    // or an unknown escape makes the whole line invalid, and "%f" alone is invalid too because no
    // program is left once the code is dropped.
    const std::vector<Case> cases{
        {"gnome-calculator", QStringList{"gnome-calculator"}},
        {"editor --new-window %U", QStringList{"editor", "--new-window"}},
        {R"("/opt/My App/run" "a \"quoted\" word" 100%%)", QStringList{"/opt/My App/run", "a \"quoted\" word", "100%"}},
        {"sh -c 'echo hi; rm x'", QStringList{"sh", "-c", "'echo", "hi;", "rm", "x'"}},  // no shell quoting
        {R"(app "open)", std::nullopt},
        {R"(app "bad \q escape")", std::nullopt},
        {"%f", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(DesktopApps::parseExec(QString::fromUtf8(c.exec)), c.words) << c.exec;
}

TEST(DesktopApps, OpensAnEntryByIdOrNameFromItsParsedCommand) {
    QTemporaryDir dir;
    const QString apps = dir.filePath(QStringLiteral("applications"));
    QDir().mkpath(apps);
    const QString marker = dir.filePath(QStringLiteral("opened file"));
    // The command substitution would run in a shell; here it is just a file name.
    const QString literal = dir.filePath(QStringLiteral("$(touch pwned)"));
    // The marker path contains a space, so it must stay one word for touch to create that exact
    // file.
    write(apps + QStringLiteral("/org.example.Marker.desktop"),
          "[Desktop Entry]\nType=Application\nName=Marker Maker\nExec=/usr/bin/touch \"" + marker.toUtf8() + "\" \"" +
              literal.toUtf8() + "\" %U\n");
    // Its command would succeed if run, so only the Hidden key keeps this entry from being opened.
    write(apps + QStringLiteral("/org.example.Hidden.desktop"), "[Desktop Entry]\nType=Application\nName=Hidden\nExec=true\nHidden=true\n");

    const auto byId = DesktopApps::openApp(QStringLiteral("org.example.Marker"), {apps});
    ASSERT_TRUE(byId) << byId.error().description.toStdString();
    EXPECT_EQ(*byId, QStringLiteral("opening org.example.Marker"));
    // openApp can answer before touch has done its work, so the files are polled for.
    EXPECT_TRUE(pellix::test::runUntil([&] { return QFile::exists(marker) && QFile::exists(literal); }, 10s));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));

    // Without this the file from the first launch would satisfy the wait below at once.
    QFile::remove(marker);
    // The name is matched without regard to case: "marker maker" finds "Marker Maker", and the
    // answer gives the entry's id.
    EXPECT_EQ(DesktopApps::openApp(QStringLiteral("marker maker"), {apps}).value_or(QString()),
              QStringLiteral("opening org.example.Marker"));
    EXPECT_TRUE(pellix::test::runUntil([&] { return QFile::exists(marker); }, 10s));
    EXPECT_EQ(DesktopApps::openApp(QStringLiteral("Hidden"), {apps}).error().description,
              QStringLiteral("No app called \"Hidden\" was found."));
    EXPECT_EQ(DesktopApps::openApp(QStringLiteral("Nothing"), {apps}).error().description,
              QStringLiteral("No app called \"Nothing\" was found."));
    // As a path this would lead back to the existing Marker entry, so the refusal is about the
    // form of the id, not a missing file.
    EXPECT_EQ(DesktopApps::openApp(QStringLiteral("../applications/org.example.Marker"), {apps}).error().kind,
              ActError::Kind::unsupported);
}

TEST(DesktopApps, RunsOnlyExecutablesOfTheShortcutsFolder) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Shortcuts"));
    auto run = [&](const char *name, std::optional<QString> input = std::nullopt, int timeout = 20) {
        return pellix::test::await(DesktopApps::runShortcut(folder, QString::fromUtf8(name), std::move(input), timeout));
    };
    // The folder is created only after this call, so this is the answer for a folder that does not
    // exist.
    EXPECT_EQ(run("anything").error().description,
              QStringLiteral("Shortcuts are not available: put executable files in ") + folder +
                  QStringLiteral(" to run them as Shortcuts."));
    QDir().mkpath(folder);
    write(folder + QStringLiteral("/Quiet"), "#!/bin/sh\nexit 0\n", true);
    write(folder + QStringLiteral("/Shout"), "#!/bin/sh\nprintf '%s!' \"$(cat)\"\n", true);
    write(folder + QStringLiteral("/Fail"), "#!/bin/sh\necho out; echo broken >&2; exit 2\n", true);
    write(folder + QStringLiteral("/Slow"), "#!/bin/sh\nsleep 30\n", true);
    // Same script as Quiet but without the execute bit; it is reported as if no such Shortcut
    // existed.
    write(folder + QStringLiteral("/Plain"), "#!/bin/sh\nexit 0\n", false);
    // A real executable one level above the folder, so that "../Outside" has something to reach.
    write(dir.filePath(QStringLiteral("Outside")), "#!/bin/sh\necho escaped\n", true);

    // A Shortcut that prints nothing gets a confirmation text; one that prints, like Shout,
    // returns its output.
    EXPECT_EQ(run("Quiet").value_or(QString()), QStringLiteral("shortcut \"Quiet\" ran"));
    EXPECT_EQ(run("Shout", QStringLiteral("hey")).value_or(QString()), QStringLiteral("hey!"));
    // Fail writes to both streams, and only the stderr text, with its newline, goes into the
    // error.
    EXPECT_EQ(run("Fail").error().description, QStringLiteral("Shortcut failed: broken\n"));
    EXPECT_EQ(run("Slow", std::nullopt, 1).error().description,
              QStringLiteral("Shortcut \"Slow\" did not finish within 1 seconds and was stopped."));
    EXPECT_EQ(run("Plain").error().description, QStringLiteral("No Shortcut \"Plain\" in ") + folder + QLatin1Char('.'));
    // A slash, a leading dot or a leading dash rules a name out.
    for (const char *bad : {"../Outside", "-rf", ".hidden", "a/b", ""})
        EXPECT_EQ(run(bad).error().kind, ActError::Kind::unsupported) << bad;
}
