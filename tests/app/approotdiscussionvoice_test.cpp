// The live discussion's voice and roundtable buttons in the assembled application: the root's
// one speech output and its stored "voiceModeEnabled", a roundtable that reads each stored turn
// in its speaker's voice, and "Save as Prompt" writing to the root's store.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/discussionscreens/discussionscreens.h"
#include "Pellix_Mac/shell/sections.h"

#include "guisupport/finditem.h"
#include "settingswindow.h"

#include "budget/aiconsentmanager.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "speech/speechoutputservice.h"
#include "store/agentprofile.h"
#include "store/savedprompt.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"
#include "text/textutil.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace pellix;
using discussionscreens::LiveDiscussionViewModel;

namespace {

// Agents say who they are; the orchestrator always picks Ada.
test::Reply answer(const test::ReceivedRequest &r) {
    // The last argument turns parse exceptions off: an empty or malformed body gives a discarded
    // value, which is not an object. Such requests, for example a GET without a body, receive an
    // empty model list instead of a chat reply.
    const auto body = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    if (!body.is_object()) return test::Reply::text(200, R"({"data":[]})", {{"Content-Type", "application/json"}});
    // If a request holds several system messages, the last one decides.
    QString system;
    for (const auto &m : body.value("messages", nlohmann::json::array()))
        if (m.value("role", "") == "system") system = QString::fromStdString(m.value("content", ""));
    // "You are " is 8 characters long, so the name runs from there to the first comma: in "You are
    // Ada, ..." the comma is at 11, 11 - 8 = 3 characters are taken, and the reply is "Ada
    // speaks". A request whose system text starts otherwise gets the bare name "Ada".
    const QString text = system.startsWith(QStringLiteral("You are ")) ? system.mid(8, system.indexOf(u',') - 8) + " speaks"
                                                                        : QStringLiteral("Ada");
    // A streaming caller gets server-sent events: one chunk with the whole text as its delta, then
    // the [DONE] mark that ends the stream. Other callers get the same text as an ordinary
    // message.
    if (body.value("stream", false)) {
        const nlohmann::json piece = {{"choices", {{{"index", 0}, {"delta", {{"content", text.toStdString()}}}, {"finish_reason", "stop"}}}}};
        return test::Reply::text(200, "data: " + QByteArray::fromStdString(piece.dump()) + "\n\ndata: [DONE]\n\n",
                                 {{"Content-Type", "text/event-stream"}});
    }
    const nlohmann::json reply = {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text.toStdString()}}}}}}};
    return test::Reply::text(200, QByteArray::fromStdString(reply.dump()), {{"Content-Type", "application/json"}});
}

// Gives each test a root whose OpenAI endpoint is the loopback server above, with a key stored and
// consent granted. The test keeps its own handle on the defaults, so it can see what a button
// stored as well as what the screen shows. The root is declared last and so is destroyed before
// the server and stores it uses.
class AppRootDiscussionVoiceTest : public ::testing::Test {
protected:
    test::ScriptedServer server;
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        server.setHandler(&answer);
        // The endpoint and the key are both in place before the root is built, and the root gets
        // these same defaults and keychain objects.
        defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
        ASSERT_TRUE(platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
                        ->saveKey(QStringLiteral("sk-test-key"), QStringLiteral("openai")));
        app::AppRoot::Environment environment;
        environment.clock = std::make_shared<platform::SystemClock>();
        environment.defaults = defaults;
        environment.keychain = keychain;
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    // Goes through the root each time, so a check made here shows that a button on the screen
    // reached the root's own output and not a second one.
    speech::SpeechOutputService &speech() const { return *root->voice()->speech; }

    // A discussion of Ada and Ben started from the setup sheet; the window's live screen.
    LiveDiscussionViewModel *startDiscussion() {
        // Collects the new agents' ids in the order they are made, Ada then Ben, for choosing them
        // on the sheet later.
        QStringList ids;
        for (const QString &name : {QStringLiteral("Ada"), QStringLiteral("Ben")}) {
            auto agent = store::AgentProfile::make(text::makeUUIDString(), name, QStringLiteral("Expert"), QStringLiteral("openai"),
                                                   QStringLiteral("gpt-4o"), false, std::nullopt, QStringLiteral("star.fill"),
                                                   QStringLiteral("#AF52DE"), std::nullopt);
            root->context().insert(agent);
            ids << agent->id();
        }
        // The agents are saved before the sheet is made and asked to toggle them by id. EXPECT is
        // used because ASSERT would return without a value, which a function with a result cannot
        // do.
        EXPECT_TRUE(root->context().save().has_value());
        auto *sheet = root->discussionScreens()->makeSetupSheet();
        sheet->setTopicTitle(QStringLiteral("Launch"));
        sheet->setInitialPrompt(QStringLiteral("Pick a date"));
        for (const auto &id : ids) sheet->toggleAgent(id);
        sheet->setMaxTurns(2);
        sheet->setUserInterventionInterval(0);
        EXPECT_TRUE(sheet->start());
        // This may be null if the start failed, so callers assert on it before use.
        return root->discussionScreens()->liveScreen();
    }
};

TEST_F(AppRootDiscussionVoiceTest, TheButtonsDriveTheOneSpeechOutputAndTheRoundtableReadsEachTurn) {
    // Set before the discussion starts, so the new screen has to pick the value up; a screen that
    // began with voice mode off would fail the check below.
    speech().setVoiceModeEnabled(true);
    auto *live = startDiscussion();
    ASSERT_TRUE(live);
    // No window is loaded in this test, so the appearing and disappearing that a view would report
    // are called by hand.
    live->appeared();
    EXPECT_TRUE(live->offersSpeech());
    EXPECT_TRUE(live->voiceModeEnabled()) << "from the stored setting";

    live->toggleVoiceMode();
    // The fallback passed is true, so a key that was never written would read as true and fail.
    // Only a stored false passes.
    EXPECT_FALSE(defaults->boolValue(speech::SpeechOutputService::voiceModeEnabledKey, true)) << "stored for later screens";
    live->toggleVoiceMode();
    EXPECT_TRUE(speech().voiceModeEnabled());

    // Voice mode was switched back on just above, so finding it off after this call is the
    // roundtable's doing.
    live->toggleRoundtable();
    EXPECT_TRUE(speech().isRoundtableActive());
    EXPECT_FALSE(speech().voiceModeEnabled()) << "the roundtable turns voice mode off";
    EXPECT_FALSE(live->voiceModeEnabled());

    // Each stored turn is queued in a voice of its speaker's own.
    ASSERT_TRUE(test::runUntil([&] { return live->panel() == QStringLiteral("composer"); }, std::chrono::seconds(20)));
    live->skipTurn();
    // The map is keyed by speaker name, so two entries mean two different speakers have been given
    // a voice. If the wait runs out, the names found so far are printed.
    ASSERT_TRUE(test::runUntil([&] { return speech().voiceForSpeaker().size() >= 2; }, std::chrono::seconds(20)))
        << speech().voiceForSpeaker().keys().join(", ").toStdString();
    EXPECT_TRUE(speech().voiceForSpeaker().contains(QStringLiteral("Ada")));
    EXPECT_TRUE(speech().voiceForSpeaker().contains(QStringLiteral("Ben")));

    // Leaving the screen ends the roundtable.
    live->disappeared(-1);
    // Both sides are checked, the shared output and the screen's own flag, since one could end
    // without the other.
    EXPECT_FALSE(speech().isRoundtableActive());
    EXPECT_FALSE(live->roundtableEnabled());
    EXPECT_FALSE(speech().voiceModeEnabled()) << "ending the roundtable does not turn voice mode back on";
}

TEST_F(AppRootDiscussionVoiceTest, SaveAsPromptWritesToTheRootsStore) {
    auto *live = startDiscussion();
    ASSERT_TRUE(live);
    live->offerSavePrompt(QStringLiteral("Pick a date"));
    auto *editor = live->savePromptSheet();
    ASSERT_TRUE(editor);
    editor->setTitle(QStringLiteral("Dates"));
    editor->save();
    // The sheet going back to null marks the end of the save, so the store is read only after it.
    // The editor pointer is not used past this point.
    ASSERT_TRUE(test::runUntil([&] { return live->savePromptSheet() == nullptr; }));
    const auto prompts = root->context().fetch(store::FetchDescriptor<store::SavedPrompt>());
    ASSERT_TRUE(prompts.has_value());
    bool found = false;
    // The store may hold other prompts, so this looks for a match instead of counting. Once found
    // is true it stays true. The test never sets a category, so "Custom" has to come from the
    // editor.
    for (const auto &p : *prompts) found |= p->title() == "Dates" && p->content() == "Pick a date" && p->category() == "Custom";
    EXPECT_TRUE(found);
}

// In the window: the toolbar's buttons switch the root's speech output, and "Save as Prompt"
// presents the prompt editor over the screen.
TEST_F(AppRootDiscussionVoiceTest, TheWindowsToolbarButtonsAndThePromptEditor) {
    // Chosen before the window is loaded, so the window comes up on the section that shows the
    // live discussion.
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::agents);
    auto *live = startDiscussion();
    ASSERT_TRUE(live);
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1u);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1180, 760);
    QQuickItem *voice = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        voice = test::findItem(window->contentItem(), QStringLiteral("live-discussion-voice"));
        return voice && voice->isVisible();
    }));
    auto *roundtable = test::findItem(window->contentItem(), QStringLiteral("live-discussion-roundtable"));
    ASSERT_TRUE(roundtable && roundtable->isVisible());
    // The label names what a click will do, not the present state: "Turn on" while voice mode is
    // off. Nothing has switched it on in this test.
    EXPECT_EQ(voice->property("label").toString(), "Turn on voice mode");
    // Emits the button's signal directly, without pointer events, so this tests the link from the
    // button to the speech output and not hit testing.
    QMetaObject::invokeMethod(voice, "clicked");
    EXPECT_TRUE(speech().voiceModeEnabled());
    EXPECT_EQ(voice->property("label").toString(), "Turn off voice mode");
    QMetaObject::invokeMethod(roundtable, "clicked");
    EXPECT_TRUE(speech().isRoundtableActive());
    EXPECT_FALSE(speech().voiceModeEnabled());
    EXPECT_EQ(roundtable->property("label").toString(), "Turn off Roundtable listen mode");
    // Lets the event loop run for a moment so the changed buttons can be drawn before the picture
    // is taken.
    test::spinFor(std::chrono::milliseconds(150));
    const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    // Saving is part of the test here, so the chosen folder must exist and be writable.
    EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(QStringLiteral("discussion-live-roundtable.png"))));

    live->offerSavePrompt(QStringLiteral("Pick a date"));
    QQuickItem *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        sheet = test::findItem(window->contentItem(), QStringLiteral("prompt-editor-sheet"));
        return sheet && sheet->isVisible();
    }));
    test::spinFor(std::chrono::milliseconds(150));
    EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(QStringLiteral("discussion-save-prompt.png"))));
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("prompt-editor-cancel")), "clicked");
    // Searches again from the window's root instead of asking the old sheet pointer, whose item
    // may be gone once the editor closes.
    EXPECT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("prompt-editor-sheet")); }));
}

}  // namespace
