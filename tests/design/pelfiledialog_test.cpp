// The app's file dialogs in their built-in form, offscreen over a private home folder: where
// each starts, a typed path entered or taken, the folder remembered per purpose, and the
// errors for a path that names nothing.
#include "design/peldesignmodule.h"
#include "design/peldialogfolders.h"
#include "design/peltheme.h"
#include "platform/defaults.h"
#include "support/privatehome.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// References the statically linked Pel plugin so the linker keeps it. It stays outside the
// namespaces because the macro names a global function.
Q_IMPORT_QML_PLUGIN(PelPlugin)

using namespace pellix;

namespace {

// Each test gets its own home folder, defaults and engine, so a folder remembered in one can't
// leak into another. The three dialogs live in one window and are told apart by object name; their
// purposes differ so that each remembers its own folder.
class PelFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isReady());
        QFile notes(home.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("notes");
        notes.close();

        // Theme and folder store are provided before the QML is loaded, so the dialogs find them
        // when they are created.
        design::PelTheme::provide(&theme);
        design::PelDialogFolders::provide(&folders);
        design::installDesign(engine);
        engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pel
ApplicationWindow {
    width: 800; height: 600; visible: true
    palette: PelControls.palette
    color: PelColor.surfaceCanvas
    PelFolderDialog { objectName: "folders"; purpose: "watched-folders" }
    PelFileDialog {
        objectName: "saver"; purpose: "exports"; fileMode: FileDialog.SaveFile; defaultSuffix: "md"
        selectedFile: "file:///Chat%20notes.md"
    }
    PelFileDialog { objectName: "opener"; purpose: "imports" }
}
)");
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        ASSERT_TRUE(window);
    }
    // Runs before the fixture's members are destroyed, so the provided pointer is cleared while
    // the folder store still exists.
    void TearDown() override { design::PelDialogFolders::provide(nullptr); }

    QObject *dialog(const char *name) { return window->findChild<QObject *>(QLatin1String(name)); }
    // Searches inside one dialog because the parts have the same object names in all of them. The
    // result is null when the part is missing, and most callers use it unchecked.
    static QObject *part(QObject *dialog, const char *name) { return dialog->findChild<QObject *>(QLatin1String(name)); }
    static QString local(QObject *dialog, const char *property) {
        return dialog->property(property).toUrl().toLocalFile();
    }
    // Setting the text property does not emit accepted by itself, so the signal is invoked
    // afterwards to stand for the Return key. The text must be in place first, as the handler
    // reads it.
    static void type(QObject *dialog, const QString &path) {
        QObject *field = part(dialog, "file-dialog-path");
        field->setProperty("text", path);
        QMetaObject::invokeMethod(field, "accepted");  // Return
    }
    // Saves a picture of the window in each scheme for a person to look at; nothing is asserted
    // about it. The short spin lets the new colours be drawn before the grab, and the scheme is
    // put back to light so later steps start alike.
    void shoot(const QString &name) {
        for (const char *scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(QString::fromLatin1(scheme));
            test::spinFor(std::chrono::milliseconds(60));
            const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
            QDir().mkpath(folder);
            window->grabWindow().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, QLatin1String(scheme))));
        }
        theme.setColorSchemeSetting(QStringLiteral("light"));
    }

    // Order matters: members are destroyed from the last to the first, so the engine and its items
    // go before the theme, the folder store and the home folder they work with. The defaults come
    // before the folder store that is built from them.
    test::PrivateHome home;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    design::PelTheme theme{nullptr, nullptr};
    design::PelDialogFolders folders{defaults, false};
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

}  // namespace

// Follows one dialog through two openings: accept a typed folder, reopen in it, fail on a bad
// path, then cancel. The accepted spy lives through both, so its count must stay at 1 after the
// first choice.
TEST_F(PelFileDialogTest, AFolderDialogStartsAtHomeTakesATypedPathAndRemembersIt) {
    QObject *d = dialog("folders");
    ASSERT_TRUE(d);
    QSignalSpy accepted(d, SIGNAL(accepted()));
    QMetaObject::invokeMethod(d, "open");
    // The dialog opens over several turns of the event loop, so its parts are read once it reports
    // itself opened.
    ASSERT_TRUE(test::runUntil([&] { return part(d, "file-dialog")->property("opened").toBool(); }));
    EXPECT_EQ(part(d, "file-dialog-path")->property("text").toString(), QDir::toNativeSeparators(home.path()));
    EXPECT_EQ(local(d, "currentFolder"), home.path());
    shoot(QStringLiteral("file-dialog-folder-home"));

    // Return on a typed folder enters it; Choose takes it.
    const QString handbook = home.filePath(QStringLiteral("Documents/handbook"));
    type(d, QStringLiteral("~/Documents/handbook"));
    EXPECT_EQ(local(d, "currentFolder"), handbook);
    // In a folder dialog Return just navigates; the choice is made by the accept button.
    EXPECT_EQ(accepted.count(), 0);
    QMetaObject::invokeMethod(part(d, "file-dialog-accept"), "clicked");
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(local(d, "selectedFolder"), handbook);
    // What is stored is the plain local path, under a key made from the purpose.
    EXPECT_EQ(defaults->stringValue(design::PelDialogFolders::keyFor(QStringLiteral("watched-folders"))), handbook);

    // The next one starts there; a path that names nothing is refused with a reason.
    QMetaObject::invokeMethod(d, "open");
    ASSERT_TRUE(test::runUntil([&] { return part(d, "file-dialog")->property("opened").toBool(); }));
    EXPECT_EQ(part(d, "file-dialog-path")->property("text").toString(), QDir::toNativeSeparators(handbook));
    // The text is set without Return this time, so the accept button itself has to resolve what
    // was typed and not take the folder still shown.
    part(d, "file-dialog-path")->setProperty("text", QStringLiteral("~/nowhere"));
    QMetaObject::invokeMethod(part(d, "file-dialog-accept"), "clicked");
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(part(d, "file-dialog-error")->property("text").toString(), QStringLiteral("There is no folder at that path."));
    shoot(QStringLiteral("file-dialog-folder-error"));
    QSignalSpy rejected(d, SIGNAL(rejected()));
    QMetaObject::invokeMethod(part(d, "file-dialog-cancel"), "clicked");
    // Closing also takes time, so the rejection is waited for instead of being read straight after
    // the click.
    ASSERT_TRUE(test::runUntil([&] { return rejected.count() == 1; }));

    // Another purpose does not share the remembered folder; a vanished folder falls back to home.
    EXPECT_EQ(folders.startFolder(QStringLiteral("imports")).toLocalFile(), home.path());
    // The stored path is left in the defaults; it is the lookup that must notice the folder is
    // gone.
    ASSERT_TRUE(QDir(handbook).removeRecursively());
    EXPECT_EQ(folders.startFolder(QStringLiteral("watched-folders")).toLocalFile(), home.path());
}

// Return behaves differently here from the folder dialog: a path to a file that can be saved or
// opened is accepted at once, with no click on the button.
TEST_F(PelFileDialogTest, SaveKeepsTheSuggestedNameInTheStartFolderAndOpenTakesATypedFile) {
    QObject *saver = dialog("saver");
    QSignalSpy saved(saver, SIGNAL(accepted()));
    QMetaObject::invokeMethod(saver, "open");
    ASSERT_TRUE(test::runUntil([&] { return part(saver, "file-dialog")->property("opened").toBool(); }));
    EXPECT_EQ(part(saver, "file-dialog-path")->property("text").toString(),
              QDir::toNativeSeparators(home.filePath(QStringLiteral("Chat notes.md"))));
    shoot(QStringLiteral("file-dialog-save"));
    type(saver, QStringLiteral("Documents/summary"));  // relative to the folder shown; the suffix is added
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(local(saver, "selectedFile"), home.filePath(QStringLiteral("Documents/summary.md")));
    // The file itself need not exist when saving, but its folder must, so the count stays at 1.
    type(saver, QStringLiteral("~/missing/summary.md"));
    EXPECT_EQ(saved.count(), 1) << "no folder to save into";

    QObject *opener = dialog("opener");
    QSignalSpy opened(opener, SIGNAL(accepted()));
    QMetaObject::invokeMethod(opener, "open");
    ASSERT_TRUE(test::runUntil([&] { return part(opener, "file-dialog")->property("opened").toBool(); }));
    type(opener, QStringLiteral("~/absent.txt"));
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(part(opener, "file-dialog-error")->property("text").toString(), QStringLiteral("There is no file at that path."));
    type(opener, QStringLiteral("~/notes.txt"));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(local(opener, "selectedFile"), home.filePath(QStringLiteral("notes.txt")));
    // The single choice must also show up in the list property, so a caller may read either one.
    const QVariantList files = opener->property("selectedFiles").toList();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.front().toUrl().toLocalFile(), home.filePath(QStringLiteral("notes.txt")));
    EXPECT_EQ(folders.startFolder(QStringLiteral("imports")).toLocalFile(), home.path()) << "the chosen file's folder";
}
