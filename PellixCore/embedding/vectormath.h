#pragma once

#include <span>

namespace pellix::embedding {

// Single-precision dot product, summed in independent lanes so the compiler can vectorize it.
float dot(std::span<const float> a, std::span<const float> b);

// dot(a, b) / (|a| |b|); 0 for vectors of unlike or zero length, or when the norms' product is
// not above 0. Non-finite input gives a non-finite answer: callers decide what that means.
float cosineSimilarity(std::span<const float> a, std::span<const float> b);

// |q|, taken once per query for the form below.
float norm(std::span<const float> q);

// cosineSimilarity(row, query) for a query whose norm is known: one pass over the row, its dot
// product and its own norm from the same loads, so scoring many rows reads each row once.
float cosineSimilarity(std::span<const float> row, std::span<const float> query, float queryNorm);

// The same when the row's norm is known too (kept with the row when it was saved): one pass of
// dot products. A row norm that is not finite (the row held NaN or infinity) gives NaN, as the
// forms above do for such a row.
float cosineSimilarity(std::span<const float> row, float rowNorm, std::span<const float> query, float queryNorm);

// The form above for many rows of the query's length at once (each rows[i] holds query.size()
// floats), written to out: the rows are taken four at a time (a quarter of them apart), so each
// read of the query serves four rows. Scores min(rows, rowNorms, out) rows.
void cosineSimilarities(std::span<const float *const> rows, std::span<const float> rowNorms, std::span<const float> query,
                        float queryNorm, std::span<float> out);

}  // namespace pellix::embedding
