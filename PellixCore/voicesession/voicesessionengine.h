#pragma once

#include "async/asyncchannel.h"
#include "llm/llmtypes.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace pellix::voicesession {

// What a speech engine reports of a conversation.
struct VoiceEvent {
    enum class Kind {
        userTranscript,
        assistantTranscript,
        assistantAudio,
        toolCall,
        error,
        ready,
        assistantTurnEnded,
        userSpeechStarted,
        closed
    };
    Kind kind = Kind::ready;
    QString text;       // the transcripts and error; the tool call's name
    bool isFinal = false;  // the transcripts
    QByteArray audio;   // s16le mono at the engine's output rate
    QString id;         // toolCall
    QString arguments;  // toolCall, JSON text of an object

    static VoiceEvent userTranscript(QString text, bool isFinal) { return {Kind::userTranscript, std::move(text), isFinal, {}, {}, {}}; }
    static VoiceEvent assistantTranscript(QString text, bool isFinal) {
        return {Kind::assistantTranscript, std::move(text), isFinal, {}, {}, {}};
    }
    static VoiceEvent assistantAudio(QByteArray bytes) { return {Kind::assistantAudio, {}, false, std::move(bytes), {}, {}}; }
    static VoiceEvent toolCall(QString id, QString name, QString arguments) {
        return {Kind::toolCall, std::move(name), false, {}, std::move(id), std::move(arguments)};
    }
    static VoiceEvent error(QString text) { return {Kind::error, std::move(text), false, {}, {}, {}}; }
    static VoiceEvent ready() { return {Kind::ready}; }
    static VoiceEvent assistantTurnEnded() { return {Kind::assistantTurnEnded}; }
    static VoiceEvent userSpeechStarted() { return {Kind::userSpeechStarted}; }
    static VoiceEvent closed() { return {Kind::closed}; }

    // Values a case does not carry take no part.
    bool operator==(const VoiceEvent &o) const;
};

// A failure of an engine's start, shown as it is.
class VoiceEngineError : public std::exception {
public:
    explicit VoiceEngineError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString &errorDescription() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The text a failure is shown with: the description of the errors this subsystem meets, else
// what() of any other exception.
QString errorDescription(const std::exception_ptr &error);

// One speech engine for one conversation: started at most once, then stopped. Operations run on
// the thread that made the engine, except sendAudio(), which the capture thread calls; none of
// sendAudio..stop waits.
class VoiceSessionEngine {
public:
    virtual ~VoiceSessionEngine() = default;
    virtual QString name() const = 0;
    virtual double inputSampleRate() const = 0;
    // 0: the engine speaks by itself and yields no audio.
    virtual double outputSampleRate() const = 0;
    // One stream for the engine's life, one reader; keeps everything yielded before it is read
    // and ends after stop() (after closed).
    virtual async::AsyncStream<VoiceEvent> &events() = 0;
    // Fails with an error whose description can be shown (errorDescription).
    virtual QCoro::Task<void> start(QString instructions, std::vector<llm::LLMTool> tools, std::optional<QString> voice) = 0;
    virtual void sendAudio(QByteArray pcm) = 0;
    virtual void interrupt() = 0;
    virtual void sendToolResult(QString callId, QString name, QString output) = 0;
    virtual void sendText(QString text) = 0;
    // Safe at any time, more than once, also while start() waits.
    virtual void stop() = 0;
};

enum class VoiceEngineKind { openAIRealtime, geminiLive, local };

inline constexpr std::array allVoiceEngineKinds{VoiceEngineKind::openAIRealtime, VoiceEngineKind::geminiLive,
                                                VoiceEngineKind::local};

QString rawValue(VoiceEngineKind kind);
// Exact, case-sensitive match of the raw value only.
std::optional<VoiceEngineKind> voiceEngineKindFromRaw(const QString &raw);
inline QString id(VoiceEngineKind kind) { return rawValue(kind); }
QString label(VoiceEngineKind kind);
// The provider whose API key the kind needs; none for the local kind.
std::optional<QString> providerId(VoiceEngineKind kind);
QString note(VoiceEngineKind kind);

}  // namespace pellix::voicesession
