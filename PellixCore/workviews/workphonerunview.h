#pragma once

#include "async/sleep.h"
#include "async/taskhandle.h"
#include "worksync/worksyncchannel.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace pellix::chatviews {
class RowsModel;
}
namespace pellix::workruntime {
class WorkRuntime;
}

namespace pellix::workviews {

// One run another computer shares, as its page shows it, and the answer to its approval. The
// run is looked up afresh in the runtime's views at every change; nothing in it is opened or
// fetched. While the page is on screen a loop asks for a refresh every 15 s (through the
// runtime's 10 s throttle) and once more when the page leaves.
class WorkPhoneRunViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Work list")
    Q_PROPERTY(QString runId READ runId CONSTANT)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString navigationTitle READ navigationTitle NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString rawState READ rawState NOTIFY changed)
    Q_PROPERTY(QString goal READ goal NOTIFY changed)
    Q_PROPERTY(bool needsNewerVersion READ needsNewerVersion NOTIFY changed)
    Q_PROPERTY(bool showsApproval READ showsApproval NOTIFY changed)
    Q_PROPERTY(bool approvalSent READ approvalSent NOTIFY changed)
    Q_PROPERTY(QString sentText READ sentText NOTIFY changed)
    Q_PROPERTY(QString sentTone READ sentTone NOTIFY changed)
    Q_PROPERTY(QString approvalTitle READ approvalTitle NOTIFY changed)
    Q_PROPERTY(QString approvalDetail READ approvalDetail NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The card's note: the last answer's outcome, or the waiting text while there is none.
    Q_PROPERTY(QString cardNote READ cardNote NOTIFY changed)
    Q_PROPERTY(QString planHeader READ planHeader NOTIFY changed)
    Q_PROPERTY(QObject *plan READ planObject CONSTANT)
    Q_PROPERTY(QObject *steps READ stepsObject CONSTANT)
    Q_PROPERTY(QObject *changes READ changesObject CONSTANT)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(QVariantMap copy READ copy CONSTANT)

public:
    static constexpr std::chrono::milliseconds refreshEvery{15'000};
    static constexpr std::int64_t refreshThrottleSeconds = 10;

    WorkPhoneRunViewModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QString runId,
                          async::SleepFunction sleep = {}, QObject *parent = nullptr);
    ~WorkPhoneRunViewModel() override;

    const QString &runId() const { return m_runId; }
    bool exists() const { return m_run.has_value(); }
    QString navigationTitle() const;
    bool refreshing() const;
    QString rawState() const;
    QString goal() const;
    bool needsNewerVersion() const;
    bool showsApproval() const;
    bool approvalSent() const;
    QString sentText() const;
    QString sentTone() const;
    QString approvalTitle() const;
    QString approvalDetail() const;
    bool busy() const { return m_busy; }
    const std::optional<QString> &note() const { return m_note; }
    QString cardNote() const;
    QString planHeader() const;
    chatviews::RowsModel &plan() const { return *m_plan; }
    chatviews::RowsModel &steps() const { return *m_steps; }
    chatviews::RowsModel &changes() const { return *m_changes; }
    QObject *planObject() const;
    QObject *stepsObject() const;
    QObject *changesObject() const;
    bool hasSummary() const;
    QString summary() const;
    bool hasError() const;
    QString error() const;
    bool onScreen() const { return m_onScreen; }
    void setOnScreen(bool on);
    bool isRefreshLoopRunning() const { return !m_loop.isDone(); }

    Q_INVOKABLE void approve() { answer(true); }
    Q_INVOKABLE void deny() { answer(false); }

    // What the page says after an answer came back.
    static QString noteFor(worksync::WorkDecisionSendResult result);
    static QVariantMap copy();

Q_SIGNALS:
    void changed();
    void onScreenChanged();

private:
    void answer(bool approve);
    void reload();

    std::shared_ptr<workruntime::WorkRuntime> m_runtime;
    QString m_runId;
    async::SleepFunction m_sleep;
    std::optional<worksync::WorkRunView> m_run;
    std::unique_ptr<chatviews::RowsModel> m_plan;
    std::unique_ptr<chatviews::RowsModel> m_steps;
    std::unique_ptr<chatviews::RowsModel> m_changes;
    std::optional<QString> m_note;
    std::optional<worksync::WorkDecisionSendResult> m_lastResult;
    bool m_busy = false;
    bool m_onScreen = false;
    async::TaskHandle m_loop;
};

}  // namespace pellix::workviews
