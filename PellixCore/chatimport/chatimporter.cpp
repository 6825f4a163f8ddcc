/*
 * Imports an export into the chat store, or, when commit is false, only counts what an import
 * would add. Both entry points go through runOffMain, which runs ChatImporter::run on a pool
 * thread; that starts a further thread to read the file. Records cross between the two through the
 * bounded RecordQueue, and only the run's thread touches the model context. Run gathers
 * conversations until a batch is full, and processBatch then compares them with the store, counts
 * them and saves. Each batch is saved by itself, so a later failure or cancellation loses only
 * what was not yet saved.
 */
#include "chatimport/chatimporter.h"

#include "async/poolwork.h"
#include "chatimport/chatarchivereader.h"
#include "platform/paths.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/predicate.h"
#include "text/counted.h"
#include "text/textutil.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <system_error>

namespace pellix::chatimport {

using store::Predicate;

namespace {

// Ids compared in one query at a time: a flat OR of this many stays well inside SQLite's depth.
constexpr int idsPerQuery = 100;

QString plural(qint64 n, const QString &word) { return text::counted(n, word); }

// Counts graphemes, not UTF-16 units, so an emoji or a letter with combining marks is not cut in
// half.
QString firstCharacters(const QString &text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count && finder.toNextBoundary() >= 0) ++seen;
    // The finder's position turns negative once it is moved past the end, which means the text has
    // fewer than count characters and is returned whole.
    if (finder.position() < 0) return text;
    return seen < count ? text : text.left(finder.position());
}

store::Date dateOfSeconds(double seconds) {
    // Beyond ±9e12 s (some 285,000 years) a date would not fit; such a value is held at the edge.
    const double clamped = std::clamp(seconds, -9.0e12, 9.0e12);
    // The clamp keeps the product at 9e18 microseconds, just under the 64-bit limit of about
    // 9.22e18.
    return store::Date(std::chrono::microseconds(std::llround(clamped * 1e6)));
}

// Which of ids are the `id` of an object of entity in the store (or pending in context).
std::expected<QSet<QString>, store::StoreError> existingIds(store::ModelContext &context,
                                                            const store::EntityDescription &entity, int idField,
                                                            const QStringList &ids) {
    QSet<QString> found;
    // 250 ids make three queries, of 100, 100 and 50. An empty list makes none and gives an empty
    // set.
    for (qsizetype from = 0; from < ids.size(); from += idsPerQuery) {
        std::vector<Predicate> any;
        for (qsizetype i = from; i < std::min<qsizetype>(ids.size(), from + idsPerQuery); ++i)
            any.push_back(Predicate::equal(QStringLiteral("id"), ids[i]));
        store::FetchSpec spec;
        spec.predicate = Predicate::anyOf(std::move(any));
        // Fetches just the id column, so each row has one value and front() is that id.
        auto rows = context.fetchColumns(entity, spec, {idField});
        if (!rows) return std::unexpected(rows.error());
        for (const auto &row : *rows)
            if (const auto *s = std::get_if<QString>(&row.front())) found.insert(*s);
    }
    return found;
}

// The state of one run. It is filled by position in ChatImporter::run, so the order of the first
// members matters there. options is borrowed and must outlive the run.
struct Run {
    const ChatImporter::Options *options;
    bool commit;
    std::stop_token stop;
    std::unique_ptr<store::ModelContext> context;
    ImportReport report;
    std::vector<ImportedConversation> pending;
    // Ids already counted as new in this run. A scan saves nothing, so the store could not reveal
    // a conversation that appears twice in the file.
    QSet<QString> seen;

    void createThread(const ImportedConversation &c, const QSet<QString> &takenMessageIds, QSet<QString> &batchMessageIds) {
        double date;
        // Falls back from the conversation's time to its first dated message and then to the
        // current time, which is in milliseconds and is divided down to seconds.
        if (c.createdAt > 0) date = c.createdAt;
        else {
            std::optional<double> first;
            for (const ImportedMessage &m : c.messages)
                if (m.createdAt) {
                    first = m.createdAt;
                    break;
                }
            date = first ? *first : double(options->nowMs ? options->nowMs() : QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        }
        auto thread = store::ChatThread::make(c.id, firstCharacters(c.title, 200), dateOfSeconds(date),
                                              store::ThreadMode::singleChat, std::nullopt);
        thread->setFolder(folder(c.source));
        context->insert(thread);
        double running = date;
        for (const ImportedMessage &m : c.messages) {
            // Gives undated messages a place in order: with a thread date of 100, two of them at
            // the start get 100.001 and 100.002.
            const double time = m.createdAt ? *m.createdAt : running + 0.001;
            running = time;
            const auto role = store::messageRoleFromRaw(m.roleRaw).value_or(store::MessageRole::user);
            // Ids come from the file: one already in the store, or met before in this run, would
            // make later look-ups by id find the wrong message.
            QString id = m.id;
            // The first set holds ids found in the store, the second those used earlier in this
            // batch, across all its threads. The id finally used is recorded, so a third repeat is
            // caught as well.
            if (takenMessageIds.contains(id) || batchMessageIds.contains(id)) id = text::makeUUIDString();
            batchMessageIds.insert(id);
            auto message = store::ChatMessage::make(id, role, m.text, dateOfSeconds(time));
            if (m.roleRaw == QLatin1String("assistant")) message->setProviderModel(m.model);
            context->insert(message);
            message->setThread(thread);
        }
    }

    // Sorts every pending conversation into exactly one of empty, already imported or new. Store
    // errors are thrown as StoreError and turned into a result by ChatImporter::run.
    void processBatch() {
        if (pending.empty()) return;
        QStringList ids;
        for (const ImportedConversation &c : pending) ids << c.id;
        auto existing = existingIds(*context, store::ChatThread::description(), store::ChatThread::fId, ids);
        if (!existing) throw existing.error();
        std::vector<const ImportedConversation *> created;
        for (const ImportedConversation &c : pending) {
            // These totals are added before any sorting, so they also include what empty and
            // already imported conversations left out.
            ++report.conversations;
            report.branchPointsSkipped += c.branchPointsSkipped;
            report.attachmentsNotImported += c.attachmentsNotImported;
            report.messagesSkipped += c.messagesSkipped;
            // Tested first, so an empty conversation is not entered in seen, and a later one with
            // the same id and real messages still counts as new.
            if (c.messages.isEmpty()) {
                ++report.emptyConversations;
                continue;
            }
            if (existing->contains(c.id)) {
                ++report.alreadyImported;
                continue;
            }
            if (seen.contains(c.id)) {
                ++report.alreadyImported;
                continue;
            }
            seen.insert(c.id);
            ++report.newConversations;
            report.messages += c.messages.size();
            // The pointers refer into pending, which must not change until it is cleared at the
            // end.
            if (commit) created.push_back(&c);
        }
        if (commit) {
            QStringList messageIds;
            for (const ImportedConversation *c : created)
                for (const ImportedMessage &m : c->messages) messageIds << m.id;
            // Saved batches are in the store, so this also finds ids used earlier in the run.
            auto taken = existingIds(*context, store::ChatMessage::description(), store::ChatMessage::fId, messageIds);
            if (!taken) throw taken.error();
            QSet<QString> batchMessageIds;
            for (const ImportedConversation *c : created) createThread(*c, *taken, batchMessageIds);
            // Has to come before pending is cleared and progress is reported, so that progress
            // covers only saved batches and a failed save leaves through the exception.
            auto saved = context->save();
            if (!saved) throw saved.error();
        }
        pending.clear();
        if (options->progress)
            options->progress(backup::BackupProgress{commit ? QStringLiteral("Importing") : QStringLiteral("Reading"),
                                                     int(std::min<qint64>(report.conversations + report.unreadable, INT_MAX)), 0});
    }
};

// Records read on a thread of their own while the run's thread writes the batches, so the
// unpacking and parsing overlap the store's commits. Bounded in records and in text, so memory
// stays near one batch's worth whatever the export holds.
class RecordQueue {
public:
    static constexpr std::size_t maxRecords = ChatImporter::batchSize;
    // 16 MiB, measured by the estimate in sizeOf.
    static constexpr qint64 maxBytes = 16 << 20;

    // The reader's side: false once the run has stopped taking records.
    bool push(ChatArchiveReader::Parsed record) {
        const qint64 size = sizeOf(record);
        std::unique_lock lock(m_mutex);
        // An empty queue takes a record of any size. Without that, a record estimated at 20 MiB
        // could never fit under maxBytes and the reader would wait forever.
        m_changed.wait(lock, [&] {
            return m_abandoned || m_records.empty() || (m_records.size() < maxRecords && m_bytes + size <= maxBytes);
        });
        if (m_abandoned) return false;
        m_bytes += size;
        m_records.push_back({std::move(record), size});
        m_changed.notify_all();
        return true;
    }
    // Sets the end mark and the error under one lock, so pop cannot see the end without its error.
    void finish(std::exception_ptr error) {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_error = std::move(error);
        m_changed.notify_all();
    }
    // The run's side: the next record, nothing at the end; the reader's failure is thrown here.
    std::optional<ChatArchiveReader::Parsed> pop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished || !m_records.empty(); });
        // Reached with an empty queue only after finish, so records queued before a failure are
        // handed out before the error is thrown.
        if (m_records.empty()) {
            if (m_error) std::rethrow_exception(m_error);
            return std::nullopt;
        }
        Entry entry = std::move(m_records.front());
        m_records.pop_front();
        m_bytes -= entry.size;
        m_changed.notify_all();
        return std::move(entry.record);
    }
    // Wakes a reader waiting in push, which then returns false. After a normal end it has no
    // effect on the reader.
    void abandon() {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
        m_records.clear();
        m_changed.notify_all();
    }

private:
    struct Entry {
        ChatArchiveReader::Parsed record;
        qint64 size;
    };
    // A rough estimate: two bytes per UTF-16 unit of text and id, plus fixed amounts per message
    // and record. One message with 1000 units of text and a 44-unit id gives 256 + 2088 + 64 =
    // 2408; an unreadable record counts as 256.
    static qint64 sizeOf(const ChatArchiveReader::Parsed &record) {
        qint64 size = 256;
        if (record.conversation)
            for (const ImportedMessage &m : record.conversation->messages) size += 2 * (m.text.size() + m.id.size()) + 64;
        return size;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_records;
    qint64 m_bytes = 0;
    bool m_finished = false, m_abandoned = false;
    std::exception_ptr m_error;
};

// Thrown inside the reader when the run has stopped taking records; never leaves the thread.
struct ReaderAbandoned {};

}  // namespace

// The new chats and their messages are named even at zero, the other counts only above zero.
// messagesSkipped does not appear.
QString ImportReport::summary() const {
    QStringList parts;
    parts << plural(newConversations, QStringLiteral("new chat")) + QStringLiteral(" with ") +
                 plural(messages, QStringLiteral("message"));
    if (alreadyImported > 0) parts << QLocale().toString(alreadyImported) + QStringLiteral(" already imported");
    if (emptyConversations > 0) parts << QLocale().toString(emptyConversations) + QStringLiteral(" empty");
    if (unreadable > 0) parts << QLocale().toString(unreadable) + QStringLiteral(" could not be read");
    if (attachmentsNotImported > 0)
        parts << plural(attachmentsNotImported, QStringLiteral("image or file attachment")) + QStringLiteral(" not included");
    if (branchPointsSkipped > 0)
        parts << plural(branchPointsSkipped, QStringLiteral("edited or regenerated alternative")) +
                     QStringLiteral(" not imported");
    return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

QString ChatImportFailure::message() const {
    return std::visit(
        [](const auto &e) -> QString {
            using E = std::decay_t<decltype(e)>;
            // The test must be made at compile time, because the error types have different
            // members. The last branch takes whatever remains and needs a text member.
            if constexpr (std::is_same_v<E, ImportError>) return e.errorDescription();
            else if constexpr (std::is_same_v<E, backup::BackupError>) return e.message();
            else if constexpr (std::is_same_v<E, store::StoreError>) return e.message();
            else return e.text;
        },
        error);
}

// Blocks until the import ends, so runOffMain calls it from the pool. Failures of the four kinds
// caught below come back as a result instead of an exception.
ImportResult ChatImporter::run(const QString &path, const std::shared_ptr<store::ModelContainer> &container,
                               const Options &options, bool commit, std::stop_token stop) {
    auto context = container->makeContext();
    if (!context) return std::unexpected(ChatImportFailure{context.error()});
    Run run{&options, commit, stop, std::move(*context), {}, {}, {}};
    run.pending.reserve(batchSize);
    const QString parent =
        options.workingParent.isEmpty() ? platform::DataFolders::workingCache() : options.workingParent;
    // A failure drops the run's context, and with it every unsaved insert; saved batches stay.
    // The reader ends (its working folder removed) before the run returns, whichever way.
    RecordQueue queue;
    // The lambda holds references to locals of this function, which is sound only because the
    // thread is joined before they go.
    std::thread reader([&queue, &path, &options, &parent] {
        std::exception_ptr error;
        try {
            ChatArchiveReader::forEachConversation(
                path, options.limits,
                [&](ChatArchiveReader::Parsed parsed) {
                    // The exception is the way out of forEachConversation, which offers the
                    // handler no return value to stop it with.
                    if (!queue.push(std::move(parsed))) throw ReaderAbandoned{};
                },
                parent);
        } catch (const ReaderAbandoned &) {
        } catch (...) {
            // An exception leaving a std::thread would end the process, so it is kept here and
            // thrown again on the run's thread by pop.
            error = std::current_exception();
        }
        // Must run on every path, since pop waits until a record or this call arrives.
        queue.finish(error);
    });
    // Declared after queue and reader, so it is destroyed before them on any return. Abandoning
    // comes before joining: a reader blocked on a full queue would otherwise never finish.
    struct Join {
        RecordQueue &queue;
        std::thread &reader;
        ~Join() {
            queue.abandon();
            reader.join();
        }
    } join{queue, reader};
    try {
        for (;;) {
            auto parsed = queue.pop();
            if (!parsed) break;
            // Checked for each record, and not while a batch is being written, so a stop takes
            // effect between batches and drops the pending conversations.
            if (run.stop.stop_requested()) throw ImportError::cancelled();
            if (parsed->isUnreadable()) {
                ++run.report.unreadable;
                continue;
            }
            // The first readable record sets the source for the whole report.
            if (!run.report.source) run.report.source = parsed->conversation->source;
            run.pending.push_back(std::move(*parsed->conversation));
            if (qsizetype(run.pending.size()) >= batchSize) run.processBatch();
        }
        // Handles the last, partly filled batch; with nothing pending it returns at once.
        run.processBatch();
    } catch (const ImportError &e) {
        return std::unexpected(ChatImportFailure{e});
    } catch (const backup::BackupError &e) {
        return std::unexpected(ChatImportFailure{e});
    } catch (const store::StoreError &e) {
        return std::unexpected(ChatImportFailure{e});
    } catch (const std::system_error &e) {
        return std::unexpected(ChatImportFailure{SystemFileError{e.code().value(), QString::fromStdString(e.what())}});
    }
    return run.report;
}

namespace {

// The parameters are taken by value because the coroutine can outlive the caller's variables while
// it is suspended.
QCoro::Task<ImportResult> runOffMain(QString path, std::shared_ptr<store::ModelContainer> container,
                                     ChatImporter::Options options, bool commit, std::stop_token stop) {
    // The run has its own stop source: the caller's stop reaches it through the callback.
    auto source = std::make_shared<std::stop_source>();
    // Lives in the coroutine's frame, so it forwards a stop until the awaited work is done. If the
    // stop was requested earlier, the callback runs right here.
    std::stop_callback forward(stop, [source] { source->request_stop(); });
    // The work holds its own copies and a share in the stop source, so it does not depend on this
    // frame for them.
    std::function<ImportResult()> work = [path, container, options = std::move(options), commit, source] {
        return ChatImporter::run(path, container, options, commit, source->get_token());
    };
    auto running = async::onPool<ImportResult>(std::move(work));
    co_return co_await std::move(running);
}

}  // namespace

// With commit false the same reading and sorting run, but processBatch neither looks up message
// ids nor creates or saves anything.
QCoro::Task<ImportResult> ChatImporter::scan(QString path, std::shared_ptr<store::ModelContainer> container,
                                             Options options, std::stop_token stop) {
    auto running = runOffMain(std::move(path), std::move(container), std::move(options), false, stop);
    co_return co_await std::move(running);
}

// Reads the file anew and compares with the store as it is now, so its counts can differ from
// those of an earlier scan.
QCoro::Task<ImportResult> ChatImporter::importChats(QString path, std::shared_ptr<store::ModelContainer> container,
                                                    Options options, std::stop_token stop) {
    auto running = runOffMain(std::move(path), std::move(container), std::move(options), true, stop);
    co_return co_await std::move(running);
}

}  // namespace pellix::chatimport
