#pragma once

#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::store {
class ModelContainer;
class WriteHookRegistration;
}  // namespace pellix::store

namespace pellix::budget {

// The running tally of what was spent, kept in the store's file ("SpendTally": token sums per
// bucket, kind, provider and model; kind 0 a message with a provider, 1 one without, 2 a run).
// A write hook of the store keeps it in step within the transaction of every save, edit and
// delete of a message or run (a thread's messages deleted with it included). Each table has a
// mark: rows up to it are in the tally, newer ones are read by the reader as they are (at most
// foldRows of them), so appending a message writes nothing to the tally; the save that takes
// the newer rows past foldRows folds them in and moves the mark, in its own transaction.
// Every time zone's month starts on a quarter-hour within 14 hours of the start of a UTC
// month, so the tally keeps quarter-hours within 15 hours of those and one bucket for the rest
// of each month: it answers any zone's month exactly.
// What the hook cannot see (another process, an older build, SQL of one's own) is caught when
// the tally is installed: it is compared with the rows then and filled afresh where they differ.
class SpendTally {
public:
    static constexpr qint64 slotMicroseconds = 15 * 60 * 1'000'000LL;
    static constexpr qint64 edgeSeconds = 15 * 3600;
    // Rows saved after a table's mark are read as they are; this many fold into the tally.
    static constexpr qint64 foldRows = 256;

    // The bucket of a moment (µs since 1970), named by its first quarter-hour: "slot >= the
    // month's first quarter-hour" takes exactly the month.
    static qint64 bucketOf(qint64 us);
    // Whether the tally holds the spend since startMs exactly.
    static bool canAnswer(qint64 startMs);

    // The tally of the container's file, shared in this process; its hook stays registered
    // while anyone holds it.
    static std::shared_ptr<SpendTally> of(store::ModelContainer &container);
    ~SpendTally();

    // Sets the tally up where it is missing (dropping what an older version left), then
    // compares it with the rows and fills it afresh where they differ, once per registration
    // of the hook; rebuild fills it afresh now. False when the file cannot take it.
    bool install(bool rebuild = false);

    // The ids of messages whose priced values a save in this process changed, numbered from 1;
    // the oldest go past a bound, and a reader that fell behind them is told (intact false).
    struct Changes {
        qint64 highest = 0;
        bool intact = false;
        std::vector<QString> ids;
    };
    Changes changesSince(std::optional<qint64> seen) const;
    qint64 lastChange() const;

    struct ChangeLog {
        static constexpr size_t bound = 4096;
        mutable std::mutex lock;
        std::deque<QString> ids;
        qint64 first = 1;  // the number of ids.front()
        void append(std::vector<QString> added);
    };

private:
    explicit SpendTally(QString path);

    QString m_path;
    std::shared_ptr<ChangeLog> m_log = std::make_shared<ChangeLog>();
    std::unique_ptr<store::WriteHookRegistration> m_registration;
    std::mutex m_installLock;
    bool m_checked = false;
};

}  // namespace pellix::budget
