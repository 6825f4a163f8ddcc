#pragma once

#include "async/taskhandle.h"
#include "Pellix_Mac/settings/connectionchecks.h"
#include "network/httptransport.h"
#include "platform/secretstorage.h"
#include "store/modelcontext.h"
#include "viewsupport/rowroles.h"

#include <QAbstractListModel>
#include <QHash>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::settings {

// The providers pane: API keys and the Ollama address, read from and written to the keychain
// off the UI thread (one call at a time, in the order asked, so the last text committed is the
// one kept), with a refused write shown beside its field; and the Ollama check. A field is
// written when it is committed (Return, leaving it), not per keystroke.
class ProviderSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(bool ollamaConnected READ ollamaConnected NOTIFY changed)
    Q_PROPERTY(bool isCheckingOllama READ isCheckingOllama NOTIFY changed)
    // The keychain is being read: the fields wait for what it holds.
    Q_PROPERTY(bool isLoadingKeys READ isLoadingKeys NOTIFY changed)
    // Committed fields not yet answered by the keychain.
    Q_PROPERTY(bool isSavingKeys READ isSavingKeys NOTIFY changed)
    // Read by QML bindings that call key() or keyError(), so they follow each change.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    // defaultOllama: the address shown and checked when none is stored (the endpoint setting's).
    ProviderSettingsViewModel(std::shared_ptr<platform::SecretStorage> keychain,
                              std::shared_ptr<network::HttpTransport> transport, QString defaultOllama = defaultOllamaHost,
                              QObject *parent = nullptr);
    ~ProviderSettingsViewModel() override;

    // Fills the fields from the keychain (the default Ollama address shown, and not written, when
    // none is stored), then starts an Ollama check.
    Q_INVOKABLE void loadKeys();
    Q_INVOKABLE QString key(const QString &id) const { return m_keys.value(id); }
    // A field's text was committed: written unless it is what the field already held. Ignored
    // while the keys load (the field shows nothing of its own yet).
    Q_INVOKABLE void commitKey(const QString &id, const QString &text);
    // Why the last write of this field failed, or nothing.
    Q_INVOKABLE QString keyError(const QString &id) const { return m_errors.value(id); }
    Q_INVOKABLE void checkOllama();
    // The symbol of a provider's row; ids compared exactly.
    Q_INVOKABLE static QString providerIcon(const QString &id);
    // The provider's name as every screen shows it.
    Q_INVOKABLE static QString displayName(const QString &id);
    bool ollamaConnected() const { return m_connected; }
    bool isCheckingOllama() const { return m_checking; }
    bool isLoadingKeys() const { return m_loads > 0; }
    bool isSavingKeys() const { return m_saves > 0; }
    int revision() const { return m_revision; }

Q_SIGNALS:
    void changed();

private:
    void notify();
    std::shared_ptr<platform::SecretStorage> m_keychain;
    std::shared_ptr<network::HttpTransport> m_transport;
    QString m_defaultOllama;
    QHash<QString, QString> m_keys;
    QHash<QString, QString> m_errors;
    bool m_connected = false;
    bool m_checking = false;
    int m_revision = 0;
    int m_loads = 0;
    int m_saves = 0;
    // The latest commit of each field: only its answer sets the field's message.
    QHash<QString, quint64> m_latestWrite;
    quint64 m_writes = 0;
    std::optional<async::TaskHandle> m_check;
};

// The custom providers of the store, by name; deleting one deletes its key too.
class CustomProviderListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
public:
    enum Role { idRole = Qt::UserRole + 1, nameRole, baseURLRole, isEnabledRole, clearTextWarningRole };
    CustomProviderListModel(store::ModelContext *context, std::shared_ptr<platform::SecretStorage> keychain,
                            std::shared_ptr<network::HttpTransport> transport = nullptr, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE void reload();
    // False (and nothing changed) when the store refused the deletion.
    Q_INVOKABLE bool remove(int row);
    // The editor sheet for a row, or for a new provider with -1 (owned here until it is dismissed).
    Q_INVOKABLE QObject *editorFor(int row);

private:
    struct Row {
        QString id, name, baseURL;
        bool isEnabled = true;
        bool clearText = false;
        store::Date createdAt{};
    };
    static const viewsupport::RowRoles<Row> &roles();
    store::ModelContext *m_context;
    std::shared_ptr<platform::SecretStorage> m_keychain;
    std::shared_ptr<network::HttpTransport> m_transport;
    QList<Row> m_rows;
};

// The keychain write failed: a sentence for beside the field.
QString keychainWriteFailedText();

}  // namespace pellix::settings
