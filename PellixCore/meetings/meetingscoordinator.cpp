/*
 * Keeps an in-memory list of the stored meetings and takes a record through filing, summarising
 * and reminders. Edits follow one pattern: `meeting` hands out a copy, the caller changes it, and
 * `save` writes it to the store, puts it back into the list and signals the change. Filing runs as
 * a cancellable task per meeting id, held in `m_filing`, while summaries and reminders run inside
 * the coroutine that asked for them. This object can be destroyed during a wait, so code that
 * resumes checks a QPointer before touching members.
 */
#include "meetings/meetingscoordinator.h"

#include "meetings/duedate.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace pellix::meetings {

MeetingsCoordinator::MeetingsCoordinator(MeetingStore store, Services services, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_services(std::move(services)) {
    if (!m_services.now) m_services.now = [] { return QDateTime::currentDateTime(); };
    m_meetings = m_store.loadAll();
}

// Cancels the filings without waiting for them. One that resumes later sees its stop request and
// ends before it touches this object.
MeetingsCoordinator::~MeetingsCoordinator() {
    for (auto &[id, task] : m_filing) task.cancel();
}

// Set by a failed `summarise`, and kept until a later run for the same id gets as far as asking
// the model.
std::optional<QString> MeetingsCoordinator::lastError(const QString &id) const {
    const auto it = m_lastError.find(id);
    if (it == m_lastError.end()) return std::nullopt;
    return it->second;
}

void MeetingsCoordinator::reload() {
    m_meetings = m_store.loadAll();
    Q_EMIT changed();
}

std::optional<MeetingRecord> MeetingsCoordinator::meeting(const QString &id) const {
    for (const MeetingRecord &m : m_meetings)
        if (m.id == id) return m;
    return std::nullopt;
}

void MeetingsCoordinator::save(const MeetingRecord &record) {
    (void)m_store.save(record);
    const auto it = std::find_if(m_meetings.begin(), m_meetings.end(), [&](const MeetingRecord &m) { return m.id == record.id; });
    if (it != m_meetings.end())
        *it = record;
    else
        m_meetings.insert(m_meetings.begin(), record);
    // A replaced record may carry another creation time, so the sort runs in both cases. It is
    // stable: a new record, inserted at the front, stays ahead of one with the same time.
    std::stable_sort(m_meetings.begin(), m_meetings.end(),
                     [](const MeetingRecord &a, const MeetingRecord &b) { return a.createdAt > b.createdAt; });
    Q_EMIT changed();
}

// The title is part of the source name and of the filed text, so a rename has to file the meeting
// again.
void MeetingsCoordinator::rename(const QString &id, const QString &title) {
    auto record = meeting(id);
    if (!record) return;
    record->title = title;
    fileAndSave(*record);
}

void MeetingsCoordinator::renameSpeaker(const QString &meetingId, int turn, const QString &name) {
    auto record = meeting(meetingId);
    if (!record) return;
    const QString trimmed = text::trimmedBlanks(name);
    // A blank name erases the turn's entry instead of storing an empty one.
    if (trimmed.isEmpty())
        record->speakerNames.erase(turn);
    else
        record->speakerNames[turn] = trimmed;
    fileAndSave(*record);
}

// The first save makes the meeting findable by id, which the filing task needs for its write-back.
// The second stores the knowledge base id and source name that filing put into this copy, without
// waiting for the import.
void MeetingsCoordinator::fileAndSave(MeetingRecord record) {
    save(record);
    fileInKnowledgeBase(record);
    save(record);
}

QCoro::Task<void> MeetingsCoordinator::remove(QString id) {
    auto record = meeting(id);
    if (!record) co_return;
    QPointer<MeetingsCoordinator> self(this);
    // A filing still importing would put the text back after the source is removed.
    if (const auto it = m_filing.find(id); it != m_filing.end()) {
        const async::TaskHandle filing = it->second;
        filing.cancel();
        co_await filing.waitUntilDone();
        if (!self) co_return;
    }
    // The record may have been saved again during the wait, with new memory ids or another source
    // name; cleaning up from the first copy could miss them.
    if (auto current = meeting(id)) record = current;
    if (!record->memoryEntryIds.isEmpty() && m_services.forgetMemories) m_services.forgetMemories(record->memoryEntryIds);
    if (record->knowledgeBaseId && record->knowledgeSourceName && m_services.knowledgeBaseExists &&
        m_services.knowledgeBaseExists(*record->knowledgeBaseId) && m_services.removeSource)
        m_services.removeSource(*record->knowledgeSourceName, *record->knowledgeBaseId);
    m_store.remove(id);
    std::erase_if(m_meetings, [&](const MeetingRecord &m) { return m.id == id; });
    Q_EMIT changed();
}

// The record is stored first because `summarise` takes just the id and looks the meeting up. The
// import is not awaited, so it can overlap with the summary.
QCoro::Task<void> MeetingsCoordinator::process(MeetingRecord record, QString providerId, QString model) {
    fileAndSave(record);
    auto summarising = summarise(record.id, providerId, model);
    co_await std::move(summarising);
}

// An unknown id, or one already being summarised, returns at once. The id stays in `m_summarising`
// until the memories are done too, and each return after the insert takes it out unless this
// object is gone; an id left behind would block later summaries of that meeting.
QCoro::Task<void> MeetingsCoordinator::summarise(QString id, QString providerId, QString model) {
    const auto record = meeting(id);
    if (!record) co_return;
    if (m_summarising.contains(id)) co_return;
    const bool anyFinal = std::any_of(record->segments.begin(), record->segments.end(),
                                      [](const TranscriptSegment &s) { return s.isFinal; });
    if (!anyFinal) {
        m_lastError[id] = nothingTranscribed;
        Q_EMIT changed();
        co_return;
    }
    m_summarising.insert(id);
    m_lastError.erase(id);
    Q_EMIT changed();
    QPointer<MeetingsCoordinator> self(this);
    std::optional<MeetingSummary> summary;
    QString failure;
    try {
        auto asking = MeetingSummariser::summarise(*record, providerId, model, m_services.completion);
        summary = co_await std::move(asking);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self) co_return;
    if (!summary) {
        m_lastError[id] = summaryFailedPrefix + failure;
        m_summarising.erase(id);
        Q_EMIT changed();
        co_return;
    }
    // A rename or a filing may have saved the meeting while the model was answering. The summary
    // goes into the current record, as writing back the copy from the start would undo those
    // changes.
    auto current = meeting(id);
    if (!current) {
        m_summarising.erase(id);
        Q_EMIT changed();
        co_return;
    }
    current->summary = *summary;
    save(*current);
    auto remembering = rememberSummary(*current);
    const QStringList ids = co_await std::move(remembering);
    if (!self) co_return;
    if (auto again = meeting(id)) {
        again->memoryEntryIds = ids;
        save(*again);
    }
    m_summarising.erase(id);
    Q_EMIT changed();
}

QStringList MeetingsCoordinator::memoryFacts(const MeetingRecord &record) {
    QStringList facts;
    if (!record.summary) return facts;
    const QLocale locale;
    const QDateTime created = record.createdAt.toLocalTime();
    // The multi-argument `arg` fills the placeholders in one pass, so a title containing "%2" is
    // kept as typed and not replaced by the date.
    facts << QStringLiteral("Meeting \"%1\" (%2): %3")
                 .arg(record.title, locale.toString(created.date(), QStringLiteral("d MMM yyyy")) + QStringLiteral(", ") +
                                        locale.toString(created.time(), QLocale::ShortFormat),
                      record.summary->summary);
    for (const QString &d : record.summary->decisions) facts << QStringLiteral("Decision from \"%1\": %2").arg(record.title, d);
    return facts;
}

// Returns the ids that are to replace the meeting's list. Entries of an earlier summary are
// forgotten first, so summarising twice does not pile up memories. Of three facts, one already
// known and one that throws, a single id comes back.
QCoro::Task<QStringList> MeetingsCoordinator::rememberSummary(MeetingRecord record) {
    if (!record.summary) co_return record.memoryEntryIds;
    if (!record.memoryEntryIds.isEmpty() && m_services.forgetMemories) m_services.forgetMemories(record.memoryEntryIds);
    QStringList ids;
    if (!m_services.remember) co_return ids;
    QPointer<MeetingsCoordinator> self(this);
    for (const QString &fact : memoryFacts(record)) {
        chat::MemoryStoreRequest request;
        request.text = fact;
        request.agentName = knowledgeBaseName;
        request.tags = {QStringLiteral("meeting")};
        request.category = QStringLiteral("meeting");
        request.importance = 0.7;
        try {
            auto storing = m_services.remember(request);
            const std::optional<QString> made = co_await std::move(storing);
            if (made) ids << *made;
        } catch (const std::exception &e) {
            // A fact that cannot be stored is left out; the rest still are.
            qWarning("A meeting's memory was not stored: %s", e.what());
        }
        if (!self) co_return ids;
    }
    co_return ids;
}

QString MeetingsCoordinator::sourceName(const MeetingRecord &record) const {
    // The id keeps apart meetings of one day and title, which would otherwise share chunks.
    return QLocale().toString(record.createdAt.toLocalTime().date(), QStringLiteral("d MMM yyyy")) +
           QStringLiteral(" \u2014 ") + record.title + QStringLiteral(" \u00B7 ") + record.id;
}

QString MeetingsCoordinator::filedText(const MeetingRecord &record) {
    QString out = record.title + QLatin1Char('\n') +
                  QLocale().toString(record.createdAt.toLocalTime(), QLocale::ShortFormat) + QStringLiteral("\n\n");
    if (record.summary) out += QStringLiteral("Summary: ") + record.summary->summary + QStringLiteral("\n\n");
    return out + record.transcriptText();
}

void MeetingsCoordinator::fileInKnowledgeBase(MeetingRecord &record) {
    if (!m_services.meetingsKnowledgeBase || !m_services.importText) return;
    const QString kbId = m_services.meetingsKnowledgeBase();
    if (kbId.isEmpty()) return;
    const QString name = sourceName(record);
    // A source is found by its name, so after a title change the old text would stay beside the
    // new one unless it is removed here.
    if (record.knowledgeSourceName && *record.knowledgeSourceName != name && m_services.removeSource)
        m_services.removeSource(*record.knowledgeSourceName, kbId);
    const QString text = filedText(record);
    const QString id = record.id;
    QPointer<MeetingsCoordinator> self(this);
    if (const auto it = m_filing.find(id); it != m_filing.end()) it->second.cancel();
    auto import = m_services.importText;
    m_filing[id] = async::spawnOnMain([self, import, text, name, kbId, id](std::stop_token stop) -> QCoro::Task<void> {
        if (stop.stop_requested()) co_return;
        auto importing = import(text, name, kbId, stop);
        co_await std::move(importing);
        // A cancelled filing must not write back: a newer one may have set another source name, or
        // `remove` may be waiting to delete the meeting.
        if (stop.stop_requested() || !self) co_return;
        auto record = self->meeting(id);
        if (!record) co_return;
        record->knowledgeBaseId = kbId;
        record->knowledgeSourceName = name;
        self->save(*record);
    });
    // Set before the import ends, so `remove` knows which source to take out even when the filing
    // was cut short. The caller has to save the record.
    record.knowledgeBaseId = kbId;
    record.knowledgeSourceName = name;
}

// Waits for one filing at a time and reads the map anew after each, so a filing started meanwhile
// is waited for too. The handle is copied because its map entry may be replaced during the wait.
QCoro::Task<void> MeetingsCoordinator::waitUntilIdle() {
    QPointer<MeetingsCoordinator> self(this);
    while (self) {
        std::erase_if(m_filing, [](const auto &entry) { return entry.second.isDone(); });
        if (m_filing.empty()) co_return;
        const async::TaskHandle next = m_filing.begin()->second;
        co_await next.waitUntilDone();
    }
}

QCoro::Task<void> MeetingsCoordinator::quiesce() {
    for (auto &[id, task] : m_filing) task.cancel();
    auto waiting = waitUntilIdle();
    co_await std::move(waiting);
}

// `item` points into this coroutine's own copy of the record, so it stays valid over the wait even
// if the list changes.
QCoro::Task<std::optional<QString>> MeetingsCoordinator::createReminder(QString meetingId, QString actionId) {
    const auto record = meeting(meetingId);
    const MeetingSummary::ActionItem *item = nullptr;
    if (record && record->summary)
        for (const auto &i : record->summary->actionItems)
            if (i.id == actionId) {
                item = &i;
                break;
            }
    if (!item || !m_services.createReminder) co_return actionNotFound;
    QString notes = QStringLiteral("From meeting \"%1\"").arg(record->title);
    if (item->owner) notes += QStringLiteral(" \u00B7 owner: ") + *item->owner;
    std::optional<QString> due;
    // A phrase that does not parse leaves the reminder without a due date instead of failing it. A
    // parsed time is sent in UTC: 15:00 at UTC+2 ends in T13:00:00Z.
    if (item->due)
        if (const auto at = parseDuePhrase(*item->due, m_services.now())) due = at->toUTC().toString(Qt::ISODate);
    QPointer<MeetingsCoordinator> self(this);
    auto asking = m_services.createReminder(item->title, due, notes);
    const QString answer = co_await std::move(asking);
    if (!self) co_return std::nullopt;
    // The text test is a cheap first filter; parsing then extracts the message. An answer that
    // does not parse, or whose error is not a string, gives the general message.
    if (answer.contains(QStringLiteral("\"error\""))) {
        const QByteArray utf8 = answer.toUtf8();
        const auto parsed = text::readJson(std::string_view(utf8.constData(), size_t(utf8.size())));
        if (parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_string())
            co_return QString::fromStdString((*parsed)["error"].get<std::string>());
        co_return reminderFailed;
    }
    // A new summary may have replaced the action items during the wait, so the item is looked up
    // by id again. If it is gone, the call still reports success and no flag is set.
    if (auto current = meeting(meetingId); current && current->summary) {
        for (auto &i : current->summary->actionItems)
            if (i.id == actionId) {
                i.reminderCreated = true;
                save(*current);
                break;
            }
    }
    co_return std::nullopt;
}

}  // namespace pellix::meetings
