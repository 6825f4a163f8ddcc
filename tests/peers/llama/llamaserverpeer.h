#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

namespace pellix::test {

// A real llama-server on 127.0.0.1, serving a tiny random model that is generated on first use.
// Tests talk to it over HTTP with OpenAI chat completions or Anthropic messages. start() runs
// the event loop while it waits, so call it from the test thread (the one with the
// QCoreApplication). The destructor stops the server.
class LlamaServerPeer {
public:
    struct Options {
        // Empty: found by serverPath() (PELLIX_LLAMA_SERVER, PELLIX_LLAMA_HOME, the bootstrap cache).
        QString serverPath;
        // Empty: the cached tiny model, generated when missing or older than its script.
        QString modelPath;
        QString modelName = QStringLiteral("pellix-tiny");
        int contextSize = 2048;
        int parallelSlots = 2;
        // One: ggml's workers meet at spinning barriers, and beside a loaded parallel run two of
        // them took minutes a reply; the tiny model needs no more.
        int threads = 1;
        // Non-empty: the server answers 401 with an error body unless the request carries this
        // key ("Authorization: Bearer" or "x-api-key"); /health stays open.
        QString apiKey;
        std::chrono::milliseconds startTimeout = std::chrono::seconds(60);
        QStringList extraArguments;
    };

    LlamaServerPeer();
    explicit LlamaServerPeer(Options options);
    ~LlamaServerPeer();
    LlamaServerPeer(const LlamaServerPeer &) = delete;
    LlamaServerPeer &operator=(const LlamaServerPeer &) = delete;

    // Starts the server and waits until /health answers 200. On failure answers false and
    // errorString() says what is missing or what the server printed.
    bool start();
    // Ends the server (terminate, then kill); safe to call more than once.
    void stop();

    bool isRunning() const;
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", without a trailing slash; OpenAI paths live under /v1.
    QUrl baseUrl() const;
    QString modelName() const { return m_options.modelName; }
    qint64 processId() const;
    QString errorString() const { return m_error; }
    // The last part of what the server printed, for failure messages.
    QString serverLog() const;

    // Where the built server is looked for, in order; answers an empty string and sets why.
    static QString findServer(QString *why);
    // The cached tiny model, made with the llama.cpp tree next to the server; empty on failure.
    static QString ensureTinyModel(const QString &serverPath, QString *why);
    // A model of the same kind at path, made with the generator's shape options ("--embd",
    // "--layers", ...) when missing or older than the generator; empty on failure.
    static QString ensureGeneratedModel(const QString &serverPath, const QString &path, const QStringList &shape,
                                        QString *why);

private:
    bool startOnce(const QString &server, const QString &model, bool *portTaken);
    bool waitHealthy();
    void appendLog();

    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
    quint16 m_port = 0;
    // Set once the server's own log says it listens on m_port: before that the port may belong
    // to another process that took it after it was picked.
    bool m_listening = false;
    QString m_error;
};

}  // namespace pellix::test
