#pragma once

#include "text/json.h"
#include "voicesession/voicesessionengine.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::voicesession {

// The tokens one reply of a speech service used, as the service reported them.
struct RealtimeUsage {
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    bool any() const { return promptTokens || completionTokens || totalTokens; }
    bool operator==(const RealtimeUsage &) const = default;
};

// What a billed engine answers to: each reply's usage is filed the moment the service reports
// it, and once the month's cap is reached a conversation does not start, and one that runs ends
// at the end of its turn. Called on the engine's thread.
struct RealtimeMeter {
    std::function<void(const RealtimeUsage &)> record;
    // The text a conversation ends with once the cap is reached; none while there is room.
    std::function<std::optional<QString>()> capReached;
};

// What the speech-to-speech engines share: one WebSocket on the thread that made the engine,
// its opening request with headers and a connect time-out, incoming messages capped, the
// certificate checks of the system, and every send in call order through that thread's one
// queue (the capture thread's audio included), so chunks never overtake each other.
class RealtimeSocketEngine : public VoiceSessionEngine {
public:
    static constexpr qint64 maxIncomingMessageBytes = 16 << 20;
    static constexpr std::chrono::milliseconds connectTimeout{60000};

    ~RealtimeSocketEngine() override;

    async::AsyncStream<VoiceEvent> &events() override { return m_events; }
    void stop() override;

    struct Core;

protected:
    struct Connection {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        // "Realtime connection closed: ", put before why the connection ended.
        QString closedPrefix;
        // Masked in every error text (the API key).
        QStringList secrets;
    };
    // One server message's events; the usage it reports, if any, goes to usage.
    using Translate = std::function<std::vector<VoiceEvent>(const QString &message, std::optional<RealtimeUsage> *usage)>;

    explicit RealtimeSocketEngine(RealtimeMeter meter = {});
    // Opens the socket and sends the first message; fails with VoiceEngineError, also with the
    // meter's text when the cap is reached. Incoming messages are translated from then on.
    QCoro::Task<void> connectAndSend(Connection connection, Translate translate, QString firstMessage);
    // Sends a message after everything sent before; any thread; nothing before start or after stop.
    void post(QString message);

    static QString base64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

private:
    std::shared_ptr<Core> m_core;
    async::AsyncStream<VoiceEvent> m_events;
};

// Compact JSON text of value, "{}" when it cannot be written.
QString compactJson(const text::Json &value);
// A whole-number member of object (a token count); none when it is absent or of another kind.
std::optional<qint64> countMember(const text::Json &object, const char *key);

}  // namespace pellix::voicesession
