/*
 * Takes a voice conversation from the choice of engine to a running runtime and back down again.
 * start() refuses while a key or consent is missing; runStart() then checks for a block, builds
 * the runtime, connects the headset and waits for the runtime's own start. makeRuntime() builds
 * either the on-device pipeline, whose turns return through saveTurn(), or an engine session that
 * is handed the thread itself. teardown() stops and releases what was built, and also runs from
 * the destructor and from the owner's quiesce(). Many services are optional, and each check
 * decides what their absence means.
 */
#include "voicemode/voiceconversationstart.h"

#include "async/taskhandle.h"
#include "context/chatgenerationsettings.h"
#include "context/generationcapabilities.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "store/storequiescable.h"
#include "text/textutil.h"
#include "voicemode/sessionvoiceruntime.h"

namespace pellix::voicemode {

// Quiesced before the thread is deleted or the store swapped: the conversation stops.
class VoiceConversationStart::Owner final : public store::StoreQuiescable {
public:
    explicit Owner(QPointer<VoiceConversationStart> start) : m_start(std::move(start)) {}
    QCoro::Task<void> quiesce() override {
        // teardown() does not suspend, so the runtime is released once this task ends. It also
        // gives up m_owner, perhaps the last reference to this object, so nothing here is read
        // afterwards.
        if (m_start) m_start->teardown();
        co_return;
    }

private:
    // Guarded because the owner is shared with the registry and may outlast the start object.
    QPointer<VoiceConversationStart> m_start;
};

VoiceConversationStart::VoiceConversationStart(std::shared_ptr<store::ChatThread> thread,
                                               std::shared_ptr<store::AgentProfile> agent,
                                               std::vector<llm::LLMTool> tools, RuntimeOverride runtimeOverride,
                                               bool autoStart, QPointer<store::ModelContext> context, Services services,
                                               QObject *parent)
    : QObject(parent),
      m_thread(std::move(thread)),
      m_agent(std::move(agent)),
      m_tools(std::move(tools)),
      m_runtimeOverride(std::move(runtimeOverride)),
      m_autoStart(autoStart),
      m_context(std::move(context)),
      m_services(std::move(services)) {}

VoiceConversationStart::~VoiceConversationStart() { teardown(); }

// A running conversation keeps its engine; the choice counts from the next start. The key and
// consent checks follow it at once.
void VoiceConversationStart::setEngine(VoiceModeEngine engine) {
    if (engine == m_engine) return;
    m_engine = engine;
    Q_EMIT changed();
}

// The answer itself is not kept here: changed() makes listeners call needsConsent() again, which
// asks the service afresh.
void VoiceConversationStart::noteConsentAnswer() {
    ++m_consentTick;
    Q_EMIT changed();
}

std::vector<VoiceModeEngine> VoiceConversationStart::availableEngines() const {
    std::vector<VoiceModeEngine> out;
    for (auto engine : allVoiceModeEngines)
        if (engine != VoiceModeEngine::onDeviceWithTools || !m_tools.empty()) out.push_back(engine);
    return out;
}

// An engine with an audio provider of its own names that one, whatever the agent uses. Otherwise
// the agent's provider counts, and only if the service reports it as cloud.
std::optional<QString> VoiceConversationStart::replyProvider() const {
    if (auto audio = audioProviderId(m_engine)) return audio;
    const QString id = m_agent ? m_agent->providerId() : QString();
    if (!m_services.isCloudProvider || !m_services.isCloudProvider(id)) return std::nullopt;
    return id;
}

// Looks at audio providers only; a key the agent's own provider lacks is not reported here. An
// empty key counts as missing, and so does any key when there is no apiKey service.
std::optional<QString> VoiceConversationStart::missingKeyProvider() const {
    const auto provider = audioProviderId(m_engine);
    if (!provider) return std::nullopt;
    const auto key = m_services.apiKey ? m_services.apiKey(*provider) : std::nullopt;
    if (key && !key->isEmpty()) return std::nullopt;
    return provider;
}

bool VoiceConversationStart::needsConsent() const {
    const auto provider = replyProvider();
    if (!provider) return false;
    // In doubt it asks: without the lookup an audio provider counts as cloud, and without
    // hasConsented the consent counts as not given.
    const bool cloud = !m_services.isCloudProvider || m_services.isCloudProvider(*provider);
    return cloud && !(m_services.hasConsented && m_services.hasConsented());
}

QString VoiceConversationStart::consentDataDescription() const {
    return audioProviderId(m_engine) ? QStringLiteral("your voice, live") : QStringLiteral("the text of what you say");
}

void VoiceConversationStart::start() {
    if (m_starting || missingKeyProvider() || needsConsent()) return;
    // Set before the task is spawned, so a second call is turned away even if the task has not run
    // yet.
    m_starting = true;
    m_startError.reset();
    Q_EMIT changed();
    QPointer<VoiceConversationStart> self(this);
    async::spawnOnMain([self](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        co_await self->runStart(self);
    });
}

QCoro::Task<void> VoiceConversationStart::runStart(QPointer<VoiceConversationStart> self) {
    // Checked before anything is built or stopped, so a blocked start leaves an earlier runtime as
    // it was. Clearing m_starting lets the user try again.
    if (const auto provider = replyProvider(); provider && m_services.blockNotice) {
        if (const auto notice = m_services.blockNotice(*provider)) {
            m_startError = notice->first;
            m_starting = false;
            Q_EMIT changed();
            co_return;
        }
    }
    // A runtime left by an earlier start is stopped before it is replaced.
    if (m_runtime) m_runtime->stop();
    m_runtime = m_runtimeOverride ? m_runtimeOverride(m_engine) : makeRuntime(m_engine);
    m_startedAt = m_services.now ? m_services.now() : QDateTime::currentDateTimeUtc();
    // The headset callback guards the runtime rather than this object: a press that arrives after
    // the runtime is gone does nothing.
    QPointer<voice::ObservableVoiceRuntime> runtime(m_runtime.get());
    if (m_services.makeHeadset) {
        m_headset = m_services.makeHeadset([runtime] {
            if (runtime) runtime->headsetButtonPressed();
        });
        if (m_headset) m_headset->activate(nowPlayingTitle);
    }
    // Connected before the start, so changes made while it is under way already reach listeners.
    connect(m_runtime.get(), &voice::ObservableVoiceRuntime::changed, this, &VoiceConversationStart::changed);
    Q_EMIT changed();
    auto starting = m_runtime->start();
    co_await std::move(starting);
    // The conversation may have been destroyed during the wait, so self is checked before any
    // member is touched.
    if (!self) co_return;
    m_starting = false;
    Q_EMIT changed();
    if (m_services.announce) m_services.announce(QStringLiteral("Listening"));
}

// May be called at any time and repeatedly. The runtime is stopped while still connected, so a
// changed() from stop() is passed on; it is disconnected before it is destroyed.
void VoiceConversationStart::teardown() {
    if (m_runtime) m_runtime->stop();
    if (m_headset) m_headset->deactivate();
    m_headset.reset();
    // Read before the resets below, so a teardown with nothing started emits nothing.
    const bool had = m_runtime || m_startedAt;
    if (m_runtime) disconnect(m_runtime.get(), nullptr, this, nullptr);
    m_runtime.reset();
    m_startedAt.reset();
    if (m_owner && m_services.ownedWork) m_services.ownedWork->unregisterOwner(m_owner.get());
    m_owner.reset();
    if (had) Q_EMIT changed();
}

// The check for a runtime matters here because start() has none: it would stop a running
// conversation and replace it.
void VoiceConversationStart::startAutomaticallyIfAllowed() {
    if (m_autoStart && !m_runtime && !m_starting && !missingKeyProvider() && !needsConsent()) start();
}

// A failed fetch and an agent without a matching custom provider both give nullopt, which
// spokenGeneration() takes as not custom.
std::optional<QString> VoiceConversationStart::customBaseURL() const {
    if (!m_context || !m_agent) return std::nullopt;
    auto providers = m_context->fetch(store::FetchDescriptor<store::CustomProvider>{});
    if (!providers) return std::nullopt;
    for (const auto &provider : *providers)
        if (provider->id() == m_agent->providerId()) return provider->sendableBaseURL();
    return std::nullopt;
}

std::optional<llm::GenerationParams> VoiceConversationStart::spokenGeneration(
    const std::optional<QString> &customBaseURL) const {
    const QString providerId = m_agent ? m_agent->providerId() : QString();
    const QString model = m_agent ? m_agent->model() : QString();
    const auto capabilities = context::GenerationCapabilities::forProvider(providerId, model, customBaseURL.has_value());
    // Without a token limit to set, no parameters are passed at all, so the thread's other
    // settings are left out too.
    if (!capabilities.maxTokens) return std::nullopt;
    const auto settings = context::ChatGenerationSettings::decode(m_thread ? m_thread->generationSettingsJSON() : std::nullopt);
    llm::GenerationParams resolved = settings.resolved(capabilities);
    // A thread's limit below spokenMaxTokens is kept; a larger or absent one becomes
    // spokenMaxTokens.
    resolved.maxTokens = std::min(resolved.maxTokens.value_or(spokenMaxTokens), spokenMaxTokens);
    return resolved;
}

std::unique_ptr<voice::ObservableVoiceRuntime> VoiceConversationStart::makeRuntime(VoiceModeEngine engine) {
    if (engine != VoiceModeEngine::onDevice) {
        const QString providerId = m_agent ? m_agent->providerId() : QString();
        const QString model = m_agent ? m_agent->model() : QString();
        // Captures copies, since the runtime calls this on every start, each resume included. The
        // provider and model therefore stay those of the moment the runtime was built.
        auto makeEngine = [make = m_services.makeEngine, engine, providerId, model] {
            return make ? make(engine, providerId, model) : nullptr;
        };
        return std::make_unique<SessionVoiceRuntime>(label(engine), m_agent, m_tools, m_thread, m_context,
                                                     std::move(makeEngine), m_services.makeSession);
    }
    Services::ReplySpec spec;
    spec.providerId = m_agent ? m_agent->providerId() : QString();
    spec.model = m_agent ? m_agent->model() : QString();
    spec.persona = m_agent ? std::optional<QString>(m_agent->systemPrompt()) : std::nullopt;
    spec.customBaseURL = customBaseURL();
    spec.generation = spokenGeneration(spec.customBaseURL);
    // Taken before every reply: a conversation begun under the cap stops once it is reached.
    if (m_services.paidTurn) spec.paidTurn = m_services.paidTurn(spec.providerId);
    // Noted at the start so that saveTurn() can tell a thread that was never stored from one
    // deleted during the conversation.
    const bool wasPersisted = m_thread && m_thread->modelContext() != nullptr;
    QPointer<VoiceConversationStart> self(this);
    auto onTurn = [self, wasPersisted](const voice::VoiceTurn &turn) {
        if (self) self->saveTurn(turn, wasPersisted);
    };
    // The microphone, transcriber, replies and speaker factories are called unchecked, so the
    // on-device engine needs all four set.
    auto controller = std::make_unique<voice::VoiceModeController>(
        onDeviceModel, m_services.makeMicrophone(), m_services.makeTranscriber(), m_services.makeReplies(std::move(spec)),
        m_services.makeSpeaker(), voice::VoiceActivityDetector(), std::move(onTurn), m_services.speakable);
    if (m_services.ownedWork && m_thread) {
        m_owner = std::make_shared<Owner>(self);
        m_services.ownedWork->registerOwner(m_owner, {store::WorkSubject::thread(m_thread->id())});
    }
    return controller;
}

void VoiceConversationStart::saveTurn(const voice::VoiceTurn &turn, bool wasPersisted) {
    if (!m_thread || !m_context) return;
    // A thread stored at the start but no longer live gets no more turns. One that was not stored
    // then skips this check and still collects them.
    if (wasPersisted && !store::liveThread(*m_context, m_thread->id())) return;
    // Any role other than "user" is stored as the assistant's.
    const auto role = turn.role == QLatin1String("user") ? store::MessageRole::user : store::MessageRole::assistant;
    const QDateTime at = m_services.now ? m_services.now() : QDateTime::currentDateTimeUtc();
    // Whole milliseconds scaled up: 1500 ms becomes 1500000 microseconds, with nothing finer kept.
    const store::Date now = store::fromMicroseconds(at.toMSecsSinceEpoch() * 1000);
    m_thread->appendMessage(
        store::ChatMessage::make(text::makeUUIDString(), role, turn.text, now, QStringLiteral("voice"), onDeviceModel));
    (void)m_context->save();
}

}  // namespace pellix::voicemode
