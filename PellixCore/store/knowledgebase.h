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

// A named collection of documents; its chunks name it by id.
class KnowledgeBase final : public PersistentModel {
public:
    enum Field { fId, fName, fCreatedAt, fEmbeddingProvider, fChunkCount, fDocumentCount, fieldCount };

    PELLIX_ENTITY(KnowledgeBase)
    KnowledgeBase(const QString &id, const QString &name, Date createdAt, const QString &embeddingProvider,
                  qint64 chunkCount, qint64 documentCount);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString name() const { return get<QString>(fName); }
    void setName(const QString &v) { set(fName, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    QString embeddingProvider() const { return get<QString>(fEmbeddingProvider); }
    void setEmbeddingProvider(const QString &v) { set(fEmbeddingProvider, v); }
    qint64 chunkCount() const { return get<qint64>(fChunkCount); }
    void setChunkCount(qint64 v) { set(fChunkCount, v); }
    qint64 documentCount() const { return get<qint64>(fDocumentCount); }
    void setDocumentCount(qint64 v) { set(fDocumentCount, v); }
};

}  // namespace pellix::store
