/*
 * Turns text into a fixed-length row of token ids by byte-pair merging. load fills the byte
 * symbols, the vocabulary, the merge ranks and the special ids; encode then cuts the text into
 * words, spells each word's UTF-8 bytes as symbols, and has bpe join them into pieces to look up.
 * The symbols must match the spelling in the vocabulary and merges files, or lookups miss. bpe
 * remembers its results in a cache that encode calls share.
 */
#include "diffusion/cliptokenizer.h"

#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <limits>

namespace pellix::diffusion {

using Json = nlohmann::json;

namespace {

const QString endOfWord = QStringLiteral("</w>");

}  // namespace

std::expected<CLIPTokenizer, QString> CLIPTokenizer::load(const QString &vocabPath, const QString &mergesPath,
                                                          const QString &padToken) {
    CLIPTokenizer t;
    // Every byte stands for one printable character, as the vocabulary spells it.
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        // Bytes that are not printable take code points from 256 up, in order: byte 0 becomes 256
        // and the space, byte 32, becomes 288. Each symbol is one UTF-16 unit, which lets bpe
        // split a word by index.
        t.m_byteSymbols[b] = QString(QChar(char16_t(printable ? b : 256 + extra++)));
    }
    QFile vocabFile(vocabPath);
    if (!vocabFile.open(QIODevice::ReadOnly) || vocabFile.size() > 64 * 1024 * 1024)
        return std::unexpected(QStringLiteral("The tokenizer's vocab.json could not be read."));
    const Json vocab = Json::parse(vocabFile.readAll().toStdString(), nullptr, false);
    if (!vocab.is_object()) return std::unexpected(QStringLiteral("The tokenizer's vocab.json is not a JSON object."));
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        if (!it->is_number_integer() || it->get<int64_t>() < 0)
            return std::unexpected(QStringLiteral("The tokenizer's vocab.json has an id that is not a whole number."));
        t.m_vocab.insert(QString::fromStdString(it.key()), it->get<int64_t>());
    }
    QFile mergesFile(mergesPath);
    if (!mergesFile.open(QIODevice::ReadOnly) || mergesFile.size() > 64 * 1024 * 1024)
        return std::unexpected(QStringLiteral("The tokenizer's merges.txt could not be read."));
    int rank = 0;
    for (const QString &line : QString::fromUtf8(mergesFile.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("#version")) || line.trimmed().isEmpty()) continue;
        const QStringList pair = line.trimmed().split(QLatin1Char(' '));
        if (pair.size() != 2) return std::unexpected(QStringLiteral("The tokenizer's merges.txt has a line that is not a pair."));
        // An earlier line has a lower rank and is merged first. A repeated pair keeps its first
        // rank and uses up no number.
        if (!t.m_ranks.contains(line.trimmed())) t.m_ranks.insert(line.trimmed(), rank++);
    }
    const auto special = [&](const QString &token, int64_t &id) {
        if (!t.m_vocab.contains(token)) return false;
        id = t.m_vocab.value(token);
        return true;
    };
    if (!special(QStringLiteral("<|startoftext|>"), t.m_start) || !special(QStringLiteral("<|endoftext|>"), t.m_end) ||
        !special(padToken, t.m_pad))
        return std::unexpected(QStringLiteral("The tokenizer's vocabulary lacks its start, end or padding token."));
    return t;
}

QStringList CLIPTokenizer::bpe(const QString &word) const {
    if (const auto it = m_cache.constFind(word); it != m_cache.constEnd()) return *it;
    QStringList parts;
    for (qsizetype i = 0; i < word.size(); ++i) parts << QString(word[i]);
    // The mark is glued to the last symbol, so "cat" starts as c, a, t</w> and a word's ending
    // merges differently from its inside. The word must not be empty; encode passes matches of at
    // least one character.
    parts.last() += endOfWord;
    while (parts.size() > 1) {
        int best = std::numeric_limits<int>::max();
        qsizetype at = -1;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            // An unknown pair gets the largest int, which the strict comparison below can't pick,
            // so at stays -1 when nothing is left to merge.
            const int r = m_ranks.value(parts[i] + QLatin1Char(' ') + parts[i + 1], std::numeric_limits<int>::max());
            if (r < best) {
                best = r;
                at = i;
            }
        }
        if (at < 0) break;
        const QString first = parts[at], second = parts[at + 1];
        QStringList merged;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Joins every occurrence of the chosen pair in one pass from the left, without
            // overlap: a, a, a, b</w> with the pair "a a" becomes aa, a, b</w>.
            if (i + 1 < parts.size() && parts[i] == first && parts[i + 1] == second) {
                merged << first + second;
                ++i;
            } else {
                merged << parts[i];
            }
        }
        parts = merged;
    }
    // A full cache stays as it is; further words are worked out anew on each call.
    if (m_cache.size() < 10000) m_cache.insert(word, parts);
    return parts;
}

std::vector<int64_t> CLIPTokenizer::encode(const QString &text) const {
    // Alternatives are tried from the left, so "cat's" gives cat and 's. Digits match one at a
    // time, punctuation in runs, and white space matches nothing and is skipped.
    static const QRegularExpression pattern(
        QStringLiteral("<\\|startoftext\\|>|<\\|endoftext\\|>|'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QString cleaned = text.simplified().toLower();
    std::vector<int64_t> ids{m_start};
    auto matches = pattern.globalMatch(cleaned);
    while (matches.hasNext() && ids.size() < size_t(maxLength - 1)) {
        QString word;
        // The cast keeps bytes above 127 from becoming negative indexes where char is signed. An é
        // is the bytes C3 A9 and so gives two symbols.
        for (const char byte : matches.next().captured().toUtf8()) word += m_byteSymbols[static_cast<unsigned char>(byte)];
        for (const QString &piece : bpe(word)) {
            // One place is held back for the end token, so at most 76 ids stand here and a long
            // word may be cut between its pieces.
            if (ids.size() >= size_t(maxLength - 1)) break;
            // A piece the vocabulary lacks (a damaged file) is left out rather than guessed.
            if (const auto it = m_vocab.constFind(piece); it != m_vocab.constEnd()) ids.push_back(*it);
        }
    }
    ids.push_back(m_end);
    // Only ever lengthens the row: two pieces give start, two ids, end and 73 pads.
    ids.resize(maxLength, m_pad);
    return ids;
}

}  // namespace pellix::diffusion
