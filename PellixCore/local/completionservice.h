#pragma once

#include "async/asyncchannel.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace pellix::local {

// One message of the chat handed to the model's own chat template.
struct ChatTurn {
    enum class Role { system, user, assistant };
    Role role = Role::user;
    QString content;

    static QString rawValue(Role role);
    bool operator==(const ChatTurn &) const = default;
};

// The sampler chain, in order: top-p, repetition penalties, temperature, distribution.
struct SamplingSettings {
    float temperature = 0.7f;
    float topP = 0.95f;
    std::size_t minKeep = 1;
    quint32 seed = 0;
    int penaltyLastN = 64;
    float repeatPenalty = 1.1f;
    float frequencyPenalty = 0.0f;
    float presencePenalty = 0.0f;

    bool operator==(const SamplingSettings &) const = default;
};

struct LoadConfiguration {
    quint32 batchSize = 128;
    quint32 contextSize = 8192;
    bool gpuOffload = true;
    int threads = 0;  // 0: the library's default

    bool operator==(const LoadConfiguration &) const = default;
};

struct TokenUsage {
    qint64 promptTokens = 0;
    qint64 completionTokens = 0;
};

// A piece of reply text; an item with only `usage` reports the counts (after the prompt is
// read, and again at the end).
struct CompletionPiece {
    QString text;
    std::optional<TokenUsage> usage;
};

// Ends a completion stream that failed; `what()` is the description shown to the user.
class CompletionError : public std::runtime_error {
public:
    explicit CompletionError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    QString description() const { return m_description; }

private:
    QString m_description;
};

// One model, loaded by its first completion and kept for the next ones until unload().
// Completions run one at a time: a new one stops what still runs of the one before, and
// starts from a clean context. Dropping the stream stops generation.
class CompletionService {
public:
    virtual ~CompletionService() = default;
    // The reply's pieces; a failure ends the stream with CompletionError.
    virtual async::AsyncStream<CompletionPiece> complete(std::vector<ChatTurn> chat, SamplingSettings sampling) = 0;
    // Stops what still runs and frees the model; resumes once it is gone.
    virtual QCoro::Task<void> unload() = 0;
};

using CompletionServiceFactory =
    std::function<std::unique_ptr<CompletionService>(const QString &modelPath, const LoadConfiguration &config)>;

// The threads that load, run and free the models of a set of services. Quitting stops them and
// waits for their end: no event-loop turn comes then to unload a model, and a thread still in
// llama.cpp while the process runs its exit handlers crashes it.
class CompletionThreads {
public:
    // A thread about to start; `stop` stops its work. The thread calls ended(id) as its very
    // last step, once it holds nothing of llama.cpp any more.
    quint64 starting(std::stop_source stop);
    void ended(quint64 id);
    // Stops every thread's work and waits until all have ended (at most `patience`); false when
    // some still ran then.
    bool stopAll(std::chrono::milliseconds patience = std::chrono::seconds(10));
    int running() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_ended;
    std::map<quint64, std::stop_source> m_running;
    quint64 m_nextId = 0;
};

// Services that run llama.cpp in this process, loaded from the shared libraries at first use;
// their threads are counted in `threads` when given.
CompletionServiceFactory llamaCompletionServices(std::shared_ptr<CompletionThreads> threads = {});

// How many leading bytes end on a whole UTF-8 character: a token may stop inside one, and the
// rest comes with the next token.
qsizetype completeUtf8Prefix(const QByteArray &bytes);

}  // namespace pellix::local
