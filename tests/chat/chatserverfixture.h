#pragma once

// A chat view model whose thread uses a custom OpenAI-compatible provider at a loopback
// address, reached through the real client factory and adapter: the scripted server by
// default, or any base URL (llama-server).
#include "chatvmsupport.h"

#include "peers/llama/llamaserverpeer.h"
#include "providers/adaptermakers.h"
#include "providers/llmclientfactory.h"
#include "scriptedserver.h"
#include "store/customprovider.h"

namespace pellix::chat::test {

// Counts the requests a chat makes through its client.
class CountingClient final : public llm::LLMClient {
public:
    CountingClient(std::shared_ptr<llm::LLMClient> inner, int *count) : m_inner(std::move(inner)), m_count(count) {}
    QString providerId() const override { return m_inner->providerId(); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override {
        ++*m_count;
        return m_inner->stream(request, apiKey);
    }

private:
    std::shared_ptr<llm::LLMClient> m_inner;
    int *m_count;
};

// A custom OpenAI-compatible provider at a loopback address, reached through the real
// client factory and adapter.
class ChatViewModelOverHttp : public ChatVMFixture {
protected:
    void SetUp() override {
        ChatVMFixture::SetUp();
        localIds.insert(QStringLiteral("my-server"));
        thread->setSelectedProviderId(QStringLiteral("my-server"));
        thread->setSelectedModel(QStringLiteral("served-model"));
        secrets->values[QStringLiteral("my-server")] = QStringLiteral("sk-served-key-1234567890");
        providers::LLMClientFactory::Context c;
        c.makers = providers::builtInAdapterMakers(nullptr);
        factory = std::make_shared<providers::LLMClientFactory>(std::move(c));
    }

    std::shared_ptr<ChatViewModel> serverModel(const QString &baseURL) {
        auto p = store::CustomProvider::make();
        p->setId(QStringLiteral("my-server"));
        p->setName(QStringLiteral("My server"));
        p->setBaseURL(baseURL);
        p->setIsEnabled(true);
        context->insert(p);
        EXPECT_TRUE(context->save().has_value());
        auto s = services();
        s->maxReplyLength = maxReplyLength;
        s->clientFactory = [this, f = factory](const QString &id, const std::optional<QString> &base) {
            return std::make_shared<CountingClient>(f->make(id, base), &streams);
        };
        auto model = ChatViewModel::make(thread, s, *context);
        model->loadCustomProviders();
        return model;
    }

    std::shared_ptr<ChatViewModel> serverModel() { return serverModel(server.url(QStringLiteral("/v1"))); }

    pellix::test::ScriptedServer server;
    std::shared_ptr<providers::LLMClientFactory> factory;
    int streams = 0;
    qint64 maxReplyLength = ReplyStreamState::defaultMaxReplyLength;
};

// The same against one llama-server per test suite, started with the suite's serverOptions().
template <class Suite>
class AgainstLlamaServer : public ChatViewModelOverHttp {
protected:
    static void SetUpTestSuite() {
        peer = new pellix::test::LlamaServerPeer(Suite::serverOptions());
        started = peer->start();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    // A view model whose thread uses the server's model with the server's key.
    std::shared_ptr<ChatViewModel> llamaModel() {
        thread->setSelectedModel(peer->modelName());
        secrets->values[QStringLiteral("my-server")] = Suite::serverOptions().apiKey;
        return serverModel(peer->baseUrl().toString() + QStringLiteral("/v1"));
    }
    static inline pellix::test::LlamaServerPeer *peer = nullptr;
    static inline bool started = false;
};

}  // namespace pellix::chat::test
