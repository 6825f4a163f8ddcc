#pragma once

#include "async/taskhandle.h"
#include "speech/transcriptionengine.h"
#include "voicesession/voicesessionengine.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace pellix::speech {
class SpeechOutputService;
}

namespace pellix::voicesession {

// The engine that needs no speech service: on-device recognition, a turn ended by 1.1 s
// without new final text, a one-shot answer of the agent's model, a tool call written as a JSON
// object, and every other answer spoken by the speech output. Its state lives on the thread
// that made it; recognition results and audio come from other threads and are handed over
// there. stop() cancels every reply, so nothing is spoken after the end.
class LocalVoiceEngine final : public VoiceSessionEngine {
public:
    static constexpr std::chrono::milliseconds pauseToEndTurn{1100};
    static constexpr int historyTurns = 12;

    // (provider id, model, system prompt, user prompt) -> the answer; fails with a describable error.
    using Completion = std::function<QCoro::Task<QString>(QString providerId, QString model, QString systemPrompt,
                                                          QString userPrompt)>;
    using TranscriberFactory = std::function<std::unique_ptr<speech::TranscriptionEngine>()>;

    LocalVoiceEngine(QString providerId, QString model, Completion completion, QPointer<speech::SpeechOutputService> speech,
                     TranscriberFactory makeTranscriber = {});
    ~LocalVoiceEngine() override;

    QString name() const override { return QStringLiteral("On-device"); }
    double inputSampleRate() const override { return 16000; }
    double outputSampleRate() const override { return 0; }
    async::AsyncStream<VoiceEvent> &events() override { return m_events; }
    QCoro::Task<void> start(QString instructions, std::vector<llm::LLMTool> tools, std::optional<QString> voice) override;
    void sendAudio(QByteArray pcm) override;
    void interrupt() override;
    void sendToolResult(QString callId, QString name, QString output) override;
    void sendText(QString text) override;
    void stop() override;

    // The system prompt of a reply, and the user prompt from the last turns.
    static QString systemPrompt(const QString &instructions, const std::vector<llm::LLMTool> &tools);
    static QString userPrompt(const std::vector<std::pair<QString, QString>> &history);
    // A tool call when the answer's first balanced object names an offered tool: (name, arguments).
    static std::optional<std::pair<QString, QString>> toolCallIn(const QString &answer, const std::vector<llm::LLMTool> &tools);

    struct State;

private:
    std::shared_ptr<State> m_state;
    async::AsyncStream<VoiceEvent> m_events;
    TranscriberFactory m_makeTranscriber;
    std::mutex m_audioMutex;  // the capture thread's appends against start and stop
    std::shared_ptr<speech::TranscriptionEngine> m_transcriber;
};

}  // namespace pellix::voicesession
