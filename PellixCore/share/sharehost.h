#pragma once

#include "account/plusruntime.h"
#include "async/taskhandle.h"
#include "share/shareservice.h"

#include <QObject>
#include <QUrl>

#include <mutex>
#include <optional>
#include <vector>

namespace pellix::share {

// A share link handed to the application; identified by its own id, never by its text, and
// printed without the link (it carries the key).
struct IncomingShareLink {
    QString id;
    QString link;
    bool operator==(const IncomingShareLink &other) const { return id == other.id; }
};
QDebug operator<<(QDebug d, const IncomingShareLink &link);

// What the service's gate reads of the account: written on the UI thread, each field under
// the lock for its single access.
class ShareLiveState {
public:
    std::optional<QString> uid() const {
        std::lock_guard lock(m_lock);
        return m_uid;
    }
    std::optional<bool> sharesFlag() const {
        std::lock_guard lock(m_lock);
        return m_sharesFlag;
    }
    void setUid(std::optional<QString> uid) {
        std::lock_guard lock(m_lock);
        m_uid = std::move(uid);
    }
    void setSharesFlag(std::optional<bool> flag) {
        std::lock_guard lock(m_lock);
        m_sharesFlag = flag;
    }

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_uid;
    std::optional<bool> m_sharesFlag;
};

// The share-link feature in the application: builds the share service over the account
// runtime, follows the signed-in account and the server's share flag, and takes the share links
// the desktop hands over. UI thread only; the listeners and the forgotten hook hold it weakly.
class ShareHost final : public QObject, public std::enable_shared_from_this<ShareHost> {
    Q_OBJECT
public:
    // What the root hands over to build the service.
    struct Platform {
        std::shared_ptr<account::PlusKeyValueStore> kv;
        QString directory;  // the pending store's folder; PendingShareStore::defaultDirectory() when empty
        std::shared_ptr<ShareAPI> api;  // built over the endpoint and transport when not given
        account::PlusEndpoint endpoint{QUrl(), true};
        PlusTransportFactory makeTransport;
        std::shared_ptr<const account::PlusClock> clock;
        async::SleepFunction sleep;  // the client's back-off; the event loop's when not given
    };
    struct LiveValues {
        std::optional<QString> uid;
        std::optional<bool> sharesFlag;
    };

    // `shareHost` is the deployment's; without it nothing is built and no link is taken.
    ShareHost(bool buildEnabled, std::optional<QString> shareHost, QObject *parent = nullptr);
    ~ShareHost() override;

    bool isAvailable() const;
    const std::shared_ptr<ShareService> &service() const { return m_service; }
    const std::optional<IncomingShareLink> &incomingLink() const { return m_incomingLink; }
    // The screens clear the link once they have taken it.
    void setIncomingLink(std::optional<IncomingShareLink> link);
    const std::shared_ptr<ShareLiveState> &live() const { return m_live; }
    std::size_t taskCount() const { return m_tasks.size(); }

    // Once; a second start while running changes nothing.
    void start(std::shared_ptr<account::PlusRuntime> runtime, Platform platform);
    void install(std::shared_ptr<ShareService> service, std::optional<LiveValues> live = std::nullopt);
    void reset();
    // True when the URL is a link of the share host; it becomes the incoming link, unparsed.
    bool receive(const QUrl &url);

Q_SIGNALS:
    void serviceChanged();
    void incomingLinkChanged();

private:
    static QCoro::Task<void> followAccount(std::weak_ptr<ShareHost> weak, std::shared_ptr<account::PlusRuntime> runtime,
                                           std::stop_token stop);
    static QCoro::Task<void> followFlags(std::weak_ptr<ShareHost> weak, std::shared_ptr<account::PlusRuntime> runtime,
                                         std::stop_token stop);
    void setService(std::shared_ptr<ShareService> service);

    bool m_buildEnabled;
    std::optional<QString> m_shareHost;
    std::shared_ptr<ShareService> m_service;
    std::optional<IncomingShareLink> m_incomingLink;
    std::shared_ptr<ShareLiveState> m_live = std::make_shared<ShareLiveState>();
    std::vector<async::TaskHandle> m_tasks;
};

}  // namespace pellix::share
