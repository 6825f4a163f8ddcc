#pragma once

#include "voicesession/realtimesocketengine.h"

namespace pellix::voicesession {

// Speech to speech over the OpenAI Realtime protocol: 24 kHz pcm16 both ways, the server's
// voice activity detection, tool calls answered with function-call outputs.
class OpenAIRealtimeEngine final : public RealtimeSocketEngine {
public:
    static inline const QString defaultBaseURL = QStringLiteral("wss://api.openai.com");
    static inline const QString defaultModel = QStringLiteral("gpt-realtime");

    // baseURL: scheme and host (and port) of the service; the path is the protocol's.
    OpenAIRealtimeEngine(QString apiKey, QString model, QString baseURL = defaultBaseURL, RealtimeMeter meter = {});

    QString name() const override { return QStringLiteral("OpenAI Realtime"); }
    double inputSampleRate() const override { return 24000; }
    double outputSampleRate() const override { return 24000; }
    QCoro::Task<void> start(QString instructions, std::vector<llm::LLMTool> tools, std::optional<QString> voice) override;
    void sendAudio(QByteArray pcm) override;
    void interrupt() override;
    void sendToolResult(QString callId, QString name, QString output) override;
    void sendText(QString text) override;

    // The session configuration message.
    static text::Json sessionUpdate(const QString &instructions, const std::vector<llm::LLMTool> &tools,
                                    const std::optional<QString> &voice);
    // One server message: at most one event. A reply's end ("response.done") reports what the
    // reply used in its usage member.
    static std::vector<VoiceEvent> translate(const QString &message, std::optional<RealtimeUsage> *usage = nullptr);

private:
    QString m_apiKey;
    QString m_model;
    QString m_baseURL;
};

}  // namespace pellix::voicesession
