#include "text/searchfold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <vector>

namespace pellix::text {

QString foldedForSearch(const QString &text) {
    if (text.isEmpty()) return text;
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> folded(size_t(text.size()) * 3 + 8);
    int32_t n = u_strFoldCase(folded.data(), int32_t(folded.size()), source, int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        folded.resize(size_t(n));
        n = u_strFoldCase(folded.data(), n, source, int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) return text.toCaseFolded();
    static const UNormalizer2 *nfd = [] {
        UErrorCode st = U_ZERO_ERROR;
        const UNormalizer2 *normalizer = unorm2_getNFDInstance(&st);
        return U_SUCCESS(st) ? normalizer : nullptr;
    }();
    if (!nfd) return QString(reinterpret_cast<const QChar *>(folded.data()), n);
    std::vector<UChar> decomposed(size_t(n) * 4 + 8);
    int32_t m = unorm2_normalize(nfd, folded.data(), n, decomposed.data(), int32_t(decomposed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        decomposed.resize(size_t(m));
        m = unorm2_normalize(nfd, folded.data(), n, decomposed.data(), m, &status);
    }
    if (U_FAILURE(status)) return QString(reinterpret_cast<const QChar *>(folded.data()), n);
    QString out;
    out.reserve(m);
    for (int32_t i = 0; i < m;) {
        UChar32 c;
        U16_NEXT(decomposed.data(), i, m, c);
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        if (QChar::requiresSurrogates(char32_t(c))) {
            out += QChar(QChar::highSurrogate(char32_t(c)));
            out += QChar(QChar::lowSurrogate(char32_t(c)));
        } else {
            out += QChar(char16_t(c));
        }
    }
    return out;
}

bool containsFolded(const QString &text, const QString &query) {
    return foldedForSearch(text).contains(foldedForSearch(query));
}

}  // namespace pellix::text
