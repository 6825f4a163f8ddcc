/*
 * Tests the speech service with its voices, language and synthesis supplied by the test, while
 * playback goes to a PulseAudio daemon started for the purpose. The fake synthesis turns a number
 * into a tone of that length, so a text fixes how long a turn lasts, and recorded turns can be
 * told apart by their gaps. Synthesis may run on a pool thread, so its call count and last voice
 * sit behind a mutex in a shared block. The last test leaves the fakes aside and uses the
 * installed eSpeak voices.
 */
#include "speech/speechoutputservice.h"

#include "platform/defaults.h"
#include "pulsedaemon.h"
#include "support/testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <mutex>
#include <cmath>
#include <cstring>

using namespace pellix;
using namespace pellix::speech;
using namespace pellix::test;
using namespace std::chrono_literals;

namespace {

// Shared by the tones and the recording, so a sample index divided by it is a time in seconds.
constexpr quint32 rate = 22050;

// A loud tone of the text's length in tenths of a second ("3" is 0.3 s), with no silence around it.
SynthesizedSpeech tone(const QString &text) {
    // "300" gives 30 s, or 661500 samples. Text that is not a number converts to 0 and gives no
    // samples.
    const double seconds = text.toDouble() / 10.0;
    SynthesizedSpeech out;
    out.sampleRate = rate;
    out.samples.resize(size_t(seconds * rate));
    for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = qint16(20000 * std::sin(2 * M_PI * 440 * double(i) / rate));
    return out;
}

std::vector<SpeechVoice> voices(int n, const QString &language = QStringLiteral("en-us")) {
    std::vector<SpeechVoice> out;
    // With n = 3 the order is v2, v1, v0.
    for (int i = n - 1; i >= 0; --i) out.push_back({QStringLiteral("v%1").arg(i), language, 0});  // unsorted on purpose
    return out;
}

// The loud runs of what the sink played, as (start, end) in seconds. A gap shorter than 0.2 s
// is the sound server falling behind on a loaded machine, not a pause: queued turns pause 0.25 s.
std::vector<std::pair<double, double>> loudRuns(const QByteArray &raw) {
    std::vector<std::pair<double, double>> runs;
    const qsizetype n = raw.size() / 2;
    qsizetype start = -1, last = -1;
    for (qsizetype i = 0; i < n; ++i) {
        qint16 s = 0;
        std::memcpy(&s, raw.constData() + 2 * i, 2);
        if (std::abs(int(s)) > 2000) {
            // rate / 5 is 4410 samples, or 0.2 s. A pause of 0.25 s is about 5512 samples and
            // starts a new run, while the brief dips of the sine wave through zero stay inside
            // one.
            if (start < 0 || i - last > rate / 5) {
                if (start >= 0) runs.push_back({double(start) / rate, double(last) / rate});
                start = i;
            }
            last = i;
        }
    }
    // The loop closes a run when the next one begins, so the last run is still open here.
    if (start >= 0) runs.push_back({double(start) / rate, double(last) / rate});
    return runs;
}

// The result stays empty while the waiter is suspended, which lets a test tell "still waiting"
// from both true and false. The service and the result must outlive the task.
QCoro::Task<void> waitAndMark(SpeechOutputService &service, QString text, std::optional<bool> &result) {
    result = co_await service.speakAndWait(std::move(text));
}

}  // namespace

class SpeechOutputTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { daemon = new PulseDaemon({.withSink = true}); }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(daemon->isRunning()) << daemon->failure().toStdString(); }

    // Services made in the same test share `defaults` and the call counter, but each gets its own
    // copy of the voice list.
    std::unique_ptr<SpeechOutputService> make(std::vector<SpeechVoice> installed = voices(7)) {
        SpeechOutputService::Platform p;
        p.voices = [installed] { return installed; };
        p.languageCode = [] { return QStringLiteral("en-US"); };
        // A synthesis queued on the pool may start after the test ended: it counts into state of
        // its own, never into a later test's fixture.
        p.synthesize = [calls = calls](const QString &text, const QString &voice) -> std::optional<SynthesizedSpeech> {
            // The pool thread writes here while the test thread polls synthesized() and
            // lastVoice().
            std::lock_guard lock(calls->mutex);
            ++calls->count;
            calls->lastVoice = voice;
            return tone(text);
        };
        return std::make_unique<SpeechOutputService>(defaults, p);
    }

    static PulseDaemon *daemon;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    struct Calls {
        std::mutex mutex;
        int count = 0;
        QString lastVoice;
    };
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    int synthesized() const {
        std::lock_guard lock(calls->mutex);
        return calls->count;
    }
    QString lastVoice() const {
        std::lock_guard lock(calls->mutex);
        return calls->lastVoice;
    }
};
PulseDaemon *SpeechOutputTest::daemon = nullptr;

TEST(SpeechOutputTextTest, MarkersAreRemovedInTheirOrder) {
    // Hash signs go wherever they stand, while a single asterisk or underscore stays. "### ```"
    // leaves nothing, which makes it the blank text of a later test.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Hello **world**", "Hello world"},
        {"## Results", "Results"},
        {"C#", "C"},
        {"snake__case", "snakecase"},
        {"a_b", "a_b"},
        {"a*b", "a*b"},
        {"*`*", "**"},  // the pairs go before the backticks
        {"```swift\nlet x = 1\n```", "swift\nlet x = 1"},
        {"### ```", ""},
        {"  \n plain \t", "plain"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(SpeechOutputService::prepared(in), out) << in.toStdString();
}

TEST_F(SpeechOutputTest, SpeakersGetVoicesRoundTheCandidateList) {
    {
        auto service = make();
        // The list arrives in descending order, yet Hal, who starts at the same place as ab, moves
        // on to v2 and not v0: the service puts the voices in order first. Asking for ab again
        // gives the voice already assigned.
        EXPECT_EQ(service->voice("ab")->identifier, QStringLiteral("v1"));
        EXPECT_EQ(service->voice("Hal")->identifier, QStringLiteral("v2"));  // starts at 1 too
        EXPECT_EQ(service->voice("ab")->identifier, QStringLiteral("v1"));
        // Ending a roundtable keeps the two assignments; beginning the next one clears them. Hal
        // then finds v1 free and gets it.
        service->endRoundtable();
        EXPECT_EQ(service->voiceForSpeaker().size(), 2);
        service->beginRoundtable();
        EXPECT_TRUE(service->voiceForSpeaker().isEmpty());
        EXPECT_EQ(service->voice("Hal")->identifier, QStringLiteral("v1"));
    }
    // An empty name is valid and has a starting place of its own.
    EXPECT_EQ(make()->voice("")->identifier, QStringLiteral("v5"));
    {
        auto two = make(voices(2));
        EXPECT_EQ(two->voice("Bob")->identifier, QStringLiteral("v0"));
        EXPECT_EQ(two->voice("Cy")->identifier, QStringLiteral("v1"));
        EXPECT_EQ(two->voice("Gus")->identifier, QStringLiteral("v0"));  // both in use: its own start
    }
    {
        std::vector<SpeechVoice> mixed = voices(3, "de-de");
        mixed.push_back({"en-eloquence", "en-us", 0});
        auto fallback = make(mixed);
        EXPECT_EQ(fallback->voice("Cy")->language, QStringLiteral("de-de"));  // no English voice passes: all are candidates
    }
    // With no voices installed there is no candidate, and the result is empty.
    EXPECT_FALSE(make({})->voice("ab"));
}

TEST_F(SpeechOutputTest, QueuedTurnsPauseBeforeEachOther) {
    auto service = make();
    // Recording has to be under way before the first turn is queued, or its tone could be missed.
    MonitorRecorder recorder(*daemon, "speaker.monitor", rate);
    service->enqueue("3", "ab");
    service->enqueue("3", "Hal");
    // The count is needed as well, since isSpeaking may be false before the first turn has begun.
    EXPECT_TRUE(runUntil([&] { return synthesized() == 2 && !service->isSpeaking(); }, 10s));
    // Lets the end of the second tone reach the recorder before it is finished.
    spinFor(300ms);
    const auto runs = loudRuns(recorder.finish());
    // Turns played back to back would merge into a single run and fail here.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_GT(runs[1].first - runs[0].second, 0.2) << "no pause between queued turns";
    // Hal spoke last, with v2 because ab already held v1.
    EXPECT_EQ(lastVoice(), QStringLiteral("v2"));
}

TEST_F(SpeechOutputTest, AWaiterReturnsTrueWhenCutOffAndFalseOnBlank) {
    auto service = make();
    std::optional<bool> first, second, blank;
    // 30 s tones: a waiter freed well before its tone could have ended was cut off.
    auto a = waitAndMark(*service, "300", first);
    // The first tone must be going before the second call, or there would be nothing to cut off.
    ASSERT_TRUE(runUntil([&] { return service->isSpeaking(); }, 10s));
    spinFor(300ms);
    auto b = waitAndMark(*service, "300", second);  // cuts the first off
    EXPECT_TRUE(runUntil([&] { return first.has_value(); }, 10s));
    EXPECT_EQ(first, true);
    auto c = waitAndMark(*service, "### ```", blank);
    // Read without running the event loop: blank text returns false within the call.
    EXPECT_EQ(blank, false);
    EXPECT_FALSE(second.has_value()) << "blank text stopped the speech";
    // An explicit stop frees the waiter with true, just as being cut off by another text does.
    service->stop();
    EXPECT_TRUE(runUntil([&] { return second.has_value(); }, 10s));
    EXPECT_EQ(second, true);
}

TEST_F(SpeechOutputTest, SpokenRepliesFollowTheSwitch) {
    auto service = make();
    service->speakIfEnabled("2");
    // Time for a synthesis started by mistake to show up in the count.
    spinFor(200ms);
    EXPECT_EQ(synthesized(), 0);
    EXPECT_FALSE(service->voiceModeEnabled());
    service->setVoiceModeEnabled(true);
    EXPECT_TRUE(defaults->boolValue(SpeechOutputService::voiceModeEnabledKey));
    service->speakIfEnabled("2");
    EXPECT_TRUE(runUntil([&] { return synthesized() == 1; }, 5s));
    service->setVoiceModeEnabled(false);
    // speak bypasses the switch that speakIfEnabled obeys, so the count rises from 1 to 2 with
    // voice mode off.
    service->speak("2");  // whatever the switch says
    EXPECT_TRUE(runUntil([&] { return synthesized() == 2; }, 5s));
}

TEST(SpeechOutputServerGone, KillingTheSoundServerFreesAWaiter) {
    // A daemon of its own, since killing the shared one would fail the fixture's later tests.
    PulseDaemon own({.withSink = true});
    ASSERT_TRUE(own.isRunning()) << own.failure().toStdString();
    SpeechOutputService::Platform p;
    p.voices = [] { return voices(1); };
    p.synthesize = [](const QString &text, const QString &) -> std::optional<SynthesizedSpeech> { return tone(text); };
    SpeechOutputService service(std::make_shared<platform::InMemoryDefaults>(), p);
    std::optional<bool> done;
    // The tone lasts 5 s. The kill comes after about 0.8 s and the wait allows 3 s more, so a
    // waiter freed within 3.8 s was not freed by the tone ending.
    auto task = waitAndMark(service, "50", done);
    spinFor(800ms);
    ASSERT_FALSE(done.has_value());
    own.kill();
    EXPECT_TRUE(runUntil([&] { return done.has_value(); }, 3s)) << "the waiter was left behind";
}

TEST(SpeechOutputEspeak, VoicesAndTheirVariantsAreCandidates) {
    const auto installed = SpeechOutputService::espeakVoices();
    const bool hasVariant = std::any_of(installed.begin(), installed.end(),
                                        [](const SpeechVoice &v) { return v.identifier.contains(u'+'); });
    const bool hasEnglish = std::any_of(installed.begin(), installed.end(),
                                        [](const SpeechVoice &v) { return v.language.startsWith(QLatin1String("en")); });
    EXPECT_TRUE(hasVariant);
    EXPECT_TRUE(hasEnglish);
    // Finds an English voice whose identifier has a variant part after the plus sign.
    const auto variant = std::find_if(installed.begin(), installed.end(), [](const SpeechVoice &v) {
        return v.language.startsWith(QLatin1String("en")) && v.identifier.contains(u'+');
    });
    ASSERT_NE(variant, installed.end());
    // The combined identifier is passed on as listed, so synthesis has to accept the same form
    // that espeakVoices returns.
    const auto speech = EspeakSentenceSpeaker::synthesize(QStringLiteral("Hello there."), variant->identifier);
    ASSERT_TRUE(speech);
    EXPECT_FALSE(speech->samples.empty());
}
