#pragma once

#include <QHash>
#include <QString>

#include <expected>
#include <vector>

namespace pellix::diffusion {

// The byte-level BPE tokenizer of CLIP text encoders, from a diffusers folder's
// tokenizer/vocab.json and tokenizer/merges.txt. Text is lower-cased and its white space
// collapsed; each row starts with the start token, ends with the end token and is padded to
// maxLength.
class CLIPTokenizer {
public:
    static constexpr int maxLength = 77;

    // padToken: the token rows are padded with ("<|endoftext|>" for Stable Diffusion 1, "!" for 2).
    static std::expected<CLIPTokenizer, QString> load(const QString &vocabPath, const QString &mergesPath,
                                                      const QString &padToken = QStringLiteral("<|endoftext|>"));

    std::vector<int64_t> encode(const QString &text) const;
    int64_t endToken() const { return m_end; }

private:
    QStringList bpe(const QString &word) const;

    QHash<QString, int64_t> m_vocab;
    QHash<QString, int> m_ranks;  // "first second" -> rank
    int64_t m_start = 0, m_end = 0, m_pad = 0;
    QString m_byteSymbols[256];
    mutable QHash<QString, QStringList> m_cache;
};

}  // namespace pellix::diffusion
