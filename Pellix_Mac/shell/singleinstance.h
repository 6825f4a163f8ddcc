#pragma once

#include "platform/regularfile.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <chrono>

namespace pellix::shell {

// Held by the one process that runs on a data root, for its whole life: a lock on a file in the
// data root, which every path naming the folder (a link, "..", a bind mount) reaches, and which
// goes with the process however it ends. The holder writes the socket it listens on into the
// file, so a later launch finds it whatever runtime folder that launch would pick. Where the
// root keeps no locks (NFS without its lock service) nobody holds it, so every process that runs
// on it names its socket in a second file of the root, which launches the lock cannot tell ask.
class DataRootLock {
public:
    static constexpr const char *fileName = "instance.lock";
    static constexpr const char *runnerFileName = "instance.runner";

    // PELLIX_DATA_ROOT, else the default data root.
    static QString defaultDataRoot();

    // flock(2) or a stand-in with its contract (tests make it fail).
    using LockCall = int (*)(int fd, int operation);

    // create: make the data root (private) when it is missing; else a missing one stays so.
    // lock: flock when none is given.
    DataRootLock(QString dataRoot, bool create, LockCall lock = nullptr);

    const QString &dataRoot() const { return m_root; }
    // False when the lock file could not be opened (no data root, or one that cannot be written)
    // or its file system keeps no locks.
    bool isOpen() const { return m_file.isOpen(); }
    // Takes the lock when no process holds it; true while this process holds it.
    bool tryHold();
    bool isHeld() const { return m_held; }
    // The holder's socket, as it wrote it; empty while it does not listen yet, or when what it
    // names is not a socket of this user's in a folder of this user's alone.
    QString holdersSocket() const;
    // Holder only: names the socket this process listens on.
    bool announce(const QString &socketPath);
    // The socket the last process to run on the root named, held or not, on the same terms; it
    // may be gone (nobody answers there).
    QString runnersSocket() const;
    // Names the socket this process listens on in the runner file: replaced in one step,
    // readable by the user alone.
    bool announceRunner(const QString &socketPath) const;

private:
    QString m_root;
    platform::FileDescriptor m_file;
    LockCall m_lock;
    bool m_held = false;
};

// One running application per user and data root: a later launch on the same data root hands
// its arguments to the first over a local socket that only the same user can open (owner-only
// socket in a folder of the user's own, and the peer's uid checked on every connection). Another
// data root has a socket of its own, so its Pellix runs beside the first.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    // Set for a launch that only hands its arguments over (scripts/run.sh before it opens a
    // display): when no Pellix of its data root takes them, it ends with the code below.
    static constexpr const char *handOffOnlyVariable = "PELLIX_HAND_OFF_ONLY";
    static constexpr int notHandedOffExitCode = 3;
    // What a launch that handed its arguments over says before it ends.
    static constexpr const char *handedOffText = "Handed over to the Pellix already running on this data root.";

    // socketPath: a full path; socketPathFor() for the application.
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket's file name for a data root, from the folder's identity (its device and inode)
    // so that every path naming it gives the same; empty when the folder cannot be looked at.
    static QString socketName(const QString &dataRoot);
    // A folder of this user's alone for the sockets: the runtime folder when it is ours, 0700 and
    // no link; else pellix-<uid> in the temporary folder on the same terms; else, when another
    // user made that first, a new folder of ours beside it. Empty when there is none.
    static QString socketFolder();
    // socketName in socketFolder; empty when either is.
    static QString socketPathFor(const QString &dataRoot);

    enum class Launch { runs, handedOff, notHandedOff, unanswered };
    // Holds lock for this process, or hands the arguments to the process that holds it: a
    // launch that finds the data root held waits for the holder to listen, and runs only when
    // the holder ends first. Where the root cannot be locked, the arguments go to whoever listens
    // on the socket the root's runner file names, else on the root's own socket in this launch's
    // folder, and the launch runs unlocked only when nobody does. handOffOnly:
    // never run (notHandedOff where nobody holds the root); unanswered when the holder does not
    // take them within patience.
    static Launch claim(DataRootLock &lock, const QStringList &arguments, bool handOffOnly,
                        std::chrono::milliseconds patience = std::chrono::seconds(30));

    // True when another instance took the arguments: this process should end.
    bool handOff(const QStringList &arguments, int timeoutMs = 2000);
    // Starts listening; false when the socket could not be made, or when another instance
    // answers on it (isAnswered), whose socket is never taken over.
    bool listen();
    bool isListening() const { return m_server.isListening(); }
    bool isAnswered() const { return m_answered; }
    // After claim() said runs: listens, or, where another instance answers on the socket first
    // (one that could not lock the data root either, or that this launch's claim came before),
    // hands the arguments to it as claim() does. runs also where the socket could not be made
    // (isListening tells).
    Launch listenOrHandOff(const QStringList &arguments, std::chrono::milliseconds patience = std::chrono::seconds(30));
    const QString &socketPath() const { return m_path; }

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void accept();

    QString m_path;
    QLocalServer m_server;
    bool m_answered = false;
};

}  // namespace pellix::shell
