#include "voice/voiceactivitydetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace pellix::voice;
using Kind = VoiceActivityDetector::Event::Kind;

namespace {

constexpr size_t frameSamples = 320;  // 20 ms at 16 kHz
constexpr float quiet = 0.001f;      // -60 dBFS
constexpr float loud = 0.1f;         // -20 dBFS

std::vector<float> frame(float amplitude, size_t n = frameSamples) { return std::vector<float>(n, amplitude); }

// Feeds count frames; answers the events in order (with the index of the frame that caused each).
std::vector<std::pair<int, VoiceActivityDetector::Event>> feed(VoiceActivityDetector &d, float amplitude, int count,
                                                               bool speaking = false) {
    std::vector<std::pair<int, VoiceActivityDetector::Event>> out;
    for (int i = 0; i < count; ++i)
        if (auto e = d.process(frame(amplitude), speaking)) out.emplace_back(i, std::move(*e));
    return out;
}

// Calibrated on quiet frames (floor near -60, threshold near -51), with a full pre-roll.
VoiceActivityDetector calibrated(VoiceActivityDetector::Config config = VoiceActivityDetector::Config()) {
    VoiceActivityDetector d(config);
    feed(d, quiet, 32);
    return d;
}

}  // namespace

TEST(VoiceActivityDetector, LevelsOfFrames) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> sine(1600);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    struct Case {
        const char *name;
        std::vector<float> samples;
        double expected;
    } cases[] = {
        {"empty", {}, -120},
        {"digital silence", frame(0), -120},
        {"quiet", frame(quiet), 20 * std::log10(double(quiet) + 1e-9)},
        {"full-scale sine", sine, 20 * std::log10(std::sqrt(0.5))},
        // A broken sample would otherwise read as infinitely loud or poison the floor.
        {"NaN", {0.5f, nan, 0.5f}, -120},
        {"infinity", {0.5f, inf}, -120},
        {"negative infinity", {-inf, 0.1f}, -120},
    };
    for (const auto &c : cases) EXPECT_NEAR(VoiceActivityDetector::levelDb(c.samples), c.expected, 0.01) << c.name;
}

TEST(VoiceActivityDetector, CalibrationSetsTheFloorWithinItsRange) {
    struct Case {
        const char *name;
        float amplitude;
        double calibrationMs;
        double floor;
    } cases[] = {
        {"loud room", loud, 320, -30},
        {"digital silence", 0, 320, -90},
        {"quiet room", quiet, 320, 20 * std::log10(double(quiet) + 1e-9) + 2},
        {"no calibration", loud, 0, -62},
    };
    for (const auto &c : cases) {
        VoiceActivityDetector::Config config;
        config.calibrationMs = c.calibrationMs;
        VoiceActivityDetector d(config);
        const auto events = feed(d, c.amplitude, c.calibrationMs > 0 ? 16 : 0);
        EXPECT_TRUE(events.empty()) << c.name;
        EXPECT_NEAR(d.noiseFloorDb(), c.floor, 1e-6) << c.name;
    }
    // Sixteen frames of 20 ms calibrate, however loud; the seventeenth is the first heard.
    VoiceActivityDetector d;
    EXPECT_TRUE(feed(d, loud, 16).empty());
    EXPECT_FALSE(d.isSpeech());
    VoiceActivityDetector::Config none;
    none.calibrationMs = 0;
    VoiceActivityDetector uncalibrated(none);
    EXPECT_EQ(feed(uncalibrated, loud, 6).size(), 1u);  // starts at once on the default floor
}

TEST(VoiceActivityDetector, EmptyFrameChangesNothing) {
    auto d = calibrated();
    const double level = d.lastLevelDb();
    EXPECT_FALSE(d.process({}, false).has_value());
    EXPECT_EQ(d.lastLevelDb(), level);
}

TEST(VoiceActivityDetector, SpeechStartsOnTheSixthVoicedFrameAndEndsAfter700ms) {
    auto d = calibrated();
    auto started = feed(d, loud, 6);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, 5);
    EXPECT_EQ(started[0].second.kind, Kind::speechStarted);
    feed(d, loud, 14);                 // 400 ms voiced in all
    auto ended = feed(d, quiet, 40);   // the 35th quiet frame closes it
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, 34);
    ASSERT_EQ(ended[0].second.kind, Kind::speechEnded);
    const auto &s = ended[0].second.samples;
    // Pre-roll (320 ms of quiet), 400 ms of speech, the 700 ms of silence that ended it.
    ASSERT_EQ(s.size(), 5120u + 20 * frameSamples + 35 * frameSamples);
    EXPECT_EQ(s[5119], quiet);
    EXPECT_EQ(s[5120], loud);
    EXPECT_EQ(s[5120 + 20 * frameSamples - 1], loud);
    EXPECT_EQ(s.back(), quiet);
    EXPECT_EQ(s[s.size() - 35 * frameSamples], quiet);
}

TEST(VoiceActivityDetector, ShortRunsBecomePreRollAndShortUtterancesAreDiscarded) {
    auto d = calibrated();
    EXPECT_TRUE(feed(d, loud, 5).empty());  // 100 ms
    EXPECT_TRUE(feed(d, quiet, 1).empty());
    ASSERT_EQ(feed(d, loud, 6).size(), 1u);
    auto ended = feed(d, quiet, 35);
    ASSERT_EQ(ended.size(), 1u);
    // 120 ms voiced is below the 250 ms an utterance needs, though it lasted 820 ms.
    EXPECT_EQ(ended[0].second.kind, Kind::discarded);
    EXPECT_TRUE(ended[0].second.samples.empty());

    // The 100 ms run went into the pre-roll: it leads the next utterance, after older quiet.
    auto e = calibrated();
    feed(e, loud, 5);
    feed(e, quiet, 1);
    feed(e, loud, 20);
    auto delivered = feed(e, quiet, 35);
    ASSERT_EQ(delivered.size(), 1u);
    const auto &s = delivered[0].second.samples;
    const size_t preRoll = 5120;
    ASSERT_EQ(s.size(), preRoll + 20 * frameSamples + 35 * frameSamples);
    EXPECT_EQ(s[preRoll - 6 * frameSamples - 1], quiet);
    EXPECT_EQ(s[preRoll - 6 * frameSamples], loud);
    EXPECT_EQ(s[preRoll - frameSamples - 1], loud);
    EXPECT_EQ(s[preRoll - frameSamples], quiet);
}

TEST(VoiceActivityDetector, AFrameExactlyAtTheThresholdIsUnvoiced) {
    // Calibrated on one frame of level L: floor L + 2, threshold L with a margin of -2.
    VoiceActivityDetector::Config config;
    config.calibrationMs = 20;
    config.startMarginDb = -2;
    config.absoluteFloorDb = -120;
    config.minSpeechMs = 20;
    const float a = 0.01f;
    VoiceActivityDetector atThreshold(config);
    atThreshold.process(frame(a), false);
    ASSERT_EQ(atThreshold.thresholdDb(false), VoiceActivityDetector::levelDb(frame(a)));
    EXPECT_FALSE(atThreshold.process(frame(a), false).has_value());
    VoiceActivityDetector justAbove(config);
    justAbove.process(frame(a), false);
    EXPECT_EQ(justAbove.process(frame(a * 1.01f), false)->kind, Kind::speechStarted);
}

TEST(VoiceActivityDetector, LongSpeechIsCutAtThirtySecondsPreRollIncluded) {
    auto d = calibrated();
    ASSERT_EQ(feed(d, loud, 6).size(), 1u);  // 320 ms pre-roll + 120 ms
    auto events = feed(d, loud, 1478 + 5);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 1477);
    EXPECT_EQ(events[0].second.kind, Kind::speechEnded);
    EXPECT_EQ(events[0].second.samples.size(), 480000u);
    // A new start needs 120 ms of its own: the sixth voiced frame after the cut.
    auto next = feed(d, loud, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].second.kind, Kind::speechStarted);
}

TEST(VoiceActivityDetector, TheAssistantSpeakingRaisesTheThreshold) {
    auto d = calibrated();
    EXPECT_NEAR(d.thresholdDb(true) - d.thresholdDb(false), 10, 1e-9);
    const float medium = 0.0056f;  // about -45 dBFS: over -49, under -39
    auto whileSpeaking = calibrated();
    EXPECT_TRUE(feed(whileSpeaking, medium, 10, true).empty());
    EXPECT_EQ(feed(d, medium, 6).size(), 1u);
    // Under the absolute floor the flag changes nothing.
    VoiceActivityDetector silentRoom;
    feed(silentRoom, 0, 16);
    EXPECT_EQ(silentRoom.thresholdDb(false), -52);
    EXPECT_EQ(silentRoom.thresholdDb(true), -52);
}

TEST(VoiceActivityDetector, ResetClosesSilentlyAndRecalibrates) {
    auto d = calibrated();
    feed(d, loud, 10);
    ASSERT_TRUE(d.isSpeech());
    d.reset();
    EXPECT_FALSE(d.isSpeech());
    EXPECT_TRUE(feed(d, loud, 16).empty());
    EXPECT_EQ(d.noiseFloorDb(), -30);
}

TEST(VoiceActivityDetector, BrokenSamplesLeaveItListening) {
    auto d = calibrated();
    std::vector<float> broken = frame(quiet);
    broken[7] = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(d.process(broken, false).has_value());
    EXPECT_GE(d.noiseFloorDb(), -90);
    EXPECT_EQ(feed(d, loud, 6).size(), 1u);
}
