#pragma once

#include "Pellix_Mac/settings/editorsheet.h"
#include "Pellix_Mac/shell/discussionrebuild.h"
#include "async/taskhandle.h"
#include "discussion/discussionplaybook.h"
#include "platform/secretstorage.h"
#include "store/agentprofile.h"
#include "store/modelcontext.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::discussionscreens {

struct DiscussionSetupServices {
    store::ModelContext *context = nullptr;
    std::shared_ptr<platform::SecretStorage> keychain;
    // The provider's model ids; never fails (an empty list when none could be had).
    std::function<QCoro::Task<QStringList>(QString providerId, QString apiKey, std::optional<QString> baseURL)> fetchModels;
    // What the started discussion runs with, read at Start.
    std::function<discussion::GroupChatServices()> groupChatServices;
    // Saves the context; tests put a failing one in.
    std::function<std::expected<void, store::StoreError>()> saveStore;
    // Told of the started discussion after the sheet closed.
    std::function<void(shell::SelectedDiscussion)> onStart;
};

// The "Participants" rows: every stored agent, with whether it is selected.
class SetupAgentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { agentIdRole = Qt::UserRole + 1, nameRole, lineRole, avatarRole, colorRole, characterRole, selectedRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_agents.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(std::vector<std::shared_ptr<store::AgentProfile>> agents, QSet<QString> selected);
    void setSelected(QSet<QString> selected);
    const std::vector<std::shared_ptr<store::AgentProfile>> &agents() const { return m_agents; }

private:
    std::vector<std::shared_ptr<store::AgentProfile>> m_agents;
    QSet<QString> m_selected;
};

// The sheet that sets up a group discussion. Nothing is stored until Start, which writes the
// thread with its settings and any agents a team preset made, starts the discussion and hands
// it over; a refused save takes all of it back and keeps the sheet open with the reason.
class DiscussionSetupViewModel : public settings::EditorSheet {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the discussion screens")
    // {raw, name, icon, description}
    Q_PROPERTY(QVariantList playbooks READ playbooks CONSTANT)
    Q_PROPERTY(QString selectedPlaybook READ selectedPlaybookRaw NOTIFY changed)
    Q_PROPERTY(QString playbookDescription READ playbookDescription NOTIFY changed)
    Q_PROPERTY(QString recommendationText READ recommendationText NOTIFY changed)
    // {symbol, title, goal}
    Q_PROPERTY(QVariantList goalSuggestions READ goalSuggestions CONSTANT)
    Q_PROPERTY(int selectedGoalIndex READ selectedGoalIndex NOTIFY changed)  // -1: none
    Q_PROPERTY(QString topicTitle READ topicTitle WRITE setTopicTitle NOTIFY changed)
    Q_PROPERTY(QString initialPrompt READ initialPrompt WRITE setInitialPrompt NOTIFY changed)
    Q_PROPERTY(QString groundingDocumentText READ groundingDocumentText WRITE setGroundingDocumentText NOTIFY changed)
    Q_PROPERTY(QString groundingDocumentTitle READ groundingDocumentTitle WRITE setGroundingDocumentTitle NOTIFY changed)
    Q_PROPERTY(QString documentLengthText READ documentLengthText NOTIFY changed)
    Q_PROPERTY(bool showsTruncationWarning READ showsTruncationWarning NOTIFY changed)
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY changed)
    Q_PROPERTY(QString importError READ importError NOTIFY changed)
    // {name, icon}
    Q_PROPERTY(QVariantList presets READ presets CONSTANT)
    Q_PROPERTY(QObject *agents READ agentsObject CONSTANT)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(QString participantsCountText READ participantsCountText NOTIFY changed)
    // {id, label, custom}
    Q_PROPERTY(QVariantList providers READ providers NOTIFY changed)
    Q_PROPERTY(QString orchestratorProviderId READ orchestratorProviderId WRITE setOrchestratorProviderId NOTIFY changed)
    Q_PROPERTY(QString orchestratorModel READ orchestratorModel WRITE setOrchestratorModel NOTIFY changed)
    Q_PROPERTY(QStringList availableModels READ availableModels NOTIFY changed)
    Q_PROPERTY(bool isFetchingModels READ isFetchingModels NOTIFY changed)
    // "loading", "picker" or "manual"
    Q_PROPERTY(QString modelArea READ modelArea NOTIFY changed)
    Q_PROPERTY(QString defaultModel READ defaultModel CONSTANT)
    Q_PROPERTY(int maxTurns READ maxTurns WRITE setMaxTurns NOTIFY changed)
    Q_PROPERTY(int minTurns READ minTurns NOTIFY changed)
    Q_PROPERTY(int userInterventionInterval READ userInterventionInterval WRITE setUserInterventionInterval NOTIFY changed)
    // {value, label}
    Q_PROPERTY(QVariantList interventionOptions READ interventionOptions CONSTANT)
    Q_PROPERTY(QString participationFooter READ participationFooter NOTIFY changed)
    Q_PROPERTY(bool useMemory READ useMemory WRITE setUseMemory NOTIFY changed)
    // {id, name, enabled}, in name order
    Q_PROPERTY(QVariantList mcpServers READ mcpServers NOTIFY changed)
    Q_PROPERTY(QString capabilitiesFooter READ capabilitiesFooter CONSTANT)
    Q_PROPERTY(bool enableVoting READ enableVoting WRITE setEnableVoting NOTIFY changed)
    Q_PROPERTY(bool enableAutoSummary READ enableAutoSummary WRITE setEnableAutoSummary NOTIFY changed)
    Q_PROPERTY(bool enableConsensusTracking READ enableConsensusTracking WRITE setEnableConsensusTracking NOTIFY changed)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY changed)
    Q_PROPERTY(bool canStart READ canStart NOTIFY changed)

public:
    static constexpr int maxParticipants = 6;
    // Larger files are refused: the discussion uses only the first few thousand characters.
    static constexpr qint64 maxImportBytes = 2 * 1024 * 1024;

    explicit DiscussionSetupViewModel(DiscussionSetupServices services, QObject *parent = nullptr);
    ~DiscussionSetupViewModel() override;

    static QVariantList playbooks();
    QString selectedPlaybookRaw() const { return discussion::rawValue(m_playbook); }
    discussion::DiscussionPlaybook selectedPlaybook() const { return m_playbook; }
    QString playbookDescription() const;
    QString recommendationText() const;
    static QVariantList goalSuggestions();
    int selectedGoalIndex() const { return m_goalIndex.value_or(-1); }
    QString topicTitle() const { return m_topicTitle; }
    QString initialPrompt() const { return m_initialPrompt; }
    QString groundingDocumentText() const { return m_documentText; }
    QString groundingDocumentTitle() const { return m_documentTitle; }
    QString documentLengthText() const;
    bool showsTruncationWarning() const;
    bool isImporting() const { return m_importing; }
    QString importError() const { return m_importError; }
    static QVariantList presets();
    SetupAgentListModel *agentsModel() const { return m_agentRows; }
    QObject *agentsObject() const { return m_agentRows; }
    int selectedCount() const { return int(m_selection.size()); }
    QString participantsCountText() const;
    // The selected agents' ids in selection order.
    QStringList selectedAgentIds() const;
    QVariantList providers() const;
    QString orchestratorProviderId() const { return m_providerId; }
    QString orchestratorModel() const { return m_model; }
    QStringList availableModels() const { return m_availableModels; }
    bool isFetchingModels() const { return m_fetching; }
    QString modelArea() const;
    static QString defaultModel();
    int maxTurns() const { return m_maxTurns; }
    int minTurns() const { return std::max(2, selectedCount()); }
    int userInterventionInterval() const { return m_interval; }
    static QVariantList interventionOptions();
    QString participationFooter() const;
    bool useMemory() const { return m_useMemory; }
    QVariantList mcpServers() const;
    QSet<QString> enabledMCPServers() const { return m_enabledServers; }
    static QString capabilitiesFooter();
    bool enableVoting() const { return m_voting; }
    bool enableAutoSummary() const { return m_autoSummary; }
    bool enableConsensusTracking() const { return m_tracking; }
    bool isStarting() const { return m_starting; }
    bool canStart() const;

    void setTopicTitle(const QString &v);
    void setInitialPrompt(const QString &v);
    void setGroundingDocumentText(const QString &v);
    void setGroundingDocumentTitle(const QString &v);
    // A new provider fetches its models.
    void setOrchestratorProviderId(const QString &v);
    void setOrchestratorModel(const QString &v);
    void setMaxTurns(int v);
    void setUserInterventionInterval(int v);
    void setUseMemory(bool v);
    void setEnableVoting(bool v);
    void setEnableAutoSummary(bool v);
    void setEnableConsensusTracking(bool v);

    Q_INVOKABLE void selectPlaybook(const QString &raw);
    Q_INVOKABLE void toggleGoalSuggestion(int index);
    Q_INVOKABLE void clearGoalSuggestion();
    // Reads the file off the main thread; a file that is too large or not UTF-8 changes nothing.
    Q_INVOKABLE void importReferenceDocument(const QUrl &file);
    Q_INVOKABLE void clearReferenceDocument();
    Q_INVOKABLE void applyTeamPreset(int index);
    Q_INVOKABLE void toggleAgent(const QString &agentId);
    Q_INVOKABLE void setServerEnabled(const QString &serverId, bool on);
    Q_INVOKABLE void fetchOrchestratorModels();
    // The sheet came on screen: the first time in a presentation it fetches the models and turns
    // the built-in web search on; later appearances (after the file dialog) change nothing.
    Q_INVOKABLE void appeared();
    // Writes, starts and hands the discussion over; false when it did not start.
    Q_INVOKABLE bool start();

Q_SIGNALS:
    // A finished import, with or without a change.
    void importFinished();

private:
    struct Selected {
        QString id;
        std::shared_ptr<store::AgentProfile> draft;  // a preset's agent not yet in the store
    };
    void reloadAgents();
    void selectionChanged();
    void raiseTurnsToSelection();
    std::expected<void, store::StoreError> saveStore();

    DiscussionSetupServices m_services;
    SetupAgentListModel *m_agentRows;
    discussion::DiscussionPlaybook m_playbook = discussion::DiscussionPlaybook::freeDiscussion;
    std::optional<int> m_goalIndex;
    QString m_topicTitle, m_initialPrompt, m_documentText, m_documentTitle;
    bool m_importing = false;
    QString m_importError;
    std::vector<Selected> m_selection;
    QString m_providerId = QStringLiteral("openai");
    QString m_model;
    QStringList m_availableModels;
    bool m_fetching = false;
    int m_maxTurns = 6;
    int m_interval = 3;
    bool m_useMemory = true;
    bool m_useTools = true;
    QSet<QString> m_enabledServers;
    bool m_voting = false;
    bool m_autoSummary = true;
    bool m_tracking = false;
    bool m_starting = false;
    bool m_appeared = false;
    std::vector<async::TaskHandle> m_tasks;
};

}  // namespace pellix::discussionscreens
