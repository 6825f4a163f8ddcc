// The companion-character picker in the assembled application: the agent editor the root hands
// out, its picker over the root's one character-download manager, the model fetched from a
// loopback server and checked against its digest, and the choice saved with the agent.
#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimagetools.h"

#include "guisupport/finditem.h"
#include "budget/aiconsentmanager.h"
#include "imagetools/companioncharactermanager.h"
#include "approotenvironment.h"
#include "settingswindow.h"
#include "text/textutil.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "store/agentprofile.h"
#include "support/testsupport.h"
#include "support/usdzpackage.h"
#include "testserver/scriptedserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <atomic>

using namespace pellix;
using sharedviews::CharacterPickerModel;
using test::Reply;

namespace {

// Built once, on first use, and shared from then on: the server's replies, the digest in the
// catalogue entries and the comparison with the stored file all rest on the same bytes.
// Initialising a local static is thread-safe, which matters when the server and the test both ask
// for it.
QByteArray usdz() {
    static const QByteArray data = test::usdzPackage(256 * 1024);
    return data;
}

// The release files by path, in small slow pieces while `slow` is set; anything else is a 404.
struct Releases {
    // The handler keeps a pointer to this object, so a Releases has to stay where it was built;
    // the fixture holds it as a member.
    test::ScriptedServer server;
    std::atomic<bool> slow{false};
    Releases() {
        server.setHandler([this](const test::ReceivedRequest &request) {
            // Nova's model is the one file published. Ember is in the catalogue too, but its path
            // ends here, which gives the first test its failing download.
            if (request.target != "/character-nova-v1/nova.usdz") return Reply::text(404, "Not Found");
            if (!slow) return Reply::text(200, usdz());
            // The length is announced up front although the body ends by closing, so the client
            // can work out a fraction while the pieces come in. 256 KiB makes 16 pieces of 16384
            // bytes, and with 40 ms after each the transfer lasts some 640 ms, long enough to look
            // at or cancel.
            Reply r = Reply::closeDelimitedHead(200, {{"Content-Length", QByteArray::number(usdz().size())}});
            for (qsizetype at = 0; at < usdz().size(); at += 16384) r.raw(usdz().mid(at, 16384)).pause(std::chrono::milliseconds(40));
            return r.close();
        });
    }
};

// The releases are declared before the root and so outlive it: a download still running at the end
// has its server until the root is gone.
class AppRootCompanionTest : public ::testing::Test {
protected:
    Releases releases;
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        auto environment = test::privateEnvironment();
        // The catalogue's Nova and Ember, published on the loopback server instead.
        for (const auto *id : {"nova", "ember"}) {
            const auto known = *store::CompanionCharacterCatalog::character(QString::fromLatin1(id));
            // The id, name and description stay the catalogue's, while the address and digest are
            // replaced. For "nova" the base address ends in /character-nova-v1 and the file is
            // nova.usdz, which together make the path the handler knows. The digest is taken from
            // the bytes served, so an undamaged download passes the check.
            environment.companionCharacters.append(store::CompanionCharacter(
                known.id, known.name, known.characterDescription, releases.server.url("/character-" + known.id + "-v1"),
                known.id + ".usdz", known.id + ".json",
                QString::fromLatin1(QCryptographicHash::hash(usdz(), QCryptographicHash::Sha256).toHex())));
        }
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    imagetools::CompanionCharacterManager &manager() const { return *root->imageTools().characters; }
    // The id has to be one the built-in catalogue knows, as the lookup is dereferenced without a
    // test.
    QString modelFile(const QString &id) const {
        return manager().modelFilePath(*store::CompanionCharacterCatalog::character(id));
    }
    std::shared_ptr<store::AgentProfile> agentNamed(const QString &name) const {
        // A failed fetch is treated like an empty store, so the caller gets null in both cases and
        // its assertion reports it.
        const auto agents = root->context().fetch(store::FetchDescriptor<store::AgentProfile>());
        for (const auto &agent : agents ? *agents : std::vector<std::shared_ptr<store::AgentProfile>>{})
            if (agent->name() == name) return agent;
        return nullptr;
    }
};

TEST_F(AppRootCompanionTest, APickedCharactersModelIsFetchedCheckedAndTheAgentKeepsTheChoice) {
    // An empty id opens the editor for a new agent; further down the stored agent's id opens the
    // same kind of editor on that agent.
    auto *editor = root->agentScreens()->makeEditor(QString());
    ASSERT_TRUE(editor);
    editor->setName(QStringLiteral("Companion"));
    // A guarded pointer, because confirming lets go of the picker and the test checks that it was
    // really deleted.
    QPointer<CharacterPickerModel> picker = editor->makeCharacterPicker();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->previewCharacterId().isEmpty());
    picker->highlight(QStringLiteral("nova"));
    // Highlighting is a preview and starts no download; that takes a separate call.
    EXPECT_EQ(picker->downloadKind(), "notDownloaded");

    picker->downloadModel();
    EXPECT_EQ(picker->downloadKind(), "downloading");
    // Waits for the end of the download and not for success, so a failure stops the wait at once
    // and its message is printed by the next line.
    ASSERT_TRUE(test::runUntil([&] { return picker->downloadKind() != "downloading"; }, std::chrono::seconds(30)));
    EXPECT_EQ(picker->downloadKind(), "downloaded") << picker->downloadMessage().toStdString();
    EXPECT_EQ(picker->downloadedIds(), QStringList{"nova"});
    QFile file(modelFile(QStringLiteral("nova")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), usdz());

    // Ember's file is not published: the server's status is the message, and Retry asks again.
    picker->highlight(QStringLiteral("ember"));
    // Nova's finished download must not colour Ember's state, as the picker reports on the
    // highlighted character.
    picker->downloadModel();
    ASSERT_TRUE(test::runUntil([&] { return picker->downloadKind() == "error"; }, std::chrono::seconds(30)));
    EXPECT_EQ(picker->downloadMessage(), "Download failed with HTTP 404.");
    // The picker already says "error" from the first attempt, so waiting for that word alone would
    // be satisfied before Retry did anything. The number of requests has to grow as well.
    const auto asked = releases.server.requests().size();
    picker->downloadModel();
    ASSERT_TRUE(test::runUntil([&] { return releases.server.requests().size() > asked && picker->downloadKind() == "error"; },
                               std::chrono::seconds(30)));

    // confirm() takes the character highlighted at that moment, so the highlight is moved back
    // from Ember first.
    picker->highlight(QStringLiteral("nova"));
    picker->confirm();
    EXPECT_TRUE(test::runUntil([&] { return picker.isNull(); })) << "a closed picker is let go of";
    EXPECT_EQ(editor->selectedCharacterId(), "nova");
    EXPECT_EQ(editor->characterName(), "Nova");
    // Up to here the choice lives in the editor; saving is what writes it to the agent in the
    // store.
    ASSERT_TRUE(editor->save());
    const auto agent = agentNamed(QStringLiteral("Companion"));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->characterId(), std::optional<QString>(QStringLiteral("nova")));

    // Opened again, the editor's picker starts on the stored character, downloaded.
    auto *again = root->agentScreens()->makeEditor(agent->id());
    ASSERT_TRUE(again);
    auto *second = again->makeCharacterPicker();
    EXPECT_EQ(second->previewCharacterId(), "nova");
    // A new picker in a new editor knows the download is there, because that state belongs to the
    // root's character manager and not to a picker.
    EXPECT_EQ(second->downloadKind(), "downloaded");
    second->highlightNone();
    second->cancel();
    EXPECT_EQ(again->selectedCharacterId(), "nova") << "Cancel leaves the choice";
    again->cancel();
}

TEST_F(AppRootCompanionTest, ADownloadOutlivesThePickerAndCancelStopsIt) {
    releases.slow = true;
    auto *editor = root->agentScreens()->makeEditor(QString());
    auto *first = editor->makeCharacterPicker();
    first->highlight(QStringLiteral("nova"));
    first->downloadModel();
    // A fraction above zero means bytes have arrived, so closing the picker next interrupts a
    // transfer under way and not one still being set up.
    ASSERT_TRUE(test::runUntil([&] { return manager().state("nova").fraction > 0; }, std::chrono::seconds(30)));
    first->cancel();

    // Another picker shows the same download still running, then its end.
    auto *later = editor->makeCharacterPicker();
    later->highlight(QStringLiteral("nova"));
    // Read without waiting: it holds because the slow replies keep the first download going while
    // the pickers change over.
    EXPECT_EQ(later->downloadKind(), "downloading");
    ASSERT_TRUE(test::runUntil([&] { return later->downloadKind() == "downloaded"; }, std::chrono::seconds(30)))
        << later->downloadMessage().toStdString();

    // A second run cancelled from the picker: the button comes back and no new file lands.
    QFile::remove(modelFile(QStringLiteral("nova")));
    // Nova's file was just deleted behind the manager's back. It has to look at the disk again, or
    // it would go on reporting the model as downloaded and there would be nothing to cancel.
    manager().refreshDownloadStates();
    later->downloadModel();
    ASSERT_TRUE(test::runUntil([&] { return manager().state("nova").fraction > 0; }, std::chrono::seconds(30)));
    later->cancelDownload();
    EXPECT_EQ(later->downloadKind(), "notDownloaded");
    EXPECT_TRUE(later->downloadMessage().isEmpty());
    // Half a second for a late piece or a finishing step to do harm; the file must still be absent
    // and the state unchanged afterwards.
    test::spinFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(QFile::exists(modelFile(QStringLiteral("nova"))));
    EXPECT_EQ(later->downloadKind(), "notDownloaded");
    editor->cancel();
}

// The window's agent editor presents the picker from its companion character row and shows the
// answer there; the row promises no 3D view, which this build does not show; pictures of both in
// light and dark.
TEST_F(AppRootCompanionTest, TheEditorsCharacterRowPresentsThePicker) {
    // Made without a character, so the row starts on "No Character" and the name shown at the end
    // can come from the picker alone.
    auto agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Reviewer"), QStringLiteral("Review."),
                                           QStringLiteral("openai"), QStringLiteral("gpt-b"), true, QStringList{},
                                           QStringLiteral("globe"), QStringLiteral("#FF3B30"), std::nullopt);
    root->context().insert(agent);
    ASSERT_TRUE(root->context().save().has_value());
    // Consent is given before the window loads, so the first-run notice does not cover the editor
    // in the pictures.
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    // The section and the agent are selected before the window is loaded, so it opens directly on
    // this agent's detail pane.
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    root->mainWindow()->setSelectedAgent(agent);
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1u);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    QObject *pane = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (pane = window->findChild<QObject *>(QStringLiteral("agent-detail"))); }));
    // Opens the editor through the pane's own property, in place of a click on its edit button.
    pane->setProperty("showingEditor", true);
    QQuickItem *row = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (row = test::findItem(window->contentItem(), "agent-editor-character")); }));
    auto *name = test::findItem(window->contentItem(), "agent-editor-character-name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->property("text").toString(), "No Character");
    auto *header = test::findItem(window->contentItem(), "agent-editor-character-header");
    auto *hint = test::findItem(window->contentItem(), "agent-editor-character-hint");
    ASSERT_TRUE(header && hint);
    EXPECT_EQ(header->property("title").toString().toStdString(), "Companion Character");
    EXPECT_EQ(hint->property("text").toString().toStdString(), "Choose a companion character");
    for (const QString &text : {header->property("title").toString(), hint->property("text").toString()})
        EXPECT_FALSE(text.contains(u"3D")) << text.toStdString();

    const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    // One call writes a light and a dark picture and then returns to the system theme; the pause
    // lets the window repaint in between.
    const auto shoot = [&](const QString &picture) {
        for (const char *scheme : {"light", "dark"}) {
            root->setAppTheme(QString::fromLatin1(scheme));
            test::spinFor(std::chrono::milliseconds(150));
            EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(picture + "-" + scheme + ".png")));
        }
        root->setAppTheme(QStringLiteral("system"));
    };

    QMetaObject::invokeMethod(row, "clicked");
    QQuickItem *picker = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // Looked up afresh on each pass, as the picker is created by the click and may exist for a
        // moment before it is visible.
        picker = test::findItem(window->contentItem(), "character-picker");
        return picker && picker->isVisible();
    }));
    auto *model = qobject_cast<CharacterPickerModel *>(picker->property("model").value<QObject *>());
    ASSERT_TRUE(model);
    model->highlight(QStringLiteral("ember"));
    shoot(QStringLiteral("agent-editor-character-picker"));
    QMetaObject::invokeMethod(test::findItem(picker, "character-picker-use"), "clicked");
    // The picker has to leave the scene altogether; an item merely hidden would still be found.
    ASSERT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), "character-picker"); })) << "the picker closes";
    EXPECT_EQ(name->property("text").toString(), "Ember");
    // The form scrolled to the row, for the picture.
    if (QQuickItem *flickable = row->parentItem()->parentItem()->parentItem())
        flickable->setProperty("contentY", row->y() - 60);
    // The form's content was set so that the row stands 60 below the top: a row at y 400 gives a
    // contentY of 340.
    shoot(QStringLiteral("agent-editor-character"));
    EXPECT_EQ(agent->characterId(), std::nullopt) << "nothing is stored before Save";
}

}  // namespace
