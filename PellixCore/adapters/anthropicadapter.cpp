#include "adapters/anthropicadapter.h"

#include "adapters/adaptererrorbody.h"
#include "adapters/adapterhttperror.h"
#include "adapters/adapterstream.h"
#include "adapters/sselinereader.h"
#include "adapters/streamjson.h"
#include "llm/httpretry.h"
#include "network/urlerror.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QUrl>

#include <map>
#include <stdexcept>

namespace pellix::adapters {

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

namespace od = simdjson::ondemand;

// The counts one usage object gives; absent where it gives none as an integer.
struct UsageCounts {
    std::optional<qint64> input, cacheRead, cacheCreation, cacheCreation1h, output;

    static simdjson::error_code read(od::object object, UsageCounts &counts) {
        for (auto fieldItem : object) {
            od::field field;
            if (auto error = std::move(fieldItem).get(field)) return error;
            const od::raw_json_string key = field.key();
            if (key == "input_tokens") {
                if (auto n = streamjson::integer(field.value())) counts.input = n;
            } else if (key == "cache_read_input_tokens") {
                if (auto n = streamjson::integer(field.value())) counts.cacheRead = n;
            } else if (key == "cache_creation_input_tokens") {
                if (auto n = streamjson::integer(field.value())) counts.cacheCreation = n;
            } else if (key == "output_tokens") {
                if (auto n = streamjson::integer(field.value())) counts.output = n;
            } else if (key == "cache_creation") {
                od::object inner;
                if (field.value().get_object().get(inner)) continue;
                for (auto partItem : inner) {
                    od::field part;
                    if (auto error = std::move(partItem).get(part)) return error;
                    const od::raw_json_string name = part.key();
                    if (name == "ephemeral_1h_input_tokens")
                        if (auto n = streamjson::integer(part.value())) counts.cacheCreation1h = n;
                }
            }
        }
        return simdjson::SUCCESS;
    }
};

// Usage counts of one reply, gathered from message_start and message_delta.
struct UsageAccumulator {
    std::optional<qint64> input, cacheRead, cacheCreation, cacheCreation1h, output;

    void update(const UsageCounts &c) {
        for (auto [field, value] : {std::pair{&input, &c.input}, std::pair{&cacheRead, &c.cacheRead},
                                    std::pair{&cacheCreation, &c.cacheCreation},
                                    std::pair{&cacheCreation1h, &c.cacheCreation1h}, std::pair{&output, &c.output}})
            if (*value) *field = *value;
    }
    // The counts so far, as soon as the reply reports them: an answer stopped, let go or cut
    // before message_stop still says what it used. None when nothing is counted yet.
    std::optional<LLMEvent> usageEvent() const {
        LLMEvent event;
        counts(event);
        if (!event.extraBox.isSet()) return std::nullopt;
        return event;
    }
    LLMEvent stopEvent() const {
        LLMEvent event;
        event.isStop = true;
        counts(event);
        if (cacheRead || cacheCreation) {
            const qint64 write = std::max<qint64>(0, cacheCreation.value_or(0));
            event.extra().cacheUsage = llm::CacheUsage(cacheRead.value_or(0), write,
                                               std::min(write, cacheCreation1h.value_or(0)));
        }
        return event;
    }

private:
    void counts(LLMEvent &event) const {
        const qint64 prompt = input.value_or(0) + cacheRead.value_or(0) + cacheCreation.value_or(0);
        const qint64 completion = output.value_or(0);
        if (prompt > 0) event.extra().promptTokens = prompt;
        if (completion > 0) event.extra().completionTokens = completion;
        if (prompt + completion > 0) event.extra().totalTokens = prompt + completion;
    }
};

// One event of the stream, read field by field in whatever order they come; the type is
// compared as a view, never copied.
struct StreamEvent {
    enum class Kind { other, messageStart, blockStart, blockDelta, blockStop, messageDelta, messageStop };
    Kind kind = Kind::other;
    qint64 index = 0;
    std::optional<UsageCounts> messageUsage;  // message.usage (message_start)
    std::optional<UsageCounts> usage;         // usage (message_delta)
    std::optional<QString> blockType;         // content_block.type, when the block is an object
    bool hasBlock = false;
    QString blockId, blockName;
    enum class DeltaType { other, text, thinking, inputJson };
    bool hasDelta = false;                    // delta is an object
    DeltaType deltaType = DeltaType::other;
    std::optional<QString> thinking, partialJson, text;

    // Type names are compared raw, as keys are (no provider writes them with escapes), so
    // they are never unescaped into the parser's string buffer; the commonest comes first.
    static Kind kindOf(od::raw_json_string type) {
        if (type == "content_block_delta") return Kind::blockDelta;
        if (type == "content_block_start") return Kind::blockStart;
        if (type == "content_block_stop") return Kind::blockStop;
        if (type == "message_start") return Kind::messageStart;
        if (type == "message_delta") return Kind::messageDelta;
        if (type == "message_stop") return Kind::messageStop;
        return Kind::other;
    }

    static simdjson::error_code readBlock(od::object object, StreamEvent &e) {
        e.hasBlock = true;
        e.blockType.reset();
        e.blockId.clear();
        e.blockName.clear();
        for (auto fieldItem : object) {
            od::field field;
            if (auto error = std::move(fieldItem).get(field)) return error;
            const od::raw_json_string key = field.key();
            if (key == "type") e.blockType = streamjson::string(field.value());
            else if (key == "id") e.blockId = streamjson::string(field.value()).value_or(QString());
            else if (key == "name") e.blockName = streamjson::string(field.value()).value_or(QString());
        }
        return simdjson::SUCCESS;
    }

    static simdjson::error_code readDelta(od::object object, StreamEvent &e) {
        e.hasDelta = true;
        for (auto fieldItem : object) {
            od::field field;
            if (auto error = std::move(fieldItem).get(field)) return error;
            const od::raw_json_string key = field.key();
            if (key == "type") {
                od::raw_json_string type;
                e.deltaType = field.value().get_raw_json_string().get(type) ? DeltaType::other
                              : type == "text_delta"                          ? DeltaType::text
                              : type == "thinking_delta"                      ? DeltaType::thinking
                              : type == "input_json_delta"                    ? DeltaType::inputJson
                                                                              : DeltaType::other;
            }
            if (key == "thinking") e.thinking = streamjson::string(field.value());
            else if (key == "partial_json") e.partialJson = streamjson::string(field.value());
            else if (key == "text") e.text = streamjson::string(field.value());
        }
        return simdjson::SUCCESS;
    }

    // Back to nothing read.
    void clear() {
        kind = Kind::other;
        index = 0;
        messageUsage.reset();
        usage.reset();
        blockType.reset();
        hasBlock = false;
        blockId.clear();
        blockName.clear();
        hasDelta = false;
        deltaType = DeltaType::other;
        thinking.reset();
        partialJson.reset();
        text.reset();
    }

    // Reads one payload into e (one event reused for the whole stream, so nothing is built and
    // moved per payload); false for a payload that is not a JSON object or has no string "type".
    static bool read(QByteArrayView payload, StreamEvent &e) {
        e.clear();
        od::document doc;
        if (streamjson::iterate(payload).get(doc)) return false;
        od::object object;
        if (doc.get_object().get(object)) return false;
        bool typed = false;
        for (auto fieldItem : object) {
            od::field field;
            if (std::move(fieldItem).get(field)) return false;
            const od::raw_json_string key = field.key();
            if (key == "type") {
                od::raw_json_string type;
                typed = !field.value().get_raw_json_string().get(type);
                e.kind = typed ? kindOf(type) : Kind::other;
            } else if (key == "index") {
                e.index = streamjson::integer(field.value()).value_or(0);
            } else if (key == "message") {
                od::object message;
                if (field.value().get_object().get(message)) continue;
                for (auto partItem : message) {
                    od::field part;
                    if (std::move(partItem).get(part)) return false;
                    const od::raw_json_string name = part.key();
                    if (name != "usage") continue;
                    od::object usage;
                    if (part.value().get_object().get(usage)) continue;
                    e.messageUsage.emplace();
                    if (UsageCounts::read(usage, *e.messageUsage)) return false;
                }
            } else if (key == "usage") {
                od::object usage;
                if (field.value().get_object().get(usage)) continue;
                e.usage.emplace();
                if (UsageCounts::read(usage, *e.usage)) return false;
            } else if (key == "content_block") {
                od::object block;
                if (field.value().get_object().get(block)) {
                    e.hasBlock = false;
                    continue;
                }
                if (readBlock(block, e)) return false;
            } else if (key == "delta") {
                od::object delta;
                if (field.value().get_object().get(delta)) {
                    e.hasDelta = false;
                    continue;
                }
                e.deltaType = DeltaType::other;
                e.thinking.reset();
                e.partialJson.reset();
                e.text.reset();
                if (readDelta(delta, e)) return false;
            }
        }
        if (!typed || !streamjson::atEnd(doc)) return false;
        return true;
    }
};

std::vector<llm::LLMToolCall> positioned(int index, llm::LLMToolCall call) {
    std::vector<llm::LLMToolCall> calls(size_t(index) + 1);
    calls.back() = std::move(call);
    return calls;
}

// A reply to "stream": false is one JSON message, read within 16 MiB; its blocks become the
// events the stream would have carried. Throws when it is no message or was cut.
QCoro::Task<std::vector<LLMEvent>> readWholeMessage(network::HttpBodyStreamPtr body, std::stop_token stop) {
    constexpr qint64 maxMessageBytes = 16 * 1024 * 1024;
    QByteArray whole;
    while (!stop.stop_requested()) {
        std::optional<QByteArray> piece = co_await body->nextChunk();
        if (!piece) break;
        if (whole.size() + piece->size() > maxMessageBytes) {
            body->cancel();
            throw llm::StreamInterrupted(QStringLiteral("anthropic"));
        }
        whole.append(*piece);
    }
    std::vector<LLMEvent> events;
    if (stop.stop_requested()) co_return events;
    const auto message = text::Json::parse(whole.constBegin(), whole.constEnd(), nullptr, false);
    if (!message.is_object() || !message.contains("content") || !message["content"].is_array())
        throw URLError(URLErrorKind::badServerResponse);
    const auto textOf = [](const text::Json &block, const char *key) {
        const auto found = block.find(key);
        return found != block.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
    };
    int index = 0;
    for (const auto &block : message["content"]) {
        if (!block.is_object()) continue;
        const QString type = textOf(block, "type");
        LLMEvent e;
        if (type == u"text") {
            e.tokenDelta = textOf(block, "text");
        } else if (type == u"thinking") {
            e.extra().thinkingDelta = textOf(block, "thinking");
        } else if (type == u"tool_use") {
            const auto input = block.find("input");
            const QString arguments = input != block.end() && input->is_object()
                                          ? QString::fromStdString(text::writeCompactJson(*input, {.escapeSlashes = false}))
                                          : QStringLiteral("{}");
            e.extra().toolCalls = positioned(index, {textOf(block, "id"), textOf(block, "name"), arguments});
        } else {
            ++index;
            continue;
        }
        events.push_back(std::move(e));
        ++index;
    }
    UsageAccumulator usage;
    if (const auto counts = message.find("usage"); counts != message.end() && counts->is_object()) {
        const auto count = [&](const char *key) -> std::optional<qint64> {
            const auto n = counts->find(key);
            return n != counts->end() && n->is_number_integer() ? std::optional<qint64>(n->get<qint64>()) : std::nullopt;
        };
        usage.update({count("input_tokens"), count("cache_read_input_tokens"), count("cache_creation_input_tokens"),
                      std::nullopt, count("output_tokens")});
    }
    events.push_back(usage.stopEvent());
    co_return events;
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
    network::HttpRequest first = makeHttp(url, apiKey, AnthropicAdapter::serializeBody(request, rules));
    capReply(first, request);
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
        network::HttpRequest resend = makeHttp(url, apiKey, AnthropicAdapter::serializeBody(plain, rules));
        capReply(resend, plain);
        body = co_await llm::HTTPRetry::bytes(resend, *env.transport, env.retryPolicy, env.sleep, env.random, onRetry, stop,
                                              env.clock.get());
        status = body->response().status;
    }
    if (status != 200) {
        const QString text = co_await AdapterErrorBody::read(body, secrets);
        throw AdapterHTTPError::fromStatus(QStringLiteral("AnthropicAdapter"), status, text);
    }

    // A server that honours "stream": false answers with one message and no events: a finished
    // reply, not an interrupted stream.
    if (body->response().headers.value("Content-Type").value_or(QByteArray()).startsWith("application/json")) {
        auto reading = readWholeMessage(body, stop);
        auto events = co_await std::move(reading);
        if (stop.stop_requested()) co_return;
        for (auto &e : events) out.send(std::move(e));
        out.finish();
        co_return;
    }

    using Kind = StreamEvent::Kind;
    UsageAccumulator usage;
    std::map<int, QString> blockTypes;
    std::map<int, std::pair<QString, QString>> tools;  // id, name
    bool sawStop = false;
    SSELineReader reader(body);
    EventBatch batch(out);
    StreamEvent event;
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
        if (!StreamEvent::read(*data, event)) continue;
        const int index = llm::LLMToolCall::clampedIndex(event.index);

        if (event.kind == Kind::messageStart) {
            if (event.messageUsage) {
                usage.update(*event.messageUsage);
                if (auto counted = usage.usageEvent()) batch.add(std::move(*counted), 0);
            }
        } else if (event.kind == Kind::blockStart) {
            if (!event.hasBlock || !event.blockType) continue;
            const QString &kind = *event.blockType;
            blockTypes[index] = kind;
            if (kind == u"tool_use") {
                tools[index] = {event.blockId, event.blockName};
                LLMEvent e;
                e.extra().toolCalls = positioned(index, {event.blockId, event.blockName, QString()});
                batch.add(std::move(e), data->size());
            }
        } else if (event.kind == Kind::blockDelta) {
            if (!event.hasDelta) continue;
            using DeltaType = StreamEvent::DeltaType;
            const DeltaType deltaType = event.deltaType;
            LLMEvent e;
            if (deltaType == DeltaType::thinking && event.thinking) {
                e.extra().thinkingDelta = std::move(*event.thinking);
            } else if (deltaType == DeltaType::inputJson && event.partialJson) {
                const auto stored = tools.find(index);
                const auto [id, name] = stored != tools.end() ? stored->second : std::pair<QString, QString>{};
                e.extra().toolCalls = positioned(index, {id, name, std::move(*event.partialJson)});
            } else if (const auto block = blockTypes.find(index);
                       event.text && block != blockTypes.end() && block->second == u"thinking") {
                e.extra().thinkingDelta = std::move(*event.text);
            } else if (deltaType == DeltaType::text && event.text) {
                e.tokenDelta = std::move(*event.text);
            } else {
                continue;  // signature deltas and the like
            }
            batch.add(std::move(e), data->size());
        } else if (event.kind == Kind::blockStop) {
            blockTypes.erase(index);
        } else if (event.kind == Kind::messageDelta) {
            if (event.usage) {
                usage.update(*event.usage);
                if (auto counted = usage.usageEvent()) batch.add(std::move(*counted), 0);
            }
        } else if (event.kind == Kind::messageStop) {
            sawStop = true;
            batch.add(usage.stopEvent(), 0);
        }
        if (batch.full()) {
            auto putting = batch.put();
            co_await std::move(putting);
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
