#pragma once

#include "meetings/meetingrecord.h"

#include <QString>

#include <expected>
#include <optional>
#include <vector>

namespace pellix::meetings {

// Every meeting as one private folder of plain files, named by the meeting's id: its record
// ("meeting.json") and its recording ("audio.m4a"). No state beyond the root; any thread.
// Only ids of the recorder's UUID form name a folder: anything else (a restored "../..", an
// empty id) is refused, so no call can reach outside the meetings folder.
class MeetingStore {
public:
    static inline const QString recordFile = QStringLiteral("meeting.json");
    static inline const QString audioFile = QStringLiteral("audio.m4a");

    explicit MeetingStore(QString directory) : m_directory(std::move(directory)) {}
    // "meetings" beside the main store file, else in the application's support folder.
    static QString defaultDirectory(const std::optional<QString> &storeFile);

    const QString &directory() const { return m_directory; }

    static bool isValidId(const QString &id);
    std::optional<QString> folder(const QString &id) const;
    std::optional<QString> audioURL(const QString &id) const;

    // Folder 0700, file 0600 replaced in one step; the error is a sentence.
    std::expected<void, QString> save(const MeetingRecord &record) const;
    std::optional<MeetingRecord> load(const QString &id) const;
    // Newest first; skips what does not read, and a record whose id is not its folder's name.
    std::vector<MeetingRecord> loadAll() const;
    void remove(const QString &id) const;
    qint64 audioFileSize(const QString &id) const;
    std::vector<QString> storedIds() const;
    // Puts a staged "meeting.json" in place (it is used up); the audio stays.
    std::expected<void, QString> installStaged(const QString &stagedFile, const QString &id) const;

private:
    QString m_directory;
};

}  // namespace pellix::meetings
