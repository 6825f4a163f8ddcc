#pragma once

#include "voicesession/realtimesocketengine.h"

namespace pellix::voicesession {

// Speech to speech over the Gemini Live protocol: 16 kHz in, 24 kHz out; one server message
// can carry several events. The key travels only in the opening request's header, never in
// the address, so it stays out of logs, error texts and proxies.
class GeminiLiveEngine final : public RealtimeSocketEngine {
public:
    static inline const QString defaultBaseURL = QStringLiteral("wss://generativelanguage.googleapis.com");
    static inline const QString defaultModel = QStringLiteral("gemini-2.5-flash-native-audio-preview-09-2025");
    static inline const QString path =
        QStringLiteral("/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");

    GeminiLiveEngine(QString apiKey, QString model, QString baseURL = defaultBaseURL, RealtimeMeter meter = {});

    QString name() const override { return QStringLiteral("Gemini Live"); }
    double inputSampleRate() const override { return 16000; }
    double outputSampleRate() const override { return 24000; }
    QCoro::Task<void> start(QString instructions, std::vector<llm::LLMTool> tools, std::optional<QString> voice) override;
    void sendAudio(QByteArray pcm) override;
    // The server notices barge-in itself ("interrupted").
    void interrupt() override {}
    void sendToolResult(QString callId, QString name, QString output) override;
    void sendText(QString text) override;

    static text::Json setup(const QString &model, const QString &instructions, const std::vector<llm::LLMTool> &tools,
                            const std::optional<QString> &voice);
    // A message's "usageMetadata" is what the turn it ends used.
    static std::vector<VoiceEvent> translate(const QString &message, std::optional<RealtimeUsage> *usage = nullptr);

private:
    QString m_apiKey;
    QString m_model;
    QString m_baseURL;
};

}  // namespace pellix::voicesession
