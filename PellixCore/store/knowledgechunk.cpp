#include "store/knowledgechunk.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &KnowledgeChunk::description() {
    static EntityDescription d = [] {
        auto e = describeEntity<KnowledgeChunk>(QStringLiteral("KnowledgeChunk"), {
            {QStringLiteral("id"), FieldKind::String},
            {QStringLiteral("knowledgeBaseId"), FieldKind::String},
            {QStringLiteral("sourceName"), FieldKind::String, false, true},
            {QStringLiteral("content"), FieldKind::String, false, true, true},
            {QStringLiteral("chunkIndex"), FieldKind::Int},
            {QStringLiteral("embedding"), FieldKind::FloatList},
            {QStringLiteral("embeddingProvider"), FieldKind::String},
            {QStringLiteral("createdAt"), FieldKind::DateTime},
            {QStringLiteral("embeddingNorm"), FieldKind::Float},
        });
        // A base's chunks, and one document's, are what every knowledge operation reads. A base's
        // alone come from the first in pk order, as its scans ask, with no sort of their columns.
        e.indexes = {{QStringLiteral("knowledgeBaseId")}, {QStringLiteral("knowledgeBaseId"), QStringLiteral("sourceName")}};
        return e;
    }();
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(KnowledgeChunk)

void KnowledgeChunk::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fKnowledgeBaseId, QString(QString()));
    set(fSourceName, QString(QString()));
    set(fContent, QString(QString()));
    set(fChunkIndex, qint64(0));
    set(fEmbedding, std::vector<float>());
    set(fEmbeddingNorm, 0.0f);
    set(fEmbeddingProvider, QString(QStringLiteral("local")));
    set(fCreatedAt, Date(currentDate()));
}

KnowledgeChunk::KnowledgeChunk(const QString &id, const QString &knowledgeBaseId, const QString &sourceName,
                               const QString &content, qint64 chunkIndex, const std::vector<float> &embedding,
                               const QString &embeddingProvider, Date createdAt)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setKnowledgeBaseId(knowledgeBaseId);
    setSourceName(sourceName);
    setContent(content);
    setChunkIndex(chunkIndex);
    setEmbedding(embedding);
    setEmbeddingProvider(embeddingProvider);
    setCreatedAt(createdAt);
}

}  // namespace pellix::store
