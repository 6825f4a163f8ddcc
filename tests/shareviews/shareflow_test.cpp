// The entry points over a share host: the gate, the menu entry and the requests it makes.
#include "shareviews/shareflow.h"

#include "reviewfixture.h"

using namespace pellix;
using namespace pellix::share;
using namespace pellix::shareviews;

namespace {

using test::ReviewModel;

TEST_F(ReviewModel, AMenuEntryShowsOnceTheHostHasAServiceAndEachPressIsANewRequest) {
    auto host = std::make_shared<ShareHost>(true, u"share.example.test"_qs);
    ShareFlow flow(host, u"share.example.test"_qs, &test::fixedNow);
    int builds = 0;
    std::optional<ShareReviewSource> built;
    ShareMenuButton button(u"Share link\u2026"_qs, u"link"_qs, &flow, [&] {
        ++builds;
        return built;
    });
    EXPECT_FALSE(flow.available());
    EXPECT_FALSE(button.entry(u"share"_qs));

    int gateChanges = 0;
    QObject::connect(&flow, &ShareFlow::availableChanged, [&] { ++gateChanges; });
    host->install(service);
    EXPECT_GE(gateChanges, 1);
    EXPECT_TRUE(flow.available());
    const auto entry = button.entry(u"share"_qs);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value(u"label"_qs), u"Share link\u2026"_qs);
    EXPECT_EQ(entry->value(u"symbol"_qs), u"link"_qs);
    EXPECT_EQ(entry->value(u"action"_qs), u"share"_qs);
    EXPECT_EQ(entry->value(u"identifier"_qs), u"share.menu.item"_qs);

    // A builder answering nothing starts nothing.
    button.press();
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(flow.current());
    EXPECT_EQ(flow.sheet(), nullptr);

    built = test::transcript(2);
    button.press();
    ASSERT_TRUE(flow.current());
    const QString first = flow.current()->id;
    QPointer<ShareReviewModel> firstSheet = flow.sheet();
    ASSERT_TRUE(firstSheet);
    EXPECT_EQ(firstSheet->baseSource(), *built);
    button.press();
    EXPECT_NE(flow.current()->id, first);
    EXPECT_NE(flow.sheet(), firstSheet.data());
    test::runUntil([&] { return !firstSheet; }, std::chrono::seconds(2));
    EXPECT_FALSE(firstSheet) << "the replaced sheet's model goes";
    // The sheet's model works over the host's service.
    test::await(flow.sheet()->appeared());
    EXPECT_EQ(flow.sheet()->availability(), ShareAvailability::available);

    flow.close();
    EXPECT_FALSE(flow.current());
    EXPECT_EQ(flow.sheet(), nullptr);
    host->reset();
    EXPECT_FALSE(flow.available());
    EXPECT_FALSE(button.entry(u"share"_qs));
}

TEST(ShareFlowGate, WithoutAHostNothingShows) {
    ShareFlow flow(nullptr, std::nullopt, &test::fixedNow);
    EXPECT_FALSE(flow.available());
    ShareMenuButton button(u"Share link\u2026"_qs, u"link"_qs, &flow, [] { return std::optional(test::transcript(1)); });
    EXPECT_FALSE(button.entry(u"share"_qs));
    // Switched off in the build: a service does not open the gate.
    auto off = std::make_shared<ShareHost>(false, u"share.example.test"_qs);
    ShareFlow offFlow(off, u"share.example.test"_qs, &test::fixedNow);
    EXPECT_FALSE(offFlow.available());
}

}  // namespace
