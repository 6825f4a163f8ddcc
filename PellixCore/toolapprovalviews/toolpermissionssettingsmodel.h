#pragma once

#include "toolapproval/toolapprovalpolicy.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::toolapprovalviews {

// The tool permissions section: the ask-every switch and the remembered answers, read when the
// section is made and refreshed only by its own revokes.
class ToolPermissionsSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window")
    Q_PROPERTY(bool askEvery READ askEvery WRITE setAskEvery NOTIFY askEveryChanged)
    Q_PROPERTY(QVariantList allowedServers READ allowedServers NOTIFY listsChanged)
    Q_PROPERTY(QVariantList allowed READ allowed NOTIFY listsChanged)
    Q_PROPERTY(bool showsEmptyLine READ showsEmptyLine NOTIFY listsChanged)

public:
    explicit ToolPermissionsSettingsModel(std::shared_ptr<toolapproval::ToolApprovalPolicy> policy, QObject *parent = nullptr);

    bool askEvery() const { return m_askEvery; }
    void setAskEvery(bool on);
    // {id, name, title, accessibleLabel} per server, by name regardless of case.
    QVariantList allowedServers() const { return m_servers; }
    // {name, displayName, accessibleLabel} per tool, in the plain order of the stored names.
    QVariantList allowed() const { return m_tools; }
    bool showsEmptyLine() const { return m_servers.isEmpty() && m_tools.isEmpty(); }

    // Reads the switch and the lists again, as when the section is made.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void revokeServer(const QString &id);
    Q_INVOKABLE void revokeTool(const QString &name);

Q_SIGNALS:
    void askEveryChanged();
    void listsChanged();

private:
    void fill();

    std::shared_ptr<toolapproval::ToolApprovalPolicy> m_policy;
    bool m_askEvery = false;
    QVariantList m_servers;
    QVariantList m_tools;
};

}  // namespace pellix::toolapprovalviews
