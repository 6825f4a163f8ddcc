#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::local {

// A GGUF embedding model held in memory. The model may be shared by any number of threads: a
// llama context is not thread-safe, so calls at the same time embed on contexts of their own.
class EmbeddingModel {
public:
    virtual ~EmbeddingModel() = default;
    // Length of the vectors it gives.
    virtual int dimension() const = 0;
    // Blocking: one entry per text, in order; a text the model gives no vector for (empty, longer
    // than its context, a failed evaluation) has none. Vectors are the mean of the token vectors,
    // scaled to unit length.
    virtual std::vector<std::optional<std::vector<float>>> embed(const QStringList &texts) = 0;
};

struct EmbeddingLoadConfiguration {
    int threads = 0;  // 0: llama.cpp's default
    bool gpuOffload = false;
    bool operator==(const EmbeddingLoadConfiguration &) const = default;
};

// Blocking: loads the model at path, or says why it cannot.
using EmbeddingModelLoader =
    std::function<std::expected<std::shared_ptr<EmbeddingModel>, QString>(const QString &path,
                                                                           const EmbeddingLoadConfiguration &config)>;

// llama.cpp in this process, embeddings on and mean pooling. The file is read as GGUF by
// GGUFCheck before llama.cpp sees it.
EmbeddingModelLoader llamaEmbeddingModels();

}  // namespace pellix::local
