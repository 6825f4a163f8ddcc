/*
 * Pins the fixed words and the wire records of the included AI: identifiers, user-facing
 * sentences, the JSON sent, and the usage figures and reply chunks read back. Usage travels from
 * JSON through AIUsageDTO to AIUsage, whose percentages and update after a reply are then checked
 * on plain numbers. Reply chunks have two readers: AIChunkDTO::fromJson() works on parsed JSON,
 * and readCommon() scans the bytes itself. The last test holds the second to the first: where
 * readCommon() accepts a text it must give the same record, and otherwise it has to decline.
 * Sentences, raw values and encoded requests are compared literally, so changing any of them means
 * changing the tables here.
 */
#include "includedai/aiwire.h"
#include "includedaibase/includedai.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerids.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace pellix::includedai;

namespace {

// The zone is read from the text itself, so callers write a Z or an offset; without one Qt would
// take the time as local.
QDateTime utc(const char *text) { return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate); }

// The same identifiers are also defined in the provider lists. These comparisons fail if one side
// is changed without the other.
TEST(IncludedAIVocabulary, ConstantsMatchTheRestOfTheApp) {
    EXPECT_EQ(IncludedAI::providerId, pellix::providers::ProviderIds::included);
    EXPECT_EQ(IncludedAI::modelId, pellix::providers::ModelDefaults::pellixIncluded);
    EXPECT_EQ(IncludedAI::displayName, u"Pellix Included");
    // Also fixes the order in which AILimits is filled by position, which the request builder's
    // tests rely on.
    EXPECT_EQ(AILimits::defaults(), (AILimits{60000, 64, 32000, 2048, 256000}));
}

TEST(IncludedAIVocabulary, EnginesFromRawValues) {
    struct Row {
        const char *text;
        std::optional<IncludedAIEngine> engine;
    };
    // The last three rows are near misses: another capital, an empty text, a trailing space.
    // Matching is exact, with no trimming or folding of case.
    for (const Row &row : {Row{"creditsProxy", IncludedAIEngine::creditsProxy},
                           Row{"privateCloudCompute", IncludedAIEngine::privateCloudCompute}, Row{"CreditsProxy", {}},
                           Row{"", {}}, Row{"creditsProxy ", {}}}) {
        EXPECT_EQ(IncludedAIEngines::fromRawValue(QString::fromLatin1(row.text)), row.engine) << row.text;
        if (row.engine) {
            EXPECT_EQ(IncludedAIEngines::rawValue(*row.engine), QString::fromLatin1(row.text));
        }
    }
    // Compares a list, so the order counts too: privateCloudCompute comes before creditsProxy.
    EXPECT_EQ(IncludedAIEngines::allCases(),
              (QList<IncludedAIEngine>{IncludedAIEngine::privateCloudCompute, IncludedAIEngine::creditsProxy}));
}

TEST(IncludedAIVocabulary, ConsentVersions) {
    // The consent version is "v1:" followed by the processor's id, so a different id gives a
    // different version.
    EXPECT_EQ(IncludedAIProcessor::apple().consentVersion(), u"v1:apple-private-cloud-compute");
    EXPECT_EQ(IncludedAIProcessor::apple().name, u"Apple (Private Cloud Compute)");
    EXPECT_EQ((IncludedAIProcessor{"x", "X", std::nullopt}.consentVersion()), u"v1:x");
    // No retention and a retention that holds an empty text are different values, even though both
    // would display as nothing.
    EXPECT_NE((IncludedAIProcessor{"x", "X", std::nullopt}), (IncludedAIProcessor{"x", "X", QString()}));
}

TEST(IncludedAIVocabulary, SentencesAndDescriptions) {
    const QDateTime reset = utc("2026-03-01T00:00:00Z");
    struct Row {
        IncludedAIProblem problem;
        const char *sentence;
        const char *description;
    };
    // The sentence for a used allowance is the same with and without a reset date; just the
    // description carries the date, in UTC with milliseconds, or nil. The wait is put in as a bare
    // number, so 1 reads "1 seconds" and 3600 is not turned into an hour.
    const std::vector<Row> rows = {
        {IncludedAIProblem::allowanceUsed(),
         "This month's Pellix Included allowance is used up. Use your own key or a local model until it resets.",
         "allowanceUsed(resetsAt: nil)"},
        {IncludedAIProblem::allowanceUsed(reset),
         "This month's Pellix Included allowance is used up. Use your own key or a local model until it resets.",
         "allowanceUsed(resetsAt: 2026-03-01T00:00:00.000Z)"},
        {IncludedAIProblem::pccQuotaReached(),
         "Apple's daily limit for Pellix Included is reached. Use your own key or a local model until it resets.",
         "pccQuotaReached(resetDate: nil)"},
        {IncludedAIProblem::slowDown(30), "Too many requests. Wait 30 seconds and try again.", "slowDown(retryAfterSeconds: 30)"},
        {IncludedAIProblem::slowDown(1), "Too many requests. Wait 1 seconds and try again.", "slowDown(retryAfterSeconds: 1)"},
        {IncludedAIProblem::slowDown(3600), "Too many requests. Wait 3600 seconds and try again.", "slowDown(retryAfterSeconds: 3600)"},
        {IncludedAIProblem::buildOff, "Pellix Included is not available in this version of the app.", "buildOff"},
        {IncludedAIProblem::signedOut, "Sign in to Pellix Plus to use Pellix Included.", "signedOut"},
        {IncludedAIProblem::moduleOff, "Pellix Included is switched off for now. Use your own key or a local model.", "moduleOff"},
        {IncludedAIProblem::notAvailable,
         "Pellix Included is not available on this device right now. Use your own key or a local model.", "notAvailable"},
        {IncludedAIProblem::consentNeeded, "Agree to the Pellix Included notice before using it.", "consentNeeded"},
        {IncludedAIProblem::tooLarge, "This conversation is too long for Pellix Included. Start a new chat or shorten it.", "tooLarge"},
        {IncludedAIProblem::deviceNotVerified, "Pellix Included could not verify this device.", "deviceNotVerified"},
        {IncludedAIProblem::modelUnknown, "Pellix Included does not recognise this app version. Update the app.", "modelUnknown"},
        {IncludedAIProblem::offline, "No internet connection. Pellix Included needs one.", "offline"},
        {IncludedAIProblem::unavailable, "Pellix Included is having trouble right now. Try again in a moment.", "unavailable"},
        {IncludedAIProblem::interrupted, "The reply was cut off. Try again.", "interrupted"},
        {IncludedAIProblem::rejected, "Pellix Included could not handle that request.", "rejected"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(IncludedAIMessages::english(row.problem), QString::fromUtf8(row.sentence)) << row.description;
        EXPECT_EQ(row.problem.description(), QString::fromUtf8(row.description));
        // Two kinds count as a used allowance, the monthly one and Apple's daily one. Comparing
        // with kind() makes every other row prove that it is not counted.
        EXPECT_EQ(row.problem.isAllowanceUsed(), row.problem.kind() == IncludedAIProblem::Kind::allowanceUsed ||
                                                     row.problem.kind() == IncludedAIProblem::Kind::pccQuotaReached);
        const IncludedAIError error(row.problem, std::nullopt);
        // The error shows the same sentence as the problem it wraps, so both routes to the user
        // agree.
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(row.sentence));
    }
    EXPECT_NE(IncludedAIProblem::allowanceUsed(), IncludedAIProblem::allowanceUsed(reset));
    // Dates compare as instants: 01:00 at +01:00 is midnight UTC, so these two problems are equal
    // though written differently.
    EXPECT_EQ(IncludedAIProblem::allowanceUsed(reset), IncludedAIProblem::allowanceUsed(utc("2026-03-01T01:00:00+01:00")));
    EXPECT_NE(IncludedAIProblem::slowDown(1), IncludedAIProblem::slowDown(2));
    EXPECT_TRUE(IncludedAIProblem::pccQuotaReached(reset).isAllowanceUsed());
}

// The request id is for diagnosis. It appears in description() and what() and takes part in
// equality, but the sentence shown to the user is the same with or without it.
TEST(IncludedAIVocabulary, ErrorDescribesItselfWithItsRequestId) {
    const IncludedAIError bare(IncludedAIProblem::offline, std::nullopt);
    const IncludedAIError withId(IncludedAIProblem::offline, QStringLiteral("r1"));
    EXPECT_EQ(bare.description(), u"IncludedAIError(offline)");
    EXPECT_EQ(withId.description(), u"IncludedAIError(offline, request r1)");
    EXPECT_STREQ(withId.what(), "IncludedAIError(offline, request r1)");
    EXPECT_EQ(bare.errorDescription(), withId.errorDescription());
    EXPECT_NE(bare, withId);
    EXPECT_EQ((IncludedAIError(IncludedAIProblem::slowDown(5), "a").description()),
              u"IncludedAIError(slowDown(retryAfterSeconds: 5), request a)");
}

// ---- Wire records.

TEST(IncludedAIWire, RequestEncoding) {
    struct Row {
        const char *name;
        AIChatRequest request;
        const char *json;
    };
    // Compared byte for byte, so the order of keys and the escaping count as well, such as the
    // slash written as \/. An absent temperature leaves its key out, while a temperature of 0 is a
    // real setting and is sent. The model name and "stream":true are added by the encoder; the
    // record has no member for them.
    const std::vector<Row> rows = {
        {"no temperature", {{{"user", "Hi"}}, 1024, std::nullopt},
         R"({"model":"pellix-included","messages":[{"role":"user","content":"Hi"}],"max_tokens":1024,"stream":true})"},
        {"temperature 0.7", {{{"system", "S"}, {"user", "a/b \"q\""}}, 5, 0.7},
         R"({"model":"pellix-included","messages":[{"role":"system","content":"S"},{"role":"user","content":"a\/b \"q\""}],"max_tokens":5,"temperature":0.7,"stream":true})"},
        {"no messages, temperature 0", {{}, 1, 0.0},
         R"({"model":"pellix-included","messages":[],"max_tokens":1,"temperature":0,"stream":true})"},
    };
    for (const Row &row : rows) EXPECT_EQ(encodeChatRequest(row.request), QByteArray(row.json)) << row.name;
}

TEST(IncludedAIWire, DescriptionsShowNoText) {
    const AIChatMessage message{"user", QStringLiteral("secret 👍🏽")};
    // "secret " has 7 characters and the emoji with its skin tone counts as one, hence 8. The text
    // itself must not appear, and for the request below even the temperature is reduced to "set"
    // or "nil".
    EXPECT_EQ(message.description(), u"AIChatMessage(role: user, chars: 8)");
    EXPECT_EQ((AIChatRequest{{message, message}, 10, std::nullopt}.description()),
              u"AIChatRequest(messages: 2, maxTokens: 10, temperature: nil)");
    EXPECT_EQ((AIChatRequest{{}, 1, 0.5}.description()), u"AIChatRequest(messages: 0, maxTokens: 1, temperature: set)");
}

// Passes the text through the JSON parser, the record and the conversion. A refusal at any stage
// comes back as nullopt, so a failing row doesn't say which stage refused it.
std::optional<AIUsage> usageOf(const char *json) {
    const auto parsed = pellix::text::readJson(json);
    if (!parsed) return std::nullopt;
    const auto dto = AIUsageDTO::fromJson(*parsed);
    if (!dto) return std::nullopt;
    return dto->toUsage();
}

TEST(IncludedAIWire, UsageConversion) {
    // Holds the required members except resetsAt, without the outer braces, so that doc() can
    // complete it.
    const char *base = R"("month":"2026-02","allowanceMicroUsd":1000000,"usedMicroUsd":10,"remainingMicroUsd":999990)";
    // resetsAt is inserted as raw JSON, so a text must bring its own quotes. That is what lets one
    // row pass a bare number. The second argument starts with its own comma.
    const auto doc = [&](const char *resetsAt, const char *rest = "") {
        return QByteArray("{") + base + ",\"resetsAt\":" + resetsAt + rest + "}";
    };
    struct Row {
        const char *name;
        QByteArray json;
        bool converts;
    };
    // A reset time needs a date, a time and a zone; a fraction of a second is accepted. An
    // optional member may be missing or, like requests, null, but one of the wrong type refuses
    // the whole record instead of being ignored. Unknown keys do no harm.
    const std::vector<Row> rows = {
        {"zone Z", doc("\"2026-03-01T00:00:00Z\""), true},
        {"fraction", doc("\"2026-03-01T00:00:00.250Z\""), true},
        {"offset", doc("\"2026-03-01T01:00:00+01:00\""), true},
        {"no zone", doc("\"2026-03-01T00:00:00\""), false},
        {"a date alone", doc("\"2026-03-01\""), false},
        {"not a date", doc("\"soon\""), false},
        {"a number", doc("1767225600"), false},
        {"missing month", QByteArray(R"({"allowanceMicroUsd":1,"usedMicroUsd":0,"remainingMicroUsd":1,"resetsAt":"2026-03-01T00:00:00Z"})"), false},
        {"requests as text", doc("\"2026-03-01T00:00:00Z\"", R"(,"requests":"3")"), false},
        {"requests null", doc("\"2026-03-01T00:00:00Z\"", R"(,"requests":null)"), true},
        {"limits not an object", doc("\"2026-03-01T00:00:00Z\"", R"(,"limits":[])"), false},
        {"processor without a name", doc("\"2026-03-01T00:00:00Z\"", R"(,"processor":{"id":"x"})"), false},
        {"unknown keys", doc("\"2026-03-01T00:00:00Z\"", R"(,"extra":{"a":1})"), true},
    };
    for (const Row &row : rows) EXPECT_EQ(usageOf(row.json.constData()).has_value(), row.converts) << row.name;

    const auto fraction = usageOf(doc("\"2026-03-01T00:00:00.250Z\"").constData());
    ASSERT_TRUE(fraction);
    // The fraction has to survive the conversion: .250 is 250 ms past the whole second.
    EXPECT_EQ(fraction->resetsAt.toMSecsSinceEpoch(), utc("2026-03-01T00:00:00Z").toMSecsSinceEpoch() + 250);
    const auto plain = usageOf(doc("\"2026-03-01T00:00:00Z\"").constData());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->month, u"2026-02");
    // Counters that the JSON leaves out read as 0, whereas a missing processor or missing limits
    // stay unset, so "not told" can be recognised.
    EXPECT_EQ(plain->reservedMicroUsd, 0);
    EXPECT_EQ(plain->requests, 0);
    EXPECT_EQ(plain->inputTokens, 0);
    EXPECT_EQ(plain->outputTokens, 0);
    EXPECT_FALSE(plain->processor);
    EXPECT_FALSE(plain->limits);
}

TEST(IncludedAIWire, UsageProcessorAndLimits) {
    // Completes a valid usage record with the given members, so whatever differs between the rows
    // comes from the processor or the limits alone.
    const auto with = [](const char *rest) {
        return usageOf((QByteArray(R"({"month":"m","allowanceMicroUsd":1,"usedMicroUsd":0,"remainingMicroUsd":1,"resetsAt":"2026-03-01T00:00:00Z")") +
                        rest + "}")
                           .constData());
    };
    const QString long100 = QString(100, u'a');
    struct ProcessorRow {
        const char *name;
        QByteArray json;
        std::optional<IncludedAIProcessor> processor;
    };
    // The id and name are trimmed, the retention is kept as it came. An id or name with nothing in
    // it drops the processor but keeps the usage, unlike a missing name, which the table above
    // shows refusing everything. Lengths are cut to 80, 80 and 200 grapheme clusters: 81 thumbs
    // become 80 whole ones, although each takes four UTF-16 units.
    const std::vector<ProcessorRow> processors = {
        {"trimmed", R"(,"processor":{"id":"  p1\n","name":" Proc ","retention":" 30 days "})", IncludedAIProcessor{"p1", "Proc", " 30 days "}},
        {"id of spaces", R"(,"processor":{"id":"   ","name":"Proc"})", std::nullopt},
        {"empty name", R"(,"processor":{"id":"p","name":""})", std::nullopt},
        {"id of 100 cut to 80", QByteArray(",\"processor\":{\"id\":\"") + long100.toUtf8() + "\",\"name\":\"n\"}",
         IncludedAIProcessor{QString(80, u'a'), "n", std::nullopt}},
        {"retention of 250 cut to 200", QByteArray(",\"processor\":{\"id\":\"p\",\"name\":\"n\",\"retention\":\"") +
                                            QByteArray(250, 'r') + "\"}",
         IncludedAIProcessor{"p", "n", QString(200, u'r')}},
        {"grapheme clusters counted whole",
         QByteArray(",\"processor\":{\"id\":\"") + QString(90, QChar(0x00e9)).toUtf8() + "\",\"name\":\"" +
             (QStringLiteral("👍🏽").repeated(81)).toUtf8() + "\"}",
         IncludedAIProcessor{QString(80, QChar(0x00e9)), QStringLiteral("👍🏽").repeated(80), std::nullopt}},
    };
    for (const auto &row : processors) {
        const auto usage = with(row.json.constData());
        ASSERT_TRUE(usage) << row.name;
        EXPECT_EQ(usage->processor, row.processor) << row.name;
    }
    struct LimitsRow {
        const char *name;
        const char *json;
        std::optional<AILimits> limits;
    };
    // A missing limits key gives no limits, an empty object gives the defaults. Zero, negative and
    // missing values fall back one by one, so in the last row maxOutputTokens alone becomes 2048.
    // There is no upper bound on what is kept: 900000 passes although the default is 32000.
    const std::vector<LimitsRow> limits = {
        {"no limits key", "", std::nullopt},
        {"empty limits", R"(,"limits":{})", AILimits::defaults()},
        {"0 and -5 fall back", R"(,"limits":{"maxMessages":0,"maxOutputTokens":-5})", AILimits::defaults()},
        {"values kept, large too", R"(,"limits":{"maxInputChars":1,"maxMessages":3,"maxMessageChars":900000,"maxBodyBytes":1000})",
         AILimits{1, 3, 900000, 2048, 1000}},
    };
    for (const auto &row : limits) {
        const auto usage = with(row.json);
        ASSERT_TRUE(usage) << row.name;
        EXPECT_EQ(usage->limits, row.limits) << row.name;
    }
}

// Sets just the allowance and the remainder. usedMicroUsd stays at its default, which shows that
// the figures below are worked out from these two.
AIUsage usage(qint64 allowance, qint64 remaining) {
    AIUsage u;
    u.allowanceMicroUsd = allowance;
    u.remainingMicroUsd = remaining;
    return u;
}

TEST(IncludedAIWire, UsageFigures) {
    struct Row {
        qint64 allowance, remaining;
        int used, left;
        bool exhausted, low;
        double fraction;
    };
    // Used and left add up to 100, and a partly used allowance never reads 0 or 100: with 1 of
    // 1000000 left it is 99 and 1. Low means that something remains and the whole percentage left
    // is at most 10, so 100001 is low although its fraction is under 0.9. With an allowance of 0
    // or less, 5 remaining reads as 100 percent used but is not exhausted, because that goes by
    // the remainder. In the last two rows a plain multiplication by 100 would overflow a qint64.
    const std::vector<Row> rows = {
        {1000000, 1000000, 0, 100, false, false, 0.0},
        {1000000, 995000, 1, 99, false, false, 0.005},
        {1000000, 100000, 90, 10, false, true, 0.9},
        {1000000, 100001, 90, 10, false, true, 0.899999},
        {1000000, 110000, 89, 11, false, false, 0.89},
        {1000000, 1, 99, 1, false, true, 0.999999},
        {1000000, 0, 100, 0, true, false, 1.0},
        {1000000, -7, 100, 0, true, false, 1.0},
        {1000000, 2000000, 0, 100, false, false, 0.0},
        {1000000, 410000, 59, 41, false, false, 0.59},
        {0, 5, 100, 0, false, true, 1.0},
        {-3, 5, 100, 0, false, true, 1.0},
        {std::numeric_limits<qint64>::max(), 1, 99, 1, false, true, 1.0},
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() - 1, 1, 99, false, false, 0.0},
    };
    for (const Row &row : rows) {
        const AIUsage u = usage(row.allowance, row.remaining);
        const auto label = QStringLiteral("%1/%2").arg(row.allowance).arg(row.remaining).toStdString();
        EXPECT_EQ(u.usedPercent(), row.used) << label;
        EXPECT_EQ(u.remainingPercent(), row.left) << label;
        EXPECT_EQ(u.isExhausted(), row.exhausted) << label;
        EXPECT_EQ(u.isLow(), row.low) << label;
        // The fraction is a double and is checked within 1e-6; near the largest qint64 a
        // difference of 1 can't be seen in it, while the percentages above stay exact.
        EXPECT_NEAR(u.usedFraction(), row.fraction, 1e-6) << label;
    }
}

TEST(IncludedAIWire, EveryWholePercentageOfAnAllowanceReadsExactly) {
    // used k% of 1,000,000 leaves 10,000 × (100 − k): the figure is k, whatever a double says.
    for (int k = 0; k <= 100; ++k) {
        const AIUsage u = usage(1000000, 10000LL * (100 - k));
        const int expectedUsed = k == 0 ? 0 : k;
        EXPECT_EQ(u.usedPercent(), expectedUsed) << k;
        EXPECT_EQ(u.remainingPercent(), 100 - expectedUsed) << k;
        // Low covers 90 to 99 percent. At 100 nothing is left, and the allowance is exhausted
        // instead of low.
        EXPECT_EQ(u.isLow(), k >= 90 && k < 100) << k;
    }
}

TEST(IncludedAIWire, AfterReply) {
    AIUsage u = usage(1000000, 500000);
    u.month = QStringLiteral("2026-02");
    u.usedMicroUsd = 500000;
    u.reservedMicroUsd = 9;
    u.limits = AILimits{1, 2, 3, 4, 5};
    // The values are taken by position: 10 input tokens, 20 output tokens, and a cost of 400 that
    // brings the used sum to 500400. The remainder of 499600 is both the reply's last figure and
    // 500000 − 400, so the two agree here.
    const AIUsage next = u.afterReply(AIUsageInfo{10, 20, 30, 400, 499600});
    EXPECT_EQ(next.usedMicroUsd, 500400);
    EXPECT_EQ(next.remainingMicroUsd, 499600);
    EXPECT_EQ(next.requests, 1);
    EXPECT_EQ(next.inputTokens, 10);
    EXPECT_EQ(next.outputTokens, 20);
    EXPECT_EQ(next.month, u.month);
    // What a reply says nothing about is carried over unchanged: the month, the reserved sum and
    // the limits.
    EXPECT_EQ(next.reservedMicroUsd, 9);
    EXPECT_EQ(next.limits, u.limits);
    // A reply with all figures at zero still counts as one more request.
    EXPECT_EQ(next.afterReply(AIUsageInfo{}).requests, 2);

    // A cost above what was left would put the remainder at −100000. It is held at 0, which also
    // makes the allowance exhausted.
    const AIUsage spent = u.afterReply(AIUsageInfo{0, 0, 0, 600000, -100000});
    EXPECT_EQ(spent.remainingMicroUsd, 0);
    EXPECT_TRUE(spent.isExhausted());

    constexpr qint64 top = std::numeric_limits<qint64>::max();
    constexpr qint64 bottom = std::numeric_limits<qint64>::min();
    AIUsage near = u;
    near.usedMicroUsd = top - 1;
    near.requests = top;
    near.inputTokens = bottom + 1;
    near.outputTokens = 5;
    // Each sum would leave the range of a qint64, and signed overflow is undefined in C++, so the
    // additions have to stop at the ends: top − 1 + 100 and top + 1 stay at top, bottom + 1 − 10
    // stays at bottom, and 5 + top at top.
    const AIUsage saturated = near.afterReply(AIUsageInfo{-10, top, 0, 100, 1});
    EXPECT_EQ(saturated.usedMicroUsd, top);
    EXPECT_EQ(saturated.requests, top);
    EXPECT_EQ(saturated.inputTokens, bottom);
    EXPECT_EQ(saturated.outputTokens, top);
}

TEST(IncludedAIWire, ChunkDecoding) {
    // Gives nullopt both for text that isn't JSON and for a record that is refused. The texts
    // expected to fail below are all valid JSON, so it is the record that turns them down.
    const auto chunk = [](const char *json) {
        const auto parsed = pellix::text::readJson(json);
        return parsed ? AIChunkDTO::fromJson(*parsed) : std::nullopt;
    };
    const auto full = chunk(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"},"finish_reason":null}],"usage":{"prompt_tokens":5}})");
    ASSERT_TRUE(full);
    ASSERT_EQ(full->choices.size(), 1u);
    EXPECT_EQ(full->choices[0].content, u"Hi");
    // A finish_reason of null reads as unset, which is how a chunk in the middle of a reply
    // differs from the last one.
    EXPECT_FALSE(full->choices[0].finishReason);
    // Figures missing from the usage object read as 0, with prompt_tokens as the first.
    EXPECT_EQ(full->usage, (AIUsageInfo{5, 0, 0, 0, 0}));
    // No member is required, so an empty object is a valid chunk. The four lines after it show
    // that a member of the wrong type refuses the whole chunk.
    EXPECT_TRUE(chunk("{}"));
    EXPECT_FALSE(chunk(R"({"choices":{}})"));
    EXPECT_FALSE(chunk(R"({"choices":[{"delta":{"content":5}}]})"));
    EXPECT_FALSE(chunk(R"({"usage":{"cost_micro_usd":"1"}})"));
    EXPECT_FALSE(chunk(R"({"choices":[{"index":0.5}]})"));
}

// The hand reader of the common shape answers as the general reader does, or leaves the text to it.
TEST(IncludedAIWire, TheCommonShapeReadsAsTheGeneralReaderReadsIt) {
    struct Case {
        const char *json;
        // Whether readCommon() takes the text itself. False is not a verdict on the text: some of
        // those cases, such as one with a usage object, are well formed and are read by the
        // general reader.
        bool byHand;
    };
    // The checks at the end of the test pick cases 3, 5 and 6 by position, so new cases should go
    // after those. Among the cases left to the general reader are repeated keys, keys written with
    // escapes, fractions, nested objects under unknown keys and halves of surrogate pairs: each
    // would need a rule that the hand reader would have to copy exactly.
    const Case cases[] = {
        {R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})", true},
        {R"({"id":"c","object":"chunk","created":1712345678,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null,"logprobs":null}]})", true},
        {" {\t\"choices\" :\r\n[ { \"delta\" : { \"content\" : null } , \"finish_reason\" : \"stop\" } ] } \n", true},
        {R"({"choices":[{"index":0,"delta":{"content":"a\"b\\c\/d\b\f\n\r\t\u00e9\u4f60\ud83d\ude00\u0000"}}]})", true},
        {"{\"choices\":[{\"delta\":{\"content\":\"raw \xc3\xa9 \xf0\x9f\x91\x8d\"}}]}", true},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xef\xbb\xbf\xd0\x9f\\n\xe4\xbd\xa0\\u00e9x\"},\"finish_reason\":\"\xc3\xa9\"}]}", true},
        // Marks right after an escape, and a text that ends in one.
        {"{\"choices\":[{\"delta\":{\"content\":\"x\\n\xef\xbb\xbf\xef\xbb\xbfy\\\"\"}}]}", true},
        // A replacement character that is in the text, alone, among other text, beside an escape.
        {"{\"choices\":[{\"delta\":{\"content\":\"\xef\xbf\xbd\"}}]}", true},
        {"{\"choices\":[{\"delta\":{\"content\":\"a\xef\xbf\xbd\xd0\x9f\"}}]}", true},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xef\xbf\xbd\\n\xef\xbf\xbd\"}}]}", true},
        {R"({"choices":[{"index":-0}]})", true},
        {R"({"choices":[{"index":-12,"delta":{}},{"index":999999999999999999}]})", true},
        {R"({"choices":[],"flag":true,"other":false})", true},
        {"{}", true},
        // Left to the general reader, which reads, refuses or fails the reply itself.
        {R"({"choices":[{"index":0.5}]})", false},
        {R"({"choices":[{"index":1e2}]})", false},
        {R"({"choices":[{"index":01}]})", false},
        {R"({"choices":[{"index":9999999999999999999}]})", false},
        {R"({"choices":[{"delta":{"content":5}}]})", false},
        {R"({"choices":[{"delta":null}]})", false},
        {R"({"choices":null})", false},
        {R"({"choices":[],"choices":[{"delta":{"content":"x"}}]})", false},
        {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false},
        {R"({"cho\u0069ces":[{"delta":{"content":"x"}}]})", false},
        {R"({"choices":[],"usage":{"prompt_tokens":5}})", false},
        {R"({"error":{"code":"module_disabled"}})", false},
        {R"({"choices":[],"meta":{"a":1}})", false},
        {R"({"choices":[],"price":1.5})", false},
        {R"({"choices":[{"delta":{"content":"\ud83d"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\ude00"}}]})", false},
        {R"({"choices":[{"delta":{"content":"\x"}}]})", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}", false},
        {R"({"choices":[]} x)", false},
        {R"({"choices":[],})", false},
        {R"({"choices":[}])", false},
        {R"({"choices":[{"delta":{"content":"unterminated)", false},
        {R"([{"choices":[]}])", false},
        // Bytes that are not UTF-8, and keys beyond ASCII.
        {"{\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"a\xc3\"}}]}", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xed\xa0\xbd\"}}]}", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xc0\xaf\"}}]}", false},
        {"{\"choices\":[],\"x\":\"\xf8\x88\x80\x80\x80\"}", false},
        {"{\"choices\":[],\"k\xc3\xa9\":1}", false},
        // Bad bytes beside a replacement character that was in the text.
        {"{\"choices\":[{\"delta\":{\"content\":\"\xef\xbf\xbd\xff\"}}]}", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xc3\xef\xbf\xbd\"}}]}", false},
        {"{\"choices\":[{\"delta\":{\"content\":\"\xef\xbf\xbd\\n\xed\xa0\xbd\"}}]}", false},
    };
    // Read again with the texts cut from one small slab, so they sit at every place of a block;
    // and into one record kept from case to case, as the stream keeps its own, whose choices
    // the last case left (more of them, or members this one lacks) must not show through.
    pellix::text::TextSlab slab(256);
    // Compared only after a case that was accepted; what a declined text leaves in it is not
    // looked at, so a caller must go by the returned bool.
    AIChunkDTO kept;
    for (int round = 0; round < 3; ++round)
        for (const Case &c : cases) {
            // The three calls must agree on whether they take the text: one returns a new record,
            // one fills a fresh record through the slab, one refills the kept record.
            const auto byHand = AIChunkDTO::readCommon(QByteArrayView(c.json));
            EXPECT_EQ(byHand.has_value(), c.byHand) << c.json;
            AIChunkDTO cut;
            EXPECT_EQ(AIChunkDTO::readCommon(QByteArrayView(c.json), cut, nullptr, &slab), c.byHand) << c.json;
            EXPECT_EQ(AIChunkDTO::readCommon(QByteArrayView(c.json), kept, nullptr, &slab), c.byHand) << c.json;
            if (!byHand) continue;
            const auto parsed = pellix::text::readJson(c.json);
            ASSERT_TRUE(parsed) << c.json;
            // Whatever the hand reader accepts, the general reader has to accept as well;
            // otherwise the fast path would let through chunks that should be refused.
            const auto general = AIChunkDTO::fromJson(*parsed);
            ASSERT_TRUE(general) << c.json;
            EXPECT_TRUE(*general == *byHand) << c.json;
            EXPECT_TRUE(*general == cut) << c.json;
            EXPECT_TRUE(*general == kept) << c.json << " after the case before";
        }
    // Long texts with escapes, past a slab's own room and past what the builder keeps between texts.
    for (const int length : {300, 70000}) {
        std::string content;
        // Every third piece is a quoted word in escaped quotes, the others a line with a Cyrillic
        // letter and an escaped line break, so escapes and bytes beyond ASCII recur over the whole
        // length. The text may end a little past the given length, since whole pieces are added.
        for (int i = 0; content.size() < size_t(length); ++i) content += i % 3 ? "line \xd0\x9f\\n" : "\\\"q\\\" ";
        const std::string json = "{\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}";
        AIChunkDTO cut;
        // Uses the slab that the cases have already filled in part, with texts longer than its
        // 256, so such a text must still be read whole.
        ASSERT_TRUE(AIChunkDTO::readCommon(QByteArrayView(json.data(), qsizetype(json.size())), cut, nullptr, &slab)) << length;
        const auto general = AIChunkDTO::fromJson(*pellix::text::readJson(json));
        ASSERT_TRUE(general);
        EXPECT_TRUE(*general == cut) << length;
    }
    // Runs are read sixteen bytes at a time: a character beyond ASCII, an escape, a quote and a
    // control byte at every place of a long run, in its first block, its second and across the
    // two; with nothing before the run, and after an escape (after which each block is written
    // as it is read). Cut off inside the text, each reads as nothing.
    for (const std::string before : {"", "\\t", "x\\\"\\u00e9"})
        for (const std::string odd : {"\xc3\xa9", "\xe4\xbd\xa0", "\xf0\x9f\x98\x80", "\\n", "\\\"", "\x01"})
            for (size_t at = 0; at <= 40; ++at) {
                // 48 letters make three blocks of sixteen. The odd character is put in before the
                // prefix, so `at` counts from the end of the prefix: 15 puts a character of
                // several bytes across the first two blocks, 16 at the start of the second.
                std::string content(48, 'a');
                content.insert(at, odd);
                content.insert(0, before);
                const std::string json = "{\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}";
                const std::string where = odd + " at " + std::to_string(at) + " after " + before;
                const QByteArrayView view(json.data(), qsizetype(json.size()));
                // Finds the last closing quote and hands over what comes before it, so the text
                // inside never ends. Reading must stop at the end of the view, even though the
                // quote is there in memory just behind it.
                EXPECT_FALSE(AIChunkDTO::readCommon(view.first(qsizetype(json.rfind("\"}}"))))) << where << ", cut off";
                const auto byHand = AIChunkDTO::readCommon(view);
                AIChunkDTO cut;
                const bool cutByHand = AIChunkDTO::readCommon(view, cut, nullptr, &slab);
                // A raw control byte is not allowed inside a JSON string, so both forms must
                // decline it at every position, including deep inside a block.
                if (odd == "\x01") {
                    EXPECT_FALSE(byHand) << where;
                    EXPECT_FALSE(cutByHand) << where;
                    continue;
                }
                ASSERT_TRUE(byHand && cutByHand) << where;
                const auto general = AIChunkDTO::fromJson(*pellix::text::readJson(json));
                ASSERT_TRUE(general);
                EXPECT_TRUE(*general == *byHand) << where;
                EXPECT_TRUE(*general == cut) << where;
            }
    // From here the expected texts are written out, so a mistake shared by both readers would show
    // as well.
    const auto escaped = AIChunkDTO::readCommon(QByteArrayView(cases[3].json));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->choices.at(0).content, QStringLiteral("a\"b\\c/d\b\f\n\r\t\u00e9\u4f60\U0001F600") + QChar(0));
    const auto mixed = AIChunkDTO::readCommon(QByteArrayView(cases[5].json));
    const auto marks = AIChunkDTO::readCommon(QByteArrayView(cases[6].json));
    ASSERT_TRUE(marks);
    // Byte order marks inside the content are text and must stay, both of them; a decoder that
    // treats the start of each run as the start of a file would drop one.
    EXPECT_EQ(marks->choices.at(0).content, QStringLiteral("x\n\uFEFF\uFEFFy\""));
    ASSERT_TRUE(mixed);
    // The same at the very start of the content, where dropping the mark would be easiest,
    // followed by raw UTF-8 and an escape for a letter beyond ASCII.
    EXPECT_EQ(mixed->choices.at(0).content, QStringLiteral("\uFEFF\u041F\n\u4F60\u00E9x"));
    EXPECT_EQ(mixed->choices.at(0).finishReason, QStringLiteral("\u00E9"));
}

}  // namespace
