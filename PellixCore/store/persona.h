#pragma once

#include "store/persistentmodel.h"
#include <QList>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

// A reusable system prompt with a name, an icon and a colour.
class Persona final : public PersistentModel {
public:
    enum Field { fId, fName, fSystemPrompt, fIcon, fColorHex, fIsBuiltIn, fCreatedAt, fieldCount };

    PELLIX_ENTITY(Persona)
    Persona(const QString &id, const QString &name, const QString &systemPrompt, const QString &icon,
            const QString &colorHex, bool isBuiltIn, Date createdAt);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString name() const { return get<QString>(fName); }
    void setName(const QString &v) { set(fName, v); }
    QString systemPrompt() const { return get<QString>(fSystemPrompt); }
    void setSystemPrompt(const QString &v) { set(fSystemPrompt, v); }
    QString icon() const { return get<QString>(fIcon); }
    void setIcon(const QString &v) { set(fIcon, v); }
    QString colorHex() const { return get<QString>(fColorHex); }
    void setColorHex(const QString &v) { set(fColorHex, v); }
    bool isBuiltIn() const { return get<bool>(fIsBuiltIn); }
    void setIsBuiltIn(bool v) { set(fIsBuiltIn, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }

    // The five built-in personas: detached objects made once per process, never inserted here.
    // Callers that store personas insert copies of their own.
    static const QList<std::shared_ptr<Persona>> &defaults();
};

}  // namespace pellix::store
