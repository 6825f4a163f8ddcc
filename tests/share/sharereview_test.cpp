#include "share/sharedocumentwriter.h"
#include "share/sharereview.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace pellix::share;

namespace {
const QDateTime now = QDateTime::fromSecsSinceEpoch(951'782'400, Qt::UTC);
ShareReviewSource transcript(QList<ShareSourceMessage> messages) {
    ShareReviewSource s;
    s.kind = ShareKind::transcript;
    s.messages = std::move(messages);
    return s;
}
ShareReviewChoices titled(const QString &title = "Title") {
    ShareReviewChoices c;
    c.title = title;
    return c;
}
ShareReviewSource packSource(QList<SharePackAgent> agents, QList<SharePackPersona> personas = {}) {
    ShareReviewSource s;
    s.kind = ShareKind::agentPack;
    s.pack = SharePackSource{"Pack", "Desc", "Me", std::move(agents), std::move(personas), std::nullopt};
    return s;
}
SharePackAgent agent(const QString &name, const QString &prompt) { return SharePackAgent{name, prompt, {}, {}, {}, {}}; }
const ShareReview review;
}  // namespace

TEST(ShareReview, TitlesAndNotes) {
    const auto blank = review.analyze(transcript({{"1", "user", {}, "hi", 0}}), titled(" \t\n "), now);
    EXPECT_EQ(blank.document.title, "");
    EXPECT_TRUE(blank.findings.isEmpty());
    EXPECT_FALSE(blank.retainedTexts.contains(""));
    EXPECT_EQ(blank.problems, QList<ShareReviewProblem>{ShareReviewProblem::titleEmpty});
    const auto nbsp = review.analyze(transcript({{"1", "user", {}, "hi", 0}}), titled(QString(2, QChar(0xA0))), now);
    EXPECT_TRUE(nbsp.canCreate());
    EXPECT_EQ(nbsp.document.createdAt, "2000-02-29T00:00:00Z");
    EXPECT_FALSE(nbsp.document.notes);
}

TEST(ShareReview, SecretsMaskedUnlessKeptWarningsOnlyWhenAsked) {
    const auto src = transcript({{"m1", "user", {}, "key AKIAIOSFODNN7EXAMPLE mail ann@example.com", 0}});
    const auto r = review.analyze(src, titled(), now);
    ASSERT_EQ(r.findings.size(), 2);
    const QString secretKey = "m:m1:content|aws_access_key|4|24";
    EXPECT_EQ(r.findings[0].key, secretKey);
    EXPECT_EQ(r.findings[0].messageId, "m1");
    EXPECT_TRUE(r.findings[0].masked);
    EXPECT_EQ(r.findings[0].preview, QString::fromUtf8("AK\u2022\u2022\u2022LE"));
    EXPECT_FALSE(r.findings[1].masked);
    EXPECT_EQ(r.unresolvedCount(), 1);
    EXPECT_EQ(r.removedValues, QStringList{"AKIAIOSFODNN7EXAMPLE"});
    EXPECT_EQ(r.document.messages[0].content, "key [redacted: api_key] mail ann@example.com");

    ShareReviewChoices c = titled();
    c.keep = {secretKey};
    c.mask = {r.findings[1].key, "m:m1:content|aws_access_key|4|24x"};
    const auto kept = review.analyze(src, c, now);
    EXPECT_FALSE(kept.findings[0].masked);
    EXPECT_TRUE(kept.findings[1].masked);
    EXPECT_EQ(kept.keptSecretKinds, QStringList{"api_key"});
    EXPECT_EQ(kept.unresolvedCount(), 1);
    EXPECT_EQ(kept.document.messages[0].content, "key AKIAIOSFODNN7EXAMPLE mail [redacted: email]");

    ShareReviewChoices maskSecret = titled();
    maskSecret.mask = {secretKey};
    EXPECT_EQ(review.analyze(src, maskSecret, now).findings, r.findings);
}

TEST(ShareReview, ExcludedAndRedactedMessages) {
    auto src = transcript({{"a", "user", QString("ann@example.com"), "first secret words", 0},
                           {"b", "assistant", QString("Bot"), "second text here", 0},
                           {"c", "user", {}, "third", 0}});
    ShareReviewChoices c = titled();
    c.excluded = {"a", "c"};
    c.redacted = {"b", "c"};
    const auto r = review.analyze(src, c, now);
    EXPECT_EQ(r.messageIDs, QStringList{"b"});
    ASSERT_EQ(r.document.messages.size(), 1);
    EXPECT_EQ(r.document.messages[0], (ShareMessage{"assistant", QString("Bot"), "[Redacted by the sender]", true}));
    EXPECT_EQ(r.removedValues, (QStringList{"first secret words", "second text here", "third"}));
    EXPECT_TRUE(r.findings.isEmpty());
    c.excluded = {"a", "b", "c"};
    EXPECT_TRUE(review.analyze(src, c, now).problems.contains(ShareReviewProblem::nothingSelected));
}

TEST(ShareReview, DecisionRules) {
    ShareReviewSource s;
    s.kind = ShareKind::decision;
    EXPECT_EQ(review.analyze(s, titled(), now).problems, QList<ShareReviewProblem>{ShareReviewProblem::nothingSelected});
    s.decision = ShareDecision{"   ", {}, {}, {}, {}};
    EXPECT_EQ(review.analyze(s, titled(), now).problems, QList<ShareReviewProblem>{ShareReviewProblem::nothingSelected});
    s.decision = ShareDecision{QString(8001, u's'), QList<QString>(51, QString(2001, u'd')), {}, {}, QList<QString>(25, "p")};
    EXPECT_EQ(review.analyze(s, titled(), now).problems, QList<ShareReviewProblem>{ShareReviewProblem::fieldTooLarge});
}

TEST(ShareReview, PackRules) {
    EXPECT_EQ(review.analyze(packSource({}), titled(), now).problems, QList<ShareReviewProblem>{ShareReviewProblem::nothingSelected});

    auto src = packSource({agent("A", "prompt zero"), agent("B", "ann@example.com prompt"), agent("", "p")});
    ShareReviewChoices c = titled();
    c.excluded = {ShareReviewSource::agentKey(0)};
    c.packDescription = "";
    const auto r = review.analyze(src, c, now);
    EXPECT_EQ(r.removedValues.value(0), "prompt zero");
    EXPECT_EQ(r.findings.value(0).slot, "p:a:1:prompt");
    EXPECT_FALSE(r.document.pack->description);
    EXPECT_EQ(r.document.pack->author, "Me");
    EXPECT_EQ(r.problems, QList<ShareReviewProblem>{ShareReviewProblem::titleEmpty});

    // A name the share reader cleans away would make the link open for nobody.
    const auto zw = review.analyze(packSource({agent(QString(QChar(0x200B)), "p")}), titled(), now);
    EXPECT_EQ(zw.problems, QList<ShareReviewProblem>{ShareReviewProblem::titleEmpty});
    const auto rtl = review.analyze(packSource({}, {{"Q", QString(QChar(0x202E)), {}, {}}}), titled(), now);
    EXPECT_EQ(rtl.problems, QList<ShareReviewProblem>{ShareReviewProblem::titleEmpty});

    QList<SharePackAgent> many(13, agent("A", QString(16385, u'p')));
    many[0].name = QString(81, u'n');
    auto big = packSource(many, QList<SharePackPersona>(21, {"Q", "p", {}, {}}));
    big.pack->author = QString(81, u'a');
    EXPECT_EQ(review.analyze(big, titled(), now).problems,
              (QList<ShareReviewProblem>{ShareReviewProblem::tooManyAgents, ShareReviewProblem::tooManyPersonas, ShareReviewProblem::promptTooLarge,
                                         ShareReviewProblem::nameTooLong, ShareReviewProblem::fieldTooLarge}));
}

TEST(ShareReview, ProblemOrderAndMeter) {
    QList<ShareSourceMessage> msgs;
    for (int i = 0; i < 1600; ++i) msgs.append({QString::number(i), "user", {}, "x", 0});
    const auto near = review.analyze(transcript(msgs), titled(), now);
    EXPECT_DOUBLE_EQ(near.meter.fraction(), 0.8);
    EXPECT_TRUE(near.meter.nearLimit());
    EXPECT_FALSE(near.meter.overLimit());
    for (int i = 1600; i < 2001; ++i) msgs.append({QString::number(i), "user", {}, "x", 0});
    const auto over = review.analyze(transcript(msgs), titled(), now);
    EXPECT_TRUE(over.meter.overLimit());
    EXPECT_EQ(over.problems, QList<ShareReviewProblem>{ShareReviewProblem::tooManyMessages});

    QList<ShareSourceMessage> huge;
    for (int i = 0; i < 11; ++i) huge.append({QString::number(i), "user", {}, QString(200'001, u'\x01'), 0});
    ShareReviewSource s = transcript(huge);
    ShareReviewChoices c = titled("");
    c.excluded = {};
    const auto r = review.analyze(s, c, now);
    EXPECT_EQ(r.problems, (QList<ShareReviewProblem>{ShareReviewProblem::titleEmpty, ShareReviewProblem::messageTooLarge,
                                                     ShareReviewProblem::messagesTooLarge, ShareReviewProblem::documentTooLarge}));
    EXPECT_EQ(rawValue(ShareReviewProblem::titleEmpty), "titleEmpty");
    EXPECT_EQ(shareReviewProblemFromRawValue("fieldTooLarge"), ShareReviewProblem::fieldTooLarge);
    EXPECT_FALSE(shareReviewProblemFromRawValue("FieldTooLarge"));
}

TEST(ShareReview, Preview) {
    EXPECT_EQ(ShareReview::preview("abcdef"), QString::fromUtf8("\u2022\u2022\u2022"));
    EXPECT_EQ(ShareReview::preview("abcdefg"), QString::fromUtf8("ab\u2022\u2022\u2022fg"));
    const QString e = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(ShareReview::preview(e.repeated(7)), e + e + QString::fromUtf8("\u2022\u2022\u2022") + e + e);
}

TEST(ShareReview, CacheCounts) {
    std::atomic<int> scans = 0;
    ShareReview counting([&](const QString &t) {
        ++scans;
        return SharePiiScanner::scan(t);
    });
    const auto src = transcript({{"1", "user", {}, QString(23, u'a'), 0}, {"2", "user", {}, QString(24, u'b'), 0}});
    ShareReviewChoices c = titled("T");
    counting.analyze(src, c, now);
    EXPECT_EQ(scans, 3);
    counting.analyze(src, c, now);
    EXPECT_EQ(scans, 5);  // the title and the 23-unit text again, not the 24-unit one
    EXPECT_EQ(counting.cacheCount(), 1);

    QList<ShareSourceMessage> many;
    for (int i = 0; i < 4096; ++i) many.append({QString::number(i), "user", {}, QString("long distinct text %1 padding").arg(i), 0});
    counting.analyze(transcript(many), c, now);
    EXPECT_EQ(counting.cacheCount(), 4097);
    counting.analyze(transcript({{"x", "user", {}, QString(30, u'z'), 0}}), c, now);
    EXPECT_EQ(counting.cacheCount(), 1);
}

TEST(ShareReview, LeakCheck) {
    // An excluded message reading like a fixed word of the format is no leak.
    auto src = transcript({{"a", "user", {}, "assistant", 0}, {"b", "assistant", {}, "transcript", 0}, {"c", "user", {}, "kept", 0}});
    ShareReviewChoices c = titled();
    c.excluded = {"a", "b"};
    auto r = review.analyze(src, c, now);
    EXPECT_EQ(ShareReview::leaked(r, ShareDocumentWriter::plaintext(r.document)), std::nullopt);

    // A masked address still in the plaintext is found, also escaped; short values never.
    src = transcript({{"a", "user", {}, "mail ann@example.com", 0}, {"b", "user", {}, "quote\"d\nvalue", 0}, {"c", "user", {}, "7 units", 0}});
    c = titled();
    c.excluded = {"b", "c"};
    ShareReviewChoices maskAll = c;
    r = review.analyze(src, c, now);
    maskAll.mask = {r.findings.value(0).key};
    r = review.analyze(src, maskAll, now);
    ASSERT_EQ(r.removedValues, (QStringList{"ann@example.com", "quote\"d\nvalue", "7 units"}));
    EXPECT_EQ(ShareReview::leaked(r, ShareDocumentWriter::plaintext(r.document)), std::nullopt);
    ShareDocument tampered = r.document;
    tampered.messages.append({"user", {}, "see 7 units and quote\"d\nvalue and ann@example.com", false});
    EXPECT_EQ(ShareReview::leaked(r, ShareDocumentWriter::plaintext(tampered)), "ann@example.com");
    tampered.messages.last().content = "7 units";
    EXPECT_EQ(ShareReview::leaked(r, ShareDocumentWriter::plaintext(tampered)), std::nullopt);
    tampered.messages.last().content = "quote\"d\nvalue";
    EXPECT_EQ(ShareReview::leaked(r, ShareDocumentWriter::plaintext(tampered)), "quote\"d\nvalue");

    // Masking one of two equal addresses leaves it retained, so it is no leak.
    src = transcript({{"a", "user", {}, "ann@example.com", 0}, {"b", "user", {}, "ann@example.com", 0}});
    r = review.analyze(src, titled(), now);
    ASSERT_EQ(r.findings.size(), 2);
    EXPECT_NE(r.findings[0].key, r.findings[1].key);
    c = titled();
    c.mask = {r.findings[0].key};
    r = review.analyze(src, c, now);
    EXPECT_EQ(ShareReview::leaked(r, ShareDocumentWriter::plaintext(r.document)), std::nullopt);
}

TEST(ShareReview, ProblemsKeepRuleOrderAndAnalysesRunConcurrently) {
    ShareReviewChoices c = titled(" ");
    c.notes = QString(2'100'000, u'n');
    c.excluded = {"1"};
    const auto src = transcript({{"1", "user", {}, "only message", 0}});
    EXPECT_EQ(review.analyze(src, c, now).problems, (QList<ShareReviewProblem>{ShareReviewProblem::titleEmpty, ShareReviewProblem::notesTooLong,
                                                                               ShareReviewProblem::documentTooLarge, ShareReviewProblem::nothingSelected}));

    QList<ShareSourceMessage> msgs;
    for (int i = 0; i < 40; ++i) msgs.append({QString::number(i), "user", {}, QString("write to ann%1@example.com about it").arg(i % 7), 0});
    const ShareReview shared;
    const auto expected = shared.analyze(transcript(msgs), titled(), now);
    std::vector<std::thread> threads;
    std::atomic<int> same = 0;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k) same += shared.analyze(transcript(msgs), titled(), now) == expected;
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(same, 30);
    EXPECT_EQ(expected.findings.size(), 40);
}
