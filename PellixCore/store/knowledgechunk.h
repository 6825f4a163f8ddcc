#pragma once

#include "store/embeddingnorm.h"
#include "store/persistentmodel.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

// One chunk of a document of a knowledge base, with its embedding.
class KnowledgeChunk final : public PersistentModel {
public:
    enum Field {
        fId,
        fKnowledgeBaseId,
        fSourceName,
        fContent,
        fChunkIndex,
        fEmbedding,
        fEmbeddingProvider,
        fCreatedAt,
        fEmbeddingNorm,  // normOfEmbedding(embedding), written with it
        fieldCount
    };

    PELLIX_ENTITY(KnowledgeChunk)
    KnowledgeChunk(const QString &id, const QString &knowledgeBaseId, const QString &sourceName, const QString &content,
                   qint64 chunkIndex, const std::vector<float> &embedding, const QString &embeddingProvider,
                   Date createdAt);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString knowledgeBaseId() const { return get<QString>(fKnowledgeBaseId); }
    void setKnowledgeBaseId(const QString &v) { set(fKnowledgeBaseId, v); }
    QString sourceName() const { return get<QString>(fSourceName); }
    void setSourceName(const QString &v) { set(fSourceName, v); }
    QString content() const { return get<QString>(fContent); }
    void setContent(const QString &v) { set(fContent, v); }
    qint64 chunkIndex() const { return get<qint64>(fChunkIndex); }
    void setChunkIndex(qint64 v) { set(fChunkIndex, v); }
    std::vector<float> embedding() const { return get<std::vector<float>>(fEmbedding); }
    void setEmbedding(const std::vector<float> &v) {
        set(fEmbedding, v);
        set(fEmbeddingNorm, normOfEmbedding(v));
    }
    float embeddingNorm() const { return get<float>(fEmbeddingNorm); }
    QString embeddingProvider() const { return get<QString>(fEmbeddingProvider); }
    void setEmbeddingProvider(const QString &v) { set(fEmbeddingProvider, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
};

}  // namespace pellix::store
