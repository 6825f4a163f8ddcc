#include "adapters/openrouteradapter.h"

#include "adapters/adaptererrorbody.h"
#include "adapters/adapterhttperror.h"
#include "adapters/adapterstream.h"
#include "adapters/openaiwire.h"
#include "adapters/sselinereader.h"
#include "llm/httpretry.h"

#include <QUrl>

namespace pellix::adapters {

namespace {

struct Run {
    AdapterEnvironment env;
    network::HttpRequest http;
    std::exception_ptr buildError;
    QString apiKey;
};

// Every failure is thrown; the producer wrapper turns it into the stream's error, or into a
// quiet end once the consumer has gone.
QCoro::Task<void> produce(Run run, EventSender out, std::stop_token stop) {
    if (run.buildError) std::rethrow_exception(run.buildError);
    if (stop.stop_requested()) co_return;

    network::HttpBodyStreamPtr body =
        co_await openReplyBody(run.http, run.env, out, run.apiKey, OpenRouterAdapter::errorDomain, stop);

    SSELineReader reader(body);
    EventBatch batch(out);
    openaiwire::ChunkReader chunks(openaiwire::ReasoningOrder::reasoningContentFirst);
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
        if (!payload) throw llm::StreamInterrupted(QStringLiteral("openrouter"));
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
        // OpenRouter reports the counts on its last chunk (with empty choices or beside the
        // finish reason), but any chunk's are taken as they come.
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

}  // namespace

OpenRouterAdapter::OpenRouterAdapter(QString, QString baseURL, AdapterEnvironment environment,
                                     std::optional<std::chrono::milliseconds> requestTimeout)
    : m_baseURL(baseURL.isEmpty() ? defaultBaseURL : std::move(baseURL)),
      m_environment(environment.resolved()),
      m_requestTimeout(requestTimeout.value_or(defaultTimeout)) {}

network::HttpRequest OpenRouterAdapter::buildRequest(const llm::LLMRequest &request, const QString &apiKey) const {
    network::HttpRequest http = openaiwire::chatCompletionsPost(m_baseURL, m_requestTimeout, apiKey);
    http.headers.add("HTTP-Referer", refererURL);
    http.headers.add("X-Title", "Pellix");

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["messages"] = openaiwire::messages(request);
    body["model"] = request.model.toStdString();
    body["stream"] = true;
    // The counts on the last chunk: sent by default today, asked for as OpenRouter documented it.
    body["usage"] = {{"include", true}};
    if (auto tools = openaiwire::tools(request)) body["tools"] = std::move(*tools);
    if (const auto &g = request.generation) {
        if (g->temperature) body["temperature"] = *g->temperature;
        if (g->topP) body["top_p"] = *g->topP;
        if (g->maxTokens) body["max_tokens"] = *g->maxTokens;
        if (g->reasoningEffort) body["reasoning"] = {{"effort", llm::rawValue(*g->reasoningEffort).toStdString()}};
    }
    http.body = QByteArray::fromStdString(body.dump());
    capReply(http, request);
    return http;
}

async::AsyncStream<llm::LLMEvent> OpenRouterAdapter::stream(const llm::LLMRequest &request, const QString &apiKey) {
    Run run{m_environment, {}, nullptr, apiKey};
    try {
        run.http = buildRequest(request, apiKey);
    } catch (...) {
        run.buildError = std::current_exception();
    }
    return startProducer([run = std::move(run)](EventSender out, std::stop_token stop) {
        return produce(run, std::move(out), stop);
    });
}

}  // namespace pellix::adapters
