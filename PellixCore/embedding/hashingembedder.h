#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace pellix::embedding {

// The on-device embedder that needs no model: feature hashing. The text is lower-cased (full
// Unicode case mapping) and its accents stripped (NFKD, combining marks dropped). Its features
// are the word 1- and 2-grams (words: runs of two or more letters, digits or "_"; a 2-gram is
// two neighbouring words joined by one space) and the character 3-grams of each
// whitespace-separated word padded with one space on either side (a padded word shorter than
// three characters is one feature). Each feature's UTF-8 bytes are hashed with MurmurHash3
// (x86, 32 bits, seed 0) into 512 buckets: bucket |h| mod 512, adding 1 for h >= 0 and -1
// otherwise. The sum is scaled to unit length. This is what scikit-learn's HashingVectorizer
// gives (n_features 512, alternate_sign, norm None, strip_accents "unicode"; one with
// analyzer "word" and ngram_range (1, 2), one with analyzer "char_wb" and ngram_range (3, 3);
// the two summed and normalised).
//
// Stored vectors depend on every detail here: a change needs a new provider raw value or
// re-embedding what is stored.
class HashingEmbedder {
public:
    static constexpr int dimension = 512;

    // Nothing for a text without a single feature (empty, blanks only).
    static std::optional<std::vector<float>> embed(const QString &text);

    static quint32 murmurHash3(QByteArrayView bytes, quint32 seed = 0);
};

}  // namespace pellix::embedding
