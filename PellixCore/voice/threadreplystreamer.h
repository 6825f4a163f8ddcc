#pragma once

#include "llm/generationparams.h"
#include "llm/llmclient.h"
#include "voice/voicetypes.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::budget {
class AIConsentManager;
}
namespace pellix::platform {
class SecretStorage;
}
namespace pellix::providers {
class LLMClientFactory;
}

namespace pellix::voice {

// Drops what a model writes between "<think>" and "</think>", also when a tag arrives split
// over several deltas. Lengths are in user-perceived characters.
class ThinkingFilter {
public:
    QString push(const QString &delta);
    bool insideThinking() const { return m_inside; }
    const QString &heldBack() const { return m_held; }

private:
    bool m_inside = false;
    QString m_held;
};

// The voice conversation's reply: the agent's model asked with a spoken-style system prompt,
// behind the consent and spending gates, with reasoning blocks left out.
class ThreadReplyStreamer final : public VoiceReplyStreaming {
public:
    static inline const QString spokenStyle = QStringLiteral(
        "You are in a spoken conversation. Answer in a few short, natural sentences. No Markdown, no lists, no "
        "headings and no code unless the user asks for it. Say numbers, units and symbols the way a person would "
        "say them aloud.");
    static constexpr size_t historyLimit = 24;

    // What the streamer uses of its neighbours; the composition root hands in the shared ones.
    struct Services {
        std::shared_ptr<const providers::LLMClientFactory> clientFactory;
        std::shared_ptr<const budget::AIConsentManager> consent;
        std::shared_ptr<platform::SecretStorage> apiKeys;
        // Files a reply's tokens (0: not reported) where the month's spend reads them; none: they
        // are not counted.
        using RecordUsage = std::function<void(const QString &providerId, const QString &model, qint64 promptTokens,
                                               qint64 completionTokens, qint64 totalTokens)>;
        RecordUsage recordUsage;
    };

    // The reply's turn among the paid requests: a holder kept until the reply's usage is
    // recorded (empty where nothing is counted), or a refusal (any text, an empty one too) that
    // stops the request with that reason.
    struct Turn {
        std::shared_ptr<void> holder;
        std::optional<QString> refusal;
    };
    using PaidTurn = std::function<QCoro::Task<Turn>(std::stop_token stop)>;
    using ClientProvider = std::function<std::shared_ptr<llm::LLMClient>()>;

    ThreadReplyStreamer(QString providerId, QString model, std::optional<QString> persona,
                        std::optional<QString> customBaseURL, std::optional<llm::GenerationParams> generation,
                        PaidTurn paidTurn, ClientProvider clientProvider, Services services);

    async::AsyncStream<QString> reply(std::vector<VoiceTurn> history) const override;

    // What reply() sends for a history (its system prompt and its last 24 turns).
    llm::LLMRequest request(const std::vector<VoiceTurn> &history) const;

private:
    QString m_providerId;
    QString m_model;
    QString m_persona;
    std::optional<QString> m_customBaseURL;
    std::optional<llm::GenerationParams> m_generation;
    PaidTurn m_paidTurn;
    ClientProvider m_clientProvider;
    Services m_services;
};

}  // namespace pellix::voice
