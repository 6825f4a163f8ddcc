#include "local/embeddingmodel.h"

#include "local/ggufcheck.h"
#include "local/llamalibrary.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

#ifdef PELLIX_HAVE_LLAMA_HEADERS
#include "local/llamaapi.h"
#endif

namespace pellix::local {

namespace {

#ifdef PELLIX_HAVE_LLAMA_HEADERS
// A text's tokens must fit one physical batch: the pooled vector is made per batch.
constexpr int maxContext = 2048;

class LlamaEmbeddingModel final : public EmbeddingModel {
public:
    LlamaEmbeddingModel(const LlamaApi &api, llama_model *model, EmbeddingLoadConfiguration config)
        : m_api(api), m_model(model), m_config(config),
          m_dimension(api.model_n_embd_out(model)),
          m_context(std::clamp(api.model_n_ctx_train(model), 1, maxContext)) {}
    ~LlamaEmbeddingModel() override { m_api.model_free(m_model); }

    int dimension() const override { return m_dimension; }

    std::vector<std::optional<std::vector<float>>> embed(const QStringList &texts) override {
        std::vector<std::optional<std::vector<float>>> out(std::size_t(texts.size()));
        if (texts.isEmpty() || m_dimension < 1) return out;
        llama_context_params params = m_api.context_default_params();
        params.n_ctx = uint32_t(m_context);
        params.n_batch = uint32_t(m_context);
        params.n_ubatch = uint32_t(m_context);
        params.n_seq_max = 1;
        params.embeddings = true;
        params.pooling_type = LLAMA_POOLING_TYPE_MEAN;
        if (m_config.threads > 0) {
            params.n_threads = m_config.threads;
            params.n_threads_batch = m_config.threads;
        }
        llama_context *context = m_api.init_from_model(m_model, params);
        if (!context) return out;
        ggml_threadpool *pool = nullptr;
        if (m_api.threadpool_new && m_api.threadpool_free) {
            ggml_threadpool_params poolParams = m_api.threadpool_params_default(int(m_api.n_threads(context)));
            pool = m_api.threadpool_new(&poolParams);
            if (pool) m_api.attach_threadpool(context, pool, pool);
        }
        const auto freeContext = qScopeGuard([&] {
            if (pool) m_api.detach_threadpool(context);
            m_api.free(context);
            if (pool) m_api.threadpool_free(pool);
        });
        const llama_vocab *vocab = m_api.model_get_vocab(m_model);
        std::vector<llama_token> tokens;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QByteArray text = texts[i].toUtf8();
            if (text.isEmpty()) continue;
            tokens.resize(std::size_t(text.size()) + 16);
            int count = m_api.tokenize(vocab, text.constData(), int(text.size()), tokens.data(), int(tokens.size()), true, false);
            if (count < 0) {
                tokens.resize(std::size_t(-count));
                count = m_api.tokenize(vocab, text.constData(), int(text.size()), tokens.data(), int(tokens.size()), true, false);
            }
            if (count <= 0 || count > m_context) continue;
            // Nothing of the text before may reach this one.
            m_api.memory_clear(m_api.get_memory(context), true);
            if (m_api.decode(context, m_api.batch_get_one(tokens.data(), count)) != 0) continue;
            const float *pooled = m_api.get_embeddings_seq(context, 0);
            if (!pooled) continue;
            std::vector<float> v(pooled, pooled + m_dimension);
            double sum = 0;
            for (const float x : v) sum += double(x) * double(x);
            if (!std::isfinite(sum)) continue;
            if (sum > 0) {
                const double scale = 1.0 / std::sqrt(sum);
                for (float &x : v) x = float(double(x) * scale);
            }
            out[std::size_t(i)] = std::move(v);
        }
        return out;
    }

private:
    const LlamaApi &m_api;
    llama_model *m_model;
    const EmbeddingLoadConfiguration m_config;
    const int m_dimension;
    const int m_context;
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
