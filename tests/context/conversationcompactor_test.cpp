#include "context/compactionmarker.h"
#include "context/conversationcompactor.h"

#include "support/testsupport.h"
#include "toolsafety/promptguard.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <deque>

using namespace pellix;
using namespace pellix::context;

namespace {

class RecordingSummariser final : public ConversationSummarising {
public:
    QCoro::Task<QString> summarise(QString system, QString user) override {
        calls.push_back({system, user});
        if (replies.empty()) co_return QStringLiteral("summary %1").arg(calls.size());
        auto next = replies.front();
        replies.pop_front();
        if (next == QLatin1String("!fail")) throw std::runtime_error("model down");
        co_return next;
    }
    struct Call {
        QString system, user;
    };
    std::vector<Call> calls;
    std::deque<QString> replies;
};

ContextItem item(const QString &id, const QString &role, const QString &text) { return {id, role, text, 0, false}; }
// An item whose estimate is cost tokens (4 per message plus ASCII four to a token).
ContextItem costing(const QString &id, qint64 cost) {
    return item(id, QStringLiteral("user"), QString((cost - 4) * 4, QLatin1Char('a')));
}

QString run(std::optional<QString> previous, std::vector<ContextItem> items, qint64 chunk,
            const std::shared_ptr<RecordingSummariser> &s) {
    return test::await(ConversationCompactor::summarise(std::move(previous), std::move(items), chunk, s));
}

QString boundaryIn(const QString &text) {
    static const QRegularExpression id(QStringLiteral("<<<UNTRUSTED_DATA id=([0-9a-f]{32}) "));
    return id.match(text).captured(1);
}

const QString soFar = QStringLiteral("Summary so far (written earlier from this same conversation):\n");
const QString fresh = QStringLiteral("Conversation to summarise:\n");

}  // namespace

TEST(ConversationCompactorTest, ChunksByCappedCost) {
    struct Case {
        const char *name;
        std::vector<ContextItem> items;
        qint64 chunk;
        std::vector<QString> promptStarts;
    };
    const std::vector<Case> cases{
        {"fits one chunk", {costing("a", 100), costing("b", 200), costing("c", 300)}, 2000, {fresh}},
        {"three of 1500 in chunks of 2000",
         {costing("a", 1500), costing("b", 1500), costing("c", 1500)},
         2000,
         {fresh, soFar, soFar}},
        {"5000 counts as 3000", {costing("big", 5000), costing("s", 400)}, 3500, {fresh}},
        {"an oversized item forms a chunk by itself", {costing("s", 100), costing("big", 5000), costing("t", 100)},
         2000, {fresh, soFar, soFar}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<RecordingSummariser>();
        const QString result = run(std::nullopt, c.items, c.chunk, s);
        ASSERT_EQ(s->calls.size(), c.promptStarts.size());
        for (size_t i = 0; i < s->calls.size(); ++i) EXPECT_TRUE(s->calls[i].user.startsWith(c.promptStarts[i])) << i;
        EXPECT_EQ(result, QStringLiteral("summary %1").arg(c.promptStarts.size()));
    }
}

TEST(ConversationCompactorTest, NoItems) {
    auto s = std::make_shared<RecordingSummariser>();
    EXPECT_THROW(run(QStringLiteral(" \n "), {}, 2000, s), EmptySummary);
    EXPECT_THROW(run(std::nullopt, {}, 2000, s), EmptySummary);
    EXPECT_EQ(run(QStringLiteral("  kept as is \n"), {}, 2000, s), QStringLiteral("  kept as is \n"));
    EXPECT_TRUE(s->calls.empty());
}

TEST(ConversationCompactorTest, PromptIsFencedWithAFreshBoundaryPerCall) {
    auto s = std::make_shared<RecordingSummariser>();
    run(QStringLiteral("Earlier: the user likes tea."),
        {costing("a", 1500), item("b", QStringLiteral("assistant"), QStringLiteral("Noted.")), costing("c", 1500)},
        2000, s);
    ASSERT_EQ(s->calls.size(), size_t(2));
    QStringList seen;
    for (const auto &call : s->calls) {
        const QString b = boundaryIn(call.user);
        ASSERT_EQ(b.size(), 32);
        EXPECT_FALSE(seen.contains(b));
        seen.append(b);
        const PromptGuard guard{b, 60000};
        EXPECT_EQ(call.system, ConversationCompactor::instructions + QStringLiteral("\n\n") + guard.preamble());
        EXPECT_TRUE(call.user.startsWith(soFar + QStringLiteral("<<<UNTRUSTED_DATA id=") + b +
                                         QStringLiteral(" type=derived_from_outside_text>>>\n")));
        EXPECT_TRUE(call.user.contains(QStringLiteral("\n<<<END_UNTRUSTED_DATA id=") + b +
                                       QStringLiteral(">>>\n\nNew messages to fold in:\n<<<UNTRUSTED_DATA id=") + b +
                                       QStringLiteral(" type=transcript>>>\n")));
        EXPECT_TRUE(call.user.endsWith(QStringLiteral(">>>\n\nWrite the updated summary now.")));
    }
    EXPECT_TRUE(s->calls[0].user.contains(QStringLiteral("Earlier: the user likes tea.")));
    EXPECT_TRUE(s->calls[0].user.contains(QStringLiteral("\n\nAssistant: Noted.")));
    EXPECT_TRUE(s->calls[1].user.contains(QStringLiteral("summary 1")));
}

TEST(ConversationCompactorTest, TranscriptLabelsAndLimits) {
    EXPECT_EQ(ConversationCompactor::transcript({item("1", "user", "hi"), item("2", "assistant", "yo"),
                                                 item("3", "tool", "42"), item("4", "system", "s"),
                                                 item("5", "narrator voice", "n")}),
              QStringLiteral("User: hi\n\nAssistant: yo\n\nTool result: 42\n\nSystem: s\n\nNarrator Voice: n"));
    // Cuts count grapheme clusters: an accented letter made of two scalars is one character.
    const QString cluster = QStringLiteral("e") + QChar(0x0301);
    QString longText;
    for (int i = 0; i < 15000; ++i) longText += cluster;
    const QString line = ConversationCompactor::transcript({item("1", "user", longText)});
    EXPECT_EQ(line, QStringLiteral("User: ") + longText.left(24000));

    const QString previous(30000, QLatin1Char('p'));
    const QString user = ConversationCompactor::userMessage(previous, {item("1", "user", "hi")},
                                                            QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(user.contains(QString(24000, QLatin1Char('p')) + QStringLiteral("\n[truncated]\n<<<END_UNTRUSTED")));
    EXPECT_FALSE(user.contains(QString(24001, QLatin1Char('p'))));
}

TEST(ConversationCompactorTest, ReasoningBlocksAreRemoved) {
    struct Case {
        QString reply, stripped;
    };
    const std::vector<Case> cases{
        {QStringLiteral("<think>plan\nmore</think>\nThe summary."), QStringLiteral("\nThe summary.")},
        {QStringLiteral("a<think>x</think>b<think>y</think>c"), QStringLiteral("abc")},
        {QStringLiteral("<think>open only"), QStringLiteral("<think>open only")},
        {QStringLiteral("plain </think> text"), QStringLiteral("plain </think> text")},
    };
    for (const auto &c : cases) EXPECT_EQ(ConversationCompactor::stripReasoning(c.reply), c.stripped);

    auto s = std::make_shared<RecordingSummariser>();
    s->replies = {QStringLiteral("<think>hmm</think>\n  Goals: tea.  \n")};
    EXPECT_EQ(run(std::nullopt, {costing("a", 10)}, 2000, s), QStringLiteral("Goals: tea."));
    s->replies = {QStringLiteral("<think>only thinking</think>\n")};
    EXPECT_THROW(run(std::nullopt, {costing("a", 10)}, 2000, s), EmptySummary);
}

TEST(ConversationCompactorTest, EmptyMiddleSummaryRestartsAndErrorsPassThrough) {
    auto s = std::make_shared<RecordingSummariser>();
    s->replies = {QString(), QStringLiteral("final")};
    EXPECT_EQ(run(QStringLiteral("old"), {costing("a", 1500), costing("b", 1500)}, 2000, s), QStringLiteral("final"));
    ASSERT_EQ(s->calls.size(), size_t(2));
    EXPECT_TRUE(s->calls[0].user.startsWith(soFar));
    EXPECT_TRUE(s->calls[1].user.startsWith(fresh));

    auto failing = std::make_shared<RecordingSummariser>();
    failing->replies = {QStringLiteral("first"), QStringLiteral("!fail")};
    EXPECT_THROW(run(std::nullopt, {costing("a", 1500), costing("b", 1500), costing("c", 1500)}, 2000, failing),
                 std::runtime_error);
    EXPECT_EQ(failing->calls.size(), size_t(2));
}

TEST(CompactionMarkerTest, JsonRoundTripWithIso8601Dates) {
    CompactionMarker m;
    m.coveredCount = 12;
    m.coveredThroughId = QStringLiteral("ABC-1");
    m.providerId = QStringLiteral("openrouter");
    m.model = QStringLiteral("openai/gpt-6.1-sol");
    // 2026-03-01T09:30:00Z plus 0.75 s: whole seconds are written.
    m.createdAt = store::fromMicroseconds(1772357400LL * 1'000'000 + 750'000);
    const auto text = m.encoded();
    EXPECT_EQ(text, QStringLiteral(R"({"coveredCount":12,"coveredThroughId":"ABC-1","providerId":"openrouter",)"
                                   R"("model":"openai\/gpt-6.1-sol","createdAt":"2026-03-01T09:30:00Z"})"));
    auto back = CompactionMarker::decode(text);
    ASSERT_TRUE(back);
    CompactionMarker whole = m;
    whole.createdAt = store::fromMicroseconds(1772357400LL * 1'000'000);
    EXPECT_EQ(*back, whole);
}

TEST(CompactionMarkerTest, DecodeTable) {
    struct Case {
        std::optional<QString> text;
        std::optional<qint64> createdAtSeconds;  // nothing: decodes to nothing
    };
    auto json = [](const char *count, const char *date) {
        return QStringLiteral(R"({"createdAt":%2,"model":"m","providerId":"p","coveredThroughId":"x","coveredCount":%1})")
            .arg(QString::fromUtf8(count), QString::fromUtf8(date));
    };
    const std::vector<Case> cases{
        {json("3", "\"2026-03-01T09:30:00Z\""), 1772357400},
        {json("3", "\"2026-03-01T10:30:00+01:00\""), 1772357400},
        {json("3", "\"1969-12-31T23:59:59Z\""), -1},
        {json("\"3\"", "\"2026-03-01T09:30:00Z\""), std::nullopt},
        {json("3.5", "\"2026-03-01T09:30:00Z\""), std::nullopt},
        {json("3", "\"2026-03-01T09:30:00.250Z\""), std::nullopt},
        {json("3", "\"2026-03-01 09:30:00Z\""), std::nullopt},
        {json("3", "\"2026-02-30T09:30:00Z\""), std::nullopt},
        {json("3", "1772357400"), std::nullopt},
        {QStringLiteral(R"({"model":"m","providerId":"p","coveredThroughId":"x","coveredCount":3})"), std::nullopt},
        {QStringLiteral("[]"), std::nullopt},
        {QStringLiteral("{"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>").toStdString());
        const auto m = CompactionMarker::decode(c.text);
        ASSERT_EQ(m.has_value(), c.createdAtSeconds.has_value());
        if (m) {
            EXPECT_EQ(store::toMicroseconds(m->createdAt), *c.createdAtSeconds * 1'000'000);
            EXPECT_EQ(m->coveredCount, 3);
        }
    }
    EXPECT_EQ(CompactionMarker::iso8601(store::fromMicroseconds(-500'000)), QStringLiteral("1969-12-31T23:59:59Z"));
}

TEST(CompactionStateTest, Equality) {
    EXPECT_EQ(CompactionState::idle(), CompactionState::idle());
    EXPECT_EQ(CompactionState::running("p", "m", 3), CompactionState::running("p", "m", 3));
    EXPECT_NE(CompactionState::running("p", "m", 3), CompactionState::running("p", "m", 4));
    EXPECT_NE(CompactionState::running("p", "m", 3), CompactionState::idle());
}
