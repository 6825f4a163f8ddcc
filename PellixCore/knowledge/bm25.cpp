#include "knowledge/bm25.h"

#include <QTextBoundaryFinder>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace pellix::knowledge {

namespace {

bool asciiOnly(const QString &text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// Characters as the user perceives them: code units, unless something past Latin could join.
qsizetype tokenLength(QStringView token) {
    for (QChar c : token)
        if (c.unicode() >= 0x300) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, token.data(), token.size());
            qsizetype count = 0;
            while (finder.toNextBoundary() != -1) ++count;
            return count;
        }
    return token.size();
}

template <class Emit>
void walkAscii(const QString &text, QString &current, Emit &&emit) {
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') current.append(QChar(u + 32));
        else if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) current.append(c);
        else emit();
    }
    emit();
}

template <class Emit>
void walkFolded(const QString &text, QString &current, Emit &&emit) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string folded(size_t(text.size()) + 16, u'\0');
    int32_t length = u_strFoldCase(folded.data(), int32_t(folded.size()), reinterpret_cast<const UChar *>(text.utf16()),
                                   int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        folded.assign(size_t(length), u'\0');
        length = u_strFoldCase(folded.data(), length, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()),
                               U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) return;
    folded.resize(size_t(length));
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return;
    const icu::UnicodeString source(false, folded.data(), int32_t(folded.size()));
    icu::UnicodeString decomposed;
    nfd->normalize(source, decomposed, status);
    if (U_FAILURE(status)) return;
    const UChar *p = decomposed.getBuffer();
    const int32_t n = decomposed.length();
    for (int32_t i = 0; i < n;) {
        UChar32 cp;
        const int32_t start = i;
        U16_NEXT(p, i, n, cp);
        const int8_t type = u_charType(cp);
        if (type == U_NON_SPACING_MARK) continue;  // a diacritic: gone, the word goes on
        const uint32_t mask = U_MASK(type);
        if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            current.append(reinterpret_cast<const QChar *>(p + start), i - start);
        else
            emit();
    }
    emit();
}

template <class Token>
void walk(const QString &text, Token &&token) {
    QString current;
    auto emit = [&] {
        if (current.isEmpty()) return;
        if (tokenLength(current) >= 2) token(QStringView(current));
        current.resize(0);
    };
    if (asciiOnly(text)) walkAscii(text, current, emit);
    else walkFolded(text, current, emit);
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
