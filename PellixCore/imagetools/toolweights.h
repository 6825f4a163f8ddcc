#pragma once

#include <ATen/ATen.h>

#include <QHash>
#include <QString>

#include <expected>
#include <utility>
#include <vector>

namespace pellix::imagetools {

// The keys a network reads, each with its shape as the file stores it.
using WeightLayout = std::vector<std::pair<QString, std::vector<int64_t>>>;

// A tool's weight file read whole and checked against the network's layout before anything is
// built: every key present with its shape, no key the network does not know, and only F32,
// F16 and BF16 tensors (widened to float32). The error is a sentence naming the key or fault.
std::expected<QHash<QString, at::Tensor>, QString> loadToolWeights(const QString &path, const WeightLayout &layout);

}  // namespace pellix::imagetools
