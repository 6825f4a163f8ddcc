#pragma once

#include "neural/safetensorsfile.h"

#include <ATen/ATen.h>

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace pellix::diffusion {

// The tensors a network takes from a weights file, each required with its shape; the first
// that is missing or misshapen is kept as the failure, and nothing further is read.
class WeightTable {
public:
    explicit WeightTable(const neural::SafetensorsFile &file) : m_file(&file) {}

    void take(const QString &key, const std::vector<int64_t> &shape);
    // key.weight of this shape and key.bias of its first dimension.
    void withBias(const QString &key, const std::vector<int64_t> &weightShape);

    bool ok() const { return m_failure.isEmpty(); }
    const QString &failure() const { return m_failure; }
    QHash<QString, at::Tensor> takeAll() { return std::move(m_tensors); }

private:
    const neural::SafetensorsFile *m_file;
    QString m_failure;
    QHash<QString, at::Tensor> m_tensors;
};

// Reads an optional whole number of a config object into field; false when it is of another kind.
template <class T>
bool readInteger(const nlohmann::json &config, const char *key, T &field) {
    const auto it = config.find(key);
    if (it == config.end()) return true;
    if (!it->is_number_integer()) return false;
    field = it->get<T>();
    return true;
}

}  // namespace pellix::diffusion
