#pragma once

#include <cmath>
#include <limits>
#include <span>

namespace pellix::store {

// The norm a row keeps beside its embedding, written whenever the embedding is, so a search
// takes one pass of dot products. Summed in double, so no finite vector overflows; a vector
// holding NaN or infinity keeps +infinity (a REAL column holds no NaN), which searches read as
// "no similarity".
inline float normOfEmbedding(std::span<const float> v) {
    double sum = 0;
    for (float x : v) sum += double(x) * double(x);
    const double norm = std::sqrt(sum);
    return std::isfinite(norm) ? float(norm) : std::numeric_limits<float>::infinity();
}

}  // namespace pellix::store
