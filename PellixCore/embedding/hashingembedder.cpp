/*
 * Turns text into a unit-length vector without a model, by hashing its features into signed
 * buckets. The text is normalised once and then scanned twice: for words and pairs of neighbouring
 * words, and for character trigrams inside each space-separated piece. Both scans add to the same
 * buckets, which are scaled at the end. Stored vectors compare only with vectors made the same
 * way, so a change to the normalising, the features or the hash makes old ones incomparable.
 */
#include "embedding/hashingembedder.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace pellix::embedding {

namespace {

// r must lie between 1 and 31, as a shift by 32 is undefined; the hash uses 13 and 15.
inline quint32 rotl(quint32 x, int r) { return (x << r) | (x >> (32 - r)); }

// Word characters as Python's regular expressions count them: letters, anything with a
// numeric value, and "_".
bool isWordCharacter(UChar32 c) {
    // Tested by itself because Unicode classes "_" as punctuation, which the categories below
    // leave out.
    if (c == '_') return true;
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: break;
    }
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// White space as Python's str.split() counts it: bidirectional class WS, B or S, or a space
// separator.
bool isSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    const UCharDirection d = u_charDirection(c);
    return d == U_WHITE_SPACE_NEUTRAL || d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

// The hash works on UTF-8 bytes, so each character is encoded first. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void appendUtf8(std::string &out, UChar32 c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

struct Buckets {
    std::array<double, HashingEmbedder::dimension> values{};
    // Kept apart from the sums because features of opposite sign can cancel in a bucket: all
    // values may be zero although features were found.
    bool any = false;

    void add(const char *bytes, std::size_t length) {
        const auto h = qint32(HashingEmbedder::murmurHash3(QByteArrayView(bytes, qsizetype(length))));
        // Negated in 64 bits because -2147483648 has no positive 32-bit counterpart; it becomes
        // 2147483648. A hash of -5 gives magnitude 5 and subtracts 1 from its bucket.
        const quint32 magnitude = h < 0 ? quint32(-qint64(h)) : quint32(h);
        values[magnitude % HashingEmbedder::dimension] += h >= 0 ? 1.0 : -1.0;
        any = true;
    }
};

// Lower-cased, then NFKD with the combining marks left out.
std::u32string normalised(const QString &text) {
    icu::UnicodeString s(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    // The root locale keeps the result the same on every device; Turkish rules, for one, would
    // lower "I" to a dotless letter.
    s.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfkd->normalize(s, status);
        // If normalization fails, the lower-cased text is used as it is.
        if (U_SUCCESS(status)) s = std::move(decomposed);
    }
    std::u32string out;
    out.reserve(std::size_t(s.length()));
    const UChar *units = s.getBuffer();
    const int32_t length = s.length();
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // Advances i by one or two units, so a surrogate pair comes out as one character.
        U16_NEXT(units, i, length, c);
        // "é" has become "e" plus an accent of non-zero combining class; the accent is dropped, so
        // "café" and "cafe" give the same features.
        if (u_getCombiningClass(c) == 0) out.push_back(char32_t(c));
    }
    return out;
}

}  // namespace

quint32 HashingEmbedder::murmurHash3(QByteArrayView bytes, quint32 seed) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t length = std::size_t(bytes.size());
    constexpr quint32 c1 = 0xcc9e2d51, c2 = 0x1b873593;
    quint32 h = seed;
    const std::size_t blocks = length / 4;
    for (std::size_t i = 0; i < blocks; ++i) {
        quint32 k;
        // Copied instead of read through a pointer, as the data may not be aligned for a 32-bit
        // read.
        std::memcpy(&k, data + 4 * i, 4);  // little-endian, as the hash is defined
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        h = rotl(h, 13);
        h = h * 5 + 0xe6546b64;
    }
    const unsigned char *tail = data + 4 * blocks;
    quint32 k = 0;
    // Mixes in the one to three bytes left after the whole blocks. Seven bytes make one block and
    // a tail of three, which enters at case 3 and falls through to the shared mixing in case 1.
    switch (length & 3) {
    case 3: k ^= quint32(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= quint32(tail[1]) << 8; [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = rotl(k, 15);
        k *= c2;
        h ^= k;
        break;
    default: break;
    }
    h ^= quint32(length);
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

std::optional<std::vector<float>> HashingEmbedder::embed(const QString &text) {
    const std::u32string chars = normalised(text);
    Buckets buckets;
    std::string feature;

    // Word 1- and 2-grams.
    std::string previous;
    bool havePrevious = false;
    for (std::size_t i = 0; i < chars.size();) {
        if (!isWordCharacter(UChar32(chars[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && isWordCharacter(UChar32(chars[end]))) ++end;
        // One-character words are skipped but do not reset previous, so "plan a trip" yields
        // "plan", "trip" and the pair "plan trip".
        if (end - i >= 2) {
            std::string word;
            for (std::size_t j = i; j < end; ++j) appendUtf8(word, UChar32(chars[j]));
            buckets.add(word.data(), word.size());
            if (havePrevious) {
                feature.assign(previous).push_back(' ');
                feature.append(word);
                buckets.add(feature.data(), feature.size());
            }
            previous = std::move(word);
            havePrevious = true;
        }
        i = end;
    }

    // Character 3-grams of each padded word.
    std::string padded;
    std::vector<std::size_t> offsets;  // byte start of each character, and the end
    for (std::size_t i = 0; i < chars.size();) {
        if (isSpace(UChar32(chars[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && !isSpace(UChar32(chars[end]))) ++end;
        // The padding spaces mark where a word starts and ends. "cat" becomes " cat " and gives "
        // ca", "cat" and "at ".
        padded.assign(1, ' ');
        offsets.assign(1, 0);
        for (std::size_t j = i; j < end; ++j) {
            offsets.push_back(padded.size());
            appendUtf8(padded, UChar32(chars[j]));
        }
        offsets.push_back(padded.size());
        padded.push_back(' ');
        offsets.push_back(padded.size());
        const std::size_t count = offsets.size() - 1;  // characters in the padded word
        if (count <= 3) {
            buckets.add(padded.data(), padded.size());
        } else {
            // Windows are counted in characters but cut by byte offsets, since a character takes
            // one to four bytes; this never splits one.
            for (std::size_t at = 0; at + 3 <= count; ++at)
                buckets.add(padded.data() + offsets[at], offsets[at + 3] - offsets[at]);
        }
        i = end;
    }

    // Nothing was added, as with empty or all-space text. A lone "!" still counts, through its
    // padded form.
    if (!buckets.any) return std::nullopt;
    double sum = 0;
    for (const double v : buckets.values) sum += v * v;
    std::vector<float> out(dimension);
    // Scales to length 1: bucket sums of 3 and -4 give 0.6 and -0.8. If all features cancelled
    // out, the zero scale avoids a division by zero and the vector stays zero.
    const double scale = sum > 0 ? 1.0 / std::sqrt(sum) : 0.0;
    for (int i = 0; i < dimension; ++i) out[std::size_t(i)] = float(buckets.values[std::size_t(i)] * scale);
    return out;
}

}  // namespace pellix::embedding
