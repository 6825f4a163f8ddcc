/*
 * Offers a voice conversation to QML as properties, invokable actions and signals. A property that
 * can change names the signal that makes QML read it again: changed for setup and state,
 * levelChanged for the microphone level, ticked for what moves with the clock. A new property has
 * to name the signal that really accompanies its changes, or the view keeps an old value.
 * engineIndex is the one property QML can write; everything else goes through the actions, which
 * pass to the start step or its current runtime.
 */
#pragma once

#include "voicemode/voiceconversationstart.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::voiceviews {

// What the voice screen shows and does, over its start step: the setup before a conversation,
// the conversation while one runs. Every text and decision is here; QML only lays it out.
// Destroying the model ends the conversation.
class VoiceModeScreenModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(QString agentName READ agentName CONSTANT)
    Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY changed)
    Q_PROPERTY(QStringList engineLabels READ engineLabels NOTIFY changed)
    Q_PROPERTY(int engineIndex READ engineIndex WRITE setEngineIndex NOTIFY changed)
    Q_PROPERTY(QString engineNote READ engineNote NOTIFY changed)
    Q_PROPERTY(QString onDeviceNote READ onDeviceNote NOTIFY changed)
    Q_PROPERTY(QString toolsNote READ toolsNote NOTIFY changed)
    Q_PROPERTY(QString missingKeyText READ missingKeyText NOTIFY changed)
    Q_PROPERTY(QString startError READ startError NOTIFY changed)
    Q_PROPERTY(bool needsConsent READ needsConsent NOTIFY changed)
    Q_PROPERTY(QString consentTitle READ consentTitle CONSTANT)
    Q_PROPERTY(QString consentBody READ consentBody NOTIFY changed)
    Q_PROPERTY(QString startButtonText READ startButtonText NOTIFY changed)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY changed)
    Q_PROPERTY(bool showConversation READ showConversation NOTIFY changed)
    Q_PROPERTY(bool elapsedVisible READ elapsedVisible NOTIFY ticked)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY ticked)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString orbKind READ orbKind NOTIFY changed)
    Q_PROPERTY(double orbLevel READ orbLevel NOTIFY levelChanged)
    Q_PROPERTY(bool microphoneLive READ microphoneLive NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QVariantList lines READ lines NOTIFY changed)
    Q_PROPERTY(double meterLevel READ meterLevel NOTIFY levelChanged)
    Q_PROPERTY(bool meterActive READ meterActive NOTIFY changed)
    Q_PROPERTY(QString pendingConfirmation READ pendingConfirmation NOTIFY changed)
    Q_PROPERTY(QString mainButton READ mainButton NOTIFY changed)
    Q_PROPERTY(bool pauseEnabled READ pauseEnabled NOTIFY changed)
    Q_PROPERTY(int tick READ tick NOTIFY ticked)

public:
    // Each hook may be left empty. Without grantConsent an agreement is passed on but not recorded
    // through here, without announce changes of state stay silent, and without now the current UTC
    // time is used.
    struct Hooks {
        std::function<void()> grantConsent;
        std::function<void(const QString &)> announce;
        // Has to follow the same clock as the start step's startedAt(), because elapsedText()
        // subtracts one from the other.
        std::function<QDateTime()> now;
    };

    // start must not be null, as the methods use it without a test. The model becomes its only
    // owner.
    VoiceModeScreenModel(std::unique_ptr<voicemode::VoiceConversationStart> start, Hooks hooks, QObject *parent = nullptr);
    ~VoiceModeScreenModel() override;

    QString agentName() const;
    QString engineLabel() const;
    QStringList engineLabels() const;
    int engineIndex() const;
    void setEngineIndex(int index);
    QString engineNote() const;
    QString onDeviceNote() const;
    QString toolsNote() const;
    QString missingKeyText() const;
    QString startError() const;
    bool needsConsent() const;
    static QString consentTitle();
    QString consentBody() const;
    QString startButtonText() const;
    bool startEnabled() const;
    bool showConversation() const;
    bool elapsedVisible() const;
    QString elapsedText() const;
    QString statusText() const;
    QString orbKind() const;
    // Stays within 0 to 1, whereas meterLevel() hands on the raw input level.
    double orbLevel() const;
    bool microphoneLive() const;
    QString notice() const;
    QVariantList lines() const;
    double meterLevel() const;
    bool meterActive() const;
    QString pendingConfirmation() const;
    // One of "none", "retry", "resume" and "pause". QML compares plain strings, so a changed
    // spelling here would go unnoticed by the compiler.
    QString mainButton() const;
    bool pauseEnabled() const;
    // Grows by one with each timeout of the timer, which gives a QML binding a value that really
    // changes. The ticked signal sent by startChanged() leaves it as it is.
    int tick() const { return m_tick; }

    // Whole minutes (not wrapped into hours) and seconds, the fraction dropped.
    static QString elapsed(double seconds);
    static QString announcement(voice::VoiceModeState state, std::optional<voice::InterruptionCause> cause);
    // The reference is good only as long as the model lives.
    voicemode::VoiceConversationStart &start() { return *m_start; }

    Q_INVOKABLE void startConversation();
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    // Close and End conversation: the conversation stops before the screen goes.
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void confirm(bool yes);
    Q_INVOKABLE void answerConsent(bool agreed);

Q_SIGNALS:
    void changed();
    // Comes from the watched runtime's own signal and also with each timeout of the timer.
    void levelChanged();
    void ticked();
    // Sent by dismiss() after the teardown; the model itself closes nothing.
    void dismissRequested();

private:
    void startChanged();
    // May be null, so callers test it first. It is asked for anew each time because the start step
    // can replace its runtime.
    voice::VoiceModeRuntime *runtime() const { return m_start->runtime(); }

    // Members are destroyed in reverse order, so the timer below is gone before the start step.
    std::unique_ptr<voicemode::VoiceConversationStart> m_start;
    Hooks m_hooks;
    QTimer m_timer;
    int m_tick = 0;
    // The runtime whose level signal is connected, without owning it. It turns null by itself when
    // that runtime is destroyed, so startChanged() never disconnects from a dead object.
    QPointer<voice::ObservableVoiceRuntime> m_watched;
    // Empty means that the next state is stored without an announcement.
    std::optional<voice::VoiceModeState> m_lastState;
};

}  // namespace pellix::voiceviews
