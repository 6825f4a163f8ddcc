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
// clock stands far behind what that writer wrote before; a join supersedes both sides.
TEST(SyncVersion, AWriteSupersedesWhatItWasMadeOverWhateverItsClock) {
    const SyncVersion over = v({{a, 5'000}, {b, 9'000}});
    const SyncVersion behind = over.writtenBy(a, 10, QStringLiteral("t"));
    EXPECT_EQ(behind.writes().at(a), 5'001);
    EXPECT_EQ(behind.against(over), Order::newer);
    EXPECT_EQ(over.writtenBy(c, 42, QStringLiteral("t")).writes().at(c), 42);
    const SyncVersion other = over.writtenBy(b, 9'500, QStringLiteral("u"));
    EXPECT_EQ(behind.against(other), Order::concurrent);
    const SyncVersion both = behind.joined(other, QStringLiteral("w"));
    EXPECT_EQ(both.against(behind), Order::newer);
    EXPECT_EQ(both.against(other), Order::newer);
    EXPECT_EQ(both.stamp(), QStringLiteral("w"));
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
