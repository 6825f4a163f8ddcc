#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellix::local {

// The resume data of interrupted downloads, one file per id: "<id>.resume", every character of
// the id that is not a letter, a digit, "-", "." or "_" written as "_". Shared by the model
// downloads of every kind. Writes never fail the caller.
class DownloadResumeStore {
public:
    // Without a folder: "LocalModelResume" under the caches folder (the temporary folder when
    // there is none). Nothing is created until something is saved.
    explicit DownloadResumeStore(std::optional<QString> directory = std::nullopt);

    const QString &directory() const { return m_directory; }
    QString fileName(const QString &id) const;
    QString filePath(const QString &id) const;

    void save(const QByteArray &data, const QString &id) const;
    std::optional<QByteArray> load(const QString &id) const;
    void clear(const QString &id) const;

private:
    QString m_directory;
};

}  // namespace pellix::local
