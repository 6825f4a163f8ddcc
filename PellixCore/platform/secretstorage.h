#pragma once

#include <QString>

#include <optional>

namespace pellix::platform {

// A store of secret texts by account name.
class SecretStorage {
public:
    virtual ~SecretStorage() = default;
    // The stored text, or nothing when none is stored or it cannot be read.
    virtual std::optional<QString> getKey(const QString &account) = 0;
    // Whether the store accepted the text.
    virtual bool saveKey(const QString &value, const QString &account) = 0;
    virtual void deleteKey(const QString &account) = 0;
};

}  // namespace pellix::platform
