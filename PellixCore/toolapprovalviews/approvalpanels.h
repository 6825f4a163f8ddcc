#pragma once

#include "platform/clock.h"
#include "toolapproval/chattoolapprovalgate.h"
#include "toolapproval/computerusestate.h"
#include "toolapproval/toolapprovalcoordinator.h"
#include "toolapprovalviews/toolapprovalbatchmodel.h"
#include "toolapprovalviews/toolapprovalsheetmodel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace pellix::toolapprovalviews {

// The floating window that answers the gate's pending batch. It follows the gate by itself once
// started; closing it denies what is still pending.
class ToolApprovalPanelController : public QObject {
    Q_OBJECT
public:
    static inline const QString closedReason = QStringLiteral("Closed without approving.");

    ToolApprovalPanelController(toolapproval::ChatToolApprovalGate *gate, QQmlEngine *engine, QObject *parent = nullptr);
    ~ToolApprovalPanelController() override;

    void start();
    void show(std::optional<toolapproval::ToolApprovalBatch> batch);
    QQuickView *panel() const { return m_panel; }
    ToolApprovalBatchModel &model() { return m_model; }

private:
    QPointer<toolapproval::ChatToolApprovalGate> m_gate;
    QQmlEngine *m_engine;
    ToolApprovalBatchModel m_model;
    QQuickView *m_panel = nullptr;
    bool m_started = false;
};

// The floating window that hosts the approval sheet for the coordinator's current request.
class ToolRequestPanelController : public QObject {
    Q_OBJECT
public:
    ToolRequestPanelController(std::shared_ptr<toolapproval::ToolApprovalCoordinator> coordinator, QQmlEngine *engine,
                               QObject *parent = nullptr);
    ~ToolRequestPanelController() override;

    // Sets the coordinator's onCurrentChange to follow it.
    void start();
    void show(const std::optional<toolapproval::ToolApprovalRequest> &request);
    QQuickView *panel() const { return m_panel; }
    ToolApprovalSheetModel &model() { return m_model; }

private:
    std::weak_ptr<toolapproval::ToolApprovalCoordinator> m_coordinator;
    QQmlEngine *m_engine;
    ToolApprovalSheetModel m_model;
    QQuickView *m_panel = nullptr;
};

// The capsule at the top of the screen while computer use is active, with its Stop button.
class ComputerUseIndicatorController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stopHint READ stopHint CONSTANT)
public:
    ComputerUseIndicatorController(std::shared_ptr<platform::Clock> clock,
                                   std::shared_ptr<toolapproval::ComputerUsePolicy> policy,
                                   toolapproval::ComputerUseActivity *activity, toolapproval::ChatToolApprovalGate *gate,
                                   std::function<void()> killSwitch, QQmlEngine *engine, QObject *parent = nullptr);
    ~ComputerUseIndicatorController() override;

    void start();  // a repeating half-second tick
    void tick();
    void show();
    QQuickView *panel() const { return m_panel; }
    // The Stop button.
    Q_INVOKABLE void stop();
    // "<key> to stop" when a key fires the kill switch, else nothing.
    void setKillSwitchShortcut(const QString &label) { m_killSwitchShortcut = label; }
    QString stopHint() const { return m_killSwitchShortcut.isEmpty() ? QString() : m_killSwitchShortcut + QStringLiteral(" to stop"); }

private:
    std::shared_ptr<platform::Clock> m_clock;
    std::shared_ptr<toolapproval::ComputerUsePolicy> m_policy;
    QPointer<toolapproval::ComputerUseActivity> m_activity;
    QPointer<toolapproval::ChatToolApprovalGate> m_gate;
    std::function<void()> m_killSwitch;
    QQmlEngine *m_engine;
    QQuickView *m_panel = nullptr;
    QTimer m_timer;
    QString m_killSwitchShortcut;
};

}  // namespace pellix::toolapprovalviews
