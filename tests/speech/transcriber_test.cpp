#include "speech/ondeviceutterancetranscriber.h"
#include "speech/pocketsphinxengine.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>

using namespace pellix;
using namespace pellix::speech;
using namespace pellix::test;

namespace {

// An engine that records what it is fed and answers with the segments it is given.
struct Recorded {
    int made = 0;
    std::vector<size_t> chunks;
    double rate = 0;
};
class FakeEngine final : public TranscriptionEngine {
public:
    FakeEngine(std::shared_ptr<Recorded> r, std::vector<TranscriptSegment> segments)
        : m_recorded(std::move(r)), m_segments(std::move(segments)) {}
    QString name() const override { return "fake"; }
    QCoro::Task<void> start(QLocale, SegmentHandler onSegment) override {
        m_onSegment = std::move(onSegment);
        co_return;
    }
    void append(std::span<const float> samples, double rate) override {
        m_recorded->chunks.push_back(samples.size());
        m_recorded->rate = rate;
    }
    void append(std::span<const qint16>, double) override {}
    QCoro::Task<void> finish() override {
        for (const auto &s : m_segments) m_onSegment(s);
        co_return;
    }

private:
    std::shared_ptr<Recorded> m_recorded;
    std::vector<TranscriptSegment> m_segments;
    SegmentHandler m_onSegment;
};

TranscriptSegment segment(const QString &text, bool isFinal) { return {"id", text, 0, 0, 0, isFinal}; }

OnDeviceUtteranceTranscriber transcriberWith(std::shared_ptr<Recorded> r, std::vector<TranscriptSegment> segments) {
    return OnDeviceUtteranceTranscriber(QLocale(QLocale::English, QLocale::UnitedStates), [r, segments] {
        ++r->made;
        return std::make_unique<FakeEngine>(r, segments);
    });
}

// The samples of a 16-bit mono WAV file, as floats.
std::vector<float> readWav(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        quint32 size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (bytes.mid(at, 4) == "data") {
            std::vector<float> out(std::min<qsizetype>(size, bytes.size() - at - 8) / 2);
            for (size_t i = 0; i < out.size(); ++i) {
                qint16 s = 0;
                std::memcpy(&s, bytes.constData() + at + 8 + qsizetype(2 * i), 2);
                out[i] = float(s) / 32768.0f;
            }
            return out;
        }
        at += 8 + qsizetype(size) + (size & 1);
    }
    return {};
}

const QString recordings = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/");

}  // namespace

TEST(UtteranceTranscriber, FeedsTenthsOfASecondAfter400msOfSilence) {
    auto r = std::make_shared<Recorded>();
    auto t = transcriberWith(r, {});
    EXPECT_EQ(await(t.transcribe(std::vector<float>(16000, 0.1f), 16000)), "");
    EXPECT_EQ(r->chunks, std::vector<size_t>(14, 1600));
    EXPECT_EQ(r->rate, 16000);
    r->chunks.clear();
    await(t.transcribe(std::vector<float>(1000, 0.1f), 22050));
    // 1000 + 8820 samples of silence in chunks of 2205.
    EXPECT_EQ(r->chunks, (std::vector<size_t>{2205, 2205, 2205, 2205, 1000}));
}

TEST(UtteranceTranscriber, NothingToHearMakesNoEngine) {
    auto r = std::make_shared<Recorded>();
    auto t = transcriberWith(r, {segment("never", true)});
    for (double rate : {16000.0, 7999.0, 5.0, 0.0, -16000.0, std::nan(""), HUGE_VAL}) {
        const auto samples = rate == 16000 ? std::vector<float>{} : std::vector<float>(100, 0.1f);
        EXPECT_EQ(await(t.transcribe(samples, rate)), "") << rate;
    }
    EXPECT_EQ(r->made, 0);
}

TEST(UtteranceTranscriber, FinalSegmentsThenTheUnsettledPartial) {
    const struct {
        const char *name;
        std::vector<TranscriptSegment> segments;
        QString expected;
    } cases[] = {
        {"final then partial", {segment("hello", true), segment("world", false)}, "hello world"},
        {"a lone partial", {segment("maybe", false)}, "maybe"},
        {"a final replaces the partial", {segment("wor", false), segment("world", true)}, "world"},
        {"inner spaces stay", {segment("  two  words ", true)}, "two  words"},
        {"nothing recognised", {}, ""},
    };
    for (const auto &c : cases) {
        auto t = transcriberWith(std::make_shared<Recorded>(), c.segments);
        EXPECT_EQ(await(t.transcribe(std::vector<float>(800, 0.1f), 16000)), c.expected) << c.name;
    }
}

TEST(PocketSphinx, RecognisesRecordingsWithTheirWords) {
    OnDeviceUtteranceTranscriber t(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        const char *file;
        QStringList words;
    } cases[] = {
        {"sense_and_sensibility_01_austen_64kb-0880.wav", {"was", "not", "young", "man"}},
        {"sense_and_sensibility_01_austen_64kb-0890.wav", {"rather", "cold", "hearted", "selfish"}},
    };
    for (const auto &c : cases) {
        const auto samples = readWav(recordings + c.file);
        ASSERT_FALSE(samples.empty()) << c.file;
        const QString text = await(t.transcribe(samples, 16000));
        for (const QString &w : c.words) EXPECT_TRUE(text.split(' ').contains(w)) << c.file << ": " << text.toStdString();
        // The same words when the microphone ran at another rate.
        std::vector<float> doubled(samples.size() * 2);
        for (size_t i = 0; i < doubled.size(); ++i) doubled[i] = samples[i / 2];
        const QString resampled = await(t.transcribe(doubled, 32000));
        EXPECT_TRUE(resampled.contains(c.words.last())) << resampled.toStdString();
    }
}

TEST(PocketSphinx, ALocaleWithoutAModelIsUnavailable) {
    OnDeviceUtteranceTranscriber t(QLocale(QLocale::French, QLocale::France));
    try {
        await(t.transcribe(std::vector<float>(1600, 0.1f), 16000));
        ADD_FAILURE() << "recognised French without a model";
    } catch (const TranscriptionError &e) {
        EXPECT_EQ(e.kind(), TranscriptionError::Kind::unavailable);
        EXPECT_EQ(e.errorDescription(), "Speech recognition is not available for French on this device.");
    }
    EXPECT_FALSE(PocketSphinxEngine::hasModel(QLocale(QLocale::French)));
    EXPECT_TRUE(PocketSphinxEngine::hasModel(QLocale(QLocale::English, QLocale::UnitedKingdom)));
}

namespace pellix::speech {
namespace {

// Two utterances apart in one stream, fed as a meeting feeds them: each settled segment spans
// its own utterance on the stream's clock, not the stream from its start.
TEST(PocketSphinx, SettledSegmentsCarryTheirOwnUtterancesOffsets) {
    const auto first = readWav(recordings + "sense_and_sensibility_01_austen_64kb-0880.wav");
    const auto second = readWav(recordings + "sense_and_sensibility_01_austen_64kb-0890.wav");
    ASSERT_FALSE(first.empty());
    std::vector<float> stream = first;
    stream.resize(stream.size() + 32000, 0.0f);
    const double secondAt = double(stream.size()) / 16000;
    stream.insert(stream.end(), second.begin(), second.end());
    stream.resize(stream.size() + 32000, 0.0f);

    PocketSphinxEngine engine(true);
    std::vector<TranscriptSegment> finals;
    await(engine.start(QLocale(QLocale::English, QLocale::UnitedStates), [&](const TranscriptSegment &s) {
        if (s.isFinal) finals.push_back(s);
    }));
    for (size_t at = 0; at < stream.size(); at += 1600)
        engine.append(std::span<const float>(stream).subspan(at, std::min<size_t>(1600, stream.size() - at)), 16000);
    await(engine.finish());
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_LT(finals[0].start, 0.5);
    EXPECT_LE(finals[0].end, secondAt);
    EXPECT_GE(finals[1].start, finals[0].end);
    EXPECT_GT(finals[1].start, double(first.size()) / 16000);
    EXPECT_LE(finals[1].start, secondAt + 0.1);
    EXPECT_GT(finals[1].end, secondAt + double(second.size()) / 16000 - 0.5);
}

}  // namespace
}  // namespace pellix::speech
