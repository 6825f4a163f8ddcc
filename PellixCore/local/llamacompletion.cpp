#include "local/completionservice.h"

#include "async/asyncevent.h"
#include "local/llamalibrary.h"

#include <QFile>

#include <atomic>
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

namespace {

struct Job {
    QString modelPath;
    LoadConfiguration config;
    std::vector<ChatTurn> chat;
    SamplingSettings sampling;
    async::AsyncSender<CompletionPiece> out;
    std::stop_source stop;
    async::AsyncEvent done;

    bool stopped() const { return stop.stop_requested() || out.stopToken().stop_requested(); }
};

#ifdef PELLIX_HAVE_LLAMA_HEADERS
void run(Job &job) {
    const auto loaded = LlamaLibrary::load();
    if (!loaded) {
        job.out.fail(CompletionError(loaded.error()));
        return;
    }
    const LlamaApi &api = **loaded;

    llama_model_params modelParams = api.model_default_params();
    modelParams.n_gpu_layers = job.config.gpuOffload ? -1 : 0;
    modelParams.progress_callback = [](float, void *data) { return !static_cast<Job *>(data)->stopped(); };
    modelParams.progress_callback_user_data = &job;
    llama_model *model = api.model_load_from_file(QFile::encodeName(job.modelPath).constData(), modelParams);
    if (!model) {
        if (!job.stopped()) job.out.fail(CompletionError(QStringLiteral("llama.cpp could not load the model file.")));
        return;
    }
    const auto freeModel = qScopeGuard([&] { api.model_free(model); });

    llama_context_params contextParams = api.context_default_params();
    contextParams.n_ctx = job.config.contextSize;
    contextParams.n_batch = job.config.batchSize;
    contextParams.n_ubatch = job.config.batchSize;
    if (job.config.threads > 0) {
        contextParams.n_threads = job.config.threads;
        contextParams.n_threads_batch = job.config.threads;
    }
    contextParams.abort_callback = [](void *data) { return static_cast<Job *>(data)->stopped(); };
    contextParams.abort_callback_data = &job;
    llama_context *context = api.init_from_model(model, contextParams);
    if (!context) {
        job.out.fail(CompletionError(
            QStringLiteral("llama.cpp could not allocate a context of %1 tokens.").arg(job.config.contextSize)));
        return;
    }
    ggml_threadpool *pool = nullptr;
    if (api.threadpool_new && api.threadpool_free) {
        ggml_threadpool_params params = api.threadpool_params_default(int(api.n_threads(context)));
        pool = api.threadpool_new(&params);
        if (pool) api.attach_threadpool(context, pool, pool);
    }
    const auto freeContext = qScopeGuard([&] {
        if (pool) api.detach_threadpool(context);
        api.free(context);
        if (pool) api.threadpool_free(pool);
    });
    const llama_vocab *vocab = api.model_get_vocab(model);

    // The model's own chat template; ChatML when it has none that llama.cpp knows.
    std::vector<QByteArray> roles, contents;
    std::vector<llama_chat_message> messages;
    for (const ChatTurn &turn : job.chat) {
        roles.push_back(ChatTurn::rawValue(turn.role).toUtf8());
        contents.push_back(turn.content.toUtf8());
    }
    for (std::size_t i = 0; i < roles.size(); ++i) messages.push_back({roles[i].constData(), contents[i].constData()});
    QByteArray prompt;
    const auto render = [&](const char *tmpl) {
        qsizetype size = 1024;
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
    const char *modelTemplate = api.model_chat_template(model, nullptr);
    if (!(modelTemplate && render(modelTemplate)) && !render("chatml")) {
        job.out.fail(CompletionError(QStringLiteral("The chat could not be laid out for this model.")));
        return;
    }

    const int capacity = int(api.n_ctx(context));
    std::vector<llama_token> tokens(std::size_t(prompt.size()) + 16);
    int count = api.tokenize(vocab, prompt.constData(), int(prompt.size()), tokens.data(), int(tokens.size()), true, true);
    if (count < 0) {
        tokens.resize(std::size_t(-count));
        count = api.tokenize(vocab, prompt.constData(), int(prompt.size()), tokens.data(), int(tokens.size()), true, true);
    }
    if (count <= 0) {
        job.out.fail(CompletionError(QStringLiteral("The chat could not be read into the model's vocabulary.")));
        return;
    }
    tokens.resize(std::size_t(count));
    if (count >= capacity) {
        job.out.fail(CompletionError(
            QStringLiteral("The conversation needs %1 tokens but the model's context holds %2.").arg(count).arg(capacity)));
        return;
    }
    for (int at = 0; at < count; at += int(job.config.batchSize)) {
        const int n = std::min(int(job.config.batchSize), count - at);
        const int rc = api.decode(context, api.batch_get_one(tokens.data() + at, n));
        if (job.stopped()) return;
        if (rc != 0) {
            job.out.fail(CompletionError(QStringLiteral("llama.cpp could not read the prompt (code %1).").arg(rc)));
            return;
        }
    }
    job.out.send({QString(), TokenUsage{count, 0}});

    llama_sampler *sampler = api.sampler_chain_init(api.sampler_chain_default_params());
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
        llama_token token = api.sampler_sample(sampler, context, -1);
        if (api.vocab_is_eog(vocab, token)) break;
        const int n = api.token_to_piece(vocab, token, piece, int(sizeof piece), 0, false);
        if (n > 0) pending.append(piece, n);
        ++generated;
        const qsizetype whole = completeUtf8Prefix(pending);
        if (whole > 0) {
            if (!job.out.send({QString::fromUtf8(pending.left(whole)), std::nullopt})) return;
            pending.remove(0, whole);
        }
        if (++position >= capacity) break;  // the context is full: the reply ends here
        const int rc = api.decode(context, api.batch_get_one(&token, 1));
        if (job.stopped()) break;
        if (rc != 0) {
            job.out.fail(CompletionError(QStringLiteral("llama.cpp could not evaluate the next token (code %1).").arg(rc)));
            return;
        }
    }
    if (!pending.isEmpty()) job.out.send({QString::fromUtf8(pending), std::nullopt});
    job.out.send({QString(), TokenUsage{count, generated}});
    job.out.finish();
}
#else
void run(Job &job) { job.out.fail(CompletionError(LlamaLibrary::problem())); }
#endif

class LlamaCompletionService final : public CompletionService {
public:
    LlamaCompletionService(QString modelPath, LoadConfiguration config)
        : m_modelPath(std::move(modelPath)), m_config(config) {}

    ~LlamaCompletionService() override {
        if (m_job) m_job->stop.request_stop();
    }

    async::AsyncStream<CompletionPiece> complete(std::vector<ChatTurn> chat, SamplingSettings sampling) override {
        auto [out, pieces] = async::AsyncChannel<CompletionPiece>::make();
        if (m_job) {
            out.fail(CompletionError(QStringLiteral("This model is already answering.")));
            return std::move(pieces);
        }
        m_job = std::make_shared<Job>();
        m_job->modelPath = m_modelPath;
        m_job->config = m_config;
        m_job->chat = std::move(chat);
        m_job->sampling = sampling;
        m_job->out = out;
        // Loading and generating block, so they have a thread of their own; the model is freed
        // there too, before `done` is set.
        std::thread([job = m_job] {
            run(*job);
            job->out.finish();
            job->out = {};
            job->done.set();
        }).detach();
        return std::move(pieces);
    }

    QCoro::Task<void> unload() override {
        const std::shared_ptr<Job> job = m_job;
        if (!job) co_return;
        job->stop.request_stop();
        co_await job->done.wait();
    }

private:
    QString m_modelPath;
    LoadConfiguration m_config;
    std::shared_ptr<Job> m_job;
};

}  // namespace

CompletionServiceFactory llamaCompletionServices() {
    return [](const QString &modelPath, const LoadConfiguration &config) -> std::unique_ptr<CompletionService> {
        return std::make_unique<LlamaCompletionService>(modelPath, config);
    };
}

}  // namespace pellix::local
