#pragma once

#include "cloudagents/agentsruntime.h"

#include <QHash>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::cloudagentviews {

// The approval requests on this device in three tabs; each card opens its sealed request here,
// shows it as plain cleaned text and decides through the runtime.
class AgentApprovalsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AgentsScreens")
    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY changed)  // 0 waiting, 1 decided, 2 expired
    Q_PROPERTY(QStringList tabTitles READ tabTitles NOTIFY changed)
    Q_PROPERTY(QString banner READ banner NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    AgentApprovalsModel(std::shared_ptr<cloudagents::AgentsRuntime> runtime, std::function<qint64()> nowMs = {},
                        QObject *parent = nullptr);
    int tab() const { return m_tab; }
    void setTab(int tab);
    QStringList tabTitles() const;
    QString banner() const { return m_runtime->bannerText(); }
    QString emptyText() const;
    // The selected tab's cards: itemId, state (loading, ok, notForThisDevice, needsNewerVersion,
    // cantOpen), stateText, origin, expiry, summary, detail, hosts, jobKnown, tab, notSent,
    // approved, working, message, approveLabel, denyLabel.
    QVariantList cards() const;
    static QVariantMap texts();

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void decide(const QString &itemId, bool approve);

Q_SIGNALS:
    void changed();

private:
    struct Card {
        cloudagents::AgentInboxRow row;  // the row it was opened for
        std::optional<cloudagents::AgentProposalOpen> opened;
        bool requested = false;
        bool working = false;
        std::optional<QString> message;
    };
    void openChangedRows();
    QString expiryText(qint64 expiresAtMs) const;

    std::shared_ptr<cloudagents::AgentsRuntime> m_runtime;
    std::function<qint64()> m_nowMs;
    int m_tab = 0;
    QHash<QString, Card> m_cards;
};

}  // namespace pellix::cloudagentviews
