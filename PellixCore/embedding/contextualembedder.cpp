#include "embedding/contextualembedder.h"

#include "async/poolwork.h"
#include "local/ggufcheck.h"
#include "local/localmodelmanager.h"

#include <QDateTime>
#include <QFileInfo>

namespace pellix::embedding {

namespace {

using Vectors = std::vector<std::optional<std::vector<float>>>;
using Model = std::shared_ptr<local::EmbeddingModel>;

QString cacheKey(const QFileInfo &file) {
    return QStringLiteral("%1|%2|%3")
        .arg(file.absoluteFilePath())
        .arg(file.size())
        .arg(file.lastModified().toMSecsSinceEpoch());
}

}  // namespace

ContextualEmbedder::ContextualEmbedder(Options options) : m_options(std::move(options)) {
    if (!m_options.loader) m_options.loader = local::llamaEmbeddingModels();
    if (!m_options.models) m_options.models = makeCache(std::chrono::minutes(5));
}

std::shared_ptr<ContextualModelCache> ContextualEmbedder::makeCache(std::chrono::milliseconds idle,
                                                                   std::vector<async::ReleaseTrigger> releaseOn,
                                                                   async::SleepFunction sleep) {
    ContextualModelCache::Options options;
    options.idle = idle;
    options.releaseOn = std::move(releaseOn);
    options.sleep = std::move(sleep);
    // A model is freed by its last holder; a running embedding holds one.
    options.onRelease = [](Model) {};
    return ContextualModelCache::make(std::move(options));
}

bool ContextualEmbedder::isAvailable() const {
    if (!m_options.modelFile) return false;
    const std::optional<QString> path = m_options.modelFile();
    return path && QFileInfo(*path).isFile();
}

QCoro::Task<std::optional<Vectors>> ContextualEmbedder::embedBatch(QStringList texts) {
    const std::optional<QString> path = m_options.modelFile ? m_options.modelFile() : std::nullopt;
    if (!path) co_return std::nullopt;
    const QFileInfo file(*path);
    if (!file.isFile()) co_return std::nullopt;
    const QString filePath = file.absoluteFilePath();

    auto loader = m_options.loader;
    const local::EmbeddingLoadConfiguration config = m_options.load;
    auto loadModel = [loader, filePath, config]() -> QCoro::Task<std::optional<Model>> {
        auto loading = async::onPool<std::optional<Model>>([loader, filePath, config]() -> std::optional<Model> {
            // A missing, cut short or foreign file never reaches llama.cpp. Read before a load
            // only: the cache's key names the file's size and time, so a changed file loads anew.
            if (local::GGUFCheck::problem(filePath)) return std::nullopt;
            auto loaded = loader(filePath, config);
            if (!loaded || !*loaded) return std::nullopt;
            return std::move(*loaded);
        });
        co_return co_await std::move(loading);
    };
    auto lending = m_options.models->lend(cacheKey(file), loadModel);
    std::optional<ContextualModelCache::Loan> loan = co_await std::move(lending);
    if (!loan) co_return std::nullopt;
    // Each batch embeds on a context of its own, off this thread; the loan keeps the model.
    Model model = loan->value();
    auto embedding = async::onPool<Vectors>([model, texts = std::move(texts)] { return model->embed(texts); });
    Vectors vectors = co_await std::move(embedding);
    loan.reset();
    co_return vectors;
}

std::function<std::optional<QString>()> ContextualEmbedder::installedModel(std::shared_ptr<local::LocalModelManager> manager) {
    // Headers are read once per file version: the answer is asked for every embedding.
    auto known = std::make_shared<QHash<QString, bool>>();
    return [manager, known]() -> std::optional<QString> {
        for (const local::LocalModelEntry &entry : manager->downloadedModels()) {
            const std::optional<QString> path = manager->modelFilePath(entry);
            if (!path) continue;
            const QString key = cacheKey(QFileInfo(*path));
            auto it = known->find(key);
            if (it == known->end()) it = known->insert(key, local::GGUFCheck::declaresPooling(*path));
            if (*it) return path;
        }
        return std::nullopt;
    };
}

}  // namespace pellix::embedding
