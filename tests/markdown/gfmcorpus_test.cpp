// The GitHub-flavoured Markdown spec shipped with Debian's cmark-gfm, as a corpus: every example
// parses without a crash, its block tree agrees with cmark-gfm's own program, and a reply fed
// at every cut point through the streaming parse equals a one-shot parse.
#include "blockdump.h"

#include "markdown/markdownblockparser.h"
#include "markdown/mathsegmenter.h"
#include "markdown/widgetsegments.h"

#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <iostream>
#include <atomic>
#include <random>
#include <thread>

using namespace pellix::markdown;
using pellix::markdown::test::describe;
using pellix::markdown::test::quoted;

namespace {

std::vector<QString> loadExamples() {
    QFile file(QStringLiteral(PELLIX_GFM_SPEC));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    const QString fence(32, u'`');
    std::vector<QString> examples;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(fence + u" example"_qs)) continue;
        QString markdown;
        for (++i; i < lines.size() && lines[i] != u"."; ++i) markdown += lines[i] + u'\n';
        while (i < lines.size() && lines[i] != fence) ++i;
        examples.push_back(markdown.replace(u'→', u'\t'));
    }
    return examples;
}

const std::vector<QString> &examples() {
    static const std::vector<QString> all = loadExamples();
    return all;
}

// cmark-gfm's XML, projected onto the same short form as the parser's blocks.
class XmlProjection {
public:
    explicit XmlProjection(const QByteArray &xml) : r(xml) {}

    QString document(bool &deep) {
        while (!r.atEnd() && !(r.isStartElement() && r.name() == u"document")) r.readNext();
        const QString out = blocks(0);
        deep = m_deep;
        return out;
    }

private:
    // The block children of the current element, up to its end.
    QString blocks(int depth) {
        QStringList parts;
        while (r.readNextStartElement()) {
            const QString b = block(depth);
            if (!b.isNull()) parts << b;
        }
        return parts.join(u' ');
    }

    QString block(int depth) {
        if (depth >= 13) m_deep = true;
        const QString name = r.name().toString();
        const auto attrs = r.attributes();
        if (name == u"paragraph") return u"p"_qs + quoted(inlines());
        if (name == u"heading") return u"h"_qs + attrs.value(QLatin1String("level")).toString() + quoted(inlines());
        if (name == u"thematic_break") {
            r.skipCurrentElement();
            return u"hr"_qs;
        }
        if (name == u"code_block") {
            const QString info = attrs.value(QLatin1String("info")).toString().trimmed();
            QString code = r.readElementText();
            while (code.startsWith(u'\n')) code.remove(0, 1);
            while (code.endsWith(u'\n')) code.chop(1);
            return u"code("_qs + (info.isEmpty() ? u"-"_qs : info) + u")"_qs + quoted(code);
        }
        if (name == u"html_block") {
            const QString html = r.readElementText().trimmed();
            return html.isEmpty() ? QString() : u"p"_qs + quoted(html);
        }
        if (name == u"block_quote") return u"quote["_qs + blocks(depth + 1) + u"]"_qs;
        if (name == u"list") {
            const bool ordered = attrs.value(QLatin1String("type")) == u"ordered";
            const QString start = attrs.hasAttribute(QLatin1String("start")) ? attrs.value(QLatin1String("start")).toString() : u"1"_qs;
            QStringList items;
            while (r.readNextStartElement()) {
                QString box;
                if (r.name() == u"tasklist") box = r.attributes().value(QLatin1String("completed")) == u"true" ? u"[x]"_qs : u"[ ]"_qs;
                items << box + u"{"_qs + blocks(depth + 1) + u"}"_qs;
            }
            return (ordered ? u"ol"_qs + start + u"["_qs : u"ul["_qs) + items.join(u", ") + u"]"_qs;
        }
        if (name == u"table") {
            QStringList rows;
            while (r.readNextStartElement()) {
                QStringList cells;
                while (r.readNextStartElement()) cells << inlines();
                rows << cells.join(u'|');
            }
            return u"table("_qs + rows.join(u"; ") + u")"_qs;
        }
        r.skipCurrentElement();
        return u"?"_qs + name;
    }

    // The visible text of the current element's inline content, as the parser renders it.
    QString inlines() {
        QString out;
        while (r.readNextStartElement()) {
            const auto name = r.name();
            if (name == u"text" || name == u"code" || name == u"html_inline") out += r.readElementText();
            else if (name == u"softbreak" || name == u"linebreak") {
                out += u'\n';
                r.skipCurrentElement();
            } else if (name == u"image") {
                const QString alt = altText();
                out += alt.isEmpty() ? u"image"_qs : alt;
            } else {
                out += inlines();
            }
        }
        return out;
    }

    QString altText() {
        QString out;
        while (r.readNextStartElement()) {
            if (r.name() == u"text" || r.name() == u"code") out += r.readElementText();
            else if (r.name() == u"softbreak" || r.name() == u"linebreak") r.skipCurrentElement();
            else out += altText();
        }
        return out;
    }

    QXmlStreamReader r;
    bool m_deep = false;
};

QByteArray cmarkXml(const QString &text) {
    QProcess p;
    p.start(QStringLiteral(PELLIX_CMARK_GFM),
            {u"--smart"_qs, u"-e"_qs, u"table"_qs, u"-e"_qs, u"strikethrough"_qs, u"-e"_qs, u"tasklist"_qs, u"-t"_qs, u"xml"_qs});
    p.write(text.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(10000);
    EXPECT_EQ(p.exitCode(), 0) << "cmark-gfm (" << PELLIX_CMARK_GFM << "): " << p.errorString().toStdString();
    return p.readAllStandardOutput();
}

// Where the parser reads more than Markdown (formulas, widgets), the two trees differ by design.
bool onlyMarkdown(const QString &text) {
    if (text.contains(QChar(0xE000)) || text.contains(QChar(0xE001))) return false;
    for (const auto &w : WidgetSegments::split(text, false)) {
        if (w.kind != WidgetSegment::Kind::Text) return false;
        for (const auto &m : MathSegmenter::segments(w.text, false))
            if (m.kind != MathSegment::Kind::Text) return false;
    }
    return true;
}

TEST(GfmCorpus, ExamplesAreLoaded) {
    // spec.txt of cmark-gfm 0.29.0.gfm.6 has 673 examples
    EXPECT_GT(examples().size(), 600u) << "no examples in " << PELLIX_GFM_SPEC
                                       << ": is /usr/share/doc/cmark-gfm/spec.txt.gz installed (package cmark-gfm)?";
}

TEST(GfmCorpus, EveryExampleParsesInEveryMode) {
    for (const QString &md : examples()) {
        (void)MarkdownBlockParser::parse(md, false);
        (void)MarkdownBlockParser::parse(md, true);
        (void)MarkdownBlockParser::inlineAttributedString(md);
        (void)MarkdownBlockParser::parseStreaming(md, std::nullopt);
    }
}

// Parses run on any thread, the first ones included: the threads start before this process
// has parsed anything, and their results equal a parse on one thread afterwards.
TEST(GfmCorpus, ParsesOnManyThreadsAgreeWithOneThread) {
    const size_t n = examples().size();
    std::vector<std::vector<QString>> results(4, std::vector<QString>(n));
    std::vector<std::thread> threads;
    std::atomic<int> unstable = 0;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)  // rounds make overlapping parses likely
                for (size_t i = t % 2; i < n; i += 2) {
                    const QString got = describe(MarkdownBlockParser::parse(examples()[i], true));
                    if (round == 0) results[t][i] = got;
                    else if (got != results[t][i]) ++unstable;
                }
        });
    for (auto &th : threads) th.join();
    int mismatches = 0;
    for (size_t i = 0; i < n; ++i) {
        const QString serial = describe(MarkdownBlockParser::parse(examples()[i], true));
        for (size_t t = 0; t < results.size(); ++t)
            if (i % 2 == t % 2 && results[t][i] != serial) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(unstable.load(), 0);
}

TEST(GfmCorpus, BlockTreesAgreeWithCmarkGfm) {
    int compared = 0, skipped = 0;
    QStringList mismatches;
    for (size_t i = 0; i < examples().size(); ++i) {
        // The parser trims each Markdown stretch before parsing; cmark-gfm gets the same text.
        const QString md = examples()[i].trimmed();
        if (md.isEmpty() || !onlyMarkdown(md)) {
            ++skipped;
            continue;
        }
        bool deep = false;
        const QString theirs = XmlProjection(cmarkXml(md)).document(deep);
        if (deep) {
            ++skipped;
            continue;
        }
        ++compared;
        const QString ours = describe(MarkdownBlockParser::parse(md, false));
        if (ours != theirs)
            mismatches << QStringLiteral("example %1:\n  input  %2\n  ours   %3\n  cmark  %4").arg(i + 1).arg(quoted(md), ours, theirs);
    }
    std::cout << "[ corpus ] compared " << compared << " examples, skipped " << skipped
              << " (formulas, widget tags or blank)\n";
    EXPECT_GT(compared, 600);
    EXPECT_TRUE(mismatches.isEmpty()) << mismatches.size() << " mismatches\n" << mismatches.join(u'\n').toStdString();
}

void expectChainAtEveryCut(const QString &text, int &splits) {
    std::optional<MarkdownStreamState> state;
    for (qsizetype cut = 1; cut <= text.size(); ++cut) {
        if (cut < text.size() && text[cut].isLowSurrogate()) continue;
        const QString part = text.first(cut);
        auto result = MarkdownBlockParser::parseStreaming(part, std::move(state));
        const auto oneShot = MarkdownBlockParser::parse(part, true);
        if (result.blocks != oneShot) {
            ADD_FAILURE() << "cut " << cut << " of " << quoted(text).toStdString() << "\n  chain    "
                          << describe(result.blocks).toStdString() << "\n  one-shot " << describe(oneShot).toStdString();
            return;
        }
        // the scan resumed from the memo finds the split that a scan of the whole text finds
        const auto split = MarkdownBlockParser::lastSafeSplit(part.toUtf8());
        if (split.value_or(0) != (result.state ? result.state->prefixBytes : 0)) {
            ADD_FAILURE() << "resumed scan differs at cut " << cut << " of " << quoted(text).toStdString();
            return;
        }
        if (result.state && result.state->prefixBytes > 0) ++splits;
        state = std::move(result.state);
    }
}

TEST(GfmCorpus, StreamingChainEqualsOneShotAtEveryCut) {
    int splits = 0;
    for (const QString &md : examples()) expectChainAtEveryCut(md, splits);
    // Examples one after another under headings, as a long reply: here the splits happen, after
    // every kind of block spec.txt shows, open fences and HTML blocks included.
    constexpr size_t group = 8;
    for (size_t i = 0; i < examples().size(); i += group) {
        QString reply;
        for (size_t k = i; k < std::min(examples().size(), i + group); ++k)
            reply += QStringLiteral("# Example %1\n\n").arg(k + 1) + examples()[k] + u"\n\n"_qs;
        expectChainAtEveryCut(reply, splits);
    }
    std::cout << "[ corpus ] " << splits << " cut points resumed from a stable prefix\n";
    EXPECT_GT(splits, 1000);
}

}  // namespace

namespace {

// Replies mixed from spec.txt's examples and the constructs that the three readers see
// differently (formulas, widget tags, fences in list items, HTML blocks, code spans), cut
// into sections by headings, so that the stable-prefix scan meets them next to splits.
TEST(GfmCorpus, MixedRepliesChainEqualsOneShotAtEveryCut) {
    static const std::vector<QString> pieces = {
        u"$x$"_qs, u"$5 and $10"_qs, u"$$"_qs, u"$$x^2$$"_qs, u"\\["_qs, u"\\]"_qs, u"\\("_qs, u"\\)"_qs,
        u"\\begin{align}"_qs, u"\\end{align}"_qs, u"`"_qs, u"``"_qs, u"```"_qs, u"~~~"_qs, u"  ```"_qs,
        u"<widget type=\"chart\">"_qs, u"{\"a\": 1}"_qs, u"</widget>"_qs, u"<WIDGET>"_qs, u"<w"_qs, u"- item"_qs,
        u"> quote"_qs, u"<div>"_qs, u"</div>"_qs, u"| a | b |\n|---|---|"_qs, u"    indented"_qs, u"text"_qs,
        u"\\$"_qs, u"\\"_qs, u"# Heading"_qs, u"\t"_qs};
    static const std::vector<QString> joins = {u"\n"_qs, u" "_qs, u"\n\n"_qs, u"\n\n# Section\n\n"_qs, u""_qs};
    std::mt19937 random(20261219);
    int splits = 0;
    for (int reply = 0; reply < 250; ++reply) {
        QString text;
        const int parts = 6 + int(random() % 18);
        for (int k = 0; k < parts; ++k) {
            if (random() % 5 == 0) {
                const QString &example = examples()[random() % examples().size()];
                text += example;
            } else {
                text += pieces[random() % pieces.size()];
            }
            text += joins[random() % joins.size()];
        }
        expectChainAtEveryCut(text, splits);
        if (HasFailure()) break;
    }
    std::cout << "[ mixed ] " << splits << " cut points resumed from a stable prefix\n";
    EXPECT_GT(splits, 1000);
}

// Replies without headings, where every split falls after a blank line: spec.txt's examples
// one after another, and replies made of lists (loose, nested, lazy, task and ordered items,
// code and quotes inside items) next to paragraphs, tables and breaks that end them or not.
TEST(GfmCorpus, HeadingFreeAndListHeavyRepliesChainEqualsOneShotAtEveryCut) {
    int splits = 0;
    constexpr size_t group = 8;
    for (size_t i = 0; i < examples().size(); i += group) {
        QString reply;
        for (size_t k = i; k < std::min(examples().size(), i + group); ++k) reply += examples()[k] + u"\n\n"_qs;
        expectChainAtEveryCut(reply, splits);
    }
    static const std::vector<QString> pieces = {
        u"- item"_qs, u"* star"_qs, u"+ plus"_qs, u"1. one"_qs, u"2) two"_qs, u"10. ten"_qs, u"- [ ] task"_qs,
        u"- [x] done"_qs, u"  continued"_qs, u"   three in"_qs, u"    four in"_qs, u"      six in"_qs, u"  - nested"_qs,
        u"    - deeper"_qs, u"lazy line"_qs, u"Paragraph with *em* and `code`."_qs, u"  ```\n  in item\n  ```"_qs,
        u"```\ncode\n\n- not a list\n```"_qs, u"  > quoted in item"_qs, u"> quote"_qs, u"| a | b |\n|---|---|\n| 1 | 2 |"_qs,
        u"---"_qs, u"***"_qs, u"* * *"_qs, u"Setext\n==="_qs, u"-"_qs, u"1."_qs, u"12"_qs, u"-x"_qs, u"$x$ price $5"_qs,
        u"<div>"_qs, u"\u00A0nbsp"_qs, u"tail\u3000"_qs, u"\uFEFFbom"_qs, u"\uE000    code"_qs};
    static const std::vector<QString> joins = {u"\n"_qs, u"\n\n"_qs, u"\n\n"_qs, u"\n\n\n"_qs, u"\n  \n"_qs};
    std::mt19937 random(20261227);
    for (int reply = 0; reply < 300; ++reply) {
        QString text;
        const int parts = 4 + int(random() % 16);
        for (int k = 0; k < parts; ++k) text += pieces[random() % pieces.size()] + joins[random() % joins.size()];
        expectChainAtEveryCut(text, splits);
        if (HasFailure()) break;
    }
    std::cout << "[ heading-free ] " << splits << " cut points resumed from a stable prefix\n";
    EXPECT_GT(splits, 5000);
}

}  // namespace
