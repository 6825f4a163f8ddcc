/*
 * Compares voice events, turns a caught exception into text to show, and maps an engine kind to
 * its raw name, label, provider and note. Nothing here keeps state. The kind functions are
 * switches without a default, so a value outside the enumerators reaches the empty return after
 * the switch. The raw name also serves the way back: the reverse lookup compares against it
 * instead of keeping a second table.
 */
#include "voicesession/voicesessionengine.h"

#include "speech/transcriptionengine.h"

namespace pellix::voicesession {

// Two ready events are equal even if their texts differ, while two userTranscript events with the
// same text are unequal when just one of them is final.
bool VoiceEvent::operator==(const VoiceEvent &o) const {
    if (kind != o.kind) return false;
    switch (kind) {
    case Kind::userTranscript:
    case Kind::assistantTranscript: return text == o.text && isFinal == o.isFinal;
    case Kind::assistantAudio: return audio == o.audio;
    case Kind::toolCall: return id == o.id && text == o.text && arguments == o.arguments;
    case Kind::error: return text == o.text;
    default: return true;
    }
}

// An exception_ptr can be examined only by throwing it again and catching it. The two specific
// handlers stand before std::exception because VoiceEngineError derives from it and would
// otherwise be caught there. Null gives an empty text and must be tested first, since rethrowing
// null is undefined.
QString errorDescription(const std::exception_ptr &error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const VoiceEngineError &e) {
        return e.errorDescription();
    } catch (const speech::TranscriptionError &e) {
        return e.errorDescription();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

QString rawValue(VoiceEngineKind kind) {
    switch (kind) {
    case VoiceEngineKind::openAIRealtime: return QStringLiteral("openAIRealtime");
    case VoiceEngineKind::geminiLive: return QStringLiteral("geminiLive");
    case VoiceEngineKind::local: return QStringLiteral("local");
    }
    return {};
}

// Searches allVoiceEngineKinds, so a kind left out of that array would not be recognised.
std::optional<VoiceEngineKind> voiceEngineKindFromRaw(const QString &raw) {
    for (VoiceEngineKind kind : allVoiceEngineKinds)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

QString label(VoiceEngineKind kind) {
    switch (kind) {
    case VoiceEngineKind::openAIRealtime: return QStringLiteral("OpenAI Realtime");
    case VoiceEngineKind::geminiLive: return QStringLiteral("Gemini Live");
    case VoiceEngineKind::local: return QStringLiteral("On-device");
    }
    return {};
}

std::optional<QString> providerId(VoiceEngineKind kind) {
    switch (kind) {
    case VoiceEngineKind::openAIRealtime: return QStringLiteral("openai");
    case VoiceEngineKind::geminiLive: return QStringLiteral("gemini");
    case VoiceEngineKind::local: return std::nullopt;
    }
    return std::nullopt;
}

QString note(VoiceEngineKind kind) {
    switch (kind) {
    case VoiceEngineKind::openAIRealtime:
        return QStringLiteral("Speech-to-speech with your OpenAI key (gpt-realtime). Audio is billed per minute by OpenAI.");
    case VoiceEngineKind::geminiLive:
        return QStringLiteral("Speech-to-speech with your Gemini key (Gemini Live). Audio is billed per minute by Google.");
    case VoiceEngineKind::local:
        return QStringLiteral("Transcribed and spoken on this device; the reply comes from the agent's model. Fully "
                              "private with a local or Apple model.");
    }
    return {};
}

}  // namespace pellix::voicesession
