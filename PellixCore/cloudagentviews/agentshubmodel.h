/*
 * Presents the shared agents runtime to QML as plain properties and invokable actions. The getters
 * defined inline read the runtime afresh on every call, so they hold no copy that could go stale.
 * Every property but the constant texts is notified through the one changed signal, so a single
 * emission makes QML read all the bound values again. QML cannot create the object itself; it
 * reaches it through the hub property of AgentsScreens, which is also its parent.
 */
#pragma once

#include "cloudagents/agentsruntime.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::cloudagentviews {

// The hub of the always-on agents and its consent, over the runtime: what each section shows
// and the one runtime operation each action starts. Holds only the two confirmations.
class AgentsHubModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AgentsScreens")
    Q_PROPERTY(QString screen READ screen NOTIFY changed)  // hidden, notSignedIn, needsConsent, available
    Q_PROPERTY(QString banner READ banner NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QVariantList jobs READ jobs NOTIFY changed)
    Q_PROPERTY(bool jobsEmpty READ jobsEmpty NOTIFY changed)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
    Q_PROPERTY(QString limitNote READ limitNote NOTIFY changed)
    Q_PROPERTY(QString approvalsSubtitle READ approvalsSubtitle NOTIFY changed)
    Q_PROPERTY(bool approvalsWaiting READ approvalsWaiting NOTIFY changed)
    Q_PROPERTY(bool deviceRegistered READ deviceRegistered NOTIFY changed)
    Q_PROPERTY(QString deviceText READ deviceText NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
    Q_PROPERTY(bool devicesLimitShown READ devicesLimitShown NOTIFY changed)
    Q_PROPERTY(QString deletingId READ deletingId NOTIFY changed)
    Q_PROPERTY(bool confirmingReset READ confirmingReset NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit AgentsHubModel(std::shared_ptr<cloudagents::AgentsRuntime> runtime, QObject *parent = nullptr);

    QString screen() const;
    QString banner() const { return m_runtime->bannerText(); }
    QString failureText() const;
    QVariantList jobs() const;
    bool jobsEmpty() const { return m_runtime->state().jobs.isEmpty(); }
    bool addEnabled() const;
    QString limitNote() const;
    QString approvalsSubtitle() const;
    bool approvalsWaiting() const { return m_runtime->waitingCount() > 0; }
    bool deviceRegistered() const { return m_runtime->state().deviceRegistered; }
    QString deviceText() const;
    QVariantList devices() const;
    // Counts from eight on: 7 devices give false, 8 give true.
    bool devicesLimitShown() const { return m_runtime->devices().size() >= 8; }
    // QML gets a plain string, so an empty one stands for no pending deletion.
    QString deletingId() const { return m_deletingId.value_or(QString()); }
    bool confirmingReset() const { return m_confirmReset; }
    bool busy() const { return m_runtime->busy(); }
    static QVariantMap texts();

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void dismissBanner();
    Q_INVOKABLE void toggle(const QString &jobId);
    Q_INVOKABLE void askDelete(const QString &jobId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void askReset();
    Q_INVOKABLE void confirmReset();
    Q_INVOKABLE void cancelReset();
    Q_INVOKABLE void removeDevice(const QString &deviceId);
    Q_INVOKABLE void acceptConsent();

Q_SIGNALS:
    void changed();

private:
    // Shared with the other screens' models. The inline getters dereference it unchecked, so it
    // must not be null; AgentsScreens makes the hub only once it has a runtime.
    std::shared_ptr<cloudagents::AgentsRuntime> m_runtime;
    // This and m_confirmReset back notified properties: a change to either needs an emission of
    // changed, or QML keeps showing the old value.
    std::optional<QString> m_deletingId;
    bool m_confirmReset = false;
};

}  // namespace pellix::cloudagentviews
