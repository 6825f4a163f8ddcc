#include "store/savedprompt.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &SavedPrompt::description() {
    static EntityDescription d = describeEntity<SavedPrompt>(QStringLiteral("SavedPrompt"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("title"), FieldKind::String},
        {QStringLiteral("content"), FieldKind::String},
        {QStringLiteral("tags"), FieldKind::StringList},
        {QStringLiteral("category"), FieldKind::String},
        {QStringLiteral("usageCount"), FieldKind::Int},
        {QStringLiteral("lastUsedAt"), FieldKind::OptDateTime},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(SavedPrompt)

void SavedPrompt::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fTitle, QString(QString()));
    set(fContent, QString(QString()));
    set(fTags, QStringList());
    set(fCategory, QString(QStringLiteral("Custom")));
    set(fUsageCount, qint64(0));
    set(fCreatedAt, Date(currentDate()));
}

SavedPrompt::SavedPrompt(const QString &id, const QString &title, const QString &content, const QStringList &tags,
                         const QString &category, qint64 usageCount, std::optional<Date> lastUsedAt, Date createdAt)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setTitle(title);
    setContent(content);
    setTags(tags);
    setCategory(category);
    setUsageCount(usageCount);
    setLastUsedAt(lastUsedAt);
    setCreatedAt(createdAt);
}

}  // namespace pellix::store
