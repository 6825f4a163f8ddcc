// The channel's persisted state and clock text.
#include "worksync/worksyncstate.h"

#include "text/json.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::worksync;
using text::Json;

namespace {

// A complete state with one element in each collection. A new object is parsed on each call, so a
// case can edit its copy without affecting the next.
Json fullState() {
    return Json::parse(R"({"cursor":"e0-4","node":"linux-0a1b2c3d4e5f",
        "records":{"r1":{"etag":"t1","hlc":"h","keyId":"k1","hash":"x","updatedAt":5,"terminal":true,"lastWriteMs":6}},
        "seen":{"r1":"h"},
        "pending":[{"id":"a","runId":"r","stepN":2,"decision":"deny","digest":"d","at":7}],
        "answered":["b"]})");
}

}  // namespace

TEST(WorkSyncState, RoundTripAndTheReadersRules) {
    const auto state = WorkSyncState::fromText(QString::fromStdString(fullState().dump()));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->cursor, QStringLiteral("e0-4"));
    EXPECT_EQ(state->records.at(QStringLiteral("r1")).etag, QStringLiteral("t1"));
    EXPECT_EQ(state->pending.at(0).decision, QStringLiteral("deny"));
    // Compares the states and not the texts, so toText is free to order or space the members
    // differently from the input.
    EXPECT_EQ(WorkSyncState::fromText(state->toText()), state);

    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        bool loads;
    };
    // Only cursor, node and a record's etag are shown to be optional, and unknown members are
    // ignored. Any other damage listed here refuses the whole state: one bad record or answer is
    // not dropped while the rest loads.
    const std::vector<Case> cases = {
        {"cursor and node absent", [](Json &j) { j.erase("cursor"); j.erase("node"); }, true},
        {"an etag absent", [](Json &j) { j["records"]["r1"].erase("etag"); }, true},
        {"unknown members", [](Json &j) { j["extra"] = 1; j["records"]["r1"]["more"] = true; j["pending"][0]["x"] = 1; }, true},
        {"records missing", [](Json &j) { j.erase("records"); }, false},
        {"seen missing", [](Json &j) { j.erase("seen"); }, false},
        {"pending missing", [](Json &j) { j.erase("pending"); }, false},
        {"answered missing", [](Json &j) { j.erase("answered"); }, false},
        {"a record's hlc missing", [](Json &j) { j["records"]["r1"].erase("hlc"); }, false},
        {"a record's terminal missing", [](Json &j) { j["records"]["r1"].erase("terminal"); }, false},
        {"a record's lastWriteMs a string", [](Json &j) { j["records"]["r1"]["lastWriteMs"] = "6"; }, false},
        {"a pending decision's at missing", [](Json &j) { j["pending"][0].erase("at"); }, false},
        {"a pending decision's digest missing", [](Json &j) { j["pending"][0].erase("digest"); }, false},
        {"an answer that is a number", [](Json &j) { j["answered"][0] = 1; }, false},
    };
    for (const Case &c : cases) {
        Json j = fullState();
        c.edit(j);
        EXPECT_EQ(WorkSyncState::fromText(QString::fromStdString(j.dump())).has_value(), c.loads) << c.name;
    }
    // The first text is valid JSON with the wrong top level, the second is not JSON; both give
    // nullopt instead of an empty state.
    EXPECT_FALSE(WorkSyncState::fromText(QStringLiteral("[]")));
    EXPECT_FALSE(WorkSyncState::fromText(QStringLiteral("{")));
    // An empty state must still write its empty collections, because the reader refuses a text in
    // which records, seen, pending or answered is missing.
    EXPECT_EQ(WorkSyncState::fromText(WorkSyncState().toText()), WorkSyncState());
}

TEST(WorkSyncClockText, Table) {
    using P = std::optional<std::pair<std::int64_t, std::int64_t>>;
    // The accepted form is two signed 64-bit decimals around exactly one colon. A leading plus is
    // allowed, so "+5:-3" gives 5 and -3, but a sign without digits, a blank or a third part is
    // refused. The limits are exact: 9223372036854775807 parses, and one more gives nullopt
    // instead of wrapping round.
    const std::vector<std::pair<const char *, P>> cases = {
        {"1700000000000:3", P{{1700000000000, 3}}},
        {"+5:-3", P{{5, -3}}},
        {"0:0", P{{0, 0}}},
        {"9223372036854775807:1", P{{INT64_MAX, 1}}},
        {"-9223372036854775808:1", P{{INT64_MIN, 1}}},
        {"9223372036854775808:1", std::nullopt},
        {"1:99999999999999999999", std::nullopt},
        {"12a:1", std::nullopt},
        {"1:b", std::nullopt},
        {":1", std::nullopt},
        {"1:", std::nullopt},
        {"+:1", std::nullopt},
        {"1 :1", std::nullopt},
        {"1:2:3", std::nullopt},
        {"123", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, expected] : cases) EXPECT_EQ(WorkSyncClockText::parse(QString::fromLatin1(text)), expected) << text;
    // Formatting adds no padding: 12 and 3 become "12:3".
    EXPECT_EQ(WorkSyncClockText::format(12, 3), QStringLiteral("12:3"));
}
