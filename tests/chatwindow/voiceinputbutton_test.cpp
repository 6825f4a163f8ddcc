/*
 * Drives the voice input button with a fake microphone and a scripted speech engine, using a plain
 * string as the text field. Toggling the button starts both fakes; audio frames sent by the source
 * reach the engine, and segments spoken by the engine come back through its handler and end up in
 * the field. The fixture shares the source, the engine and the field with the button, so a test
 * can act on one side and check the other. Recording has to be under way before the engine can say
 * anything, because its handler arrives only on start.
 */
#include "Pellix_Mac/chatwindow/voiceinputbutton.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chatwindow;
using namespace std::chrono_literals;
using speech::TranscriptSegment;

namespace {

class FakeSource final : public voice::VoiceAudioSource {
public:
    FakeSource() {
        auto [s, stream] = async::AsyncChannel<voice::VoiceSystemEvent>::make();
        m_sender = std::move(s);
        m_system = std::move(stream);
    }
    double sampleRate() const override { return 16000; }
    // Being a coroutine, it delivers the throw to whoever awaits the task, not at the call itself.
    // Each start makes a new channel, so the source can record again after stop() has finished the
    // previous stream.
    QCoro::Task<async::AsyncStream<voice::AudioFrame>> start() override {
        if (failWith) throw std::runtime_error("no microphone");
        auto [s, stream] = async::AsyncChannel<voice::AudioFrame>::make();
        frames = std::move(s);
        running = true;
        co_return std::move(stream);
    }
    // The check covers a stop before any start, when no sender has been stored yet.
    void stop() override {
        running = false;
        if (frames) frames.finish();
    }
    async::AsyncStream<voice::VoiceSystemEvent> &systemEvents() override { return m_system; }
    async::AsyncSender<voice::AudioFrame> frames;
    // Stands for the open microphone: set only when a start succeeds and cleared by stop().
    bool running = false;
    bool failWith = false;

private:
    async::AsyncSender<voice::VoiceSystemEvent> m_sender;
    async::AsyncStream<voice::VoiceSystemEvent> m_system;
};

// Recognises nothing: it counts the samples it is given and passes on whatever text a test
// scripts.
class ScriptedEngine final : public speech::TranscriptionEngine {
public:
    QString name() const override { return QStringLiteral("scripted"); }
    QCoro::Task<void> start(QLocale, SegmentHandler onSegment) override {
        handler = std::move(onSegment);
        co_return;
    }
    void append(std::span<const float> samples, double) override { appended += samples.size(); }
    void append(std::span<const qint16> samples, double) override { appended += samples.size(); }
    QCoro::Task<void> finish() override { co_return; }
    // Call only after start() has stored the handler. The short spin lets queued work run, so the
    // field can be checked right after the call.
    void say(QString text, bool isFinal) {
        handler({{}, std::move(text), 0, 0, 0, isFinal});
        test::spinFor(10ms);
    }
    SegmentHandler handler;
    size_t appended = 0;
};

class VoiceInputButtonTest : public ::testing::Test {
public:
    VoiceInputButtonTest() {
        VoiceInputButtonModel::Services services;
        // Hands out the same source and engine for every recording, so the tests keep hold of the
        // objects the button is using.
        services.makeSource = [this] { return source; };
        services.makeEngine = [this] { return engine; };
        services.readText = [this] { return field; };
        services.writeText = [this](const QString &text) { field = text; };
        button = std::make_unique<VoiceInputButtonModel>(std::move(services));
    }
    void record() {
        button->toggleRecording();
        ASSERT_TRUE(button->isRecording());
        // isRecording() turns true at once, but the source and engine start asynchronously.
        // Without this wait a test could speak before the handler exists.
        ASSERT_TRUE(test::runUntil([&] { return source->running && engine->handler; }));
    }

    QString field;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    // Declared last, so it is destroyed first, while the field, source and engine that its
    // callbacks reach through the fixture still exist.
    std::unique_ptr<VoiceInputButtonModel> button;
};

// One space is put between the two parts unless the field is empty or already ends in a space or
// line break.
TEST(VoiceInputJoin, DictationIsAppendedAfterTheField) {
    EXPECT_EQ(VoiceInputButtonModel::joined(QStringLiteral("Hello"), QStringLiteral("world")), QStringLiteral("Hello world"));
    EXPECT_EQ(VoiceInputButtonModel::joined(QStringLiteral("Hello "), QStringLiteral("world")), QStringLiteral("Hello world"));
    EXPECT_EQ(VoiceInputButtonModel::joined(QStringLiteral("Hello\n"), QStringLiteral("world")), QStringLiteral("Hello\nworld"));
    EXPECT_EQ(VoiceInputButtonModel::joined(QString(), QStringLiteral("world")), QStringLiteral("world"));
}

TEST_F(VoiceInputButtonTest, PartialsReplaceTheDictatedPartAndFinalsAccumulateAcrossPauses) {
    field = QStringLiteral("Hello");
    record();
    EXPECT_EQ(button->symbol(), QStringLiteral("stop.circle.fill"));
    EXPECT_EQ(button->label(), QStringLiteral("Stop recording"));
    engine->say(QStringLiteral("world"), false);
    EXPECT_EQ(field, QStringLiteral("Hello world"));
    // A partial replaces the previous partial, so "world peace" takes the place of "world" and the
    // field doesn't become "Hello world world peace".
    engine->say(QStringLiteral("world peace"), false);
    EXPECT_EQ(field, QStringLiteral("Hello world peace"));
    engine->say(QStringLiteral("world peace"), true);  // a pause settles it; dictation goes on
    EXPECT_TRUE(button->isRecording());
    // The final before this made "Hello world peace" the fixed part, so new partials are joined
    // after it.
    engine->say(QStringLiteral("and quiet"), false);
    EXPECT_EQ(field, QStringLiteral("Hello world peace and quiet"));
    engine->say(QStringLiteral("and quiet nights"), true);
    EXPECT_EQ(field, QStringLiteral("Hello world peace and quiet nights"));
    source->frames.send(voice::AudioFrame(160, 0.1f));
    ASSERT_TRUE(test::runUntil([&] { return engine->appended == 160; }));

    button->toggleRecording();
    EXPECT_FALSE(button->isRecording());
    EXPECT_FALSE(source->running);
    // The engine still holds its handler after the stop, so this segment does reach the button's
    // callback, which must leave the field alone.
    engine->say(QStringLiteral("late"), true);
    EXPECT_EQ(field, QStringLiteral("Hello world peace and quiet nights")) << "the text stays after a stop";
}

TEST_F(VoiceInputButtonTest, AnEditMadeWhileDictatingIsKept) {
    field = QStringLiteral("Hello");
    record();
    engine->say(QStringLiteral("world"), true);
    EXPECT_EQ(field, QStringLiteral("Hello world"));
    // The field changes without any signal to the button, so it can notice the edit only by
    // reading the text back. The edited text becomes the new fixed part: "peace" follows "world!",
    // and "peace now" later replaces just "peace".
    field = QStringLiteral("Hello world!");  // the user types during dictation
    engine->say(QStringLiteral("peace"), false);
    EXPECT_EQ(field, QStringLiteral("Hello world! peace"));
    engine->say(QStringLiteral("peace now"), true);
    EXPECT_EQ(field, QStringLiteral("Hello world! peace now"));
}

TEST_F(VoiceInputButtonTest, DisappearingStopsCapture) {
    record();
    button->disappeared();
    EXPECT_FALSE(button->isRecording());
    EXPECT_FALSE(source->running);
    record();
    // The fixture's own shared pointer keeps the source alive, so it can still be examined once
    // the button is gone. No wait follows, so the destructor itself has to stop the capture.
    button.reset();
    EXPECT_FALSE(source->running) << "a button destroyed while dictating leaves the microphone open";
}

TEST_F(VoiceInputButtonTest, AMicrophoneThatCannotStartShowsTheAlert) {
    // Must be set before the toggle, since start() reads it. record() can't be used here because
    // it waits for a running source. The failure has to end the recording state as well as raise
    // the alert, which stays up until dismissed.
    source->failWith = true;
    button->toggleRecording();
    ASSERT_TRUE(test::runUntil([&] { return button->showAlert(); }));
    EXPECT_FALSE(button->isRecording());
    button->dismissAlert();
    EXPECT_FALSE(button->showAlert());
}

}  // namespace
