/*
 * Presents one memory as typed getters and setters over field values that the PersistentModel base
 * keeps, with a Field position telling the base which value is meant. The embedding and its norm
 * are a pair that setEmbedding() writes together. The remaining setters write one field apiece, so
 * values that belong together, such as content and updatedAt, take separate calls.
 */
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

// One long-term memory with its embedding and recall bookkeeping.
class MemoryEntry final : public PersistentModel {
public:
    // Positions into the field table that description() builds, so the order here and the order
    // there must change together. The type an accessor passes to get() also has to fit the kind
    // declared in that table, as qint64 does for the Int of accessCount.
    enum Field {
        fId,
        fContent,
        fEmbedding,
        fSourceThreadId,
        fSourceAgentName,
        fTags,
        fCreatedAt,
        fEmbeddingProvider,
        fUpdatedAt,
        fCategory,
        fImportance,
        fLastAccessedAt,
        fAccessCount,
        fIsPinned,
        fIsUserCreated,
        fRelatedEntryIds,
        fSummary,
        fEmbeddingNorm,  // normOfEmbedding(embedding), written with it
        // Not a field but the number of them: fId is 0 and fEmbeddingNorm 17, which makes this 18.
        // It has to stay last to remain the count.
        fieldCount
    };

    PELLIX_ENTITY(MemoryEntry)
    MemoryEntry(const QString &id, const QString &content, const std::vector<float> &embedding,
                const std::optional<QString> &sourceThreadId, const std::optional<QString> &sourceAgentName,
                const QStringList &tags, Date createdAt, std::optional<Date> updatedAt,
                const QString &embeddingProvider, const QString &category, float importance, bool isPinned,
                bool isUserCreated, const QStringList &relatedEntryIds, const std::optional<QString> &summary);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString content() const { return get<QString>(fContent); }
    // Leaves the embedding as it was, so a caller that changes the text and wants the vector to
    // match must also call setEmbedding().
    void setContent(const QString &v) { set(fContent, v); }
    // Returns a vector by value: changing the result does not change the entry, and a loop does
    // better to hold it in a local than to call this for each element.
    std::vector<float> embedding() const { return get<std::vector<float>>(fEmbedding); }
    // The one setter that writes two fields. Setting fEmbedding directly would leave a norm that
    // belongs to the previous vector.
    void setEmbedding(const std::vector<float> &v) {
        set(fEmbedding, v);
        set(fEmbeddingNorm, normOfEmbedding(v));
    }
    // Read only from outside, since the norm is derived from the embedding; it spares a reader
    // from computing it again.
    float embeddingNorm() const { return get<float>(fEmbeddingNorm); }
    std::optional<QString> sourceThreadId() const { return get<std::optional<QString>>(fSourceThreadId); }
    void setSourceThreadId(const std::optional<QString> &v) { set(fSourceThreadId, v); }
    std::optional<QString> sourceAgentName() const { return get<std::optional<QString>>(fSourceAgentName); }
    void setSourceAgentName(const std::optional<QString> &v) { set(fSourceAgentName, v); }
    QStringList tags() const { return get<QStringList>(fTags); }
    void setTags(const QStringList &v) { set(fTags, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    QString embeddingProvider() const { return get<QString>(fEmbeddingProvider); }
    void setEmbeddingProvider(const QString &v) { set(fEmbeddingProvider, v); }
    Date updatedAt() const { return get<Date>(fUpdatedAt); }
    void setUpdatedAt(Date v) { set(fUpdatedAt, v); }
    QString category() const { return get<QString>(fCategory); }
    void setCategory(const QString &v) { set(fCategory, v); }
    float importance() const { return get<float>(fImportance); }
    void setImportance(float v) { set(fImportance, v); }
    Date lastAccessedAt() const { return get<Date>(fLastAccessedAt); }
    void setLastAccessedAt(Date v) { set(fLastAccessedAt, v); }
    qint64 accessCount() const { return get<qint64>(fAccessCount); }
    // Takes the new total, not an increment: to count one more recall on an entry at 3, pass
    // accessCount() + 1, which stores 4.
    void setAccessCount(qint64 v) { set(fAccessCount, v); }
    bool isPinned() const { return get<bool>(fIsPinned); }
    void setIsPinned(bool v) { set(fIsPinned, v); }
    bool isUserCreated() const { return get<bool>(fIsUserCreated); }
    void setIsUserCreated(bool v) { set(fIsUserCreated, v); }
    QStringList relatedEntryIds() const { return get<QStringList>(fRelatedEntryIds); }
    // Replaces the whole list. The ids are plain strings, and this setter neither checks that such
    // entries exist nor adds a link back from them.
    void setRelatedEntryIds(const QStringList &v) { set(fRelatedEntryIds, v); }
    std::optional<QString> summary() const { return get<std::optional<QString>>(fSummary); }
    void setSummary(const std::optional<QString> &v) { set(fSummary, v); }
};

}  // namespace pellix::store
