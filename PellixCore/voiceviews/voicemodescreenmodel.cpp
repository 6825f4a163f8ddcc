/*
 * Turns the state of a conversation's start step and its runtime into the texts, flags and numbers
 * that QML shows, and hands the user's actions back to them. The getters compute their values from
 * m_start at the time of the call, so the view learns of a new value only through a signal.
 * startChanged() is the hub: it follows a replaced runtime, announces changes of state and tells
 * the view to read again. A one-second timer covers what moves without such a change, the elapsed
 * time and the input level. There may be no runtime at all, and the getters then fall back to a
 * ready or empty value.
 */
#include "voiceviews/voicemodescreenmodel.h"

#include "budget/cloudconsentnotice.h"
#include "store/agentprofile.h"
#include "store/providernames.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace pellix::voiceviews {

using voice::InterruptionCause;
using voice::VoiceModeState;
using voicemode::VoiceModeEngine;

VoiceModeScreenModel::VoiceModeScreenModel(std::unique_ptr<voicemode::VoiceConversationStart> start, Hooks hooks,
                                           QObject *parent)
    : QObject(parent), m_start(std::move(start)), m_hooks(std::move(hooks)) {
    // A runtime that m_start already holds is not watched from here on; startChanged() picks it up
    // at the first changed signal.
    connect(m_start.get(), &voicemode::VoiceConversationStart::changed, this, &VoiceModeScreenModel::startChanged);
    m_timer.setInterval(1000);
    // A coarse timer may be off by 5 percent, which at this interval could make the shown seconds
    // stall or jump.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_tick;
        Q_EMIT ticked();
        Q_EMIT levelChanged();  // an engine session's level notifies nobody
    });
    m_timer.start();
}

// Runs while the members are still alive, so a changed signal sent during the teardown would still
// find a whole model in startChanged().
VoiceModeScreenModel::~VoiceModeScreenModel() { m_start->teardown(); }

// Moves the level connection to the current runtime, then compares its state with the one from the
// last call. Going from listening to thinking announces "Thinking"; a further call in the same
// state announces nothing.
void VoiceModeScreenModel::startChanged() {
    auto *current = m_start->runtime();
    if (current != m_watched) {
        if (m_watched) disconnect(m_watched, nullptr, this, nullptr);
        m_watched = current;
        if (current)
            connect(current, &voice::ObservableVoiceRuntime::inputLevelChanged, this, &VoiceModeScreenModel::levelChanged);
        // The remembered state belongs to the previous runtime. Kept, it could make the first
        // state of the new one look like a change and be announced.
        m_lastState.reset();
    }
    // Changes of state are announced while the conversation is shown; its first value is not.
    if (current && showConversation()) {
        const auto state = current->state();
        if (m_lastState && *m_lastState != state && m_hooks.announce)
            m_hooks.announce(announcement(state, current->interruption()));
        m_lastState = state;
    } else {
        m_lastState.reset();
    }
    Q_EMIT changed();
    // elapsedVisible and elapsedText notify through ticked, so without this a started or ended
    // conversation would show in them only at the next second.
    Q_EMIT ticked();
}

QString VoiceModeScreenModel::agentName() const { return m_start->agent() ? m_start->agent()->name() : QString(); }
QString VoiceModeScreenModel::engineLabel() const { return voicemode::label(m_start->engine()); }

QStringList VoiceModeScreenModel::engineLabels() const {
    QStringList out;
    for (auto engine : m_start->availableEngines()) out << voicemode::label(engine);
    return out;
}

// An engine that is not in the available list gives 0, the same as the first entry.
int VoiceModeScreenModel::engineIndex() const {
    const auto engines = m_start->availableEngines();
    const auto it = std::find(engines.begin(), engines.end(), m_start->engine());
    return it == engines.end() ? 0 : int(it - engines.begin());
}

// The index counts in the list as it is now. A value out of range, such as the -1 a combo box
// reports for no selection, is ignored, and so is a change while the conversation is shown.
void VoiceModeScreenModel::setEngineIndex(int index) {
    const auto engines = m_start->availableEngines();
    if (index < 0 || index >= int(engines.size()) || showConversation()) return;
    m_start->setEngine(engines[size_t(index)]);
}

QString VoiceModeScreenModel::engineNote() const { return voicemode::note(m_start->engine()); }

// Needs both the on-device engine and an agent, because the text names the agent's own provider
// and model.
QString VoiceModeScreenModel::onDeviceNote() const {
    if (m_start->engine() != VoiceModeEngine::onDevice || !m_start->agent()) return {};
    const auto &agent = *m_start->agent();
    // A chat's voice agent is made for the conversation, outside the library: its custom
    // providers are the conversation's library's.
    store::ModelContext *context = agent.modelContext() ? agent.modelContext() : m_start->context();
    return QStringLiteral("Replies come from ") + store::providerDisplayName(agent.providerId(), context) +
           QStringLiteral(" • ") +
           m_start->agent()->model() +
           QStringLiteral(". Pick a local model on the agent and nothing leaves this device at all.");
}

QString VoiceModeScreenModel::toolsNote() const {
    if (m_start->engine() != VoiceModeEngine::onDevice || m_start->tools().empty()) return {};
    return QStringLiteral("Tools are not used in hands-free mode. Choose “On this device, with tools” if you want the agent to act.");
}

// Asks the same missingKeyProvider() as startEnabled(), so whenever a missing key holds the start
// button back, this text says why.
QString VoiceModeScreenModel::missingKeyText() const {
    const auto provider = m_start->missingKeyProvider();
    if (!provider) return {};
    return QStringLiteral("No ") + *provider + QStringLiteral(" API key is set. Add one in Settings, or use “On this device”.");
}

QString VoiceModeScreenModel::startError() const { return m_start->startError().value_or(QString()); }
bool VoiceModeScreenModel::needsConsent() const { return m_start->needsConsent(); }
QString VoiceModeScreenModel::consentTitle() { return budget::CloudConsentNotice::title(); }

// Without a reply provider there is nobody to name in the notice, and the body stays empty.
QString VoiceModeScreenModel::consentBody() const {
    const auto provider = m_start->replyProvider();
    if (!provider) return {};
    return budget::CloudConsentNotice(*provider, m_start->consentDataDescription(), {}).body();
}

QString VoiceModeScreenModel::startButtonText() const {
    return m_start->starting() ? QStringLiteral("Starting…") : QStringLiteral("Start talking");
}

bool VoiceModeScreenModel::startEnabled() const {
    return !m_start->starting() && !m_start->missingKeyProvider() && !m_start->needsConsent();
}

// An idle runtime counts only while a start is under way, so the setup comes back once the state
// returns to idle. The error state still counts, which keeps its message and the retry button
// within the conversation.
bool VoiceModeScreenModel::showConversation() const {
    return runtime() && (runtime()->state() != VoiceModeState::idle || m_start->starting());
}

// With no runtime the start time alone decides; with one, the clock is hidden as soon as it is
// idle.
bool VoiceModeScreenModel::elapsedVisible() const {
    return m_start->startedAt() && (!runtime() || runtime()->state() != VoiceModeState::idle);
}

// For example 125.9 becomes 125 and gives "2:05", and 3725 gives "62:05". Zero and negative values
// give "0:00", and so does NaN, because it fails the comparison before the conversion to an
// integer.
QString VoiceModeScreenModel::elapsed(double seconds) {
    const qint64 whole = seconds > 0 ? qint64(std::floor(seconds)) : 0;
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

// Without a start time both ends are the same moment, giving "0:00". A clock set back behind the
// start gives a negative span, which elapsed() also shows as "0:00".
QString VoiceModeScreenModel::elapsedText() const {
    const QDateTime now = m_hooks.now ? m_hooks.now() : QDateTime::currentDateTimeUtc();
    const QDateTime from = m_start->startedAt().value_or(now);
    return elapsed(double(from.msecsTo(now)) / 1000.0);
}

QString VoiceModeScreenModel::statusText() const {
    if (!runtime()) return QStringLiteral("Ready");
    switch (runtime()->state()) {
    case VoiceModeState::idle: return m_start->starting() ? QStringLiteral("Starting…") : QStringLiteral("Ready");
    case VoiceModeState::listening: return QStringLiteral("Listening — just talk");
    case VoiceModeState::thinking: return QStringLiteral("Thinking…");
    case VoiceModeState::speaking: return QStringLiteral("Speaking — talk to interrupt");
    case VoiceModeState::interrupted:
        // A missing cause is read as a pause by the user. mainButton() agrees with this: it offers
        // resume for a missing cause too, so text and button stay in step.
        switch (runtime()->interruption().value_or(InterruptionCause::userPause)) {
        case InterruptionCause::bargeIn: return QStringLiteral("Listening — go ahead");
        case InterruptionCause::userPause: return QStringLiteral("Paused");
        case InterruptionCause::systemTransient:
            return QStringLiteral("Paused — another app is using audio. This resumes by itself.");
        case InterruptionCause::systemLost:
            return QStringLiteral("Paused — another app is using audio. Tap Resume when you are ready.");
        case InterruptionCause::routeLost:
            return QStringLiteral("Paused — the headphones or speaker were disconnected. Tap Resume to carry on.");
        }
        break;
    // The runtime's own message goes first; the general sentence stands in when it has none.
    case VoiceModeState::error: return runtime()->errorMessage().value_or(QStringLiteral("Something went wrong."));
    }
    return {};
}

QString VoiceModeScreenModel::orbKind() const {
    switch (runtime() ? runtime()->state() : VoiceModeState::idle) {
    case VoiceModeState::idle: return QStringLiteral("ready");
    case VoiceModeState::listening: return QStringLiteral("listening");
    case VoiceModeState::thinking: return QStringLiteral("thinking");
    case VoiceModeState::speaking: return QStringLiteral("speaking");
    case VoiceModeState::interrupted: return QStringLiteral("paused");
    case VoiceModeState::error: return QStringLiteral("error");
    }
    return QStringLiteral("ready");
}

// The level follows the microphone only while listening. Speaking holds a fixed 0.3, and the other
// states rest at 0. An input level of 1.7 while listening comes out as 1.0.
double VoiceModeScreenModel::orbLevel() const {
    if (!runtime()) return 0;
    double level = 0;
    if (runtime()->state() == VoiceModeState::listening) level = runtime()->inputLevel();
    if (runtime()->state() == VoiceModeState::speaking) level = 0.3;
    // NaN is tested before the clamp, whose comparisons are all false for it and would let it
    // through.
    return std::isnan(level) ? 0 : std::clamp(level, 0.0, 1.0);
}

bool VoiceModeScreenModel::microphoneLive() const { return runtime() && runtime()->isMicrophoneLive(); }
QString VoiceModeScreenModel::notice() const { return runtime() ? runtime()->notice().value_or(QString()) : QString(); }

// An empty text is shown as an ellipsis, but the accessible name keeps the real text, so an empty
// line of the user is named "You: " with nothing after it. A role other than user or assistant is
// named "Note".
QVariantList VoiceModeScreenModel::lines() const {
    QVariantList out;
    if (!runtime()) return out;
    for (const auto &line : runtime()->lines()) {
        const QString speaker = line.role == QLatin1String("user")        ? QStringLiteral("You")
                                : line.role == QLatin1String("assistant") ? agentName()
                                                                          : QStringLiteral("Note");
        out.push_back(QVariantMap{{QStringLiteral("id"), line.id},
                                  {QStringLiteral("role"), line.role},
                                  {QStringLiteral("text"), line.text.isEmpty() ? QStringLiteral("…") : line.text},
                                  {QStringLiteral("isFinal"), line.isFinal},
                                  {QStringLiteral("accessibleName"), speaker + QStringLiteral(": ") + line.text}});
    }
    return out;
}

// Handed on in whatever state the runtime is and without a clamp, unlike orbLevel(); meterActive()
// separately tells whether it is listening.
double VoiceModeScreenModel::meterLevel() const { return runtime() ? double(runtime()->inputLevel()) : 0.0; }
bool VoiceModeScreenModel::meterActive() const { return runtime() && runtime()->state() == VoiceModeState::listening; }

QString VoiceModeScreenModel::pendingConfirmation() const {
    return runtime() ? runtime()->pendingConfirmation().value_or(QString()) : QString();
}

// A barge-in keeps "pause", since the conversation is going on and there is nothing to resume. Any
// other interruption gives "resume", also one without a cause, because an empty optional is
// unequal to bargeIn.
QString VoiceModeScreenModel::mainButton() const {
    if (!runtime()) return QStringLiteral("none");
    switch (runtime()->state()) {
    case VoiceModeState::idle: return QStringLiteral("none");
    case VoiceModeState::error: return QStringLiteral("retry");
    case VoiceModeState::interrupted:
        if (runtime()->interruption() != InterruptionCause::bargeIn) return QStringLiteral("resume");
        return QStringLiteral("pause");
    default: return QStringLiteral("pause");
    }
}

// Narrower than mainButton(), which also answers "pause" while thinking, while speaking and after
// a barge-in.
bool VoiceModeScreenModel::pauseEnabled() const { return runtime() && runtime()->state() == VoiceModeState::listening; }

// Shorter than statusText(), as the text is announced at the moment of change. The cause matters
// for the interrupted state alone, and a missing one gives "Paused".
QString VoiceModeScreenModel::announcement(VoiceModeState state, std::optional<InterruptionCause> cause) {
    switch (state) {
    case VoiceModeState::idle: return QStringLiteral("Voice conversation ended");
    case VoiceModeState::listening: return QStringLiteral("Listening");
    case VoiceModeState::thinking: return QStringLiteral("Thinking");
    case VoiceModeState::speaking: return QStringLiteral("Speaking");
    case VoiceModeState::interrupted:
        return cause == InterruptionCause::bargeIn ? QStringLiteral("Listening") : QStringLiteral("Paused");
    case VoiceModeState::error: return QStringLiteral("Voice conversation stopped because of an error");
    }
    return {};
}

void VoiceModeScreenModel::startConversation() { m_start->start(); }
void VoiceModeScreenModel::appeared() { m_start->startAutomaticallyIfAllowed(); }
void VoiceModeScreenModel::disappeared() { m_start->teardown(); }

// The screen's going may call disappeared() next, and the destructor tears down as well, so
// teardown() has to bear being called repeatedly.
void VoiceModeScreenModel::dismiss() {
    m_start->teardown();
    Q_EMIT dismissRequested();
}

// The runtime may be gone by the time a press arrives; this action and the three after it then do
// nothing.
void VoiceModeScreenModel::pause() {
    if (runtime()) runtime()->pause();
}
void VoiceModeScreenModel::resume() {
    if (runtime()) runtime()->resume();
}
void VoiceModeScreenModel::retry() {
    if (runtime()) runtime()->retry();
}
void VoiceModeScreenModel::confirm(bool yes) {
    if (runtime()) runtime()->confirm(yes);
}

// The grant comes before noteConsentAnswer(), so that it is in place when the start step hears of
// the answer. A refusal is reported too, just without a grant.
void VoiceModeScreenModel::answerConsent(bool agreed) {
    if (agreed && m_hooks.grantConsent) m_hooks.grantConsent();
    m_start->noteConsentAnswer();
}

}  // namespace pellix::voiceviews
