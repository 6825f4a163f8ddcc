#include "text/searchfold.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <vector>

namespace pellix::text {

namespace {

void appendCodePoint(QString &out, UChar32 c) {
    if (QChar::requiresSurrogates(char32_t(c))) {
        out += QChar(QChar::highSurrogate(char32_t(c)));
        out += QChar(QChar::lowSurrogate(char32_t(c)));
    } else {
        out += QChar(char16_t(c));
    }
}

// A run without ASCII through ICU: full case folding, NFD, nonspacing marks dropped. Both steps
// work per code point (NFD reorders only marks, all inside the run), so runs fold alone.
void foldRun(const UChar *source, int32_t length, QString &out) {
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::vector<UChar> folded;
    thread_local std::vector<UChar> decomposed;
    folded.resize(size_t(length) * 3 + 8);
    int32_t n = u_strFoldCase(folded.data(), int32_t(folded.size()), source, length, U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        folded.resize(size_t(n));
        n = u_strFoldCase(folded.data(), n, source, length, U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status)) {
        out += QString(reinterpret_cast<const QChar *>(source), length).toCaseFolded();
        return;
    }
    static const UNormalizer2 *nfd = [] {
        UErrorCode st = U_ZERO_ERROR;
        const UNormalizer2 *normalizer = unorm2_getNFDInstance(&st);
        return U_SUCCESS(st) ? normalizer : nullptr;
    }();
    int32_t m = 0;
    const UChar *result = folded.data();
    if (nfd) {
        decomposed.resize(size_t(n) * 4 + 8);
        m = unorm2_normalize(nfd, folded.data(), n, decomposed.data(), int32_t(decomposed.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            decomposed.resize(size_t(m));
            m = unorm2_normalize(nfd, folded.data(), n, decomposed.data(), m, &status);
        }
        if (U_SUCCESS(status)) result = decomposed.data();
    }
    if (result == folded.data()) m = n;
    for (int32_t i = 0; i < m;) {
        UChar32 c;
        U16_NEXT(result, i, m, c);
        if (u_charType(c) != U_NON_SPACING_MARK) appendCodePoint(out, c);
    }
}

}  // namespace

QString foldedForSearch(const QString &text) {
    QString out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const UChar *>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            // ASCII folds to its lower case and has no marks: most text never reaches ICU.
            const UChar c = p[i++];
            out += QChar(char16_t(c >= 'A' && c <= 'Z' ? c + 32 : c));
            continue;
        }
        const qsizetype start = i;
        while (i < n && p[i] >= 0x80) ++i;
        foldRun(p + start, int32_t(i - start), out);
    }
    return out;
}

void appendFoldedUtf8(const char *utf8, qsizetype size, std::string &out) {
    out.reserve(out.size() + size_t(size));
    for (qsizetype i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < size && static_cast<unsigned char>(utf8[i]) >= 0x80) ++i;
        const QString run = QString::fromUtf8(utf8 + start, i - start);
        QString folded;
        foldRun(reinterpret_cast<const UChar *>(run.utf16()), int32_t(run.size()), folded);
        out += folded.toStdString();
    }
}

bool containsFolded(const QString &text, const QString &query) {
    return foldedForSearch(text).contains(foldedForSearch(query));
}

}  // namespace pellix::text
