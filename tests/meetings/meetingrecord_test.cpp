/*
 * Checks what a MeetingRecord promises to readers and to disk: the clock format, the transcript
 * text, the split into speaker turns and the stored JSON. The JSON tests encode a sample, decode
 * it and compare the whole record, so a field lost on the way shows up as a difference. The
 * reading table edits that same stored form one change at a time, to separate what decode forgives
 * from what makes it refuse the record.
 */
#include "meetings/meetingrecord.h"

#include "text/json.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace pellix::meetings {
namespace {

// The id is made from the start time, so segments in one record need different starts to have
// different ids: 65.2 gives S65.2.
TranscriptSegment seg(double start, double end, bool isFinal = true, int turn = 0, QString text = QStringLiteral("words")) {
    return {QStringLiteral("S%1").arg(start), std::move(text), start, end, turn, isFinal};
}

// The slash in the title and the half second in the duration exercise the encoding. The summary
// and knowledge base fields stay unset, so a test can add just what it is about.
MeetingRecord sample() {
    MeetingRecord r;
    r.id = QStringLiteral("6F1E2B3C-0000-4000-8000-00000000000A");
    r.title = QStringLiteral("Weekly sync / plan");
    r.createdAt = QDateTime::fromString(QStringLiteral("2025-03-01T09:30:00Z"), Qt::ISODate);
    r.duration = 61.5;
    r.source = MeetingRecord::Source::both;
    r.engine = QStringLiteral("pocketsphinx");
    r.locale = QStringLiteral("en_US");
    // The second segment belongs to turn 1, which has no entry in speakerNames, so its label has
    // to fall back to a numbered speaker.
    r.segments = {seg(0, 1.5), seg(65.2, 67, true, 1)};
    r.speakerNames = {{0, QStringLiteral("Ana")}};
    return r;
}

TEST(MeetingRecordTest, ClockRoundsHalvesAwayAndSwitchesToHours) {
    const std::pair<double, const char *> cases[] = {{0, "0:00"},       {7, "0:07"},         {59.4, "0:59"},
                                                     {59.5, "1:00"},    {725, "12:05"},      {3599.4, "59:59"},
                                                     {3599.5, "1:00:00"}, {7389, "2:03:09"}, {36000, "10:00:00"}};
    // The rounding comes before the split into minutes and hours. That is why 59.5 reads 1:00 and
    // not 0:60, and why 3599.5 already takes the hour form. Hours are not padded, but the minutes
    // after them are: 7389 is 2 h, 3 min and 9 s, written 2:03:09.
    for (const auto &[seconds, text] : cases) EXPECT_EQ(MeetingRecord::clock(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(MeetingRecordTest, TranscriptKeepsFinalSegmentsInStoredOrderWithNames) {
    MeetingRecord r = sample();
    r.segments = {seg(65.2, 67, true, 1, QStringLiteral("second")), seg(1, 2, false, 0, QStringLiteral("partial")),
                  seg(3, 4, true, 0, QStringLiteral("first"))};
    // The later segment stays first because it was stored first. Turns count from zero but are
    // shown from one, so turn 1 without a name is Speaker 2, while turn 0 is Ana. The start of
    // 65.2 s gives 1:05.
    EXPECT_EQ(r.transcriptText(), QStringLiteral("[1:05] Speaker 2: second\n[0:03] Ana: first"));
    r.segments = {seg(1, 2, false)};
    EXPECT_EQ(r.transcriptText(), QString());
}

TEST(MeetingRecordTest, TurnsFlipOnPausesOfAtLeastTheThreshold) {
    auto turns = [](std::vector<TranscriptSegment> in) {
        std::vector<int> out;
        for (const auto &s : TurnSegmenter::assignTurns(std::move(in), TurnSegmenter::pauseThreshold)) out.push_back(s.turn);
        return out;
    };
    // The gap runs from one segment's end to the next one's start, and a gap equal to the
    // threshold counts: 1.2 s starts a new turn, 1.1 s in the next check does not.
    EXPECT_EQ(turns({seg(0, 0), seg(1.2, 2)}), (std::vector<int>{0, 1}));
    EXPECT_EQ(turns({seg(0, 0), seg(1.1, 2)}), (std::vector<int>{0, 0}));
    // The gaps are 0.5 s and 2 s, so only the last segment changes turn.
    EXPECT_EQ(turns({seg(0, 1.5), seg(2, 3), seg(5, 6)}), (std::vector<int>{0, 0, 1}));
    // The last end, not the largest: an overlapping short segment moves it back.
    EXPECT_EQ(turns({seg(0, 10), seg(1, 2), seg(3.5, 4)}), (std::vector<int>{0, 0, 1}));
    // Segments are put in order of start before turns are assigned, since gaps between unordered
    // segments would mean nothing.
    const auto sorted = TurnSegmenter::assignTurns({seg(5, 6), seg(0, 1), seg(2, 3)}, 1.2);
    EXPECT_EQ(sorted[0].start, 0);
    EXPECT_EQ(sorted[1].start, 2);
    EXPECT_EQ(sorted[2].start, 5);
}

TEST(MeetingRecordTest, StoredFormHasSortedCompactKeysEscapedSlashesAndWholeSeconds) {
    MeetingRecord r = sample();
    // The stored form drops the 750 ms. They are taken off again further down, before the decoded
    // record is compared with this one.
    r.createdAt = r.createdAt.addMSecs(750);
    r.knowledgeBaseId = QStringLiteral("kb");
    const QByteArray json = *r.encoded();
    EXPECT_TRUE(json.startsWith(R"({"createdAt":"2025-03-01T09:30:00Z","duration":61.5,"engine":"pocketsphinx","id":)"))
        << json.constData();
    EXPECT_TRUE(json.contains(R"("title":"Weekly sync \/ plan")"));
    // Keys are in alphabetical order, so locale directly after knowledgeBaseId also shows that the
    // unset knowledgeSourceName was left out and not written as null.
    EXPECT_TRUE(json.contains(R"("knowledgeBaseId":"kb","locale")"));
    EXPECT_FALSE(json.contains("knowledgeSourceName"));
    EXPECT_FALSE(json.contains("summary"));
    EXPECT_FALSE(json.contains("\": ") || json.contains(", ") || json.contains('\n'));
    const auto back = MeetingRecord::decode(json);
    ASSERT_TRUE(back);
    r.createdAt = r.createdAt.addMSecs(-750);
    EXPECT_EQ(*back, r);

    // JSON has no way to write infinity, so encoding gives no result at all instead of a record
    // that could not be read back.
    r.duration = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(r.encoded());
}

TEST(MeetingRecordTest, SummaryRoundTripsWithOptionalItemFields) {
    MeetingRecord r = sample();
    // The fields are filled by position. The one action item has a due text but no owner, which
    // covers an optional that is set and one that is not.
    r.summary = MeetingSummary{QStringLiteral("We met."),
                               {QStringLiteral("Ship")},
                               {{QStringLiteral("a1"), QStringLiteral("Write notes"), std::nullopt, QStringLiteral("Friday"), false}},
                               {},
                               QStringLiteral("{raw}"),
                               QStringLiteral("openai"),
                               QStringLiteral("gpt"),
                               QDateTime::fromString(QStringLiteral("2025-03-01T10:00:00Z"), Qt::ISODate)};
    const auto back = MeetingRecord::decode(*r.encoded());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    // The unset owner leaves no key behind, yet the record still came back equal.
    EXPECT_FALSE(r.encoded()->contains("owner"));
}

// The reading table: what is forgiven (absent or null optionals, unknown keys, offsets) and
// what fails the whole record.
TEST(MeetingRecordTest, ReadingTable) {
    const QByteArray good = *sample().encoded();
    // Parses the good form anew for each case, so edits do not add up. dump() leaves slashes
    // unescaped, so the edited cases also show that decode does not insist on the escaped form.
    auto edited = [&](auto edit) {
        auto j = nlohmann::json::parse(good.toStdString());
        edit(j);
        return QByteArray::fromStdString(j.dump());
    };
    // The smallest complete summary: empty lists are present, because they are required, while the
    // item leaves out owner and due.
    auto withSummary = [](nlohmann::json &j) {
        j["summary"] = {{"summary", "s"},        {"decisions", nlohmann::json::array()},
                        {"actionItems", {{{"id", "a"}, {"title", "t"}, {"reminderCreated", false}}}},
                        {"openQuestions", nlohmann::json::array()}, {"rawSummary", "r"}, {"providerId", "p"},
                        {"model", "m"}, {"generatedAt", "2025-03-01T10:00:00Z"}};
    };
    struct Case {
        const char *name;
        std::function<void(nlohmann::json &)> edit;
        bool reads;
    };
    const Case cases[] = {
        {"as written", [](auto &) {}, true},
        {"null optionals", [](auto &j) { j["summary"] = nullptr; j["knowledgeBaseId"] = nullptr; }, true},
        {"unknown key", [](auto &j) { j["later"] = 1; }, true},
        {"zone offset", [](auto &j) { j["createdAt"] = "2025-03-01T10:30:00+01:00"; }, true},
        {"unescaped slash", [](auto &j) { j["title"] = "a/b"; }, true},
        {"summary with item lacking owner and due", withSummary, true},
        {"no memoryEntryIds", [](auto &j) { j.erase("memoryEntryIds"); }, false},
        {"fractional seconds", [](auto &j) { j["createdAt"] = "2025-03-01T09:30:00.5Z"; }, false},
        {"unknown source", [](auto &j) { j["source"] = "radio"; }, false},
        {"speaker key not an integer", [](auto &j) { j["speakerNames"] = {{"a", "Ana"}}; }, false},
        {"summary without rawSummary", [&](auto &j) { withSummary(j); j["summary"].erase("rawSummary"); }, false},
        {"item without reminderCreated",
         [&](auto &j) { withSummary(j); j["summary"]["actionItems"][0].erase("reminderCreated"); }, false},
        {"knowledgeBaseId a number", [](auto &j) { j["knowledgeBaseId"] = 3; }, false},
        {"segment turn not a number", [](auto &j) { j["segments"][0]["turn"] = "0"; }, false},
    };
    for (const Case &c : cases) EXPECT_EQ(MeetingRecord::decode(edited(c.edit)).has_value(), c.reads) << c.name;
    // Picks the zone offset row by its position, so a row added above it would change what is
    // checked here. 10:30 at +01:00 is the same moment as the sample's 09:30 UTC.
    const auto offset = MeetingRecord::decode(edited(cases[3].edit));
    EXPECT_EQ(offset->createdAt, sample().createdAt);
    EXPECT_FALSE(MeetingRecord::decode("not json"));
}

}  // namespace
}  // namespace pellix::meetings
