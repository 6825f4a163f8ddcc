#include "store/knowledgebase.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &KnowledgeBase::description() {
    static EntityDescription d = describeEntity<KnowledgeBase>(QStringLiteral("KnowledgeBase"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("name"), FieldKind::String},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("embeddingProvider"), FieldKind::String},
        {QStringLiteral("chunkCount"), FieldKind::Int},
        {QStringLiteral("documentCount"), FieldKind::Int},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(KnowledgeBase)

void KnowledgeBase::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fName, QString(QStringLiteral("Knowledge Base")));
    set(fCreatedAt, Date(currentDate()));
    set(fEmbeddingProvider, QString(QStringLiteral("local")));
    set(fChunkCount, qint64(0));
    set(fDocumentCount, qint64(0));
}

KnowledgeBase::KnowledgeBase(const QString &id, const QString &name, Date createdAt, const QString &embeddingProvider,
                             qint64 chunkCount, qint64 documentCount)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setName(name);
    setCreatedAt(createdAt);
    setEmbeddingProvider(embeddingProvider);
    setChunkCount(chunkCount);
    setDocumentCount(documentCount);
}

}  // namespace pellix::store
