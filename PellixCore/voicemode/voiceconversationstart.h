#pragma once

#include "llm/generationparams.h"
#include "llm/llmtypes.h"
#include "voice/threadreplystreamer.h"
#include "voice/voicemodecontroller.h"
#include "voicemode/voicemodeengine.h"
#include "voicesession/voicesession.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class AgentProfile;
class ChatThread;
class ModelContext;
class OwnedWork;
}  // namespace pellix::store

namespace pellix::voicemode {

// A headset's media buttons bound to the running conversation while it lives.
class HeadsetBinding {
public:
    virtual ~HeadsetBinding() = default;
    virtual void activate(const QString &title) = 0;
    virtual void deactivate() = 0;
};

// The voice screen's start step: which engines are offered, where the user's words would go,
// the key, consent and budget gates, and the one runtime of the chosen engine, stopped again
// when the screen goes. Lives on the UI thread.
class VoiceConversationStart final : public QObject {
    Q_OBJECT
public:
    static inline const QString onDeviceModel = QStringLiteral("On this device");
    static inline const QString nowPlayingTitle = QStringLiteral("Pellix voice conversation");
    static constexpr qint64 spokenMaxTokens = 400;

    // What the start step uses of its neighbours; the composition root hands in the shared ones.
    struct Services {
        // False for the included provider, on-device ids and servers on the local network.
        std::function<bool(const QString &providerId)> isCloudProvider;
        std::function<bool()> hasConsented;
        std::function<std::optional<QString>(const QString &account)> apiKey;
        // The monthly cap, honouring this month's raise: a display and a spoken text.
        std::function<std::optional<std::pair<QString, QString>>(const QString &providerId)> blockNotice;
        // Each reply's turn among the paid requests, the cap (this month's raise honoured) read
        // in it, for the provider's replies.
        std::function<voice::ThreadReplyStreamer::PaidTurn(const QString &providerId)> paidTurn;
        // The on-device pipeline's parts.
        std::function<std::shared_ptr<voice::VoiceAudioSource>()> makeMicrophone;
        std::function<std::shared_ptr<voice::UtteranceTranscribing>()> makeTranscriber;
        std::function<std::shared_ptr<voice::SentenceSpeaking>()> makeSpeaker;
        struct ReplySpec {
            QString providerId, model;
            std::optional<QString> persona, customBaseURL;
            std::optional<llm::GenerationParams> generation;
            voice::ThreadReplyStreamer::PaidTurn paidTurn;
        };
        std::function<std::shared_ptr<voice::VoiceReplyStreaming>(ReplySpec)> makeReplies;
        voice::VoiceModeController::Speakable speakable;
        // Engine sessions.
        std::function<std::shared_ptr<voicesession::VoiceSession>()> makeSession;
        std::function<std::shared_ptr<voicesession::VoiceSessionEngine>(VoiceModeEngine, const QString &providerId,
                                                                        const QString &model)>
            makeEngine;
        std::function<std::unique_ptr<HeadsetBinding>(std::function<void()> onPress)> makeHeadset;
        std::function<void(const QString &)> announce;
        std::shared_ptr<store::OwnedWork> ownedWork;
        std::function<QDateTime()> now;
    };
    using RuntimeOverride = std::function<std::unique_ptr<voice::ObservableVoiceRuntime>(VoiceModeEngine)>;

    VoiceConversationStart(std::shared_ptr<store::ChatThread> thread, std::shared_ptr<store::AgentProfile> agent,
                           std::vector<llm::LLMTool> tools, RuntimeOverride runtimeOverride, bool autoStart,
                           QPointer<store::ModelContext> context, Services services, QObject *parent = nullptr);
    ~VoiceConversationStart() override;

    VoiceModeEngine engine() const { return m_engine; }
    void setEngine(VoiceModeEngine engine);
    voice::ObservableVoiceRuntime *runtime() const { return m_runtime.get(); }
    bool starting() const { return m_starting; }
    const std::optional<QString> &startError() const { return m_startError; }
    const std::optional<QDateTime> &startedAt() const { return m_startedAt; }
    int consentTick() const { return m_consentTick; }
    void noteConsentAnswer();

    std::vector<VoiceModeEngine> availableEngines() const;
    std::optional<QString> replyProvider() const;
    std::optional<QString> missingKeyProvider() const;
    bool needsConsent() const;
    QString consentDataDescription() const;
    const std::shared_ptr<store::AgentProfile> &agent() const { return m_agent; }
    const std::vector<llm::LLMTool> &tools() const { return m_tools; }
    // The library the conversation saves into (null once it is gone).
    store::ModelContext *context() const { return m_context.data(); }

    void start();
    void startAutomaticallyIfAllowed();
    void teardown();
    std::unique_ptr<voice::ObservableVoiceRuntime> makeRuntime(VoiceModeEngine engine);
    // What the on-device reply streamer is asked with: the thread's settings under the
    // spoken cap, or nothing when the model takes no maximum.
    std::optional<llm::GenerationParams> spokenGeneration(const std::optional<QString> &customBaseURL) const;
    // The on-device controller's onTurn: the turn as a message of the thread, unless the thread
    // was saved once and has been deleted since.
    void saveTurn(const voice::VoiceTurn &turn, bool wasPersisted);

Q_SIGNALS:
    void changed();

private:
    class Owner;
    QCoro::Task<void> runStart(QPointer<VoiceConversationStart> self);
    std::optional<QString> customBaseURL() const;

    std::shared_ptr<store::ChatThread> m_thread;
    std::shared_ptr<store::AgentProfile> m_agent;
    std::vector<llm::LLMTool> m_tools;
    RuntimeOverride m_runtimeOverride;
    bool m_autoStart = false;
    QPointer<store::ModelContext> m_context;
    Services m_services;

    VoiceModeEngine m_engine = VoiceModeEngine::onDevice;
    std::unique_ptr<voice::ObservableVoiceRuntime> m_runtime;
    bool m_starting = false;
    std::optional<QString> m_startError;
    std::optional<QDateTime> m_startedAt;
    std::unique_ptr<HeadsetBinding> m_headset;
    int m_consentTick = 0;
    // Registered for the thread while an on-device conversation runs: deleting the thread
    // stops it.
    std::shared_ptr<Owner> m_owner;
};

}  // namespace pellix::voicemode
