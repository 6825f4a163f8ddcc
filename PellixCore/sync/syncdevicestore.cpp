/*
 * Keeps a device's sync settings and keyring as text in a key-value store. The keyring is stored
 * behind the id of its user and is given back only for that id. Turning sync off can leave it in
 * place for a later enable, while clearAll removes it together with the settings.
 */
#include "sync/syncdevicestore.h"

#include "platform/keychainmanager.h"

#include <QStringList>

#include <algorithm>

namespace pellix::sync {

namespace {
QString key(const char *k) { return QString::fromLatin1(k); }

QString storedRing(const SyncKeyring &ring, const QString &uid) {
    return uid + QLatin1Char('|') + QString::fromLatin1(ring.storageJSON().canonicalBytes().toBase64());
}
}  // namespace

QString SyncDeviceStore::serviceName() { return platform::KeychainManager::serviceName(QStringLiteral(".plus.sync")); }

QString SyncDeviceStore::encodeCategories(const QSet<SyncCategory> &categories) {
    QStringList raw;
    for (auto c : categories) raw << SyncCategories::wire(c);
    // A QSet has no fixed order; sorting gives equal sets equal text.
    std::sort(raw.begin(), raw.end());
    return raw.join(QLatin1Char(','));
}

QSet<SyncCategory> SyncDeviceStore::decodeCategories(const QString &text) {
    QSet<SyncCategory> out;
    // Names this build doesn't know are dropped, and empty text gives an empty set.
    for (const auto &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (auto c = SyncCategories::fromRawValue(piece)) out.insert(*c);
    return out;
}

std::optional<QString> SyncDeviceStore::enabledUid() { return m_kv->get(key(enabledUidKey)); }

QSet<SyncCategory> SyncDeviceStore::categories() { return decodeCategories(m_kv->get(key(categoriesKey)).value_or(QString())); }

void SyncDeviceStore::setCategories(const QSet<SyncCategory> &categories) { m_kv->put(key(categoriesKey), encodeCategories(categories)); }

bool SyncDeviceStore::wifiOnly() { return m_kv->get(key(wifiOnlyKey)) == QStringLiteral("1"); }

void SyncDeviceStore::setWifiOnly(bool on) { m_kv->put(key(wifiOnlyKey), on ? QStringLiteral("1") : QStringLiteral("0")); }

void SyncDeviceStore::enable(const QString &uid, const QSet<SyncCategory> &categories) {
    m_kv->put(key(enabledUidKey), uid);
    setCategories(categories);
}

// The categories and the Wi-Fi choice stay stored in either case.
void SyncDeviceStore::disable(bool forgetKeys) {
    m_kv->remove(key(enabledUidKey));
    if (forgetKeys) m_kv->remove(key(keyringKey));
}

std::optional<SyncKeyring> SyncDeviceStore::keyring(const QString &uid) {
    const auto stored = m_kv->get(key(keyringKey));
    if (!stored) return std::nullopt;
    // The last bar: a user id may hold one, Base64 never does.
    const auto bar = stored->lastIndexOf(QLatin1Char('|'));
    // With "a|b|QUJD" the split gives the user "a|b" and the data "QUJD". Another user's ring
    // reads as none.
    if (bar < 0 || stored->left(bar) != uid) return std::nullopt;
    // Without the abort option, invalid characters would be skipped and damaged text would decode
    // to different bytes.
    auto decoded = QByteArray::fromBase64Encoding(stored->mid(bar + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return SyncKeyring::fromStorage(*decoded);
}

bool SyncDeviceStore::saveKeyring(const SyncKeyring &ring, const QString &uid) {
    const auto text = storedRing(ring, uid);
    if (!m_kv->write(key(keyringKey), text)) return false;
    // Success means the store returned the identical text, not merely that it accepted the write.
    // After a false result the new value may still be stored.
    const auto back = m_kv->read(key(keyringKey));
    return back.status == account::PlusStoreRead::Status::value && back.value == text;
}

void SyncDeviceStore::clearAll() {
    for (const char *k : {enabledUidKey, categoriesKey, wifiOnlyKey, keyringKey}) m_kv->remove(key(k));
}

}  // namespace pellix::sync
