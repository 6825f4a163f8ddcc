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

// An entry of the prompt library.
class SavedPrompt final : public PersistentModel {
public:
    enum Field { fId, fTitle, fContent, fTags, fCategory, fUsageCount, fLastUsedAt, fCreatedAt, fieldCount };

    PELLIX_ENTITY(SavedPrompt)
    SavedPrompt(const QString &id, const QString &title, const QString &content, const QStringList &tags,
                const QString &category, qint64 usageCount, std::optional<Date> lastUsedAt, Date createdAt);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString title() const { return get<QString>(fTitle); }
    void setTitle(const QString &v) { set(fTitle, v); }
    QString content() const { return get<QString>(fContent); }
    void setContent(const QString &v) { set(fContent, v); }
    QStringList tags() const { return get<QStringList>(fTags); }
    void setTags(const QStringList &v) { set(fTags, v); }
    QString category() const { return get<QString>(fCategory); }
    void setCategory(const QString &v) { set(fCategory, v); }
    qint64 usageCount() const { return get<qint64>(fUsageCount); }
    void setUsageCount(qint64 v) { set(fUsageCount, v); }
    std::optional<Date> lastUsedAt() const { return get<std::optional<Date>>(fLastUsedAt); }
    void setLastUsedAt(std::optional<Date> v) { set(fLastUsedAt, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
};

}  // namespace pellix::store
