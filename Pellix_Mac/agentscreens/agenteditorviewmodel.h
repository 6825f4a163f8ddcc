#pragma once

#include "Pellix_Mac/settings/editorsheet.h"
#include "async/taskhandle.h"
#include "platform/secretstorage.h"
#include "sharedviews/characterpicker.h"
#include "store/agentprofile.h"
#include "store/modelcontext.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::agentscreens {

struct AgentEditorServices {
    store::ModelContext *context = nullptr;
    std::shared_ptr<platform::SecretStorage> keychain;
    // The provider's model ids; never fails (an empty list when none could be had).
    std::function<QCoro::Task<QStringList>(QString providerId, QString apiKey, std::optional<QString> baseURL)> fetchModels;
    // Saves the context; tests put a failing one in.
    std::function<std::expected<void, store::StoreError>()> saveStore;
    // The companion characters' model downloads the character picker shows.
    std::shared_ptr<sharedviews::CompanionCharacterDownloads> characterDownloads;
};

// The sheet that creates an agent or edits one. It holds the values being edited, lists the
// chosen provider's models, and writes to the store only on Save.
class AgentEditorViewModel : public settings::EditorSheet {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the agent list and the agent detail")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString systemPrompt READ systemPrompt WRITE setSystemPrompt NOTIFY changed)
    Q_PROPERTY(QString providerId READ providerId WRITE setProviderId NOTIFY changed)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY changed)
    Q_PROPERTY(QString selectedAvatar READ selectedAvatar WRITE setSelectedAvatar NOTIFY changed)
    Q_PROPERTY(QString selectedColorHex READ selectedColorHex WRITE setSelectedColorHex NOTIFY changed)
    // Empty: no character.
    Q_PROPERTY(QString selectedCharacterId READ selectedCharacterId WRITE setSelectedCharacterId NOTIFY changed)
    Q_PROPERTY(QString characterName READ characterName NOTIFY changed)
    Q_PROPERTY(QStringList availableModels READ availableModels NOTIFY changed)
    Q_PROPERTY(bool isFetchingModels READ isFetchingModels NOTIFY changed)
    Q_PROPERTY(QString customModelText READ customModelText WRITE setCustomModelText NOTIFY changed)
    // "loading", "manual" or "picker".
    Q_PROPERTY(QString modelArea READ modelArea NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    // {id, name, custom}
    Q_PROPERTY(QVariantList providers READ providers NOTIFY changed)
    // {id, name, enabled}, in name order
    Q_PROPERTY(QVariantList mcpServers READ mcpServers NOTIFY changed)
    Q_PROPERTY(QStringList avatarOptions READ avatarOptions CONSTANT)
    Q_PROPERTY(QStringList colorOptions READ colorOptions CONSTANT)
    Q_PROPERTY(QString providerDisplayName READ providerDisplayName NOTIFY changed)
    Q_PROPERTY(QString previewName READ previewName NOTIFY changed)
    Q_PROPERTY(QString defaultModel READ defaultModel CONSTANT)
public:
    static const QString defaultSystemPrompt;

    AgentEditorViewModel(AgentEditorServices services, std::optional<QString> existingAgentId, QObject *parent = nullptr);
    ~AgentEditorViewModel() override;

    QString title() const { return m_existingId ? QStringLiteral("Edit Agent") : QStringLiteral("New Agent"); }
    QString name() const { return m_name; }
    QString systemPrompt() const { return m_systemPrompt; }
    QString providerId() const { return m_providerId; }
    QString model() const { return m_model; }
    QString selectedAvatar() const { return m_avatar; }
    QString selectedColorHex() const { return m_colorHex; }
    QString selectedCharacterId() const { return m_characterId.value_or(QString()); }
    QString characterName() const;
    QStringList availableModels() const { return m_availableModels; }
    bool isFetchingModels() const { return m_fetching; }
    QString customModelText() const { return m_customModelText; }
    QString modelArea() const;
    bool useTools() const { return m_useTools; }
    QSet<QString> enabledMCPServers() const { return m_enabledServers; }
    bool canSave() const;
    QVariantList providers() const;
    QVariantList mcpServers() const;
    static QStringList avatarOptions();
    static QStringList colorOptions();
    QString providerDisplayName() const;
    static QString defaultModel();
    QString previewName() const { return m_name.isEmpty() ? QStringLiteral("Agent Name") : m_name; }

    void setName(const QString &v);
    void setSystemPrompt(const QString &v);
    // A new provider restarts the list fetch; the model stays as it is.
    void setProviderId(const QString &v);
    void setModel(const QString &v);
    void setSelectedAvatar(const QString &v);
    void setSelectedColorHex(const QString &v);
    void setSelectedCharacterId(const QString &v);
    // Every change of the manual field is the model.
    void setCustomModelText(const QString &v);

    Q_INVOKABLE void setServerEnabled(const QString &serverId, bool on);
    // The button's fetch: not cancelled by a provider change, but its list applies only while
    // its provider is still chosen.
    Q_INVOKABLE void fetchAvailableModels();
    Q_INVOKABLE void enterModelManually();
    Q_INVOKABLE void chooseFromAvailableModels();
    // The "3D Character" picker over the chosen character; its answer becomes the choice here.
    // It lives until it is dismissed.
    Q_INVOKABLE pellix::sharedviews::CharacterPickerModel *makeCharacterPicker();
    // Writes the agent and closes; a refused save keeps the sheet open with the reason.
    Q_INVOKABLE bool save();

private:
    void loadAgent();
    void startFetch(bool keyed);
    void applyModels(const QString &providerId, quint64 generation, const QStringList &models);
    std::expected<void, store::StoreError> saveStore();

    AgentEditorServices m_services;
    std::optional<QString> m_existingId;
    QString m_name, m_systemPrompt;
    QString m_providerId = QStringLiteral("openai");
    QString m_model;
    QString m_avatar = QStringLiteral("person.crop.circle.fill");
    QString m_colorHex = QStringLiteral("#007AFF");
    std::optional<QString> m_characterId;
    QStringList m_availableModels;
    bool m_fetching = false;
    QString m_customModelText;
    bool m_showCustomModelField = false;
    bool m_useTools = true;
    QSet<QString> m_enabledServers;
    quint64 m_keyedGeneration = 0;
    std::optional<async::TaskHandle> m_keyedFetch;
    std::vector<async::TaskHandle> m_buttonFetches;
};

}  // namespace pellix::agentscreens
