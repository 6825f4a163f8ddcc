#pragma once

#include "async/taskhandle.h"
#include "voice/voiceactivitydetector.h"
#include "voice/voicemodestatemachine.h"
#include "voice/voicetypes.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::voice {

// The part of a voice runtime a screen observes: every change but the level notifies
// changed(); the level alone notifies inputLevelChanged().
class ObservableVoiceRuntime : public QObject, public VoiceModeRuntime {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
    void inputLevelChanged();
};

// One hands-free conversation on this device: microphone frames through the detector, each
// utterance transcribed, the machine's effects carried out, the reply spoken sentence by
// sentence while it streams, barge-in by speaking. Lives on the UI thread. Destroying it ends
// the conversation: the microphone closes and speech and the reply stop.
class VoiceModeController final : public ObservableVoiceRuntime {
    Q_OBJECT
public:
    static constexpr qint64 maxTranscriptionFailures = 3;
    static inline const QString notCaught = QStringLiteral("Didn't catch that. Go ahead.");
    static inline const QString interruptedMark = QStringLiteral(" (the user interrupted here)");

    using OnTurn = std::function<void(const VoiceTurn &)>;
    // A sentence as it is spoken (the speakable-text cleaner with the root's formula reader).
    using Speakable = std::function<QString(const QString &)>;

    VoiceModeController(QString engineName, std::shared_ptr<VoiceAudioSource> source,
                        std::shared_ptr<UtteranceTranscribing> transcriber, std::shared_ptr<VoiceReplyStreaming> replies,
                        std::shared_ptr<SentenceSpeaking> speaker, VoiceActivityDetector vad, OnTurn onTurn,
                        Speakable speakable);
    ~VoiceModeController() override;

    VoiceModeState state() const override { return m_state; }
    std::optional<InterruptionCause> interruption() const override { return m_interruption; }
    std::optional<QString> errorMessage() const override { return m_errorMessage; }
    std::optional<QString> notice() const override { return m_notice; }
    const std::vector<VoiceModeLine> &lines() const override { return m_lines; }
    bool isMicrophoneLive() const override { return m_isMicrophoneLive; }
    float inputLevel() const override { return m_inputLevel; }
    std::optional<QString> pendingConfirmation() const override { return std::nullopt; }
    QString engineName() const override { return m_engineName; }

    QCoro::Task<void> start() override;
    void stop() override;
    void pause() override;
    void resume() override;
    void retry() override;
    void confirm(bool) override {}
    void headsetButtonPressed() override;

    const std::vector<VoiceTurn> &turns() const { return m_turns; }
    qint64 generation() const { return m_generation; }

    // One frame as the capture loop hands it over (the benchmark feeds frames here).
    void processFrame(const AudioFrame &frame);
    // (lastLevelDb + 60) / 50 within 0 and 1; not a number gives 0.
    static float levelFromDb(double db);

private:
    struct Reply;
    struct Outcome {
        std::optional<QString> text;
        QString error;
    };

    void send(const VoiceModeEvent &event);
    void run(const VoiceModeEffect &effect);
    void startCapture();
    void stopCapture();
    void startReply(const QString &text);
    void transcribe(std::vector<float> samples, double sampleRate);
    void deliverOutcomes();
    void handleSystemEvent(const VoiceSystemEvent &event);
    void updateLine(const Reply &reply, const QString &text, bool isFinal);
    void recordAssistantTurn(const QString &text);
    void closeCutOff(Reply &reply);
    void setNotice(std::optional<QString> notice);
    void setMicrophoneLive(bool live);
    void setInputLevel(float level);

    static QCoro::Task<void> captureLoop(QPointer<VoiceModeController> self, std::shared_ptr<VoiceAudioSource> source,
                                         std::stop_token stop);
    static QCoro::Task<void> systemLoop(QPointer<VoiceModeController> self, std::shared_ptr<VoiceAudioSource> source,
                                        std::stop_token stop);
    static QCoro::Task<void> replyTask(QPointer<VoiceModeController> self, std::shared_ptr<Reply> reply,
                                       std::vector<VoiceTurn> history, std::stop_token stop);
    static QCoro::Task<void> speakLoop(QPointer<VoiceModeController> self, std::shared_ptr<Reply> reply,
                                       std::shared_ptr<async::AsyncStream<QString>> sentences, std::stop_token stop);

    VoiceModeState m_state = VoiceModeState::idle;
    std::optional<InterruptionCause> m_interruption;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_notice;
    std::vector<VoiceModeLine> m_lines;
    bool m_isMicrophoneLive = false;
    float m_inputLevel = 0;
    QString m_engineName;
    VoiceModeStateMachine m_machine;
    VoiceActivityDetector m_vad;
    std::shared_ptr<VoiceAudioSource> m_source;
    std::shared_ptr<UtteranceTranscribing> m_transcriber;
    std::shared_ptr<VoiceReplyStreaming> m_replies;
    std::shared_ptr<SentenceSpeaking> m_speaker;
    Speakable m_speakable;
    std::optional<async::TaskHandle> m_captureTask;
    std::optional<async::TaskHandle> m_systemTask;
    std::optional<async::TaskHandle> m_replyTask;
    std::optional<async::TaskHandle> m_speakTask;
    std::shared_ptr<Reply> m_reply;  // the reply in progress, until it ends or is cut off
    std::vector<async::TaskHandle> m_transcriptions;
    std::vector<VoiceTurn> m_turns;
    qint64 m_transcriptionFailures = 0;
    qint64 m_generation = 0;
    // Transcriptions finish in any order; their outcomes reach the machine in spoken order.
    qint64 m_nextUtterance = 0;
    qint64 m_nextToDeliver = 0;
    std::map<qint64, Outcome> m_outcomes;
    OnTurn m_onTurn;
};

}  // namespace pellix::voice
