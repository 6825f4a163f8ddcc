#pragma once

#include <span>

namespace pellix::embedding {

// Single-precision dot product, summed in independent lanes so the compiler can vectorize it.
float dot(std::span<const float> a, std::span<const float> b);

// dot(a, b) / (|a| |b|); 0 for vectors of unlike or zero length, or when the norms' product is
// not above 0. Non-finite input gives a non-finite answer: callers decide what that means.
float cosineSimilarity(std::span<const float> a, std::span<const float> b);

}  // namespace pellix::embedding
