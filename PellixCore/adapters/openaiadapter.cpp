#include "adapters/openaiadapter.h"

#include "adapters/adaptererrorbody.h"
#include "adapters/adapterhttperror.h"
#include "adapters/adapterstream.h"
#include "adapters/adapterurl.h"
#include "adapters/openaiwire.h"
#include "adapters/sselinereader.h"
#include "adapters/streamjson.h"
#include "async/exceptions.h"
#include "async/poolwork.h"
#include "llm/httpretry.h"

#include <QUrl>

namespace pellix::adapters {

namespace {

struct Run {
    QString providerId;
    QString baseURL;
    AdapterEnvironment env;
    network::HttpRequest http;
    std::exception_ptr buildError;
    QString apiKey;
};

bool isOpenAI(const QString &id) { return id == QLatin1String("openai"); }

struct Completion {
    std::optional<openaiwire::Chunk> chunk;
    bool cut = false;  // the body went past the limit; what came before it was read
};

// A whole completion, read within OpenAIAdapter::maxCompletionBytes: past it the transfer is
// stopped and the part that came is closed and read. A large one is parsed on the pool.
QCoro::Task<Completion> readCompletion(network::HttpBodyStreamPtr body, std::stop_token stop) {
    QByteArray whole;
    bool cut = false;
    while (!stop.stop_requested()) {
        std::optional<QByteArray> piece = co_await body->nextChunk();
        if (!piece) break;
        const qint64 room = OpenAIAdapter::maxCompletionBytes - whole.size();
        if (piece->size() > room) {
            whole.append(piece->first(room));
            cut = true;
            body->cancel();
            break;
        }
        whole.append(*piece);
    }
    if (stop.stop_requested()) co_return Completion{};
    std::function<Completion()> parse = [whole = std::move(whole), cut]() mutable {
        Completion completion{std::nullopt, cut};
        if (cut) {
            const std::optional<QByteArray> closed = streamjson::closedPrefix(whole);
            whole.clear();
            if (closed) completion.chunk = openaiwire::parseCompletion(*closed, openaiwire::ReasoningOrder::reasoningObjectFirst);
        } else {
            completion.chunk = openaiwire::parseCompletion(whole, openaiwire::ReasoningOrder::reasoningObjectFirst);
        }
        return completion;
    };
    if (whole.size() <= OpenAIAdapter::inlineParseBytes) co_return parse();
    auto parsing = async::onPool<Completion>(std::move(parse));
    co_return co_await std::move(parsing);
}

// Everything up to the end of the reply; throws what ends it badly.
QCoro::Task<void> exchange(const Run &run, EventSender &out, std::stop_token stop) {
    if (run.buildError) std::rethrow_exception(run.buildError);
    if (stop.stop_requested()) co_return;

    network::HttpBodyStreamPtr body =
        co_await openReplyBody(run.http, run.env, out, run.apiKey, OpenAIAdapter::errorDomain, stop);

    // A server that honours "stream": false answers with one JSON completion and no events;
    // it is a finished reply, not an interrupted stream.
    if (body->response().headers.value("Content-Type").value_or(QByteArray()).startsWith("application/json")) {
        auto reading = readCompletion(body, stop);
        auto completion = co_await std::move(reading);
        if (stop.stop_requested()) co_return;
        if (!completion.chunk) throw network::URLError(URLErrorKind::badServerResponse);
        if (completion.chunk->delta) out.send(std::move(*completion.chunk->delta));
        const auto &usage = completion.chunk->usage;
        // A completion past the limit keeps what it held, and is no finished answer; what it
        // reported using still counts.
        if (completion.cut) {
            if (usage) {
                llm::LLMEvent counted;
                usage->writeTo(counted);
                out.send(std::move(counted));
            }
            throw llm::StreamInterrupted(run.providerId);
        }
        llm::LLMEvent final;
        final.isStop = true;
        if (usage) usage->writeTo(final);
        out.send(std::move(final));
        out.finish();
        co_return;
    }

    SSELineReader reader(body);
    EventBatch batch(out);
    openaiwire::ChunkReader chunks(openaiwire::ReasoningOrder::reasoningObjectFirst);
    openaiwire::Usage usage;
    for (;;) {
        if (stop.stop_requested()) co_return;
        // A view of a line already buffered; only when none is, a copy that was waited for.
        std::optional<QByteArray> owned;
        std::optional<QByteArrayView> payload = reader.bufferedPayload();
        if (!payload) {
            if (!batch.empty()) {
                auto putting = batch.put();
                co_await std::move(putting);
                if (stop.stop_requested()) co_return;
            }
            owned = co_await reader.nextData();
            if (stop.stop_requested()) co_return;
            if (owned) payload = QByteArrayView(*owned);
        }
        if (!payload) throw llm::StreamInterrupted(run.providerId);
        if (*payload == QByteArrayView("[DONE]")) {
            llm::LLMEvent final;
            final.isStop = true;
            usage.writeTo(final);
            batch.add(std::move(final), 0);
            auto putting = batch.put();
            co_await std::move(putting);
            out.finish();
            co_return;
        }
        if (!chunks.read(*payload)) continue;
        openaiwire::Chunk &chunk = chunks.chunk();
        if (auto counted = usage.take(chunk.usage)) batch.add(std::move(*counted), 0);
        if (!chunk.delta) continue;
        batch.add(std::move(*chunk.delta), payload->size());
        if (batch.full()) {
            auto putting = batch.put();
            co_await std::move(putting);
        }
    }
}

QCoro::Task<void> produce(Run run, EventSender out, std::stop_token stop) {
    std::exception_ptr error;
    try {
        co_await exchange(run, out, stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error || stop.stop_requested()) co_return;
    // Custom servers get their connection failures as readable reply text; everything else,
    // and every failure against "openai", ends the stream with the error itself.
    const auto urlError = async::exceptionAs<URLError>(error);
    if (isOpenAI(run.providerId) || !urlError) std::rethrow_exception(error);
    sendFailureNotice(out, OpenAIAdapter::failureText(*urlError, run.baseURL));
    out.finish();
}

}  // namespace

OpenAIAdapter::OpenAIAdapter(QString providerId, QString baseURL, AdapterEnvironment environment,
                             std::optional<std::chrono::milliseconds> requestTimeout)
    : m_providerId(std::move(providerId)),
      m_baseURL(std::move(baseURL)),
      m_environment(environment.resolved()),
      m_requestTimeout(requestTimeout.value_or(isOpenAI(m_providerId) ? openAITimeout : customTimeout)) {}

network::HttpRequest OpenAIAdapter::buildRequest(const llm::LLMRequest &request, const QString &apiKey) const {
    network::HttpRequest http = openaiwire::chatCompletionsPost(m_baseURL, m_requestTimeout, apiKey);

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["model"] = request.model.toStdString();
    body["messages"] = openaiwire::messages(request);
    body["stream"] = request.stream;
    if (request.stream) body["stream_options"] = {{"include_usage", true}};
    if (auto tools = openaiwire::tools(request)) body["tools"] = std::move(*tools);
    if (const auto &g = request.generation) {
        if (g->temperature) body["temperature"] = *g->temperature;
        if (g->topP) body["top_p"] = *g->topP;
        if (g->maxTokens) body[isOpenAI(m_providerId) ? "max_completion_tokens" : "max_tokens"] = *g->maxTokens;
        if (g->reasoningEffort && isOpenAI(m_providerId))
            body["reasoning_effort"] = llm::rawValue(*g->reasoningEffort).toStdString();
    }
    http.body = QByteArray::fromStdString(body.dump());
    capReply(http, request);
    return http;
}

async::AsyncStream<llm::LLMEvent> OpenAIAdapter::stream(const llm::LLMRequest &request, const QString &apiKey) {
    Run run{m_providerId, m_baseURL, m_environment, {}, nullptr, apiKey};
    try {
        run.http = buildRequest(request, apiKey);
    } catch (...) {
        run.buildError = std::current_exception();
    }
    return startProducer([run = std::move(run)](EventSender out, std::stop_token stop) {
        return produce(run, std::move(out), stop);
    });
}

QString OpenAIAdapter::failureText(const URLError &error, const QString &baseURL) {
    switch (error.kind()) {
    case URLErrorKind::timedOut:
        return QStringLiteral(
            "⚠️ **Request Timed Out**\n\nThe model took too long to respond. This usually means:\n"
            "1. The model is loading into GPU memory (try again in ~30 seconds)\n"
            "2. The server is processing a large context\n"
            "3. The model may be too large for the available hardware\n\n"
            "**Tip:** First requests after a model switch are slower.");
    case URLErrorKind::cannotConnectToHost:
    case URLErrorKind::networkConnectionLost:
    case URLErrorKind::cannotFindHost:
        return QStringLiteral("⚠️ **Cannot Connect to Server**\n\nUnable to reach the LLM provider at **") +
               failureDisplayURL(baseURL) +
               QStringLiteral(
                   "**.\n\n**To fix:**\n1. Make sure the server is running\n"
                   "2. Check the Base URL in **Settings → Providers**\n"
                   "3. If using a local server, ensure it's reachable from this device");
    default:
        return QStringLiteral("⚠️ **Connection Error**\n\n") + error.description();
    }
}

}  // namespace pellix::adapters
