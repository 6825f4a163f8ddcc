/*
 * Gives each voice engine its fixed texts and, where a cloud service hears the user, the provider
 * behind it. The functions are pure switches over the enum and share no state. Only reading back
 * from text goes the other way: it compares the input with the raw value of each engine listed in
 * the header's array, so an engine missing from that array can be written out but not read back.
 */
#include "voicemode/voicemodeengine.h"

namespace pellix::voicemode {

QString rawValue(VoiceModeEngine engine) {
    switch (engine) {
    case VoiceModeEngine::onDevice: return QStringLiteral("onDevice");
    case VoiceModeEngine::onDeviceWithTools: return QStringLiteral("onDeviceWithTools");
    case VoiceModeEngine::openAIRealtime: return QStringLiteral("openAIRealtime");
    case VoiceModeEngine::geminiLive: return QStringLiteral("geminiLive");
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer. With
    // no default label, compilers can warn when a new engine has no case here.
    return {};
}

// The comparison is case-sensitive: "geminiLive" gives the engine, "geminilive" and the label
// "Gemini Live" give nothing.
std::optional<VoiceModeEngine> voiceModeEngineFromRaw(const QString &raw) {
    for (auto engine : allVoiceModeEngines)
        if (rawValue(engine) == raw) return engine;
    return std::nullopt;
}

QString label(VoiceModeEngine engine) {
    switch (engine) {
    case VoiceModeEngine::onDevice: return QStringLiteral("On this device");
    case VoiceModeEngine::onDeviceWithTools: return QStringLiteral("On this device, with tools");
    case VoiceModeEngine::openAIRealtime: return QStringLiteral("OpenAI Realtime");
    case VoiceModeEngine::geminiLive: return QStringLiteral("Gemini Live");
    }
    return {};
}

QString note(VoiceModeEngine engine) {
    switch (engine) {
    case VoiceModeEngine::onDevice:
        return QStringLiteral("Hands-free. Your voice is turned into text on this device and spoken back by this device. "
                              "Interrupt it by talking over it. No key needed.");
    // "Like the above" reads correctly only where this note follows the onDevice one, as in the
    // array's order.
    case VoiceModeEngine::onDeviceWithTools:
        return QStringLiteral("Like the above, but the model can use your enabled tools. Anything that changes data is "
                              "read back and needs a spoken yes.");
    case VoiceModeEngine::openAIRealtime:
        return QStringLiteral("Speech to speech with your OpenAI key. Your voice is streamed to OpenAI while you talk, "
                              "and OpenAI bills audio by the minute.");
    case VoiceModeEngine::geminiLive:
        return QStringLiteral("Speech to speech with your Gemini key. Your voice is streamed to Google while you talk, "
                              "and Google bills audio by the minute.");
    }
    return {};
}

std::optional<QString> audioProviderId(VoiceModeEngine engine) {
    switch (engine) {
    case VoiceModeEngine::openAIRealtime: return QStringLiteral("openai");
    case VoiceModeEngine::geminiLive: return QStringLiteral("gemini");
    // Both on-device engines end here. A new engine does too until it gets its own case, with no
    // compiler warning.
    default: return std::nullopt;
    }
}

}  // namespace pellix::voicemode
