#pragma once

// The context's features as a user reaches them: through the chat view model's send path,
// against a scripted client, in a store file of the test's own.

#include "chat/chatvmsupport.h"
#include "context/chatbranching.h"
#include "context/conversationcompactor.h"

#include <gtest/gtest.h>

#include <memory>

namespace pellix::context::test {

using ScriptedClient = pellix::test::ScriptedLLMClient;

inline store::Date at(qint64 seconds) { return store::fromMicroseconds(seconds * 1'000'000); }

inline std::shared_ptr<store::ChatMessage> addMessage(const std::shared_ptr<store::ChatThread> &thread,
                                                      const QString &id, store::MessageRole role,
                                                      const QString &content, qint64 seconds) {
    auto m = store::ChatMessage::make(id, role, content, at(seconds));
    m->setThread(thread);
    return m;
}

// The chat thread "T1" (saved, titled so that no title request goes out) and its view model.
// Messages added by hand sit in 1970; what the model writes sits at its clock, after them.
class ChatFixture : public chat::test::ChatVMFixture {
protected:
    void SetUp() override {
        ChatVMFixture::SetUp();
        thread->setTitle(QStringLiteral("Tea"));
        ASSERT_TRUE(context->save().has_value());
    }

    std::shared_ptr<store::ChatMessage> add(const QString &id, store::MessageRole role, const QString &content,
                                            qint64 seconds) {
        return addMessage(thread, id, role, content, seconds);
    }
    QStringList liveIds() const {
        QStringList ids;
        for (const auto &m : ChatBranching::visible(*thread)) ids.append(m->id());
        return ids;
    }
    // Sends text through the composer and waits for the reply (a default one unless scripted).
    void send(const std::shared_ptr<chat::ChatViewModel> &model, const QString &text) {
        model->setInputText(text);
        model->sendMessage();
        settle(model);
    }

    // The model's requests in order, and those of them that ask for a summary.
    static bool isSummaryRequest(const llm::LLMRequest &request) {
        return request.systemPrompt && request.systemPrompt->startsWith(ConversationCompactor::instructions);
    }
    std::vector<llm::LLMRequest> summaryRequests() const {
        std::vector<llm::LLMRequest> out;
        for (const auto &r : client->requests)
            if (isSummaryRequest(r)) out.push_back(r);
        return out;
    }
    // The first request that is no summary: the reply's own (follow-up questions come after it).
    std::optional<llm::LLMRequest> replyRequest() const {
        for (const auto &r : client->requests)
            if (!isSummaryRequest(r)) return r;
        return std::nullopt;
    }
};

}  // namespace pellix::context::test
