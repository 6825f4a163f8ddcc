#pragma once

#include "share/shareservice.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::shareviews {

// The state behind the list of the account's links: the list, the create whose answer never
// came, the availability of creating, and the last action's notice. Main thread; it only
// awaits the service and publishes what comes back.
class ShareManageModel : public QObject {
    Q_OBJECT
public:
    enum class Load { idle, loading, loaded, signedOut, offline, moduleOff, rateLimited, failed };
    Q_ENUM(Load)
    enum class Notice { revoked, gone, unconfirmed, signIn, rate, failed, pendingDone, pendingFailed, pendingDiscarded };
    Q_ENUM(Notice)

    // What `busyID` holds while the pending create is retried.
    static constexpr auto pendingBusyID = "pending";

    explicit ShareManageModel(std::shared_ptr<share::ShareService> service, QObject *parent = nullptr);

    const QList<share::ShareRow> &rows() const { return m_rows; }
    Load load() const { return m_load; }
    const std::optional<share::PendingShareCreate> &pending() const { return m_pending; }
    std::optional<share::ShareAvailability> availability() const { return m_availability; }
    std::optional<Notice> notice() const { return m_notice; }
    void setNotice(std::optional<Notice> notice);
    const std::optional<QString> &busyID() const { return m_busyID; }
    const std::shared_ptr<share::ShareService> &service() const { return m_service; }

    // None of these fails; each outcome becomes a load state or a notice.
    QCoro::Task<void> refresh();
    QCoro::Task<void> revoke(QString id);
    QCoro::Task<void> resumePending();
    void discardPending();
    // The full link, key included, of a share this device created.
    std::optional<QString> link(const QString &id) const;

Q_SIGNALS:
    void changed();

private:
    void setBusy(std::optional<QString> id);

    QList<share::ShareRow> m_rows;
    Load m_load = Load::idle;
    std::optional<share::PendingShareCreate> m_pending;
    std::optional<share::ShareAvailability> m_availability;
    std::optional<Notice> m_notice;
    std::optional<QString> m_busyID;
    std::shared_ptr<share::ShareService> m_service;
};

}  // namespace pellix::shareviews
