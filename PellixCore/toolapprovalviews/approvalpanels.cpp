/*
 * Drives three floating QML windows: one for the gate's pending batch, one for the coordinator's
 * current request and one that shows computer use. Each controller creates its window on first
 * need, then hides and reuses it, and deletes it in its destructor. The approval windows are
 * pushed by change notifications that start() hooks up, while the indicator polls on a timer.
 * Answers travel the other way, from the QML through the model to the gate or coordinator, and
 * closing an approval window counts as a denial if something is still waiting.
 */
#include "toolapprovalviews/approvalpanels.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

namespace pellix::toolapprovalviews {
namespace {

Q_LOGGING_CATEGORY(lcApproval, "pellix.toolapproval")

QQuickView *makePanel(QQmlEngine *engine, const QString &qml, const QVariantMap &properties, Qt::WindowFlags flags) {
    auto *view = new QQuickView(engine, nullptr);
    view->setFlags(flags);
    // The window takes its size from the QML root, and placeBelowTop relies on that width to
    // centre it.
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    // Must come before setSource, which creates the root object with these properties.
    view->setInitialProperties(properties);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/ToolApproval/qml/") + qml));
    // A failed load is logged and the view still returned, so callers always get a window object.
    if (view->status() != QQuickView::Ready)
        for (const QQmlError &e : view->errors()) qCWarning(lcApproval).noquote() << e.toString();
    return view;
}

// Centred on the screen's free area, its top edge the given distance below the top.
void placeBelowTop(QQuickView *view, int offset, bool centreOnFullScreen) {
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    // The two centres differ when something takes up a side of the screen: with 80 of 1440 pixels
    // reserved on the left, the free area's centre is 759 and the full screen's 719.
    const int midX = centreOnFullScreen ? screen->geometry().center().x() : free.center().x();
    // With the centre at 719, a window 420 wide starts at 509.
    view->setPosition(midX - view->width() / 2, free.top() + offset);
}

// Calls back when the user closes the window (the close itself goes ahead: it only hides).
class CloseWatcher : public QObject {
public:
    CloseWatcher(QObject *parent, std::function<void()> onClose) : QObject(parent), m_onClose(std::move(onClose)) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The filter runs before the window handles the event, so the answer is given first and
        // the hiding follows.
        if (event->type() == QEvent::Close) m_onClose();
        // Returns false, so the event is not swallowed and still reaches the window.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClose;
};

// CustomizeWindowHint turns off the default title-bar hints, which leaves just the title and the
// close button named here.
constexpr Qt::WindowFlags approvalPanelFlags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                               Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;

// A panel asking for approval over its model; closing its window calls onClose (owned by owner).
template <typename Model>
QQuickView *makeApprovalPanel(QObject *owner, QQmlEngine *engine, const QString &qml, Model *model,
                              std::function<void()> onClose) {
    QQuickView *panel = makePanel(engine, qml, {{QStringLiteral("model"), QVariant::fromValue(model)}}, approvalPanelFlags);
    panel->setTitle(QStringLiteral("Approval needed"));
    // installEventFilter takes no ownership, so the watcher is made a child of the owner and lives
    // as long as the controller that its callback captures.
    panel->installEventFilter(new CloseWatcher(owner, std::move(onClose)));
    return panel;
}

// Shown below the top of the screen, and given the focus.
void presentApprovalPanel(QQuickView *panel) {
    // Placed before it is shown, so the window does not appear elsewhere and then jump.
    placeBelowTop(panel, 60, false);
    panel->show();
    panel->requestActivate();
}

}  // namespace

// The model gets the gate too: Approve and Deny in the window go straight from the model to the
// gate, not through this controller.
ToolApprovalPanelController::ToolApprovalPanelController(toolapproval::ChatToolApprovalGate *gate, QQmlEngine *engine,
                                                         QObject *parent)
    : QObject(parent), m_gate(gate), m_engine(engine), m_model(gate) {}

// This body runs before the members are destroyed, so the window's QML is gone while m_model still
// exists.
ToolApprovalPanelController::~ToolApprovalPanelController() { delete m_panel; }

void ToolApprovalPanelController::start() {
    // A second call must not connect again, or each change would present the panel twice.
    if (m_started || !m_gate) return;
    m_started = true;
    // Values arrive on a later turn than the gate published them.
    connect(m_gate, &toolapproval::ChatToolApprovalGate::pendingChanged, this,
            [this] { if (m_gate) show(m_gate->pending()); }, Qt::QueuedConnection);
    // Picks up a batch that was already pending before the connection was made. Both lambdas read
    // pending() when they run, so they show the state at that moment, not the one at the time of
    // the signal.
    QMetaObject::invokeMethod(this, [this] { if (m_gate) show(m_gate->pending()); }, Qt::QueuedConnection);
}

void ToolApprovalPanelController::show(std::optional<toolapproval::ToolApprovalBatch> batch) {
    // Hides without touching the model, which keeps the last batch until the next one replaces it.
    if (!batch) {
        if (m_panel) m_panel->hide();
        return;
    }
    // Set before the panel is made, so its first bindings already see the batch.
    m_model.setBatch(std::move(batch));
    if (!m_panel)
        m_panel = makeApprovalPanel(this, m_engine, QStringLiteral("ToolApprovalBatchView.qml"), &m_model, [this] {
            // Checked at the moment of closing: with nothing pending there is nothing to deny.
            if (m_gate && m_gate->pending()) m_gate->deny(closedReason);
        });
    presentApprovalPanel(m_panel);
}

ToolRequestPanelController::ToolRequestPanelController(std::shared_ptr<toolapproval::ToolApprovalCoordinator> coordinator,
                                                       QQmlEngine *engine, QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_engine(engine) {
    // Only a weak reference is held, so an answer given after the coordinator is gone does
    // nothing.
    m_model.onAnswer = [this](toolapproval::ToolApprovalDecision d) {
        if (auto c = m_coordinator.lock()) c->answer(d);
    };
}

ToolRequestPanelController::~ToolRequestPanelController() { delete m_panel; }

void ToolRequestPanelController::start() {
    const auto coordinator = m_coordinator.lock();
    if (!coordinator) return;
    // The callback is stored in the coordinator, which may outlive this controller; the QPointer
    // turns null then and the call is skipped.
    const QPointer<ToolRequestPanelController> self(this);
    coordinator->onCurrentChange = [self](const std::optional<toolapproval::ToolApprovalRequest> &request) {
        if (self) self->show(request);
    };
}

void ToolRequestPanelController::show(const std::optional<toolapproval::ToolApprovalRequest> &request) {
    // Updated for an empty request as well, so a hidden sheet has no request left to answer.
    m_model.setRequest(request);
    if (!request) {
        if (m_panel) m_panel->hide();
        return;
    }
    if (!m_panel)
        m_panel = makeApprovalPanel(this, m_engine, QStringLiteral("ToolApprovalSheet.qml"), &m_model, [this] {
            // Locked anew at closing time, since the coordinator may have gone or its request may
            // have been answered already.
            const auto c = m_coordinator.lock();
            if (c && c->current()) c->answer(toolapproval::ToolApprovalDecision::deny);
        });
    presentApprovalPanel(m_panel);
}

ComputerUseIndicatorController::ComputerUseIndicatorController(
    std::shared_ptr<platform::Clock> clock, std::shared_ptr<toolapproval::ComputerUsePolicy> policy,
    toolapproval::ComputerUseActivity *activity, toolapproval::ChatToolApprovalGate *gate, std::function<void()> killSwitch,
    QQmlEngine *engine, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_policy(std::move(policy)), m_activity(activity), m_gate(gate),
      m_killSwitch(std::move(killSwitch)), m_engine(engine) {
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &ComputerUseIndicatorController::tick);
}

ComputerUseIndicatorController::~ComputerUseIndicatorController() { delete m_panel; }

void ComputerUseIndicatorController::start() {
    if (!m_timer.isActive()) m_timer.start();
}

void ComputerUseIndicatorController::tick() {
    if (!m_activity) return;
    // With the policy off and no visible indicator there is nothing to update. While the indicator
    // is visible the tick goes on even with the policy off, because this is where it gets hidden
    // again.
    if (!m_policy->isEnabled() && (!m_panel || !m_panel->isVisible())) return;
    const bool pendingComputerUse = m_gate && m_gate->pending() && m_gate->pending()->includesComputerUse();
    // refresh() alone decides visibility, from the time, the policy and whether a computer-use
    // batch awaits approval.
    if (m_activity->refresh(m_clock->nowMs(), *m_policy, pendingComputerUse))
        show();
    else if (m_panel)
        m_panel->hide();
}

void ComputerUseIndicatorController::show() {
    if (!m_panel) {
        // Passed as a plain QObject under the name "controller", through which the QML can reach
        // stop() and stopHint.
        m_panel = makePanel(m_engine, QStringLiteral("ComputerUseIndicatorView.qml"),
                            {{QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject *>(this))}},
                            Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        m_panel->setColor(Qt::transparent);
    }
    if (m_panel->isVisible()) return;  // a visible indicator is never moved
    placeBelowTop(m_panel, 6, true);
    m_panel->show();
}

void ComputerUseIndicatorController::stop() {
    // Calling an empty std::function throws, so an unset kill switch is skipped.
    if (m_killSwitch) m_killSwitch();
}

}  // namespace pellix::toolapprovalviews
