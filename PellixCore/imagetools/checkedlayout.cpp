/*
 * Collects the keys and shapes a network expects, taking from the weights file the widths the
 * network leaves open. loadCheckedWeights() opens the file, lets the caller's build function fill
 * a CheckedLayout and passes the result to loadToolWeights(). A missing or unfitting tensor comes
 * back as an error text, and the first one that build returns stops the load.
 */
#include "imagetools/checkedlayout.h"

namespace pellix::imagetools {

std::expected<int64_t, QString> CheckedLayout::dim(const QString &key, size_t axis, size_t rank) const {
    const neural::TensorView *t = m_file.tensor(key);
    if (!t) return std::unexpected(QStringLiteral("The weights have no tensor \"%1\".").arg(key));
    // The rank is compared first, so the extent is read only from a shape of the expected length;
    // axis itself must be below rank. For shape 64, 3, 7, 7 with rank 4, axis 0 gives 64.
    if (t->shape.size() != rank || t->shape[axis] < 1)
        return std::unexpected(QStringLiteral("The tensor \"%1\" has the shape %2, which does not fit this network.")
                                   .arg(key, neural::shapeText(t->shape)));
    return t->shape[axis];
}

void CheckedLayout::batchNorm(const QString &prefix, int64_t channels) {
    for (const char *end : {".running_mean", ".running_var", ".weight", ".bias"}) add(prefix + QLatin1String(end), {channels});
}

std::expected<void, QString> CheckedLayout::addCounted(const QString &key, int64_t count) {
    const neural::TensorView *t = m_file.tensor(key);
    if (!t) return std::unexpected(QStringLiteral("The weights have no tensor \"%1\".").arg(key));
    if (t->elementCount() != count)
        return std::unexpected(QStringLiteral("The tensor \"%1\" has the shape %2, which does not hold %3 values.")
                                   .arg(key, neural::shapeText(t->shape))
                                   .arg(count));
    // Only the number of values is fixed: for a count of 64, shapes 64 and 1 x 64 both pass, and
    // the stored shape is what the layout then expects.
    add(key, t->shape);
    return {};
}

std::expected<QHash<QString, at::Tensor>, QString> loadCheckedWeights(
    const QString &path, const std::function<std::expected<void, QString>(CheckedLayout &)> &build) {
    auto opened = neural::SafetensorsFile::open(path);
    if (!opened) return std::unexpected(opened.error());
    // The layout holds a reference to the opened file, so opened must outlive it.
    CheckedLayout layout(**opened);
    if (auto built = build(layout); !built) return std::unexpected(built.error());
    return loadToolWeights(path, layout.layout(), UnknownKeys::ignore);
}

}  // namespace pellix::imagetools
