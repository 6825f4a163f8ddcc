#pragma once

#include "chat/chatservices.h"
#include "documenttext/documenttextextractor.h"
#include "embedding/embeddingtypes.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::platform {
class Defaults;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::knowledge {

class KeptSearchIndexes;

// The watched folder that feeds a knowledge base, as search needs it.
struct KnowledgeFolder {
    QString id;
    QString displayPath;
    QHash<QString, QDateTime> modifiedAt;  // by the file's path inside the folder
};

// Writes and reads knowledge bases: documents cut into overlapping chunks, embedded with the
// base's provider and stored as KnowledgeChunk rows; a document is known only by its source
// name. Main thread; store failures count as empty and are not reported.
class KnowledgeBaseService final : public chat::KnowledgeServices {
public:
    static constexpr int chunkTargetSize = 900;
    static constexpr int chunkOverlap = 120;
    static constexpr qint64 maxDocumentBytes = 25 * 1024 * 1024;
    static inline const QString threadKeyPrefix = QStringLiteral("kb.thread.");

    // Blocking, called on the pool; the stop token ends a long read.
    using Extractor = std::function<documenttext::DocumentTextExtractor::Outcome(const QString &path, std::stop_token stop)>;
    using FolderLookup = std::function<std::optional<KnowledgeFolder>(const QString &knowledgeBaseId)>;

    struct Dependencies {
        std::shared_ptr<embedding::EmbeddingService> embedding;
        std::shared_ptr<platform::Defaults> defaults;
        // Reads a picked document's text; none: UTF-8 text files only.
        Extractor extractor;
        // The folder behind a base; none: no base has one.
        FolderLookup folders;
        std::function<QDateTime()> now;  // none: the system clock
        // How long a base's kept search index stays unused before it is given back.
        std::chrono::milliseconds keptSearchIdle = std::chrono::minutes(5);
        // The store (its container's path) whose bases' kept indexes are also saved in files
        // beside it, so that a base's first search after a start maps its file instead of
        // reading every chunk; empty: kept in memory only. A file is written once the base's
        // index has been still for keptSearchSettle.
        QString keptSearchFilesOf;
        std::chrono::milliseconds keptSearchSettle = std::chrono::seconds(2);
    };

    struct ImportResult {
        int added = 0;
        // The embedding service's refusal of the base's provider, unchanged; nothing stored.
        std::optional<QString> blockedReason;
        // Why a chunk could not be embedded; nothing stored, the old chunks stay.
        std::optional<QString> error;
        bool operator==(const ImportResult &) const = default;
    };

    explicit KnowledgeBaseService(Dependencies dependencies);
    ~KnowledgeBaseService() override;

    // Pieces of about targetSize characters (user-perceived), each ending after the last "\n"
    // or "." within 200 characters of its end when there is one, overlapping by `overlap`.
    static QStringList chunk(const QString &text, int targetSize, int overlap);

    // The one import body: replaces the document's chunks only once every chunk is embedded.
    // `origin` is the embedding's (none: background).
    QCoro::Task<ImportResult> importTextCore(QString text, QString sourceName, QString knowledgeBaseId,
                                             QPointer<store::ModelContext> context,
                                             std::optional<embedding::Origin> origin = std::nullopt,
                                             std::stop_token stop = {});
    QCoro::Task<ImportResult> importTextChecked(QString text, QString sourceName, QString knowledgeBaseId,
                                                QPointer<store::ModelContext> context,
                                                std::optional<embedding::Origin> origin = std::nullopt,
                                                std::stop_token stop = {});
    QCoro::Task<int> importText(QString text, QString sourceName, QString knowledgeBaseId,
                                QPointer<store::ModelContext> context,
                                std::optional<embedding::Origin> origin = std::nullopt, std::stop_token stop = {});

    // After a backup restore: chunks that came back without a vector are embedded with their
    // base's provider, as background work (no request origin). A base whose provider is refused,
    // and a chunk whose embedding fails, stay as they are. Answers the number embedded.
    QCoro::Task<qint64> embedChunksWithoutVectors(QPointer<store::ModelContext> context, std::stop_token stop = {});

    void removeDocument(const QString &sourceName, const QString &knowledgeBaseId, store::ModelContext &context);
    void deleteKnowledgeBase(const QString &knowledgeBaseId, store::ModelContext &context);
    void detachFromAllThreads(const QString &knowledgeBaseId, store::ModelContext &context);

    std::optional<QString> selectedKnowledgeBaseId(const QString &threadId) const override;
    void setSelectedKnowledgeBase(const std::optional<QString> &knowledgeBaseId, const QString &threadId);
    // The same attachment over any settings, for screens that hold their own.
    static std::optional<QString> selectedKnowledgeBaseId(const platform::Defaults &defaults, const QString &threadId);
    static void setSelectedKnowledgeBase(platform::Defaults &defaults, const std::optional<QString> &knowledgeBaseId,
                                         const QString &threadId);

    // A picked document's plain text; nothing when it cannot be read, has none or is larger
    // than maxDocumentBytes. Blocking (a document can take seconds): call it on the pool.
    std::optional<QString> extractText(const QString &path, std::stop_token stop = {}) const;

    QCoro::Task<std::vector<chat::KnowledgeSearchResult>> search(QString query, QString knowledgeBaseId,
                                                                 QString provider, int topK,
                                                                 QPointer<store::ModelContext> context,
                                                                 std::stop_token stop) override;
    // With the folder given (none: looked up).
    QCoro::Task<std::vector<chat::KnowledgeSearchResult>> search(QString query, QString knowledgeBaseId,
                                                                 QString provider, int topK,
                                                                 QPointer<store::ModelContext> context,
                                                                 std::optional<KnowledgeFolder> folder,
                                                                 std::stop_token stop);
    // The search once the query is embedded (none: ranked by words and recency alone): every
    // chunk of the base ranked, from the base's kept index, and only the returned chunks read.
    QCoro::Task<std::vector<chat::KnowledgeSearchResult>> searchEmbedded(QString query, std::optional<std::vector<float>> queryVector,
                                                                         QString knowledgeBaseId, int topK,
                                                                         QPointer<store::ModelContext> context,
                                                                         std::optional<KnowledgeFolder> folder);
    // What the kept search indexes hold now: their vectors (with the norms), the vectors' own
    // floats, and the words' index.
    struct KeptSearchMemory {
        size_t vectors = 0;
        size_t vectorsOwn = 0;
        size_t words = 0;
    };
    KeptSearchMemory keptSearchMemory() const;
    // How many times a kept index read a base's every chunk from the store.
    qint64 keptSearchWholeReads() const;
    size_t keptSearchBytes() const;
    // Resumes once no kept index waits to be written to its file (keptSearchFilesOf).
    QCoro::Task<void> keptSearchFilesKept();

    // What a search reads of a base's kept term statistics: each saved chunk's, by pk in
    // ascending order, kept for the query's words alone (text::TermStatistics::only), so ranking
    // scores them as it would the whole ones, and no chunk's whole statistics are copied out of
    // the store. Chunks without valid statistics are left out.
    static std::vector<std::pair<qint64, QByteArray>> queryTermStatistics(store::ModelContext &context,
                                                                          const QString &knowledgeBaseId,
                                                                          const QString &query);

private:
    QDateTime now() const;
    const std::shared_ptr<embedding::EmbeddingService> &embedder() const { return m_deps.embedding; }

    Dependencies m_deps;
    std::shared_ptr<KeptSearchIndexes> m_keptSearch;
};

}  // namespace pellix::knowledge
