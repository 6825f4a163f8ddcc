#pragma once

#include "account/pluskeyvaluestore.h"
#include "sync/synckeyring.h"
#include "sync/synctypes.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::sync {

// What sync remembers on this device only: the account it is on for, the chosen categories,
// the Wi-Fi-only switch and the key ring. Other areas (the Work exchange) read it through this
// interface without linking the sync service. The calls may block on the keychain.
class SyncDeviceStoring {
public:
    virtual ~SyncDeviceStoring() = default;
    virtual std::optional<QString> enabledUid() = 0;
    virtual QSet<SyncCategory> categories() = 0;
    virtual void setCategories(const QSet<SyncCategory> &categories) = 0;
    virtual bool wifiOnly() = 0;
    virtual void setWifiOnly(bool on) = 0;
    virtual void enable(const QString &uid, const QSet<SyncCategory> &categories) = 0;
    virtual void disable(bool forgetKeys) = 0;
    virtual std::optional<SyncKeyring> keyring(const QString &uid) = 0;
    // True only when the ring reads back as written: a locked or refusing keyring must not
    // leave sync believing its key is kept.
    virtual bool saveKeyring(const SyncKeyring &ring, const QString &uid) = 0;
    virtual void clearAll() = 0;
};

class SyncDeviceStore final : public SyncDeviceStoring {
public:
    static constexpr char enabledUidKey[] = "plus.sync.enabledUid";
    static constexpr char categoriesKey[] = "plus.sync.categories";
    static constexpr char wifiOnlyKey[] = "plus.sync.wifiOnly";
    static constexpr char keyringKey[] = "plus.sync.keyring";

    // "<bundle identifier>.plus.sync"
    static QString serviceName();

    explicit SyncDeviceStore(std::shared_ptr<account::PlusKeyValueStore> kv) : m_kv(std::move(kv)) {}

    std::optional<QString> enabledUid() override;
    QSet<SyncCategory> categories() override;
    void setCategories(const QSet<SyncCategory> &categories) override;
    bool wifiOnly() override;
    void setWifiOnly(bool on) override;
    void enable(const QString &uid, const QSet<SyncCategory> &categories) override;
    void disable(bool forgetKeys) override;
    std::optional<SyncKeyring> keyring(const QString &uid) override;
    bool saveKeyring(const SyncKeyring &ring, const QString &uid) override;
    void clearAll() override;

    static QString encodeCategories(const QSet<SyncCategory> &categories);
    static QSet<SyncCategory> decodeCategories(const QString &text);

private:
    std::shared_ptr<account::PlusKeyValueStore> m_kv;
};

}  // namespace pellix::sync
