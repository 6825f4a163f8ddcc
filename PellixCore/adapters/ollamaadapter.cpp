#include "adapters/ollamaadapter.h"

#include "adapters/adaptererrorbody.h"
#include "adapters/adapterhttperror.h"
#include "adapters/adapterstream.h"
#include "adapters/adapterurl.h"
#include "adapters/streamjson.h"
#include "async/exceptions.h"

#include "lan/networklocality.h"
#include "llm/httpretry.h"
#include "network/urlerror.h"
#include "text/textutil.h"
#include "text/json.h"

#include <QUrl>

namespace pellix::adapters {

namespace {

// Plain http to a public host would carry the prompt across the internet in clear text.
class OllamaInsecureAddress : public std::runtime_error {
public:
    OllamaInsecureAddress() : std::runtime_error("plain http to a public Ollama host") {}
};

namespace od = simdjson::ondemand;

// What one line of the stream says, read on demand into one StreamLine kept for the whole
// stream. Tool calls are rare and their arguments are re-written as JSON text, so a line that
// has them is read again as a tree.
struct StreamLine {
    bool hasMessage = false;  // "message" is an object
    QString content;
    std::optional<QString> thinking;
    bool hasToolCalls = false;
    bool done = false;

    static simdjson::error_code readMessage(od::object message, StreamLine &line) {
        line.hasMessage = true;
        line.content.clear();
        line.thinking.reset();
        line.hasToolCalls = false;
        for (auto fieldItem : message) {
            od::field field;
            if (auto error = std::move(fieldItem).get(field)) return error;
            const od::raw_json_string key = field.key();
            if (key == "content") line.content = streamjson::string(field.value()).value_or(QString());
            else if (key == "thinking") line.thinking = streamjson::string(field.value());
            else if (key == "tool_calls") line.hasToolCalls = true;
        }
        return simdjson::SUCCESS;
    }

    // False for a line that is not a JSON object.
    static bool read(QByteArrayView bytes, StreamLine &line) {
        line.hasMessage = false;
        line.content.clear();
        line.thinking.reset();
        line.hasToolCalls = false;
        line.done = false;
        od::document doc;
        if (streamjson::iterate(bytes).get(doc)) return false;
        od::object object;
        if (doc.get_object().get(object)) return false;
        for (auto fieldItem : object) {
            od::field field;
            if (std::move(fieldItem).get(field)) return false;
            const od::raw_json_string key = field.key();
            if (key == "message") {
                od::object message;
                if (field.value().get_object().get(message)) {
                    line.hasMessage = false;
                    continue;
                }
                if (readMessage(message, line)) return false;
            } else if (key == "done") {
                bool done = false;
                line.done = !field.value().get_bool().get(done) && done;
            }
        }
        return streamjson::atEnd(doc);
    }
};

std::optional<std::vector<llm::LLMToolCall>> toolCallsOf(const nlohmann::json &message) {
    auto it = message.find("tool_calls");
    if (it == message.end() || !it->is_array()) return std::nullopt;
    std::vector<llm::LLMToolCall> calls;
    for (const auto &element : *it) {
        if (!element.is_object()) continue;
        auto fn = element.find("function");
        if (fn == element.end() || !fn->is_object()) continue;
        llm::LLMToolCall call;
        auto name = fn->find("name");
        if (name != fn->end() && name->is_string()) call.name = QString::fromStdString(name->get<std::string>());
        auto args = fn->find("arguments");
        nlohmann::json arguments = (args != fn->end() && args->is_object()) ? *args : nlohmann::json::object();
        call.arguments = QString::fromStdString(text::writeCompactJson(arguments, {.escapeSlashes = false}));
        call.id = text::makeUUIDString();
        calls.push_back(std::move(call));
    }
    if (calls.empty()) return std::nullopt;
    return calls;
}

LLMEvent textEvent(const QString &text) {
    LLMEvent event;
    event.tokenDelta = text;
    return event;
}

LLMEvent stopEvent() {
    LLMEvent event;
    event.isStop = true;
    return event;
}

QCoro::Task<void> produce(EventSender out, std::stop_token stop, AdapterEnvironment env, LLMRequest request,
                          QString address) {
    const QString baseURL = OllamaAdapter::normalizedBaseURL(address);
    std::exception_ptr failure;
    bool finished = false;
    try {
        const QUrl url(baseURL + QStringLiteral("/api/chat"), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http" && url.scheme() != u"https"))
            throw URLError(URLErrorKind::badURL);
        if (url.scheme() == u"http" &&
            lan::NetworkLocalityClassifier::classify(url.host()) == lan::NetworkLocality::publicInternet)
            throw OllamaInsecureAddress();

        network::HttpRequest http;
        http.url = url;
        http.method = "POST";
        http.headers.add("Content-Type", "application/json");
        http.idleTimeout = std::chrono::seconds(120);
        http.body = QByteArray::fromStdString(
            text::writeCompactJson(OllamaAdapter::makeRequestBody(request), {.escapeSlashes = false}));
        capReply(http, request);

        if (stop.stop_requested()) throw URLError(URLErrorKind::cancelled);
        // Named, not temporaries: arguments of a co_await expression are kept out of the frame.
        const auto onRetry = retryAnnouncer(out);
        auto body = co_await llm::HTTPRetry::bytes(http, *env.transport, env.retryPolicy, env.sleep, env.random,
                                                   onRetry, stop, env.clock.get());

        const int status = body->response().status;
        if (status != 200) {
            const QStringList noSecrets;
            const QString text = co_await AdapterErrorBody::read(body, noSecrets);
            throw AdapterHTTPError(QStringLiteral("OllamaAdapter"), status,
                                   QStringLiteral("Ollama error (%1): %2").arg(status).arg(text));
        }

        EventBatch batch(out);
        StreamLine line;
        while (!stop.stop_requested()) {
            // A line already buffered is read in place; only a wait makes a coroutine frame.
            std::optional<QByteArray> owned;
            std::optional<QByteArrayView> bytes = body->bufferedLineView();
            if (!bytes) {
                if (!batch.empty()) {
                    auto putting = batch.put();
                    co_await std::move(putting);
                    if (stop.stop_requested()) break;
                }
                owned = co_await body->nextLine();
                if (owned) bytes = QByteArrayView(*owned);
            }
            if (!bytes) break;
            if (!StreamLine::read(*bytes, line) || !line.hasMessage) continue;

            QString &content = line.content;
            std::optional<QString> &thinking = line.thinking;
            std::optional<std::vector<llm::LLMToolCall>> calls;
            if (line.hasToolCalls) {
                const auto parsed = text::parseJson(bytes->toByteArray());
                if (parsed && parsed->is_object())
                    if (auto message = parsed->find("message"); message != parsed->end() && message->is_object())
                        calls = toolCallsOf(*message);
            }
            const bool done = line.done;

            if (calls || !content.isEmpty() || thinking) {
                LLMEvent event;
                event.tokenDelta = std::move(content);
                event.isStop = done;
                if (calls) event.extra().toolCalls = std::move(calls);
                if (thinking && !thinking->isEmpty()) event.extra().thinkingDelta = std::move(thinking);
                batch.add(std::move(event), bytes->size());
            } else if (done) {
                batch.add(stopEvent(), 0);
            }
            if (done || batch.full()) {
                auto putting = batch.put();
                co_await std::move(putting);
            }
            if (done) {
                finished = true;
                break;
            }
        }
        // Lines that ran out before the done line are a cut reply, not a finished one.
        if (!finished && !stop.stop_requested()) throw llm::StreamInterrupted(QStringLiteral("ollama"));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure && !stop.stop_requested()) {
        LLMEvent message = textEvent(OllamaAdapter::failureMessage(failure, request.model, baseURL));
        message.isFailureNotice = true;
        out.send(std::move(message));
        out.send(stopEvent());
    }
    out.finish();
}

}  // namespace

OllamaAdapter::OllamaAdapter(AdapterEnvironment environment, QString address)
    : m_environment(environment.resolved()), m_address(std::move(address)) {}

QString OllamaAdapter::normalizedBaseURL(const QString &address) {
    QString text = address.trimmed();
    if (text.isEmpty()) return defaultBaseURL;
    text = text::withWebScheme(text);
    while (text.endsWith(u'/')) text.chop(1);
    return text;
}

Json OllamaAdapter::makeRequestBody(const LLMRequest &request) {
    Json messages = Json::array();
    if (request.systemPrompt && !request.systemPrompt->isEmpty())
        messages.push_back({{"role", "system"}, {"content", request.systemPrompt->toStdString()}});
    for (const auto &m : request.messages) {
        Json object = {{"role", m.role.toStdString()}, {"content", m.content.toStdString()}};
        if (m.toolCallId) object["tool_call_id"] = m.toolCallId->toStdString();
        if (m.toolCalls) {
            Json calls = Json::array();
            for (const auto &call : *m.toolCalls) {
                auto args = parseObjectOrArray(call.arguments);
                if (!args || !args->is_object()) continue;
                calls.push_back({{"function", {{"name", call.name.toStdString()}, {"arguments", *args}}}});
            }
            object["tool_calls"] = std::move(calls);
        }
        Json images = Json::array();
        if (m.attachments)
            for (const auto &a : *m.attachments)
                if (a.mimeType.startsWith(u"image/")) images.push_back(a.data.toStdString());
        if (!images.empty()) object["images"] = std::move(images);
        messages.push_back(std::move(object));
    }

    Json body = Json::object();
    body["model"] = request.model.toStdString();
    body["messages"] = std::move(messages);
    body["stream"] = true;
    if (request.tools && !request.tools->empty()) {
        Json tools = Json::array();
        for (const auto &tool : *request.tools) tools.push_back(tool.toJson());
        body["tools"] = std::move(tools);
    }
    if (const auto &g = request.generation) {
        Json options = Json::object();
        if (g->temperature) options["temperature"] = *g->temperature;
        if (g->topP) options["top_p"] = *g->topP;
        if (g->maxTokens) options["num_predict"] = *g->maxTokens;
        if (!options.empty()) body["options"] = std::move(options);
        if (g->reasoningEffort) body["think"] = llm::rawValue(*g->reasoningEffort).toStdString();
    }
    return body;
}

QString OllamaAdapter::cannotConnectText(const QString &baseURL) {
    return QStringLiteral("⚠️ **Cannot Connect to Ollama**\n\nUnable to reach Ollama at **") + baseURL +
           QStringLiteral("**.\n\n**To fix:**\n1. Make sure Ollama is running (`ollama serve`)\n"
                          "2. Check the host URL in **Settings → Providers → Local Server**\n"
                          "3. If using a remote server, ensure it's reachable from this network");
}

QString OllamaAdapter::timedOutText() {
    return QStringLiteral("⚠️ **Ollama Timed Out**\n\nThe model took too long to respond. This usually means:\n"
                          "1. The model is still loading into memory (try again in a few seconds)\n"
                          "2. The server is overloaded\n3. The model is too large for the server's hardware");
}

QString OllamaAdapter::modelNotFoundText(const QString &model) {
    return QStringLiteral("⚠️ **Model Not Found**\n\nThe selected model is not available on your Ollama server.\n\n"
                          "**To fix:**\nRun `ollama pull ") +
           model + QStringLiteral("` on your server, then try again.");
}

QString OllamaAdapter::insecureAddressText() {
    return QStringLiteral("Plain http is used only for an Ollama server on this computer or the local network. "
                          "Use an https address for a server on the internet.");
}

QString OllamaAdapter::failureMessage(const std::exception_ptr &error, const QString &model, const QString &baseURL) {
    if (const auto e = async::exceptionAs<URLError>(error)) {
        switch (e->kind()) {
        case URLErrorKind::cannotConnectToHost:
        case URLErrorKind::networkConnectionLost:
        case URLErrorKind::cannotFindHost:
            return cannotConnectText(failureDisplayURL(baseURL));
        case URLErrorKind::timedOut:
            return timedOutText();
        default:
            return QStringLiteral("⚠️ **Ollama Connection Error**\n\n") + e->description();
        }
    }
    if (async::holds<OllamaInsecureAddress>(error))
        return QStringLiteral("⚠️ **Ollama Connection Error**\n\n") + insecureAddressText();
    if (const auto e = async::exceptionAs<AdapterHTTPError>(error)) {
        if (e->domain() != u"OllamaAdapter") return QStringLiteral("⚠️ **Ollama Error**\n\n") + e->description();
        if (e->code() == 404) return modelNotFoundText(model);
        return QStringLiteral("⚠️ **Ollama Error (%1)**\n\n").arg(e->code()) + e->description();
    }
    return QStringLiteral("⚠️ **Ollama Error**\n\n") + QString::fromStdString(async::exceptionMessage(error).value_or(""));
}

async::AsyncStream<LLMEvent> OllamaAdapter::stream(const LLMRequest &request, const QString &apiKey) {
    const QString address = apiKey.trimmed().isEmpty() ? m_address : apiKey;
    return startProducer([env = m_environment, request, address](EventSender out, std::stop_token stop) {
        return produce(out, stop, env, request, address);
    });
}

}  // namespace pellix::adapters
