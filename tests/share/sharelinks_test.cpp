#include "share/sharelinks.h"

#include <gtest/gtest.h>

using namespace pellix::share;

namespace {
const ShareLinks links(QStringLiteral("share.test"));
const QString I = QStringLiteral("AbCdEfGhIjKlMnOpQrSt_-");
const QString K = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789x");
QString parseCode(const QString &t) {
    const ShareLinkParse p = links.parse(t);
    return p.isValid() ? QStringLiteral("valid") : p.invalid;
}
}  // namespace

TEST(ShareLinks, BuildAndParseTable) {
    ASSERT_EQ(I.size(), 22);
    ASSERT_EQ(K.size(), 43);
    const QString base = "https://share.test/s/" + I;
    EXPECT_EQ(links.build(I, K), base + "#k=" + K);
    EXPECT_EQ(links.withoutKey(I), base);
    EXPECT_EQ(links.parse(links.build(I, K)), ShareLinkParse::ok({I, K}));

    struct Row {
        QString text;
        const char *code;
    };
    const QString frag = "#k=" + K;
    const QList<Row> rows{
        {"https://SHARE.TEST/s/" + I + frag, "valid"},
        {"HTTPS://share.test/s/" + I + frag, "valid"},
        {"https://share.test:443/s/" + I + frag, "valid"},
        {base + "/" + frag, "valid"},
        {base + "?x=1" + frag, "valid"},
        {"https://share.test:8443/s/" + I + frag, "wrong_host"},
        {"https://ann@share.test/s/" + I + frag, "wrong_host"},
        {"https://share.test./s/" + I + frag, "wrong_host"},
        {"http://share.test/s/" + I + frag, "wrong_host"},
        {" " + base + frag, "bad_character"},
        {base + frag + "\n", "bad_character"},
        {base + frag + QChar(0xE9), "bad_character"},
        {base + frag + "&x=" + QString(512 - (base + frag).size() - 2, u'a'), "too_long"},
        {base, "no_fragment"},
        {base + "#", "no_key"},
        {base + "#v=1&k=" + K, "no_key"},
        {base + frag + "&v=1", "valid"},
        {base + frag + "&v=2", "unsupported_version"},
        {base + frag + "&k=" + K, "duplicate_parameter"},
        {base + frag + "&x=1&x=2", "duplicate_parameter"},
        {base + frag + "&", "bad_parameter"},
        {base + frag + "&=1", "bad_parameter"},
        {base + frag + "&x", "bad_parameter"},
        {base + frag + "&x=a=b", "bad_parameter"},
        {base + frag + "&x=%41", "bad_parameter"},
        {base + frag + "&x=", "valid"},
        {base + frag + "&x.y_z-1=A.b", "valid"},
        {"https://share.test/s/" + I.left(21) + frag, "wrong_path"},
        {"https://share.test/s/" + I + "A" + frag, "wrong_path"},
        {"https://share.test/S/" + I + frag, "wrong_path"},
        {"https://share.test/s/" + I.left(21) + "%" + frag, "wrong_path"},
        {base + "//" + frag, "wrong_path"},
        {base + "#k=" + K.left(42), "no_key"},
        {base + "#k=" + K + "A", "no_key"},
        {base + "#k=" + K.left(42) + "+", "no_key"},
        {base + "#k=" + K.left(42) + "=", "no_key"},
        {"share", "no_fragment"},
        {":x", "no_fragment"},
        {"share" + frag, "not_a_url"},
        {":x" + frag, "not_a_url"},
        {"https:/share.test" + frag, "not_a_url"},
    };
    for (const Row &r : rows) EXPECT_EQ(parseCode(r.text), QString::fromLatin1(r.code)) << qPrintable(r.text);
    const QString at512 = base + frag + "&x=" + QString(512 - (base + frag).size() - 3, u'a');
    ASSERT_EQ(at512.size(), 512);
    EXPECT_EQ(parseCode(at512), "valid");
}

TEST(ShareLinks, IdOnlyAndHost) {
    const QString base = "https://share.test/s/" + I;
    EXPECT_EQ(links.idOnly(base), I);
    EXPECT_EQ(links.idOnly(base + "#k=" + K), I);
    EXPECT_EQ(links.idOnly("https://share.test/s/AbCdEfGhIj KlMnOpQrSt_"), std::nullopt);
    EXPECT_EQ(links.idOnly("https://other.test/s/" + I), std::nullopt);
    EXPECT_TRUE(links.isShareHost(QString("https://share.test/anything")));
    EXPECT_TRUE(links.isShareHost(QString("https://Share.Test:443")));
    EXPECT_FALSE(links.isShareHost(std::nullopt));
    EXPECT_FALSE(links.isShareHost(QString("http://share.test/s/x")));
    EXPECT_FALSE(links.isShareHost(QString("https://share.test.")));
}

TEST(ShareLinks, DescriptionsHideTheKey) {
    const ParsedShareLink link{I, K};
    EXPECT_EQ(link.description(), "ParsedShareLink(id: " + I + ", key: <hidden>)");
    QString shown;
    QDebug(&shown) << link << links.parse(links.build(I, K));
    EXPECT_FALSE(shown.contains(K));
    EXPECT_TRUE(shown.contains(I));
}
