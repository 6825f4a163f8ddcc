#pragma once

#include "platform/regularfile.h"

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <chrono>

namespace pellix::shell {

// Held by the one process that runs on a data root, for its whole life: a lock on a file in the
// data root, which every path naming the folder (a link, "..", a bind mount) reaches, and which
// goes with the process however it ends. The holder writes the socket it listens on into the
// file, so a later launch finds it whatever runtime folder that launch would pick. A lock file
// of another user's is not ours to wait on, and is passed over. Where the root keeps no locks
// (NFS without its lock service) nobody holds it; there the root's claim decides (a folder in
// the root holding one entry that names the process that runs, put in place in one step), and
// every process that runs on it names its socket in a second file of the root, which launches
// the lock cannot tell ask.
class DataRootLock {
public:
    static constexpr const char *fileName = "instance.lock";
    static constexpr const char *runnerFileName = "instance.runner";
    static constexpr const char *claimName = "instance.claim";

    // PELLIX_DATA_ROOT, else the default data root.
    static QString defaultDataRoot();

    // flock(2) or a stand-in with its contract (tests make it fail).
    using LockCall = int (*)(int fd, int operation);

    // create: make the data root (private) when it is missing; else a missing one stays so.
    // lock: flock when none is given.
    DataRootLock(QString dataRoot, bool create, LockCall lock = nullptr);
    // Gives up the claim this process took.
    ~DataRootLock();
    DataRootLock(const DataRootLock &) = delete;
    DataRootLock &operator=(const DataRootLock &) = delete;

    const QString &dataRoot() const { return m_root; }
    // False when the lock file could not be opened (no data root, or one that cannot be written),
    // is not this user's, or its file system keeps no locks.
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

    // Who has the root's claim. A claimant is judged by what its entry names: this computer, its
    // start, the process id and the process's start time (a reused id is another process), and
    // the data root (a copy's claim is its original's). An entry whose process is gone, of
    // another user's, or of another root is cleared. One of another computer's cannot be judged
    // from here, and holds, unless this process holds the lock (which that one would hold too).
    enum class Claim {
        taken,          // this process has it
        free,           // nobody has it (only when looked at, not taken)
        heldHere,       // a live process on this computer has it
        heldElsewhere,  // a process of another computer has it
        contended,      // others took and left it meanwhile: ask again
        unavailable,    // no claim can be made in the root (it cannot be written)
    };
    // take: this process takes the claim when nobody live has it; else it is only looked at.
    Claim claim(bool take);
    bool hasClaim() const { return !m_claimEntry.isEmpty(); }

private:
    QString m_root;
    platform::FileDescriptor m_file;
    LockCall m_lock;
    bool m_held = false;
    QByteArray m_claimEntry;
};

// One running application per user and data root: a later launch on the same data root hands
// its arguments to the first over a local socket that only the same user can open (owner-only
// socket in a folder of the user's own, and the peer's uid checked on every connection). A
// socket is Pellix only once it answers as Pellix of the launch's data root: the launch greets
// it first, and writes its arguments (a sign-in or share link among them) only after that
// answer. Another data root has a socket of its own, so its Pellix runs beside the first.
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

    // socketPath: a full path; socketPathFor() for the application. rootIdentity: the data
    // root's, which the instance answers a greeting with and asks of what it greets.
    explicit SingleInstance(QString socketPath, QString rootIdentity = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // A data root's identity, from the folder's device and inode, so that every path naming it
    // gives the same; empty when the folder cannot be looked at.
    static QString rootIdentity(const QString &dataRoot);
    // The socket's file name for a data root, from its identity; empty when it has none.
    static QString socketName(const QString &dataRoot);
    // A folder of this user's alone for the sockets: the runtime folder when it is ours, 0700 and
    // no link; else pellix-<uid> in the temporary folder on the same terms; else, when another
    // user made that first, a new folder of ours beside it. Empty when there is none.
    static QString socketFolder();
    // socketName in socketFolder; empty when either is.
    static QString socketPathFor(const QString &dataRoot);

    // elsewhere: another computer's Pellix has the data root.
    enum class Launch { runs, handedOff, notHandedOff, unanswered, elsewhere };
    // What a launch says when another computer's Pellix has its data root.
    static constexpr const char *elsewhereText =
        "Pellix already runs on this data root on another computer (or ended there without closing: start and quit it there once).";
    // Holds lock and the root's claim for this process, or hands the arguments to the process
    // that holds them: a launch that finds the data root held waits for the holder to listen,
    // and runs only when the holder ends first. Where the root keeps no locks the claim alone
    // decides, and the holder is found by the socket the root's runner file names, else the
    // root's own socket in this launch's folder. Only a Pellix of this root that answers there
    // is handed the arguments; a silent socket or a stale name holds nobody up while nobody has
    // the claim. handOffOnly: never run (notHandedOff where nobody holds the root); unanswered
    // when the holder does not take them within patience.
    static Launch claim(DataRootLock &lock, const QStringList &arguments, bool handOffOnly,
                        std::chrono::milliseconds patience = std::chrono::seconds(30));

    // True when another instance of this root took the arguments: this process should end.
    bool handOff(const QStringList &arguments, int timeoutMs = 2000);
    // Starts listening; false when the socket could not be made, or when another instance of
    // this root answers on it (isAnswered), whose socket is never taken over. Whatever else has
    // the name (a link, another user's socket, a socket that does not answer as Pellix) goes.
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
    QString m_identity;
    QLocalServer m_server;
    bool m_answered = false;
};

}  // namespace pellix::shell
