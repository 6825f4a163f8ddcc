#pragma once

#include "async/asyncchannel.h"
#include "async/sleep.h"
#include "sharing/handoffbackend.h"

#include <QList>

#include <mutex>

namespace pellix::sharing::fakes {

// A back end that lists fixed ids and answers as told; the real ones are tested on their own.
class ScriptedBackend final : public HandoffBackend {
public:
    enum class Mode { complete, stream, fail };
    ScriptedBackend(HandoffModelSource source, QStringList ids) : m_source(source), ids(std::move(ids)) {}
    HandoffModelSource source() const override { return m_source; }
    QCoro::Task<QStringList> listModels() override {
        ++listings;
        if (failListing) throw HandoffBackendError("no list");
        QStringList listed = ids;  // g++ 12 moves from a member named in co_return
        co_return listed;
    }
    QCoro::Task<HandoffBackendReply> chat(QByteArray body, bool stream) override {
        {
            std::lock_guard guard(lock);
            bodies.append(body);
            streamed.append(stream);
        }
        if (delay.count() > 0) co_await async::sleepFor(delay);
        if (mode == Mode::fail) throw HandoffBackendError("down");
        HandoffBackendReply reply;
        reply.status = 200;
        if (mode == Mode::complete) {
            reply.contentType = "application/json";
            reply.body = R"({"ok":true})";
            co_return reply;
        }
        async::ChannelBounds<QByteArray> bounds;
        bounds.capacity = capacity;
        bounds.weigh = [](const QByteArray &chunk) { return qint64(chunk.size()); };
        auto [sender, chunks] = async::AsyncChannel<QByteArray>::make(bounds);
        {
            std::lock_guard guard(lock);
            senders.append(sender);
        }
        reply.contentType = "text/event-stream";
        reply.chunks = std::make_shared<ChunkStream>(std::move(chunks));
        co_return reply;
    }

    HandoffModelSource m_source;
    QStringList ids;
    Mode mode = Mode::complete;
    std::chrono::milliseconds delay{0};
    bool failListing = false;
    qint64 capacity = 0;  // bytes a streamed reply queues before put() waits; 0: unbounded
    int listings = 0;
    QList<QByteArray> bodies;
    QList<bool> streamed;
    QList<async::AsyncSender<QByteArray>> senders;
    // The server calls from its own thread.
    mutable std::mutex lock;
    qsizetype senderCount() const {
        std::lock_guard guard(lock);
        return senders.size();
    }
    async::AsyncSender<QByteArray> sender(qsizetype i) const {
        std::lock_guard guard(lock);
        return senders[i];
    }
};

// Reads a streamed reply to its end.
inline QCoro::Task<QByteArray> drain(std::shared_ptr<ChunkStream> stream) {
    QByteArray all;
    for (;;) {
        auto chunk = co_await stream->next();
        if (!chunk) break;
        all += *chunk;
    }
    co_return all;
}

}  // namespace pellix::sharing::fakes
