#include "adapters/geminiadapter.h"

#include "adapters/adaptererrorbody.h"
#include "adapters/adapterhttperror.h"
#include "adapters/adapterstream.h"
#include "adapters/sselinereader.h"
#include "adapters/streamcounts.h"
#include "adapters/streamjson.h"

#include "llm/httpretry.h"
#include "network/urlerror.h"
#include "text/json.h"

#include <QStringDecoder>
#include <QUrl>

#include <map>

namespace pellix::adapters {

namespace {

// The parts of the first candidate, or nothing when the chunk is not shaped so.
const nlohmann::json *firstCandidate(const nlohmann::json &root) {
    auto candidates = root.find("candidates");
    if (candidates == root.end() || !candidates->is_array() || candidates->empty()) return nullptr;
    for (const auto &c : *candidates)
        if (!c.is_object()) return nullptr;
    return &candidates->front();
}

const nlohmann::json *partsOf(const nlohmann::json &candidate) {
    auto content = candidate.find("content");
    if (content == candidate.end() || !content->is_object()) return nullptr;
    auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array()) return nullptr;
    for (const auto &p : *parts)
        if (!p.is_object()) return nullptr;
    return &*parts;
}

bool isThought(const nlohmann::json &part) {
    auto t = part.find("thought");
    return t != part.end() && t->is_boolean() && t->get<bool>();
}

namespace od = simdjson::ondemand;

std::optional<qint64> sum(std::optional<qint64> a, std::optional<qint64> b) {
    if (!a) return b;
    if (!b) return a;
    return *a + *b;
}

// A chunk's "usageMetadata": the reply's running totals. Billed as input are the prompt and
// what tools added to it; as output, the reply and the model's thinking. One that holds no
// count (some chunks carry only a traffic type) reports nothing.
simdjson::error_code readUsage(od::object object, std::optional<StreamCounts> &out) {
    out.reset();
    std::optional<qint64> prompt, toolPrompt, candidates, thoughts, total;
    for (auto fieldItem : object) {
        od::field field;
        if (auto error = std::move(fieldItem).get(field)) return error;
        const od::raw_json_string key = field.key();
        if (key == "promptTokenCount") prompt = streamjson::integer(field.value());
        else if (key == "toolUsePromptTokenCount") toolPrompt = streamjson::integer(field.value());
        else if (key == "candidatesTokenCount") candidates = streamjson::integer(field.value());
        else if (key == "thoughtsTokenCount") thoughts = streamjson::integer(field.value());
        else if (key == "totalTokenCount") total = streamjson::integer(field.value());
    }
    const StreamCounts counts{sum(prompt, toolPrompt), sum(candidates, thoughts), total};
    if (counts.any()) out = counts;
    return simdjson::SUCCESS;
}

// The counts of a payload read as a tree elsewhere; nothing when it holds none.
std::optional<StreamCounts> usageOf(QByteArrayView payload) {
    std::optional<StreamCounts> counts;
    od::document doc;
    if (streamjson::iterate(payload).get(doc)) return counts;
    od::object object;
    if (doc.get_object().get(object)) return counts;
    for (auto fieldItem : object) {
        od::field field;
        if (std::move(fieldItem).get(field)) return std::nullopt;
        if (field.key() != "usageMetadata") continue;
        od::object usage;
        if (field.value().get_object().get(usage) || readUsage(usage, counts)) counts.reset();
    }
    return counts;
}

// The usual chunk: a first candidate whose parts are all text. Read on demand; anything else
// (a function call, an odd shape, a parse problem) answers nothing and is read as a tree. One
// chunk is read into again and again, and its texts are moved out, never shared.
struct TextChunk {
    bool finished = false;  // the first candidate carries a finish reason
    QString text;
    QString thinking;
    std::optional<StreamCounts> usage;

    static simdjson::error_code readParts(od::array parts, TextChunk &chunk, bool &plain) {
        for (auto element : parts) {
            od::object part;
            if (element.get_object().get(part)) return plain = false, simdjson::SUCCESS;
            std::optional<std::string_view> text;  // in the parser's buffer until the next payload
            bool thought = false;
            for (auto fieldItem : part) {
                od::field field;
                if (auto error = std::move(fieldItem).get(field)) return error;
                const od::raw_json_string key = field.key();
                if (key == "text") {
                    std::string_view value;
                    text = field.value().get_string().get(value) ? std::nullopt : std::optional(value);
                } else if (key == "thought") {
                    bool flag = false;
                    thought = !field.value().get_bool().get(flag) && flag;
                } else if (key == "functionCall") {
                    plain = false;
                }
            }
            if (!text) continue;
            QString &into = thought ? chunk.thinking : chunk.text;
            if (into.isNull()) into = streamjson::text(*text);
            else into += streamjson::text(*text);
        }
        return simdjson::SUCCESS;
    }

    static simdjson::error_code readCandidate(od::object candidate, TextChunk &chunk, bool &plain) {
        bool hasParts = false;
        for (auto fieldItem : candidate) {
            od::field field;
            if (auto error = std::move(fieldItem).get(field)) return error;
            const od::raw_json_string key = field.key();
            if (key == "finishReason") {
                std::string_view reason;
                chunk.finished = !field.value().get_string().get(reason);
            } else if (key == "content") {
                od::object content;
                if (field.value().get_object().get(content)) return plain = false, simdjson::SUCCESS;
                for (auto innerItem : content) {
                    od::field inner;
                    if (auto error = std::move(innerItem).get(inner)) return error;
                    const od::raw_json_string name = inner.key();
                    if (name != "parts") continue;
                    od::array parts;
                    if (inner.value().get_array().get(parts)) return plain = false, simdjson::SUCCESS;
                    if (hasParts) return plain = false, simdjson::SUCCESS;  // a repeated key: leave it to the tree
                    hasParts = true;
                    if (auto error = readParts(parts, chunk, plain)) return error;
                }
            }
        }
        if (!hasParts) plain = false;
        return simdjson::SUCCESS;
    }

    // False when the payload is not such a chunk.
    static bool read(QByteArrayView payload, TextChunk &chunk) {
        chunk.finished = false;
        chunk.text.clear();
        chunk.thinking.clear();
        chunk.usage.reset();
        od::document doc;
        if (streamjson::iterate(payload).get(doc)) return false;
        od::object object;
        if (doc.get_object().get(object)) return false;
        bool plain = true;
        int candidateLists = 0;
        for (auto fieldItem : object) {
            od::field field;
            if (std::move(fieldItem).get(field)) return false;
            const od::raw_json_string key = field.key();
            if (key == "usageMetadata") {
                od::object usage;
                if (field.value().get_object().get(usage)) continue;
                if (readUsage(usage, chunk.usage)) return false;
                continue;
            }
            if (key != "candidates") continue;
            od::array candidates;
            if (field.value().get_array().get(candidates) || ++candidateLists > 1) return false;
            int position = 0;
            for (auto element : candidates) {
                od::object candidate;
                if (element.get_object().get(candidate)) return false;
                if (position++ == 0 && readCandidate(candidate, chunk, plain)) return false;
                if (!plain) return false;
            }
            if (position == 0) return false;
        }
        if (candidateLists == 0 || !plain || !streamjson::atEnd(doc)) return false;
        return true;
    }
};

QStringList secretsOf(const QString &apiKey) { return apiKey.isEmpty() ? QStringList{} : QStringList{apiKey}; }

network::HttpRequest makeHttp(const QUrl &url, const QString &apiKey, std::chrono::seconds timeout,
                              const Json &body) {
    network::HttpRequest http;
    http.url = url;
    http.method = "POST";
    http.headers.add("x-goog-api-key", apiKey.toUtf8());
    http.headers.add("Content-Type", "application/json");
    http.idleTimeout = timeout;
    http.body = QByteArray::fromStdString(text::writeCompactJson(body, {.escapeSlashes = false}));
    return http;
}

QUrl endpoint(const QString &baseURL, const QString &model, const QString &method) {
    if (!GeminiAdapter::isSafeModelId(model)) throw URLError(URLErrorKind::badURL);
    const QUrl url(baseURL + QStringLiteral("/v1beta/models/") + model + method, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) throw URLError(URLErrorKind::badURL);
    return url;
}

// The POST of a text stream or of a picture: the method and how long a quiet reply may take.
network::HttpRequest requestFor(const QString &baseURL, const LLMRequest &request, const QString &apiKey,
                                bool image) {
    const QString method =
        image ? QStringLiteral(":generateContent") : QStringLiteral(":streamGenerateContent?alt=sse");
    auto http = makeHttp(endpoint(baseURL, request.model, method), apiKey, std::chrono::seconds(image ? 120 : 60),
                         GeminiAdapter::makeRequestBody(request, image));
    capReply(http, request);
    return http;
}

QCoro::Task<void> streamText(EventSender out, std::stop_token stop, AdapterEnvironment env, QString baseURL,
                             LLMRequest request, QString apiKey) {
    {
        auto http = requestFor(baseURL, request, apiKey, false);
        if (stop.stop_requested()) throw URLError(URLErrorKind::cancelled);
        // Named, not temporaries: arguments of a co_await expression are kept out of the frame.
        const auto onRetry = retryAnnouncer(out);
        auto body = co_await llm::HTTPRetry::bytes(http, *env.transport, env.retryPolicy, env.sleep, env.random,
                                                   onRetry, stop, env.clock.get());
        const int status = body->response().status;
        if (status != 200) {
            const QStringList secrets = secretsOf(apiKey);
            const QString text = co_await AdapterErrorBody::read(body, secrets);
            throw AdapterHTTPError::fromStatus(QStringLiteral("GeminiAdapter"), status, text);
        }

        qint64 callCounter = 0;
        bool sawFinishReason = false;
        SSELineReader reader(body);
        EventBatch batch(out);
        TextChunk quick;
        StreamCounts usage;
        while (!stop.stop_requested()) {
            std::optional<QByteArray> owned;
            std::optional<QByteArrayView> data = reader.bufferedPayload();
            if (!data) {
                if (!batch.empty()) {
                    auto putting = batch.put();
                    co_await std::move(putting);
                    if (stop.stop_requested()) break;
                }
                owned = co_await reader.nextData();
                if (owned) data = QByteArrayView(*owned);
            }
            if (!data) break;
            if (TextChunk::read(*data, quick)) {
                sawFinishReason = sawFinishReason || quick.finished;
                if (auto counted = usage.take(quick.usage)) batch.add(std::move(*counted), 0);
                if (quick.text.isEmpty() && quick.thinking.isEmpty()) continue;
                LLMEvent event;
                event.tokenDelta = std::move(quick.text);
                if (!quick.thinking.isEmpty()) event.extra().thinkingDelta = std::move(quick.thinking);
                batch.add(std::move(event), data->size());
                if (batch.full()) {
                    auto putting = batch.put();
                    co_await std::move(putting);
                }
                continue;
            }
            if (auto counted = usage.take(usageOf(*data))) batch.add(std::move(*counted), 0);
            auto parsed = text::parseJson(data->toByteArray());
            if (!parsed || !parsed->is_object()) continue;
            const nlohmann::json *candidate = firstCandidate(*parsed);
            if (!candidate) continue;
            if (auto reason = candidate->find("finishReason"); reason != candidate->end() && reason->is_string())
                sawFinishReason = true;
            const nlohmann::json *parts = partsOf(*candidate);
            if (!parts) continue;

            QString textDelta;
            QString thinking;
            std::map<qint64, llm::LLMToolCall> calls;
            for (const auto &part : *parts) {
                if (auto t = part.find("text"); t != part.end() && t->is_string()) {
                    (isThought(part) ? thinking : textDelta) += QString::fromStdString(t->get<std::string>());
                    continue;
                }
                auto fn = part.find("functionCall");
                if (fn == part.end() || !fn->is_object()) continue;
                auto name = fn->find("name");
                if (name == fn->end() || !name->is_string()) continue;
                llm::LLMToolCall call;
                call.name = QString::fromStdString(name->get<std::string>());
                auto args = fn->find("args");
                const nlohmann::json arguments =
                    (args != fn->end() && args->is_object()) ? *args : nlohmann::json::object();
                call.arguments = QString::fromStdString(text::writeCompactJson(arguments, {.escapeSlashes = false}));
                auto id = fn->find("id");
                call.id = (id != fn->end() && id->is_string()) ? QString::fromStdString(id->get<std::string>())
                                                               : call.name;
                // Positions are capped like every other adapter's; later calls share the last one.
                calls[llm::LLMToolCall::clampedIndex(callCounter++)] = std::move(call);
            }
            if (textDelta.isEmpty() && thinking.isEmpty() && calls.empty()) continue;
            LLMEvent event;
            event.tokenDelta = textDelta;
            if (!thinking.isEmpty()) event.extra().thinkingDelta = thinking;
            if (auto padded = llm::LLMToolCall::padded(calls)) event.extra().toolCalls = std::move(padded);
            batch.add(std::move(event), data->size());
            if (batch.full()) {
                auto putting = batch.put();
                co_await std::move(putting);
            }
        }
        // The stream has no end marker: only a finish reason tells a whole reply from a cut one.
        if (!stop.stop_requested() && !sawFinishReason) throw llm::StreamInterrupted(QStringLiteral("gemini"));
        LLMEvent last;
        last.isStop = true;
        usage.writeTo(last);
        batch.add(std::move(last), 0);
        auto putting = batch.put();
        co_await std::move(putting);
    }
    out.finish();
}

QCoro::Task<void> generateImage(EventSender out, std::stop_token stop, AdapterEnvironment env, QString baseURL,
                                LLMRequest request, QString apiKey) {
    out.send(LLMEvent{});
    {
        auto http = requestFor(baseURL, request, apiKey, true);
        if (stop.stop_requested()) throw URLError(URLErrorKind::cancelled);
        const auto onRetry = retryAnnouncer(out);
        auto reply = co_await llm::HTTPRetry::data(http, *env.transport, env.retryPolicy, env.sleep, env.random,
                                                   onRetry, stop, env.clock.get());
        const int status = reply.response.status;
        if (status != 200) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            QString text = decoder(reply.body);
            text = decoder.hasError() ? QStringLiteral("Unknown error")
                                      : AdapterErrorBody::shown(reply.body, secretsOf(apiKey));
            throw AdapterHTTPError::fromStatus(QStringLiteral("GeminiAdapter"), status, text);
        }

        auto parsed = text::parseJson(reply.body);
        const nlohmann::json *candidate = parsed && parsed->is_object() ? firstCandidate(*parsed) : nullptr;
        const nlohmann::json *parts = candidate ? partsOf(*candidate) : nullptr;
        LLMEvent event;
        event.isStop = true;
        if (parts) {
            QString thinking;
            std::vector<llm::InlineImage> images;
            for (const auto &part : *parts) {
                if (auto t = part.find("text"); t != part.end() && t->is_string()) {
                    (isThought(part) ? thinking : event.tokenDelta) += QString::fromStdString(t->get<std::string>());
                    continue;
                }
                auto data = part.find("inlineData");
                if (data == part.end() || !data->is_object()) continue;
                auto mime = data->find("mimeType");
                auto bytes = data->find("data");
                if (mime == data->end() || !mime->is_string() || bytes == data->end() || !bytes->is_string()) continue;
                images.push_back({QString::fromStdString(mime->get<std::string>()),
                                  QString::fromStdString(bytes->get<std::string>())});
            }
            if (!thinking.isEmpty()) event.extra().thinkingDelta = thinking;
            if (!images.empty()) event.extra().inlineImages = std::move(images);
        } else {
            std::optional<QString> reason;
            if (parsed && parsed->is_object())
                if (auto fb = parsed->find("promptFeedback"); fb != parsed->end() && fb->is_object())
                    if (auto r = fb->find("blockReason"); r != fb->end() && r->is_string())
                        reason = QString::fromStdString(r->get<std::string>());
            event.tokenDelta = reason ? QStringLiteral("[Image generation blocked: ") + *reason + QStringLiteral("]")
                                      : QStringLiteral("[No response received from the model]");
        }
        out.send(std::move(event));
    }
    out.finish();
}

}  // namespace

GeminiAdapter::GeminiAdapter(AdapterEnvironment environment, QString baseURL)
    : m_environment(environment.resolved()), m_baseURL(std::move(baseURL)) {}

const QSet<QString> &GeminiAdapter::imageCapableModels() {
    static const QSet<QString> models = {QStringLiteral("gemini-2.5-flash-image"), QStringLiteral("gemini-3-pro-image"),
                                         QStringLiteral("gemini-3.1-flash-image")};
    return models;
}

bool GeminiAdapter::isImageCapableModelName(const QString &name) {
    return imageCapableModels().contains(name) || name.contains(u"-image");
}

bool GeminiAdapter::isSafeModelId(const QString &model) {
    if (model.isEmpty()) return false;
    for (QChar c : model) {
        const char16_t u = c.unicode();
        const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                                u == '-' || u == '.' || u == '_' || u == '~';
        if (!unreserved) return false;
    }
    return true;
}

void GeminiAdapter::applyGenerationConfig(const std::optional<llm::GenerationParams> &params, const QString &model,
                                          Json &config) {
    if (!params) return;
    if (params->temperature) config["temperature"] = *params->temperature;
    if (params->topP) config["topP"] = *params->topP;
    if (params->maxTokens) config["maxOutputTokens"] = *params->maxTokens;
    if (params->reasoningEffort) {
        const QString family = model.toLower();
        const auto effort = *params->reasoningEffort;
        if (family.contains(u"gemini-3")) {
            config["thinkingConfig"] = {{"thinkingLevel", llm::rawValue(effort).toStdString()}};
        } else if (family.contains(u"gemini-2.5")) {
            const int budget = effort == llm::ReasoningEffort::low ? 1024
                               : effort == llm::ReasoningEffort::medium ? 8192
                                                                        : 24576;
            config["thinkingConfig"] = {{"thinkingBudget", budget}};
        }
    }
}

Json GeminiAdapter::makeRequestBody(const LLMRequest &request, bool imageOutput) {
    Json contents = Json::array();
    for (const auto &m : request.messages) {
        if (m.role == u"tool") {
            Json response = {{"name", m.toolName.value_or(QString()).toStdString()}};
            auto parsed = parseObjectOrArray(m.content);
            response["response"] = {{"result", parsed ? *parsed : Json(m.content.toStdString())}};
            if (m.toolCallId) response["id"] = m.toolCallId->toStdString();
            contents.push_back({{"role", "user"}, {"parts", Json::array({{{"functionResponse", response}}})}});
            continue;
        }
        Json parts = Json::array();
        if (!m.content.isEmpty()) parts.push_back({{"text", m.content.toStdString()}});
        if (m.attachments)
            for (const auto &a : *m.attachments)
                if (a.mimeType.startsWith(u"image/"))
                    parts.push_back(
                        {{"inlineData", {{"mimeType", a.mimeType.toStdString()}, {"data", a.data.toStdString()}}}});
        if (m.role == u"assistant" && m.toolCalls)
            for (const auto &call : *m.toolCalls) {
                auto args = parseObjectOrArray(call.arguments);
                Json fn = {{"name", call.name.toStdString()}, {"args", args ? *args : Json::object()}};
                if (!call.id.isEmpty()) fn["id"] = call.id.toStdString();
                parts.push_back({{"functionCall", std::move(fn)}});
            }
        if (parts.empty()) parts.push_back({{"text", " "}});
        contents.push_back({{"role", m.role == u"assistant" ? "model" : "user"}, {"parts", std::move(parts)}});
    }

    Json body = Json::object();
    body["contents"] = std::move(contents);
    Json config = Json::object();
    if (imageOutput) config["responseModalities"] = Json::array({"TEXT", "IMAGE"});
    applyGenerationConfig(request.generation, request.model, config);
    if (!config.empty()) body["generationConfig"] = std::move(config);
    if (request.systemPrompt && !request.systemPrompt->isEmpty())
        body["systemInstruction"] = {{"parts", Json::array({{{"text", request.systemPrompt->toStdString()}}})}};
    if (request.tools && !request.tools->empty()) {
        Json declarations = Json::array();
        for (const auto &tool : *request.tools) {
            Json d = {{"name", tool.function.name.toStdString()}};
            if (tool.function.description) d["description"] = tool.function.description->toStdString();
            if (tool.function.parameters) d["parameters"] = *tool.function.parameters;
            declarations.push_back(std::move(d));
        }
        body["tools"] = Json::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    return body;
}

async::AsyncStream<LLMEvent> GeminiAdapter::stream(const LLMRequest &request, const QString &apiKey) {
    const bool image = isImageCapableModelName(request.model);
    return startProducer([env = m_environment, base = m_baseURL, request, apiKey, image](EventSender out,
                                                                                          std::stop_token stop) {
        return image ? generateImage(out, stop, env, base, request, apiKey)
                     : streamText(out, stop, env, base, request, apiKey);
    });
}

}  // namespace pellix::adapters
