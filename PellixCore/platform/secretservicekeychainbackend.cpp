#include "platform/secretservicekeychainbackend.h"

#include "platform/keychaininteraction.h"
#include "platform/logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <deque>
#include <future>
#include <mutex>

namespace pellix::platform {

namespace {

enum Kind { readKind, writeKind, removeKind };

struct Operation {
    Kind kind;
    QString service;
    QString account;
    QByteArray data;
    std::shared_ptr<std::promise<KeychainReadResult>> reply;
};

KeychainStatus statusOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return KeychainStatus::success;
    case QKeychain::EntryNotFound:
        return KeychainStatus::itemNotFound;
    default:
        return KeychainStatus::failed;
    }
}

enum class Collection { unlocked, locked, noService, noBus };

// With prompts off, a locked or missing default collection fails the call instead of letting
// the service ask the user to unlock or create one. No keychain at all: no session bus, or
// nothing on it that keeps secrets.
Collection defaultCollection() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Collection::noBus;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
    if (answer.type() == QDBusMessage::ErrorMessage &&
        (answer.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown" ||
         answer.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner" ||
         answer.errorName().startsWith(u"org.freedesktop.DBus.Error.Spawn")))
        return Collection::noService;
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return Collection::locked;
    return qvariant_cast<QDBusVariant>(answer.arguments().first()).variant().toBool() ? Collection::locked
                                                                                      : Collection::unlocked;
}

}  // namespace

// Lives on the backend's thread; starts the next job only after the previous one finished.
class SecretServiceKeychainBackend::Worker final : public QObject {
    Q_OBJECT
public:
    ~Worker() override {
        // Jobs still pending when the process ends answer as failures.
        if (m_current)
            m_current->reply->set_value({KeychainStatus::failed, {}});
        for (Operation &op : m_queue)
            op.reply->set_value({KeychainStatus::failed, {}});
        for (Operation &op : m_inbox)
            op.reply->set_value({KeychainStatus::failed, {}});
    }

    // Any thread. The operation goes through our own locked inbox rather than a posted functor,
    // so the hand-over is visible to the thread sanitizer (Qt's event queue is not).
    void enqueue(Operation op) {
        {
            std::lock_guard lock(m_inboxMutex);
            m_inbox.push_back(std::move(op));
        }
        QMetaObject::invokeMethod(this, "takeInbox", Qt::QueuedConnection);
    }

    Q_INVOKABLE void takeInbox() {
        {
            std::lock_guard lock(m_inboxMutex);
            for (Operation &op : m_inbox)
                m_queue.push_back(std::move(op));
            m_inbox.clear();
        }
        startNext();
    }

private:
    void startNext() {
        if (m_current || m_queue.empty())
            return;  // one job at a time
        m_current = std::make_unique<Operation>(std::move(m_queue.front()));
        m_queue.pop_front();
        const quint64 started = ++m_started;
        // No session bus: the keychain is known absent, prompts or not (a bare X session). The
        // launch has said once what goes without it; qtkeychain would fail every call aloud.
        if (!KeychainInteraction::promptsAllowed() || !QDBusConnection::sessionBus().isConnected()) {
            const Collection collection = defaultCollection();
            if (collection != Collection::unlocked) {
                const char *why = collection == Collection::noBus       ? "There is no keychain: no session bus"
                                  : collection == Collection::noService ? "There is no keychain: no Secret Service on the session bus"
                                                                        : "Keychain is locked and prompts are off";
                // Reads at start-up ask for nothing the user did: only a refused change is worth a line.
                if (m_current->kind == readKind)
                    qCDebug(lcPlatform, "%s; not reading \"%s\"", why, qPrintable(m_current->account));
                else
                    qCWarning(lcPlatform, "%s; refusing \"%s\"", why, qPrintable(m_current->account));
                finish({KeychainStatus::failed, {}});
                return;
            }
        }

        QKeychain::Job *job = nullptr;
        switch (m_current->kind) {
        case readKind:
            job = new QKeychain::ReadPasswordJob(m_current->service, this);
            break;
        case writeKind: {
            auto *write = new QKeychain::WritePasswordJob(m_current->service, this);
            write->setBinaryData(m_current->data);
            job = write;
            break;
        }
        case removeKind:
            job = new QKeychain::DeletePasswordJob(m_current->service, this);
            break;
        }
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(m_current->account);
        QObject::connect(job, &QKeychain::Job::finished, this, [this, started](QKeychain::Job *done) {
            if (!m_current || m_started != started)
                return;  // an answer to a job that is no longer the current one
            const Operation *op = m_current.get();
            KeychainReadResult result{statusOf(done->error()), {}};
            if (result.status == KeychainStatus::failed)
                qCWarning(lcPlatform) << "Keychain call failed for" << op->account << ":" << done->errorString();
            if (result.status == KeychainStatus::success && op->kind == readKind)
                result.data = static_cast<QKeychain::ReadPasswordJob *>(done)->binaryData();
            finish(std::move(result));
        });
        job->start();
    }

    void finish(KeychainReadResult result) {
        m_current->reply->set_value(std::move(result));
        m_current.reset();
        // Not inside the job's own signal: the job is still being torn down.
        QMetaObject::invokeMethod(this, [this] { startNext(); }, Qt::QueuedConnection);
    }

    std::mutex m_inboxMutex;
    std::deque<Operation> m_inbox;
    std::deque<Operation> m_queue;
    std::unique_ptr<Operation> m_current;
    quint64 m_started = 0;
};

namespace {

// qtkeychain queues its jobs on one process-wide executor bound to the thread that first used
// it, so every backend shares one thread that lives as long as the process.
struct KeychainThread {
    QThread thread;
    SecretServiceKeychainBackend::Worker *worker = nullptr;
};

KeychainThread &keychainThread() {
    static KeychainThread *const shared = [] {
        auto *t = new KeychainThread;
        t->thread.setObjectName(QStringLiteral("pellix-keychain"));
        t->worker = new SecretServiceKeychainBackend::Worker;
        t->worker->moveToThread(&t->thread);
        t->thread.start();
        return t;
    }();
    return *shared;
}

}  // namespace

SecretServiceKeychainBackend::SecretServiceKeychainBackend(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

SecretServiceKeychainBackend::~SecretServiceKeychainBackend() = default;

KeychainReadResult SecretServiceKeychainBackend::run(int kind, const QString &service, const QString &account,
                                                     const QByteArray &data) {
    KeychainThread &shared = keychainThread();
    if (QThread::currentThread() == &shared.thread)
        return {KeychainStatus::failed, {}};  // would wait on itself
    auto reply = std::make_shared<std::promise<KeychainReadResult>>();
    std::future<KeychainReadResult> answer = reply->get_future();
    Operation op{static_cast<Kind>(kind), service, account, data, reply};
    shared.worker->enqueue(std::move(op));
    // A call that outlives the wait still runs in its turn, so later calls stay ordered after it.
    if (answer.wait_for(m_timeout) != std::future_status::ready) {
        qCWarning(lcPlatform) << "Keychain did not answer in time for" << account;
        return {KeychainStatus::failed, {}};
    }
    return answer.get();
}

KeychainReadResult SecretServiceKeychainBackend::read(const QString &service, const QString &account) {
    return run(readKind, service, account, {});
}

KeychainStatus SecretServiceKeychainBackend::write(const QString &service, const QString &account,
                                                   const QByteArray &data, KeychainAccessibility) {
    return run(writeKind, service, account, data).status;
}

KeychainStatus SecretServiceKeychainBackend::remove(const QString &service, const QString &account) {
    return run(removeKind, service, account, {}).status;
}

}  // namespace pellix::platform

#include "secretservicekeychainbackend.moc"
