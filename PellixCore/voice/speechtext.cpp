/*
 * Reduces Markdown to one line of speakable text. Fenced code goes first, so that its dollar signs
 * and markup reach neither the formula splitter nor the patterns. The remaining prose is split
 * into text and formulas, each turned into words its own way, and the blanks this leaves are
 * collapsed at the end.
 */
#include "voice/speechtext.h"

#include "markdown/mathsegmenter.h"

#include <QStringList>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace pellix::voice {

namespace {

icu::UnicodeString toIcu(const QString &s) {
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}
QString fromIcu(const icu::UnicodeString &s) {
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

struct Replacement {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString with;
};

Replacement compile(const char16_t *pattern, const char16_t *with) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(icu::UnicodeString(pattern), parseError, status));
    Q_ASSERT(U_SUCCESS(status));
    return {std::move(p), icu::UnicodeString(with)};
}

// Compiled once; a pattern serves matchers on any thread.
const std::vector<Replacement> &beforeBars() {
    // The order matters: images come before links, because the link pattern would also match
    // inside "![a cat](c.png)" and leave "!a cat". The table divider rows have to go while their
    // bars are still bars, before cleanMarkdown turns those into commas.
    static const std::vector<Replacement> list = [] {
        std::vector<Replacement> l;
        l.push_back(compile(u"!\\[([^\\]]*)\\]\\([^)]*\\)", u"$1"));
        l.push_back(compile(u"\\[([^\\]]+)\\]\\([^)]*\\)", u"$1"));
        l.push_back(compile(u"https?://[^\\s)]+", u"a link"));
        l.push_back(compile(u"<[^>]+>", u" "));
        l.push_back(compile(u"(?m)^\\s{0,3}(#{1,6}|>+|[-*+]|\\d+[.)])\\s+", u""));
        l.push_back(compile(u"(?m)^\\s*([-*_]\\s*){3,}$", u""));
        l.push_back(compile(u"(?m)^\\s*\\|?[\\s:|-]{3,}\\|?\\s*$", u""));
        return l;
    }();
    return list;
}
// Matches an underscore that lacks a letter or digit on at least one side: "_word_" loses both of
// its own, "snake_case" keeps its one.
const Replacement &looseUnderscore() {
    static const Replacement r = compile(u"(?<![A-Za-z0-9])_|_(?![A-Za-z0-9])", u"");
    return r;
}

// Leaves the text as it was when ICU reports a failure. The matcher reads from text itself, so the
// result is built apart and assigned last.
void replaceAll(icu::UnicodeString &text, const Replacement &r) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(r.pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
    icu::UnicodeString out = m->replaceAll(r.with, status);
    if (U_SUCCESS(status)) text = out;
}

QString cleanMarkdown(const QString &segment) {
    icu::UnicodeString text = toIcu(segment);
    for (const auto &r : beforeBars()) replaceAll(text, r);
    QString s = fromIcu(text);
    s.replace(u'|', QStringLiteral(", "));
    for (const char16_t *mark : {u"**", u"__", u"~~", u"`", u"*"}) s.remove(QString::fromUtf16(mark));
    text = toIcu(s);
    replaceAll(text, looseUnderscore());
    return fromIcu(text);
}

// Every run of white space and line breaks (Unicode's sets) becomes one space; none at the ends.
QString collapseBlanks(const QString &s) {
    QString out;
    out.reserve(s.size());
    bool pendingSpace = false;
    for (QChar c : s) {
        if (c.isSpace()) {
            // The space is only noted here and written when a visible character follows, which
            // drops blanks at the end; an empty out drops those at the start.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) out += u' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

}  // namespace

QString SpeechText::clean(const QString &input, const std::function<QString(const QString &)> &describeFormula) {
    QString prose;
    bool inCode = false;
    bool codeNote = false;
    for (const QString &line : input.split(u'\n')) {
        // Blanks other than line breaks around a fence line do not matter.
        if (line.trimmed().startsWith(QStringLiteral("```"))) {
            // A fence that is never closed silences everything to the end of the input, and the
            // code note is still given.
            inCode = !inCode;
            codeNote = true;
            continue;
        }
        if (inCode) continue;
        prose += line;
        // The line break is put back because several patterns match only at the start of a line.
        prose += u'\n';
    }

    QString out;
    for (const auto &segment : markdown::MathSegmenter::segments(prose, false)) {
        switch (segment.kind) {
        case markdown::MathSegment::Kind::Text: out += cleanMarkdown(segment.text); break;
        case markdown::MathSegment::Kind::Inline:
        case markdown::MathSegment::Kind::Display:
            // Spaces keep the formula's words apart from the text around it; doubled ones are
            // collapsed below.
            out += u' ';
            out += describeFormula(segment.text);
            out += u' ';
            break;
        // A display formula still without its end is not spoken.
        case markdown::MathSegment::Kind::PendingDisplay: break;
        }
    }

    QString collapsed = collapseBlanks(out);
    if (!codeNote) return collapsed;
    // The note comes last wherever the code stood, and once for any number of blocks: "Run this:"
    // followed by a fenced block becomes "Run this: Code is shown on screen."
    return collapsed.isEmpty() ? codePlaceholder : collapsed + u' ' + codePlaceholder;
}

}  // namespace pellix::voice
