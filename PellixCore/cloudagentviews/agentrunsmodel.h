#pragma once

#include "cloudagents/agentsruntime.h"
#include "cloudagentviews/agentmarkdownmodel.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::cloudagentviews {

// The recent runs of one job, loaded again on every revision of the runtime's state.
class AgentRunsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AgentsScreens")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString jobId READ jobId CONSTANT)

public:
    AgentRunsModel(std::shared_ptr<cloudagents::AgentsRuntime> runtime, QString jobId, QObject *parent = nullptr);
    // Each row: runId, title, subtitle, symbol, status, hasResult.
    QVariantList rows() const;
    bool loaded() const { return m_loaded; }
    bool empty() const { return m_loaded && m_rows.isEmpty(); }
    static QString title();
    static QString emptyText();
    QString jobId() const { return m_jobId; }
    Q_INVOKABLE void load();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<cloudagents::AgentsRuntime> m_runtime;
    QString m_jobId;
    QList<cloudagents::AgentRunRow> m_rows;
    bool m_loaded = false;
    int m_generation = 0;
};

// One stored result, opened on this device: its text through the safe Markdown view, its
// sources, Copy and Delete from this device. closeRequested after the deletion.
class AgentResultModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AgentsScreens")
    Q_PROPERTY(QString state READ state NOTIFY changed)  // loading, ok, notForThisDevice, needsNewerVersion, couldNotOpen, missing
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
    Q_PROPERTY(QString finishedText READ finishedText NOTIFY changed)
    Q_PROPERTY(pellix::cloudagentviews::AgentMarkdownModel *markdown READ markdown CONSTANT)
    Q_PROPERTY(QVariantList sources READ sources NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(QString copyTitle READ copyTitle NOTIFY changed)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    using Copy = std::function<void(const QString &)>;
    AgentResultModel(std::shared_ptr<cloudagents::AgentsRuntime> runtime, QString runId, AgentsURLOpener opener, Copy copy,
                     QObject *parent = nullptr);
    QString state() const;
    QString stateText() const;
    QString finishedText() const;
    AgentMarkdownModel *markdown() const { return m_markdown; }
    // Each source: label, url (cleaned), tappable.
    QVariantList sources() const;
    bool copied() const { return m_copied; }
    QString copyTitle() const;
    bool confirmingDelete() const { return m_confirmDelete; }
    static QVariantMap texts();
    const std::optional<cloudagents::AgentResultOpen> &opened() const { return m_opened; }

    Q_INVOKABLE void open();
    // A source's link: raises the confirmation when the policy accepts its address.
    Q_INVOKABLE bool activateSource(int index);
    Q_INVOKABLE void copyText();
    Q_INVOKABLE void askDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void confirmDelete();

Q_SIGNALS:
    void changed();
    void closeRequested();

private:
    std::shared_ptr<cloudagents::AgentsRuntime> m_runtime;
    QString m_runId;
    Copy m_copy;
    AgentMarkdownModel *m_markdown;
    std::optional<cloudagents::AgentResultOpen> m_opened;
    bool m_copied = false;
    bool m_confirmDelete = false;
};

}  // namespace pellix::cloudagentviews
