#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace pellix::shell {

// One running application per user: a later launch hands its arguments to the first over a
// local socket that only the same user can open (owner-only socket in the user's runtime
// folder, and the peer's uid checked on every connection).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;

    // socketPath: a full path; defaultSocketPath() for the application.
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();

    // True when another instance took the arguments: this process should end.
    bool handOff(const QStringList &arguments, int timeoutMs = 2000);
    // Starts listening; false when the socket could not be made.
    bool listen();
    bool isListening() const { return m_server.isListening(); }
    const QString &socketPath() const { return m_path; }

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void accept();

    QString m_path;
    QLocalServer m_server;
};

}  // namespace pellix::shell
