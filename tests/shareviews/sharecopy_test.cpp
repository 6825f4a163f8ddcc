// The share texts: the formatting functions as tables, the keys that share a text, the lookup.
#include "shareviews/sharecopy.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>


using namespace pellix;
using namespace pellix::shareviews;

namespace {

TEST(ShareCopyFormat, WaitRoundsUpToMinutesThenHours) {
    const std::vector<std::pair<std::optional<qint64>, std::optional<QString>>> cases{
        {std::nullopt, std::nullopt},
        {-5, std::nullopt},
        {0, std::nullopt},
        {1, u"1 second"_qs},
        {2, u"2 seconds"_qs},
        {89, u"89 seconds"_qs},
        {90, u"2 minutes"_qs},
        {5340, u"89 minutes"_qs},
        {5341, u"2 hours"_qs},
        {7200, u"2 hours"_qs},
        {7201, u"3 hours"_qs},
        // No overflow at the top of the range: ceil(ceil(max / 60) / 60).
        {std::numeric_limits<qint64>::max(), u"2562047788015216 hours"_qs},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(ShareCopy::wait(seconds), text) << (seconds ? *seconds : -1);
    EXPECT_EQ(ShareCopy::failRate(*ShareCopy::wait(90)), u"You have created many links. Try again in 2 minutes."_qs);
}

TEST(ShareCopyFormat, BytesCompareBeforeRoundingAndTieToEven) {
    const std::vector<std::pair<qint64, QString>> cases{
        {-3, u"-3 bytes"_qs},       {0, u"0 bytes"_qs},           {1, u"1 bytes"_qs},
        {1023, u"1023 bytes"_qs},   {1024, u"1 KB"_qs},           {1536, u"2 KB"_qs},
        {2560, u"2 KB"_qs},         {1048575, u"1024 KB"_qs},     {1048576, u"1.0 MB"_qs},
        {1310720, u"1.2 MB"_qs},    {2097152, u"2.0 MB"_qs},
    };
    for (const auto &[size, text] : cases)
        EXPECT_EQ(ShareCopy::bytes(size), text) << size;
}

TEST(ShareCopyFormat, BytesKeepTheFullStopUnderADecimalCommaLocale) {
    test::DecimalCommaLocale comma;
    ASSERT_TRUE(comma.ok()) << "the bootstrap generates " << test::DecimalCommaLocale::name;
    EXPECT_EQ(ShareCopy::bytes(1310720), u"1.2 MB"_qs);
}

TEST(ShareCopyFormat, CountsTakeTheSingularOnlyForOne) {
    struct Row {
        qint64 n;
        QString messages, attachments, views, days;
    };
    const std::vector<Row> rows{
        {0, u"0 messages"_qs, u"0 attachments are not shared"_qs, u"Opened 0 times"_qs, u"0 days"_qs},
        {1, u"1 message"_qs, u"1 attachment is not shared"_qs, u"Opened 1 time"_qs, u"1 day"_qs},
        {2, u"2 messages"_qs, u"2 attachments are not shared"_qs, u"Opened 2 times"_qs, u"2 days"_qs},
        {-1, u"-1 messages"_qs, u"-1 attachments are not shared"_qs, u"Opened -1 times"_qs, u"-1 days"_qs},
        {12345, u"12345 messages"_qs, u"12345 attachments are not shared"_qs, u"Opened 12345 times"_qs, u"12345 days"_qs},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(ShareCopy::messageCount(row.n), row.messages);
        EXPECT_EQ(ShareCopy::attachmentsNotShared(row.n), row.attachments);
        EXPECT_EQ(ShareCopy::rowViews(row.n), row.views);
        EXPECT_EQ(ShareCopy::expiryOption(row.n), row.days);
    }
    const QString closing =
        u". Tools are off for imported agents; you can turn them on in each agent's settings, as for any agent."_qs;
    EXPECT_EQ(ShareCopy::packAdded(1, 0), u"Added 1 agent and 0 personas"_qs + closing);
    EXPECT_EQ(ShareCopy::packAdded(0, 1), u"Added 0 agents and 1 persona"_qs + closing);
    EXPECT_EQ(ShareCopy::packAdded(2, 2), u"Added 2 agents and 2 personas"_qs + closing);
    EXPECT_EQ(ShareCopy::findingsCount(1, 1), u"1 found, 1 masked"_qs);
    EXPECT_EQ(ShareCopy::meterMessages(1, 2000), u"1 of 2000 messages"_qs);
}

TEST(ShareCopyFormat, KindNamesMatchExactlyAndFallBack) {
    const std::vector<std::pair<QString, QString>> kinds{
        {u"email"_qs, u"E-mail address"_qs},      {u"phone"_qs, u"Phone number"_qs},
        {u"card"_qs, u"Card number"_qs},          {u"api_key"_qs, u"API key or private key"_qs},
        {u"token"_qs, u"Token or password"_qs},   {u"address"_qs, u"Address"_qs},
        {u"national_id"_qs, u"National ID number"_qs}, {u"bank_account"_qs, u"Bank account"_qs},
        {u"ip_address"_qs, u"IP address"_qs},     {u"Email"_qs, u"Private detail"_qs},
        {u"scan_incomplete"_qs, u"Private detail"_qs}, {QString(), u"Private detail"_qs},
    };
    for (const auto &[raw, name] : kinds)
        EXPECT_EQ(ShareCopy::kindName(raw), name) << raw.toStdString();
    const std::vector<std::pair<std::optional<QString>, QString>> rowKinds{
        {u"transcript"_qs, u"Conversation"_qs}, {u"decision"_qs, u"Decision record"_qs},
        {u"agent_pack"_qs, u"Agent pack"_qs},   {u"Transcript"_qs, u"Share link"_qs},
        {std::nullopt, u"Share link"_qs},
    };
    for (const auto &[raw, name] : rowKinds)
        EXPECT_EQ(ShareCopy::rowKind(raw), name);
}

TEST(ShareCopyFormat, FindingSpokenMaskingWinsOverTheSecretFlag) {
    EXPECT_EQ(ShareCopy::findingSpoken(u"Card number"_qs, true, true), u"Card number, masked"_qs);
    EXPECT_EQ(ShareCopy::findingSpoken(u"Card number"_qs, false, true), u"Card number, will be shared, kept on purpose"_qs);
    EXPECT_EQ(ShareCopy::findingSpoken(u"Card number"_qs, false, false), u"Card number, left as written"_qs);
}

TEST(ShareCopyFormat, BlockedProblemsAndReasons) {
    using share::ShareAvailability;
    EXPECT_EQ(ShareCopy::blocked(ShareAvailability::available), QString());
    EXPECT_EQ(ShareCopy::blocked(ShareAvailability::unavailable), ShareCopy::bannerUnavailable);
    EXPECT_EQ(ShareCopy::blocked(ShareAvailability::serverOff), ShareCopy::bannerServerOff);
    EXPECT_EQ(ShareCopy::blocked(ShareAvailability::notSignedIn), ShareCopy::bannerSignIn);
    EXPECT_EQ(ShareCopy::problem(share::ShareReviewProblem::titleEmpty), u"Give the link a title."_qs);
    EXPECT_EQ(ShareCopy::problem(share::ShareReviewProblem::tooManyMessages), u"Too many messages. A link holds at most 2,000."_qs);
    EXPECT_EQ(ShareCopy::problem(share::ShareReviewProblem::fieldTooLarge), u"A field is too long."_qs);
    EXPECT_EQ(ShareCopy::reportReason(share::ShareReportReason::spamOrScam), u"Spam or a scam"_qs);
    EXPECT_EQ(ShareCopy::reportReason(share::ShareReportReason::other), u"Something else"_qs);
}

TEST(ShareCopyFormat, SentencesJoinTheirArgumentsAsGiven) {
    EXPECT_EQ(ShareCopy::pendingBody(u"Trip"_qs),
              u"\u201CTrip\u201D was sent but no answer arrived. Try again sends the same request again, with the same "
              "request key, so the server can recognise it. If a duplicate ever shows in your list you can revoke it."_qs);
    EXPECT_EQ(ShareCopy::confirmBody(u"Card number"_qs), u"This link will contain: Card number. Anyone with the link can read it."_qs);
    EXPECT_EQ(ShareCopy::takedownHint(u"https://s.test/s/abc"_qs, u"help@maker.test"_qs),
              u"To ask for a link to be removed, e-mail help@maker.test with this address, which stops before the # sign and "
              "does not include the key: https://s.test/s/abc"_qs);
    EXPECT_EQ(ShareCopy::keepLabel(u"Token or password"_qs), u"Keep the Token or password in the link"_qs);
    EXPECT_EQ(ShareCopy::packSuggestedModel(u"OpenAI"_qs, u"gpt"_qs), u"Suggests OpenAI: gpt"_qs);
}

TEST(ShareCopyTexts, KeysThatShareATextAndTheLookup) {
    const auto &table = ShareCopy::byKey();
    EXPECT_EQ(table.size(), 146);
    const std::vector<std::vector<QString>> same{
        {u"settingsTitle"_qs, u"manageTitle"_qs},
        {u"linkLabel"_qs, u"send"_qs, u"openPasteLabel"_qs},
        {u"bannerServerOff"_qs, u"manageModuleOff"_qs},
        {u"manageRate"_qs, u"revokeRate"_qs, u"openRate"_qs},
        {u"openRowTitle"_qs, u"openTitle"_qs},
    };
    for (const auto &group : same)
        for (const auto &key : group)
            EXPECT_EQ(table.value(key), table.value(group.front())) << key.toStdString();
    EXPECT_EQ(table.value(u"menuItem"_qs), u"Share link\u2026"_qs);
    EXPECT_EQ(table.value(u"reportFailed"_qs), u"Could not send the report."_qs);
    EXPECT_FALSE(table.contains(u"noSuchKey"_qs));
    for (auto it = table.begin(); it != table.end(); ++it)
        EXPECT_FALSE(it.value().isEmpty()) << it.key().toStdString();
}

}  // namespace
