#include "local/embeddingmodel.h"

#include "local/ggufcheck.h"
#include "local/llamalibrary.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef PELLIX_HAVE_LLAMA_HEADERS
#include "local/llamaapi.h"
#endif

namespace pellix::local {

namespace {

#ifdef PELLIX_HAVE_LLAMA_HEADERS
// A text's tokens must fit one physical batch: the pooled vector is made per batch.
constexpr int maxContext = 2048;
// Short texts are evaluated together, each as its own sequence: an evaluation has a fixed cost
// (its threads meet at every step), while attention over the shared cells grows with the square
// of the tokens packed. Up to this many tokens, packing pays.
constexpr int tokensPerEvaluation = 384;
constexpr int sequencesPerEvaluation = 64;
// Below this much text a thread costs more than the tokenizing it takes over.
constexpr qsizetype parallelTokenizingFrom = 8192;

// Tokens of whole texts, each under a sequence id of its own, in the layout llama_decode reads.
class PackedBatch {
public:
    PackedBatch(int budget, int sequences) : m_budget(std::size_t(budget)), m_sequences(std::size_t(sequences)) {
        m_ids.resize(m_sequences);
        for (std::size_t s = 0; s < m_sequences; ++s) m_ids[s] = llama_seq_id(s);
    }
    // An empty batch takes any one text that fits the context.
    bool fits(std::size_t count) const {
        return m_used == 0 || (m_used < m_sequences && m_tokens.size() + count <= m_budget);
    }
    void add(const std::vector<llama_token> &tokens, llama_seq_id sequence) {
        for (std::size_t p = 0; p < tokens.size(); ++p) {
            m_tokens.push_back(tokens[p]);
            m_positions.push_back(llama_pos(p));
            m_sequenceOf.push_back(&m_ids[std::size_t(sequence)]);
        }
        ++m_used;
    }
    void clear() {
        m_tokens.clear();
        m_positions.clear();
        m_sequenceOf.clear();
        m_used = 0;
    }
    llama_batch view() {
        m_idCounts.assign(m_tokens.size(), 1);
        m_outputs.assign(m_tokens.size(), 1);
        llama_batch b{};
        b.n_tokens = int32_t(m_tokens.size());
        b.token = m_tokens.data();
        b.pos = m_positions.data();
        b.n_seq_id = m_idCounts.data();
        b.seq_id = m_sequenceOf.data();
        b.logits = m_outputs.data();
        return b;
    }

private:
    const std::size_t m_budget, m_sequences;
    std::size_t m_used = 0;
    std::vector<llama_seq_id> m_ids;
    std::vector<llama_token> m_tokens;
    std::vector<llama_pos> m_positions;
    std::vector<llama_seq_id *> m_sequenceOf;
    std::vector<int32_t> m_idCounts;
    std::vector<int8_t> m_outputs;
};

class LlamaEmbeddingModel final : public EmbeddingModel {
public:
    LlamaEmbeddingModel(const LlamaApi &api, llama_model *model, EmbeddingLoadConfiguration config)
        : m_api(api), m_model(model), m_config(config),
          m_dimension(api.model_n_embd_out(model)),
          m_context(std::clamp(api.model_n_ctx_train(model), 1, maxContext)) {}
    ~LlamaEmbeddingModel() override {
        m_idle.reset();
        m_api.model_free(m_model);
    }

    int dimension() const override { return m_dimension; }

    std::vector<std::optional<std::vector<float>>> embed(const QStringList &texts) override {
        std::vector<std::optional<std::vector<float>>> out(std::size_t(texts.size()));
        if (texts.isEmpty() || m_dimension < 1) return out;
        std::unique_ptr<Context> context = takeContext();
        if (!context) return out;
        const auto keep = qScopeGuard([&] { giveBack(std::move(context)); });
        // Every text's tokens first: texts that fit go together into one evaluation.
        const int threads = int(m_api.n_threads(context->context));
        const std::vector<std::vector<llama_token>> tokens = tokenizeAll(texts, threads);

        // One evaluation holds whole texts only (the pooled vector is made per evaluation), each
        // its own sequence, so no text sees another's tokens.
        PackedBatch batch(tokensPerEvaluation, sequencesPerEvaluation);
        std::vector<qsizetype> members;
        const auto evaluate = [&] {
            if (members.empty()) return;
            m_api.memory_clear(m_api.get_memory(context->context), true);
            if (m_api.decode(context->context, batch.view()) == 0) {
                for (std::size_t s = 0; s < members.size(); ++s)
                    out[std::size_t(members[s])] = unitVector(m_api.get_embeddings_seq(context->context, llama_seq_id(s)));
            }
            members.clear();
            batch.clear();
        };
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const std::vector<llama_token> &t = tokens[std::size_t(i)];
            if (t.empty()) continue;
            if (!batch.fits(t.size())) evaluate();
            batch.add(t, llama_seq_id(members.size()));
            members.push_back(i);
        }
        evaluate();
        return out;
    }

private:
    std::vector<llama_token> tokenize(const QString &text) const {
        const QByteArray utf8 = text.toUtf8();
        if (utf8.isEmpty()) return {};
        const llama_vocab *vocab = m_api.model_get_vocab(m_model);
        std::vector<llama_token> t(std::size_t(utf8.size()) + 16);
        int count = m_api.tokenize(vocab, utf8.constData(), int(utf8.size()), t.data(), int(t.size()), true, false);
        if (count < 0) {
            t.resize(std::size_t(-count));
            count = m_api.tokenize(vocab, utf8.constData(), int(utf8.size()), t.data(), int(t.size()), true, false);
        }
        t.resize(count > 0 && count <= m_context ? std::size_t(count) : 0);
        return t;
    }

    // The tokenizer runs on the calling thread only, and over a batch of long texts it took a
    // sixth of the call: a batch worth it is split over as many threads as the evaluations use.
    // A part that throws (out of memory) is rethrown here once every thread has ended.
    std::vector<std::vector<llama_token>> tokenizeAll(const QStringList &texts, int threads) const {
        std::vector<std::vector<llama_token>> tokens(std::size_t(texts.size()));
        qsizetype characters = 0;
        for (const QString &t : texts) characters += t.size();
        const int share = characters < parallelTokenizingFrom ? 1 : int(std::clamp<qsizetype>(threads, 1, texts.size()));
        std::vector<std::exception_ptr> failed(static_cast<std::size_t>(share));
        const auto part = [&](int k) {
            try {
                for (qsizetype i = k; i < texts.size(); i += share) tokens[std::size_t(i)] = tokenize(texts[i]);
            } catch (...) {
                failed[std::size_t(k)] = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        for (int k = 1; k < share; ++k) {
            try {
                helpers.emplace_back(part, k);
            } catch (const std::system_error &) {
                part(k);  // no thread to be had: this one does that part too
            }
        }
        part(0);
        for (std::thread &h : helpers) h.join();
        for (const std::exception_ptr &e : failed)
            if (e) std::rethrow_exception(e);
        return tokens;
    }

    // A context with its thread pool; one call uses it at a time.
    struct Context {
        const LlamaApi &api;
        llama_context *context = nullptr;
        ggml_threadpool *pool = nullptr;
        ~Context() {
            if (pool) api.detach_threadpool(context);
            if (context) api.free(context);
            if (pool) api.threadpool_free(pool);
        }
    };

    // The one kept from the last call, or a new one (calls at the same time each get their own).
    std::unique_ptr<Context> takeContext() {
        {
            const std::lock_guard lock(m_idleMutex);
            if (m_idle) return std::move(m_idle);
        }
        llama_context_params params = m_api.context_default_params();
        params.n_ctx = uint32_t(m_context);
        params.n_batch = uint32_t(m_context);
        params.n_ubatch = uint32_t(m_context);
        params.n_seq_max = uint32_t(sequencesPerEvaluation);
        params.kv_unified = true;
        params.embeddings = true;
        params.pooling_type = LLAMA_POOLING_TYPE_MEAN;
        if (const int threads = LlamaLibrary::threads(m_config.threads); threads > 0) {
            params.n_threads = threads;
            params.n_threads_batch = threads;
        }
        auto c = std::make_unique<Context>(Context{m_api});
        c->context = m_api.init_from_model(m_model, params);
        if (!c->context) return nullptr;
        if (m_api.threadpool_new && m_api.threadpool_free) {
            ggml_threadpool_params poolParams = m_api.threadpool_params_default(int(m_api.n_threads(c->context)));
            c->pool = m_api.threadpool_new(&poolParams);
            if (c->pool) m_api.attach_threadpool(c->context, c->pool, c->pool);
        }
        return c;
    }
    void giveBack(std::unique_ptr<Context> c) {
        const std::lock_guard lock(m_idleMutex);
        if (!m_idle) m_idle = std::move(c);
    }

    std::optional<std::vector<float>> unitVector(const float *pooled) const {
        if (!pooled) return std::nullopt;
        std::vector<float> v(pooled, pooled + m_dimension);
        double sum = 0;
        for (const float x : v) sum += double(x) * double(x);
        if (!std::isfinite(sum)) return std::nullopt;
        if (sum > 0) {
            const double scale = 1.0 / std::sqrt(sum);
            for (float &x : v) x = float(double(x) * scale);
        }
        return v;
    }

    const LlamaApi &m_api;
    llama_model *m_model;
    const EmbeddingLoadConfiguration m_config;
    const int m_dimension;
    const int m_context;
    std::mutex m_idleMutex;
    std::unique_ptr<Context> m_idle;  // under m_idleMutex
};
#endif

}  // namespace

EmbeddingModelLoader llamaEmbeddingModels() {
    return [](const QString &path, const EmbeddingLoadConfiguration &config)
               -> std::expected<std::shared_ptr<EmbeddingModel>, QString> {
        if (auto problem = GGUFCheck::problem(path)) return std::unexpected(*problem);
#ifdef PELLIX_HAVE_LLAMA_HEADERS
        const auto loaded = LlamaLibrary::load();
        if (!loaded) return std::unexpected(loaded.error());
        const LlamaApi &api = **loaded;
        llama_model_params params = api.model_default_params();
        params.n_gpu_layers = config.gpuOffload ? -1 : 0;
        llama_model *model = api.model_load_from_file(QFile::encodeName(path).constData(), params);
        if (!model) return std::unexpected(QStringLiteral("llama.cpp could not load the model file."));
        return std::make_shared<LlamaEmbeddingModel>(api, model, config);
#else
        (void)config;
        return std::unexpected(LlamaLibrary::problem());
#endif
    };
}

}  // namespace pellix::local
