/*
 * Exchanges settings as text, either with the platform defaults or with a map in memory. The
 * defaults version stores native types, so read turns them into text and write checks the text and
 * turns it back, then reports the key through m_didWrite. The memory version keeps the text as it
 * is and guards its map with a lock.
 */
#include "syncstore/syncedsettings.h"

#include "platform/defaults.h"
#include "sync/synctypes.h"
#include "text/syncjson.h"

#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pellix::syncstore {

namespace {

const QString appTheme = QStringLiteral("appTheme");
const QString autoStore = QStringLiteral("memoryAutoStore");
const QString smartExtraction = QStringLiteral("memorySmartExtraction");
const QString threshold = QStringLiteral("memorySimilarityThreshold");

bool isSynced(const QString &key) {
    const auto &all = sync::SyncedSettingKeys::all();
    return std::find(all.begin(), all.end(), key) != all.end();
}

}  // namespace

UserDefaultsSyncedSettings::UserDefaultsSyncedSettings(std::shared_ptr<platform::Defaults> defaults)
    : m_defaults(std::move(defaults)) {}

std::optional<QString> UserDefaultsSyncedSettings::read(const QString &key) const {
    // An unset key gives no value, so the caller can tell it from a stored false or 0.
    if (!isSynced(key) || !m_defaults->contains(key)) return std::nullopt;
    if (key == appTheme) {
        const QVariant v = m_defaults->value(key);
        // A value of another type is treated as unset, not converted to text.
        if (v.typeId() != QMetaType::QString) return std::nullopt;
        return v.toString();
    }
    if (key == autoStore || key == smartExtraction)
        return m_defaults->boolValue(key) ? QStringLiteral("true") : QStringLiteral("false");
    // Every other synced key is read as a number, so a new key of another type needs its own
    // branch above.
    std::string out;
    text::appendCanonicalDouble(out, m_defaults->doubleValue(key));
    return QString::fromStdString(out);
}

std::optional<double> UserDefaultsSyncedSettings::parseThreshold(const QString &value) {
    const std::string bytes = value.toStdString();
    double d = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), d);
    // The whole text must be consumed: "0.5" passes, while "0.5x" and "0,5" stop early and are
    // refused.
    if (ec != std::errc() || end != bytes.data() + bytes.size() || bytes.empty()) return std::nullopt;
    // from_chars accepts "nan", and NaN would slip through both range comparisons, so the finite
    // check is needed.
    if (!std::isfinite(d) || d < 0 || d > 1) return std::nullopt;
    return d == 0 ? 0.0 : d;  // -0 is stored as 0
}

void UserDefaultsSyncedSettings::write(const QString &key, const QString &value) {
    bool stored = false;
    if (key == appTheme) {
        if (value == QLatin1String("system") || value == QLatin1String("light") || value == QLatin1String("dark")) {
            m_defaults->setValue(key, value);
            stored = true;
        }
    } else if (key == autoStore || key == smartExtraction) {
        if (value == QLatin1String("true") || value == QLatin1String("false")) {
            m_defaults->setValue(key, value == QLatin1String("true"));
            stored = true;
        }
    } else if (key == threshold) {
        if (auto d = parseThreshold(value)) {
            m_defaults->setValue(key, *d);
            stored = true;
        }
    }
    // Runs after the value is stored, even if it equals the old one; refused values and unhandled
    // keys end here silently.
    if (stored && m_didWrite) m_didWrite(key);
}

// Initial values are taken unfiltered; only write checks the key.
MemorySyncedSettings::MemorySyncedSettings(QHash<QString, QString> values) : m_values(std::move(values)) {}

std::optional<QString> MemorySyncedSettings::read(const QString &key) const {
    // The lock is held until the result has been copied out, since a concurrent insert could
    // invalidate the iterator.
    std::lock_guard lock(m_lock);
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

void MemorySyncedSettings::write(const QString &key, const QString &value) {
    std::lock_guard lock(m_lock);
    if (isSynced(key)) m_values.insert(key, value);
}

}  // namespace pellix::syncstore
