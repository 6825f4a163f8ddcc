/*
 * Runs the voice mode state machine through a full grid, ten starting points by sixteen events,
 * and compares each outcome with a cell written in a short text code. A starting point is a path
 * of events replayed on a new machine, so a cell rests on the transitions of its path as well as
 * on the one it names. One helper turns the expected letters into effects and another turns
 * effects back into letters, so both sides meet as strings. Two smaller tests cover the way out of
 * an error and the raw names and derived properties of the voice types.
 */
#include "voice/voicemodestatemachine.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

using namespace pellix::voice;
using E = VoiceModeEvent;
using K = VoiceModeEvent::Kind;

namespace {

// The machine brought to each starting point by the events a conversation would send.
struct Start {
    // Also the key of this start's row in the table: a name without a row makes table.at() throw.
    const char *name;
    // Replayed in order with the effects dropped. An empty path leaves the machine as it was
    // built.
    std::vector<VoiceModeEvent> path;
};
// The entries from bargeIn to routeLost are all the state interrupted and differ only in cause,
// because the cause decides what brings the machine back: the end of a transient interruption
// resumes systemTransient, but not systemLost or routeLost.
const std::array starts{
    Start{"idle", {}},
    Start{"listening", {E::of(K::start)}},
    Start{"thinking", {E::of(K::start), E::utteranceTranscribed("hi")}},
    Start{"speaking", {E::of(K::start), E::utteranceTranscribed("hi"), E::of(K::replyStarted)}},
    Start{"bargeIn", {E::of(K::start), E::utteranceTranscribed("hi"), E::of(K::bargeIn)}},
    Start{"userPause", {E::of(K::start), E::of(K::headsetButton)}},
    Start{"systemTransient", {E::of(K::start), E::systemInterruption(InterruptionCause::systemTransient)}},
    Start{"systemLost", {E::of(K::start), E::systemInterruption(InterruptionCause::systemLost)}},
    Start{"routeLost", {E::of(K::start), E::systemInterruption(InterruptionCause::routeLost)}},
    Start{"error", {E::of(K::start), E::failure("old")}},
};

// The columns: every event, the utterance with and without words, the end of an interruption
// with the cause that resumes and one that does not.
const std::array events{
    E::utteranceTranscribed("  hello \n"),
    E::utteranceTranscribed("  \n"),
    E::replyFailed("boom"),
    E::systemInterruption(InterruptionCause::systemLost),
    E::systemInterruptionEnded(InterruptionCause::systemTransient),
    E::systemInterruptionEnded(InterruptionCause::routeLost),
    E::failure("mic"),
    E::of(K::start),
    E::of(K::stop),
    E::of(K::retry),
    E::of(K::speechStarted),
    E::of(K::replyStarted),
    E::of(K::replyFinished),
    E::of(K::bargeIn),
    E::of(K::headsetButton),
    E::of(K::resume),
};

// "=" is ignored; otherwise "state[:cause]/effects" with S sendToModel("hello"),
// + startCapture, x stopCapture, q stopSpeaking, c cancelReply.
using Row = std::array<const char *, events.size()>;
// Cells are matched to events by position alone, so a new event needs a new cell at the same place
// in every row. Nothing after the slash means the state changes without effects, as in
// "speaking/". Capture still runs in bargeIn, so a lost system interruption there costs an x and
// resuming needs no +. The other interruptions have already closed it, so the same event has no
// effects and resuming must open it again.
const std::map<std::string, Row> table{
    //                  text           blank          replyFailed   sysInt(lost)                  sysEnd(trans)   sysEnd(route) failure       start          stop        retry          speech replySt       replyFin       bargeIn                  headset                    resume
    {"idle",            {"=",          "=",           "=",          "=",                          "=",            "=",          "=",          "listening/+", "=",        "=",           "=",   "=",          "=",           "=",                     "=",                       "="}},
    {"listening",       {"thinking/S", "=",           "=",          "interrupted:systemLost/x",   "=",            "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "=",          "=",           "=",                     "interrupted:userPause/x", "="}},
    {"thinking",        {"thinking/cS", "=",          "error/qcx",  "interrupted:systemLost/qcx", "=",            "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "speaking/",  "listening/",  "interrupted:bargeIn/qc", "interrupted:bargeIn/qc",  "="}},
    {"speaking",        {"thinking/qcS", "=",         "error/qcx",  "interrupted:systemLost/qcx", "=",            "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "=",          "listening/",  "interrupted:bargeIn/qc", "interrupted:bargeIn/qc",  "="}},
    {"bargeIn",         {"thinking/S", "listening/",  "=",          "interrupted:systemLost/x",   "=",            "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "=",          "=",           "=",                     "interrupted:userPause/x", "listening/"}},
    {"userPause",       {"=",          "=",           "=",          "interrupted:systemLost/",    "=",            "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "=",          "=",           "=",                     "listening/+",             "listening/+"}},
    {"systemTransient", {"=",          "=",           "=",          "interrupted:systemLost/",    "listening/+",  "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "=",          "=",           "=",                     "listening/+",             "listening/+"}},
    {"systemLost",      {"=",          "=",           "=",          "interrupted:systemLost/",    "=",            "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "=",          "=",           "=",                     "listening/+",             "listening/+"}},
    {"routeLost",       {"=",          "=",           "=",          "interrupted:systemLost/",    "=",            "=",          "error/qcx",  "=",           "idle/qcx", "=",           "=",   "=",          "=",           "=",                     "listening/+",             "listening/+"}},
    {"error",           {"=",          "=",           "=",          "=",                          "=",            "=",          "=",          "listening/+", "idle/x",   "listening/+", "=",   "=",          "=",           "=",                     "listening/+",             "listening/+"}},
};

// Keeps the order of the letters, so a cell fixes the order of the effects too: "qcx" means stop
// speaking, then cancel the reply, then stop capture. Other letters add nothing.
std::vector<VoiceModeEffect> effectsOf(const std::string &code) {
    std::vector<VoiceModeEffect> out;
    for (char c : code) {
        switch (c) {
        // Only the first column carries words, "  hello \n", so the fixed text also checks that
        // the machine trims what it sends.
        case 'S': out.push_back(VoiceModeEffect::sendToModel("hello")); break;
        case '+': out.push_back(VoiceModeEffect::of(VoiceModeEffect::Kind::startCapture)); break;
        case 'x': out.push_back(VoiceModeEffect::of(VoiceModeEffect::Kind::stopCapture)); break;
        case 'q': out.push_back(VoiceModeEffect::of(VoiceModeEffect::Kind::stopSpeaking)); break;
        case 'c': out.push_back(VoiceModeEffect::of(VoiceModeEffect::Kind::cancelReply)); break;
        }
    }
    return out;
}

// The reverse of effectsOf(), with the sent text written out: "cS" becomes "cS(hello)", so a wrong
// text shows up as well as a wrong kind.
std::string describe(const std::vector<VoiceModeEffect> &effects) {
    std::string s;
    for (const auto &e : effects) {
        switch (e.kind) {
        case VoiceModeEffect::Kind::sendToModel: s += "S(" + e.text.toStdString() + ")"; break;
        case VoiceModeEffect::Kind::startCapture: s += '+'; break;
        case VoiceModeEffect::Kind::stopCapture: s += 'x'; break;
        case VoiceModeEffect::Kind::stopSpeaking: s += 'q'; break;
        case VoiceModeEffect::Kind::cancelReply: s += 'c'; break;
        }
    }
    return s;
}

}  // namespace

TEST(VoiceModeStateMachine, EveryStateAndEventFollowsTheTable) {
    for (const auto &start : starts) {
        const Row &row = table.at(start.name);
        for (size_t col = 0; col < events.size(); ++col) {
            // All cells share the same assertions, so without this trace a failure would not tell
            // which start and event it came from.
            SCOPED_TRACE(std::string(start.name) + " column " + std::to_string(col));
            // A new machine for each cell keeps the event of one column from changing the start of
            // the next.
            VoiceModeStateMachine m;
            for (const auto &e : start.path) m.handle(e);
            // make_tuple stores copies, so this snapshot stays as it was while the machine moves
            // on.
            const auto before = std::make_tuple(m.state(), m.cause(), m.errorMessage());
            const auto effects = m.handle(events[col]);
            const std::string cell = row[col];
            if (cell == "=") {
                EXPECT_TRUE(effects.empty()) << describe(effects);
                // Ignoring an event covers the cause and the message too: a machine in error with
                // "old" must not take over "mic" from a second failure.
                EXPECT_EQ(std::make_tuple(m.state(), m.cause(), m.errorMessage()), before);
                continue;
            }
            // For example "interrupted:bargeIn/qc" splits into the state interrupted, the cause
            // bargeIn and the effects qc.
            const auto slash = cell.find('/');
            const std::string target = cell.substr(0, slash);
            const auto colon = target.find(':');
            // Without a colon the position is npos, and substr(0, npos) gives the whole target.
            EXPECT_EQ(rawValue(m.state()).toStdString(), target.substr(0, colon));
            if (colon == std::string::npos) {
                EXPECT_FALSE(m.cause().has_value());
            } else {
                // Has to be an ASSERT, since the next line dereferences the optional.
                ASSERT_TRUE(m.cause().has_value());
                EXPECT_EQ(rawValue(*m.cause()).toStdString(), target.substr(colon + 1));
            }
            // Cells that end in error are reached by a failure or a failed reply, so the message
            // must be the text of the event just handled. In every other state a message left from
            // before must be gone, as when start leaves error.
            if (m.state() == VoiceModeState::error)
                EXPECT_EQ(m.errorMessage(), std::optional<QString>(events[col].text));
            else
                EXPECT_FALSE(m.errorMessage().has_value());
            EXPECT_EQ(describe(effects), describe(effectsOf(cell.substr(slash + 1))));
        }
    }
}

// Follows one machine into an error and out again: retry alone leads back to listening, opens
// capture and clears the message.
TEST(VoiceModeStateMachine, StopAndStartAgainAfterAnError) {
    VoiceModeStateMachine m;
    m.handle(E::of(K::start));
    m.handle(E::failure("No microphone is available."));
    EXPECT_EQ(m.errorMessage(), QStringLiteral("No microphone is available."));
    EXPECT_EQ(m.handle(E::of(K::retry)), effectsOf("+"));
    EXPECT_EQ(m.state(), VoiceModeState::listening);
    EXPECT_FALSE(m.errorMessage().has_value());
}

TEST(VoiceTypes, RawValuesAndDerivedProperties) {
    EXPECT_EQ(voiceModeStateFromRaw("interrupted"), VoiceModeState::interrupted);
    // Raw names are matched with their case, so "Idle" is unknown although "idle" is a state.
    EXPECT_FALSE(voiceModeStateFromRaw("Idle").has_value());
    EXPECT_FALSE(voiceModeStateFromRaw("").has_value());
    QStringList causes;
    for (auto c : allInterruptionCauses) {
        causes << rawValue(c);
        EXPECT_EQ(interruptionCauseFromRaw(rawValue(c)), c);
        // Agrees with the table: a barge-in is the one cause that leaves capture running, and only
        // it and a transient interruption resume by themselves.
        EXPECT_EQ(keepsListening(c), c == InterruptionCause::bargeIn);
        EXPECT_EQ(resumesAutomatically(c), c == InterruptionCause::bargeIn || c == InterruptionCause::systemTransient);
    }
    // The joined text pins both the set and the order of the causes, so adding or moving one fails
    // here.
    EXPECT_EQ(causes.join(','), "bargeIn,userPause,systemTransient,systemLost,routeLost");
    // Values that differ in the last flag alone must not compare equal.
    EXPECT_NE((VoiceModeLine{"a", "user", "x", false}), (VoiceModeLine{"a", "user", "x", true}));
    EXPECT_NE(VoiceSystemEvent::interruptionEnded(InterruptionCause::systemTransient, true),
              VoiceSystemEvent::interruptionEnded(InterruptionCause::systemTransient, false));
}
