#pragma once

#include "async/taskhandle.h"
#include "chat/memoryservices.h"
#include "meetings/meetingstore.h"
#include "meetings/meetingsummariser.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace pellix::meetings {

// The one owner of the stored meetings once recorded: the list newest first, mirrored into the
// store; summaries through the model; and the follow-up: the text filed in the "Meetings"
// knowledge base, the summary and decisions kept as memories, action items as reminders. UI
// thread only. A write-back after a wait looks the meeting up again and is dropped when it is gone.
class MeetingsCoordinator : public QObject {
    Q_OBJECT
public:
    static inline const QString knowledgeBaseName = QStringLiteral("Meetings");
    static inline const QString nothingTranscribed = QStringLiteral("Nothing was transcribed, so there is nothing to summarise.");
    static inline const QString summaryFailedPrefix = QStringLiteral("Summary failed: ");
    static inline const QString actionNotFound = QStringLiteral("Action item not found.");
    static inline const QString reminderFailed = QStringLiteral("Couldn't create the reminder.");

    // What the coordinator asks of the rest of the app.
    struct Services {
        MeetingSummariser::Completion completion;
        // The "Meetings" knowledge base's id, found by its exact name or made.
        std::function<QString()> meetingsKnowledgeBase;
        std::function<bool(const QString &knowledgeBaseId)> knowledgeBaseExists;
        // Replaces the source's chunks once all are embedded; stops at the token.
        std::function<QCoro::Task<void>(QString text, QString sourceName, QString knowledgeBaseId, std::stop_token stop)>
            importText;
        std::function<void(const QString &sourceName, const QString &knowledgeBaseId)> removeSource;
        // The id of an entry the fact made; nothing when it was known already or merged into
        // an earlier memory (that entry is not the meeting's to delete). Throws on failure.
        std::function<QCoro::Task<std::optional<QString>>(chat::MemoryStoreRequest request)> remember;
        std::function<void(const QStringList &entryIds)> forgetMemories;
        // The reminder tool's JSON answer.
        std::function<QCoro::Task<QString>(QString title, std::optional<QString> dueISO, QString notes)> createReminder;
        std::function<QDateTime()> now;  // none: the system clock
    };

    MeetingsCoordinator(MeetingStore store, Services services, QObject *parent = nullptr);
    ~MeetingsCoordinator() override;

    const std::vector<MeetingRecord> &meetings() const { return m_meetings; }
    bool isSummarising(const QString &id) const { return m_summarising.contains(id); }
    std::optional<QString> lastError(const QString &id) const;
    const MeetingStore &store() const { return m_store; }

    void reload();
    std::optional<MeetingRecord> meeting(const QString &id) const;
    void save(const MeetingRecord &record);
    void rename(const QString &id, const QString &title);
    void renameSpeaker(const QString &meetingId, int turn, const QString &name);
    // Stops the meeting's filing first, so no text of it is left in the knowledge base.
    QCoro::Task<void> remove(QString id);
    // After a recording: save, file, save, summarise.
    QCoro::Task<void> process(MeetingRecord record, QString providerId, QString model);
    // Without a model to ask: save, file, save.
    void fileAndSave(MeetingRecord record);
    QCoro::Task<void> summarise(QString id, QString providerId, QString model);
    // Nothing on success, else the message to show.
    QCoro::Task<std::optional<QString>> createReminder(QString meetingId, QString actionId);
    void fileInKnowledgeBase(MeetingRecord &record);

    QCoro::Task<void> waitUntilIdle();
    QCoro::Task<void> quiesce();

    QString sourceName(const MeetingRecord &record) const;
    static QString filedText(const MeetingRecord &record);
    static QStringList memoryFacts(const MeetingRecord &record);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<QStringList> rememberSummary(MeetingRecord record);

    MeetingStore m_store;
    Services m_services;
    std::vector<MeetingRecord> m_meetings;
    std::set<QString> m_summarising;
    std::map<QString, QString> m_lastError;
    // The running filing of each meeting; a new one replaces (cancels) the previous.
    std::map<QString, async::TaskHandle> m_filing;
};

}  // namespace pellix::meetings
