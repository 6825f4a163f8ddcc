#pragma once

#include "context/chatviewmodelbase.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include "store/storefixture.h"
#include "support/memorysecrets.h"
#include "support/scriptedclient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace pellix::context::test {

inline store::Date at(qint64 seconds) { return store::fromMicroseconds(seconds * 1'000'000); }

inline std::shared_ptr<store::ChatMessage> addMessage(const std::shared_ptr<store::ChatThread> &thread,
                                                      const QString &id, store::MessageRole role,
                                                      const QString &content, qint64 seconds) {
    auto m = store::ChatMessage::make(id, role, content, at(seconds));
    m->setThread(thread);
    return m;
}

using MemorySecrets = pellix::test::MemorySecrets;

using ScriptedClient = pellix::test::ScriptedLLMClient;

// The chat engine's members, as small as the tests need them.
class FakeViewModel final : public ChatViewModelBase {
public:
    FakeViewModel(std::shared_ptr<store::ChatThread> t, std::shared_ptr<const platform::Clock> clock = nullptr)
        : ChatViewModelBase(std::move(clock)), m_thread(std::move(t)), m_anchor(*m_thread) {}

    std::shared_ptr<store::ChatThread> thread() const override { return m_thread; }
    const store::ThreadAnchor &anchor() const override { return m_anchor; }
    QStringList customProviderIds() const override { return customIds; }
    bool isGenerating() const override { return generating; }
    QString inputText() const override { return input; }
    void setInputText(const QString &text) override { input = text; }
    void setAttachments(const QList<store::ChatAttachment> &a) override { attachments = a; }
    void setSuggestedReplies(const QStringList &r) override { suggested = r; }
    std::optional<QString> compactionNotice() const override { return notice; }
    void setCompactionNotice(const std::optional<QString> &n) override { notice = n; }
    CompactionState compactionState() const override { return state; }
    void setCompactionState(const CompactionState &s) override {
        state = s;
        stateHistory.push_back(s);
    }
    qint64 defaultContextWindowForCurrentModel() const override { return defaultWindow; }
    std::vector<llm::LLMMessage> requestMessages(const store::MessageList &messages, qint64 maxCount,
                                                 qint64 attachmentsOnNewest) const override {
        std::vector<llm::LLMMessage> out;
        const qsizetype first = std::max<qsizetype>(0, messages.size() - qsizetype(std::min<qint64>(maxCount, 1 << 30)));
        for (qsizetype i = first; i < messages.size(); ++i) {
            llm::LLMMessage m{messages[i]->roleRaw(), messages[i]->content(), {}, {}, {}, {}};
            if (messages.size() - i <= attachmentsOnNewest && !messages[i]->attachments().isEmpty()) {
                std::vector<llm::LLMAttachment> list;
                for (const auto &a : messages[i]->attachments())
                    list.push_back({a.id, a.fileName.value_or(QString()), a.mimeType, a.base64Data, {}});
                m.attachments = list;
            }
            out.push_back(m);
        }
        return out;
    }
    std::shared_ptr<llm::LLMClient> currentClient() override { return client; }
    void interruptGeneration(store::ModelContext &) override {
        ++interrupts;
        generating = false;
    }
    // The send path's order: early returns, then the pending edit, then the new message.
    void sendMessage(store::ModelContext &context) override {
        if (generating || (input.trimmed().isEmpty() && attachments.isEmpty())) return;
        if (blockSends) return;
        auto ticket = takePendingEditTicket();
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, input,
                                                      at(nextSecond++));
        m->setAttachments(attachments);
        m->setThread(m_thread);
        if (ticket) ChatBranching::commit(*ticket, *m);
        (void)context.save();
        sent.push_back(m);
        input.clear();
        attachments.clear();
    }
    std::shared_ptr<platform::SecretStorage> keychain() const override { return secrets; }

    QStringList customIds;
    bool generating = false;
    bool blockSends = false;
    QString input;
    QList<store::ChatAttachment> attachments;
    QStringList suggested{QStringLiteral("more?")};
    std::optional<QString> notice;
    CompactionState state = CompactionState::idle();
    std::vector<CompactionState> stateHistory;
    qint64 defaultWindow = 32000;
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>(QStringLiteral("summary"));
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    int interrupts = 0;
    qint64 nextSecond = 1000;
    std::vector<std::shared_ptr<store::ChatMessage>> sent;

private:
    std::shared_ptr<store::ChatThread> m_thread;
    store::ThreadAnchor m_anchor;
};

// A store file per test and a saved thread in it.
class ChatFixture : public store::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        thread = store::ChatThread::make();
        thread->setId(QStringLiteral("T1"));
        context->insert(thread);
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

    std::shared_ptr<store::ChatThread> thread;
};

}  // namespace pellix::context::test
