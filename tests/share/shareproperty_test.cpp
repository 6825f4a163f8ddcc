#include "share/sharedocumentwriter.h"
#include "share/sharereader.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace pellix::share;

namespace {
QString text(QRandomGenerator &g, int maxLen, bool nonBlank) {
    static const QList<char32_t> alphabet{U'a', U'Z', U'0', U' ', U'\t', U'\n', U'"', U'\\', U'/', 0x01, 0x1F, 0x7F, 0xE9, 0x20AC, 0x1F600, 0x200B};
    QString s;
    const int n = int(g.bounded(maxLen + 1));
    for (int i = 0; i < n; ++i) {
        const char32_t c = alphabet[g.bounded(alphabet.size())];
        s += QString::fromUcs4(&c, 1);
    }
    if (nonBlank) s += u'x';
    return s;
}

ShareDocument randomDocument(QRandomGenerator &g) {
    ShareDocument d;
    d.kind = allShareKinds()[g.bounded(3)];
    d.title = text(g, 40, true);
    d.createdAt = ShareDocumentWriter::timestamp(qint64(g.bounded(4'000'000'000u)) - 1'000'000'000);
    if (g.bounded(2)) d.notes = text(g, 60, false);
    static const QStringList roles{"user", "assistant", "system"};
    const int messages = int(g.bounded(d.kind == ShareKind::transcript ? 1 : 0, 8));
    for (int i = 0; i < messages; ++i)
        d.messages.append({roles[g.bounded(3)], g.bounded(2) ? std::optional<QString>(text(g, 10, false)) : std::nullopt, text(g, 200, false), bool(g.bounded(2))});
    if (d.kind == ShareKind::decision) {
        ShareDecision dec{text(g, 50, false), {}, {}, {}, {}};
        for (int i = int(g.bounded(4)); i > 0; --i) dec.decisions.append(text(g, 30, false));
        for (int i = int(g.bounded(3)); i > 0; --i) dec.keyPoints.append({text(g, 20, false), text(g, 8, false)});
        for (int i = int(g.bounded(3)); i > 0; --i) dec.actionItems.append({text(g, 20, false), text(g, 8, false)});
        d.decision = dec;
    }
    if (d.kind == ShareKind::agentPack) {
        SharePack p{text(g, 20, true), QString(text(g, 50, false)), QString(text(g, 12, false)), {}, {}, std::nullopt};
        for (int i = int(g.bounded(1, 4)); i > 0; --i)
            p.agents.append({text(g, 12, true), text(g, 300, true), QString("star"), QString("#00ff00"),
                             g.bounded(2) ? std::optional(ShareModelSuggestion{"openai", "gpt-4o"}) : std::nullopt, {"web_search"}});
        for (int i = int(g.bounded(3)); i > 0; --i) p.personas.append({text(g, 12, true), text(g, 300, true), QString("sparkles"), std::nullopt});
        if (g.bounded(2)) p.team = SharePackTeam{text(g, 30, false), qint64(g.bounded(1, 31))};
        d.pack = p;
    }
    return d;
}
}  // namespace

TEST(ShareProperty, RandomDocumentsReadBackAndRewriteStably) {
    QRandomGenerator g(20251228);
    for (int i = 0; i < 2000; ++i) {
        const ShareDocument d = randomDocument(g);
        const QByteArray plain = ShareDocumentWriter::plaintext(d);
        auto opened = ShareReader::read(plain);
        ASSERT_TRUE(opened) << i << " " << qPrintable(opened.error().code) << " " << plain.constData();
        EXPECT_EQ(opened->kind(), d.kind);
        EXPECT_EQ(opened->title, d.title);
        EXPECT_EQ(opened->createdAt, d.createdAt);
        if (d.kind != ShareKind::agentPack) EXPECT_EQ(opened->messageCount, d.messages.size());
        else EXPECT_EQ(opened->pack.agents.size(), d.pack->agents.size());

        auto tree = ShareJSONParser::parse(plain, ShareLimits::maxDepth, ShareLimits::maxNodes);
        ASSERT_TRUE(tree);
        EXPECT_EQ(*tree, ShareDocumentWriter::tree(d));
        QByteArray again;
        tree->write(again);
        EXPECT_EQ(again, plain);
        EXPECT_EQ(*ShareJSONParser::parse(again, ShareLimits::maxDepth, ShareLimits::maxNodes), *tree);
    }
}
