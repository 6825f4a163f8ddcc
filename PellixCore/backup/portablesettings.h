#pragma once

#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::platform {
class Defaults;
}

namespace pellix::backup {

// The preferences a backup carries as "prefs": key to text.
using BackupPrefs = QMap<QString, QString>;

class BackupSettingsStore {
public:
    virtual ~BackupSettingsStore() = default;
    // The portable preferences that are set.
    virtual BackupPrefs snapshot() const = 0;
    // Stores the portable entries of prefs; without replace an existing value is kept. Keys
    // without an entry are never cleared.
    virtual void apply(const BackupPrefs &prefs, bool replace) = 0;
};

// The ten portable preferences over the user defaults.
class PortableSettings final : public BackupSettingsStore {
public:
    enum class Kind { string, boolean, number };

    // The portable keys and how each turns into text and back.
    static const QMap<QString, Kind> &keys();

    // The shortest text that reads back as the same number, whole numbers as "1.0".
    static QString numberText(double value);
    // A finite decimal number in the C locale covering the whole text; nothing otherwise.
    static std::optional<double> parseNumber(const QString &text);

    explicit PortableSettings(std::shared_ptr<platform::Defaults> defaults);

    BackupPrefs snapshot() const override;
    void apply(const BackupPrefs &prefs, bool replace) override;

    const std::shared_ptr<platform::Defaults> &defaults() const { return m_defaults; }

private:
    std::shared_ptr<platform::Defaults> m_defaults;
};

// The same interface over a map, for tests and previews; values are not checked against kinds.
class InMemoryBackupSettings final : public BackupSettingsStore {
public:
    explicit InMemoryBackupSettings(BackupPrefs values = {});

    BackupPrefs snapshot() const override;
    void apply(const BackupPrefs &prefs, bool replace) override;

private:
    mutable std::mutex m_lock;
    BackupPrefs m_values;
};

// Which restored preferences may act at once: the embedding settings that would send text to an
// outside service wait for the user's activation.
namespace RestoredPrefs {
const QSet<QString> &needsActivation();
// 1 when the restored embedding settings (less the keys the restore keeps) would start using an
// outside service, else 0.
qint64 actingCount(const BackupPrefs &restored, const BackupPrefs &keepingExisting);
// Unchanged with activate; otherwise without the keys that need activation.
BackupPrefs applicable(const BackupPrefs &restored, bool activate);
}  // namespace RestoredPrefs

}  // namespace pellix::backup
