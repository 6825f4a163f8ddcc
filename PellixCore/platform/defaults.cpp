#include "platform/defaults.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>

namespace pellix::platform {

namespace {
// QSettings reads "/" as a group separator; keys here are opaque dotted names.
QString encodeKey(const QString &key) {
    QString k = key;
    return k.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('/'), QLatin1String("%2F"));
}
}  // namespace

bool Defaults::boolValue(const QString &key, bool fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toBool() : fallback;
}

qint64 Defaults::intValue(const QString &key, qint64 fallback) const {
    const QVariant v = value(key);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : fallback;
}

double Defaults::doubleValue(const QString &key, double fallback) const {
    const QVariant v = value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
}

QString Defaults::stringValue(const QString &key, const QString &fallback) const {
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : fallback;
}

QVariant InMemoryDefaults::value(const QString &key) const {
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

void InMemoryDefaults::setValue(const QString &key, const QVariant &value) {
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
}

void InMemoryDefaults::remove(const QString &key) {
    std::lock_guard lock(m_mutex);
    m_values.remove(key);
}

bool InMemoryDefaults::contains(const QString &key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

ObservedDefaults::ObservedDefaults(std::shared_ptr<Defaults> inner) : m_inner(std::move(inner)) {}

QVariant ObservedDefaults::value(const QString &key) const { return m_inner->value(key); }

void ObservedDefaults::setValue(const QString &key, const QVariant &value) {
    m_inner->setValue(key, value);
    changed(key);
}

void ObservedDefaults::remove(const QString &key) {
    m_inner->remove(key);
    changed(key);
}

bool ObservedDefaults::contains(const QString &key) const { return m_inner->contains(key); }

void ObservedDefaults::setDidChange(std::function<void(const QString &key)> didChange) {
    std::lock_guard lock(m_mutex);
    m_didChange = std::move(didChange);
}

void ObservedDefaults::changed(const QString &key) const {
    std::function<void(const QString &)> didChange;
    {
        std::lock_guard lock(m_mutex);
        didChange = m_didChange;
    }
    if (didChange) didChange(key);
}

SettingsDefaults::SettingsDefaults(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    QFile::setPermissions(filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QVariant SettingsDefaults::value(const QString &key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->value(encodeKey(key));
}

void SettingsDefaults::setValue(const QString &key, const QVariant &value) {
    std::lock_guard lock(m_mutex);
    m_settings->setValue(encodeKey(key), value);
}

void SettingsDefaults::remove(const QString &key) {
    std::lock_guard lock(m_mutex);
    m_settings->remove(encodeKey(key));
}

bool SettingsDefaults::contains(const QString &key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(encodeKey(key));
}

void SettingsDefaults::sync() {
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}

std::shared_ptr<Defaults> makeUserDefaults() {
    return std::make_shared<SettingsDefaults>(QDir(DataFolders::applicationSupport()).filePath(QStringLiteral("settings.ini")));
}

std::shared_ptr<Defaults> makeAppGroupDefaults() {
    return std::make_shared<SettingsDefaults>(QDir(DataFolders::sharedData()).filePath(QStringLiteral("group-settings.ini")));
}

}  // namespace pellix::platform
