/*
 * Translates between the voice session's calls and events and the JSON messages of the OpenAI
 * Realtime protocol. start() describes the connection and hands the base class the session
 * configuration as first message, with translate() as the reader of what comes back. The sending
 * methods build a message and pass it to post(), which queues it for the socket's thread.
 * translate() keeps no state of its own: each server message becomes one event or none, and usage
 * travels beside the event so that the base class can meter it.
 */
#include "voicesession/openairealtimeengine.h"

namespace pellix::voicesession {

using text::Json;

namespace {

// A member that is absent or not a string gives the fallback, so an odd server message cannot make
// the JSON library throw here.
QString stringMember(const Json &object, const char *key, const QString &fallback = {}) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fallback;
    return QString::fromStdString(it->get<std::string>());
}

// "response": {"usage": {"input_tokens", "output_tokens", "total_tokens"}}; the input counts
// include the cached tokens.
std::optional<RealtimeUsage> responseUsage(const Json &message) {
    const auto response = message.find("response");
    if (response == message.end() || !response->is_object()) return std::nullopt;
    const auto usage = response->find("usage");
    if (usage == response->end() || !usage->is_object()) return std::nullopt;
    // Counts the service left out stay empty rather than zero; with all three missing there is no
    // usage to file.
    RealtimeUsage out{countMember(*usage, "input_tokens"), countMember(*usage, "output_tokens"),
                      countMember(*usage, "total_tokens")};
    if (!out.any()) return std::nullopt;
    return out;
}

}  // namespace

OpenAIRealtimeEngine::OpenAIRealtimeEngine(QString apiKey, QString model, QString baseURL, RealtimeMeter meter)
    : RealtimeSocketEngine(std::move(meter)), m_apiKey(std::move(apiKey)), m_model(std::move(model)),
      m_baseURL(std::move(baseURL)) {}

// Builds the message that fixes the audio formats, turn detection and tools for the connection.
Json OpenAIRealtimeEngine::sessionUpdate(const QString &instructions, const std::vector<llm::LLMTool> &tools,
                                         const std::optional<QString> &voice) {
    Json declared = Json::array();
    for (const llm::LLMTool &tool : tools) {
        // Dumped and parsed again to rebuild the schema as this file's Json type. A tool without
        // parameters declares an object with no properties.
        Json parameters = tool.function.parameters ? Json::parse(tool.function.parameters->dump())
                                                   : Json{{"type", "object"}, {"properties", Json::object()}};
        declared.push_back({{"type", "function"},
                            {"name", tool.function.name},
                            {"description", tool.function.description.value_or(QString())},
                            {"parameters", std::move(parameters)}});
    }
    // The pcm16 formats must agree with what sendAudio() passes on and with the bytes translate()
    // returns as audio. With server_vad the service itself ends a turn, here after 600 ms of
    // silence, which is why no method commits the audio buffer.
    Json session = {{"modalities", Json::array({"audio", "text"})},
                    {"instructions", instructions},
                    {"input_audio_format", "pcm16"},
                    {"output_audio_format", "pcm16"},
                    {"input_audio_transcription", {{"model", "gpt-4o-mini-transcribe"}}},
                    {"turn_detection",
                     {{"type", "server_vad"}, {"threshold", 0.5}, {"prefix_padding_ms", 300}, {"silence_duration_ms", 600}}},
                    {"tools", std::move(declared)},
                    {"tool_choice", "auto"}};
    // Without a voice the member is left out, and the choice falls to the service.
    if (voice) session["voice"] = *voice;
    return {{"type", "session.update"}, {"session", std::move(session)}};
}

QCoro::Task<void> OpenAIRealtimeEngine::start(QString instructions, std::vector<llm::LLMTool> tools,
                                              std::optional<QString> voice) {
    Connection connection;
    // The path is appended as it stands, so a base URL ending in a slash would produce a double
    // one.
    connection.url = QUrl(m_baseURL + QStringLiteral("/v1/realtime?model=") + m_model);
    connection.headers = {{"Authorization", ("Bearer " + m_apiKey).toUtf8()}, {"OpenAI-Beta", "realtime=v1"}};
    connection.closedPrefix = QStringLiteral("Realtime connection closed: ");
    // Listed as a secret so that the base class masks the key in error texts; an empty key leaves
    // nothing to mask.
    if (!m_apiKey.isEmpty()) connection.secrets = {m_apiKey};
    auto connecting = connectAndSend(std::move(connection), &OpenAIRealtimeEngine::translate,
                                     compactJson(sessionUpdate(instructions, tools, voice)));
    co_await std::move(connecting);
}

// JSON cannot carry raw bytes, so the samples travel as base64. Chunks posted before the
// connection opens are dropped, not kept for later.
void OpenAIRealtimeEngine::sendAudio(QByteArray pcm) {
    post(compactJson(Json{{"type", "input_audio_buffer.append"}, {"audio", base64(pcm)}}));
}

void OpenAIRealtimeEngine::interrupt() { post(QStringLiteral(R"({"type":"response.cancel"})")); }

// The call id must be the one from the toolCall event, because the service pairs output and call
// by it. The tool's name is not sent.
void OpenAIRealtimeEngine::sendToolResult(QString callId, QString, QString output) {
    post(compactJson(Json{{"type", "conversation.item.create"},
                          {"item", {{"type", "function_call_output"}, {"call_id", callId}, {"output", output}}}}));
    // Adding an item does not start an answer, so a reply is requested separately, and after the
    // item, to take it into account.
    post(QStringLiteral(R"({"type":"response.create"})"));
}

void OpenAIRealtimeEngine::sendText(QString text) {
    post(compactJson(
        Json{{"type", "conversation.item.create"},
             {"item",
              {{"type", "message"}, {"role", "user"}, {"content", Json::array({{{"type", "input_text"}, {"text", text}}})}}}}));
    post(QStringLiteral(R"({"type":"response.create"})"));
}

std::vector<VoiceEvent> OpenAIRealtimeEngine::translate(const QString &message, std::optional<RealtimeUsage> *usage) {
    // Cleared before any early return, so that a caller reusing the variable does not file an
    // earlier message's usage again.
    if (usage) usage->reset();
    const auto parsed = text::readJson(message.toStdString());
    // Unreadable messages, like unknown types at the end, give no event and leave the connection
    // running.
    if (!parsed || !parsed->is_object()) return {};
    const Json &m = *parsed;
    const auto typeIt = m.find("type");
    if (typeIt == m.end() || !typeIt->is_string()) return {};
    const std::string type = typeIt->get<std::string>();
    // Both messages map to ready, so one connection can report it more than once.
    if (type == "session.created" || type == "session.updated") return {VoiceEvent::ready()};
    if (type == "input_audio_buffer.speech_started") return {VoiceEvent::userSpeechStarted()};
    if (type == "conversation.item.input_audio_transcription.delta")
        return {VoiceEvent::userTranscript(stringMember(m, "delta"), false)};
    if (type == "conversation.item.input_audio_transcription.completed")
        return {VoiceEvent::userTranscript(stringMember(m, "transcript"), true)};
    // Two names are accepted for the same transcript event, as for the audio further down.
    if (type == "response.audio_transcript.delta" || type == "response.output_audio_transcript.delta")
        return {VoiceEvent::assistantTranscript(stringMember(m, "delta"), false)};
    if (type == "response.audio_transcript.done" || type == "response.output_audio_transcript.done")
        return {VoiceEvent::assistantTranscript(stringMember(m, "transcript"), true)};
    if (type == "response.audio.delta" || type == "response.output_audio.delta") {
        const auto it = m.find("delta");
        if (it == m.end() || !it->is_string()) return {};
        // Decoding is strict: a chunk with a bad character is dropped whole instead of being
        // played as damaged samples.
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return {};
        return {VoiceEvent::assistantAudio(std::move(*decoded))};
    }
    if (type == "response.done") {
        // Filled together with the turn end, on which the base class checks the cap, so the usage
        // is filed before that check.
        if (usage) *usage = responseUsage(m);
        return {VoiceEvent::assistantTurnEnded()};
    }
    if (type == "response.function_call_arguments.done")
        return {VoiceEvent::toolCall(stringMember(m, "call_id"), stringMember(m, "name"),
                                     stringMember(m, "arguments", QStringLiteral("{}")))};
    // The service's own message is passed on unmasked; Core::received() redacts it before it is
    // sent.
    if (type == "error") {
        const auto it = m.find("error");
        QString text = QStringLiteral("Realtime error");
        if (it != m.end() && it->is_object()) text = stringMember(*it, "message", text);
        return {VoiceEvent::error(text)};
    }
    return {};
}

}  // namespace pellix::voicesession
