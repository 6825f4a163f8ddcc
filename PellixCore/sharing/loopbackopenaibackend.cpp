/*
 * Relays chat requests and model listings to a server on the loopback interface and hands its
 * answers back. make() checks the base URL, request() puts the same network limits on each call,
 * and listModels() and chat() add their own timeouts and sizes. A streamed answer is cut into
 * lines by a separate task that feeds a bounded channel, so chat() can return its reply while that
 * task is still reading.
 */
#include "sharing/loopbackopenaibackend.h"

#include "async/taskhandle.h"
#include "lan/lanhostpolicy.h"
#include "lan/redirectdelegates.h"
#include "text/json.h"

#include <algorithm>

namespace pellix::sharing {

LoopbackOpenAIBackend::LoopbackOpenAIBackend(HandoffModelSource source, QUrl baseURL, std::shared_ptr<network::HttpTransport> transport)
    : m_source(source), m_baseURL(std::move(baseURL)), m_transport(std::move(transport)) {}

std::shared_ptr<LoopbackOpenAIBackend> LoopbackOpenAIBackend::make(HandoffModelSource source, const QUrl &baseURL,
                                                                   std::shared_ptr<network::HttpTransport> transport) {
    // QUrl keeps the scheme in lower case, so the exact comparison with http is enough. One failed
    // condition gives a null pointer, which ollama() and lmStudio() pass on to their callers.
    if (!baseURL.isValid() || baseURL.host().isEmpty() || !lan::LANHostPolicy::isLoopback(baseURL.host())
        || !baseURL.userName().isEmpty() || baseURL.scheme() != u"http")
        return nullptr;
    return std::make_shared<LoopbackOpenAIBackend>(source, baseURL, std::move(transport));
}

std::shared_ptr<LoopbackOpenAIBackend> LoopbackOpenAIBackend::ollama(quint16 port, std::shared_ptr<network::HttpTransport> transport) {
    return make(HandoffModelSource::ollama, QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)), std::move(transport));
}

std::shared_ptr<LoopbackOpenAIBackend> LoopbackOpenAIBackend::lmStudio(quint16 port, std::shared_ptr<network::HttpTransport> transport) {
    return make(HandoffModelSource::lmStudio, QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)), std::move(transport));
}

network::HttpRequest LoopbackOpenAIBackend::request(const QString &path) const {
    network::HttpRequest r;
    QUrl url = m_baseURL;
    QString base = url.path();
    // Without the slash, "/v1" and "models" would join as "/v1models"; with it the path is
    // "/v1/models".
    if (!base.endsWith(u'/')) base += u'/';
    url.setPath(base + path);
    r.url = url;
    r.noProxy = true;
    // A redirect could name another host, which the check in make() has never seen.
    r.redirectPolicy = lan::NoRedirectDelegate::policy();
    // Whatever the name resolved to, a paired device's request reaches only this machine.
    r.peerCheck = [](const network::PeerAddress &peer) { return lan::LANHostPolicy::isLoopback(peer.ip); };
    return r;
}

QCoro::Task<QStringList> LoopbackOpenAIBackend::listModels() {
    auto r = request(QStringLiteral("models"));
    r.totalTimeout = std::chrono::seconds(5);
    r.idleTimeout = std::chrono::seconds(5);
    r.maxBodyBytes = maxWholeAnswerBytes;
    const auto reply = co_await m_transport->data(std::move(r));
    // One error serves for a status other than 200, a body that does not parse and a missing data
    // array. A failure thrown by the transport leaves this method as it is.
    const HandoffBackendError refused(title(m_source) + QStringLiteral(" did not list its models."));
    if (reply.response.status != 200) throw refused;
    const auto json = text::parseJson(reply.body);
    if (!json || !json->is_object() || !json->contains("data") || !(*json)["data"].is_array()) throw refused;
    QStringList ids;
    for (const auto &entry : (*json)["data"]) {
        if (!entry.is_object()) throw refused;
        const auto id = text::stringMember(entry, "id");
        // A missing id, an empty one or one with an asterisk drops only its own entry, while an
        // entry that is not an object fails the whole list. The ids "a", "" and "b*" give just
        // "a".
        if (!id || id->isEmpty() || id->contains(u'*')) continue;
        ids.append(*id);
    }
    co_return ids;
}

QCoro::Task<HandoffBackendReply> LoopbackOpenAIBackend::chat(QByteArray body, bool stream) {
    auto r = request(QStringLiteral("chat/completions"));
    r.method = "POST";
    r.body = std::move(body);
    r.headers.set("Content-Type", "application/json");
    // For a stream this is the only time limit set here; the branch for whole answers adds a total
    // one.
    r.idleTimeout = std::chrono::seconds(60);
    HandoffBackendReply reply;
    if (!stream) {
        // A whole answer is bounded; a larger one fails the call (the router answers 502).
        r.totalTimeout = std::chrono::seconds(60);
        r.maxBodyBytes = maxWholeAnswerBytes;
        auto answer = co_await m_transport->data(std::move(r));
        // The status is copied without a test, so an error answer from the server becomes the
        // reply instead of an exception.
        reply.status = answer.response.status;
        reply.contentType = QString::fromUtf8(answer.response.headers.value("Content-Type").value_or("application/json"));
        reply.body = std::move(answer.body);
        co_return reply;
    }
    r.maxBodyBytes = 0;
    auto answer = co_await m_transport->bytes(std::move(r));
    reply.status = answer->response().status;
    reply.contentType = QString::fromUtf8(answer->response().headers.value("Content-Type").value_or("text/event-stream"));
    // Bounded: a client that does not read holds the answer back, not this process's memory.
    async::ChannelBounds<QByteArray> bounds;
    // The capacity counts bytes, because weigh returns the size of a chunk.
    bounds.capacity = 256 * 1024;
    bounds.weigh = [](const QByteArray &chunk) { return qint64(chunk.size()); };
    auto [sender, chunks] = async::AsyncChannel<QByteArray>::make(bounds);
    async::spawnNow([sender = std::move(sender), answer](std::stop_token) -> QCoro::Task<void> {
        // When the channel's token is stopped, the HTTP answer is cancelled too. If the stop came
        // before this line, the callback runs at once.
        std::stop_callback cancel(sender.stopToken(), [answer] { answer->cancel(); });
        QByteArray line;
        std::exception_ptr failure;
        try {
            for (;;) {
                auto piece = co_await answer->nextChunk();
                if (!piece) break;
                qsizetype from = 0;
                while (from < piece->size()) {
                    const qsizetype room = maxLineBytes - line.size();
                    const qsizetype feed = piece->indexOf('\n', from);
                    qsizetype end = feed < 0 ? piece->size() : feed + 1;
                    // Take 4 bytes of room. "abc" and its line feed fit exactly, so the line is
                    // complete. With "abcd" and a feed, 5 bytes do not fit: 4 are taken, the line
                    // reaches the cap and leaves without its feed, which then goes out as a chunk
                    // of its own. A full line is emptied before the next round, so room is above
                    // zero and the loop moves on.
                    const bool complete = feed >= 0 && end - from <= room;
                    end = std::min(end, from + room);
                    line.append(piece->constData() + from, end - from);
                    from = end;
                    // A line ends at its line feed, or goes on as its own chunk at the cap.
                    if (complete || line.size() >= maxLineBytes) {
                        QByteArray ended = std::exchange(line, QByteArray());
                        const bool taken = co_await sender.put(std::move(ended));
                        if (!taken) co_return;
                    }
                }
            }
            // An answer that stops without a line feed still delivers its last bytes.
            if (!line.isEmpty()) sender.send(std::move(line));
        } catch (...) {
            // The exception is only kept here, so that the channel is finished in one place for
            // success and failure alike.
            failure = std::current_exception();
        }
        finishChannel(sender, failure);
    });
    reply.chunks = std::make_shared<ChunkStream>(std::move(chunks));
    co_return reply;
}

}  // namespace pellix::sharing
