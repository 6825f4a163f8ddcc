/*
 * Reads a weight file and checks it against a network's layout in two passes: first over the
 * file's tensors, for storage type and unknown keys, then over the layout, for what the network
 * needs. The first fault ends the load, so the caller gets either the complete map or one error.
 */
#include "imagetools/toolweights.h"

#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"

#include <QSet>

namespace pellix::imagetools {

std::expected<QHash<QString, at::Tensor>, QString> loadToolWeights(const QString &path, const WeightLayout &layout,
                                                                   UnknownKeys unknown) {
    auto opened = neural::SafetensorsFile::open(path);
    if (!opened) return std::unexpected(opened.error());
    const neural::SafetensorsFile &file = **opened;
    QSet<QString> known;
    for (const auto &[key, shape] : layout) known.insert(key);
    // The type check comes before the key check and covers ignored keys too: an integer tensor
    // outside the layout refuses the file even with UnknownKeys::ignore.
    for (const QString &name : file.names()) {
        // The shared reader also takes integer index buffers; no tool network has any.
        if (!file.tensor(name)->isFloat())
            return std::unexpected(QStringLiteral("The tensor \"%1\" is not stored as F32, F16 or BF16.").arg(name));
        if (unknown == UnknownKeys::refuse && !known.contains(name))
            return std::unexpected(QStringLiteral("The weights hold the tensor \"%1\", which this network does not have.").arg(name));
    }
    QHash<QString, at::Tensor> out;
    out.reserve(qsizetype(layout.size()));
    // Only layout keys are copied out, so an ignored tensor never reaches the network.
    for (const auto &[key, shape] : layout) {
        auto tensor = neural::requireTensor(file, key, shape);
        if (!tensor) return std::unexpected(tensor.error());
        out.insert(key, std::move(*tensor));
    }
    return out;
}

}  // namespace pellix::imagetools
