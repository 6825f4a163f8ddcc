#pragma once

#include "llm/llmtypes.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::budget {

// The prompt-cache token counts of each assistant reply, by message id, in a small JSON file
// beside the store. Bounded: past capacity the oldest entries go, down to 90 %. Any thread.
class CacheUsageLedger {
public:
    static constexpr int sharedCapacity = 20'000;
    static constexpr int minimumCapacity = 10;
    static inline const QString folderName = QStringLiteral("Pellix-Usage");
    static inline const QString fileName = QStringLiteral("cache-usage.json");
    // The file stores times as seconds since 2001-01-01 00:00:00 UTC.
    static constexpr qint64 referenceDateMs = 978'307'200'000;

    // Without a file the ledger lives in memory only. Nothing is read until first use.
    explicit CacheUsageLedger(std::optional<QString> filePath, int capacity = sharedCapacity);

    // The ledger the application shares: the default file and a capacity of 20,000.
    static std::shared_ptr<CacheUsageLedger> makeDefault();
    // "Pellix-Usage/cache-usage.json" in the application support folder; nothing when that
    // folder cannot be had.
    static std::optional<QString> defaultFileURL();

    const std::optional<QString> &fileURL() const { return m_fileURL; }
    int capacity() const { return m_capacity; }

    // Replaces an earlier entry of the message and saves; a usage without reads or writes is
    // not kept.
    void record(const llm::CacheUsage &usage, const QString &messageId, qint64 atMs);
    // All zeros when nothing was recorded.
    llm::CacheUsage usage(const QString &messageId) const;
    // Every recorded usage by message id, copied under the lock.
    QHash<QString, llm::CacheUsage> snapshot() const;
    // Moves on with every change of the entries, so readers can tell a stale copy.
    quint64 revision() const { return m_revision.load(); }
    // Forgets everything and deletes the file.
    void removeAll();

    int count() const;

private:
    struct Entry {
        llm::CacheUsage u;
        qint64 atMs = 0;
    };

    void loadLocked() const;
    void trimLocked();
    QByteArray encodeLocked() const;
    void saveLocked() const;

    std::optional<QString> m_fileURL;
    int m_capacity;
    mutable std::mutex m_lock;
    mutable QHash<QString, Entry> m_entries;
    mutable bool m_loaded = false;
    std::atomic<quint64> m_revision{0};
};

}  // namespace pellix::budget
