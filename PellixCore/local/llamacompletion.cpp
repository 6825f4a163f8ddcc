/*
 * Runs chat completions on a llama.cpp model and streams each reply as pieces of text. complete()
 * puts the chat in a Job and starts a thread that waits for the ServiceState's mutex; run() then
 * loads the model and context if they are not there yet, and generate() turns the chat into tokens
 * and samples the reply. The Job carries the stop request and the output channel, while the
 * ServiceState keeps the model between completions. Threads share ownership of that state, so they
 * may outlive the service. Built without the llama.cpp headers, every completion that reaches
 * run() fails with the library's message.
 */
#include "local/completionservice.h"

#include "async/asyncevent.h"
#include "local/llamalibrary.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#ifdef PELLIX_HAVE_LLAMA_HEADERS
#include "local/llamaapi.h"
#endif

namespace pellix::local {

QString ChatTurn::rawValue(Role role) {
    switch (role) {
    case Role::system: return QStringLiteral("system");
    case Role::user: return QStringLiteral("user");
    case Role::assistant: return QStringLiteral("assistant");
    }
    return {};
}

// Length of the part that ends on a whole character, so that a character split between two tokens
// is held back. It steps back over continuation bytes to the lead byte and compares the length
// that byte announces. For "a" E2 82 the lead E2 needs 3 bytes and has 2, so the result is 1; once
// AC follows, it is 4. Malformed bytes count as whole, or they would be held back for ever.
qsizetype completeUtf8Prefix(const QByteArray &bytes) {
    qsizetype i = bytes.size();
    int back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(bytes[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return bytes.size();
    const auto lead = static_cast<unsigned char>(bytes[i - 1]);
    int need = 1;
    if ((lead & 0xE0) == 0xC0) need = 2;
    else if ((lead & 0xF0) == 0xE0) need = 3;
    else if ((lead & 0xF8) == 0xF0) need = 4;
    else if ((lead & 0x80) == 0) return bytes.size();
    return (back + 1 >= need) ? bytes.size() : i - 1;
}

// Ids start at 1, which leaves 0 free for "not registered" in startCounted().
quint64 CompletionThreads::starting(std::stop_source stop) {
    std::lock_guard lock(m_lock);
    const quint64 id = ++m_nextId;
    m_running.emplace(id, std::move(stop));
    return id;
}

void CompletionThreads::ended(quint64 id) {
    {
        std::lock_guard lock(m_lock);
        m_running.erase(id);
    }
    // Notified after the lock is released, so a woken stopAll() can take it at once. The registry
    // must therefore outlive this call; each thread holds a reference to it.
    m_ended.notify_all();
}

// Asks every registered thread to stop and waits until they have ended; false means that some were
// still running when the patience ran out. The wait gives up the lock, which ended() needs to
// remove its entry.
bool CompletionThreads::stopAll(std::chrono::milliseconds patience) {
    std::unique_lock lock(m_lock);
    for (auto &[id, stop] : m_running) stop.request_stop();
    return m_ended.wait_for(lock, patience, [this] { return m_running.empty(); });
}

int CompletionThreads::running() const {
    std::lock_guard lock(m_lock);
    return int(m_running.size());
}

namespace {

struct Job {
    std::vector<ChatTurn> chat;
    SamplingSettings sampling;
    async::AsyncSender<CompletionPiece> out;
    std::stop_source stop;
    async::AsyncEvent done;

    // A reply ends early for either of two reasons: the service asked for it, or the output
    // channel's own token fired.
    bool stopped() const { return stop.stop_requested() || out.stopToken().stop_requested(); }
};

#ifdef PELLIX_HAVE_LLAMA_HEADERS
// A loaded model with its context and thread pool, kept from one completion to the next.
struct Resident {
    const LlamaApi *api = nullptr;
    llama_model *model = nullptr;
    llama_context *context = nullptr;
    ggml_threadpool *pool = nullptr;
    std::atomic<const Job *> current{nullptr};  // what the abort callback asks

    ~Resident() {
        dropContext();
        if (model) api->model_free(model);
    }
    // The order matters: the context must let go of the pool before either is freed, and it is
    // freed before the pool its threads belong to. The model stays, so the next completion only
    // has to make a new context. Calling this without a context does nothing.
    void dropContext() {
        if (!context) return;
        if (pool) api->detach_threadpool(context);
        api->free(context);
        context = nullptr;
        if (pool) api->threadpool_free(pool);
        pool = nullptr;
    }
};
#else
struct Resident {};
#endif

// What the service and its completion threads share; one completion runs at a time.
struct ServiceState {
    QString modelPath;
    LoadConfiguration config;
    std::atomic<bool> unloading{false};
    std::mutex running;                  // held by the completion that uses `resident`
    std::unique_ptr<Resident> resident;  // under `running`
};

#ifdef PELLIX_HAVE_LLAMA_HEADERS
// Stores the model in the state only when loading succeeded, so after a failure or a stop the next
// completion tries again from the start.
std::optional<QString> loadModel(ServiceState &state, const LlamaApi &api, const Job &job) {
    auto resident = std::make_unique<Resident>();
    resident->api = &api;
    llama_model_params modelParams = api.model_default_params();
    modelParams.n_gpu_layers = state.config.gpuOffload ? -1 : 0;
    // Returning false makes llama.cpp abandon the load, so a stop takes effect while a large file
    // is still being read. The job is only borrowed for the length of the load call.
    modelParams.progress_callback = [](float, void *data) { return !static_cast<const Job *>(data)->stopped(); };
    modelParams.progress_callback_user_data = const_cast<Job *>(&job);
    resident->model = api.model_load_from_file(QFile::encodeName(state.modelPath).constData(), modelParams);
    if (!resident->model) return QStringLiteral("llama.cpp could not load the model file.");
    state.resident = std::move(resident);
    return std::nullopt;
}

// Makes the context and, where the library offers one, its thread pool. The caller must hold the
// state's mutex, and the Resident must have a model but no context.
std::optional<QString> makeContext(Resident &r, const LoadConfiguration &config) {
    const LlamaApi &api = *r.api;
    llama_context_params contextParams = api.context_default_params();
    contextParams.n_ctx = config.contextSize;
    contextParams.n_batch = config.batchSize;
    contextParams.n_ubatch = config.batchSize;
    if (const int threads = LlamaLibrary::threads(config.threads); threads > 0) {
        contextParams.n_threads = threads;
        contextParams.n_threads_batch = threads;
    }
    // The context outlives a single job, so the callback is given the Resident and looks up the
    // current job each time. With no job set it answers true, which aborts the evaluation.
    contextParams.abort_callback = [](void *data) {
        const Job *job = static_cast<Resident *>(data)->current.load();
        return job == nullptr || job->stopped();
    };
    contextParams.abort_callback_data = &r;
    r.context = api.init_from_model(r.model, contextParams);
    if (!r.context)
        return QStringLiteral("llama.cpp could not allocate a context of %1 tokens.").arg(config.contextSize);
    if (api.threadpool_new && api.threadpool_free) {
        // The size is read back from the context, so the pool matches the thread count llama.cpp
        // settled on, also when the default was kept. If no pool can be made, the context works
        // without one.
        ggml_threadpool_params params = api.threadpool_params_default(int(api.n_threads(r.context)));
        r.pool = api.threadpool_new(&params);
        if (r.pool) api.attach_threadpool(r.context, r.pool, r.pool);
    }
    return std::nullopt;
}

void generate(Job &job, Resident &r, const LoadConfiguration &config) {
    const LlamaApi &api = *r.api;
    // Nothing of an earlier reply (finished, cancelled or failed) may reach this one.
    api.memory_clear(api.get_memory(r.context), true);
    const llama_vocab *vocab = api.model_get_vocab(r.model);
    // A failed evaluation may leave the context half written: the next reply gets a new one.
    const auto broken = [&] { r.dropContext(); };

    // The model's own chat template; ChatML when it has none that llama.cpp knows.
    std::vector<QByteArray> roles, contents;
    std::vector<llama_chat_message> messages;
    for (const ChatTurn &turn : job.chat) {
        roles.push_back(ChatTurn::rawValue(turn.role).toUtf8());
        contents.push_back(turn.content.toUtf8());
    }
    // The messages hold bare pointers into roles and contents, so they are built only once both
    // lists are complete, and neither may change while the messages are in use.
    for (std::size_t i = 0; i < roles.size(); ++i) messages.push_back({roles[i].constData(), contents[i].constData()});
    QByteArray prompt;
    const auto render = [&](const char *tmpl) {
        qsizetype size = 1024;
        // A first guess at the size: contents of 100 and 50 bytes give 1024 + 264 + 164 = 1452. If
        // that is too small, the call returns the length it needs and the template is rendered
        // once more.
        for (const QByteArray &c : contents) size += 2 * c.size() + 64;
        prompt.resize(size);
        int n = api.chat_apply_template(tmpl, messages.data(), messages.size(), true, prompt.data(), int(prompt.size()));
        if (n > prompt.size()) {
            prompt.resize(n);
            n = api.chat_apply_template(tmpl, messages.data(), messages.size(), true, prompt.data(), int(prompt.size()));
        }
        if (n < 0) return false;
        prompt.resize(n);
        return true;
    };
    const char *modelTemplate = api.model_chat_template(r.model, nullptr);
    if (!(modelTemplate && render(modelTemplate)) && !render("chatml")) {
        job.out.fail(CompletionError(QStringLiteral("The chat could not be laid out for this model.")));
        return;
    }

    const int capacity = int(api.n_ctx(r.context));
    std::vector<llama_token> tokens(std::size_t(prompt.size()) + 16);
    int count = api.tokenize(vocab, prompt.constData(), int(prompt.size()), tokens.data(), int(tokens.size()), true, true);
    // A negative count is the number of tokens needed, negated: -300 means that the buffer must
    // hold 300.
    if (count < 0) {
        tokens.resize(std::size_t(-count));
        count = api.tokenize(vocab, prompt.constData(), int(prompt.size()), tokens.data(), int(tokens.size()), true, true);
    }
    if (count <= 0) {
        job.out.fail(CompletionError(QStringLiteral("The chat could not be read into the model's vocabulary.")));
        return;
    }
    tokens.resize(std::size_t(count));
    // Equality is refused as well, since a prompt that fills the context leaves no room for a
    // reply.
    if (count >= capacity) {
        job.out.fail(CompletionError(
            QStringLiteral("The conversation needs %1 tokens but the model's context holds %2.").arg(count).arg(capacity)));
        return;
    }
    // Feeds the prompt in batches: 1200 tokens with a batch size of 512 go in as 512, 512 and 176.
    // batchSize has to be above zero for the loop to advance.
    for (int at = 0; at < count; at += int(config.batchSize)) {
        const int n = std::min(int(config.batchSize), count - at);
        const int rc = api.decode(r.context, api.batch_get_one(tokens.data() + at, n));
        // A stop makes decode return an error code of its own, so it is tested before rc;
        // otherwise a cancelled reply would be reported as a failure.
        if (job.stopped()) return;
        if (rc != 0) {
            broken();
            job.out.fail(CompletionError(QStringLiteral("llama.cpp could not read the prompt (code %1).").arg(rc)));
            return;
        }
    }
    // Sent before any text, so the prompt's token count is known even if the reply is cut short.
    job.out.send({QString(), TokenUsage{count, 0}});

    llama_sampler *sampler = api.sampler_chain_init(api.sampler_chain_default_params());
    // The chain owns the samplers added to it, so freeing it frees them too, on each way out of
    // the function.
    const auto freeSampler = qScopeGuard([&] { api.sampler_free(sampler); });
    const SamplingSettings &s = job.sampling;
    api.sampler_chain_add(sampler, api.sampler_init_top_p(s.topP, s.minKeep));
    api.sampler_chain_add(sampler, api.sampler_init_penalties(api.vocab_n_tokens(vocab), s.penaltyLastN, s.repeatPenalty,
                                                              s.frequencyPenalty, s.presencePenalty));
    api.sampler_chain_add(sampler, api.sampler_init_temp(s.temperature));
    api.sampler_chain_add(sampler, api.sampler_init_dist(s.seed));

    qint64 generated = 0;
    int position = count;
    QByteArray pending;
    char piece[256];
    while (!job.stopped()) {
        // Index -1 picks the logits of the last token evaluated, so a successful decode has to
        // come before each pass: the prompt's for the first, the one at the end of the loop for
        // the others.
        llama_token token = api.sampler_sample(sampler, r.context, -1);
        if (api.vocab_is_eog(vocab, token)) break;
        const int n = api.token_to_piece(vocab, token, piece, int(sizeof piece), 0, false);
        if (n > 0) pending.append(piece, n);
        ++generated;
        // A token may add no text or only part of a character. The prefix is then empty, nothing
        // is sent, and the bytes wait for the next token.
        const qsizetype whole = completeUtf8Prefix(pending);
        if (whole > 0) {
            if (!job.out.send({QString::fromUtf8(pending.left(whole)), std::nullopt})) return;
            pending.remove(0, whole);
        }
        // The token just sent is not evaluated if it would take the last place. With a prompt of
        // 10 and a capacity of 12, the second token brings position to 12 and ends the reply.
        if (++position >= capacity) break;  // the context is full: the reply ends here
        const int rc = api.decode(r.context, api.batch_get_one(&token, 1));
        if (job.stopped()) break;
        if (rc != 0) {
            broken();
            job.out.fail(CompletionError(QStringLiteral("llama.cpp could not evaluate the next token (code %1).").arg(rc)));
            return;
        }
    }
    // What is left is a character that was never completed; fromUtf8 puts replacement characters
    // in its place.
    if (!pending.isEmpty()) job.out.send({QString::fromUtf8(pending), std::nullopt});
    job.out.send({QString(), TokenUsage{count, generated}});
    job.out.finish();
}

void run(Job &job, ServiceState &state) {
    const auto loaded = LlamaLibrary::load();
    if (!loaded) {
        job.out.fail(CompletionError(loaded.error()));
        return;
    }
    const LlamaApi &api = **loaded;
    // Model and context are checked separately: the first completion makes both, while one that
    // follows a failed evaluation finds the model but no context.
    if (!state.resident) {
        if (auto problem = loadModel(state, api, job)) {
            // A load that was stopped looks like a failed one, so the error is passed on only if
            // nobody asked to stop.
            if (!job.stopped()) job.out.fail(CompletionError(*problem));
            return;
        }
    }
    Resident &r = *state.resident;
    if (!r.context) {
        if (auto problem = makeContext(r, state.config)) {
            job.out.fail(CompletionError(*problem));
            return;
        }
    }
    // Has to be set before generate(), since the abort callback cancels every evaluation without a
    // job. It is cleared afterwards because the Resident outlives the job it points to.
    r.current.store(&job);
    generate(job, r, state.config);
    r.current.store(nullptr);
}
#else
void run(Job &job, ServiceState &) { job.out.fail(CompletionError(LlamaLibrary::problem())); }
#endif

// Starts `work` on a thread of its own, counted in `threads` (if any) until the thread has
// released everything `work` held.
// Every thread of every service in the process. A model dropped while the owner goes away is
// freed on a thread nobody waits for; the application object's end waits for it, before the
// exit handlers tear down what llama.cpp still uses.
CompletionThreads &processCompletionThreads() {
    static CompletionThreads *const all = [] {
        auto *threads = new CompletionThreads();  // never destroyed: threads may end after statics
        if (QCoreApplication::instance()) qAddPostRoutine([] { processCompletionThreads().stopAll(); });
        return threads;
    }();
    return *all;
}

// Registers the thread before it starts, so stopAll() cannot miss one that is about to run. Both
// registries get the same stop state, and a null `threads` leaves only the process-wide one.
void startCounted(const std::shared_ptr<CompletionThreads> &threads, std::stop_source stop, std::function<void()> work) {
    const quint64 id = threads ? threads->starting(stop) : 0;
    CompletionThreads &all = processCompletionThreads();
    const quint64 anyId = all.starting(std::move(stop));
    std::thread([threads, id, &all, anyId, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // the last hold of a model may free it here
        if (threads) threads->ended(id);
        all.ended(anyId);
    }).detach();
}

// Loads the model with its first completion and keeps it until unload(); completions run one
// after another, each on a thread of its own, since loading and generating block.
class LlamaCompletionService final : public CompletionService {
public:
    LlamaCompletionService(QString modelPath, LoadConfiguration config, std::shared_ptr<CompletionThreads> threads)
        : m_state(std::make_shared<ServiceState>()), m_threads(std::move(threads)) {
        m_state->modelPath = std::move(modelPath);
        m_state->config = config;
    }

    ~LlamaCompletionService() override {
        // Set before the stop request, so a job still waiting for the mutex finds the flag and
        // does not load a model for a service that is gone. If no thread holds the state, the
        // model is freed right here.
        m_state->unloading = true;
        if (m_job) m_job->stop.request_stop();
        // The model goes with the last completion thread that holds the state.
    }

    // Returns at once; the work happens on the new thread. m_job has no lock, so calls to
    // complete() and unload() must not overlap.
    async::AsyncStream<CompletionPiece> complete(std::vector<ChatTurn> chat, SamplingSettings sampling) override {
        auto [out, pieces] = async::AsyncChannel<CompletionPiece>::make();
        if (m_state->unloading) {
            out.fail(CompletionError(QStringLiteral("The model was unloaded.")));
            return std::move(pieces);
        }
        if (m_job) m_job->stop.request_stop();  // an earlier reply still winding down stops first
        auto job = std::make_shared<Job>();
        job->chat = std::move(chat);
        job->sampling = sampling;
        job->out = out;
        m_job = job;
        startCounted(m_threads, job->stop, [job, state = m_state] {
            {
                const std::lock_guard turn(state->running);
                // Checked again under the mutex, because unload() may have been called while this
                // job waited for its turn.
                if (state->unloading) job->out.fail(CompletionError(QStringLiteral("The model was unloaded.")));
                else if (!job->stopped()) run(*job, *state);
            }
            // Closes the stream for the ways out of run() that did not, such as a stop. The sender
            // is let go before `done` is set, so whoever waits for the job finds it no longer
            // held.
            job->out.finish();
            job->out = {};
            job->done.set();
        });
        return std::move(pieces);
    }

    // Final for this service: the flag stays set, and later calls to complete() fail. The service
    // must stay alive until the first wait is over, as its members are used after it.
    QCoro::Task<void> unload() override {
        m_state->unloading = true;
        const std::shared_ptr<Job> job = m_job;
        if (job) {
            job->stop.request_stop();
            co_await job->done.wait();
        }
        // Freeing a large model takes a while: not on the caller's thread.
        async::AsyncEvent freed;
        startCounted(m_threads, std::stop_source(), [state = m_state, freed] {
            {
                // Waiting for the last job is not enough, since an earlier one may still be
                // winding down; the mutex keeps the model until no completion uses it.
                const std::lock_guard turn(state->running);
                state->resident.reset();
            }
            freed.set();
        });
        co_await freed.wait();
    }

private:
    std::shared_ptr<ServiceState> m_state;
    std::shared_ptr<CompletionThreads> m_threads;
    std::shared_ptr<Job> m_job;
};

}  // namespace

// Each service made by the factory shares the one registry, so a single stopAll() on it reaches
// the threads of them all.
CompletionServiceFactory llamaCompletionServices(std::shared_ptr<CompletionThreads> threads) {
    return [threads](const QString &modelPath, const LoadConfiguration &config) -> std::unique_ptr<CompletionService> {
        return std::make_unique<LlamaCompletionService>(modelPath, config, threads);
    };
}

}  // namespace pellix::local
