/*
 * Tests a small Markdown reader that first cleans the text, then splits it into blocks, and splits
 * each block's text into plain and link spans. Tables of hand-built blocks and spans fix the rules
 * one case at a time. A second, slower span parser lower down follows those rules literally, and
 * random text is run through both to show that they agree. Cleaning comes first on purpose: a
 * hidden control character must not change which rule a line falls under. Failures are printed
 * through the dump functions, which turn spans and blocks into short text.
 */
#include "support/qtprinters.h"

#include "cloudagents/agentsafemarkdown.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <random>

using namespace pellix::cloudagents;
using Kind = AgentMdBlock::Kind;

namespace {

AgentMdSpan txt(const QString &s, bool b = false, bool i = false, bool code = false) { return AgentMdSpan::plain(s, b, i, code); }
AgentMdSpan link(const QString &label, const QString &url) { return AgentMdSpan::link(label, url); }

// The level matters for headings and the number for numbered items; the defaults stand for blocks
// that have neither, such as a bullet.
AgentMdBlock blk(Kind kind, QList<AgentMdSpan> spans = {}, int level = 0, std::optional<int> number = std::nullopt) {
    AgentMdBlock b;
    b.kind = kind;
    b.spans = std::move(spans);
    b.level = level;
    b.number = number;
    return b;
}
AgentMdBlock para(QList<AgentMdSpan> spans) { return blk(Kind::paragraph, std::move(spans)); }
// Code text goes into its own field and the spans stay empty, since nothing inside a fence is read
// as markup.
AgentMdBlock code(const QString &text) {
    AgentMdBlock b = blk(Kind::code);
    b.code = text;
    return b;
}

// A link shows its host when it is tappable and "-" when it is not. The host is read just in the
// tappable case, because otherwise it may be unset.
std::string dump(const QList<AgentMdSpan> &spans) {
    std::string out;
    for (const auto &s : spans) {
        if (s.kind == AgentMdSpan::Kind::link)
            out += "<link " + s.text.toStdString() + "|" + s.url.toStdString() + (s.tappable ? "|" + s.host->toStdString() : "|-") + ">";
        else
            out += std::string("<") + (s.bold ? "b" : "") + (s.italic ? "i" : "") + (s.code ? "c" : "") + " " + s.text.toStdString() + ">";
    }
    return out;
}
// The kind is printed as its enum number. Block tests compare these strings, so a field left out
// here would go unchecked.
std::string dump(const QList<AgentMdBlock> &blocks) {
    std::string out;
    for (const auto &b : blocks)
        out += "[" + std::to_string(int(b.kind)) + " " + std::to_string(b.level) + " " +
               (b.number ? std::to_string(*b.number) : "-") + " " + b.code.toStdString() + " " + dump(b.spans) + "]";
    return out;
}

TEST(AgentSafeMarkdownClean, LineEndsControlsAndBidiCharacters) {
    // CR LF gives one line end, and a lone CR gives one too.
    EXPECT_EQ(AgentSafeMarkdown::clean(u"a\r\nb\rc\n\r\nd"_qs), u"a\nb\nc\n\nd"_qs);
    // Direction marks and control characters go, including the NUL in the middle, but the tab
    // stays.
    EXPECT_EQ(AgentSafeMarkdown::clean(u"x\u202Ey\u0007z\tw\u0000\u001F\u007F\u061C\u200E\u200F\u2066\u2069"_qs), u"xyz\tw"_qs);
    // Kept: other C1 controls, zero-width characters, a surrogate pair.
    EXPECT_EQ(AgentSafeMarkdown::clean(u"\u0085\u200B\U0001F600"_qs), u"\u0085\u200B\U0001F600"_qs);
    EXPECT_EQ(AgentSafeMarkdown::clean(QString()), QString());
    // A CR ends a line even when a dropped character stands between it and an LF; lone surrogates stay.
    EXPECT_EQ(AgentSafeMarkdown::clean(u"a\r\u0007\nb\r\r\nc"_qs), u"a\n\nb\n\nc"_qs);
    EXPECT_EQ(AgentSafeMarkdown::clean(QString(u"x\xD800y\xDC00"_qs)), QString(u"x\xD800y\xDC00"_qs));
}

struct BlockCase {
    const char *name;
    QString text;
    // Neighbouring lines stay in one paragraph, joined by a newline. Blanks at a line's end go but
    // those at its start stay, so "  one  " followed by "two" gives "  one\ntwo".
    QList<AgentMdBlock> blocks;
};

class AgentSafeMarkdownBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(AgentSafeMarkdownBlocks, Parses) {
    // Compared as text, so a mismatch prints both block lists in readable form.
    EXPECT_EQ(dump(AgentSafeMarkdown::parse(GetParam().text)), dump(GetParam().blocks)) << GetParam().name;
}

// A heading needs one to six "#" and then a blank, so "#word", seven marks or a bare "#" stay
// text. List numbers have at most nine digits, and "007." reads as 7. "1. " is an empty item while
// "1." is text. Just one ">" is taken off a quote. A fence left open runs to the end of the text,
// and its lines are joined by newlines: "x" plus a final line end gives "x\n". A closing fence may
// be indented and followed by other text.
INSTANTIATE_TEST_SUITE_P(Cases, AgentSafeMarkdownBlocks, ::testing::Values(
    BlockCase{"empty", u""_qs, {}},
    BlockCase{"heading", u"# Title"_qs, {blk(Kind::heading, {txt(u"Title"_qs)}, 1)}},
    BlockCase{"heading6", u"  ######   deep  "_qs, {blk(Kind::heading, {txt(u"deep"_qs)}, 6)}},
    BlockCase{"notHeadings", u"#word\n####### seven\n#"_qs, {para({txt(u"#word\n####### seven\n#"_qs)})}},
    BlockCase{"numbered", u"3) three\n  007. seven"_qs,
              {blk(Kind::listItem, {txt(u"three"_qs)}, 0, 3), blk(Kind::listItem, {txt(u"seven"_qs)}, 0, 7)}},
    BlockCase{"tenDigits", u"1234567890. x"_qs, {para({txt(u"1234567890. x"_qs)})}},
    BlockCase{"numberAlone", u"1."_qs, {para({txt(u"1."_qs)})}},
    BlockCase{"numberAndSpace", u"1. "_qs, {blk(Kind::listItem, {}, 0, 1)}},
    BlockCase{"bullets", u"- a\n* b\n  + c"_qs,
              {blk(Kind::listItem, {txt(u"a"_qs)}), blk(Kind::listItem, {txt(u"b"_qs)}), blk(Kind::listItem, {txt(u"c"_qs)})}},
    BlockCase{"notBullets", u"-word\n---"_qs, {para({txt(u"-word\n---"_qs)})}},
    BlockCase{"quotes", u"> one\n>> two"_qs, {blk(Kind::quote, {txt(u"one"_qs)}), blk(Kind::quote, {txt(u"> two"_qs)})}},
    BlockCase{"fence", u"```swift\nlet x = 1\n```\nafter"_qs, {code(u"let x = 1"_qs), para({txt(u"after"_qs)})}},
    BlockCase{"fenceUnclosed", u"text\n``` \n  a\n\nb"_qs, {para({txt(u"text"_qs)}), code(u"  a\n\nb"_qs)}},
    BlockCase{"fenceLast", u"a\n```"_qs, {para({txt(u"a"_qs)}), code(QString())}},
    BlockCase{"paragraphs", u"  one  \ntwo\n\nthree"_qs, {para({txt(u"  one\ntwo"_qs)}), para({txt(u"three"_qs)})}},
    BlockCase{"tablesAndHtmlAreText", u"|a|b|\n<b>x</b>"_qs, {para({txt(u"|a|b|\n<b>x</b>"_qs)})}},
    BlockCase{"crLineEnds", u"a\r\n\r\n# h\rb"_qs, {para({txt(u"a"_qs)}), blk(Kind::heading, {txt(u"h"_qs)}, 1), para({txt(u"b"_qs)})}},
    BlockCase{"controlsGoBeforeTheRules", u"\u0007# h\u202E\n\u200E- i"_qs,
              {blk(Kind::heading, {txt(u"h"_qs)}, 1), blk(Kind::listItem, {txt(u"i"_qs)})}},
    // A line of white space that is neither a space nor a tab is not blank: it stays as an empty line.
    BlockCase{"nextLineOnlyLine", u"a\n\u0085\nb \u00a0"_qs, {para({txt(u"a\n\nb"_qs)})}},
    BlockCase{"codeKeepsItsLines", u"```\n  a \t\n\n \u00a0```x\nafter"_qs, {code(u"  a \t\n"_qs), para({txt(u"after"_qs)})}},
    BlockCase{"codeToTheEnd", u"```\nx\n"_qs, {code(u"x\n"_qs)}},
    BlockCase{"codeLineEnds", u"```\r\na\rb\r\n```"_qs, {code(u"a\nb"_qs)}},
    BlockCase{"codeHidesMarkup", u"```\n[a](javascript:x) <script>\n```"_qs, {code(u"[a](javascript:x) <script>"_qs)}},
    BlockCase{"clustersInEveryBlock", u"# caf\u00e9\n- [e\u0301](https://a.example)\n> `\U0001F468\u200D\U0001F469`"_qs,
              {blk(Kind::heading, {txt(u"caf\u00e9"_qs)}, 1), blk(Kind::listItem, {link(u"e\u0301"_qs, u"https://a.example"_qs)}),
               blk(Kind::quote, {txt(u"\U0001F468\u200D\U0001F469"_qs, false, false, true)})}}));

struct SpanCase {
    const char *name;
    QString text;
    // Plain text of one style is expected as a single span, so text next to a mark that opened
    // nothing must be merged with it.
    QList<AgentMdSpan> spans;
};

class AgentSafeMarkdownSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(AgentSafeMarkdownSpans, Parses) {
    EXPECT_EQ(dump(AgentSafeMarkdown::inlineSpans(GetParam().text)), dump(GetParam().spans)) << GetParam().name;
    // The second comparison uses the spans' own operator, which can catch differences the dump
    // does not print, such as a host on a link that is not tappable.
    EXPECT_EQ(AgentSafeMarkdown::inlineSpans(GetParam().text), GetParam().spans) << GetParam().name;
}

// Emphasis needs no closing mark: "a **b" is bold to the end, and in "2*3" the 3 is italic. A
// link's address stops at the first ")", so "javascript:alert(1)" loses its bracket and leaves ")"
// as text. Link labels are not parsed for emphasis. A link may not cross a line end, but an
// address inside the broken link is still found by itself. An image becomes its text in square
// brackets, or "[image]", and its address is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, AgentSafeMarkdownSpans, ::testing::Values(
    SpanCase{"emphasis", u"**bold** plain *it*"_qs, {txt(u"bold"_qs, true), txt(u" plain "_qs), txt(u"it"_qs, false, true)}},
    SpanCase{"unclosedBold", u"a **b"_qs, {txt(u"a "_qs), txt(u"b"_qs, true)}},
    SpanCase{"underscoreInWord", u"snake_case"_qs, {txt(u"snake_case"_qs)}},
    SpanCase{"asteriskBetweenDigits", u"2*3"_qs, {txt(u"2"_qs), txt(u"3"_qs, false, true)}},
    SpanCase{"spacedAsterisk", u"a * b"_qs, {txt(u"a * b"_qs)}},
    SpanCase{"code", u"x `a*b` y"_qs, {txt(u"x "_qs), txt(u"a*b"_qs, false, false, true), txt(u" y"_qs)}},
    SpanCase{"emptyCode", u"``"_qs, {txt(QString(), false, false, true)}},
    SpanCase{"codeKeepsEmphasis", u"**`c`"_qs, {txt(u"c"_qs, true, false, true)}},
    SpanCase{"loneBacktick", u"a ` b"_qs, {txt(u"a ` b"_qs)}},
    SpanCase{"image", u"see ![a chart](https://x.example/c.png) now"_qs, {txt(u"see [a chart] now"_qs)}},
    SpanCase{"imageNoAlt", u"![](u)"_qs, {txt(u"[image]"_qs)}},
    SpanCase{"imageUnclosed", u"![a](b"_qs, {txt(u"![a](b"_qs)}},
    SpanCase{"link", u"[Docs]( https://EXAMPLE.com/a )"_qs, {link(u"Docs"_qs, u"https://EXAMPLE.com/a"_qs)}},
    SpanCase{"linkBlankLabel", u"[  ](https://a.example)"_qs, {link(u"https://a.example"_qs, u"https://a.example"_qs)}},
    SpanCase{"linkEmpty", u"[]()"_qs, {link(QString(), QString())}},
    SpanCase{"linkAcrossLines", u"[a\nb](https://a.example)"_qs, {txt(u"[a\nb]("_qs), link(u"https://a.example"_qs, u"https://a.example"_qs), txt(u")"_qs)}},
    SpanCase{"linkLabelNotParsed", u"[**x**](https://a.example)"_qs, {link(u"**x**"_qs, u"https://a.example"_qs)}},
    SpanCase{"refusedLinks", u"[j](javascript:alert(1)) [f](ftp://a.example)"_qs,
             {link(u"j"_qs, u"javascript:alert(1"_qs), txt(u") "_qs), link(u"f"_qs, u"ftp://a.example"_qs)}},
    SpanCase{"twoLinks", u"[a](https://a.example) and [b](https://b.example)"_qs,
             {link(u"a"_qs, u"https://a.example"_qs), txt(u" and "_qs), link(u"b"_qs, u"https://b.example"_qs)}},
    SpanCase{"bareWithFullStop", u"Go to https://a.example/x."_qs, {txt(u"Go to "_qs), link(u"https://a.example/x"_qs, u"https://a.example/x"_qs), txt(u"."_qs)}},
    SpanCase{"bareInParentheses", u"(https://a.example)"_qs, {txt(u"("_qs), link(u"https://a.example"_qs, u"https://a.example"_qs), txt(u")"_qs)}},
    SpanCase{"bareUpperCaseSchemeIsText", u"HTTPS://a.example"_qs, {txt(u"HTTPS://a.example"_qs)}},
    SpanCase{"bareWithUser", u"http://u@a.example"_qs, {link(u"http://u@a.example"_qs, u"http://u@a.example"_qs)}},
    SpanCase{"combiningMarkIsOneCharacter", u"*\u0301x*"_qs, {txt(u"*\u0301x"_qs, false, false)}},
    // A mark joined to "[" or "`" makes another character, so nothing opens there.
    SpanCase{"combiningMarkDisarmsTheLink", u"[\u0301x](https://a.example) `\u0301b`"_qs,
             {txt(u"[\u0301x]("_qs), link(u"https://a.example"_qs, u"https://a.example"_qs), txt(u") `\u0301b`"_qs)}},
    SpanCase{"clustersInLinksAndImages", u"![\U0001F600](x) [la\u0301bel](https://b\u00fccher.example/\u00e9)"_qs,
             {txt(u"[\U0001F600] "_qs), link(u"la\u0301bel"_qs, u"https://b\u00fccher.example/\u00e9"_qs)}},
    SpanCase{"bareAddressEndsAtAWideSpace", u"https://a.example/\u00e9\u3000x"_qs,
             {link(u"https://a.example/\u00e9"_qs, u"https://a.example/\u00e9"_qs), txt(u"\u3000x"_qs)}},
    SpanCase{"imageTextJoinsThePlainText", u"**a ![x](y) b** c"_qs, {txt(u"a [x] b"_qs, true), txt(u" c"_qs)}},
    SpanCase{"unclosedMarksInALongRun", u"[[[ ![ ]( ` x"_qs, {txt(u"[[[ ![ ]( ` x"_qs)}}));

TEST(AgentSafeMarkdownSpans, PolicyVerdictsCarryTheHost) {
    // Hosts come back in lower case. A user name, a host with a non-ASCII letter and an encoded
    // "@" each leave the link without a host, while the punycode spelling is accepted.
    const auto spans = AgentSafeMarkdown::inlineSpans(u"[a](https://Example.COM/p) [b](https://u@x.example) [c](https://b\u00fccher.example)"
                                                      u" [d](https://xn--bcher-kva.example) [e](https://a%40b.example)"_qs);
    std::vector<std::optional<QString>> hosts;
    for (const auto &s : spans)
        if (s.kind == AgentMdSpan::Kind::link) {
            // Tappable and having a host must agree, because the dump reads the host on the
            // strength of the flag.
            EXPECT_EQ(s.tappable, s.host.has_value());
            hosts.push_back(s.host);
        }
    EXPECT_EQ(hosts, (std::vector<std::optional<QString>>{u"example.com"_qs, std::nullopt, std::nullopt,
                                                         u"xn--bcher-kva.example"_qs, std::nullopt}));
}

TEST(AgentSafeMarkdownHosts, DistinctInOrderUpToTheLimit) {
    // The host a.example appears three times and counts once, and the comma and full stop after it
    // are not part of the address. B.example is lowered, and the bare ftp address is not a link,
    // so five hosts remain.
    const QString text = u"https://a.example/1 [x](https://B.example) https://a.example/2, https://a.example."
                         u" ftp://no.example https://c.example https://d.example https://e.example"_qs;
    EXPECT_EQ(AgentSafeMarkdown::hostsIn(text, 3), (QStringList{u"a.example"_qs, u"b.example"_qs, u"c.example"_qs}));
    EXPECT_EQ(AgentSafeMarkdown::hostsIn(text, 10).size(), 5);
    EXPECT_TRUE(AgentSafeMarkdown::hostsIn(text, 0).isEmpty());
    // An address with a user name yields no host. In the second, the direction mark is removed
    // before the text is read, so the host is found.
    EXPECT_EQ(AgentSafeMarkdown::hostsIn(u"https://u@bad.example https://\u202Eok.example"_qs, 5), QStringList{u"ok.example"_qs});
}

// The rules as written: every search runs from the opening mark to the end of the text.
namespace reference {

// Splits text into what a reader sees as characters, so a combining mark stays with its base. No
// element is empty, which the space test below relies on.
QStringList clusters(const QString &s) {
    QStringList out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype a = 0;
    for (qsizetype p = f.toNextBoundary(); p > 0; p = f.toNextBoundary()) {
        out.append(s.mid(a, p - a));
        a = p;
    }
    return out;
}

// A two-character target must match two whole clusters: "](" is not found when the bracket carries
// a combining mark. Returns the index of the first cluster, or -1.
qsizetype find(const QStringList &c, qsizetype from, const QString &what) {
    for (qsizetype i = from; i < c.size(); ++i) {
        if (what.size() == 1 && c[i] == what) return i;
        if (what.size() == 2 && c[i] == what.first(1) && i + 1 < c.size() && c[i + 1] == what.sliced(1)) return i;
    }
    return -1;
}

// The range is half open: the cluster at b is left out.
QString join(const QStringList &c, qsizetype a, qsizetype b) { return c.mid(a, b - a).join(QString()); }
// Judged by the first unit, so g must not be empty; callers test for that at the edges of the
// text.
bool space(const QString &g) { return g.at(0).isSpace(); }

QList<AgentMdSpan> inlineSpans(const QString &text) {
    const QStringList c = clusters(text);
    // Outside the text this gives an empty string, so looking one cluster back or ahead needs no
    // range check.
    auto at = [&](qsizetype i) { return i >= 0 && i < c.size() ? c[i] : QString(); };
    QList<AgentMdSpan> out;
    QString buf;
    bool bold = false, italic = false;
    // Must run before a style changes or another span is added: the buffer is written with the
    // styles in force now, and later text would otherwise come out ahead of it.
    auto flush = [&] {
        if (!buf.isEmpty()) out.append(AgentMdSpan::plain(buf, bold, italic));
        buf.clear();
    };
    for (qsizetype i = 0; i < c.size();) {
        // Tried before the single asterisk, which would otherwise turn italic on and off again.
        // The mark just toggles and looks for no partner.
        if (at(i) == u"*" && at(i + 1) == u"*") { flush(); bold = !bold; i += 2; continue; }
        if (at(i) == u"`") {
            // With two backticks in a row the closer is the next cluster, which gives an empty
            // code span. Without a closer, the backtick falls through to plain text.
            if (const qsizetype j = find(c, i + 1, u"`"_qs); j >= 0) {
                flush(); out.append(AgentMdSpan::plain(join(c, i + 1, j), bold, italic, true)); i = j + 1; continue;
            }
        }
        if (at(i) == u"!" && at(i + 1) == u"[") {
            const qsizetype p = find(c, i + 2, u"]("_qs);
            const qsizetype q = p >= 0 ? find(c, p + 2, u")"_qs) : -1;
            // The image text joins the buffer without a flush, so it merges with the words around
            // it and takes their style.
            if (q >= 0) { const QString alt = join(c, i + 2, p); buf += u"["_qs + (alt.isEmpty() ? u"image"_qs : alt) + u"]"_qs; i = q + 1; continue; }
        }
        if (at(i) == u"[") {
            const qsizetype p = find(c, i + 1, u"]("_qs);
            const qsizetype q = p >= 0 ? find(c, p + 2, u")"_qs) : -1;
            // The line-end check covers the whole stretch from "[" to ")", address included. If it
            // fails, the bracket becomes plain text and reading goes on just after it.
            if (q >= 0 && !join(c, i, q).contains(u'\n')) {
                flush();
                // The address is trimmed, but the label is trimmed just to see whether it is
                // blank; otherwise it keeps its spaces.
                const QString url = join(c, p + 2, q).trimmed(), label = join(c, i + 1, p);
                out.append(AgentMdSpan::link(label.trimmed().isEmpty() ? url : label, url));
                i = q + 1;
                continue;
            }
        }
        if (at(i) == u"*" || at(i) == u"_") {
            const QString prev = at(i - 1), next = at(i + 1);
            // A mark counts when it touches something other than white space on at least one side,
            // so "a * b" stays text.
            bool d = (!prev.isEmpty() && !space(prev)) || (!next.isEmpty() && !space(next));
            // An underscore between letters or digits is part of a word, as in snake_case; an
            // asterisk there still counts.
            if (at(i) == u"_" && !prev.isEmpty() && !next.isEmpty() && prev.at(0).isLetterOrNumber() && next.at(0).isLetterOrNumber()) d = false;
            if (d) { flush(); italic = !italic; ++i; continue; }
        }
        const QString rest = join(c, i, qMin(c.size(), i + 8));
        if (rest.startsWith(u"http://") || rest.startsWith(u"https://")) {
            qsizetype e = i;
            while (e < c.size() && !space(c[e]) && !QStringList{u"<"_qs, u">"_qs, u"\""_qs, u"'"_qs, u")"_qs, u"]"_qs}.contains(c[e])) ++e;
            while (e > i && QStringList{u"."_qs, u","_qs, u";"_qs, u":"_qs, u"!"_qs, u"?"_qs}.contains(c[e - 1])) --e;
            flush();
            out.append(AgentMdSpan::link(join(c, i, e), join(c, i, e)));
            i = e;
            continue;
        }
        // Marks that found no partner end up here too, one cluster at a time.
        buf += c[i++];
    }
    flush();
    return out;
}

}  // namespace reference

TEST(AgentSafeMarkdownSpans, TheLinearParserAnswersAsTheRulesAsWritten) {
    // ASCII, and text whose clusters are longer than one unit (marks, joiners, halves of a pair).
    const QString alphabets[] = {u"[]()!`*_ #>-1.\nhttps:/ax"_qs, u"[]()!`*_ \nhttps:/a\u0301\u00a0\u3000\u00e9\u200D\U0001F600"_qs};
    // The fixed seed gives the same texts on each run, so a reported difference can be reproduced.
    std::mt19937 rng(20251229);
    int differences = 0;
    // Stops after five differences, enough to study without flooding the log.
    for (int n = 0; n < 40000 && differences < 5; ++n) {
        const QString &alphabet = alphabets[n % 2];
        QString text;
        // Lengths run from 0 to 200, so empty text is tried as well.
        const int len = int(rng() % 201);
        for (int k = 0; k < len; ++k) text += alphabet[qsizetype(rng() % alphabet.size())];
        // Seed a few whole schemes so that bare addresses occur.
        if (n % 3 == 0) text.insert(qsizetype(rng() % (text.size() + 1)), u"https://a.x"_qs);
        const auto fast = AgentSafeMarkdown::inlineSpans(text), slow = reference::inlineSpans(text);
        if (fast != slow) {
            ++differences;
            ADD_FAILURE() << text.toStdString() << "\n fast " << dump(fast) << "\n slow " << dump(slow);
        }
    }
}

}  // namespace
