/*
 * Presents the approval policy's ask-every switch and remembered answers to QML as a cached flag
 * and two ready-sorted lists. The policy stays the source: a revoke goes to it first, and fill()
 * then rebuilds both lists from what it holds, so the lists are not edited in place. The switch is
 * written through to the policy, and reload() copies it back.
 */
#include "toolapprovalviews/toolpermissionssettingsmodel.h"

#include "toolapproval/toolapprovalsummary.h"
#include "viewsupport/setifchanged.h"

#include <QCollator>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace pellix::toolapprovalviews {

using toolapproval::approvalDisplayText;

ToolPermissionsSettingsModel::ToolPermissionsSettingsModel(std::shared_ptr<toolapproval::ToolApprovalPolicy> policy,
                                                           QObject *parent)
    : QObject(parent), m_policy(std::move(policy)), m_askEvery(m_policy->askBeforeEveryTool()) {
    fill();
}

void ToolPermissionsSettingsModel::setAskEvery(bool on) {
    // An unchanged value stops here, so a binding that writes back what it just read neither
    // reaches the policy nor signals again.
    if (!viewsupport::setIfChanged(m_askEvery, on)) return;
    m_policy->setAskBeforeEveryTool(on);
    Q_EMIT askEveryChanged();
}

void ToolPermissionsSettingsModel::fill() {
    const QSet<QString> tools = m_policy->alwaysAllowedTools();
    QStringList names(tools.begin(), tools.end());
    std::sort(names.begin(), names.end());
    m_tools.clear();
    for (const QString &name : names) {
        const QString display = approvalDisplayText(toolapproval::ToolApprovalSummary::humanName(name));
        // The stored name travels beside the display text because revokeTool() needs it as the
        // key.
        m_tools << QVariantMap{{"name", name}, {"displayName", display}, {"accessibleLabel", "Stop allowing " + display}};
    }

    const QMap<QString, QString> servers = m_policy->alwaysAllowedServers();
    std::vector<std::pair<QString, QString>> pairs(servers.keyValueBegin(), servers.keyValueEnd());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The map yields pairs in ascending id order, and the stable sort keeps that order for names
    // the collator holds equal, such as "Mail" and "mail".
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto &a, const auto &b) { return collator.compare(a.second, b.second) < 0; });
    m_servers.clear();
    for (const auto &[id, name] : pairs) {
        const QString shown = approvalDisplayText(name);
        m_servers << QVariantMap{{"id", id}, {"name", shown}, {"title", "All tools from " + shown},
                                 {"accessibleLabel", "Stop allowing all tools from " + shown}};
    }
    Q_EMIT listsChanged();
}

void ToolPermissionsSettingsModel::reload() {
    if (viewsupport::setIfChanged(m_askEvery, m_policy->askBeforeEveryTool())) Q_EMIT askEveryChanged();
    fill();
}

void ToolPermissionsSettingsModel::revokeServer(const QString &id) {
    m_policy->revokeServer(id);
    fill();
}

void ToolPermissionsSettingsModel::revokeTool(const QString &name) {
    m_policy->revoke(name);
    fill();
}

}  // namespace pellix::toolapprovalviews
