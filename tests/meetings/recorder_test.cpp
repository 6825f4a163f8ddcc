/*
 * Takes a MeetingRecorder through starting, recording, stopping, failing and cancelling, with
 * fakes in place of the speech engine and the audio capture, and checks what is left in a
 * MeetingStore in a temporary folder. The recorder owns the fakes, so each fake shares a small
 * struct with the fixture: a test writes errors, elapsed time or a last phrase there and reads
 * back what happened. Sound, phrases and write failures are played by calling the handlers the
 * fakes keep in start(), so start() must have succeeded before a test uses them. Results that may
 * come through the event loop are waited for with runUntil.
 */
#include "meetings/meetingcapturesession.h"
#include "meetings/meetingrecorder.h"

#include "async/sleep.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>

namespace pellix::meetings {
namespace {

using Source = MeetingRecord::Source;
using State = MeetingRecorder::State;

// An engine whose segments are given by the test; finish() settles a last phrase the way the
// real one does, through the callback, before it returns.
class ScriptedEngine final : public speech::TranscriptionEngine {
public:
    // Held by shared_ptr, so a test can still read it after the recorder has destroyed its engine.
    struct Script {
        // Counts samples, not buffers. It is atomic, so the count stays well defined even if
        // append() runs on another thread than the test.
        std::atomic<int> appended{0};
        // When set, start() throws before it keeps the handler, as an engine without a usable
        // model would.
        std::optional<QString> startError;
        // Sent by finish() as a final phrase from 9 to 10 s; when empty, finish() just marks
        // itself as done.
        std::optional<QString> lastPhrase;
        bool finished = false;
        SegmentHandler handler;
    };
    explicit ScriptedEngine(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    QString name() const override { return QStringLiteral("scripted"); }
    QCoro::Task<void> start(QLocale, SegmentHandler onSegment) override {
        if (m_s->startError) throw speech::TranscriptionError::unavailable(*m_s->startError);
        m_s->handler = std::move(onSegment);
        co_return;
    }
    void append(std::span<const float> samples, double) override { m_s->appended += int(samples.size()); }
    void append(std::span<const qint16>, double) override {}
    QCoro::Task<void> finish() override {
        m_s->finished = true;
        // The handler is empty until a start() has succeeded, so it is tested before the call.
        if (m_s->lastPhrase && m_s->handler) m_s->handler({QStringLiteral("last"), *m_s->lastPhrase, 9, 10, 0, true});
        co_return;
    }

private:
    std::shared_ptr<Script> m_s;
};

class FakeCapture final : public MeetingCapture {
public:
    // Outlives the capture in the same way, so stopped can be checked after the recorder is gone.
    struct Control {
        std::optional<QString> startError;
        // Seconds, moved by hand: no real time passes, so a saved duration can be compared
        // exactly.
        double elapsed = 0;
        QString path;
        BufferHandler onBuffer;
        FailureHandler onFailure;
        bool stopped = false;
    };
    explicit FakeCapture(std::shared_ptr<Control> c) : m_c(std::move(c)) {}
    // A start error is thrown before the folder and file are made, so a failed capture puts
    // nothing on disk itself.
    QCoro::Task<void> start(QString audioPath, Source, BufferHandler onBuffer, FailureHandler onFailure) override {
        if (m_c->startError) throw CaptureError(*m_c->startError);
        // QFile creates a missing file but not its missing folders.
        QDir().mkpath(QFileInfo(audioPath).absolutePath());
        QFile f(audioPath);
        f.open(QIODevice::WriteOnly);
        f.write("audio");
        m_c->path = audioPath;
        m_c->onBuffer = std::move(onBuffer);
        m_c->onFailure = std::move(onFailure);
        co_return;
    }
    void stop() override { m_c->stopped = true; }
    double elapsed() const override { return m_c->elapsed; }

private:
    std::shared_ptr<Control> m_c;
};

class RecorderTest : public ::testing::Test {
protected:
    // Dates in the texts are written in the user's language: English here, whatever the process's.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    // Declared before store, whose initialiser reads its path; members are destroyed in reverse
    // order, so the folder is removed after the store is gone.
    QTemporaryDir tmp;
    MeetingStore store{tmp.path() + "/meetings"};
    std::shared_ptr<ScriptedEngine::Script> script = std::make_shared<ScriptedEngine::Script>();
    std::shared_ptr<FakeCapture::Control> capture = std::make_shared<FakeCapture::Control>();
    bool permission = true;
    // When set, this answers instead of permission, and it may suspend, which lets a test act
    // while the question is still open.
    std::function<QCoro::Task<bool>()> asking;
    int enginesMade = 0;

    // The lambdas below hold this and read the fixture's fields when they run, so a test may
    // change permission or the shared structs after make(). The recorder must not outlive the
    // fixture.
    std::unique_ptr<MeetingRecorder> make(int saveEvery = 30) {
        MeetingRecorder::Dependencies d{store, {}, {}, {}, {}, saveEvery};
        d.requestMicrophoneAccess = [this]() -> QCoro::Task<bool> {
            if (asking) {
                // Kept in a local, the task stays alive until its answer has come.
                auto a = asking();
                const bool granted = co_await std::move(a);
                co_return granted;
            }
            co_return bool(permission);
        };
        d.makeEngine = [this] {
            // Counted here, so a test can show that a start ended before an engine was chosen.
            ++enginesMade;
            return std::make_unique<ScriptedEngine>(script);
        };
        d.makeCapture = [this] { return std::make_unique<FakeCapture>(capture); };
        // A fixed clock makes the date in a default title predictable.
        d.now = [] { return QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC); };
        return std::make_unique<MeetingRecorder>(std::move(d));
    }

    // Calls the engine's handler directly, as the engine would on hearing something. A new id is
    // made for each call, so no two phrases share one.
    void say(const QString &text, double start, double end, bool isFinal = true) {
        script->handler({QUuid::createUuid().toString(), text, start, end, 0, isFinal});
    }
};

TEST_F(RecorderTest, StopKeepsThePhrasesTheEngineSettlesWhileFinishing) {
    auto r = make();
    test::await(r->start("Sync", Source::microphone, QLocale(QLocale::English, QLocale::UnitedStates)));
    ASSERT_EQ(r->state(), State::recording);
    EXPECT_EQ(r->engineName(), "scripted");
    say("hello there", 0, 1);
    say("partial", 1, 2, false);
    // The phrase may reach the recorder through the event loop, so its text is waited for and not
    // read at once.
    test::runUntil([&] { return !r->liveText().isEmpty(); });
    EXPECT_EQ(r->liveText(), "partial");
    say("after a pause", 3, 4);
    // Set before stop(), which reads it through finish(); the phrase has to be in the record that
    // stop() returns.
    script->lastPhrase = QStringLiteral("the last words");
    capture->elapsed = 12.5;
    const auto record = test::await(r->stop());
    ASSERT_TRUE(record);
    EXPECT_EQ(r->state(), State::idle);
    EXPECT_TRUE(capture->stopped);
    EXPECT_EQ(record->duration, 12.5);
    // Two final phrases and the last words; the partial one was live text and is not kept.
    ASSERT_EQ(record->segments.size(), 3u);
    EXPECT_EQ(record->segments.back().text, "the last words");
    EXPECT_EQ(record->segments[0].turn, 0);
    EXPECT_EQ(record->segments[1].turn, 1);  // 2 s after the first ended
    // The pause from 4 to 9 s changes the turn again, back to 0 and not on to 2.
    EXPECT_EQ(record->segments[2].turn, 0);
    EXPECT_EQ(store.load(record->id), record);
    EXPECT_EQ(r->record(), record);
    EXPECT_EQ(r->liveText(), "");
    // The recorder is idle by now, so a further stop() gives no record.
    EXPECT_FALSE(test::await(r->stop()));
}

TEST_F(RecorderTest, StartBuildsTheRecordAndASecondStartIsIgnored) {
    auto r = make();
    test::await(r->start("", Source::both, QLocale(QLocale::English, QLocale::UnitedKingdom)));
    ASSERT_EQ(r->state(), State::recording);
    const MeetingRecord first = *r->record();
    // An empty title is replaced by one made from the fixed clock.
    EXPECT_TRUE(first.title.startsWith("Meeting 1 Mar 2025")) << first.title.toStdString();
    EXPECT_EQ(first.source, Source::both);
    EXPECT_EQ(first.locale, "en_GB");
    EXPECT_TRUE(MeetingStore::isValidId(first.id));
    EXPECT_EQ(capture->path, *store.audioURL(first.id));
    // The record is in the store from the start, before any phrase and before stop().
    EXPECT_TRUE(store.load(first.id));
    capture->onBuffer(std::vector<float>(480, 0.1f), 48000);
    // Read straight after the call, so the recorder must hand the samples to the engine before
    // onBuffer returns.
    EXPECT_EQ(script->appended, 480);
    test::await(r->start("Other", Source::microphone, QLocale()));
    EXPECT_EQ(r->record()->id, first.id);
    EXPECT_EQ(enginesMade, 1);
    // A title of spaces changes nothing either: the running meeting keeps its own.
    test::await(r->start("   ", Source::microphone, QLocale()));
    EXPECT_EQ(r->record()->title, first.title);
}

TEST_F(RecorderTest, FailuresOfPermissionEngineAndCaptureSaveNothing) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QString message;
    };
    // The engine's message is shown as it stands, while the capture's gets a prefix that says what
    // failed.
    const Case cases[] = {
        {"refused", [&] { permission = false; }, MeetingRecorder::microphoneRefused},
        {"engine", [&] { script->startError = QStringLiteral("No model."); }, QStringLiteral("No model.")},
        {"capture", [&] { capture->startError = QStringLiteral("No microphone is available."); },
         QStringLiteral("Couldn't start recording: No microphone is available.")},
    };
    for (const Case &c : cases) {
        // Each row starts with all three steps working, so just the one it arranges can fail.
        permission = true;
        script->startError.reset();
        capture->startError.reset();
        c.arrange();
        auto r = make();
        test::await(r->start("T", Source::microphone, QLocale()));
        EXPECT_EQ(r->state(), State::failed) << c.name;
        EXPECT_EQ(r->message(), c.message) << c.name;
        EXPECT_TRUE(store.storedIds().empty()) << c.name;
        EXPECT_FALSE(r->record()) << c.name;
    }
    EXPECT_TRUE(script->finished);  // the capture's failure finished the started engine
}

TEST_F(RecorderTest, CancelWhileAskingChoosesNoEngine) {
    auto gate = std::make_shared<std::optional<bool>>();
    // The coroutine reads gate from the closure, which lives in asking, so asking must stay in
    // place until the answer is given.
    asking = [gate]() -> QCoro::Task<bool> {
        while (!*gate) {
            auto nap = async::sleepFor(std::chrono::milliseconds(5));
            co_await std::move(nap);
        }
        co_return **gate;
    };
    auto r = make();
    bool started = false;
    // The start is not awaited: it runs up to the open question and hands control back, which is
    // why the state is already preparing on the next line.
    QCoro::connect(r->start("T", Source::microphone, QLocale()), r.get(), [&] { started = true; });
    EXPECT_EQ(r->state(), State::preparing);
    test::await(r->cancel());
    EXPECT_EQ(r->state(), State::idle);
    *gate = true;
    // Waits until the abandoned start() has run to its end. On getting its yes it must notice the
    // cancel; otherwise it would go on to make an engine and record.
    test::runUntil([&] { return started; });
    EXPECT_EQ(enginesMade, 0);
    EXPECT_EQ(r->state(), State::idle);
    EXPECT_TRUE(store.storedIds().empty());
}

TEST_F(RecorderTest, CancelWhileRecordingDeletesTheMeetingButNotAnEarlierOne) {
    auto r = make();
    test::await(r->start("First", Source::microphone, QLocale()));
    const auto first = test::await(r->stop());
    ASSERT_TRUE(first);
    test::await(r->start("Second", Source::microphone, QLocale()));
    // Taken now, because cancel() clears the record and the id is needed to find the folder.
    const QString second = r->record()->id;
    say("words", 0, 1);
    test::await(r->cancel());
    EXPECT_EQ(r->state(), State::idle);
    EXPECT_FALSE(QFileInfo::exists(*store.folder(second)));
    EXPECT_TRUE(r->segments().empty());
    EXPECT_FALSE(r->record());
    EXPECT_TRUE(store.load(first->id));

    // Now a cancel after a failed start: it takes the state from failed to idle and must leave the
    // stored first meeting alone.
    capture->startError = QStringLiteral("busy");
    auto again = make();
    test::await(again->start("Third", Source::microphone, QLocale()));
    test::await(again->cancel());
    EXPECT_EQ(again->state(), State::idle);
    EXPECT_EQ(store.storedIds(), std::vector<QString>{first->id});
}

TEST_F(RecorderTest, TheTranscriptIsSavedWhileRecording) {
    // A save interval of 1 in place of 30 makes a save fall due within the time runUntil waits.
    auto r = make(1);
    test::await(r->start("Long", Source::microphone, QLocale()));
    const QString id = r->record()->id;
    say("first words", 0, 1);
    capture->elapsed = 1.5;
    // Asks the store and not the recorder, since the point is what would survive if the program
    // ended here.
    ASSERT_TRUE(test::runUntil([&] {
        const auto saved = store.load(id);
        return saved && saved->segments.size() == 1;
    }));
    EXPECT_EQ(store.load(id)->duration, 0);  // still open
}

TEST_F(RecorderTest, AWriteFailureStopsAndSavesWithItsMessage) {
    auto r = make();
    std::optional<MeetingRecord> ended;
    // Nobody calls stop() here, so this signal is how the finished record gets out.
    QObject::connect(r.get(), &MeetingRecorder::stoppedItself, r.get(), [&](const MeetingRecord &m) { ended = m; });
    test::await(r->start("Full disk", Source::microphone, QLocale()));
    say("kept", 0, 1);
    capture->elapsed = 4;
    capture->onFailure("No space left on device");
    ASSERT_TRUE(test::runUntil([&] { return ended.has_value(); }));
    // The state is failed as after a start that failed, but here the meeting is kept, with the 4 s
    // and the phrase it had.
    EXPECT_EQ(r->state(), State::failed);
    EXPECT_EQ(r->message(), "The recording stopped: No space left on device");
    EXPECT_TRUE(capture->stopped);
    const auto saved = store.load(ended->id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->duration, 4);
    ASSERT_EQ(saved->segments.size(), 1u);
}

TEST_F(RecorderTest, QuittingWhileRecordingSavesTheMeeting) {
    // Declared outside the block, because the recorder is destroyed at its end and the store is
    // read after that.
    QString id;
    {
        auto r = make();
        test::await(r->start("Until quit", Source::microphone, QLocale()));
        id = r->record()->id;
        say("said before quitting", 0, 1);
        // Lets a phrase still waiting in the event queue reach the recorder before it is
        // destroyed.
        QCoreApplication::processEvents();
        capture->elapsed = 7;
    }
    const auto saved = store.load(id);
    ASSERT_TRUE(saved);
    // Destroying the recorder has to read the elapsed time and save by itself, as no stop() is
    // awaited.
    EXPECT_EQ(saved->duration, 7);
    ASSERT_EQ(saved->segments.size(), 1u);
    EXPECT_TRUE(capture->stopped);
}

}  // namespace
}  // namespace pellix::meetings
