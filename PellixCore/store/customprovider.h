#pragma once

#include "store/persistentmodel.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

// A user-added OpenAI-compatible provider; switching it off keeps the record.
class CustomProvider final : public PersistentModel {
public:
    enum Field { fId, fName, fBaseURL, fIsEnabled, fCreatedAt, fieldCount };

    PELLIX_ENTITY(CustomProvider)
    CustomProvider(const QString &id, const QString &name, const QString &baseURL, bool isEnabled, Date createdAt);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString name() const { return get<QString>(fName); }
    void setName(const QString &v) { set(fName, v); }
    QString baseURL() const { return get<QString>(fBaseURL); }
    void setBaseURL(const QString &v) { set(fBaseURL, v); }
    bool isEnabled() const { return get<bool>(fIsEnabled); }
    void setIsEnabled(bool v) { set(fIsEnabled, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }

    // An address that can never be reached; the client factory sends nothing to it.
    static inline const QString turnedOffAddress = QStringLiteral("pellix-disabled://provider.invalid/");
    static bool isTurnedOffAddress(const QString &address) { return address == turnedOffAddress; }
    // What callers hand to the client factory as the custom base URL.
    QString sendableBaseURL() const { return isEnabled() ? baseURL() : turnedOffAddress; }
};

}  // namespace pellix::store
