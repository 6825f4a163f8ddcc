#pragma once

#include "lock/applockcontroller.h"

#include "speech/speechoutputservice.h"
#include "voice/threadreplystreamer.h"
#include "voice/voicetypes.h"
#include "voicesession/localvoiceengine.h"
#include "voicesession/realtimesocketengine.h"
#include "voicesession/voicesession.h"
#include "voicemode/voiceconversationstart.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::budget {
class BudgetGate;
}
namespace pellix::platform {
class Defaults;
class SecretStorage;
}  // namespace pellix::platform
namespace pellix::store {
class OwnedWork;
}
namespace pellix::toolapproval {
class ToolApprovalPolicy;
}

namespace pellix::app {

// What a voice conversation is made of; each conversation makes its own microphone,
// transcriber and speaker, and shares the rest.
struct VoiceServices {
    voice::ThreadReplyStreamer::Services reply;
    std::shared_ptr<budget::BudgetGate> budgetGate;
    // A reply's text as it is read aloud: formulas through the math reader.
    std::function<QString(const QString &)> speakable;
    std::function<std::unique_ptr<voice::VoiceAudioSource>()> makeMicrophone;
    std::function<std::unique_ptr<voice::UtteranceTranscribing>()> makeTranscriber;
    std::function<std::unique_ptr<voice::SentenceSpeaking>()> makeSpeaker;

    // The spoken reply with a provider's model, held to the spending cap like a chat send.
    std::unique_ptr<voice::ThreadReplyStreamer> replyStreamer(const QString &providerId, const QString &model,
                                                              std::optional<QString> persona) const;

    // The one speech output: chat replies read aloud, round tables, the local engine's answers.
    std::unique_ptr<speech::SpeechOutputService> speech;

    // Engine sessions: tool calls through the one policy and the chats' executor; keys from the
    // keychain; the services' addresses are settings (tests point them at loopback).
    static inline const QString openAIRealtimeURLKey = QStringLiteral("voice.openAIRealtime.baseURL");
    static inline const QString geminiLiveURLKey = QStringLiteral("voice.geminiLive.baseURL");
    std::shared_ptr<toolapproval::ToolApprovalPolicy> toolPolicy;
    std::shared_ptr<store::OwnedWork> ownedWork;
    voicesession::VoiceSession::ToolExecutor toolExecutor;
    std::shared_ptr<platform::SecretStorage> apiKeys;
    std::shared_ptr<platform::Defaults> defaults;
    // The desktop's media controls name the conversation only while the lock would show it.
    std::weak_ptr<lock::AppLockController> appLock;
    // A conversation's media controls (the MPRIS player) on the session bus; onPress is the
    // headset's play/pause.
    std::unique_ptr<voicemode::HeadsetBinding> headset(std::function<void()> onPress) const;
    // The local engine's answers: the memory service's one-shot completion, behind its gates.
    voicesession::LocalVoiceEngine::Completion completion;

    std::shared_ptr<voicesession::VoiceSession> makeSession() const;
    // The voice screen's start step for a thread and agent, over these services.
    std::unique_ptr<voicemode::VoiceConversationStart> conversation(std::shared_ptr<store::ChatThread> thread,
                                                                    std::shared_ptr<store::AgentProfile> agent,
                                                                    std::vector<llm::LLMTool> tools, bool autoStart,
                                                                    QPointer<store::ModelContext> context) const;
    // A speech service's replies filed as usage rows of no chat under the service's provider and
    // model, and the chat's cap (this month's raise honoured) read at each start and turn's end.
    voicesession::RealtimeMeter realtimeMeter(const QString &providerId, const QString &model) const;
    // A new engine for one session start. providerId and model: the agent's, for the local engine.
    std::shared_ptr<voicesession::VoiceSessionEngine> makeEngine(voicesession::VoiceEngineKind kind, const QString &providerId,
                                                                 const QString &model) const;
};

}  // namespace pellix::app
