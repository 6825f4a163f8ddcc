#pragma once

#include "async/sleep.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::chatviews {
class RowsModel;
}
namespace pellix::workruntime {
class WorkRuntime;
}

namespace pellix::workviews {

// The list of runs another of the user's computers shares: what shows for the runtime's
// availability, one row per received view in the runtime's order, and the refreshes. Opening a
// row makes a run page over the same runtime.
class WorkPhoneViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Work settings row")
    // "hidden", "needsSync" or "list".
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QObject *runs READ runsObject CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString noRunsTitle READ noRunsTitle CONSTANT)
    Q_PROPERTY(QString needsSyncMessage READ needsSyncMessage CONSTANT)
    Q_PROPERTY(QString refreshTitle READ refreshTitle CONSTANT)

public:
    static constexpr std::int64_t appearanceThrottleSeconds = 10;

    // sleep: the run pages' refresh loop waits with it (empty: a real sleep).
    WorkPhoneViewModel(std::shared_ptr<workruntime::WorkRuntime> runtime, async::SleepFunction sleep = {},
                       QObject *parent = nullptr);
    ~WorkPhoneViewModel() override;

    QString content() const;
    chatviews::RowsModel &runs() const { return *m_runs; }
    QObject *runsObject() const;
    bool empty() const;
    bool onScreen() const { return m_onScreen; }
    // Each time the list comes on screen: a refresh unless one started in the last 10 s, then
    // the runtime reloads what it holds.
    void setOnScreen(bool on);
    // The Refresh button: a cycle at once, not waited for.
    Q_INVOKABLE void refresh();
    // The page of one run, owned by `owner`.
    Q_INVOKABLE QObject *makeRun(const QString &runId, QObject *owner) const;

    static QString title();
    static QString note();
    static QString noRunsTitle();
    static QString needsSyncMessage();
    static QString refreshTitle() { return QStringLiteral("Refresh"); }

Q_SIGNALS:
    void changed();
    void onScreenChanged();

private:
    void reload();

    std::shared_ptr<workruntime::WorkRuntime> m_runtime;
    async::SleepFunction m_sleep;
    std::unique_ptr<chatviews::RowsModel> m_runs;
    bool m_onScreen = false;
};

}  // namespace pellix::workviews
