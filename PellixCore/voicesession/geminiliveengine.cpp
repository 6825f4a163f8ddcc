/*
 * Speaks the Gemini Live protocol on top of the shared socket engine: calls become JSON messages,
 * and server messages become voice events. Starting opens the connection with the setup message as
 * its first content and installs a translator that also meters usage. Translation itself is static
 * and keeps no state. The only memory between messages is the count already filed for the current
 * turn, which the translator closure owns, so every start begins with a fresh one. Tool calls go
 * out as events carrying an id, and their results come back through the send side with that id.
 */
#include "voicesession/geminiliveengine.h"

#include "text/textutil.h"

namespace pellix::voicesession {

using text::Json;

GeminiLiveEngine::GeminiLiveEngine(QString apiKey, QString model, QString baseURL, RealtimeMeter meter)
    : RealtimeSocketEngine(std::move(meter)), m_apiKey(std::move(apiKey)), m_model(std::move(model)),
      m_baseURL(std::move(baseURL)) {}

// Builds the one configuration message of a session. Optional parts are left out entirely when
// unused: no speechConfig without a voice, no tools key without tools.
Json GeminiLiveEngine::setup(const QString &model, const QString &instructions, const std::vector<llm::LLMTool> &tools,
                             const std::optional<QString> &voice) {
    Json generation = {{"responseModalities", Json::array({"AUDIO"})}};
    if (voice)
        generation["speechConfig"] = {{"voiceConfig", {{"prebuiltVoiceConfig", {{"voiceName", *voice}}}}}};
    // The arrays are spelled out with Json::array because nested braces holding a string and a
    // value would otherwise be read as an object. The two empty transcription objects switch on
    // the transcripts that translate() later reads.
    Json body = {{"model", QStringLiteral("models/") + model},
                 {"generationConfig", std::move(generation)},
                 {"systemInstruction", {{"parts", Json::array({{{"text", instructions}}})}}},
                 {"inputAudioTranscription", Json::object()},
                 {"outputAudioTranscription", Json::object()}};
    if (!tools.empty()) {
        Json declarations = Json::array();
        for (const llm::LLMTool &tool : tools) {
            Json d = {{"name", tool.function.name}, {"description", tool.function.description.value_or(QString())}};
            // Going through text rebuilds the schema as this file's Json type. A tool without
            // parameters gets no such key.
            if (tool.function.parameters) d["parameters"] = Json::parse(tool.function.parameters->dump());
            declarations.push_back(std::move(d));
        }
        // All functions share one entry: two tools give a single element whose
        // functionDeclarations holds both.
        body["tools"] = Json::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    return {{"setup", std::move(body)}};
}

QCoro::Task<void> GeminiLiveEngine::start(QString instructions, std::vector<llm::LLMTool> tools, std::optional<QString> voice) {
    Connection connection;
    // The path begins with a slash, so a base URL ending in one would double it.
    connection.url = QUrl(m_baseURL + path);
    connection.headers = {{"x-goog-api-key", m_apiKey.toUtf8()}};
    connection.closedPrefix = QStringLiteral("Gemini Live connection closed: ");
    if (!m_apiKey.isEmpty()) connection.secrets = {m_apiKey};
    // Shared ownership lets copies of the closure work on the same count and keeps it alive after
    // this coroutine's frame is gone.
    auto turn = std::make_shared<TurnUsage>();  // read on the socket's thread only
    Translate counted = [turn](const QString &message, std::optional<RealtimeUsage> *usage) {
        std::vector<VoiceEvent> events = translate(message, usage);
        // The usage is reduced before the turn is closed below. A message carrying both counts and
        // turnComplete still belongs to the old turn; closing first would file its running count a
        // second time, in full.
        if (usage && *usage) *usage = turn->unfiled(**usage);
        for (const VoiceEvent &event : events)
            if (event.kind == VoiceEvent::Kind::assistantTurnEnded) turn->turnEnded();
        return events;
    };
    auto connecting =
        connectAndSend(std::move(connection), std::move(counted), compactJson(setup(m_model, instructions, tools, voice)));
    co_await std::move(connecting);
}

void GeminiLiveEngine::sendAudio(QByteArray pcm) {
    // The rate named here must match inputSampleRate(), since the samples are sent as they come,
    // without resampling.
    post(compactJson(Json{{"realtimeInput", {{"audio", {{"mimeType", "audio/pcm;rate=16000"}, {"data", base64(pcm)}}}}}}));
}

void GeminiLiveEngine::sendToolResult(QString callId, QString name, QString output) {
    // The service takes an object as the response. Output such as {"ok":true} is sent as it is,
    // while plain text, a number or an array is wrapped: [1,2] becomes {"result":"[1,2]"}, with
    // the original text kept as a string.
    auto parsed = text::readJson(output.toStdString());
    Json response = parsed && parsed->is_object() ? std::move(*parsed) : Json{{"result", output}};
    post(compactJson(
        Json{{"toolResponse",
              {{"functionResponses", Json::array({{{"id", callId}, {"name", name}, {"response", std::move(response)}}})}}}}));
}

// Sends the text as a complete user turn; turnComplete tells the model that it may answer now.
void GeminiLiveEngine::sendText(QString text) {
    post(compactJson(Json{{"clientContent",
                           {{"turns", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", text}}})}}})},
                            {"turnComplete", true}}}}));
}

namespace {

// The returned pointer reaches into the given object and is valid only as long as that object
// lives. A member of another type counts as absent.
const Json *objectMember(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::optional<QString> nonEmptyText(const Json &object) {
    const auto it = object.find("text");
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Only a real JSON boolean counts; 1 or "true" is read as false.
bool isTrue(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// An array whose elements are all objects; none otherwise.
const Json *arrayOfObjects(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const Json &e : *it)
        if (!e.is_object()) return nullptr;
    return &*it;
}

// An absent count stays distinct from zero: 30 and nothing give 30, nothing and nothing give
// nothing.
std::optional<qint64> sum(std::optional<qint64> a, std::optional<qint64> b) {
    if (!a) return b;
    if (!b) return a;
    return *a + *b;
}

// Billed as input: the prompt and what tools added to it; as output: the reply and the
// model's thinking.
std::optional<RealtimeUsage> usageMetadata(const Json &message) {
    const Json *usage = objectMember(message, "usageMetadata");
    if (!usage) return std::nullopt;
    // A prompt of 100 with 20 from tools is reported as 120. The total is taken as the service
    // states it, not added up here.
    RealtimeUsage out{sum(countMember(*usage, "promptTokenCount"), countMember(*usage, "toolUsePromptTokenCount")),
                      sum(countMember(*usage, "responseTokenCount"), countMember(*usage, "thoughtsTokenCount")),
                      countMember(*usage, "totalTokenCount")};
    if (!out.any()) return std::nullopt;
    return out;
}

// What a running count adds to the one filed; nothing when it adds nothing.
std::optional<qint64> growth(std::optional<qint64> reported, std::optional<qint64> filed) {
    if (!reported) return std::nullopt;
    if (!filed) return reported;
    if (*reported > *filed) return *reported - *filed;
    return std::nullopt;
}

}  // namespace

// Turns a turn's running counts into amounts that can be added up. After 100 prompt, 20 completion
// and 120 total, a report of 100, 50 and 150 yields no prompt, 30 completion and 30 total. The
// next report after turnEnded() is returned whole.
std::optional<RealtimeUsage> GeminiLiveEngine::TurnUsage::unfiled(const RealtimeUsage &reported) {
    // Both values must be present, so a count left out of a report is not taken for a drop. One
    // falling count is enough to restart all three.
    const auto fell = [](std::optional<qint64> now, std::optional<qint64> was) { return now && was && *now < *was; };
    if (!m_filed || fell(reported.promptTokens, m_filed->promptTokens) ||
        fell(reported.completionTokens, m_filed->completionTokens) || fell(reported.totalTokens, m_filed->totalTokens)) {
        m_filed = reported;
        return reported.any() ? std::optional(reported) : std::nullopt;
    }
    const RealtimeUsage added{growth(reported.promptTokens, m_filed->promptTokens),
                              growth(reported.completionTokens, m_filed->completionTokens),
                              growth(reported.totalTokens, m_filed->totalTokens)};
    // A count missing from this report keeps its last value. Otherwise its next appearance would
    // be treated as new and counted again from zero.
    const auto latest = [](std::optional<qint64> now, std::optional<qint64> was) { return now ? now : was; };
    m_filed = RealtimeUsage{latest(reported.promptTokens, m_filed->promptTokens),
                            latest(reported.completionTokens, m_filed->completionTokens),
                            latest(reported.totalTokens, m_filed->totalTokens)};
    if (!added.any()) return std::nullopt;
    return added;
}

// Turns one server message into its events, in the order the checks below run. Fields of an
// unexpected type are skipped, and a message that is no JSON object gives no events and no usage.
std::vector<VoiceEvent> GeminiLiveEngine::translate(const QString &message, std::optional<RealtimeUsage> *usage) {
    if (usage) usage->reset();
    const auto parsed = text::readJson(message.toStdString());
    if (!parsed || !parsed->is_object()) return {};
    const Json &m = *parsed;
    if (m.contains("setupComplete")) return {VoiceEvent::ready()};
    if (usage) *usage = usageMetadata(m);
    std::vector<VoiceEvent> out;
    if (const Json *content = objectMember(m, "serverContent")) {
        // Put first so that the interruption comes ahead of any audio or transcript in the same
        // message.
        if (isTrue(*content, "interrupted")) out.push_back(VoiceEvent::userSpeechStarted());
        if (const Json *input = objectMember(*content, "inputTranscription"))
            if (auto text = nonEmptyText(*input)) out.push_back(VoiceEvent::userTranscript(*text, isTrue(*input, "finished")));
        if (const Json *output = objectMember(*content, "outputTranscription"))
            if (auto text = nonEmptyText(*output)) out.push_back(VoiceEvent::assistantTranscript(*text, false));
        if (const Json *turn = objectMember(*content, "modelTurn"))
            if (const Json *parts = arrayOfObjects(*turn, "parts"))
                for (const Json &part : *parts) {
                    if (const Json *inline_ = objectMember(part, "inlineData")) {
                        const auto data = inline_->find("data");
                        if (data != inline_->end() && data->is_string()) {
                            // Decoding is strict: a chunk with invalid characters is dropped whole
                            // rather than played as damaged sound.
                            auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data->get<std::string>()),
                                                                          QByteArray::AbortOnBase64DecodingErrors);
                            if (decoded) out.push_back(VoiceEvent::assistantAudio(std::move(*decoded)));
                        }
                    }
                    if (auto text = nonEmptyText(part)) out.push_back(VoiceEvent::assistantTranscript(*text, false));
                }
        // Comes after the content above, so a message with the last audio and turnComplete
        // delivers the audio first.
        if (isTrue(*content, "turnComplete")) out.push_back(VoiceEvent::assistantTurnEnded());
    }
    if (const Json *call = objectMember(m, "toolCall"))
        if (const Json *calls = arrayOfObjects(*call, "functionCalls"))
            for (const Json &c : *calls) {
                const auto args = c.find("args");
                const QString arguments = args != c.end() && args->is_object() ? compactJson(*args) : QStringLiteral("{}");
                const auto id = c.find("id");
                const auto name = c.find("name");
                // A call without an id gets a fresh one, so that its result still has something to
                // refer to. Missing or non-object arguments become {}.
                out.push_back(VoiceEvent::toolCall(
                    id != c.end() && id->is_string() ? QString::fromStdString(id->get<std::string>()) : text::makeUUIDString(),
                    name != c.end() && name->is_string() ? QString::fromStdString(name->get<std::string>()) : QString(),
                    arguments));
            }
    if (const Json *error = objectMember(m, "error")) {
        const auto msg = error->find("message");
        out.push_back(VoiceEvent::error(msg != error->end() && msg->is_string() ? QString::fromStdString(msg->get<std::string>())
                                                                                : QStringLiteral("Gemini Live error")));
    }
    return out;
}

}  // namespace pellix::voicesession
