#pragma once

#include "cloudagents/agentsruntime.h"
#include "cloudagentviews/agentsurlopener.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::cloudagentviews {

class AgentsHubModel;
class AgentJobEditorModel;
class AgentRunsModel;
class AgentResultModel;
class AgentApprovalsModel;
class AgentMarkdownModel;

// The settings' way to the always-on agents and the maker of each of their screens' models.
// The row and the screen show only with a runtime installed and the feature visible.
class AgentsScreens final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(bool installed READ installed CONSTANT)
    Q_PROPERTY(bool visible READ visible NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString rowSubtitle READ rowSubtitle NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    Q_PROPERTY(pellix::cloudagentviews::AgentsHubModel *hub READ hub CONSTANT)

public:
    struct Hooks {
        AgentsURLOpener opener;
        std::function<void(const QString &)> copy;  // puts plain text on the clipboard
    };
    AgentsScreens(std::shared_ptr<cloudagents::AgentsRuntime> runtime, Hooks hooks, QObject *parent = nullptr);
    ~AgentsScreens() override;

    bool installed() const { return m_runtime != nullptr; }
    bool visible() const { return m_runtime && m_runtime->visible(); }
    static QString title();
    QString rowSubtitle() const;
    QString unavailableText() const;
    AgentsHubModel *hub() const { return m_hub; }
    const std::shared_ptr<cloudagents::AgentsRuntime> &runtime() const { return m_runtime; }

    // New models, owned by the caller (QML's engine when called from QML).
    Q_INVOKABLE pellix::cloudagentviews::AgentJobEditorModel *editor(const QString &jobId);
    Q_INVOKABLE pellix::cloudagentviews::AgentRunsModel *runs(const QString &jobId);
    Q_INVOKABLE pellix::cloudagentviews::AgentResultModel *result(const QString &runId);
    Q_INVOKABLE pellix::cloudagentviews::AgentApprovalsModel *approvals();
    Q_INVOKABLE pellix::cloudagentviews::AgentMarkdownModel *markdown(const QString &text);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<cloudagents::AgentsRuntime> m_runtime;
    Hooks m_hooks;
    AgentsHubModel *m_hub = nullptr;
};

}  // namespace pellix::cloudagentviews
