/*
 * Checks guards that watch one stored record by id and run an action when it disappears. Two
 * contexts share one on-disk container, so a deletion can come from the guard's own context or be
 * merged from the other. The tests compare a counter right after save() or update(), without
 * running an event loop, so the action has to run inside those calls.
 */
#include "sharedviews/selectionguards.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/predicate.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::sharedviews;

namespace {

class SelectionGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        auto other = container->makeContext();
        ASSERT_TRUE(other.has_value());
        elsewhere = std::move(*other);
    }
    // Saves at once, so the record is already present when a guard is made for it afterwards.
    std::shared_ptr<store::AgentProfile> agent(store::ModelContext &where, const QString &id) {
        auto a = store::AgentProfile::make();
        a->setId(id);
        where.insert(a);
        EXPECT_TRUE(where.save().has_value());
        return a;
    }
    // Fetches the row through the context that will delete it, since a record object belongs to
    // the context it came from. The save is what lets the other context learn of the deletion.
    void removeIn(store::ModelContext &where, const store::EntityDescription &entity, const QString &id) {
        store::FetchSpec spec;
        spec.predicate = store::Predicate::equal(QStringLiteral("id"), id);
        auto rows = where.fetch(entity, spec);
        ASSERT_TRUE(rows && !rows->empty());
        where.remove(rows->front());
        ASSERT_TRUE(where.save().has_value());
    }
    QTemporaryDir dir;
    // Declared before the contexts and after dir, so the contexts are destroyed first, then the
    // container, and the folder with the store goes last.
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context, elsewhere;
    int gone = 0;
};

TEST_F(SelectionGuardTest, OnlyTheGuardedRecordGoingFromPresentToAbsentCallsOnceForEachTime) {
    agent(*context, "A");
    agent(*context, "B");
    AgentSelectionGuard guard(*context, "A", [this] { ++gone; });
    removeIn(*elsewhere, store::AgentProfile::description(), "B");
    EXPECT_EQ(gone, 0) << "another agent";
    removeIn(*elsewhere, store::AgentProfile::description(), "A");
    EXPECT_EQ(gone, 1) << "merged from another context";
    // The record was already absent at the last look, so this goes from absent to absent and must
    // not count again.
    guard.update();
    EXPECT_EQ(gone, 1) << "once per disappearance";

    // Coming back makes the guard ready again: the count stays at 1 here and reaches 2 only with
    // the next removal.
    agent(*elsewhere, "A");
    EXPECT_EQ(gone, 1) << "appearing calls nothing";
    removeIn(*context, store::AgentProfile::description(), "A");
    EXPECT_EQ(gone, 2) << "saved by the guard's own context";
}

TEST_F(SelectionGuardTest, AGuardMadeForNothingOrTakenOffNeverCalls) {
    // Neither id matches a record at the start, so there is no change from present to absent to
    // report. Both guards live to the end of the test and share the counter with the later steps.
    ThreadSelectionGuard empty(*context, "", [this] { ++gone; });
    ThreadSelectionGuard missing(*context, "MISSING", [this] { ++gone; });
    agent(*context, "A");
    {
        auto removed = std::make_unique<AgentSelectionGuard>(*context, "A", [this] { ++gone; });
        // The guard object still exists when A is removed, so it is stop() and not the destructor
        // that keeps the count at 0.
        removed->stop();
        removeIn(*context, store::AgentProfile::description(), "A");
    }
    EXPECT_EQ(gone, 0);

    // Deleted but not saved yet: gone for this context at its next update.
    auto image = store::GeneratedImageRecord::make();
    image->setId("IMG");
    context->insert(image);
    ASSERT_TRUE(context->save().has_value());
    ImageRecordSelectionGuard imageGuard(*context, "IMG", [this] { ++gone; });
    // No save follows, so the explicit update() has to notice the pending deletion.
    context->remove(image);
    imageGuard.update();
    EXPECT_EQ(gone, 1);
}

TEST_F(SelectionGuardTest, TheActionMayDropItsOwnGuard) {
    agent(*context, "A");
    std::unique_ptr<SelectionGuard> guard;
    // The reset destroys the guard while its own action is running. The guard therefore must not
    // touch its members once the action has been called, and the callable has to stay alive until
    // it returns.
    guard = std::make_unique<AgentSelectionGuard>(*context, "A", [&] {
        ++gone;
        guard.reset();
    });
    removeIn(*context, store::AgentProfile::description(), "A");
    EXPECT_EQ(gone, 1);
    EXPECT_FALSE(guard);
}

}  // namespace
