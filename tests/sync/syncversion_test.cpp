#include "sync/syncversion.h"

#include <gtest/gtest.h>

using pellix::sync::SyncVersion;
using Order = SyncVersion::Order;
using pellix::text::SyncJSON;

namespace {

const QString a = QStringLiteral("aaaaaaaaaaaa"), b = QStringLiteral("bbbbbbbbbbbb"), c = QStringLiteral("cccccccccccc");

SyncVersion v(std::map<QString, std::int64_t> writes) { return SyncVersion(QStringLiteral("s"), std::move(writes)); }

}  // namespace

// How two versions stand is decided by what each superseded, never by which writer is named first.
TEST(SyncVersion, OrdersByWhatEachSupersedes) {
    struct Row {
        std::map<QString, std::int64_t> left, right;
        Order order;
    };
    const std::vector<Row> rows{
        {{}, {}, Order::same},
        {{{a, 3}}, {{a, 3}}, Order::same},
        {{{a, 3}}, {{a, 4}}, Order::older},
        {{{a, 4}}, {{a, 3}}, Order::newer},
        {{{a, 3}}, {{a, 3}, {b, 1}}, Order::older},
        {{{a, 3}, {c, 9}}, {{a, 3}}, Order::newer},
        {{{a, 4}}, {{a, 3}, {b, 1}}, Order::concurrent},
        {{{b, 1}}, {{c, 1}}, Order::concurrent},
        {{{a, 1}, {b, 5}, {c, 2}}, {{a, 2}, {b, 5}, {c, 1}}, Order::concurrent},
        {{}, {{c, 1}}, Order::older},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(v(r.left).against(v(r.right)), r.order);
        const Order mirrored = r.order == Order::older ? Order::newer : r.order == Order::newer ? Order::older : r.order;
        EXPECT_EQ(v(r.right).against(v(r.left)), mirrored);
    }
}

// A write moves its writer past everything the version it was made over held, even when its
// clock stands far behind what that writer wrote before; each write is its whole stamp, so two in
// one millisecond differ; a join supersedes both sides.
TEST(SyncVersion, AWriteSupersedesWhatItWasMadeOverWhateverItsClock) {
    using pellix::sync::Hlc;
    const SyncVersion over = v({{a, 5'000}, {b, 9'000}});
    const SyncVersion behind = over.writtenBy(a, Hlc{0, 10, a});
    EXPECT_EQ(behind.writes().at(a), 5'001);
    EXPECT_EQ(behind.against(over), Order::newer);
    EXPECT_EQ(over.writtenBy(c, Hlc{42, 7, c}).writes().at(c), 42 * SyncVersion::counterSpan + 7);
    const SyncVersion other = over.writtenBy(b, Hlc{9'500, 0, b});
    EXPECT_EQ(behind.against(other), Order::concurrent);
    const SyncVersion both = behind.joined(other, QStringLiteral("w"));
    EXPECT_EQ(both.against(behind), Order::newer);
    EXPECT_EQ(both.against(other), Order::newer);
    EXPECT_EQ(both.stamp(), QStringLiteral("w"));

    // Two writes of one writer in one millisecond, as an older build's are known by their stamps.
    const Hlc first{1'800'000'000'000, 0, c}, second{1'800'000'000'000, 1, c};
    EXPECT_TRUE(SyncVersion::implied(first).covers(first));
    EXPECT_FALSE(SyncVersion::implied(first).covers(second));
    EXPECT_TRUE(SyncVersion::implied(second).covers(first));
    EXPECT_EQ(SyncVersion::implied(first).against(SyncVersion::implied(second)), Order::older);
}

// An earlier build counted milliseconds: its member, read, covers every write of that writer in
// the millisecond it names, and a write of this build over it supersedes it.
TEST(SyncVersion, AnEarlierBuildsMemberCountsWholeMilliseconds) {
    using pellix::sync::Hlc;
    const qint64 ms = 1'800'000'000'000;
    const SyncJSON::Object members{
        {SyncVersion::member, SyncJSON::object({{"hlc", SyncJSON::string("s")}, {"writes", SyncJSON::object({{a.toStdString(), SyncJSON::integer(ms)}})}})}};
    const auto legacy = SyncVersion::read(members, QStringLiteral("s"));
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->covers(Hlc{ms, 0, a}));
    EXPECT_TRUE(legacy->covers(Hlc{ms, 99'999, a}));
    EXPECT_FALSE(legacy->covers(Hlc{ms + 1, 0, a}));
    const SyncVersion over = legacy->writtenBy(b, Hlc{ms - 10, 0, b});
    EXPECT_EQ(legacy->against(over), Order::older);
    // Written again by this build, it reads as it was.
    const auto again = SyncVersion::read(SyncJSON::Object{{SyncVersion::member, legacy->json()}}, QStringLiteral("s"));
    EXPECT_EQ(again, legacy);
}

// A member naming another stamp was carried on by an older build from the version it read: its
// write supersedes that version, whatever its stamp.
TEST(SyncVersion, AMemberCarriedOnByAnOlderBuildSaysWhatItsWriteWasMadeOver) {
    using pellix::sync::Hlc;
    const qint64 ms = 1'800'000'000'000;
    const SyncVersion read = SyncVersion().writtenBy(a, Hlc{ms, 0, a});
    const SyncJSON::Object members{{SyncVersion::member, read.json()}};
    const Hlc behind{ms - 86'400'000, 0, c};
    const auto written = SyncVersion::readServed(members, behind);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->stamp(), behind.encode());
    EXPECT_EQ(read.against(*written), Order::older);
    EXPECT_TRUE(written->covers(behind));
    EXPECT_EQ(SyncVersion::readServed(members, *Hlc::parse(read.stamp())), read);
    EXPECT_FALSE(SyncVersion::readServed(SyncJSON::Object{}, behind));
}

// The member is taken only for the version whose stamp it names: a build that does not know it
// carries it on into its own versions, and those read as versions without one.
TEST(SyncVersion, TheMemberIsTakenOnlyForTheStampItNames) {
    const SyncVersion written(QStringLiteral("0001:00000:aaaaaaaaaaaa"), {{a, 7}, {b, 2}});
    SyncJSON::Object members{{"content", SyncJSON::string("x")}, {SyncVersion::member, written.json()}};
    ASSERT_TRUE(SyncVersion::read(members, written.stamp()));
    EXPECT_EQ(*SyncVersion::read(members, written.stamp()), written);
    EXPECT_FALSE(SyncVersion::read(members, QStringLiteral("0002:00000:bbbbbbbbbbbb")));

    const auto kept = SyncVersion::keptWith(QStringLiteral(R"({"~wp":"user"})"), written);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*SyncVersion::read(kept, written.stamp()), written);
    EXPECT_TRUE(kept->contains(QLatin1String("~wp")));
    EXPECT_EQ(SyncVersion::keptWith(kept, std::nullopt), std::optional<QString>(QStringLiteral(R"({"~wp":"user"})")));
    EXPECT_EQ(SyncVersion::keptWith(SyncVersion::keptWith(std::nullopt, written), std::nullopt), std::nullopt);

    // Malformed members are no version at all.
    for (const char *bad : {R"({"supersedes":[]})", R"({"supersedes":{"hlc":"s"}})", R"({"supersedes":{"hlc":"s","writes":{"a":0}}})",
                            R"({"supersedes":{"hlc":"s","writes":{"a":"1"}}})", R"({"supersedes":{"hlc":"s","writes":{"":1}}})",
                            R"({"supersedes":{"hlc":1,"writes":{}}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SyncVersion::read(std::optional<QString>(QString::fromLatin1(bad)), QStringLiteral("s")));
    }
    EXPECT_TRUE(SyncVersion::read(std::optional<QString>(QStringLiteral(R"({"supersedes":{"hlc":"s","writes":{}}})")), QStringLiteral("s")));
}
