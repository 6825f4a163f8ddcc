/*
 * Sets out the stored layout of a memory and the values a new one starts with. description()
 * supplies the field table and the indexes, while the defaults and the constructor fill in values
 * by position in that same table. The full constructor lays down the defaults first and then
 * writes its arguments over them through the setters, which keeps the embedding and its norm in
 * step.
 */
#include "store/memoryentry.h"

#include "text/textutil.h"

namespace pellix::store {

// Built once, on the first call, and the same object is returned after that; a function-local
// static is initialised a single time even when threads race for it. The rows stand in the order
// of the Field enum, which the accessors use as positions: fTags is 5 and "tags" is the sixth row.
// A row inserted on one side only would shift the later fields onto their neighbours.
const EntityDescription &MemoryEntry::description() {
    static EntityDescription d = [] {
        auto d = describeEntity<MemoryEntry>(QStringLiteral("MemoryEntry"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("content"), FieldKind::String, false, true},
        {QStringLiteral("embedding"), FieldKind::FloatList},
        {QStringLiteral("sourceThreadId"), FieldKind::OptString},
        {QStringLiteral("sourceAgentName"), FieldKind::OptString},
        {QStringLiteral("tags"), FieldKind::StringList},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("embeddingProvider"), FieldKind::String},
        {QStringLiteral("updatedAt"), FieldKind::DateTime},
        {QStringLiteral("category"), FieldKind::String},
        {QStringLiteral("importance"), FieldKind::Float},
        {QStringLiteral("lastAccessedAt"), FieldKind::DateTime},
        {QStringLiteral("accessCount"), FieldKind::Int},
        {QStringLiteral("isPinned"), FieldKind::Bool},
        {QStringLiteral("isUserCreated"), FieldKind::Bool},
        {QStringLiteral("relatedEntryIds"), FieldKind::StringList},
        {QStringLiteral("summary"), FieldKind::OptString, false, true},
        {QStringLiteral("embeddingNorm"), FieldKind::Float},
    });
        // Memory is read in key order page by page, per thread, and newest first.
        d.indexes = {{QStringLiteral("createdAt"), QStringLiteral("id")},
                     {QStringLiteral("sourceThreadId"), QStringLiteral("createdAt"), QStringLiteral("id")},
                     {QStringLiteral("updatedAt")}};
        // The container names an index after its columns, such as MemoryEntry_updatedAt for the
        // last one, and looks for that name when it opens a file. A changed column list thus gets
        // a new index under a new name.
        return d;
    }();
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(MemoryEntry)

void MemoryEntry::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fContent, QString(QString()));
    set(fEmbedding, std::vector<float>());
    set(fEmbeddingNorm, 0.0f);
    set(fTags, QStringList());
    set(fCreatedAt, Date(currentDate()));
    set(fEmbeddingProvider, QString(QStringLiteral("local")));
    set(fUpdatedAt, Date(currentDate()));
    set(fCategory, QString(QStringLiteral("chat")));
    set(fImportance, float(0.5f));
    set(fLastAccessedAt, Date(currentDate()));
    set(fAccessCount, qint64(0));
    set(fIsPinned, bool(false));
    set(fIsUserCreated, bool(false));
    set(fRelatedEntryIds, QStringList());
}

MemoryEntry::MemoryEntry(const QString &id, const QString &content, const std::vector<float> &embedding,
                         const std::optional<QString> &sourceThreadId, const std::optional<QString> &sourceAgentName,
                         const QStringList &tags, Date createdAt, std::optional<Date> updatedAt,
                         const QString &embeddingProvider, const QString &category, float importance, bool isPinned,
                         bool isUserCreated, const QStringList &relatedEntryIds, const std::optional<QString> &summary)
    : PersistentModel(description()) {
    // Must come first so that the arguments win. The new UUID and current dates it writes are
    // replaced below; a field added without a setter call here would keep its default.
    setDefaults();
    setId(id);
    setContent(content);
    setEmbedding(embedding);
    setSourceThreadId(sourceThreadId);
    setSourceAgentName(sourceAgentName);
    setTags(tags);
    setCreatedAt(createdAt);
    // Without an update date the entry counts as updated when it was created: createdAt of 1 May
    // and no updatedAt gives 1 May, not today.
    setUpdatedAt(updatedAt.value_or(createdAt));
    setEmbeddingProvider(embeddingProvider);
    setCategory(category);
    setImportance(importance);
    setIsPinned(isPinned);
    setIsUserCreated(isUserCreated);
    setRelatedEntryIds(relatedEntryIds);
    setSummary(summary);
    // Recall starts from the creation date rather than the current time, so an entry built with an
    // old createdAt does not look recently used.
    setLastAccessedAt(createdAt);
    setAccessCount(0);
}

}  // namespace pellix::store
