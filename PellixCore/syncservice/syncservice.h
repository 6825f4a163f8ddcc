#pragma once

#include "account/broadcaster.h"
#include "account/plusclock.h"
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "sync/syncapi.h"
#include "sync/synccrypto.h"
#include "sync/syncdevicestore.h"
#include "sync/synckeyring.h"
#include "sync/syncrecoveryphrase.h"
#include "syncengine/syncengine.h"
#include "syncservice/syncasyncmutex.h"
#include "syncservice/syncscheduler.h"
#include "syncservice/syncservicetypes.h"
#include "syncstore/syncgateway.h"
#include "syncstore/syncstatestoring.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::syncservice {

// A pending enable: the new phrase and ring, in memory only until confirmed.
struct SyncEnableSession {
    sync::SyncRecoveryPhrase phrase;
    sync::SyncKeyring keyring;
    QString toString() const { return QStringLiteral("SyncEnableSession(<hidden>)"); }
};

struct SyncEnableStart {
    enum class Kind { newKey, failed, bundleExists, canResume };
    Kind kind = Kind::failed;
    std::shared_ptr<const SyncEnableSession> session;  // with newKey
    SyncError error;                                   // with failed
};

// keyNotKept: the keyring refused the ring (locked, or it does not read back), so nothing was
// turned on.
struct SyncConfirmResult {
    enum class Kind { failed, done, bundleAppeared, keyNotKept };
    Kind kind = Kind::failed;
    SyncError error;
    bool operator==(const SyncConfirmResult &) const = default;
};

struct SyncJoinResult {
    enum class Kind { wrongWordCount, unknownWord, failed, done, badChecksum, wrongPhrase, noBundle, unsupported, keyNotKept };
    Kind kind = Kind::failed;
    int count = 0;  // with wrongWordCount (words found) and unknownWord (zero-based position)
    SyncError error;
    bool operator==(const SyncJoinResult &) const = default;
};

struct SyncRotationSession {
    sync::SyncRecoveryPhrase phrase;
    sync::SyncKeyring keyring;  // the rotated ring
    QString bundleEtag;         // of the account's bundle when the rotation started
    QString toString() const { return QStringLiteral("SyncRotationSession(<hidden>)"); }
};

struct SyncRotationStart {
    enum class Kind { ready, failed };
    Kind kind = Kind::failed;
    std::shared_ptr<const SyncRotationSession> session;
    SyncError error;
};

struct SyncRotationResult {
    enum class Kind { incomplete, failed, done, bundleChanged, keyNotKept };
    Kind kind = Kind::failed;
    int remaining = 0;  // with incomplete
    SyncError error;
    bool operator==(const SyncRotationResult &) const = default;
};

// End-to-end sync on this device for the signed-in account: whether it is on, the key ring in
// memory, the cycles, enabling, joining, rotating, turning off and deleting, and the one state
// the screens show. Confined to one thread with an event loop; whole operations that change the
// ring or run the engine hold the mutex.
class SyncService : public std::enable_shared_from_this<SyncService> {
public:
    static constexpr int maxRotationPasses = 5;

    struct Options {
        std::shared_ptr<sync::SyncAPI> api;
        std::shared_ptr<syncstore::SyncStateStoring> store;
        std::shared_ptr<syncstore::SyncGateway> gateway;
        std::shared_ptr<sync::SyncDeviceStoring> device;
        // Called on the service's thread: they answer from values the caller keeps current.
        std::function<std::optional<QString>()> uid;
        std::function<std::optional<bool>()> serverFlag;
        std::function<QCoro::Task<bool>()> isMetered;
        std::shared_ptr<SyncScheduling> scheduler;
        std::shared_ptr<const account::PlusClock> clock;
        syncengine::SyncTexts texts;
        sync::SyncKdfParams kdf;
        syncengine::SyncEngine::Pace pace;        // 125 ms of real time when not given
        syncengine::SyncEngine::NewNode newNode;  // "linux" node ids when not given
        async::SleepFunction sleep;               // the local-write debounce; the real one when not given
        // After every engine cycle that received records, whoever asked for it (a user's
        // "Sync now", a join, a rotation's passes, the scheduler), on the service's thread.
        std::function<void(const syncengine::SyncCycleResult &)> received;
        // A cycle the server refused because sync is switched off there, on the service's thread:
        // whoever keeps the flags hears the server's newest word on them.
        std::function<void()> refusedByServer;
    };

    static std::shared_ptr<SyncService> make(Options options);
    ~SyncService();

    SyncUiState current() const { return m_broadcast.current(); }
    async::AsyncStream<SyncUiState> stream() { return m_broadcast.stream(); }
    QCoro::Task<void> refresh();
    // The flag changed (or was heard again): publishes it; true when it switched sync back on
    // after the server had it off (a cycle should run now, whatever waits for one).
    QCoro::Task<bool> serverFlagChanged();
    QCoro::Task<void> reload();
    QCoro::Task<std::vector<syncstore::SyncConflict>> conflicts();
    QCoro::Task<std::vector<syncstore::SyncRecordState>> problems(int limit);
    QCoro::Task<void> dismissNotice();
    QCoro::Task<void> dismissConflict(qint64 id);
    QCoro::Task<void> dismissAllConflicts();
    // What other devices deleted that this one holds for restoring, newest first: a message of
    // a chat held too goes with the chat and is not listed; one deleted alone is, under its chat.
    QCoro::Task<std::vector<syncstore::SyncHeldDeletion>> deletedElsewhere();
    // Brings one back as a new local version and asks for a cycle to send it; false when it
    // could not (nothing held under the id, sync off, or the library refused it).
    QCoro::Task<bool> restoreDeleted(QString recordId);
    QCoro::Task<void> setCategory(sync::SyncCategory category, bool on);
    QCoro::Task<void> setWifiOnly(bool on);
    // Restarts both timers: one scan scanAfter and one cycle request cycleAfter seconds after
    // the last call of a burst, but never later than waitBound times that after the first call
    // the wait has not yet ended for; while a retry waits, that request is for the retry's time.
    void noteLocalWrite(double scanAfter, double cycleAfter);
    static constexpr int waitBound = 3;

    QCoro::Task<std::optional<syncengine::SyncCycleResult>> syncNow(bool background);
    QCoro::Task<std::optional<syncengine::SyncCycleResult>> syncNowAndRetry();
    QCoro::Task<void> refreshUsage();

    QCoro::Task<SyncEnableStart> prepareEnable();
    QCoro::Task<SyncConfirmResult> confirmEnable(std::shared_ptr<const SyncEnableSession> session,
                                                 QSet<sync::SyncCategory> categories);
    QCoro::Task<bool> resume(QSet<sync::SyncCategory> categories);
    QCoro::Task<SyncJoinResult> join(QString typed, QSet<sync::SyncCategory> categories);
    void forgetJoinCache() { m_joinBundle.reset(); }

    QCoro::Task<SyncRotationStart> startRotation();
    QCoro::Task<SyncRotationResult> confirmRotation(std::shared_ptr<const SyncRotationSession> session);

    QCoro::Task<void> turnOff();
    QCoro::Task<std::optional<SyncError>> deleteMyData();
    QCoro::Task<void> wipeLocal();
    QCoro::Task<void> suspendForRestore();
    QCoro::Task<void> resumeAfterRestore();
    bool isSuspendedForRestore() const { return m_suspendedForRestore; }
    // The service is being let go (its host ends with the app): a cycle running
    // stops at its next step and none begins, so nothing runs on past its owner. Any thread.
    void close() { m_closing.request_stop(); }

    static SyncError syncError(std::exception_ptr error);
    // The wait before the next try after `failed` cycles in a row could not finish: the engine's
    // base delay doubled for each one before it, up to its cap, and never less than `asked` (the
    // server's own word, which may be longer).
    static qint64 retryDelay(int failed, qint64 asked);
    // The key number of "k<N>", or -1.
    static qint64 keyNumber(const QString &keyId);

    syncengine::SyncEngine &engine() { return *m_engine; }
    std::optional<sync::SyncKeyring> ringInMemory() const { return m_ringBox.get(); }

private:
    explicit SyncService(Options options);

    struct Runtime {
        bool enabled = false;
        SyncPhase phase = SyncPhase::idle;
        std::optional<SyncUsage> usage;
        bool clockWarning = false;
        bool aheadWarning = false;
        int replays = 0;
        std::optional<SyncNotice> notice;
        std::optional<RotationProgress> rotation;
        std::optional<QString> lastError;
        // A cycle was refused for the server's switch, and no flag was heard since.
        bool refusedByServer = false;
        // Cycles in a row that ended retry later: the next retry waits longer.
        int failedCycles = 0;
        // When the last cycle's retry is due (the clock's ms; 0 when none waits). A cycle asked
        // for by a local change comes no sooner.
        qint64 retryAtMs = 0;
        QSet<sync::SyncCategory> categories;
        bool wifiOnly = false;
    };

    QCoro::Task<void> publish();
    QCoro::Task<void> loadDeviceState();
    QCoro::Task<void> resetLocal(std::optional<SyncNotice> notice);
    QCoro::Task<void> scanLocalChanges();
    QCoro::Task<std::optional<syncengine::SyncCycleResult>> cycleLocked(bool background);
    QCoro::Task<syncengine::SyncCycleResult> runEngineCycle();
    QCoro::Task<void> absorb(syncengine::SyncCycleResult result);
    QCoro::Task<std::optional<SyncUsage>> fetchUsage();
    QCoro::Task<bool> trimRingIfMigrated();
    QCoro::Task<bool> activate(QString uid, sync::SyncKeyring ring, QSet<sync::SyncCategory> categories);
    QCoro::Task<SyncRotationResult> runRotationPasses();
    QCoro::Task<int> olderCount();
    QCoro::Task<std::expected<std::optional<sync::SyncKeyBundleRecord>, SyncError>> fetchBundle();
    void cancelDebounce();
    // Both timers gone for good (sync off, paused, reset): the next write starts them afresh.
    void dropDebounce();
    // A cycle for a local change: it joins the next try, never brought before a retry's due time.
    void requestCycleForLocalChange();

    Options m_options;
    SyncLockedBox<std::optional<sync::SyncKeyring>> m_ringBox;
    SyncLockedBox<QSet<sync::SyncCategory>> m_categoriesBox;
    SyncAsyncMutex m_mutex;
    std::unique_ptr<syncengine::SyncEngine> m_engine;
    account::Broadcaster<SyncUiState> m_broadcast{SyncUiState{}};
    Runtime m_runtime;
    // The account whose device state the runtime holds (loaded, or turned on): the state shows
    // an account signed in only together with what this device keeps for it.
    std::optional<QString> m_stateUid;
    std::optional<bool> m_lastFlag;
    bool m_suspendedForRestore = false;
    std::stop_source m_closing;
    std::optional<sync::SyncKeyBundleRecord> m_joinBundle;
    std::optional<async::TaskHandle> m_scanTask, m_cycleTask;
    // When the first write each timer waits for was noted, on the service's clock.
    std::optional<qint64> m_scanFromMs, m_cycleFromMs;
};

}  // namespace pellix::syncservice
