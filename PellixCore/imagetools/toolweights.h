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

// What a file's keys outside the layout mean: a fault, or keys the network leaves unread.
enum class UnknownKeys { refuse, ignore };

// A tool's weight file read whole and checked against the network's layout before anything is
// built: every key present with its shape, no unknown key (unless ignored), and only F32, F16
// and BF16 tensors (widened to float32). The error is a sentence naming the key or fault.
std::expected<QHash<QString, at::Tensor>, QString> loadToolWeights(const QString &path, const WeightLayout &layout,
                                                                   UnknownKeys unknown = UnknownKeys::refuse);

}  // namespace pellix::imagetools
