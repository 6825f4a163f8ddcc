/*
 * Cleans and shortens text, fingerprints a tool call for approval, and builds a line diff; the
 * three namespaces share no state. clean and line both end in cleanFrom, which drops control
 * characters, redacts, then cuts. compute hashes what message joins from the ids, step, tool and
 * arguments. unified trims equal lines at both ends, compares the middle, then marks, numbers and
 * prints the changed regions with their context.
 */
#include "work/worktext.h"

#include "text/syncjson.h"
#include "text/textutil.h"
#include "toolsafety/secretredactor.h"


#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellix::work {

namespace WorkText {

namespace {

// The first limit scalars of a text of one's own, cut in place.
QString cutOwn(QString text, std::int64_t limit) {
    if (limit <= 0) return {};
    if (text.size() <= limit) return text;  // UTF-16 units never undercount scalars
    // A surrogate pair is one scalar but two units. For "a", an emoji and "b" with limit 2, i
    // stops at 3 and the emoji stays whole.
    qsizetype i = 0;
    for (std::int64_t n = 0; i < text.size() && n < limit; ++n)
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    text.truncate(i);
    return text;
}

// Tab and newline are kept, carriage return is not. The ranges above ASCII are C1 controls and the
// direction marks, embeddings, overrides and isolates that can reorder shown text.
inline bool dropped(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return false;  // printable ASCII, nearly every unit
    return (c <= 0x08) || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// How many units from the start are printable ASCII, none of them a break or dropped: nearly
// every text is only these, and they are passed over 8 at a time.
qsizetype printableAsciiPrefix(QStringView text) {
    const char16_t *d = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0x20), high = _mm_set1_epi16(0x7E);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        // Signed: units past 0x7FFF fall below 0x20.
        const unsigned other = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi16(v, low), _mm_cmpgt_epi16(v, high))));
        // The mask has two bits per unit, hence the halving: a newline as unit 3 sets bits 6 and
        // 7, and 6 / 2 gives 3.
        if (other) return i + std::countr_zero(other) / 2;
    }
#endif
    while (i < n && d[i] >= 0x20 && d[i] <= 0x7E) ++i;
    return i;
}

// clean, the text's printable ASCII prefix known.
QString cleanFrom(const QString &text, qsizetype printable, std::int64_t limit) {
    // Dropped first, so the redactor sees the text that is kept: a control character between a
    // secret's parts hides nothing, and cleaning a cleaned text again changes nothing.
    // Surrogates are never dropped, so a pair stays whole when single units are removed.
    const auto isDropped = [](QChar c) { return dropped(c.unicode()); };
    const auto first = std::find_if(text.cbegin() + printable, text.cend(), isDropped);
    // Nearly every text keeps all it has, and is handed on without a copy.
    if (first == text.cend()) return text.isEmpty() ? QString() : cutOwn(SecretRedactor::redact(text, QStringList{}), limit);
    QString kept;
    kept.reserve(text.size());
    kept.append(QStringView(text.cbegin(), first));
    for (auto it = first; it != text.cend(); ++it)
        if (!isDropped(*it)) kept.append(*it);
    if (kept.isEmpty()) return kept;
    // The cut comes after the redaction on both paths, because half a secret may no longer look
    // like one to the redactor.
    return cutOwn(SecretRedactor::redact(kept, QStringList{}), limit);
}

}  // namespace

QString cut(const QString &text, std::int64_t limit) { return cutOwn(text, limit); }

QString clean(const QString &text, std::int64_t limit) { return cleanFrom(text, printableAsciiPrefix(text), limit); }

QString line(const QString &text, std::int64_t limit) {
    const auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r' || c == u'\t'; };
    const qsizetype printable = printableAsciiPrefix(text);
    if (std::none_of(text.cbegin() + printable, text.cend(), isBreak)) return cleanFrom(text, printable, limit);
    // clean keeps newlines and tabs, so they become spaces first. Runs are not merged: a newline
    // followed by a tab gives two spaces.
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return clean(s, limit);
}

// Steps of 1024: 1023 stays in bytes, 1536 gives "1.5 KB" and 1572864 gives "1.5 MB".
QString size(std::int64_t bytes) {
    if (bytes > 1048575) return text::formatFixed(double(bytes) / 1048576.0, 1) + QStringLiteral(" MB");
    if (bytes > 1023) return text::formatFixed(double(bytes) / 1024.0, 1) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString sha256Hex(const QByteArray &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

}  // namespace WorkText

namespace WorkApprovalDigest {

QString canonicalArgs(const QString &argsJSON) {
    // The digest keeps the deeper nesting it was made with.
    const auto parsed = text::SyncJSON::parse(argsJSON, 256);
    // Text that does not parse, or parses to something other than an object, such as [1], counts
    // as an empty object.
    if (!parsed || !parsed->isObject()) return QStringLiteral("{}");
    return QString::fromStdString(parsed->canonicalString());
}

// Lower-casing keeps the case of an id from changing the digest; the tool name keeps its case. Run
// AB, approval CD and step 3 put "ab|cd|3|" after the label. Changing the order or separators
// makes digests computed earlier stop matching.
QString message(const QString &runId, const QString &approvalId, std::int64_t stepN, const QString &tool,
                const QString &argsJSON) {
    return QLatin1String(label) + runId.toLower() + QLatin1Char('|') + approvalId.toLower() + QLatin1Char('|') +
           QString::number(stepN) + QLatin1Char('|') + tool + QLatin1Char('|') + canonicalArgs(argsJSON);
}

QString compute(const QString &runId, const QString &approvalId, std::int64_t stepN, const QString &tool,
                const QString &argsJSON) {
    return WorkText::sha256Hex(message(runId, approvalId, stepN, tool, argsJSON));
}

}  // namespace WorkApprovalDigest

namespace WorkDiff {

namespace {

struct Lines {
    std::vector<QStringView> raw;
    std::vector<QString> composed;  // filled for the lines that are compared in the table
};

// The views point into text, which must outlive them. A final newline adds no empty line, so
// "a\nb" and "a\nb\n" both give two lines and show no difference in a diff.
std::vector<QStringView> splitLines(const QString &text) {
    std::vector<QStringView> lines;
    qsizetype start = 0;
    const QStringView view(text);
    while (true) {
        const qsizetype nl = view.indexOf(QLatin1Char('\n'), start);
        if (nl < 0) {
            if (start < view.size()) lines.push_back(view.mid(start));
            break;
        }
        lines.push_back(view.mid(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Canonically equivalent lines are equal; most lines are byte-equal or plainly different.
bool sameLine(QStringView a, QStringView b) {
    if (a == b) return true;
    return a.toString().normalized(QString::NormalizationForm_C) == b.toString().normalized(QString::NormalizationForm_C);
}

// Must agree with sameLine, as the table compares these strings with ==. ASCII is already in
// composed form and skips the normalising.
QString composed(QStringView s) {
    bool ascii = true;
    for (QChar c : s)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    return ascii ? s.toString() : s.toString().normalized(QString::NormalizationForm_C);
}

struct Entry {
    char kind;
    QStringView text;
    // Both numbers are filled in by a later pass; for an added line, oldNumber is the next old
    // line.
    std::int64_t oldNumber = 0;
    std::int64_t newNumber = 0;
};

}  // namespace

// Returns an empty string when no line differs. Lines that are canonically equal but spelt
// differently appear as the old text has them.
QString unified(const QString &oldText, const QString &newText, const QString &label, std::int64_t context,
                std::int64_t maxBytes) {
    const std::vector<QStringView> a = splitLines(oldText);
    const std::vector<QStringView> b = splitLines(newText);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && sameLine(a[prefix], b[prefix])) ++prefix;
    std::size_t suffix = 0;
    // The bounds keep a line from counting in both prefix and suffix. For old lines x, x and new
    // line x, suffix must stay 0, or m would wrap below zero.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           sameLine(a[a.size() - 1 - suffix], b[b.size() - 1 - suffix]))
        ++suffix;
    const std::size_t n = a.size() - prefix - suffix;
    const std::size_t m = b.size() - prefix - suffix;

    std::vector<Entry> entries;
    entries.reserve(prefix + suffix + n + m);
    for (std::size_t i = 0; i < prefix; ++i) entries.push_back({' ', a[i]});
    // The table needs (n + 1) * (m + 1) four-byte cells. Above the limit the whole middle is shown
    // as removed, then added: a longer diff, but a valid one.
    if (n * m <= std::size_t(maxTableCells)) {
        std::vector<QString> ca(n), cb(m);
        for (std::size_t i = 0; i < n; ++i) ca[i] = composed(a[prefix + i]);
        for (std::size_t j = 0; j < m; ++j) cb[j] = composed(b[prefix + j]);
        const std::size_t width = m + 1;
        // A cell holds the length of the longest common subsequence of a's middle from i and b's
        // from j. Filling runs backwards because a cell reads its right and lower neighbours; the
        // extra row and column stay zero.
        std::vector<std::uint32_t> table((n + 1) * width, 0);
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                table[i * width + j] = ca[i] == cb[j] ? table[(i + 1) * width + j + 1] + 1
                                                      : std::max(table[(i + 1) * width + j], table[i * width + j + 1]);
        std::size_t i = 0, j = 0;
        // Follows the larger count; a tie removes first, so a replaced line shows '-' before '+'.
        // Old x, y against new y, z: dropping x keeps 1 common line against 0, giving -x, y, +z.
        while (i < n && j < m) {
            if (ca[i] == cb[j]) {
                entries.push_back({' ', a[prefix + i]});
                ++i;
                ++j;
            } else if (table[(i + 1) * width + j] < table[i * width + j + 1]) {
                entries.push_back({'+', b[prefix + j]});
                ++j;
            } else {
                entries.push_back({'-', a[prefix + i]});
                ++i;
            }
        }
        for (; i < n; ++i) entries.push_back({'-', a[prefix + i]});
        for (; j < m; ++j) entries.push_back({'+', b[prefix + j]});
    } else {
        for (std::size_t i = 0; i < n; ++i) entries.push_back({'-', a[prefix + i]});
        for (std::size_t j = 0; j < m; ++j) entries.push_back({'+', b[prefix + j]});
    }
    for (std::size_t i = a.size() - suffix; i < a.size(); ++i) entries.push_back({' ', a[i]});

    bool anyChange = false;
    for (std::size_t k = prefix; k < entries.size() - suffix; ++k)
        if (entries[k].kind != ' ') {
            anyChange = true;
            break;
        }
    if (!anyChange) return {};

    const std::int64_t total = std::int64_t(entries.size());
    std::vector<bool> marked(entries.size(), false);
    const std::int64_t ctx = std::max<std::int64_t>(0, context);
    std::int64_t markedUpTo = -1;  // marks only move forward, so each position is set once
    for (std::int64_t k = 0; k < total; ++k) {
        if (entries[std::size_t(k)].kind == ' ') continue;
        // With context 3 and changes at entries 10 and 12, the first marks 7 to 13 and the second
        // 14 to 15, so both land in one hunk.
        const std::int64_t from = std::max(std::max<std::int64_t>(0, k - ctx), markedUpTo + 1);
        const std::int64_t to = std::min(k + ctx, total - 1);
        for (std::int64_t p = from; p <= to; ++p) marked[std::size_t(p)] = true;
        markedUpTo = std::max(markedUpTo, to);
    }
    // An added line does not advance the old number, nor a removed one the new. An empty old text
    // with one new line gives "@@ -1,0 +1,1 @@".
    std::int64_t oldNo = 1, newNo = 1;
    for (Entry &e : entries) {
        e.oldNumber = oldNo;
        e.newNumber = newNo;
        if (e.kind != '+') ++oldNo;
        if (e.kind != '-') ++newNo;
    }

    QString out = QStringLiteral("--- ") + label + QStringLiteral("\n+++ ") + label + QLatin1Char('\n');
    // maxBytes is compared with UTF-8 bytes, while the QString counts UTF-16 units, so bytes are
    // tallied apart.
    std::int64_t outBytes = out.toUtf8().size();
    std::int64_t k = 0;
    while (k < total) {
        if (!marked[std::size_t(k)]) {
            ++k;
            continue;
        }
        std::int64_t end = k;
        while (end < total && marked[std::size_t(end)]) ++end;
        std::int64_t oldCount = 0, newCount = 0;
        for (std::int64_t p = k; p < end; ++p) {
            if (entries[std::size_t(p)].kind != '+') ++oldCount;
            if (entries[std::size_t(p)].kind != '-') ++newCount;
        }
        QString hunk = QStringLiteral("@@ -%1,%2 +%3,%4 @@\n")
                           .arg(entries[std::size_t(k)].oldNumber)
                           .arg(oldCount)
                           .arg(entries[std::size_t(k)].newNumber)
                           .arg(newCount);
        for (std::int64_t p = k; p < end; ++p) {
            hunk += QChar::fromLatin1(entries[std::size_t(p)].kind);
            hunk += entries[std::size_t(p)].text;
            hunk += QLatin1Char('\n');
        }
        out += hunk;
        outBytes += hunk.toUtf8().size();
        // Tested after a full hunk is added; the hunks after it are not built. The marker comes on
        // top of the cut text.
        if (outBytes > maxBytes)
            return text::graphemePrefix(out, qsizetype(std::max<std::int64_t>(0, maxBytes))) +
                   QStringLiteral("\n[diff truncated]\n");
        k = end;
    }
    return out;
}

}  // namespace WorkDiff

}  // namespace pellix::work
