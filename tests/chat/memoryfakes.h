/*
 * Fakes for testing chat memory: a store and an extractor that record their calls and answer from
 * public fields the test sets beforehand, plus a capture of the chat log. Both services note a
 * call's arguments before they wait, fail or answer, so a test can look at a call that is still
 * held. Pointing the extractor's events at the store's events list puts stores and stopped
 * extractions into one sequence, which lets a test check their order. The log capture works
 * through a process-wide Qt message handler and is tied to its object's lifetime.
 */
#pragma once

#include "async/asyncevent.h"
#include "async/sleep.h"
#include "chat/memoryservices.h"

#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <set>
#include <stdexcept>
#include <tuple>

namespace pellix::chat::memorytest {

// The store request a test expects; neither pinned nor user-created.
inline MemoryStoreRequest expectedStore(const QString &text, const QString &agent, const QStringList &tags,
                                        const QString &category, double importance,
                                        const std::optional<QString> &summary, qint64 epoch) {
    MemoryStoreRequest r;
    r.text = text;
    // The thread id is fixed, so a request built here equals a recorded one only when the test's
    // own thread is also called T1.
    r.threadId = QStringLiteral("T1");
    r.agentName = agent;
    r.tags = tags;
    r.category = category;
    r.importance = importance;
    r.summary = summary;
    r.unlessClearedSince = epoch;
    return r;
}

// Long-term memory that records every call. Each store bumps the clear epoch, as a clear
// during the turn would.
class RecordingMemory final : public LongTermMemory {
public:
    QCoro::Task<std::vector<MemorySearchResult>> search(MemorySearchQuery, std::stop_token) override {
        co_return std::vector<MemorySearchResult>{};
    }
    bool autoStoreEnabled() const override { return autoStore; }
    qint64 clearEpoch() const override { return epoch; }
    // The result depends on the number of calls so far, not on the arguments: the first call gives
    // 0.25, the second 0.5. A test can therefore tell which computation a stored importance came
    // from.
    double computeImportance(const QString &text, const QStringList &tags, const QString &category,
                             bool isUserCreated) const override {
        importanceCalls.emplace_back(text, tags, category, isUserCreated);
        return 0.25 * double(importanceCalls.size());
    }
    QCoro::Task<void> storeWithDedup(MemoryStoreRequest request, QPointer<store::ModelContext> context,
                                     std::stop_token) override {
        // Taken before the push, so indexes start at 0: failingStores = {1} makes the second store
        // fail and lets the others through.
        const qsizetype index = qsizetype(stores.size());
        stores.push_back(request);
        // A QPointer turns null once its object is destroyed, so a test reading this entry later
        // must keep the context alive.
        contexts.push_back(context);
        events.append(QStringLiteral("store"));
        ++epoch;
        // Thrown last, so a failing store is still recorded, still adds its event and still moves
        // the epoch. The awaiting caller sees the exception.
        if (failingStores.contains(index)) throw std::runtime_error(failure.toStdString());
        co_return;
    }

    bool autoStore = true;
    qint64 epoch = 0;
    std::set<qsizetype> failingStores;
    QString failure = QStringLiteral("embedding provider not allowed");
    // Mutable because computeImportance is const in the interface yet has to record its arguments.
    mutable std::vector<std::tuple<QString, QStringList, QString, bool>> importanceCalls;
    std::vector<MemoryStoreRequest> stores;
    std::vector<QPointer<store::ModelContext>> contexts;
    QStringList events;
};

// Extraction and summaries on a script. A held call waits until released or stopped.
class ScriptedExtraction final : public FactExtracting {
public:
    struct FactsCall {
        QString userMessage;
        QString assistantResponse;
        std::optional<QString> provider;
    };
    struct SummaryCall {
        std::vector<std::pair<QString, QString>> messages;
        QString threadTitle;
        std::optional<QString> provider;
    };

    bool smartExtractionEnabled() const override { return smart; }
    QCoro::Task<std::vector<ExtractedFact>> extractFacts(QString userMessage, QString assistantResponse,
                                                         std::optional<QString> provider,
                                                         std::stop_token stop) override {
        factsCalls.push_back({userMessage, assistantResponse, provider});
        if (holdFacts) {
            const std::chrono::milliseconds forever = std::chrono::hours(1);
            // Ends early once stop is requested. The hour merely has to outlast the test; the
            // stopped call then notes its event and returns no facts instead of throwing.
            co_await async::sleepFor(forever, stop);
            if (events) events->append(QStringLiteral("extraction stopped"));
            co_return std::vector<ExtractedFact>{};
        }
        std::vector<ExtractedFact> answer = facts;  // g++ 12 would move the member out
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> summarizeThread(std::vector<std::pair<QString, QString>> messages,
                                                        QString threadTitle, std::optional<QString> provider,
                                                        std::stop_token stop) override {
        summaryCalls.push_back({messages, threadTitle, provider});
        // Runs after the call is recorded and before any hold or answer, so a test can change
        // state at exactly this point of the turn.
        if (onSummarize) onSummarize();
        // This hold does not look at the stop token: a test that sets holdSummary has to signal
        // release, or the coroutine stays suspended.
        if (holdSummary) {
            auto released = release.wait();
            co_await std::move(released);
        }
        (void)stop;
        std::optional<QString> answer = summary;  // g++ 12 would move the member out
        co_return answer;
    }

    bool smart = true;
    std::vector<ExtractedFact> facts;
    bool holdFacts = false;
    // Not owned, and may be null. The list must outlive a held extraction, which appends to it on
    // being stopped.
    QStringList *events = nullptr;
    std::optional<QString> summary = QStringLiteral("S");
    bool holdSummary = false;
    async::AsyncEvent release;
    std::function<void()> onSummarize;
    std::vector<FactsCall> factsCalls;
    std::vector<SummaryCall> summaryCalls;
};

// The chat area's log lines while it is alive.
class ChatLogCapture {
public:
    ChatLogCapture() {
        // Qt's handler is a plain function without user data, so the instance's list is reached
        // through a static. That allows one capture at a time: a second one would take over the
        // pointer and null it on destruction.
        s_lines = &lines;
        m_previous = qInstallMessageHandler(&ChatLogCapture::handle);
    }
    ~ChatLogCapture() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message) {
        // The category must match exactly. Other messages are dropped rather than passed on to the
        // previous handler.
        if (s_lines && context.category && QLatin1String(context.category) == QLatin1String("pellix.chat"))
            s_lines->append(message);
    }
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous = nullptr;
};

}  // namespace pellix::chat::memorytest
