#include "chat/threadsummary.h"

#include "async/taskhandle.h"
#include "chat/chatcopy.h"
#include "chat/chatlog.h"
#include "chat/requestmessages.h"
#include "context/contexterrors.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "toolsafety/secretredactor.h"

#include <exception>

namespace pellix::chat {

namespace {

QString redacted(const QString &text) { return SecretRedactor::redact(text, QStringList{}); }

bool isLive(const store::ThreadAnchor &anchor, const QPointer<store::ModelContext> &context) {
    if (!anchor.wasPersisted) return true;
    return context && anchor.isLive(*context);
}

// Started on a later turn, so it never runs inside the attempt that failed; the thread is
// checked again there, since it may have been deleted meanwhile.
void reopenLater(std::shared_ptr<store::ChatThread> thread, store::ThreadAnchor anchor,
                 QPointer<store::ModelContext> context) {
    async::spawnOnMain([thread = std::move(thread), anchor = std::move(anchor),
                        context = std::move(context)](std::stop_token) -> QCoro::Task<void> {
        if (isLive(anchor, context)) thread->setHasBeenSummarized(false);
        co_return;
    });
}

}  // namespace

std::vector<std::pair<QString, QString>> summaryTranscript(const store::ChatThread &thread) {
    std::vector<std::pair<QString, QString>> transcript;
    for (const auto &message : chronological(thread.messages())) {
        const QString role = message->roleRaw();
        const bool spokenByAgent = role == QLatin1String("system") || role == QLatin1String("assistant") ||
                                   role == QLatin1String("tool");
        const QString speaker = spokenByAgent ? message->agentName().value_or(QStringLiteral("Assistant"))
                                              : QStringLiteral("User");
        transcript.emplace_back(speaker, message->content());
    }
    return transcript;
}

QCoro::Task<void> summarizeAndStoreThread(std::shared_ptr<store::ChatThread> thread, store::ThreadAnchor anchor,
                                          std::shared_ptr<LongTermMemory> memory,
                                          std::shared_ptr<FactExtracting> extraction,
                                          QPointer<store::ModelContext> context, std::stop_token stop) {
    if (!thread || !memory || !extraction) co_return;
    if (!isLive(anchor, context)) co_return;
    if (thread->messages().size() < threadSummaryMinimumMessages) co_return;
    if (thread->hasBeenSummarized() == true) co_return;
    if (thread->useMemory() == false) co_return;
    if (!memory->autoStoreEnabled()) co_return;

    // Claimed before the first await, so a second call meanwhile stops above.
    thread->setHasBeenSummarized(true);

    const QString title = thread->title();
    const qint64 epoch = memory->clearEpoch();

    std::optional<QString> summary;
    try {
        auto summarising = extraction->summarizeThread(summaryTranscript(*thread), title, std::nullopt, stop);
        summary = co_await std::move(summarising);
    } catch (...) {
        summary.reset();  // a summariser that fails counts as one that had nothing to say
    }
    if (!summary || summary->trimmed().isEmpty() || stop.stop_requested() || !isLive(anchor, context)) {
        reopenLater(thread, anchor, context);
        co_return;
    }

    MemoryStoreRequest request;
    request.text = redacted(ChatCopy::threadSummaryMemory(title, *summary));
    request.threadId = thread->id();
    request.agentName = QStringLiteral("System");
    request.tags = QStringList{QStringLiteral("summary"), QStringLiteral("thread")};
    request.category = QStringLiteral("summary");
    request.importance = 0.8;
    request.summary = redacted(ChatCopy::threadSummaryHeading(title));
    request.unlessClearedSince = epoch;

    std::exception_ptr failure;
    try {
        auto storing = memory->storeWithDedup(std::move(request), context, stop);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qCWarning(lcChat).noquote() << "Thread summarize store error: " + redacted(context::describeError(failure));
        reopenLater(thread, anchor, context);
        co_return;
    }
    if (context) (void)context->save();  // a failed save keeps the change pending for the next one
}

}  // namespace pellix::chat
