#pragma once

#include "Pellix_Mac/settings/connectionchecks.h"
#include "Pellix_Mac/settings/editorsheet.h"
#include "async/taskhandle.h"
#include "network/httptransport.h"
#include "platform/secretstorage.h"
#include "store/customprovider.h"
#include "store/modelcontext.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pellix::settings {

// The sheet that adds or edits an OpenAI-compatible provider. Save writes the record, then
// the key under the provider's id; a refused keychain write keeps the sheet open with the
// reason, and a plain-http address off this network is warned about before a key goes there.
// The key is read and written off the UI thread; the sheet shows it is busy meanwhile.
class CustomProviderEditorViewModel : public EditorSheet {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString name MEMBER m_name NOTIFY changed)
    Q_PROPERTY(QString baseURL MEMBER m_baseURL NOTIFY changed)
    Q_PROPERTY(QString apiKey MEMBER m_apiKey NOTIFY changed)
    Q_PROPERTY(bool isEnabled MEMBER m_isEnabled NOTIFY changed)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool canTest READ canTest NOTIFY changed)
    Q_PROPERTY(bool isTesting READ isTesting NOTIFY changed)
    // The stored key is being read, or the key being saved.
    Q_PROPERTY(bool isKeychainBusy READ isKeychainBusy NOTIFY changed)
    Q_PROPERTY(QString testMessage READ testMessage NOTIFY changed)
    Q_PROPERTY(bool testSucceeded READ testSucceeded NOTIFY changed)
    Q_PROPERTY(QString clearTextWarning READ clearTextWarning NOTIFY changed)
    Q_PROPERTY(QVariantList examples READ examples CONSTANT)
public:
    CustomProviderEditorViewModel(store::ModelContext *context, std::shared_ptr<platform::SecretStorage> keychain,
                                  std::shared_ptr<network::HttpTransport> transport,
                                  std::optional<QString> existingProviderId, QObject *parent = nullptr);
    ~CustomProviderEditorViewModel() override;

    QString title() const { return isEditing() ? QStringLiteral("Edit Provider") : QStringLiteral("Add Custom Provider"); }
    bool isEditing() const;
    // Not before the stored key is read: an empty field would delete it.
    bool canSave() const {
        return !isKeychainBusy() && !m_name.trimmed().isEmpty() && !m_baseURL.trimmed().isEmpty();
    }
    bool isKeychainBusy() const { return m_loadingKey || m_saving; }
    bool canTest() const { return !m_baseURL.trimmed().isEmpty() && !m_testing; }
    bool isTesting() const { return m_testing; }
    QString testMessage() const { return m_result ? m_result->message : QString(); }
    bool testSucceeded() const { return m_result && m_result->success; }
    QString clearTextWarning() const;
    // {name, baseURL} of the compatible services listed for reading.
    static QVariantList examples();

    void setName(const QString &v) { m_name = v; Q_EMIT changed(); }
    void setBaseURL(const QString &v) { m_baseURL = v; Q_EMIT changed(); }
    void setApiKey(const QString &v) { m_apiKey = v; Q_EMIT changed(); }
    void setIsEnabled(bool v) { m_isEnabled = v; Q_EMIT changed(); }

    Q_INVOKABLE void testConnection();
    // Writes the record at once and the key once the keychain answers; dismissed() follows a
    // save that landed, errorText tells why one did not.
    Q_INVOKABLE void save();
    // The provider this sheet saved or edits (its id), for the caller.
    QString providerId() const { return m_provider ? m_provider->id() : QString(); }

private:
    std::shared_ptr<store::CustomProvider> lookUp(const QString &id) const;

    store::ModelContext *m_context;
    std::shared_ptr<platform::SecretStorage> m_keychain;
    std::shared_ptr<network::HttpTransport> m_transport;
    std::optional<QString> m_existingId;
    std::shared_ptr<store::CustomProvider> m_provider;  // edited, or added by an earlier Save
    QString m_name, m_baseURL, m_apiKey;
    bool m_isEnabled = true;
    bool m_testing = false;
    bool m_loadingKey = false;
    bool m_saving = false;
    std::optional<ConnectionResult> m_result;
    std::optional<async::TaskHandle> m_test;
};

}  // namespace pellix::settings
