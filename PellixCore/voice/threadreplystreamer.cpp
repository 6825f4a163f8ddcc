/*
 * Streams a model's answer to a conversation as text with the thinking parts taken out. The caller
 * gets its stream at once, while a coroutine on the main thread checks consent, waits for a paid
 * turn, reads the key and only then contacts the provider. Each event passes through
 * ThinkingFilter, which holds back text that may be part of a tag. Usage is recorded before the
 * stream is ended or failed, while the paid turn is still held.
 */
#include "voice/threadreplystreamer.h"

#include "async/taskhandle.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "llm/streamedtext.h"
#include "providerdefaults/providerkey.h"
#include "providers/llmclientfactory.h"
#include "text/textutil.h"

#include <stdexcept>

namespace pellix::voice {

namespace {

const QString openTag = QStringLiteral("<think>");
const QString closeTag = QStringLiteral("</think>");

// The longest ending of text, at most limit characters, that begins tag.
QString partialTagAtEnd(const QString &text, const QString &tag, qsizetype limit) {
    // Tries the longest ending first: for "a <th" and the opening tag the answer is "<th". Callers
    // limit it to one less than the tag's length, having already looked for the whole tag.
    for (qsizetype n = std::min(limit, text.size()); n > 0; --n) {
        const QStringView ending = QStringView(text).right(n);
        if (QStringView(tag).startsWith(ending)) return ending.toString();
    }
    return {};
}

class NoClientError : public std::runtime_error {
public:
    NoClientError() : std::runtime_error("No model provider is set up for this conversation.") {}
};

// Takes its arguments by value, so the coroutine owns them across every suspension.
QCoro::Task<void> produce(async::AsyncSender<QString> out, std::shared_ptr<llm::LLMClient> client,
                          llm::LLMRequest request, QString providerId, ThreadReplyStreamer::PaidTurn paidTurn,
                          ThreadReplyStreamer::Services services) {
    const std::stop_token stop = out.stopToken();
    // Comes before the paid turn and the key, so a refusal here costs nothing and sends nothing.
    if (services.consent && services.consent->isCloudProvider(providerId) && !services.consent->hasConsented()) {
        out.fail(budget::AIConsentManager::ConsentRequiredError(providerId));
        co_return;
    }
    // Held until this reply's usage is recorded.
    std::shared_ptr<void> turn;
    if (paidTurn) {
        auto waiting = paidTurn(stop);
        auto given = co_await std::move(waiting);
        if (given.refusal) {
            out.fail(budget::BudgetGate::BudgetExceededError(*given.refusal));
            co_return;
        }
        // The consumer may have gone away during the wait. The holder is then released with given,
        // and no request is made.
        if (stop.stop_requested()) co_return;
        turn = std::move(given.holder);
    }
    if (!client) {
        out.fail(NoClientError());
        co_return;
    }
    // Read on the keychain's own thread: a slow Secret Service must not freeze the window.
    auto reading = providers::readProviderAPIKey(services.apiKeys, providerId);
    const QString key = co_await std::move(reading);
    if (stop.stop_requested()) co_return;
    auto events = client->stream(request, key);
    ThinkingFilter filter;
    // Kept instead of being reported at once, so that the usage is recorded first.
    std::exception_ptr error;
    llm::TokenCounts reported;
    try {
        for (;;) {
            auto event = co_await events.next(stop);
            // Counted even when a stop came with it: what the provider reported was used.
            if (event) reported.note(*event);
            if (stop.stop_requested()) break;  // the consumer went away: end quietly
            if (!event) break;
            // The event that ends the reply can carry text too, so its text is sent before the
            // loop looks at isStop.
            const QString text = filter.push(event->tokenDelta);
            if (!text.isEmpty()) out.send(text);
            if (event->isStop) break;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A reply cut short or failed was paid for as far as it went.
    if (reported.any() && services.recordUsage)
        services.recordUsage(providerId, request.model, reported.promptTokens, reported.completionTokens,
                             reported.totalTokens);
    if (stop.stop_requested()) co_return;
    if (error) {
        out.fail(error);
        co_return;
    }
    // With the stream over, a held "<th" can no longer become a tag and is sent as ordinary text.
    // Inside a thinking part the held text is the start of a closing tag and is dropped.
    if (!filter.insideThinking() && !filter.heldBack().isEmpty()) out.send(filter.heldBack());
    out.finish();
}

}  // namespace

// Returns the text that is certain to be outside a thinking part. "Hi <th" gives "Hi " and holds
// "<th"; a following "ink>x</think>there" completes the tag, drops the "x" and gives "there".
QString ThinkingFilter::push(const QString &delta) {
    QString text = m_held + delta;
    m_held.clear();
    QString output;
    while (!text.isEmpty()) {
        if (m_inside) {
            const qsizetype at = text.indexOf(closeTag);
            if (at >= 0) {
                text.remove(0, at + closeTag.size());
                m_inside = false;
                continue;
            }
            // Text inside a thinking part is dropped except for an ending that may begin the
            // closing tag, at most seven characters.
            m_held = partialTagAtEnd(text, closeTag, closeTag.size() - 1);
            break;
        }
        const qsizetype at = text.indexOf(openTag);
        if (at >= 0) {
            output += QStringView(text).left(at);
            text.remove(0, at + openTag.size());
            m_inside = true;
            continue;
        }
        m_held = partialTagAtEnd(text, openTag, openTag.size() - 1);
        // Everything before the possible tag goes out now, so ordinary text is not delayed.
        output += QStringView(text).left(text.size() - m_held.size());
        break;
    }
    return output;
}

ThreadReplyStreamer::ThreadReplyStreamer(QString providerId, QString model, std::optional<QString> persona,
                                         std::optional<QString> customBaseURL,
                                         std::optional<llm::GenerationParams> generation, PaidTurn paidTurn,
                                         ClientProvider clientProvider, Services services)
    : m_providerId(std::move(providerId)),
      m_model(std::move(model)),
      m_persona(persona.value_or(QString())),
      m_customBaseURL(std::move(customBaseURL)),
      m_generation(std::move(generation)),
      m_paidTurn(std::move(paidTurn)),
      m_clientProvider(std::move(clientProvider)),
      m_services(std::move(services)) {}

llm::LLMRequest ThreadReplyStreamer::request(const std::vector<VoiceTurn> &history) const {
    llm::LLMRequest request;
    QStringList prompt;
    if (!m_persona.isEmpty()) prompt << m_persona;
    prompt << spokenStyle;
    request.systemPrompt = prompt.join(QStringLiteral("\n\n"));
    // Compared before subtracting, since the sizes are unsigned and a short history would wrap
    // around. Three turns over the limit make the loop start at index 3, which drops the oldest
    // ones.
    const size_t first = history.size() > historyLimit ? history.size() - historyLimit : 0;
    for (size_t i = first; i < history.size(); ++i)
        request.messages.push_back(llm::LLMMessage{history[i].role, history[i].text, {}, {}, {}, {}});
    request.model = m_model;
    request.stream = true;
    request.generation = m_generation;
    return request;
}

async::AsyncStream<QString> ThreadReplyStreamer::reply(std::vector<VoiceTurn> history) const {
    llm::LLMRequest built = request(history);
    std::shared_ptr<llm::LLMClient> client;
    // A client provider takes precedence over the factory. With neither, the client stays null and
    // produce fails the stream with NoClientError.
    if (m_clientProvider)
        client = m_clientProvider();
    else if (m_services.clientFactory)
        client = m_services.clientFactory->make(m_providerId, m_customBaseURL,
                                                providers::LLMClientFactory::PaidTurns::byCaller);  // its own turn
    auto [sender, stream] = async::AsyncChannel<QString>::make();
    // Captures copies and not this, so the reply can outlive the streamer. The lambda's own stop
    // token is unused, because produce takes the one from the sender.
    async::spawnOnMain([sender = std::move(sender), client = std::move(client), built = std::move(built),
                        providerId = m_providerId, paidTurn = m_paidTurn,
                        services = m_services](std::stop_token) {
        return produce(sender, client, built, providerId, paidTurn, services);
    });
    // A structured binding is not moved implicitly on return, so the move is written out.
    return std::move(stream);
}

}  // namespace pellix::voice
