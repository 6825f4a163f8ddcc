#include "knowledge/bm25.h"

#include <QTextBoundaryFinder>

#include <unicode/unorm2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace pellix::knowledge {

namespace {

bool isAsciiAlnum(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'); }

// Characters as the user perceives them: code units, unless something past Latin could join.
qsizetype tokenLength(std::u16string_view token) {
    for (char16_t c : token)
        if (c >= 0x300) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, reinterpret_cast<const QChar *>(token.data()),
                                       qsizetype(token.size()));
            qsizetype count = 0;
            while (finder.toNextBoundary() != -1) ++count;
            return count;
        }
    return qsizetype(token.size());
}

// Buffers reused across the runs of one walk.
struct Scratch {
    std::u16string current, folded, decomposed;
};

// ICU's full case folding, then NFD; false when ICU fails.
bool fold(const char16_t *run, size_t length, Scratch &s) {
    UErrorCode status = U_ZERO_ERROR;
    s.folded.resize(length * 3 + 8);
    int32_t n = u_strFoldCase(reinterpret_cast<UChar *>(s.folded.data()), int32_t(s.folded.size()),
                              reinterpret_cast<const UChar *>(run), int32_t(length), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return false;
    static const UNormalizer2 *nfd = [] {
        UErrorCode st = U_ZERO_ERROR;
        const UNormalizer2 *n = unorm2_getNFDInstance(&st);
        return U_SUCCESS(st) ? n : nullptr;
    }();
    if (!nfd) return false;
    s.decomposed.resize(size_t(n) * 4 + 8);
    int32_t m = unorm2_normalize(nfd, reinterpret_cast<const UChar *>(s.folded.data()), n,
                                 reinterpret_cast<UChar *>(s.decomposed.data()), int32_t(s.decomposed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        s.decomposed.resize(size_t(m));
        m = unorm2_normalize(nfd, reinterpret_cast<const UChar *>(s.folded.data()), n,
                             reinterpret_cast<UChar *>(s.decomposed.data()), m, &status);
    }
    if (U_FAILURE(status)) return false;
    s.decomposed.resize(size_t(m));
    return true;
}

template <class Token>
void walk(const QString &text, Token &&token) {
    Scratch s;
    auto emit = [&] {
        if (!s.current.empty() && tokenLength(s.current) >= 2) token(QStringView(s.current.data(), qsizetype(s.current.size())));
        s.current.clear();
    };
    const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
    const size_t n = size_t(text.size());
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80 && !isAsciiAlnum(p[i])) {
            ++i;
            continue;
        }
        // A run up to the next ASCII separator; only one holding other characters goes to ICU.
        const size_t start = i;
        bool ascii = true;
        for (; i < n && (p[i] >= 0x80 || isAsciiAlnum(p[i])); ++i)
            if (p[i] >= 0x80) ascii = false;
        if (ascii) {
            for (size_t k = start; k < i; ++k) s.current.push_back(p[k] <= u'Z' && p[k] >= u'A' ? char16_t(p[k] + 32) : p[k]);
            emit();
            continue;
        }
        if (!fold(p + start, i - start, s)) continue;
        const char16_t *d = s.decomposed.data();
        const int32_t m = int32_t(s.decomposed.size());
        for (int32_t k = 0; k < m;) {
            UChar32 cp;
            const int32_t at = k;
            U16_NEXT(d, k, m, cp);
            const int8_t type = u_charType(cp);
            if (type == U_NON_SPACING_MARK) continue;  // a diacritic: gone, the word goes on
            if (U_MASK(type) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
                s.current.append(d + at, size_t(k - at));
            else
                emit();
        }
        emit();
    }
}

std::u16string_view view(QStringView s) { return {reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size())}; }

}  // namespace

void BM25::forEachToken(const QString &text, const std::function<void(QStringView)> &token) { walk(text, token); }

QStringList BM25::tokenize(const QString &text) {
    QStringList out;
    walk(text, [&](QStringView t) { out.append(t.toString()); });
    return out;
}

QStringList BM25::queryTerms(const QString &query) {
    QStringList terms;
    for (const QString &t : tokenize(query))
        if (!terms.contains(t)) terms.append(t);
    return terms;
}

int BM25::termsPresent(const QStringList &terms, const QString &text) {
    if (terms.isEmpty()) return 0;
    std::unordered_map<std::u16string_view, bool> seen;
    for (const QString &t : terms) seen.emplace(view(t), false);
    int count = 0;
    walk(text, [&](QStringView token) {
        const auto it = seen.find(view(token));
        if (it != seen.end() && !it->second) {
            it->second = true;
            ++count;
        }
    });
    return count;
}

std::vector<float> BM25::scores(const QString &query, const QStringList &documents) {
    if (documents.isEmpty()) return {};
    const size_t count = size_t(documents.size());
    const QStringList terms = queryTerms(query);
    if (terms.isEmpty()) return std::vector<float>(count, 0.0f);

    // Only the query's terms are counted; every other token adds to the length alone.
    std::unordered_map<std::u16string_view, size_t> termIndex;
    for (qsizetype i = 0; i < terms.size(); ++i) termIndex.emplace(view(terms[i]), size_t(i));
    const size_t width = size_t(terms.size());
    std::vector<int> tf(count * width, 0);
    std::vector<int> lengths(count, 0);
    for (size_t d = 0; d < count; ++d) {
        int *row = tf.data() + d * width;
        int &length = lengths[d];
        walk(documents[qsizetype(d)], [&](QStringView token) {
            ++length;
            if (const auto it = termIndex.find(view(token)); it != termIndex.end()) ++row[it->second];
        });
    }
    float total = 0;
    for (int l : lengths) total += float(l);
    const float N = float(count);
    const float avgdl = std::max(total / N, 1.0f);
    std::vector<float> idf(width, 0.0f);
    std::vector<bool> occurs(width, false);
    for (size_t t = 0; t < width; ++t) {
        int df = 0;
        for (size_t d = 0; d < count; ++d) df += tf[d * width + t] > 0 ? 1 : 0;
        occurs[t] = df > 0;
        idf[t] = std::log((N - float(df) + 0.5f) / (float(df) + 0.5f) + 1.0f);
    }
    std::vector<float> out(count, 0.0f);
    for (size_t d = 0; d < count; ++d) {
        if (lengths[d] == 0) continue;
        const float norm = ((float(lengths[d]) * b) / avgdl + (1.0f - b)) * k1;
        float score = 0;
        for (size_t t = 0; t < width; ++t) {
            const int f = tf[d * width + t];
            if (!occurs[t] || f == 0) continue;
            score += (float(f) * (k1 + 1.0f)) / (norm + float(f)) * idf[t];
        }
        out[d] = score;
    }
    return out;
}

}  // namespace pellix::knowledge
