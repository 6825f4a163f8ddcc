/*
 * Holds one custom provider as editable fields, tests its address and key over the network, and
 * saves the record before its key. The record goes through the model context in the calling
 * thread, while the key is read and written on the keychain lane and awaited in a coroutine. Each
 * coroutine reaches the sheet through a QPointer and checks it after the await, because the sheet
 * may be gone by then. While the key is being loaded or saved, canSave() is false; a save ends in
 * saved(), which closes the sheet, or in fail(), which keeps it open.
 */
#include "Pellix_Mac/settings/customprovidereditorviewmodel.h"

#include "platform/keychainlane.h"
#include "Pellix_Mac/settings/settingscopy.h"
#include <QVariantMap>

#include "providerdefaults/providerkey.h"
#include "store/storevalue.h"

#include <QPointer>
#include <QUuid>

namespace pellix::settings {

QVariantList CustomProviderEditorViewModel::examples() {
    QVariantList out;
    for (const auto &[name, url] : SettingsCopy::compatibleServices())
        out.append(QVariantMap{{"name", name}, {"baseURL", url}});
    return out;
}

CustomProviderEditorViewModel::CustomProviderEditorViewModel(store::ModelContext *context,
                                                             std::shared_ptr<platform::SecretStorage> keychain,
                                                             std::shared_ptr<network::HttpTransport> transport,
                                                             std::optional<QString> existingProviderId, QObject *parent)
    : EditorSheet(parent), m_context(context), m_keychain(std::move(keychain)), m_transport(std::move(transport)),
      m_existingId(std::move(existingProviderId)) {
    if (!m_existingId) return;
    m_provider = lookUp(*m_existingId);
    // With an id that no longer resolves the fields stay blank, and a later save() finds nothing
    // either and just closes the sheet.
    if (!m_provider) return;
    m_name = m_provider->name();
    m_baseURL = m_provider->baseURL();
    m_isEnabled = m_provider->isEnabled();
    m_loadingKey = true;
    QPointer<CustomProviderEditorViewModel> self(this);
    const QString id = m_provider->id();
    async::spawnOnMain([self, keychain = m_keychain, id](std::stop_token) -> QCoro::Task<void> {
        auto reading = platform::onKeychainLane<QString>(
            keychain, [id](platform::SecretStorage &k) { return providers::providerAPIKey(&k, id); });
        const QString key = co_await std::move(reading);
        if (!self) co_return;
        self->m_apiKey = key;
        self->m_loadingKey = false;
        Q_EMIT self->changed();
    });
}

CustomProviderEditorViewModel::~CustomProviderEditorViewModel() {
    // Asks a running test to stop; should it finish all the same, its QPointer check keeps it from
    // touching the destroyed sheet.
    if (m_test) m_test->cancel();
}

std::shared_ptr<store::CustomProvider> CustomProviderEditorViewModel::lookUp(const QString &id) const {
    // Fetches afresh and compares ids in memory, so a record deleted since the sheet opened is no
    // longer found.
    auto all = m_context->fetch(store::FetchDescriptor<store::CustomProvider>{});
    if (!all) return nullptr;
    for (const auto &p : *all)
        if (p->id() == id) return p;
    return nullptr;
}

// Asks the store at each call, so title() changes to the adding form once the record is deleted,
// although m_provider still holds the object.
bool CustomProviderEditorViewModel::isEditing() const { return m_existingId && m_provider && lookUp(*m_existingId); }

QString CustomProviderEditorViewModel::clearTextWarning() const {
    if (!sendsKeyInTheClear(m_baseURL)) return {};
    return QStringLiteral("This address uses plain http to a server outside this computer and its network: "
                          "the key and your messages travel unencrypted. Use https if the service offers it.");
}

void CustomProviderEditorViewModel::testConnection() {
    if (!canTest()) return;
    m_testing = true;
    Q_EMIT changed();
    QPointer<CustomProviderEditorViewModel> self(this);
    // The task shares ownership of the transport, which the request may still need after the sheet
    // is gone.
    auto transport = m_transport;
    const QString url = m_baseURL, key = m_apiKey;  // later typing does not change the test
    m_test = async::spawnOnMain([self, transport, url, key](std::stop_token) -> QCoro::Task<void> {
        auto result = co_await testCustomProvider(*transport, url, key);
        if (!self) co_return;
        // Until this point testMessage() still gives the outcome of the previous test, if there
        // was one.
        self->m_result = std::move(result);
        self->m_testing = false;
        Q_EMIT self->changed();
    });
}

void CustomProviderEditorViewModel::save() {
    if (!canSave()) return;
    const QString name = m_name.trimmed(), baseURL = m_baseURL.trimmed();
    if (m_existingId && !lookUp(*m_existingId)) {
        // The provider was deleted meanwhile: nothing is written.
        Q_EMIT dismissed();
        return;
    }
    // True only for the first Save of a new provider. After a failed save m_provider is already
    // set, so the retry inserts no duplicate and keeps the same id.
    if (!m_provider) {
        m_provider = store::CustomProvider::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name,
                                                 baseURL, true, store::currentDate());
        m_context->insert(m_provider);
    }
    m_provider->setName(name);
    m_provider->setBaseURL(baseURL);
    // A provider added here keeps the true passed to make().
    if (m_existingId) m_provider->setIsEnabled(m_isEnabled);
    if (auto written = m_context->save(); !written) {
        fail(written.error().message());  // the record stays pending: the next Save updates it
        return;
    }
    const QString id = m_provider->id(), key = m_apiKey;
    // An empty key means two things: when editing, the stored key is deleted; when adding, there
    // is nothing to store, so the sheet closes without a keychain call.
    const bool removes = key.isEmpty() && m_existingId;
    if (key.isEmpty() && !removes) {
        saved();
        return;
    }
    m_saving = true;
    Q_EMIT changed();
    QPointer<CustomProviderEditorViewModel> self(this);
    auto keychain = m_keychain;
    async::spawnOnMain([self, keychain, id, key, removes](std::stop_token) -> QCoro::Task<void> {
        auto writing = platform::onKeychainLane<bool>(keychain, [id, key, removes](platform::SecretStorage &k) {
            if (!removes) return k.saveKey(key, id);
            k.deleteKey(id);
            // deleteKey() gives no result to check here, so a removal counts as done.
            return true;
        });
        const bool ok = co_await std::move(writing);
        if (!self) co_return;
        self->m_saving = false;
        // The record is already stored at this point and only the key is missing; another Save
        // writes both again under the same id.
        if (!ok) {
            self->fail(QStringLiteral("The provider was saved, but the keychain (Secret Service) did not store its key. "
                                      "Check that it is unlocked, then save again."));
            co_return;
        }
        self->saved();
    });
}

}  // namespace pellix::settings
