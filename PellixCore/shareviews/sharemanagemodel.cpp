/*
 * Turns the share service's answers into state a screen can show: load state, rows, pending
 * create, busy id and notice. Each asynchronous action keeps its own hold on the service, awaits
 * it, checks that the model still exists and then emits changed. Revoking and resuming both finish
 * with a refresh, and the busy id is cleared after that.
 */
#include "shareviews/sharemanagemodel.h"

#include <QPointer>

namespace pellix::shareviews {

using share::ShareListOutcome;
using share::ShareRevokeOutcome;

ShareManageModel::ShareManageModel(std::shared_ptr<share::ShareService> service, QObject *parent)
    : QObject(parent), m_service(std::move(service)) {}

void ShareManageModel::setNotice(std::optional<Notice> notice) {
    // An equal value emits nothing, so dismissing when there is no notice causes no redraw.
    if (m_notice == notice) return;
    m_notice = notice;
    Q_EMIT changed();
}

void ShareManageModel::setBusy(std::optional<QString> id) {
    if (m_busyID == id) return;
    m_busyID = std::move(id);
    Q_EMIT changed();
}

QCoro::Task<void> ShareManageModel::refresh() {
    if (!m_service) {
        m_load = Load::failed;
        Q_EMIT changed();
        co_return;
    }
    // The model may be destroyed while a call is awaited. The pointer is tested after each
    // co_await, before any member is touched.
    QPointer<ShareManageModel> self(this);
    const auto service = m_service;  // the service outlives a closed screen's refresh
    m_load = Load::loading;
    // Published before the first await, so the pending create shows while the rest is still
    // loading.
    m_pending = service->pendingInfo();
    Q_EMIT changed();
    auto asking = service->availability();
    const share::ShareAvailability availability = co_await std::move(asking);
    if (!self) co_return;
    // Announced separately, so the availability is already visible while the list is being
    // fetched.
    m_availability = availability;
    Q_EMIT changed();
    auto listing = service->list();
    const ShareListOutcome outcome = co_await std::move(listing);
    if (!self) co_return;
    // Only a loaded list replaces the rows and only a sign-out clears them. With three rows held
    // and an offline answer, the three stay in m_rows while m_load becomes offline, so readers
    // must look at the load state first.
    switch (outcome.kind) {
    case ShareListOutcome::Kind::loaded:
        m_rows = outcome.rows;
        m_load = Load::loaded;
        break;
    case ShareListOutcome::Kind::rateLimited: m_load = Load::rateLimited; break;
    case ShareListOutcome::Kind::failed: m_load = Load::failed; break;
    case ShareListOutcome::Kind::signInRequired:
        m_rows.clear();
        m_load = Load::signedOut;
        break;
    case ShareListOutcome::Kind::moduleDisabled: m_load = Load::moduleOff; break;
    case ShareListOutcome::Kind::offline: m_load = Load::offline; break;
    }
    Q_EMIT changed();
}

// The id is taken by value because the coroutine goes on after the caller's string may be gone.
QCoro::Task<void> ShareManageModel::revoke(QString id) {
    if (!m_service) co_return;
    QPointer<ShareManageModel> self(this);
    const auto service = m_service;
    // Stays set through the refresh below, so the row remains busy until the list has been asked
    // for again.
    setBusy(id);
    auto revoking = service->revoke(id);
    const ShareRevokeOutcome outcome = co_await std::move(revoking);
    if (!self) co_return;
    switch (outcome.kind) {
    case ShareRevokeOutcome::Kind::revoked: m_notice = Notice::revoked; break;
    case ShareRevokeOutcome::Kind::alreadyGone: m_notice = Notice::gone; break;
    case ShareRevokeOutcome::Kind::signInRequired: m_notice = Notice::signIn; break;
    case ShareRevokeOutcome::Kind::unconfirmed: m_notice = Notice::unconfirmed; break;
    case ShareRevokeOutcome::Kind::rateLimited: m_notice = Notice::rate; break;
    case ShareRevokeOutcome::Kind::failed: m_notice = Notice::failed; break;
    }
    Q_EMIT changed();
    // Runs after every outcome, failures included, since the notice alone does not update the
    // rows.
    auto refreshing = refresh();
    co_await std::move(refreshing);
    if (!self) co_return;
    setBusy(std::nullopt);
}

QCoro::Task<void> ShareManageModel::resumePending() {
    if (!m_service) co_return;
    QPointer<ShareManageModel> self(this);
    const auto service = m_service;
    setBusy(QString::fromLatin1(pendingBusyID));
    auto resuming = service->resumePending();
    const std::optional<share::ShareCreateOutcome> outcome = co_await std::move(resuming);
    if (!self) co_return;
    // Nothing pending any more means an earlier attempt already got its answer.
    const bool done = !outcome || outcome->kind == share::ShareCreateOutcome::Kind::created;
    m_notice = done ? Notice::pendingDone : Notice::pendingFailed;
    Q_EMIT changed();
    auto refreshing = refresh();
    co_await std::move(refreshing);
    if (!self) co_return;
    setBusy(std::nullopt);
}

// Synchronous and without a refresh: the pending entry is cleared locally, and the rows and load
// state stay as they were.
void ShareManageModel::discardPending() {
    if (m_service) m_service->discardPending();
    m_notice = Notice::pendingDiscarded;
    m_pending.reset();
    Q_EMIT changed();
}

// Gives nothing when there is no service or when the service holds no record for the id.
std::optional<QString> ShareManageModel::link(const QString &id) const {
    if (!m_service) return std::nullopt;
    const auto record = m_service->record(id);
    if (!record) return std::nullopt;
    return record->link(m_service->links());
}

}  // namespace pellix::shareviews
