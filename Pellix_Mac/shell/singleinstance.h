#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace pellix::shell {

// One running application per user and data root: a later launch on the same data root hands
// its arguments to the first over a local socket that only the same user can open (owner-only
// socket in the user's runtime folder, and the peer's uid checked on every connection). Another
// data root has a socket of its own, so its Pellix runs beside the first.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    // Set for a launch that only hands its arguments over (scripts/run.sh before it opens a
    // display): when no Pellix of its data root takes them, it ends with the code below.
    static constexpr const char *handOffOnlyVariable = "PELLIX_HAND_OFF_ONLY";
    static constexpr int notHandedOffExitCode = 3;

    // socketPath: a full path; defaultSocketPath() for the application.
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket of the data root PELLIX_DATA_ROOT names (the default one when it is unset).
    static QString defaultSocketPath();
    // The socket's file name for a data root: the default root keeps the plain name; another
    // is told apart by a digest of its absolute path, which fits any socket path's length.
    static QString socketName(const QString &dataRoot);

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
