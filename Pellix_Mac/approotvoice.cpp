/*
 * Wires voice conversations to the application's clients, keys, consent, spending cap, tools and
 * lock. installVoice fills one VoiceServices with the root's members as they are at that moment,
 * so those have to be set first; its methods then build a reply streamer, a session, an engine,
 * media controls or a whole conversation start. A streamed reply gets its paid turn through
 * voicePaidTurn, which ends in a lease or a notice to be spoken. Some callbacks hold a plain
 * pointer to the services or the root, so both must outlive what they build.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/voiceconversationlauncher.h"

#include "audio/headsetremotecommands.h"
#include "audio/microphoneaudiosource.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "chatviews/chatcodeblock.h"
#include "chat/chatservices.h"
#include "discussion/discussionmodel.h"
#include "store/modelcontext.h"
#include "mathviews/mathspeech.h"
#include "memory/memoryextractionservice.h"
#include "platform/defaults.h"
#include "platform/keychainmanager.h"
#include "providers/llmclientfactory.h"
#include "speech/espeaksentencespeaker.h"
#include "speech/ondeviceutterancetranscriber.h"
#include "tools/toolregistry.h"
#include "voice/speechtext.h"
#include "voicesession/geminiliveengine.h"
#include "voicesession/openairealtimeengine.h"

#include <QLocale>

namespace pellix::app {

namespace {

// A spoken reply's turn among the paid requests, the cap read in it; a refusal is the notice as
// it is said.
QCoro::Task<voice::ThreadReplyStreamer::Turn> voiceTurn(std::shared_ptr<const budget::BudgetGate> gate,
                                                    QString providerId, bool honoringRaise, std::stop_token stop) {
    auto waiting = budget::BudgetGate::takePaidTurn(std::move(gate), std::move(providerId), honoringRaise, std::move(stop));
    auto turn = co_await std::move(waiting);
    // A refusal carries no lease, only the text to say. The spoken wording wins when there is one:
    // with display "Cap reached" and an empty spoken text, "Cap reached" is what the streamer
    // receives.
    if (turn.refusal)
        co_return voice::ThreadReplyStreamer::Turn{nullptr, turn.refusal->spoken.isEmpty() ? turn.refusal->display : turn.refusal->spoken};
    // The lease moves out with the result, so the turn stays taken past the end of this coroutine,
    // for as long as the streamer keeps it.
    co_return voice::ThreadReplyStreamer::Turn{std::move(turn.lease), std::nullopt};
}

// The local engine's answers: consent, then the one-shot completion.
QCoro::Task<QString> voiceAnswer(std::shared_ptr<const budget::AIConsentManager> consent, shell::MemoryCompletion complete,
                                 QString providerId, QString model, QString system, QString user) {
    // A missing consent manager refuses just as a missing permission does. The check stands before
    // the completion is called, so nothing is asked of the provider without consent. Being thrown
    // inside a coroutine, the error reaches the caller when the task is awaited.
    if (!consent || !consent->permits(providerId)) throw budget::AIConsentManager::ConsentRequiredError(providerId);
    auto asking = complete(std::move(providerId), std::move(model), std::move(system), std::move(user));
    co_return co_await std::move(asking);
}

// Wraps voiceTurn as the function a reply streamer calls when it needs a paid turn. honoringRaise
// is fixed here, when the function is made, while the cap itself is read at each call.
voice::ThreadReplyStreamer::PaidTurn voicePaidTurn(std::shared_ptr<const budget::BudgetGate> gate, QString providerId,
                                                   bool honoringRaise) {
    // Without a gate the function is empty, not one that grants turns, so the streamer can tell
    // that there is no cap to wait for.
    if (!gate) return {};
    // The lambda is no coroutine itself: it copies its captures into voiceTurn's parameters, which
    // live in the coroutine's frame. The wait can therefore go on after the lambda is destroyed,
    // and the lambda can be called again for another turn.
    return [gate, providerId, honoringRaise](std::stop_token stop) { return voiceTurn(gate, providerId, honoringRaise, stop); };
}

}  // namespace

// Passes honoringRaise as false, unlike conversation(), which passes true: a reply made here does
// not count this month's raise. Base URL and generation options are left unset, and the empty
// client provider leaves the client to the reply services.
std::unique_ptr<voice::ThreadReplyStreamer> VoiceServices::replyStreamer(const QString &providerId,
                                                                         const QString &model,
                                                                         std::optional<QString> persona) const {
    return std::make_unique<voice::ThreadReplyStreamer>(providerId, model, std::move(persona), std::nullopt,
                                                        std::nullopt, voicePaidTurn(budgetGate, providerId, false),
                                                        voice::ThreadReplyStreamer::ClientProvider{}, reply);
}

std::shared_ptr<voicesession::VoiceSession> VoiceServices::makeSession() const {
    voicesession::VoiceSession::Services services;
    services.toolExecutor = toolExecutor;
    services.policy = toolPolicy;
    services.ownedWork = ownedWork;
    return voicesession::VoiceSession::make(std::move(services));
}

// Each hook is set only if its service is there: without a usage recorder nothing is filed, and
// without a gate no cap is reported. The lambdas own copies of what they need, so a meter may
// outlive these services.
voicesession::RealtimeMeter VoiceServices::realtimeMeter(const QString &providerId, const QString &model) const {
    voicesession::RealtimeMeter meter;
    if (auto record = reply.recordUsage)
        meter.record = [record, providerId, model](const voicesession::RealtimeUsage &usage) {
            // Counts the service left out are passed as 0, and the recorder set in installVoice
            // turns 0 back into no value. With 120 prompt tokens, no completion count and a total
            // of 120, the call is (120, 0, 120) and the row gets 120, none, 120. A reported count
            // of 0 is filed as none too.
            record(providerId, model, usage.promptTokens.value_or(0), usage.completionTokens.value_or(0),
                   usage.totalTokens.value_or(0));
        };
    if (auto gate = budgetGate)
        meter.capReached = [gate, providerId]() -> std::optional<QString> {
            // The cap a conversation started under: this month's raise honoured.
            const auto notice = gate->blockNotice(providerId, true);
            if (!notice) return std::nullopt;
            return notice->display;
        };
    return meter;
}

// The two realtime engines ignore the providerId and model passed in: each takes its own default
// model and files its usage under its own provider name. Key and address are read on each call, so
// a changed setting takes effect with the next engine, not in one already running.
std::shared_ptr<voicesession::VoiceSessionEngine> VoiceServices::makeEngine(voicesession::VoiceEngineKind kind,
                                                                           const QString &providerId,
                                                                           const QString &model) const {
    using voicesession::VoiceEngineKind;
    // A missing key store and a missing key both become an empty string, so an engine is still
    // made; it is not refused here.
    auto key = [this](const char *account) {
        return apiKeys ? apiKeys->getKey(QString::fromLatin1(account)).value_or(QString()) : QString();
    };
    // An empty stored setting counts as unset and gives the fallback, so clearing the setting
    // restores the engine's default address.
    auto address = [this](const QString &setting, const QString &fallback) {
        const QString stored = defaults ? defaults->stringValue(setting) : QString();
        return stored.isEmpty() ? fallback : stored;
    };
    using voicesession::GeminiLiveEngine;
    using voicesession::OpenAIRealtimeEngine;
    switch (kind) {
    case VoiceEngineKind::openAIRealtime:
        return std::make_shared<OpenAIRealtimeEngine>(key("openai"), OpenAIRealtimeEngine::defaultModel,
                                                      address(openAIRealtimeURLKey, OpenAIRealtimeEngine::defaultBaseURL),
                                                      realtimeMeter(QStringLiteral("openai"), OpenAIRealtimeEngine::defaultModel));
    case VoiceEngineKind::geminiLive:
        return std::make_shared<GeminiLiveEngine>(key("gemini"), GeminiLiveEngine::defaultModel,
                                                  address(geminiLiveURLKey, GeminiLiveEngine::defaultBaseURL),
                                                  realtimeMeter(QStringLiteral("gemini"), GeminiLiveEngine::defaultModel));
    case VoiceEngineKind::local:
        // The speech output is lent as a plain pointer, so these services must outlive the local
        // engine.
        return std::make_shared<voicesession::LocalVoiceEngine>(providerId, model, completion, speech.get());
    }
    // Reached only if kind matches none of the cases above; callers then get a null engine.
    return nullptr;
}

namespace {

// The MPRIS player's title is the chat's only while the lock would show the content (the
// widgets' rule: away from the front, any lock that is on hides it); it follows the lock.
class MediaButtons final : public voicemode::HeadsetBinding {
public:
    static inline const QString lockedTitle = QStringLiteral("Voice conversation");

    MediaButtons(std::function<void()> onPress, std::weak_ptr<lock::AppLockController> appLock)
        : m_commands(std::move(onPress)), m_appLock(std::move(appLock)) {
        // The lock is looked up once for the connection. If it is already gone, nothing is
        // connected and the titles are shown as given. The connection's context is m_commands, a
        // member, so it ends with this object and the lambda never runs on a destroyed one.
        if (auto c = m_appLock.lock())
            QObject::connect(c.get(), &lock::AppLockController::stateChanged, &m_commands, [this] {
                // While the controls are off a lock change must not touch them, since show() would
                // switch them on again.
                if (m_commands.isActive()) show();
            });
    }
    void activate(const QString &title) override {
        m_title = title;
        // Forgetting the last title makes show() publish even if the new one is the same;
        // otherwise its early return would leave the controls inactive.
        m_shown.reset();
        show();
    }
    void deactivate() override {
        m_commands.deactivate();
        m_shown.reset();
    }

private:
    void show() {
        const QString title = contentLocked() ? lockedTitle : m_title;
        // The lock can change state without changing the title, and this spares the player a
        // repeat. An empty m_shown equals no string, so the first title after a reset goes out
        // even if it is empty.
        if (m_shown == title) return;
        m_shown = title;
        m_commands.activate(title);
    }
    // With the lock enabled, unlocked and the application in front, this is false and the chat's
    // title shows. Once the application leaves the front it turns true without waiting for the
    // lock to close, and the title becomes "Voice conversation". With the lock disabled, or its
    // controller gone, it is false in both places.
    bool contentLocked() const {
        auto c = m_appLock.lock();
        if (!c) return false;
        if (!c->isAppActive()) return c->isEnabled();
        return c->isEnabled() && c->isContentLockedNow();
    }

    audio::HeadsetRemoteCommands m_commands;
    std::weak_ptr<lock::AppLockController> m_appLock;
    QString m_title;
    // The title the player was last given, which may be the locked one; empty while the controls
    // are off.
    std::optional<QString> m_shown;
};

// Modes other than the two realtime ones, including any added later, fall to the local engine, so
// a new realtime mode needs its own case here.
voicesession::VoiceEngineKind engineKind(voicemode::VoiceModeEngine engine) {
    switch (engine) {
    case voicemode::VoiceModeEngine::openAIRealtime: return voicesession::VoiceEngineKind::openAIRealtime;
    case voicemode::VoiceModeEngine::geminiLive: return voicesession::VoiceEngineKind::geminiLive;
    default: return voicesession::VoiceEngineKind::local;
    }
}

}  // namespace

std::unique_ptr<voicemode::HeadsetBinding> VoiceServices::headset(std::function<void()> onPress) const {
    return std::make_unique<MediaButtons>(std::move(onPress), appLock);
}

// Most callbacks own copies of the shared services, but those for the session, the engine and the
// headset capture this. The VoiceServices object must therefore stay alive and in place for as
// long as the returned start step may call them.
std::unique_ptr<voicemode::VoiceConversationStart> VoiceServices::conversation(
    std::shared_ptr<store::ChatThread> thread, std::shared_ptr<store::AgentProfile> agent,
    std::vector<llm::LLMTool> tools, bool autoStart, QPointer<store::ModelContext> context) const {
    voicemode::VoiceConversationStart::Services s;
    // With no consent manager the answers take the strict side: every provider counts as a cloud
    // one, and the next callback reports that consent was not given.
    s.isCloudProvider = [consent = reply.consent](const QString &id) { return !consent || consent->isCloudProvider(id); };
    s.hasConsented = [consent = reply.consent] { return consent && consent->hasConsented(); };
    s.apiKey = [keys = apiKeys](const QString &account) -> std::optional<QString> {
        return keys ? keys->getKey(account) : std::nullopt;
    };
    s.blockNotice = [gate = budgetGate](const QString &providerId) -> std::optional<std::pair<QString, QString>> {
        if (!gate) return std::nullopt;
        const auto notice = gate->blockNotice(providerId, true);
        if (!notice) return std::nullopt;
        // The order matters, as both halves are plain strings: the text to display first, the text
        // to speak second. The spoken one may be empty and is passed on as it is.
        return std::pair{notice->display, notice->spoken};
    };
    s.paidTurn = [gate = budgetGate](const QString &providerId) { return voicePaidTurn(gate, providerId, true); };
    // The three makers are called unchecked, so they have to be set before a conversation begins.
    // Each call gives a new object, whose unique ownership turns into shared ownership on return.
    s.makeMicrophone = [make = makeMicrophone]() -> std::shared_ptr<voice::VoiceAudioSource> { return make(); };
    s.makeTranscriber = [make = makeTranscriber]() -> std::shared_ptr<voice::UtteranceTranscribing> { return make(); };
    s.makeSpeaker = [make = makeSpeaker]() -> std::shared_ptr<voice::SentenceSpeaking> { return make(); };
    // The paid turn comes from the spec and is not built anew here, so the caller has to put in
    // the one it got from paidTurn, or the reply runs without it.
    s.makeReplies = [services = reply](voicemode::VoiceConversationStart::Services::ReplySpec spec) {
        return std::make_shared<voice::ThreadReplyStreamer>(spec.providerId, spec.model, spec.persona, spec.customBaseURL,
                                                            spec.generation, spec.paidTurn,
                                                            voice::ThreadReplyStreamer::ClientProvider{}, services);
    };
    s.speakable = speakable;
    s.makeSession = [this] { return makeSession(); };
    s.makeEngine = [this](voicemode::VoiceModeEngine engine, const QString &providerId, const QString &model) {
        return makeEngine(engineKind(engine), providerId, model);
    };
    s.makeHeadset = [this](std::function<void()> onPress) { return headset(std::move(onPress)); };
    s.announce = &chatviews::announceForAccessibility;
    s.ownedWork = ownedWork;
    return std::make_unique<voicemode::VoiceConversationStart>(std::move(thread), std::move(agent), std::move(tools), voicemode::VoiceConversationStart::RuntimeOverride{},
                                                               autoStart, std::move(context), std::move(s));
}

void AppRoot::requestVoiceConversation(const QStringList &arguments) {
    // Does nothing unless the argument is among those given, and also when the defaults or the
    // clock are not set yet.
    if (!arguments.contains(voiceConversationArgument) || !m_defaults || !m_clock) return;
    // The request is stored before the notification goes out, so a listener finds it in the
    // defaults. With no notification centre it is still stored, stamped with the present time.
    shell::VoiceConversationLauncher::request(m_clock->now(), *m_defaults);
    if (m_center) m_center->post(shell::AppNotifications::voiceConversationRequested);
}

void AppRoot::installVoice() {
    // The voice pipeline over the root's clients, consent, keys and cap; audio and speech stay
    // on this machine (PulseAudio, pocketsphinx, espeak-ng).
    m_voice = std::make_unique<VoiceServices>();
    m_voice->reply.clientFactory = m_clientFactory;
    m_voice->reply.consent = m_consent;
    m_voice->reply.apiKeys = m_keychain;
    // A spoken reply's tokens are filed as a usage row of no chat, as an ask's are.
    m_voice->reply.recordUsage = [context = QPointer<store::ModelContext>(m_context.get())](
                                     const QString &providerId, const QString &model, qint64 prompt, qint64 completion,
                                     qint64 total) {
        const auto counted = [](qint64 n) { return n ? std::optional<qint64>(n) : std::nullopt; };
        // The context is held weakly: if it is gone when a late reply reports its tokens, the
        // usage is dropped rather than written through a dangling pointer.
        if (context) discussion::saveCallUsage(*context, {providerId, model, counted(prompt), counted(completion), counted(total)});
    };
    m_voice->budgetGate = m_budgetGate;
    m_voice->speakable = [](const QString &text) { return voice::SpeechText::clean(text, &mathviews::MathSpeech::describe); };
    m_voice->makeMicrophone = [] { return std::make_unique<audio::MicrophoneAudioSource>(); };
    m_voice->makeTranscriber = [] { return std::make_unique<speech::OnDeviceUtteranceTranscriber>(QLocale()); };
    m_voice->makeSpeaker = [] { return std::make_unique<speech::EspeakSentenceSpeaker>(); };
    // Chat replies (speakIfEnabled) and the read-aloud switch reach this one service.
    m_voice->speech = std::make_unique<speech::SpeechOutputService>(m_defaults);
    // Read once, so tool approval has to be installed before voice; otherwise the policy stays
    // null for the sessions made later.
    m_voice->toolPolicy = m_toolApproval ? m_toolApproval->policy : nullptr;
    m_voice->ownedWork = m_ownedWork;
    m_voice->appLock = m_appLock;
    // Without a tool registry the executor stays an empty function.
    if (auto tools = m_tools) {
        m_voice->toolExecutor = [tools](QString name, QString arguments) -> QCoro::Task<QString> {
            // The captured registry is used only before the first suspension. The captures of a
            // coroutine lambda live in the lambda, not in the coroutine's frame, so code after the
            // co_await must not touch tools unless it first copies it into a local.
            auto running = tools->executeToolCall(std::move(name), std::move(arguments), {});
            const chat::ToolExecution execution = co_await std::move(running);
            // Only the result text goes back to the voice session; the rest of the execution
            // record is dropped.
            co_return execution.result;
        };
    }
    m_voice->apiKeys = m_keychain;
    m_voice->defaults = m_defaults;
    // Its requests wait their turns under the chat's cap, with this month's raise, as a
    // conversation's do.
    m_voice->completion = [consent = m_consent, complete = shell::makeMemoryExtractionCompletion(completionServices(
                                                    providers::LLMClientFactory::PaidTurns::chatCap))](
                              QString providerId, QString model, QString system, QString user) {
        // The consent manager and the completion are copied into the coroutine's parameters, so an
        // answer under way does not depend on this lambda staying alive.
        return voiceAnswer(consent, complete, std::move(providerId), std::move(model), std::move(system), std::move(user));
    };
}

// The callbacks capture the root and must not outlive it. Until installVoice has run, the ones
// that act do nothing and the two that ask answer false, so screens may be given them early.
chatwindow::ReadAloudOutput AppRoot::readAloudOutput() const {
    // Read at each call: the voice step may come after the screens that hold these.
    const auto speech = [this]() -> speech::SpeechOutputService * { return m_voice ? m_voice->speech.get() : nullptr; };
    chatwindow::ReadAloudOutput out;
    out.setVoiceModeEnabled = [speech](bool on) {
        if (auto *s = speech()) s->setVoiceModeEnabled(on);
    };
    out.stop = [speech] {
        if (auto *s = speech()) s->stop();
    };
    out.voiceModeEnabled = [speech] { return speech() && speech()->voiceModeEnabled(); };
    out.isRoundtableActive = [speech] { return speech() && speech()->isRoundtableActive(); };
    out.beginRoundtable = [speech] {
        if (auto *s = speech()) s->beginRoundtable();
    };
    out.endRoundtable = [speech] {
        if (auto *s = speech()) s->endRoundtable();
    };
    return out;
}

}  // namespace pellix::app
