/*
 * Carries a speech-to-speech session over one WebSocket, whose state sits in a Core used on the
 * thread that made the engine. connectAndSend() opens the socket, waits on a single event for
 * success, failure, time-out or stop, and then sends the first message. Incoming messages go
 * through the engine's translate function, are metered, and leave as events; outgoing ones are
 * posted to the thread's mailbox. Closing passes through release(), which silences the socket
 * first, so a deliberate end is not reported as a lost connection.
 */
#include "voicesession/realtimesocketengine.h"

#include "async/asyncevent.h"
#include "async/executor.h"
#include "toolsafety/secretredactor.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

namespace pellix::voicesession {

QString compactJson(const text::Json &value) {
    try {
        return QString::fromStdString(text::writeCompactJson(value, {.escapeSlashes = false}));
    } catch (...) {
        return QStringLiteral("{}");
    }
}

std::optional<qint64> countMember(const text::Json &object, const char *key) {
    const auto it = object.find(key);
    // Numbers written with a fraction and numbers in quotes count as absent: 12 gives 12, while
    // 12.0 and "12" give none.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}

// The socket and what its signals touch; lives and dies on the thread that made the engine.
struct RealtimeSocketEngine::Core {
    async::Mailbox *mailbox = nullptr;
    std::unique_ptr<QWebSocket> socket;
    async::AsyncSender<VoiceEvent> events;
    Translate translate;
    RealtimeMeter meter;
    QString closedPrefix;
    QStringList secrets;
    bool stopped = false;
    // Set on connection and not cleared afterwards; it tells ended() whether a close is a failed
    // start or a lost session.
    bool open = false;
    bool reportedClose = false;
    std::optional<QString> openFailure;
    // Means that the wait is over, not that it succeeded: a connection, a failure, the time-out
    // and stop() all set it, and connectAndSend() then reads the other fields.
    async::AsyncEvent opened;

    QString redacted(const QString &text) const { return SecretRedactor::redact(text, secrets); }

    void received(const QString &message) {
        if (stopped || !translate) return;
        std::optional<RealtimeUsage> usage;
        std::vector<VoiceEvent> translated = translate(message, &usage);
        // Billed whatever becomes of the events: filed before anyone reads them.
        if (usage && usage->any() && meter.record) meter.record(*usage);
        for (VoiceEvent &event : translated) {
            // Read before the event is moved into the stream.
            const bool turnEnded = event.kind == VoiceEvent::Kind::assistantTurnEnded;
            if (event.kind == VoiceEvent::Kind::error) event.text = redacted(event.text);
            events.send(std::move(event));
            // Once the cap ends the conversation, the remaining events of this message are not
            // sent.
            if (turnEnded && endAtCap()) return;
        }
    }

    // At a turn's end, the cap reached (by this turn or by anything else this month): the
    // conversation ends with the cap's text, and nothing more reaches the service.
    bool endAtCap() {
        // An engine without a capReached function has no cap and runs on.
        const auto text = meter.capReached ? meter.capReached() : std::nullopt;
        if (!text) return false;
        events.send(VoiceEvent::error(*text));
        release();
        return true;
    }

    // Takes the most specific reason at hand: the peer's close text, then the socket's error, then
    // the bare close code.
    QString why() const {
        if (!socket) return QStringLiteral("The connection was closed.");
        if (!socket->closeReason().isEmpty()) return socket->closeReason();
        if (socket->error() != QAbstractSocket::UnknownSocketError && !socket->errorString().isEmpty())
            return socket->errorString();
        return QStringLiteral("The remote host closed the connection (code %1).").arg(int(socket->closeCode()));
    }

    // Before the connection opened, the reason is kept for connectAndSend() to throw; afterwards
    // it goes out as one error event with the prefix.
    void ended() {
        if (stopped) return;
        if (!open) {
            if (!openFailure) openFailure = redacted(why());
            opened.set();
            return;
        }
        if (reportedClose) return;
        reportedClose = true;
        events.send(VoiceEvent::error(closedPrefix + redacted(why())));
    }

    // Handlers are disconnected before close(), or the resulting signal would reach ended().
    // Deletion is deferred because this can run inside one of the socket's own signals, as when
    // received() meets the cap. A second call finds no socket and does nothing.
    void release() {
        if (!socket) return;
        QWebSocket *s = socket.release();
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        s->close(QWebSocketProtocol::CloseCodeNormal);
        s->deleteLater();
    }
};

RealtimeSocketEngine::RealtimeSocketEngine(RealtimeMeter meter) : m_core(std::make_shared<Core>()) {
    m_core->mailbox = async::currentThreadContext();
    m_core->meter = std::move(meter);
    auto [sender, stream] = async::AsyncChannel<VoiceEvent>::make();
    m_core->events = std::move(sender);
    m_events = std::move(stream);
}

RealtimeSocketEngine::~RealtimeSocketEngine() {
    // The socket goes on its own thread, whoever lets go of the engine last.
    auto core = std::move(m_core);
    core->mailbox->post([core] {
        core->stopped = true;
        core->release();
    });
}

QCoro::Task<void> RealtimeSocketEngine::connectAndSend(Connection connection, Translate translate, QString firstMessage) {
    auto core = m_core;
    if (core->stopped) throw VoiceEngineError(QStringLiteral("The voice session was ended."));
    // Checked before a socket exists, so a capped session fails without contacting the service.
    if (core->meter.capReached)
        if (auto capped = core->meter.capReached()) throw VoiceEngineError(*capped);
    core->translate = std::move(translate);
    core->closedPrefix = connection.closedPrefix;
    core->secrets = connection.secrets;
    core->socket = std::make_unique<QWebSocket>();
    QWebSocket *socket = core->socket.get();
    // 16 << 20 is 16,777,216 bytes. The same limit holds for a single frame and for a message
    // assembled from several.
    socket->setMaxAllowedIncomingMessageSize(quint64(maxIncomingMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(maxIncomingMessageBytes));
    // The handlers take a raw pointer because Core owns the socket; a shared one would make a
    // cycle that keeps both alive.
    Core *c = core.get();
    QObject::connect(socket, &QWebSocket::connected, socket, [c] {
        c->open = true;
        c->opened.set();
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [c] { c->ended(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [c](const QString &m) { c->received(m); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                     [c](const QByteArray &m) { c->received(QString::fromUtf8(m)); });
    // Certificate errors are never ignored: the socket aborts and reports them.
    QNetworkRequest request(connection.url);
    for (const auto &[name, value] : connection.headers) request.setRawHeader(name, value);
    // A child of the socket, so it is deleted along with it.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [c] {
        if (c->open || c->stopped) return;
        // The reason is stored before the event is set, so the waiting start finds it when it
        // wakes.
        c->openFailure = QStringLiteral("The connection timed out.");
        c->opened.set();
        c->release();
    });
    timer->start(connectTimeout);
    socket->open(request);
    co_await core->opened.wait();
    // Tested first, because stop() also releases the socket and would otherwise be reported as a
    // closed connection.
    if (core->stopped) throw VoiceEngineError(QStringLiteral("The voice session was ended."));
    if (core->openFailure || !core->socket) {
        const QString why = core->openFailure.value_or(QStringLiteral("The connection was closed."));
        core->release();
        throw VoiceEngineError(why);
    }
    timer->stop();
    // The call returns the number of bytes sent, so zero or less is a failure unless the message
    // was empty.
    if (core->socket->sendTextMessage(firstMessage) <= 0 && !firstMessage.isEmpty()) {
        const QString why = core->redacted(core->why());
        throw VoiceEngineError(why);
    }
}

void RealtimeSocketEngine::post(QString message) {
    std::weak_ptr<Core> weak = m_core;
    if (!m_core) return;
    m_core->mailbox->post([weak, message = std::move(message)] {
        auto core = weak.lock();
        // Tested when the message is delivered, not when it is posted, since the session may have
        // ended while it was queued.
        if (!core || core->stopped || !core->open || !core->socket) return;
        core->socket->sendTextMessage(message);
    });
}

void RealtimeSocketEngine::stop() {
    auto core = m_core;
    const bool first = !core->stopped;
    // Set before the event below, so that a start woken by it sees the stop and throws.
    core->stopped = true;
    core->release();
    core->opened.set();  // a start still waiting fails
    if (first) {
        core->events.send(VoiceEvent::closed());
        core->events.finish();
    }
}

}  // namespace pellix::voicesession
