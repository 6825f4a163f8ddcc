#pragma once

#include "async/asyncevent.h"
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "work/workengine.h"
#include "work/workrecord.h"
#include "worksync/workrunview.h"
#include "worksync/worksyncchannel.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::platform {
class Defaults;
}
namespace pellix::work {
class WorkFolderAccessing;
class WorkModel;
class WorkStore;
}  // namespace pellix::work

namespace pellix::workruntime {

// Whether and how Work mode is offered on this device.
enum class WorkAvailability { hidden, needsSync, available };

// Whether Work mode shows in the shell: one flag for the process, read from any thread; a flip
// is announced through `announce`, called after the lock is released.
class WorkVisibility {
public:
    explicit WorkVisibility(std::function<void()> announce = {}) : m_announce(std::move(announce)) {}
    bool isVisible() const;
    void setVisible(bool visible);
    void reset() { setVisible(false); }

private:
    mutable std::mutex m_mutex;
    bool m_visible = false;
    std::function<void()> m_announce;
};

// Fixed data for previews and demonstrations.
struct WorkFixtureData {
    WorkAvailability availability = WorkAvailability::available;
    std::vector<work::WorkProject> projects;
    std::vector<work::WorkRun> runs;
    std::vector<worksync::WorkRunView> remote;
    std::map<QString, QString> diffs;  // by change id
    bool shareOn = false;
};

// The one object through which Work screens see and change Work mode, on the main thread.
// With a channel it also publishes this computer's runs while sharing is on and follows the runs
// another of the user's computers shares; without one, sharing and answering do nothing.
class WorkRuntime : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString banner READ bannerText WRITE setBannerText NOTIFY bannerChanged)
    Q_PROPERTY(QString selectedProjectId READ selectedProjectText WRITE setSelectedProjectText NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedRunId READ selectedRunText WRITE setSelectedRunText NOTIFY selectionChanged)
    Q_PROPERTY(bool available READ isAvailable NOTIFY availabilityChanged)
    Q_PROPERTY(bool hasChannel READ hasChannel CONSTANT)
    Q_PROPERTY(bool shareOn READ shareOn NOTIFY shareChanged)
    Q_PROPERTY(bool followNeedsSync READ followNeedsSync NOTIFY remoteChanged)

public:
    enum class Role { runner, viewer };
    using Gate = std::function<WorkAvailability()>;

    static inline const QString shareKey = QStringLiteral("plus.work.shareRuns.v1");
    static inline const QString unavailableNotice = QStringLiteral("Work Mode is not available on this device.");

    struct Services {
        Role role = Role::runner;
        std::shared_ptr<work::WorkEngine> engine;
        std::shared_ptr<work::WorkStore> store;
        std::shared_ptr<const work::WorkFolderAccessing> access;
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<WorkVisibility> visibility;
        std::function<std::int64_t()> now;  // ms since 1970; empty: the system clock
        std::shared_ptr<worksync::WorkSyncChannel> channel;
        // Throttles compare times on this clock (ms, only ever moving on); empty: the steady clock.
        std::function<std::int64_t()> monotonicMs;
        async::SleepFunction sleep;  // the active-run poll's; empty: a real sleep
    };
    static constexpr std::chrono::milliseconds pollInterval{30'000};

    // Loads the projects, mirrors the engine's runs and closes the runs a quit cut off.
    explicit WorkRuntime(Services services, QObject *parent = nullptr);
    // A preview: fixed data, no engine, store or channel, and settings nothing else reads.
    WorkRuntime(WorkFixtureData fixture, Role role, std::shared_ptr<WorkVisibility> visibility = {}, QObject *parent = nullptr);
    ~WorkRuntime() override;

    bool isLive() const { return !m_fixture; }
    const std::shared_ptr<platform::Defaults> &defaults() const { return m_services.defaults; }

    Role role() const { return m_services.role; }
    bool canRunHere() const { return m_services.role == Role::runner; }
    const std::shared_ptr<work::WorkEngine> &engine() const { return m_services.engine; }
    const std::shared_ptr<work::WorkStore> &store() const { return m_services.store; }
    // Without a channel nothing reaches other devices, so nothing may offer to share.
    bool hasChannel() const { return m_services.channel != nullptr; }
    const std::shared_ptr<worksync::WorkSyncChannel> &channel() const { return m_services.channel; }

    WorkAvailability availability() const { return m_availability; }
    bool isAvailable() const { return m_availability == WorkAvailability::available; }
    const std::vector<work::WorkProject> &projects() const { return m_projects; }
    const std::vector<work::WorkRun> &runs() const { return m_runs; }
    const std::optional<QString> &selectedProjectId() const { return m_selectedProjectId; }
    const std::optional<QString> &selectedRunId() const { return m_selectedRunId; }
    const std::optional<QString> &banner() const { return m_banner; }
    bool shareOn() const { return m_shareOn; }
    bool shareSwitchOn() const { return m_shareOn; }
    // Views other computers share, the ids of their approvals already answered, and whether
    // following them waits for Sync on this computer (no key ring for the signed-in account).
    const std::vector<worksync::WorkRunView> &remote() const { return m_remote; }
    const QSet<QString> &answered() const { return m_answered; }
    bool followNeedsSync() const { return m_followNeedsSync; }
    std::int64_t lastCycleMs() const { return m_lastCycleMs; }
    bool isPolling() const { return !m_pollTask.isDone(); }
    void setSelectedProjectId(std::optional<QString> id);
    void setSelectedRunId(std::optional<QString> id);
    void setBanner(std::optional<QString> banner);

    void setGate(Gate gate) { m_gate = std::move(gate); }
    // The availability from the gate, then (with a channel) the remote views and answers.
    QCoro::Task<void> recompute();
    // Only the availability, at once: for a runtime whose channel is not asked yet.
    void applyGate();
    Q_INVOKABLE void requestRecompute();

    void refreshRemote(std::int64_t throttleSeconds);
    Q_INVOKABLE void refreshRemoteNow();
    Q_INVOKABLE void setShare(bool on);
    QCoro::Task<worksync::WorkDecisionSendResult> answer(QString runId, bool approve);
    // For QML: the result arrives through answerFinished.
    Q_INVOKABLE void requestAnswer(const QString &runId, bool approve);
    Q_INVOKABLE void hideRemote(const QString &runId);

    std::optional<work::WorkProject> project(const std::optional<QString> &id) const;
    std::vector<work::WorkRun> runsOf(const std::optional<QString> &projectId) const;
    std::optional<work::WorkRun> run(const std::optional<QString> &id) const;
    QString diff(const QString &runId, const work::WorkChange &change) const;

    work::WorkProject createProject(const QString &name, const QStringList &folderPaths);
    void addFolder(const QString &projectId, const QString &folderPath);
    void removeFolder(const QString &projectId, const QString &folderId);
    void renameProject(const QString &projectId, const QString &name);
    void deleteProject(const QString &projectId);

    void startRun(const QString &goal, const QString &providerId, const QString &model,
                  std::shared_ptr<work::WorkModel> workModel);
    void beginRun(const QString &runId);
    void pause(const QString &runId);
    void resume(const QString &runId);
    void stop(const QString &runId);
    void decide(const QString &runId, bool approve);
    void undo(const QString &runId, const QString &changeId, bool force);
    void deleteRun(const QString &runId);
    void wipeLocalState();

    // The same, as texts for QML (empty for none).
    QString bannerText() const { return m_banner.value_or(QString()); }
    void setBannerText(const QString &t) { setBanner(t.isEmpty() ? std::nullopt : std::optional<QString>(t)); }
    QString selectedProjectText() const { return m_selectedProjectId.value_or(QString()); }
    void setSelectedProjectText(const QString &id) { setSelectedProjectId(id.isEmpty() ? std::nullopt : std::optional<QString>(id)); }
    QString selectedRunText() const { return m_selectedRunId.value_or(QString()); }
    void setSelectedRunText(const QString &id) { setSelectedRunId(id.isEmpty() ? std::nullopt : std::optional<QString>(id)); }

Q_SIGNALS:
    void availabilityChanged();
    void projectsChanged();
    void runsChanged();
    void selectionChanged();
    void bannerChanged();
    void shareChanged();
    void remoteChanged();
    void answeredChanged();
    void answerFinished(const QString &runId, int result);

private:
    void reloadRuns();
    void save();
    void setProjects(std::vector<work::WorkProject> projects);
    void appendFolder(work::WorkProject &project, const QString &folderPath) const;
    std::int64_t nowMs() const;
    std::int64_t monotonicNowMs() const;
    void onRunChanged(const work::WorkRun &run);
    void startPoll();
    // Calls into the channel, each run on the channel's thread.
    template <class T>
    QCoro::Task<T> onChannel(std::function<QCoro::Task<T>(worksync::WorkSyncChannel &)> work);
    QCoro::Task<void> callOnChannel(std::function<void(worksync::WorkSyncChannel &)> call);

    Services m_services;
    std::optional<WorkFixtureData> m_fixture;
    Gate m_gate;
    WorkAvailability m_availability = WorkAvailability::hidden;
    std::vector<work::WorkProject> m_projects;
    std::vector<work::WorkRun> m_runs;
    std::optional<QString> m_selectedProjectId;
    std::optional<QString> m_selectedRunId;
    std::optional<QString> m_banner;
    bool m_shareOn = false;
    // Set once the last switch's change on the channel has ended; the next one waits for it.
    std::optional<async::AsyncEvent> m_shareChanged;
    std::vector<worksync::WorkRunView> m_remote;
    QSet<QString> m_answered;
    bool m_followNeedsSync = false;
    std::int64_t m_lastCycleMs = 0;
    async::TaskHandle m_pollTask;
    bool m_flushing = false;
    bool m_flushAgain = false;
};

}  // namespace pellix::workruntime
