#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

namespace pellix::platform {

// A store of small settings by dotted key (the user defaults and the app-group defaults).
class Defaults {
public:
    virtual ~Defaults() = default;
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;

    bool boolValue(const QString &key, bool fallback = false) const;
    qint64 intValue(const QString &key, qint64 fallback = 0) const;
    double doubleValue(const QString &key, double fallback = 0) const;
    QString stringValue(const QString &key, const QString &fallback = {}) const;
};

// Kept in memory only: tests and the unconfigured form.
class InMemoryDefaults final : public Defaults {
public:
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;

private:
    mutable std::mutex m_mutex;
    QHash<QString, QVariant> m_values;
};

// Persisted in an INI file through QSettings; keys are kept verbatim (dots are not groups).
class SettingsDefaults final : public Defaults {
public:
    explicit SettingsDefaults(const QString &filePath);
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    void sync();

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

// Another store's values, with a word after each write or removal (on the writing thread), so
// whoever follows a setting hears of its change whichever part of the app made it.
class ObservedDefaults final : public Defaults {
public:
    explicit ObservedDefaults(std::shared_ptr<Defaults> inner);
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    // Replaces the one before; none stops the words.
    void setDidChange(std::function<void(const QString &key)> didChange);

private:
    void changed(const QString &key) const;

    std::shared_ptr<Defaults> m_inner;
    mutable std::mutex m_mutex;
    std::function<void(const QString &key)> m_didChange;
};

// The live stores: the user's settings in the support folder, the app-group settings in the
// shared data folder (read by the widgets too).
std::shared_ptr<Defaults> makeUserDefaults();
std::shared_ptr<Defaults> makeAppGroupDefaults();

}  // namespace pellix::platform
