/*
 * Declares a line model that QML can create itself and that is steered by two writable properties,
 * the centre and the server id. The kind and the text share one change signal because both derive
 * from the same looked-up status.
 */
#pragma once

#include "mcp/mcpserverstatuscenter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::sharedviews {

// What the status line under one MCP server shows of the status centre, live.
class MCPServerStatusLineModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *center READ center WRITE setCenter NOTIFY centerChanged)
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
    // "", "discovering", "ready" or "failed".
    Q_PROPERTY(QString kind READ kind NOTIFY statusChanged)
    Q_PROPERTY(QString text READ text NOTIFY statusChanged)
public:
    explicit MCPServerStatusLineModel(QObject *parent = nullptr) : QObject(parent) {}

    QObject *center() const { return m_center; }
    void setCenter(QObject *center);
    const QString &serverId() const { return m_serverId; }
    void setServerId(const QString &id);
    QString kind() const;
    QString text() const;

    // Static and dependent on the status alone, so the wording can be had without a model or a
    // centre.
    static QString kindOf(const mcp::MCPServerStatusCenter::Status &status);
    static QString textOf(const mcp::MCPServerStatusCenter::Status &status);

Q_SIGNALS:
    void centerChanged();
    void serverIdChanged();
    void statusChanged();

private:
    // Empty without a centre or when the centre has no status for the id; kind and text are then
    // "".
    std::optional<mcp::MCPServerStatusCenter::Status> status() const;

    // Not owned: it turns null if the centre is destroyed first, and status() tests for that.
    QPointer<mcp::MCPServerStatusCenter> m_center;
    QString m_serverId;
};

}  // namespace pellix::sharedviews
