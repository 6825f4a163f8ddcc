#include "adapters/openaiwire.h"

#include "network/urlerror.h"

#include <QUrl>

#include <map>

namespace pellix::adapters::openaiwire {

namespace {

using ojson = nlohmann::ordered_json;

std::string utf8(const QString &s) { return s.toStdString(); }

QString stringOr(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get_ref<const std::string &>());
}

std::optional<QString> nonEmptyString(const nlohmann::json &object, const char *key) {
    QString s = stringOr(object, key);
    if (s.isEmpty()) return std::nullopt;
    return s;
}

std::optional<qint64> integerOr(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

ojson messageObject(const llm::LLMMessage &m) {
    ojson out = ojson::object();
    out["role"] = utf8(m.role);
    ojson parts = ojson::array();
    if (!m.content.isEmpty()) parts.push_back({{"type", "text"}, {"text", utf8(m.content)}});
    if (m.attachments) {
        for (const auto &a : *m.attachments) {
            if (!a.mimeType.startsWith(QLatin1String("image/"))) continue;
            const QString url = QStringLiteral("data:") + a.mimeType + QStringLiteral(";base64,") + a.data;
            parts.push_back({{"type", "image_url"}, {"image_url", {{"url", utf8(url)}}}});
        }
    }
    const bool onlyText = parts.size() == 1 && !m.content.isEmpty();
    if (parts.empty() || onlyText)
        out["content"] = utf8(m.content);
    else
        out["content"] = std::move(parts);
    if (m.toolCallId) out["tool_call_id"] = utf8(*m.toolCallId);
    if (m.toolCalls) {
        ojson calls = ojson::array();
        for (const auto &c : *m.toolCalls)
            calls.push_back({{"id", utf8(c.id)},
                             {"type", "function"},
                             {"function", {{"name", utf8(c.name)}, {"arguments", utf8(c.arguments)}}}});
        out["tool_calls"] = std::move(calls);
    }
    return out;
}

// A whole message numbers its calls by position; stream deltas say their index (else 0).
std::optional<std::vector<llm::LLMToolCall>> toolCallList(const nlohmann::json &delta, bool wholeMessage) {
    auto it = delta.find("tool_calls");
    if (it == delta.end() || !it->is_array()) return std::nullopt;
    std::map<qint64, llm::LLMToolCall> calls;
    qint64 position = -1;
    for (const auto &element : *it) {
        ++position;
        if (!element.is_object()) continue;
        llm::LLMToolCall call;
        call.id = stringOr(element, "id");
        auto fn = element.find("function");
        if (fn != element.end() && fn->is_object()) {
            call.name = stringOr(*fn, "name");
            call.arguments = stringOr(*fn, "arguments");
        }
        calls[integerOr(element, "index").value_or(wholeMessage ? position : 0)] = std::move(call);
    }
    return llm::LLMToolCall::padded(calls);
}

std::optional<QString> reasoningText(const nlohmann::json &delta, ReasoningOrder order) {
    auto reasoning = delta.find("reasoning");
    const bool isObject = reasoning != delta.end() && reasoning->is_object();
    if (order == ReasoningOrder::reasoningObjectFirst) {
        if (isObject) return nonEmptyString(*reasoning, "content");
        return nonEmptyString(delta, "reasoning_content");
    }
    if (auto text = nonEmptyString(delta, "reasoning_content")) return text;
    if (isObject) return nonEmptyString(*reasoning, "content");
    // OpenRouter streams its reasoning tokens as a plain string.
    return nonEmptyString(delta, "reasoning");
}

}  // namespace

ojson messages(const llm::LLMRequest &request) {
    ojson list = ojson::array();
    if (request.systemPrompt && !request.systemPrompt->isEmpty())
        list.push_back({{"role", "system"}, {"content", utf8(*request.systemPrompt)}});
    for (const auto &m : request.messages) list.push_back(messageObject(m));
    return list;
}

std::optional<ojson> tools(const llm::LLMRequest &request) {
    if (!request.tools || request.tools->empty()) return std::nullopt;
    ojson list = ojson::array();
    for (const auto &t : *request.tools) list.push_back(t.toJson());
    return list;
}

namespace {
std::optional<Chunk> parseObject(QByteArrayView payload, ReasoningOrder order, const char *deltaKey) {
    nlohmann::json object = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const bool wholeMessage = std::string_view(deltaKey) == "message";
    Chunk chunk;
    if (auto usage = object.find("usage"); usage != object.end() && usage->is_object()) {
        chunk.usage = Usage{integerOr(*usage, "prompt_tokens"), integerOr(*usage, "completion_tokens"),
                            integerOr(*usage, "total_tokens")};
    }
    auto choices = object.find("choices");
    if (choices == object.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return chunk;
    const auto &first = (*choices)[0];
    auto delta = first.find(deltaKey);
    if (delta == first.end() || !delta->is_object()) return chunk;

    llm::LLMEvent event;
    event.toolCalls = toolCallList(*delta, wholeMessage);
    event.tokenDelta = stringOr(*delta, "content");
    event.thinkingDelta = reasoningText(*delta, order);
    if (event.toolCalls || event.thinkingDelta || !event.tokenDelta.isEmpty()) chunk.delta = std::move(event);
    return chunk;
}
}  // namespace

std::optional<Chunk> parseChunk(QByteArrayView payload, ReasoningOrder order) {
    return parseObject(payload, order, "delta");
}

std::optional<Chunk> parseCompletion(QByteArrayView body, ReasoningOrder order) {
    return parseObject(body, order, "message");
}

network::HttpRequest chatCompletionsPost(const QString &baseURL, std::chrono::milliseconds idleTimeout,
                                         const QString &apiKey) {
    network::HttpRequest http;
    http.url = QUrl(baseURL + QStringLiteral("/chat/completions"), QUrl::StrictMode);
    if (!http.url.isValid() || http.url.scheme().isEmpty() || http.url.host().isEmpty())
        throw network::URLError(network::URLErrorKind::badURL);
    http.method = "POST";
    http.idleTimeout = idleTimeout;
    http.headers.add("Authorization", "Bearer " + apiKey.toUtf8());
    http.headers.add("Content-Type", "application/json");
    return http;
}

}  // namespace pellix::adapters::openaiwire
