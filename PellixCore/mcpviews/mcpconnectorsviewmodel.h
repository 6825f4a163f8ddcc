#pragma once

#include "mcpconnectors/mcpconnector.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::platform {
class MCPSecretStore;
}
namespace pellix::store {
class MCPServerConfig;
class ModelContext;
}  // namespace pellix::store

namespace pellix::mcpviews {

class MCPSignInSectionModel;

// The connectors screen: one row per catalogue entry, "Add", the token sheet and the result line.
class MCPConnectorsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
    Q_PROPERTY(bool tokenSheetOpen READ tokenSheetOpen NOTIFY tokenSheetChanged)
    Q_PROPERTY(QString tokenSheetTitle READ tokenSheetTitle NOTIFY tokenSheetChanged)
    Q_PROPERTY(QString tokenFooter READ tokenFooter NOTIFY tokenSheetChanged)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(bool canAddToken READ canAddToken NOTIFY tokenChanged)

public:
    using ServerTask = std::function<QCoro::Task<void>(std::shared_ptr<store::MCPServerConfig>)>;
    struct Services {
        std::shared_ptr<const mcpconnectors::MCPConnectors> catalogue;
        store::ModelContext *context = nullptr;  // outlives the model
        std::shared_ptr<const platform::MCPSecretStore> secrets;
        // The address as entered on this device.
        std::function<void(const QString &serverId, const std::optional<QString> &url)> recordTyped;
        ServerTask signIn;      // the browser sign-in; throws what failed
        ServerTask rediscover;  // the MCP client asks the server again; never fails
        // The sign-in section of a stored server, made once per server and kept by the screen.
        std::function<MCPSignInSectionModel *(std::shared_ptr<store::MCPServerConfig>, QObject *parent)> makeSignInSection;
    };

    explicit MCPConnectorsViewModel(Services services, QObject *parent = nullptr);

    QVariantList rows() const { return m_rows; }
    QString footer() const;
    QString message() const { return m_message.value_or(QString()); }
    bool hasMessage() const { return m_message.has_value(); }
    bool tokenSheetOpen() const { return m_tokenFor.has_value(); }
    QString tokenSheetTitle() const { return m_tokenFor ? m_tokenFor->name : QString(); }
    QString tokenFooter() const;
    QString token() const { return m_token; }
    void setToken(const QString &token);
    bool canAddToken() const;

    static QString signInLine(const mcpconnectors::MCPConnector &connector);
    static QString tokenFooter(const mcpconnectors::MCPConnector &connector);

    // "Add" on a row: the token sheet for a personal-token entry, else the record at once.
    Q_INVOKABLE void add(const QString &connectorId);
    // The token sheet's "Add" and "Cancel"; closedByPlatform keeps the typed token.
    Q_INVOKABLE void addToken();
    Q_INVOKABLE void cancelToken();
    Q_INVOKABLE void closedByPlatform();
    Q_INVOKABLE void refresh();
    // The sign-in section of the stored server with this id; none for an unknown id.
    Q_INVOKABLE QObject *signInSection(const QString &serverId);

    // The running add or sign-in, for tests (done when nothing runs).
    bool isIdle() const { return m_running == 0; }

Q_SIGNALS:
    void rowsChanged();
    void messageChanged();
    void tokenSheetChanged();
    void tokenChanged();

private:
    std::optional<mcpconnectors::MCPConnector> entry(const QString &id) const;
    void setMessage(QString message);
    QCoro::Task<void> addWithoutToken(mcpconnectors::MCPConnector connector);
    QCoro::Task<void> addWithToken(mcpconnectors::MCPConnector connector, QString token);

    Services m_services;
    QVariantList m_rows;
    std::optional<QString> m_message;
    std::optional<mcpconnectors::MCPConnector> m_tokenFor;
    QString m_token;
    int m_running = 0;
    QHash<QString, MCPSignInSectionModel *> m_sections;
};

}  // namespace pellix::mcpviews
