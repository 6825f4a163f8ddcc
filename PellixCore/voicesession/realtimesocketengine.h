#pragma once

#include "text/json.h"
#include "voicesession/voicesessionengine.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace pellix::voicesession {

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
    using Translate = std::function<std::vector<VoiceEvent>(const QString &message)>;

    RealtimeSocketEngine();
    // Opens the socket and sends the first message; fails with VoiceEngineError. Incoming
    // messages are translated from then on.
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

}  // namespace pellix::voicesession
