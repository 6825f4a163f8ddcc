/*
 * Keeps the secret pairs of each server as one compact JSON object, stored as the text of a single
 * SecretStorage item under the server id. save builds that text and load parses it back; both
 * treat the pairs as a whole, so one bad pair refuses them all. The store holds no state but the
 * shared storage, which does any caching.
 */
#include "platform/mcpsecretstore.h"

#include "platform/keychainmanager.h"
#include "text/json.h"

#include <QStringEncoder>

namespace pellix::platform {

namespace {

// Text with a lone surrogate has no UTF-8 form; such pairs are refused rather than altered.
std::optional<std::string> strictUtf8(const QString &text) {
    // Stateless makes a high surrogate at the very end an error, rather than one kept back for a
    // following call.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes.toStdString();
}
}  // namespace

QString MCPSecretStore::service() { return KeychainManager::serviceName(QStringLiteral(".mcpsecrets")); }

MCPSecretStore::MCPSecretStore(std::shared_ptr<SecretStorage> keychain) : m_keychain(std::move(keychain)) {}

std::shared_ptr<MCPSecretStore> MCPSecretStore::live(std::shared_ptr<KeychainBackend> backend,
                                                     std::shared_ptr<const Clock> clock) {
    return std::make_shared<MCPSecretStore>(std::make_shared<KeychainManager>(
        service(), KeychainAccessibility::afterFirstUnlockThisDeviceOnly, true, std::move(backend), std::move(clock)));
}

std::optional<QHash<QString, QString>> MCPSecretStore::load(const QString &serverId) const {
    const std::optional<QString> text = m_keychain->getKey(serverId);
    if (!text)
        return std::nullopt;
    const std::optional<text::Json> json = text::parseJson(text->toUtf8());
    if (!json || !json->is_object())
        return std::nullopt;
    QHash<QString, QString> pairs;
    for (const auto &[name, value] : json->items()) {
        // {"A":"x","B":1} gives nullopt, not A alone: a caller that saved a partial result back
        // would lose B.
        if (!value.is_string())
            return std::nullopt;
        pairs.insert(QString::fromStdString(name), QString::fromStdString(value.get<std::string>()));
    }
    return pairs;
}

bool MCPSecretStore::save(const QHash<QString, QString> &pairs, const QString &serverId) const {
    // No item is kept for an empty set, so a load after the deletion gives nullopt, not an empty
    // hash.
    if (pairs.isEmpty()) {
        m_keychain->deleteKey(serverId);
        return true;
    }
    text::Json object = text::Json::object();
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        const std::optional<std::string> name = strictUtf8(it.key());
        const std::optional<std::string> value = strictUtf8(it.value());
        // Returns before the storage is touched, so the item saved earlier stays whole.
        if (!name || !value)
            return false;
        object[*name] = *value;
    }
    return m_keychain->saveKey(QString::fromStdString(text::writeCompactJson(object)), serverId);
}

void MCPSecretStore::remove(const QString &serverId) const { m_keychain->deleteKey(serverId); }

}  // namespace pellix::platform
