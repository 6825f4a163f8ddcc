#include "adapters/anthropicadapter.h"

#include "adapters/adaptererrorbody.h"
#include "adapters/adapterhttperror.h"
#include "adapters/adapterstream.h"
#include "adapters/sselinereader.h"
#include "llm/httpretry.h"
#include "network/urlerror.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QUrl>

#include <map>
#include <stdexcept>

namespace pellix::adapters {

using llm::LLMEvent;
using llm::LLMRequest;
using network::URLError;
using network::URLErrorKind;
using Json = nlohmann::ordered_json;

namespace {

const Json ephemeral = {{"type", "ephemeral"}};

Json convertMessage(const llm::LLMMessage &m) {
    if (m.role == u"tool") {
        Json block = {{"type", "tool_result"},
                      {"tool_use_id", m.toolCallId.value_or(QString()).toStdString()},
                      {"content", m.content.toStdString()}};
        return {{"role", "user"}, {"content", Json::array({block})}};
    }
    Json blocks = Json::array();
    if (!m.content.isEmpty()) blocks.push_back({{"type", "text"}, {"text", m.content.toStdString()}});
    if (m.attachments)
        for (const auto &a : *m.attachments)
            if (a.mimeType.startsWith(u"image/"))
                blocks.push_back({{"type", "image"},
                                  {"source",
                                   {{"type", "base64"},
                                    {"media_type", a.mimeType.toStdString()},
                                    {"data", a.data.toStdString()}}}});
    if (m.role == u"assistant" && m.toolCalls)
        for (const auto &call : *m.toolCalls) {
            auto input = parseObjectOrArray(call.arguments);
            blocks.push_back({{"type", "tool_use"},
                              {"id", call.id.toStdString()},
                              {"name", call.name.toStdString()},
                              {"input", input ? *input : Json::object()}});
        }
    const std::string role = m.role == u"system" ? "user" : m.role.toStdString();
    return {{"role", role}, {"content", std::move(blocks)}};
}

Json merged(const std::vector<Json> &converted) {
    Json out = Json::array();
    for (const auto &message : converted) {
        if (!out.empty() && out.back()["role"] == message["role"]) {
            for (const auto &block : message["content"]) out.back()["content"].push_back(block);
        } else {
            out.push_back(message);
        }
    }
    return out;
}

// Usage counts of one reply, gathered from message_start and message_delta.
struct UsageAccumulator {
    std::optional<qint64> input, cacheRead, cacheCreation, cacheCreation1h, output;

    static void take(const nlohmann::json &usage, const char *key, std::optional<qint64> &field) {
        auto it = usage.find(key);
        if (it != usage.end() && it->is_number_integer()) field = it->get<qint64>();
    }
    void update(const nlohmann::json &usage) {
        if (!usage.is_object()) return;
        take(usage, "input_tokens", input);
        take(usage, "cache_read_input_tokens", cacheRead);
        take(usage, "cache_creation_input_tokens", cacheCreation);
        take(usage, "output_tokens", output);
        if (auto cc = usage.find("cache_creation"); cc != usage.end() && cc->is_object())
            take(*cc, "ephemeral_1h_input_tokens", cacheCreation1h);
    }
    LLMEvent stopEvent() const {
        LLMEvent event;
        event.isStop = true;
        const qint64 prompt = input.value_or(0) + cacheRead.value_or(0) + cacheCreation.value_or(0);
        const qint64 completion = output.value_or(0);
        if (prompt > 0) event.promptTokens = prompt;
        if (completion > 0) event.completionTokens = completion;
        if (prompt + completion > 0) event.totalTokens = prompt + completion;
        if (cacheRead || cacheCreation) {
            const qint64 write = std::max<qint64>(0, cacheCreation.value_or(0));
            event.cacheUsage = llm::CacheUsage(cacheRead.value_or(0), write,
                                               std::min(write, cacheCreation1h.value_or(0)));
        }
        return event;
    }
};

std::vector<llm::LLMToolCall> positioned(int index, llm::LLMToolCall call) {
    std::vector<llm::LLMToolCall> calls(size_t(index) + 1);
    calls.back() = std::move(call);
    return calls;
}

QString stringAt(const nlohmann::json &object, const char *key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

network::HttpRequest makeHttp(const QUrl &url, const QString &apiKey, QByteArray body) {
    network::HttpRequest http;
    http.url = url;
    http.method = "POST";
    http.headers.add("x-api-key", apiKey.toUtf8());
    http.headers.add("anthropic-version", "2023-06-01");
    http.headers.add("Content-Type", "application/json");
    http.idleTimeout = std::chrono::seconds(60);
    http.body = std::move(body);
    return http;
}

QString cutForDisplay(const QString &text) {
    if (text::graphemeCount(text) <= AdapterErrorBody::shownCharacters) return text;
    return text::graphemePrefix(text, AdapterErrorBody::shownCharacters) + QStringLiteral("…");
}

QCoro::Task<void> produce(EventSender out, std::stop_token stop, AdapterEnvironment env, AnthropicModelRules rules,
                          QString baseURL, LLMRequest request, QString apiKey) {
    const QUrl url(baseURL + QStringLiteral("/v1/messages"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) throw URLError(URLErrorKind::badURL);
    const QStringList secrets = apiKey.isEmpty() ? QStringList{} : QStringList{apiKey};
    // Named, not temporaries: arguments of a co_await expression are kept out of the frame.
    const auto onRetry = retryAnnouncer(out);

    if (stop.stop_requested()) co_return;
    const network::HttpRequest first = makeHttp(url, apiKey, AnthropicAdapter::serializeBody(request, rules));
    auto body = co_await llm::HTTPRetry::bytes(first, *env.transport, env.retryPolicy, env.sleep, env.random, onRetry, stop,
                                               env.clock.get());
    int status = body->response().status;
    if (status == 400 && request.promptCache) {
        // The whole (capped) body is searched; only the display copy is cut.
        const QString text = co_await AdapterErrorBody::read(body, secrets, AdapterErrorBody::maxReadBytes);
        if (!text.contains(u"cache_control"))
            throw AdapterHTTPError::fromStatus(QStringLiteral("AnthropicAdapter"), status, cutForDisplay(text));
        const LLMRequest plain = request.withoutPromptCache();
        if (stop.stop_requested()) co_return;
        const network::HttpRequest resend = makeHttp(url, apiKey, AnthropicAdapter::serializeBody(plain, rules));
        body = co_await llm::HTTPRetry::bytes(resend, *env.transport, env.retryPolicy, env.sleep, env.random, onRetry, stop,
                                              env.clock.get());
        status = body->response().status;
    }
    if (status != 200) {
        const QString text = co_await AdapterErrorBody::read(body, secrets);
        throw AdapterHTTPError::fromStatus(QStringLiteral("AnthropicAdapter"), status, text);
    }

    UsageAccumulator usage;
    std::map<int, QString> blockTypes;
    std::map<int, std::pair<QString, QString>> tools;  // id, name
    bool sawStop = false;
    SSELineReader reader(body);
    while (!stop.stop_requested()) {
        auto data = reader.bufferedData();
        if (!data) data = co_await reader.nextData();
        if (!data) break;
        auto parsed = text::parseJson(*data);
        if (!parsed || !parsed->is_object()) continue;
        const auto &event = *parsed;
        auto typeIt = event.find("type");
        if (typeIt == event.end() || !typeIt->is_string()) continue;
        const std::string type = typeIt->get<std::string>();
        qint64 rawIndex = 0;
        if (auto i = event.find("index"); i != event.end() && i->is_number_integer()) rawIndex = i->get<qint64>();
        const int index = llm::LLMToolCall::clampedIndex(rawIndex);

        if (type == "message_start") {
            if (auto m = event.find("message"); m != event.end() && m->is_object())
                if (auto u = m->find("usage"); u != m->end()) usage.update(*u);
        } else if (type == "content_block_start") {
            auto block = event.find("content_block");
            if (block == event.end() || !block->is_object()) continue;
            auto blockType = block->find("type");
            if (blockType == block->end() || !blockType->is_string()) continue;
            const QString kind = QString::fromStdString(blockType->get<std::string>());
            blockTypes[index] = kind;
            if (kind == u"tool_use") {
                tools[index] = {stringAt(*block, "id"), stringAt(*block, "name")};
                LLMEvent e;
                e.toolCalls = positioned(index, {tools[index].first, tools[index].second, QString()});
                auto putting = out.put(std::move(e));
                co_await std::move(putting);
            }
        } else if (type == "content_block_delta") {
            auto delta = event.find("delta");
            if (delta == event.end() || !delta->is_object()) continue;
            const QString deltaType = stringAt(*delta, "type");
            auto thinking = delta->find("thinking");
            auto partial = delta->find("partial_json");
            auto textIt = delta->find("text");
            const bool hasText = textIt != delta->end() && textIt->is_string();
            LLMEvent e;
            if (deltaType == u"thinking_delta" && thinking != delta->end() && thinking->is_string()) {
                e.thinkingDelta = QString::fromStdString(thinking->get<std::string>());
            } else if (deltaType == u"input_json_delta" && partial != delta->end() && partial->is_string()) {
                const auto stored = tools.find(index);
                const auto [id, name] = stored != tools.end() ? stored->second : std::pair<QString, QString>{};
                e.toolCalls = positioned(index, {id, name, QString::fromStdString(partial->get<std::string>())});
            } else if (hasText && blockTypes.contains(index) && blockTypes[index] == u"thinking") {
                e.thinkingDelta = QString::fromStdString(textIt->get<std::string>());
            } else if (deltaType == u"text_delta" && hasText) {
                e.tokenDelta = QString::fromStdString(textIt->get<std::string>());
            } else {
                continue;  // signature deltas and the like
            }
            auto putting = out.put(std::move(e));
            co_await std::move(putting);
        } else if (type == "content_block_stop") {
            blockTypes.erase(index);
        } else if (type == "message_delta") {
            if (auto u = event.find("usage"); u != event.end()) usage.update(*u);
        } else if (type == "message_stop") {
            sawStop = true;
            out.send(usage.stopEvent());
        }
    }
    if (!stop.stop_requested() && !sawStop) throw llm::StreamInterrupted(QStringLiteral("anthropic"));
    out.finish();
}

}  // namespace

AnthropicAdapter::AnthropicAdapter(AdapterEnvironment environment, AnthropicModelRules rules, QString baseURL)
    : m_environment(environment.resolved()), m_rules(std::move(rules)), m_baseURL(std::move(baseURL)) {
    if (!m_rules.resolvedMaxTokens || !m_rules.supportedMaxTokens || !m_rules.characters || !m_rules.isCacheable)
        throw std::invalid_argument("AnthropicAdapter needs every model rule");
}

Json AnthropicAdapter::makeRequestBody(const LLMRequest &request, const AnthropicModelRules &rules) {
    Json body = Json::object();
    body["model"] = request.model.toStdString();
    body["stream"] = request.stream;
    body["max_tokens"] = rules.resolvedMaxTokens(request.model, request.stream);
    if (const auto &g = request.generation) {
        if (g->temperature) body["temperature"] = *g->temperature;
        else if (g->topP) body["top_p"] = *g->topP;
        if (g->maxTokens)
            body["max_tokens"] = std::max<qint64>(1, std::min(*g->maxTokens, rules.supportedMaxTokens(request.model)));
        if (g->reasoningEffort) body["output_config"] = {{"effort", llm::rawValue(*g->reasoningEffort).toStdString()}};
    }
    qint64 toolsSize = 0;
    if (request.tools && !request.tools->empty()) {
        Json tools = Json::array();
        for (const auto &tool : *request.tools) {
            Json t = {{"name", tool.function.name.toStdString()}};
            t["input_schema"] = tool.function.parameters ? *tool.function.parameters
                                                         : Json{{"type", "object"}, {"properties", Json::object()}};
            if (tool.function.description) t["description"] = tool.function.description->toStdString();
            tools.push_back(std::move(t));
        }
        toolsSize = rules.characters(tools);
        body["tools"] = std::move(tools);
    }

    std::vector<Json> converted;
    for (const auto &m : request.messages) converted.push_back(convertMessage(m));

    if (!request.promptCache) {
        if (request.systemPrompt && !request.systemPrompt->isEmpty())
            body["system"] = request.systemPrompt->toStdString();
        body["messages"] = merged(converted);
        return body;
    }

    const auto &split = *request.promptCache;
    const bool hasContext = split.volatileContext && !split.volatileContext->trimmed().isEmpty();
    const bool hasStable = split.stableSystem && !split.stableSystem->isEmpty();
    const std::string contextText = hasContext ? (contextPreamble + *split.volatileContext).toStdString() : "";
    const Json contextBlock = {{"type", "text"}, {"text", contextText}};
    const qint64 stableSize = hasStable ? rules.characters(Json(split.stableSystem->toStdString())) : 0;

    bool contextInMessage = false;
    if (hasContext) {
        for (size_t i = request.messages.size(); i-- > 0;) {
            if (request.messages[i].role != u"user") continue;
            converted[i]["content"].insert(converted[i]["content"].begin(), contextBlock);
            contextInMessage = true;
            break;
        }
    }

    Json system = Json::array();
    if (hasStable) {
        Json stable = {{"type", "text"}, {"text", split.stableSystem->toStdString()}};
        if (rules.isCacheable(request.model, stableSize + toolsSize)) stable["cache_control"] = ephemeral;
        system.push_back(std::move(stable));
    }
    if (hasContext && !contextInMessage) system.push_back(contextBlock);
    if (!system.empty()) body["system"] = std::move(system);

    Json messages = merged(converted);
    if (contextInMessage) {
        size_t found = messages.size();
        for (size_t i = 0; i < messages.size() && found == messages.size(); ++i)
            for (const auto &block : messages[i]["content"])
                if (block.contains("text") && block["text"] == contextText) {
                    found = i;
                    break;
                }
        if (found > 0 && found < messages.size()) {
            qint64 before = stableSize + toolsSize;
            for (size_t i = 0; i < found; ++i) before += rules.characters(messages[i]);
            auto &previous = messages[found - 1]["content"];
            if (rules.isCacheable(request.model, before) && previous.is_array() && !previous.empty())
                previous.back()["cache_control"] = ephemeral;
        }
    } else if (!hasContext) {
        qint64 all = stableSize + toolsSize;
        for (const auto &m : messages) all += rules.characters(m);
        if (rules.isCacheable(request.model, all)) body["cache_control"] = ephemeral;
    }
    body["messages"] = std::move(messages);
    return body;
}

QByteArray AnthropicAdapter::serializeBody(const LLMRequest &request, const AnthropicModelRules &rules) {
    const Json body = makeRequestBody(request, rules);
    // A cached prefix must come out byte for byte the same each time: sorted keys.
    if (request.promptCache)
        return QByteArray::fromStdString(text::writeCompactJson(nlohmann::json(body), {.escapeSlashes = false}));
    return QByteArray::fromStdString(text::writeCompactJson(body, {.escapeSlashes = false}));
}

async::AsyncStream<LLMEvent> AnthropicAdapter::stream(const LLMRequest &request, const QString &apiKey) {
    return startProducer([env = m_environment, rules = m_rules, base = m_baseURL, request, apiKey](
                             EventSender out, std::stop_token stop) {
        return produce(out, stop, env, rules, base, request, apiKey);
    });
}

}  // namespace pellix::adapters
