#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::platform {
class Defaults;
}

namespace pellix::syncstore {

// The four synced settings as the text a setting record carries.
class SyncedSettingsStoring {
public:
    virtual ~SyncedSettingsStoring() = default;
    virtual std::optional<QString> read(const QString &key) const = 0;
    // A value it does not accept is dropped.
    virtual void write(const QString &key, const QString &value) = 0;
};

// Over the user defaults, each setting in its natural type; written values are checked.
class UserDefaultsSyncedSettings final : public SyncedSettingsStoring {
public:
    explicit UserDefaultsSyncedSettings(std::shared_ptr<platform::Defaults> defaults);
    std::optional<QString> read(const QString &key) const override;
    void write(const QString &key, const QString &value) override;

    // Called after a value was stored (on the writing thread), so the app can follow it.
    void setDidWrite(std::function<void(const QString &key)> didWrite) { m_didWrite = std::move(didWrite); }

    // The threshold's text: a whole-text double, finite, 0 to 1 inclusive.
    static std::optional<double> parseThreshold(const QString &text);

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    std::function<void(const QString &key)> m_didWrite;
};

// In memory, unchecked: tests and the unconfigured form.
class MemorySyncedSettings final : public SyncedSettingsStoring {
public:
    explicit MemorySyncedSettings(QHash<QString, QString> values = {});
    std::optional<QString> read(const QString &key) const override;
    void write(const QString &key, const QString &value) override;

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_values;
};

}  // namespace pellix::syncstore
