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
    // A message's "usageMetadata": what its turn used so far, as the service reported it.
    static std::vector<VoiceEvent> translate(const QString &message, std::optional<RealtimeUsage> *usage = nullptr);

    // Each turn counted once. The service may send a turn's usage on any of its messages ("server
    // messages may have a usageMetadata field"), each a report of the turn's counts so far, and
    // one turn's prompt already holds the conversation before it, so turns are added together
    // but the reports within one turn are not: only what a report adds to the turn's last is
    // filed. A count below the turn's last is a new count, filed whole. A turn ends at
    // "turnComplete".
    class TurnUsage {
    public:
        // What of this report is not filed yet; nothing when it adds nothing.
        std::optional<RealtimeUsage> unfiled(const RealtimeUsage &reported);
        void turnEnded() { m_filed.reset(); }

    private:
        std::optional<RealtimeUsage> m_filed;
    };

private:
    QString m_apiKey;
    QString m_model;
    QString m_baseURL;
};

}  // namespace pellix::voicesession
