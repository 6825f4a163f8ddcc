#pragma once

#include "research/researchreport.h"

#include <expected>
#include <optional>

namespace pellix::research {

// One JSON file per report, named after its id, directly in one folder.
class ResearchStore {
public:
    // Larger files are skipped unread: no report comes near it.
    static constexpr qint64 maxFileBytes = 16ll << 20;

    explicit ResearchStore(QString directory) : m_directory(std::move(directory)) {}

    // "research" beside the store file; in the application's folder when there is none.
    static QString defaultDirectory(const std::optional<QString> &storeFile);

    // Only a UUID names a file, so an id read from a file cannot reach outside the folder.
    static bool isReportId(const QString &id);

    const QString &directory() const { return m_directory; }

    std::expected<void, QString> save(const ResearchReport &report) const;
    std::optional<ResearchReport> load(const QString &id) const;
    void remove(const QString &id) const;
    // Every readable report of the folder, latest first.
    QList<ResearchReport> loadAll() const;

private:
    QString filePath(const QString &id) const;
    static std::optional<ResearchReport> readFile(const QString &path);

    QString m_directory;
};

}  // namespace pellix::research
