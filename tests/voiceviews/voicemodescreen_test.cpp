/*
 * Checks the voice mode screen at two levels: first the model that turns runtime readings into
 * texts, button names and announcements, then the QML screen bound to that model. The conversation
 * start is given a factory that builds a scripted runtime, and the test keeps a bare pointer to it
 * to set state, level, question and lines directly. Changes reach the model through the runtime's
 * signals. The clock and the announcer are hooks into the fixture, so time moves only when a test
 * moves it and announcements can be read back.
 */
#include "voiceviews/voicemodescreenmodel.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "support/testsupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Refers to the statically linked QML plugins so that the linker keeps them. Without these two
// lines the imports in the last test would not resolve.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_VoicePlugin)

using namespace pellix;
using namespace pellix::voiceviews;
using namespace std::chrono_literals;
using voice::InterruptionCause;
using voice::VoiceModeState;

namespace {

// A runtime whose every reading the test sets.
class ScriptedRuntime final : public voice::ObservableVoiceRuntime {
public:
    VoiceModeState state() const override { return m_state; }
    std::optional<InterruptionCause> interruption() const override { return m_cause; }
    std::optional<QString> errorMessage() const override { return m_error; }
    std::optional<QString> notice() const override { return m_notice; }
    const std::vector<voice::VoiceModeLine> &lines() const override { return m_lines; }
    bool isMicrophoneLive() const override { return m_live; }
    float inputLevel() const override { return m_level; }
    std::optional<QString> pendingConfirmation() const override { return m_question; }
    QString engineName() const override { return QStringLiteral("Scripted"); }
    QCoro::Task<void> start() override {
        set(VoiceModeState::listening);
        co_return;
    }
    void stop() override {
        // Counts through a shared pointer, so the number can still be read after the runtime is
        // destroyed.
        ++*stops;
        set(VoiceModeState::idle);
    }
    void resume() override {}
    void retry() override {}
    void pause() override {}
    void confirm(bool) override {}
    void headsetButtonPressed() override {}

    // Sets the state with its cause and error together and then signals once, so a listener never
    // sees a new state with an old cause. Arguments left out clear the earlier values. Fields
    // written directly, such as the level or the question, send no signal.
    void set(VoiceModeState s, std::optional<InterruptionCause> c = std::nullopt, std::optional<QString> error = std::nullopt) {
        m_state = s;
        m_cause = c;
        m_error = std::move(error);
        // The microphone counts as live in the three states of an active conversation, and not
        // when idle, interrupted or failed.
        m_live = s == VoiceModeState::listening || s == VoiceModeState::thinking || s == VoiceModeState::speaking;
        Q_EMIT changed();
    }
    VoiceModeState m_state = VoiceModeState::idle;
    std::optional<InterruptionCause> m_cause;
    std::optional<QString> m_error, m_notice, m_question;
    std::vector<voice::VoiceModeLine> m_lines;
    bool m_live = false;
    float m_level = 0;
    std::shared_ptr<int> stops = std::make_shared<int>(0);
};

class VoiceModeScreenTest : public ::testing::Test {
public:
    void SetUp() override {
        agent = store::AgentProfile::make();
        agent->setName(QStringLiteral("Ada"));
        agent->setProviderId(QStringLiteral("local"));
        agent->setModel(QStringLiteral("qwen"));
        model = makeModel();
    }

    std::unique_ptr<VoiceModeScreenModel> makeModel() {
        voicemode::VoiceConversationStart::Services services;
        // The agent's provider is "local", so it counts as on-device and the missing consent below
        // doesn't block the start.
        services.isCloudProvider = [](const QString &id) { return id != QLatin1String("local"); };
        services.hasConsented = [] { return false; };
        services.now = [this] { return now; };
        auto start = std::make_unique<voicemode::VoiceConversationStart>(
            nullptr, agent, std::vector<llm::LLMTool>{}, [this](voicemode::VoiceModeEngine) {
                // Runs when a conversation starts, so the fixture's pointer is null before that.
                // The caller owns the runtime, and the pointer is valid just as long as the
                // runtime lives.
                auto r = std::make_unique<ScriptedRuntime>();
                r->stops = stops;
                runtime = r.get();
                return r;
            },
            false, nullptr, std::move(services));
        VoiceModeScreenModel::Hooks hooks;
        hooks.now = [this] { return now; };
        hooks.announce = [this](const QString &text) { announced << text; };
        return std::make_unique<VoiceModeScreenModel>(std::move(start), std::move(hooks));
    }

    void begin() {
        model->startConversation();
        // The start is asynchronous, so the pointer is tested before the state is read.
        ASSERT_TRUE(test::runUntil([&] { return runtime && runtime->state() == VoiceModeState::listening; }));
        // Drops what the start itself announced, so a test sees just the announcements it causes.
        announced.clear();
    }

    std::shared_ptr<store::AgentProfile> agent;
    // A fixed moment that the clock hooks return, which keeps elapsed times exact.
    QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
    ScriptedRuntime *runtime = nullptr;
    std::shared_ptr<int> stops = std::make_shared<int>(0);
    QStringList announced;
    // Declared last and so destroyed first, while the clock, the stop counter and the announcement
    // list used by its hooks still exist.
    std::unique_ptr<VoiceModeScreenModel> model;
};

TEST_F(VoiceModeScreenTest, StatusOrbAndButtonsFollowTheRuntime) {
    EXPECT_FALSE(model->showConversation());
    EXPECT_EQ(model->statusText(), QStringLiteral("Ready"));
    begin();
    // One runtime reading and what the screen must show for it. The order of the rows matters,
    // because an announcement depends on the state of the row before.
    struct Row {
        VoiceModeState state;
        std::optional<InterruptionCause> cause;
        std::optional<QString> error;
        const char *status, *orb, *button;
        bool pauseEnabled;
        const char *announcement;
    };
    // The interrupted rows share one state and differ in the cause: a barge-in reads as listening
    // and keeps the pause button, while the others read as paused and offer resume. The last row
    // returns to listening, which the level check after the loop needs.
    const Row rows[] = {
        {VoiceModeState::thinking, {}, {}, "Thinking…", "thinking", "pause", false, "Thinking"},
        {VoiceModeState::speaking, {}, {}, "Speaking — talk to interrupt", "speaking", "pause", false, "Speaking"},
        {VoiceModeState::interrupted, InterruptionCause::bargeIn, {}, "Listening — go ahead", "paused", "pause", false, "Listening"},
        {VoiceModeState::interrupted, std::nullopt, {}, "Paused", "paused", "resume", false, "Paused"},
        {VoiceModeState::interrupted, InterruptionCause::systemTransient, {},
         "Paused — another app is using audio. This resumes by itself.", "paused", "resume", false, "Paused"},
        {VoiceModeState::interrupted, InterruptionCause::systemLost, {},
         "Paused — another app is using audio. Tap Resume when you are ready.", "paused", "resume", false, "Paused"},
        {VoiceModeState::interrupted, InterruptionCause::routeLost, {},
         "Paused — the headphones or speaker were disconnected. Tap Resume to carry on.", "paused", "resume", false, "Paused"},
        {VoiceModeState::error, {}, QStringLiteral("The microphone is busy."), "The microphone is busy.", "error", "retry", false,
         "Voice conversation stopped because of an error"},
        {VoiceModeState::error, {}, {}, "Something went wrong.", "error", "retry", false, "Voice conversation stopped because of an error"},
        {VoiceModeState::listening, {}, {}, "Listening — just talk", "listening", "pause", true, "Listening"},
    };
    // begin() leaves the runtime listening, so the first row counts as a change.
    VoiceModeState previous = VoiceModeState::listening;
    for (const Row &row : rows) {
        announced.clear();
        runtime->set(row.state, row.cause, row.error);
        EXPECT_TRUE(model->showConversation());
        // Read as UTF-8 because the status texts contain dashes and ellipses. The other columns
        // are plain ASCII.
        EXPECT_EQ(model->statusText(), QString::fromUtf8(row.status));
        EXPECT_EQ(model->orbKind(), QString::fromLatin1(row.orb)) << row.status;
        EXPECT_EQ(model->mainButton(), QString::fromLatin1(row.button)) << row.status;
        EXPECT_EQ(model->pauseEnabled(), row.pauseEnabled) << row.status;
        // Announced when the state changes, not when only its cause does.
        EXPECT_EQ(announced, row.state == previous ? QStringList{} : QStringList{QString::fromLatin1(row.announcement)})
            << row.status;
        previous = row.state;
    }
    // Written without a signal, which is enough here because the model reads the level from the
    // runtime when asked.
    runtime->m_level = 1.7f;
    EXPECT_EQ(model->orbLevel(), 1.0) << "listening shows the level, at most 1";
    runtime->set(VoiceModeState::speaking);
    // While speaking the orb has a fixed level: the input level is still 1.7 and must not show
    // through.
    EXPECT_EQ(model->orbLevel(), 0.3);
    runtime->set(VoiceModeState::idle);
    EXPECT_FALSE(model->showConversation()) << "an idle runtime shows the setup";
}

TEST_F(VoiceModeScreenTest, ElapsedTimeAndTranscriptRows) {
    // Part seconds are cut off, not rounded, so 59.9 stays at 0:59. Minutes don't roll over into
    // hours: 3725 is 62 times 60 plus 5.
    EXPECT_EQ(VoiceModeScreenModel::elapsed(59.9), QStringLiteral("0:59"));
    EXPECT_EQ(VoiceModeScreenModel::elapsed(60), QStringLiteral("1:00"));
    EXPECT_EQ(VoiceModeScreenModel::elapsed(3725), QStringLiteral("62:05"));
    begin();
    // Moves the fake clock past the start noted in begin(), so 61 seconds read as 1:01 without
    // waiting.
    now = now.addSecs(61);
    EXPECT_TRUE(model->elapsedVisible());
    EXPECT_EQ(model->elapsedText(), QStringLiteral("1:01"));
    runtime->m_lines = {{QStringLiteral("a"), QStringLiteral("assistant"), QString(), false},
                        {QStringLiteral("b"), QStringLiteral("note"), QStringLiteral("Using calculator"), true}};
    const auto lines = model->lines();
    ASSERT_EQ(lines.size(), 2);
    // An unfinished line with no text yet shows an ellipsis, while its accessible name keeps the
    // empty text after the speaker's name.
    EXPECT_EQ(lines[0].toMap()[QStringLiteral("text")].toString(), QStringLiteral("…"));
    EXPECT_EQ(lines[0].toMap()[QStringLiteral("accessibleName")].toString(), QStringLiteral("Ada: "));
    EXPECT_EQ(lines[1].toMap()[QStringLiteral("accessibleName")].toString(), QStringLiteral("Note: Using calculator"));
}

TEST_F(VoiceModeScreenTest, SetupTexts) {
    EXPECT_EQ(model->onDeviceNote(),
              QStringLiteral("Replies come from Local on-device • qwen. Pick a local model on the agent and nothing leaves this device at all."));
    EXPECT_EQ(model->engineLabels(),
              (QStringList{QStringLiteral("On this device"), QStringLiteral("OpenAI Realtime"), QStringLiteral("Gemini Live")}));
    // The index follows the order of the labels above, so 1 is the first cloud engine. It needs a
    // key and none is set, which blocks the start and removes the on-device note.
    model->setEngineIndex(1);
    EXPECT_EQ(model->engineLabel(), QStringLiteral("OpenAI Realtime"));
    EXPECT_EQ(model->missingKeyText(), QStringLiteral("No openai API key is set. Add one in Settings, or use “On this device”."));
    EXPECT_FALSE(model->startEnabled());
    EXPECT_TRUE(model->onDeviceNote().isEmpty());
}

TEST_F(VoiceModeScreenTest, DestroyingTheScreenMidConversationStopsIt) {
    begin();
    runtime->set(VoiceModeState::speaking);
    model.reset();
    // The runtime goes with the model, so the fixture's pointer to it must not be used here. The
    // shared counter is still valid.
    EXPECT_EQ(*stops, 1);
}

// The screen itself, offscreen.
TEST_F(VoiceModeScreenTest, TheScreenShowsTheConversation) {
    design::PelTheme theme{nullptr, nullptr};
    // Provided before the engine loads any QML, so the theme is there when the screen is created.
    // It is declared first and so outlives the engine.
    design::PelTheme::provide(&theme);
    QQmlEngine engine;
    design::installDesign(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Pellix.Voice\nVoiceModeScreen { width: 520; height: 600 }", QUrl());
    // Passed as an initial property, so the model is set before the screen's bindings are first
    // evaluated.
    QVariantMap initial{{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(model.get()))}};
    std::unique_ptr<QObject> object(component.createWithInitialProperties(initial));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto *item = qobject_cast<QQuickItem *>(object.get());
    QQuickWindow window;
    // Sets the visual parent alone. The object is still owned by the unique pointer, which is what
    // lets the test destroy the screen while the window stays.
    item->setParentItem(window.contentItem());
    auto find = [&](const char *name) { return object->findChild<QQuickItem *>(QString::fromLatin1(name)); };
    ASSERT_TRUE(find("voice-start"));
    EXPECT_TRUE(find("voice-setup")->isVisible());
    begin();
    runtime->m_level = 0.5f;
    runtime->set(VoiceModeState::listening);
    // The level has its own signal, apart from the one for state changes, so the bar needs it to
    // update.
    Q_EMIT runtime->inputLevelChanged();
    test::spinFor(200ms);
    EXPECT_TRUE(find("voice-conversation")->isVisible());
    EXPECT_EQ(find("voice-state")->property("text").toString(), QStringLiteral("Listening — just talk"));
    ASSERT_TRUE(find("voice-mic-indicator"));
    EXPECT_EQ(find("voice-mic-text")->property("text").toString(), QStringLiteral("Microphone on"));
    auto *bar = find("voice-level-bar");
    ASSERT_TRUE(bar);
    // A level of 0.5 must fill half of the parent's width, within one pixel for rounding.
    EXPECT_NEAR(bar->width(), bar->parentItem()->width() * 0.5, 1.0);
    EXPECT_TRUE(find("voice-pause")->isVisible());
    EXPECT_FALSE(find("voice-confirm-yes")->isVisible());
    runtime->m_question = QStringLiteral("Run create event?");
    // The state is the same as before. The call is there for its signal, since writing the
    // question alone would leave the buttons hidden.
    runtime->set(VoiceModeState::listening);
    EXPECT_TRUE(find("voice-confirm-yes")->isVisible());

    object.reset();  // the screen goes mid-conversation
    // The model is still alive in the fixture, so it is the screen's own destruction that has to
    // stop the conversation, and just once.
    EXPECT_EQ(*stops, 1);
}

}  // namespace
