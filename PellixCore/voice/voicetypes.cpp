/*
 * Maps conversation states and interruption causes to fixed strings and back; the reverse lookups
 * search with the forward ones, so the two directions cannot disagree.
 */
#include "voice/voicetypes.h"

namespace pellix::voice {

QString rawValue(VoiceModeState state) {
    switch (state) {
    case VoiceModeState::idle: return QStringLiteral("idle");
    case VoiceModeState::listening: return QStringLiteral("listening");
    case VoiceModeState::thinking: return QStringLiteral("thinking");
    case VoiceModeState::speaking: return QStringLiteral("speaking");
    case VoiceModeState::interrupted: return QStringLiteral("interrupted");
    case VoiceModeState::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enum. Having no default case lets a compiler warn when a
    // new state lacks its string.
    return {};
}

// A state must also be listed in allVoiceModeStates to be found. Case counts: "Idle" gives
// nullopt.
std::optional<VoiceModeState> voiceModeStateFromRaw(const QString &raw) {
    for (auto s : allVoiceModeStates)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString rawValue(InterruptionCause cause) {
    switch (cause) {
    case InterruptionCause::bargeIn: return QStringLiteral("bargeIn");
    case InterruptionCause::userPause: return QStringLiteral("userPause");
    case InterruptionCause::systemTransient: return QStringLiteral("systemTransient");
    case InterruptionCause::systemLost: return QStringLiteral("systemLost");
    case InterruptionCause::routeLost: return QStringLiteral("routeLost");
    }
    return {};
}

// An empty or unknown string gives nullopt, never a fallback cause.
std::optional<InterruptionCause> interruptionCauseFromRaw(const QString &raw) {
    for (auto c : allInterruptionCauses)
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

}  // namespace pellix::voice
