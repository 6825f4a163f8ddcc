#pragma once

#include "async/notifybatch.h"
#include "async/taskhandle.h"
#include "cloudagents/agentsservice.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace pellix::cloudagents {

// Fixed data the screens can be shown with, no service behind it.
struct AgentsFixtureData {
    AgentsAvailability availability = AgentsAvailability::available;
    AgentsState state;
    QList<AgentInboxRow> inbox;
    QList<AgentDeviceInfo> devices;
    QString deviceId = QStringLiteral("ios-00000000000000000000000000000001");
    QHash<QString, AgentResultOpen> results;
    QHash<QString, AgentProposalOpen> proposals;
    QHash<QString, QList<AgentRunRow>> runRows;
    // What a save answers instead of `saved` with the draft's job, to show the other outcomes.
    std::optional<AgentJobSave> saveAnswer;
};

// What the agents screens read and call, on the UI thread: the service's state mirrored into
// properties, each operation's outcome turned into state and at most one line of text.
// Made with make(): the tasks it starts hold it through its shared pointer.
class AgentsRuntime final : public QObject, public std::enable_shared_from_this<AgentsRuntime> {
    Q_OBJECT
    Q_PROPERTY(int availability READ availabilityValue NOTIFY availabilityChanged)
    Q_PROPERTY(bool visible READ visible NOTIFY visibleChanged)
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY inboxChanged)
    Q_PROPERTY(QString banner READ bannerText WRITE setBannerText NOTIFY bannerChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(bool isLive READ isLive CONSTANT)

public:
    struct Services {
        std::shared_ptr<AgentsService> service;
        // Shows and takes back the new-results notification.
        std::shared_ptr<AgentsNotifying> notifier;
        // Hands an approved proposal's draft to a new chat.
        std::function<void(const QString &)> handDraft;
        // Refills what the gate answers from before availability and visibility are read.
        std::function<QCoro::Task<void>()> refreshGate;
    };

    static std::shared_ptr<AgentsRuntime> make(Services services);
    static std::shared_ptr<AgentsRuntime> make(AgentsFixtureData fixture);
    ~AgentsRuntime() override;

    AgentsAvailability availability() const { return m_availability; }
    int availabilityValue() const { return int(m_availability); }
    bool visible() const { return m_visible; }
    const AgentsState &state() const { return m_state; }
    int revision() const { return m_state.revision; }
    bool loading() const { return m_state.loading; }
    const QList<AgentInboxRow> &inbox() const { return m_inbox; }
    const QList<AgentDeviceInfo> &devices() const { return m_devices; }
    std::optional<AgentsFailure> devicesFailure() const { return m_devicesFailure; }
    const std::optional<QString> &banner() const { return m_banner; }
    QString bannerText() const { return m_banner.value_or(QString()); }
    void setBanner(std::optional<QString> banner);
    void setBannerText(const QString &text) { setBanner(text.isEmpty() ? std::nullopt : std::optional<QString>(text)); }
    bool busy() const { return m_busy; }
    void setBusy(bool busy);
    const QString &deviceId() const { return m_deviceId; }
    bool isLive() const { return m_services.service != nullptr; }
    int waitingCount() const;
    const std::shared_ptr<AgentsService> &service() const { return m_services.service; }

    // The host's update step writes these three, as recompute() does.
    void setAvailability(AgentsAvailability availability);
    void setVisible(bool visible);
    void setInbox(QList<AgentInboxRow> inbox);

    QCoro::Task<void> recompute();
    QCoro::Task<void> loadDevices();
    Q_INVOKABLE void screenAppeared();
    Q_INVOKABLE void refreshNow();
    Q_INVOKABLE void acceptConsent();
    Q_INVOKABLE void rotateKey();
    Q_INVOKABLE void removeDevice(const QString &deviceId);
    Q_INVOKABLE void setEnabled(const QString &jobId, bool on);
    Q_INVOKABLE void deleteJob(const QString &jobId);
    Q_INVOKABLE void deleteLocalResult(const QString &runId);
    Q_INVOKABLE void dismissBanner() { setBanner(std::nullopt); }
    QCoro::Task<AgentJobSave> saveJob(std::optional<QString> existingId, AgentJobDraft draft);
    QCoro::Task<QList<AgentRunRow>> runRows(QString jobId);
    QCoro::Task<AgentResultOpen> openResult(QString runId);
    QCoro::Task<AgentProposalOpen> openProposal(QString itemId);
    QCoro::Task<AgentDecision> decide(QString itemId, bool approve);

Q_SIGNALS:
    void availabilityChanged();
    void visibleChanged();
    void stateChanged();
    void inboxChanged();
    void devicesChanged();
    void bannerChanged();
    void busyChanged();
    void deviceIdChanged();

private:
    enum Key { kAvailability, kVisible, kState, kInbox, kDevices, kBanner, kBusy, kDeviceId };
    AgentsRuntime() = default;
    void start();
    void setState(AgentsState state);
    // Runs a command's work on a later turn, holding the runtime until it ends.
    void command(std::function<QCoro::Task<void>(std::shared_ptr<AgentsRuntime>)> work);
    static QCoro::Task<void> follow(std::weak_ptr<AgentsRuntime> weak, std::shared_ptr<AgentsService> service, std::stop_token stop);

    Services m_services;
    std::optional<AgentsFixtureData> m_fixture;
    AgentsAvailability m_availability = AgentsAvailability::hidden;
    bool m_visible = false;
    AgentsState m_state;
    QList<AgentInboxRow> m_inbox;
    QList<AgentDeviceInfo> m_devices;
    std::optional<AgentsFailure> m_devicesFailure;
    std::optional<QString> m_banner;
    bool m_busy = false;
    QString m_deviceId;
    async::TaskHandle m_streamTask;
    async::NotifyBatcher m_batch;
};

}  // namespace pellix::cloudagents
