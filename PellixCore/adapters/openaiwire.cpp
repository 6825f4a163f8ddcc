#include "adapters/openaiwire.h"

#include "adapters/streamjson.h"

#include "network/urlerror.h"

#include <QUrl>

#include <map>


namespace pellix::adapters::openaiwire {

namespace {

using ojson = nlohmann::ordered_json;

std::string utf8(const QString &s) { return s.toStdString(); }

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

namespace od = simdjson::ondemand;
using streamjson::integer;
using streamjson::string;

std::optional<QString> nonEmpty(std::optional<QString> s) {
    if (!s || s->isEmpty()) return std::nullopt;
    return s;
}

struct Reasoning {
    std::optional<QString> content;        // "reasoning_content"
    bool isObject = false;                 // "reasoning" is an object
    std::optional<QString> objectContent;  // its "content"
    std::optional<QString> plain;          // "reasoning" as a string
};

std::optional<QString> chosen(const Reasoning &r, ReasoningOrder order) {
    if (order == ReasoningOrder::reasoningObjectFirst)
        return r.isObject ? nonEmpty(r.objectContent) : nonEmpty(r.content);
    if (auto text = nonEmpty(r.content)) return text;
    if (r.isObject) return nonEmpty(r.objectContent);
    // OpenRouter streams its reasoning tokens as a plain string.
    return nonEmpty(r.plain);
}

// A whole message numbers its calls by position; stream deltas say their index (else 0).
simdjson::error_code readToolCalls(od::array list, bool wholeMessage, std::map<qint64, llm::LLMToolCall> &calls) {
    calls.clear();
    qint64 position = -1;
    for (auto element : list) {
        ++position;
        od::object object;
        if (element.get_object().get(object)) continue;
        llm::LLMToolCall call;
        std::optional<qint64> index;
        for (auto fieldItem : object) {
            od::field field;
            if (auto error = std::move(fieldItem).get(field)) return error;
            const od::raw_json_string key = field.key();
            if (key == "id") {
                call.id = string(field.value()).value_or(QString());
            } else if (key == "index") {
                index = integer(field.value());
            } else if (key == "function") {
                od::object fn;
                if (field.value().get_object().get(fn)) continue;
                call.name.clear();
                call.arguments.clear();
                for (auto partItem : fn) {
                    od::field part;
                    if (auto error = std::move(partItem).get(part)) return error;
                    const od::raw_json_string name = part.key();
                    if (name == "name") call.name = string(part.value()).value_or(QString());
                    else if (name == "arguments") call.arguments = string(part.value()).value_or(QString());
                }
            }
        }
        calls[index.value_or(wholeMessage ? position : 0)] = std::move(call);
    }
    return simdjson::SUCCESS;
}

// readDelta sets `present` before anything else, so a delta not present is still as made
// and needs no reset.
struct Delta {
    bool present = false;
    QString content;
    Reasoning reasoning;
    std::optional<std::map<qint64, llm::LLMToolCall>> toolCalls;

    // Back to as made, field by field: one delta serves every payload of a stream.
    void reset() {
        present = false;
        content.clear();
        reasoning.content.reset();
        reasoning.isObject = false;
        reasoning.objectContent.reset();
        reasoning.plain.reset();
        toolCalls.reset();
    }
};

simdjson::error_code readDelta(od::object object, bool wholeMessage, Delta &delta) {
    if (delta.present) delta.reset();
    delta.present = true;
    for (auto fieldItem : object) {
        od::field field;
        if (auto error = std::move(fieldItem).get(field)) return error;
        const od::raw_json_string key = field.key();
        if (key == "content") {
            delta.content = string(field.value()).value_or(QString());
        } else if (key == "reasoning_content") {
            delta.reasoning.content = string(field.value());
        } else if (key == "reasoning") {
            od::value value = field.value();
            od::json_type type;
            if (value.type().get(type)) continue;
            delta.reasoning.isObject = type == od::json_type::object;
            delta.reasoning.objectContent.reset();
            delta.reasoning.plain.reset();
            if (delta.reasoning.isObject) {
                od::object inner;
                if (value.get_object().get(inner)) continue;
                for (auto partItem : inner) {
                    od::field part;
                    if (auto error = std::move(partItem).get(part)) return error;
                    const od::raw_json_string name = part.key();
                    if (name == "content") delta.reasoning.objectContent = string(part.value());
                }
            } else {
                delta.reasoning.plain = string(value);
            }
        } else if (key == "tool_calls") {
            od::array list;
            if (field.value().get_array().get(list)) {
                delta.toolCalls.reset();
                continue;
            }
            delta.toolCalls.emplace();
            if (auto error = readToolCalls(list, wholeMessage, *delta.toolCalls)) return error;
        }
    }
    return simdjson::SUCCESS;
}

// The first choice's delta (or message); a choice list that is empty or starts with
// something else has none.
simdjson::error_code readChoices(od::array choices, std::string_view deltaKey, bool wholeMessage, Delta &delta) {
    if (delta.present) delta.reset();
    for (auto choice : choices) {
        od::object object;
        if (choice.get_object().get(object)) return simdjson::SUCCESS;
        for (auto fieldItem : object) {
            od::field field;
            if (auto error = std::move(fieldItem).get(field)) return error;
            const od::raw_json_string key = field.key();
            if (key != deltaKey) continue;
            od::object inner;
            if (field.value().get_object().get(inner)) {
                if (delta.present) delta.reset();
                continue;
            }
            if (auto error = readDelta(inner, wholeMessage, delta)) return error;
        }
        return simdjson::SUCCESS;  // only the first choice counts
    }
    return simdjson::SUCCESS;
}

// Reads payload into chunk, with delta as scratch (both as made or left by an earlier call);
// false when it is not a JSON object.
bool parseObject(QByteArrayView payload, ReasoningOrder order, std::string_view deltaKey, Chunk &chunk, Delta &delta) {
    const bool wholeMessage = deltaKey == "message";
    chunk.usage.reset();
    chunk.delta.reset();
    if (delta.present) delta.reset();
    od::document doc;
    if (streamjson::iterate(payload).get(doc)) return false;
    od::object object;
    if (doc.get_object().get(object)) return false;
    for (auto fieldItem : object) {
        od::field field;
        if (std::move(fieldItem).get(field)) return false;
        const od::raw_json_string key = field.key();
        if (key == "usage") {
            od::object usage;
            if (field.value().get_object().get(usage)) {
                chunk.usage.reset();
                continue;
            }
            Usage u;
            for (auto countItem : usage) {
                od::field count;
                if (std::move(countItem).get(count)) return false;
                const od::raw_json_string name = count.key();
                if (name == "prompt_tokens") u.promptTokens = integer(count.value());
                else if (name == "completion_tokens") u.completionTokens = integer(count.value());
                else if (name == "total_tokens") u.totalTokens = integer(count.value());
            }
            chunk.usage = u;
        } else if (key == "choices") {
            od::array choices;
            if (field.value().get_array().get(choices)) {
                if (delta.present) delta.reset();
                continue;
            }
            if (readChoices(choices, deltaKey, wholeMessage, delta)) return false;
        }
    }
    if (!streamjson::atEnd(doc)) return false;
    if (!delta.present) return true;

    llm::LLMEvent &event = chunk.delta.emplace();
    // The rare fields are made only when one is written, so the box tells whether any is.
    if (delta.toolCalls)
        if (auto calls = llm::LLMToolCall::padded(*delta.toolCalls)) event.extra().toolCalls = std::move(calls);
    event.tokenDelta = std::move(delta.content);
    if (auto reasoning = chosen(delta.reasoning, order)) event.extra().thinkingDelta = std::move(reasoning);
    if (!event.extraBox.isSet() && event.tokenDelta.isEmpty()) chunk.delta.reset();
    return true;
}

std::optional<Chunk> parseWhole(QByteArrayView payload, ReasoningOrder order, std::string_view deltaKey) {
    Chunk chunk;
    Delta delta;
    if (!parseObject(payload, order, deltaKey, chunk, delta)) return std::nullopt;
    return chunk;
}

}  // namespace

struct ChunkReader::Scratch {
    Delta delta;
};

ChunkReader::ChunkReader(ReasoningOrder order) : m_scratch(std::make_unique<Scratch>()), m_order(order) {}

ChunkReader::~ChunkReader() = default;

bool ChunkReader::read(QByteArrayView payload) { return parseObject(payload, m_order, "delta", m_chunk, m_scratch->delta); }

std::optional<Chunk> parseChunk(QByteArrayView payload, ReasoningOrder order) {
    return parseWhole(payload, order, "delta");
}

std::optional<Chunk> parseCompletion(QByteArrayView body, ReasoningOrder order) {
    return parseWhole(body, order, "message");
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
