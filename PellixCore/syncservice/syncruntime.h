#pragma once

#include "async/runon.h"
#include "async/taskhandle.h"
#include "sync/syncrecoveryphrase.h"
#include "sync/synctypes.h"
#include "syncservice/syncservice.h"
#include "syncservice/syncservicetypes.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::syncservice {

// One set-up or rotation flow in progress.
struct SyncFlowState {
    enum class Kind { enable, rotate, join, unlock };
    enum class Step { choose, phrase, verify, input, working, result };
    Kind kind = Kind::enable;
    Step step = Step::choose;
    QSet<sync::SyncCategory> categories{sync::SyncCategories::allCases.begin(), sync::SyncCategories::allCases.end()};
    std::vector<int> checkPositions;
    bool verifyFailed = false;
    std::optional<QString> error;
    std::optional<QString> result;

    SyncFlowState() = default;
    SyncFlowState(Kind k, Step s) : kind(k), step(s) {}
    bool operator==(const SyncFlowState &) const = default;
};

// What the sync screens observe, on the UI thread: the service's state, the flow in progress,
// the conflict and problem lists, a banner and a busy flag. Each action is one call on the
// service, made on the service's own thread; without a service (fixture mode) the actions
// change the runtime's own values only.
class SyncRuntime final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap state READ stateMap NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap flow READ flowMap NOTIFY flowChanged)
    Q_PROPERTY(QVariantList conflicts READ conflictsList NOTIFY conflictsChanged)
    Q_PROPERTY(QVariantList problems READ problemsList NOTIFY problemsChanged)
    Q_PROPERTY(QString banner READ bannerText WRITE setBannerText NOTIFY bannerChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(QStringList phraseWords READ phraseWords NOTIFY flowChanged)
    Q_PROPERTY(bool isLive READ isLive CONSTANT)

public:
    static constexpr int problemLimit = 50;
    // The host's flag refresh, run before a sync a person asks for.
    using RefreshFlags = std::function<QCoro::Task<void>()>;

    // context: an object on the service's thread; null when the service lives on this one.
    SyncRuntime(std::shared_ptr<SyncService> service, QObject *context, RefreshFlags refreshFlags = {}, QObject *parent = nullptr);
    SyncRuntime(SyncUiState fixture, sync::SyncRecoveryPhrase phrase, QObject *parent = nullptr);
    ~SyncRuntime() override;

    // A fixture runtime with sync on, two conflicts and a problem, for the screens' previews.
    static std::unique_ptr<SyncRuntime> makeFixture(QObject *parent = nullptr);

    const SyncUiState &state() const { return m_state; }
    const std::optional<SyncFlowState> &flow() const { return m_flow; }
    void setFlow(std::optional<SyncFlowState> flow);
    const std::vector<syncstore::SyncConflict> &conflicts() const { return m_conflicts; }
    const std::vector<syncstore::SyncRecordState> &problems() const { return m_problems; }
    // What other devices deleted, held here for restoring.
    const std::vector<syncstore::SyncHeldDeletion> &deletedElsewhere() const { return m_deleted; }
    const std::optional<QString> &banner() const { return m_banner; }
    void setBanner(std::optional<QString> banner);
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    QStringList phraseWords() const;
    bool isLive() const { return m_service != nullptr; }

    QVariantMap stateMap() const;
    QVariantMap flowMap() const;
    QVariantList conflictsList() const;
    QVariantList problemsList() const;
    QString bannerText() const { return m_banner.value_or(QString()); }
    void setBannerText(const QString &text) { setBanner(text.isEmpty() ? std::nullopt : std::optional<QString>(text)); }

    Q_INVOKABLE void screenAppeared();
    Q_INVOKABLE void reloadLists();
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void dismissBanner();
    void setCategory(sync::SyncCategory category, bool on);
    Q_INVOKABLE void setCategory(const QString &category, bool on);
    Q_INVOKABLE void setWifiOnly(bool on);
    Q_INVOKABLE void turnOff();
    Q_INVOKABLE void deleteMyData();
    Q_INVOKABLE void dismissConflict(qint64 id);
    Q_INVOKABLE void dismissAllConflicts();
    Q_INVOKABLE void restoreDeleted(const QString &recordId);

    Q_INVOKABLE void startEnable();
    Q_INVOKABLE void startJoin();
    Q_INVOKABLE void startUnlock();
    Q_INVOKABLE void startRotation();
    void chooseCategories(const QSet<sync::SyncCategory> &categories);
    Q_INVOKABLE void chooseCategories(const QStringList &categories);
    Q_INVOKABLE void phraseWritten();
    Q_INVOKABLE void backToPhrase();
    Q_INVOKABLE void verifyAndConfirm(const QStringList &typed);
    Q_INVOKABLE void join(const QString &typed);
    Q_INVOKABLE void cancelFlow();

    // Runs work on the service's thread and resumes here.
    template <class T>
    QCoro::Task<T> onService(std::function<QCoro::Task<T>(SyncService &)> work);

Q_SIGNALS:
    void stateChanged();
    void flowChanged();
    void conflictsChanged();
    void problemsChanged();
    void deletedChanged();
    void bannerChanged();
    void busyChanged();

private:
    void startListening();
    void clearFlow();
    void finish(const QString &message);
    void setState(SyncUiState state);
    void applyNotice();
    void forgetJoinCache();
    void openFlow(SyncFlowState::Kind kind, SyncFlowState::Step step);
    // The flow's error: the open flow's, or banner when it was closed meanwhile.
    void failConfirm(const QString &text);
    QString errorText(const SyncError &error) const;
    // Shows a list asked as the ticket-th, unless a list asked later is already shown.
    void showConflicts(quint64 ticket, std::vector<syncstore::SyncConflict> conflicts);
    // The same for the list of deletions held here.
    void reloadDeleted();
    void showDeleted(quint64 ticket, std::vector<syncstore::SyncHeldDeletion> deleted);

    std::shared_ptr<SyncService> m_service;
    QPointer<QObject> m_context;
    RefreshFlags m_refreshFlags;
    SyncUiState m_state;
    std::optional<SyncFlowState> m_flow;
    std::vector<syncstore::SyncConflict> m_conflicts;
    // The conflict lists asked of the service, and the newest of them shown.
    quint64 m_conflictsAsked = 0, m_conflictsShown = 0;
    std::vector<syncstore::SyncRecordState> m_problems;
    std::vector<syncstore::SyncHeldDeletion> m_deleted;
    quint64 m_deletedAsked = 0, m_deletedShown = 0;
    std::optional<QString> m_banner;
    bool m_busy = false;
    std::shared_ptr<const SyncEnableSession> m_enableSession;
    std::shared_ptr<const SyncRotationSession> m_rotationSession;
    std::optional<sync::SyncRecoveryPhrase> m_fixturePhrase;
    std::optional<sync::SyncRecoveryPhrase> m_phraseHolder;
    std::optional<async::TaskHandle> m_streamTask;
};

namespace detail {
template <class T>
QCoro::Task<T> invokeOnService(std::shared_ptr<SyncService> service, std::function<QCoro::Task<T>(SyncService &)> work) {
    auto task = work(*service);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        T value = co_await std::move(task);
        co_return value;
    }
}
}  // namespace detail

// Runs work on the service's thread (context's) and resumes the caller on its own; straight
// away when there is no context (a service on the caller's thread).
template <class T>
QCoro::Task<T> runOnService(std::shared_ptr<SyncService> service, QObject *context,
                            std::function<QCoro::Task<T>(SyncService &)> work) {
    QCoro::Task<T> task = [&] {
        if (!context) return detail::invokeOnService<T>(service, std::move(work));
        // The caller's frame lets go of the service: only the work on its thread holds it.
        std::function<QCoro::Task<T>()> hop = [service = std::move(service), work = std::move(work)] {
            return detail::invokeOnService<T>(service, work);
        };
        return async::runOn<T>(context, std::move(hop));
    }();
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        T value = co_await std::move(task);
        co_return value;
    }
}

template <class T>
QCoro::Task<T> SyncRuntime::onService(std::function<QCoro::Task<T>(SyncService &)> work) {
    auto task = runOnService<T>(m_service, m_context.data(), std::move(work));
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        T value = co_await std::move(task);
        co_return value;
    }
}

}  // namespace pellix::syncservice
