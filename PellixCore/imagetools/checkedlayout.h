#pragma once

#include "imagetools/toolweights.h"

#include "neural/safetensorsfile.h"

#include <QHash>
#include <QString>

#include <ATen/ATen.h>

#include <expected>
#include <functional>

namespace pellix::imagetools {

// A network's layout built while reading the widths it leaves to its file, so that every key
// and shape the forward pass reads is checked before anything is built.
class CheckedLayout {
public:
    explicit CheckedLayout(const neural::SafetensorsFile &file) : m_file(file) {}

    // Axis `axis` of the tensor, which must be there with rank `rank` and a positive extent.
    std::expected<int64_t, QString> dim(const QString &key, size_t axis, size_t rank) const;
    void add(const QString &key, std::vector<int64_t> shape) { m_layout.push_back({key, std::move(shape)}); }
    // The four vectors of a batch norm: running mean and variance, weight and bias.
    void batchNorm(const QString &prefix, int64_t channels);
    // The tensor with its stored shape, which must hold exactly `count` values.
    std::expected<void, QString> addCounted(const QString &key, int64_t count);

    const WeightLayout &layout() const { return m_layout; }

private:
    const neural::SafetensorsFile &m_file;
    WeightLayout m_layout;
};

// The file's weights for the layout `build` reads from it, checked whole (keys outside the
// layout are left unread); the error names the key or fault.
std::expected<QHash<QString, at::Tensor>, QString> loadCheckedWeights(
    const QString &path, const std::function<std::expected<void, QString>(CheckedLayout &)> &build);

}  // namespace pellix::imagetools
