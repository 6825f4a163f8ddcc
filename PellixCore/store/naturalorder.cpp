#include "store/naturalorder.h"

#include <sqlite3.h>

namespace pellix::store {

namespace {

// ASCII answers without the Unicode tables (the same answers: its only decimal digits are
// 0-9 and its only case folding is A-Z): ids and file names are mostly ASCII.
int digitAt(QStringView s, qsizetype i) {
    const QChar c = s[i];
    if (c.unicode() < 0x80) return c.unicode() >= u'0' && c.unicode() <= u'9' ? int(c.unicode() - u'0') : -1;
    return c.category() == QChar::Number_DecimalDigit ? c.digitValue() : -1;
}

char16_t folded(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
    return c.toCaseFolded().unicode();
}

}  // namespace

int naturalCompare(QStringView a, QStringView b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digitAt(a, i) >= 0 && digitAt(b, j) >= 0) {
            // Both runs without their leading zeros: the longer is larger, else digit by digit.
            while (i < a.size() && digitAt(a, i) == 0) ++i;
            while (j < b.size() && digitAt(b, j) == 0) ++j;
            qsizetype ei = i, ej = j;
            while (ei < a.size() && digitAt(a, ei) >= 0) ++ei;
            while (ej < b.size() && digitAt(b, ej) >= 0) ++ej;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j) {
                const int x = digitAt(a, i), y = digitAt(b, j);
                if (x != y) return x < y ? -1 : 1;
            }
            continue;
        }
        const char16_t x = folded(a[i]), y = folded(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

namespace {

int collate(void *, int lengthA, const void *a, int lengthB, const void *b) {
    return naturalCompare(QStringView(static_cast<const char16_t *>(a), lengthA / 2),
                          QStringView(static_cast<const char16_t *>(b), lengthB / 2));
}

}  // namespace

void registerNaturalCollation(sqlite3 *db) {
    sqlite3_create_collation_v2(db, naturalCollation, SQLITE_UTF16_ALIGNED, nullptr, &collate, nullptr);
}

}  // namespace pellix::store
