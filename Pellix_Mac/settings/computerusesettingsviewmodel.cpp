/*
 * Backs a settings pane with local copies of a policy's switch, app lists and action budget; each
 * edit changes the copy first and then writes it to the policy. List edits end in store(), which
 * writes the edited list and emits changed(). A timer drives refresh(), which polls the hooks for
 * the trust state and the front application, and addLastApp() uses the application remembered
 * there. The copies are not read back from the policy after construction.
 */
#include "Pellix_Mac/settings/computerusesettingsviewmodel.h"

#include "viewsupport/setifchanged.h"

namespace pellix::settings {

// The copies are read through m_policy because the parameter has already been moved from. This
// relies on m_policy being declared before them in the class.
ComputerUseSettingsViewModel::ComputerUseSettingsViewModel(std::shared_ptr<toolapproval::ComputerUsePolicy> policy,
                                                           Hooks hooks, QObject *parent)
    : QObject(parent), m_policy(std::move(policy)), m_hooks(std::move(hooks)), m_enabled(m_policy->isEnabled()),
      m_allowed(m_policy->allowedApps()), m_blocked(m_policy->blockedApps()), m_budget(m_policy->maxActionsPerRun()) {
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &ComputerUseSettingsViewModel::refresh);
    m_timer.start();
    // Polls once right away, so the pane does not show the default "not granted" until the first
    // timer tick.
    refresh();
}

void ComputerUseSettingsViewModel::setEnabled(bool enabled) {
    if (!viewsupport::setIfChanged(m_enabled, enabled)) return;
    m_policy->setEnabled(enabled);
    Q_EMIT changed();
}

QString ComputerUseSettingsViewModel::trustLabel() const {
    return m_trusted ? QStringLiteral("Accessibility: granted") : QStringLiteral("Accessibility: not granted");
}

void ComputerUseSettingsViewModel::setBudget(int budget) {
    // An unchanged number returns here, without a policy write or a signal.
    if (!viewsupport::setIfChanged(m_budget, budget)) return;
    m_policy->setMaxActionsPerRun(budget);
    Q_EMIT changed();
}

QString ComputerUseSettingsViewModel::budgetLabel() const {
    return QStringLiteral("Actions per run or chat session: ") + QString::number(m_budget);
}

QString ComputerUseSettingsViewModel::lastAppTitle() const {
    return m_lastOtherApp ? QStringLiteral("Add ") + m_lastOtherApp->name : QStringLiteral("Last used app");
}

// A missing display takes precedence, and the registration flag is then ignored. When both flags
// are true the note is empty, which clears an earlier one.
void ComputerUseSettingsViewModel::setShortcutState(bool hasDisplay, bool killSwitchRegistered) {
    QString note;
    if (!hasDisplay)
        note = QStringLiteral("This desktop session has no X11 display (Wayland): the kill-switch key (") +
               toolapproval::ComputerUsePolicy::killSwitchKey +
               QStringLiteral(") and the ask panel's key are not available, and floating panels may not appear where "
                              "expected. Use the Stop button on the indicator.");
    else if (!killSwitchRegistered)
        note = QStringLiteral("The kill-switch key (") + toolapproval::ComputerUsePolicy::killSwitchKey +
               QStringLiteral(") could not be registered: another application holds it. Use the Stop button on the "
                              "indicator.");
    if (note == m_shortcutNote) return;
    m_shortcutNote = note;
    Q_EMIT changed();
}

QString ComputerUseSettingsViewModel::killSwitchHint() {
    return QStringLiteral("Press ") + toolapproval::ComputerUsePolicy::killSwitchKey +
           QStringLiteral(" (or the Stop button on the indicator) at any time to stop a run or a chat reply, dismiss any "
                          "approval waiting and refuse further actions until you next approve something. In a chat the "
                          "count starts again after five minutes without activity. Every action of an Autonomous Agent "
                          "is logged in its run transcript.");
}

// The flag must name the list the caller has just edited, since it alone decides which copy is
// written. The whole list is written, not the single change.
void ComputerUseSettingsViewModel::store(bool allowedList) {
    if (allowedList) m_policy->setAllowedApps(m_allowed);
    else m_policy->setBlockedApps(m_blocked);
    Q_EMIT changed();
}

void ComputerUseSettingsViewModel::add(QStringList &list, QString &entry, bool allowedList) {
    // Spaces and tabs only: a line break stays, as typed.
    qsizetype start = 0, end = entry.size();
    while (start < end && (entry[start] == u' ' || entry[start] == u'\t')) ++start;
    while (end > start && (entry[end - 1] == u' ' || entry[end - 1] == u'\t')) --end;
    const QString id = entry.mid(start, end - start);
    // Blank input returns before the clear, so the field keeps its spaces and nothing is stored.
    if (id.isEmpty()) return;
    list << id;
    // Cleared before store(), whose changed() is also the notify signal of the entry field; one
    // signal then updates both the list and the field.
    entry.clear();
    store(allowedList);
}

void ComputerUseSettingsViewModel::remove(QStringList &list, const QString &id, bool allowedList) {
    // Takes out every copy, since add() appends a typed id even when it is already listed.
    list.removeAll(id);
    store(allowedList);
}

void ComputerUseSettingsViewModel::addLastApp(QStringList &list, bool allowedList) {
    // Testing the optional first guards the dereference, and an id already in the list is not
    // added twice.
    if (!m_lastOtherApp || list.contains(m_lastOtherApp->bundleId)) return;
    list << m_lastOtherApp->bundleId;
    store(allowedList);
}

void ComputerUseSettingsViewModel::requestTrust() {
    if (m_hooks.requestTrust) m_hooks.requestTrust();
}

void ComputerUseSettingsViewModel::refresh() {
    bool changedNow = false;
    // Without a hook the state reads as not trusted.
    const bool trusted = m_hooks.isTrusted && m_hooks.isTrusted();
    if (trusted != m_trusted) {
        m_trusted = trusted;
        changedNow = true;
    }
    if (m_hooks.frontApp) {
        // Another application with an id of its own replaces the last one; this one never does.
        if (auto app = m_hooks.frontApp(); app && !app->bundleId.isEmpty() &&
                                           (m_hooks.ownBundleId.isEmpty() || app->bundleId != m_hooks.ownBundleId)) {
            // Filled in before the comparison below. Otherwise a nameless application would differ
            // from its stored copy at each poll and emit changed() every two seconds.
            if (app->name.isEmpty()) app->name = app->bundleId;
            // A new name under the same id also counts, because lastAppTitle() shows the name.
            if (!m_lastOtherApp || m_lastOtherApp->bundleId != app->bundleId || m_lastOtherApp->name != app->name) {
                m_lastOtherApp = app;
                changedNow = true;
            }
        }
    }
    // One signal covers both checks, and a poll that finds nothing new stays silent.
    if (changedNow) Q_EMIT changed();
}

}  // namespace pellix::settings
