#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pellix::text {

// Words as knowledge ranking counts them: runs of letters, marks and digits of the text folded
// without a locale (ICU case folding, NFD, nonspacing marks removed: "Élan" is "elan"), at
// least two characters long. Pure; safe on any thread.
namespace searchtokens {

struct Scratch {
    std::u16string current, folded, decomposed;
};
// ICU's full case folding, then NFD, into s.decomposed; false when ICU fails.
bool fold(const char16_t *run, size_t length, Scratch &s);
// Characters as the user perceives them: code units, unless something past Latin could join.
qsizetype length(std::u16string_view token);
// Appends the word characters of s.decomposed to s.current, handing each finished word on.
void splitDecomposed(Scratch &s, void (*emit)(Scratch &, void *), void *context);

inline bool isAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z');
}

}  // namespace searchtokens

// Hands every word of the text to `token`, in order; the view lives until the next word.
template <class Token>
void forEachSearchToken(const QString &text, Token &&token) {
    using namespace searchtokens;
    Scratch s;
    struct Sink {
        std::remove_reference_t<Token> *token;
        static void emit(Scratch &s, void *self) {
            if (!s.current.empty() && length(s.current) >= 2)
                (*static_cast<Sink *>(self)->token)(QStringView(s.current.data(), qsizetype(s.current.size())));
            s.current.clear();
        }
    } sink{&token};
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
            Sink::emit(s, &sink);
            continue;
        }
        if (!fold(p + start, i - start, s)) continue;
        splitDecomposed(s, &Sink::emit, &sink);
        Sink::emit(s, &sink);
    }
}

// A text's term statistics, kept with it so a query reads counts instead of the text: how
// many words it has and how often each distinct word occurs. One blob: a version byte, the
// word count and the number of distinct words (32 bits each, little-endian), then per distinct
// word, in ascending order of its UTF-8 bytes, the end of its bytes in the word area and its
// count, then the word area.
QByteArray termStatistics(const QString &text);

// Reads a blob of termStatistics without copying it.
class TermStatistics {
public:
    // Empty (no words) when the blob is not one termStatistics wrote.
    explicit TermStatistics(QByteArrayView blob);
    bool isValid() const { return m_valid; }
    quint32 words() const { return m_words; }
    // How often the word (folded, as UTF-8) occurs.
    quint32 count(std::string_view word) const;
    // The statistics of the same text kept for these words alone (distinct, in ascending order
    // of their bytes), as termStatistics writes them: the same words(), the same count() of each
    // of them, every other word absent; empty when this is not valid. A query needs no more, and
    // copies a few bytes a text.
    QByteArray only(const std::vector<std::string> &words) const;
    // Hands every distinct word (folded, as UTF-8) and its count to `word`, in the blob's order;
    // stops at a damaged entry.
    template <class Word>
    void forEachWord(Word &&word) const {
        quint32 begin = 0;
        for (quint32 i = 0; i < m_distinct; ++i) {
            const quint32 end = readU32(m_entries + size_t(i) * 8);
            if (end < begin || end > m_areaBytes) return;
            word(std::string_view(m_area + begin, end - begin), readU32(m_entries + size_t(i) * 8 + 4));
            begin = end;
        }
    }

private:
    static quint32 readU32(const char *p) {
        const auto *u = reinterpret_cast<const unsigned char *>(p);
        return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
    }
    const char *m_entries = nullptr;
    const char *m_area = nullptr;
    quint32 m_distinct = 0;
    quint32 m_words = 0;
    quint32 m_areaBytes = 0;
    bool m_valid = false;
};

}  // namespace pellix::text
