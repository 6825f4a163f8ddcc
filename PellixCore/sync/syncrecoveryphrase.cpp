/*
 * Turns 32 bytes of entropy into 24 words and typed words back into the same entropy, following
 * BIP-39. Both directions use one bit layout: 256 entropy bits and 8 checksum bits make 264 bits,
 * read as 24 groups of 11. generate goes forward through words, while parse goes back through
 * normalise and wordIndex and accepts the result only if checksumByte agrees. randomCheckPositions
 * and verify then serve to ask for a few of the words again.
 */
#include "sync/syncrecoveryphrase.h"

#include <QHash>

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdlib>
#include <set>

namespace pellix::sync {

namespace detail {
extern const char bip39EnglishWords[];
}

namespace {

// The inverse of wordList, built once on first use, so that parse looks a word up by hash instead
// of scanning the list.
const QHash<QString, int> &wordIndex() {
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        const QStringList &list = SyncRecoveryPhrase::wordList();
        for (int i = 0; i < list.size(); ++i) h.insert(list[i], i);
        return h;
    }();
    return index;
}

// BIP-39 takes one checksum bit per 32 bits of entropy, so 256 bits need 8: the first byte of the
// SHA-256 digest.
unsigned char checksumByte(const QByteArray &entropy) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(entropy.constData(), std::size_t(entropy.size()), digest, &length, EVP_sha256(), nullptr);
    const unsigned char c = digest[0];
    sodium_memzero(digest, sizeof digest);
    return c;
}

bool isSeparator(QChar c) {
    // White_Space: Qt's isSpace covers the separators, tabs, line breaks and U+0085.
    return c.isSpace();
}

}  // namespace

const QStringList &SyncRecoveryPhrase::wordList() {
    static const QStringList list = QString::fromLatin1(detail::bip39EnglishWords).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return list;
}

QStringList SyncRecoveryPhrase::words(const QByteArray &entropy) {
    if (entropy.size() != 32) std::abort();  // a programming error
    // The append below detaches this copy, so wiping it later leaves the caller's entropy intact.
    QByteArray bits = entropy;
    bits.append(char(checksumByte(entropy)));
    QStringList out;
    const QStringList &list = wordList();
    for (int w = 0; w < wordCount; ++w) {
        int index = 0;
        for (int b = 0; b < 11; ++b) {
            // Bits count from the top of byte 0. Word 1 starts at bit 11, which is byte 1 shifted
            // right by 4; word 23 takes bits 253 to 263, the last three of the entropy and the
            // whole checksum.
            const int bit = w * 11 + b;
            index = (index << 1) | ((std::uint8_t(bits[bit / 8]) >> (7 - bit % 8)) & 1);
        }
        out.push_back(list[index]);
    }
    SyncCrypto::wipe(bits);
    return out;
}

SyncRecoveryPhrase SyncRecoveryPhrase::generate(std::optional<QByteArray> entropy) {
    QByteArray bytes = entropy ? *entropy : SyncCrypto::randomBytes(32);
    if (bytes.size() != 32) std::abort();
    SyncRecoveryPhrase phrase(words(bytes), std::make_shared<SecretBytes>(bytes));
    SyncCrypto::wipe(bytes);
    return phrase;
}

QStringList SyncRecoveryPhrase::normalise(const QString &text) {
    const QString lower = text.toLower();  // Qt's lower-casing is locale independent
    QStringList out;
    QString current;
    for (QChar c : lower) {
        // A run of separators yields no empty word, because only a non-empty current is pushed.
        if (isSeparator(c)) {
            if (!current.isEmpty()) out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last word has no separator after it when the text ends there.
    if (!current.isEmpty()) out.push_back(current);
    return out;
}

QString SyncRecoveryPhrase::canonicalText(const QString &text) { return normalise(text).join(QLatin1Char(' ')); }

SyncRecoveryPhrase::ParseResult SyncRecoveryPhrase::parse(const QString &typed, std::optional<SyncRecoveryPhrase> *phrase) {
    const QStringList w = normalise(typed);
    // Blank input ends here too, as WrongWordCount{0}; the loops below rely on exactly 24 entries.
    if (w.size() != wordCount) return WrongWordCount{int(w.size())};
    std::vector<int> indices;
    for (int i = 0; i < wordCount; ++i) {
        const auto it = wordIndex().constFind(w[i]);
        // The position counts from zero and names the first unknown word only.
        if (it == wordIndex().constEnd()) return UnknownWord{i};
        indices.push_back(*it);
    }
    // The reverse of the packing in words. Index 3 as the first word has its two lowest bits set,
    // which land on bits 9 and 10, so byte 1 becomes 0x60.
    QByteArray bits(33, '\0');
    for (int i = 0; i < wordCount; ++i)
        for (int b = 0; b < 11; ++b)
            if ((indices[std::size_t(i)] >> (10 - b)) & 1) {
                const int bit = i * 11 + b;
                bits[bit / 8] = char(std::uint8_t(bits[bit / 8]) | (1 << (7 - bit % 8)));
            }
    QByteArray entropy = bits.left(32);
    const bool match = std::uint8_t(bits[32]) == checksumByte(entropy);
    SyncCrypto::wipe(bits);
    sodium_memzero(indices.data(), indices.size() * sizeof(int));
    if (!match) {
        SyncCrypto::wipe(entropy);
        return BadChecksum{};
    }
    // The caller's phrase is written only on success; after any failure it keeps what it held.
    if (phrase) *phrase = SyncRecoveryPhrase(w, std::make_shared<SecretBytes>(entropy));
    SyncCrypto::wipe(entropy);
    return std::monostate{};
}

std::vector<int> SyncRecoveryPhrase::randomCheckPositions() {
    return randomCheckPositions(3, [](int bound) {
        SyncCrypto::ensureInitialised();
        return int(randombytes_uniform(std::uint32_t(bound)));
    });
}

std::vector<int> SyncRecoveryPhrase::randomCheckPositions(int count, const std::function<int(int)> &uniform) {
    // The set holds distinct positions, so asking for more than 24 would loop forever.
    if (count > wordCount) std::abort();
    std::set<int> picked;
    while (int(picked.size()) < count) picked.insert(uniform(wordCount));
    // The set's order makes the positions ascending, whatever order they were drawn in.
    return {picked.begin(), picked.end()};
}

bool SyncRecoveryPhrase::verify(const std::vector<int> &positions, const QStringList &typed) const {
    // An empty list of positions is refused, otherwise it would pass with nothing compared.
    if (positions.empty() || positions.size() != std::size_t(typed.size())) return false;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const int p = positions[i];
        if (p < 0 || p >= m_words.size()) return false;
        // Typed answers go through normalise, so stray spaces and capitals are forgiven, but an
        // answer of two words fails.
        const QStringList w = normalise(typed[qsizetype(i)]);
        if (w.size() != 1 || w[0] != m_words[p]) return false;
    }
    return true;
}

QDebug operator<<(QDebug d, const SyncRecoveryPhrase &) { return d << "SyncRecoveryPhrase(<hidden>)"; }

}  // namespace pellix::sync
