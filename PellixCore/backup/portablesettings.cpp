/*
 * Carries a fixed set of user preferences into a backup as text and back, and decides which
 * restored ones may take effect at once. The key table drives both directions: snapshot writes set
 * keys by their kind, and apply ignores other keys and text that does not fit the kind. The
 * in-memory store follows the same key and replace rules over a map under a lock. RestoredPrefs
 * works on the resulting maps alone and touches no store.
 */
#include "backup/portablesettings.h"

#include "platform/defaults.h"

#include <QVariant>

#include <charconv>
#include <cmath>
#include <string>

namespace pellix::backup {

const QMap<QString, PortableSettings::Kind> &PortableSettings::keys() {
    static const QMap<QString, Kind> k = {
        {QStringLiteral("appTheme"), Kind::string},
        {QStringLiteral("memoryAutoStore"), Kind::boolean},
        {QStringLiteral("memorySmartExtraction"), Kind::boolean},
        {QStringLiteral("memorySimilarityThreshold"), Kind::number},
        {QStringLiteral("voiceModeEnabled"), Kind::boolean},
        {QStringLiteral("embeddingProvider"), Kind::string},
        {QStringLiteral("embeddingOpenAIModel"), Kind::string},
        {QStringLiteral("embeddingCustomProviderId"), Kind::string},
        {QStringLiteral("embeddingCustomModel"), Kind::string},
        {QStringLiteral("embeddingCustomBaseURL"), Kind::string},
    };
    return k;
}

// to_chars without a precision gives the shortest exact form, which fits easily in 64 bytes. 1
// becomes "1.0", while 0.75 and "1e+22" already show a point or exponent and stay as they are.
QString PortableSettings::numberText(double value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, end);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

// from_chars skips no leading space and ignores the locale, so " 1" fails and "1,5" stops at the
// comma, short of the end. It does accept "inf" and "nan", hence the finite check.
std::optional<double> PortableSettings::parseNumber(const QString &text) {
    const std::string s = text.toStdString();
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The pointer must not be null; snapshot and apply use it without a check.
PortableSettings::PortableSettings(std::shared_ptr<platform::Defaults> defaults) : m_defaults(std::move(defaults)) {}

BackupPrefs PortableSettings::snapshot() const {
    BackupPrefs out;
    for (auto it = keys().cbegin(); it != keys().cend(); ++it) {
        // An unset key is left out instead of written with a default, so a restore does not turn
        // it into a set one.
        if (!m_defaults->contains(it.key())) continue;
        const QVariant v = m_defaults->value(it.key());
        switch (it.value()) {
        case Kind::string:
            if (v.canConvert<QString>()) out.insert(it.key(), v.toString());
            break;
        case Kind::boolean: out.insert(it.key(), v.toBool() ? QStringLiteral("true") : QStringLiteral("false")); break;
        case Kind::number: {
            bool ok = false;
            const double d = v.toDouble(&ok);
            // A stored value that does not read as a finite number is left out of the backup.
            if (ok && std::isfinite(d)) out.insert(it.key(), numberText(d));
            break;
        }
        }
    }
    return out;
}

// Each entry stands alone: one with an unknown key or unfitting text is passed over, and the
// others are still stored.
void PortableSettings::apply(const BackupPrefs &prefs, bool replace) {
    for (auto it = prefs.cbegin(); it != prefs.cend(); ++it) {
        const auto kind = keys().constFind(it.key());
        if (kind == keys().cend()) continue;
        if (!replace && m_defaults->contains(it.key())) continue;
        switch (kind.value()) {
        case Kind::string: m_defaults->setValue(it.key(), it.value()); break;
        case Kind::boolean:
            // Only these exact words count. Text such as "1" or "TRUE" leaves the present value
            // untouched, even with replace.
            if (it.value() == QLatin1String("true")) m_defaults->setValue(it.key(), true);
            else if (it.value() == QLatin1String("false")) m_defaults->setValue(it.key(), false);
            break;
        case Kind::number:
            if (const auto d = parseNumber(it.value())) m_defaults->setValue(it.key(), *d);
            break;
        }
    }
}

InMemoryBackupSettings::InMemoryBackupSettings(BackupPrefs values) : m_values(std::move(values)) {}

BackupPrefs InMemoryBackupSettings::snapshot() const {
    std::lock_guard lock(m_lock);
    return m_values;
}

void InMemoryBackupSettings::apply(const BackupPrefs &prefs, bool replace) {
    // Held for the whole loop, so a concurrent snapshot sees all of the entries or none.
    std::lock_guard lock(m_lock);
    for (auto it = prefs.cbegin(); it != prefs.cend(); ++it) {
        if (!PortableSettings::keys().contains(it.key())) continue;
        if (!replace && m_values.contains(it.key())) continue;
        m_values.insert(it.key(), it.value());
    }
}

namespace RestoredPrefs {

const QSet<QString> &needsActivation() {
    static const QSet<QString> keys = {QStringLiteral("embeddingProvider"), QStringLiteral("embeddingCustomProviderId"),
                                       QStringLiteral("embeddingCustomModel"),
                                       QStringLiteral("embeddingCustomBaseURL")};
    return keys;
}

namespace {
// Spaces and tabs at both ends only.
bool blank(const QString &text) {
    for (const QChar c : text)
        if (c != u' ' && c != u'\t') return false;
    return true;
}
}  // namespace

qint64 actingCount(const BackupPrefs &restored, const BackupPrefs &keepingExisting) {
    BackupPrefs acting;
    // Only the keys of keepingExisting matter, not its values: a key present there will not be
    // overwritten, so its restored value cannot act.
    for (auto it = restored.cbegin(); it != restored.cend(); ++it)
        if (needsActivation().contains(it.key()) && !keepingExisting.contains(it.key())) acting.insert(it.key(), it.value());
    if (acting.isEmpty()) return 0;
    const auto provider = acting.constFind(QStringLiteral("embeddingProvider"));
    if (provider != acting.cend() && (provider.value() == QLatin1String("openai") || provider.value() == QLatin1String("custom")))
        return 1;
    // The custom fields count without a provider entry. If the provider is kept but a restored
    // embeddingCustomModel is not blank, the answer is still 1.
    for (const char *key : {"embeddingCustomProviderId", "embeddingCustomModel", "embeddingCustomBaseURL"}) {
        const auto v = acting.constFind(QString::fromLatin1(key));
        if (v != acting.cend() && !blank(v.value())) return 1;
    }
    return 0;
}

// Needs the same key set as actingCount, so that what is counted as acting is also what is held
// back.
BackupPrefs applicable(const BackupPrefs &restored, bool activate) {
    if (activate) return restored;
    BackupPrefs out;
    for (auto it = restored.cbegin(); it != restored.cend(); ++it)
        if (!needsActivation().contains(it.key())) out.insert(it.key(), it.value());
    return out;
}

}  // namespace RestoredPrefs

}  // namespace pellix::backup
