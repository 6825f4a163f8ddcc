#pragma once

#include "async/asyncchannel.h"
#include "llm/llmclient.h"

#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace pellix::test {

// A model client for tests: each request takes its routed reply or the next scripted one (or,
// when none is left, one text event and a stop), and a held reply keeps its sender for the
// test to feed.
class ScriptedLLMClient final : public llm::LLMClient {
public:
    struct Reply {
        std::vector<llm::LLMEvent> events;
        std::exception_ptr error;  // ends the stream after the events
        bool hold = false;         // keep the sender in `held` instead of finishing
    };

    explicit ScriptedLLMClient(QString defaultText = QStringLiteral("ok")) : m_defaultText(std::move(defaultText)) {}

    QString providerId() const override { return QStringLiteral("scripted"); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override {
        requests.push_back(request);
        keys.push_back(apiKey);
        auto [sender, stream] = async::AsyncChannel<llm::LLMEvent>::make();
        std::optional<Reply> routed = route ? route(request) : std::nullopt;
        Reply reply = routed ? std::move(*routed)
                             : replies.empty() ? Reply{{text(m_defaultText), stop()}, nullptr, false} : replies.front();
        if (!routed && !replies.empty()) replies.pop_front();
        for (auto &e : reply.events) sender.send(e);
        if (reply.hold) held.push_back(sender);
        else if (reply.error) sender.fail(reply.error);
        else sender.finish();
        return std::move(stream);
    }

    static llm::LLMEvent text(const QString &t) {
        llm::LLMEvent e;
        e.tokenDelta = t;
        return e;
    }
    static llm::LLMEvent stop() {
        llm::LLMEvent e;
        e.isStop = true;
        return e;
    }

    std::deque<Reply> replies;
    // Answers a request by what it asks, before the queue is read: for requests that may come in
    // either order (a title and the follow-ups). Nothing means the queue's next.
    std::function<std::optional<Reply>(const llm::LLMRequest &)> route;
    std::vector<llm::LLMRequest> requests;
    std::vector<QString> keys;
    std::vector<async::AsyncSender<llm::LLMEvent>> held;

private:
    QString m_defaultText;
};

}  // namespace pellix::test
