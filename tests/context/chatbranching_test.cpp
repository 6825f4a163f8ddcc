#include "contextfixture.h"

#include "context/chatbranching.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::context;
using namespace pellix::context::test;
using store::MessageRole;

namespace {

// Before, U1, A1, U2, A2 on the visible path.
class BranchingTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        add(QStringLiteral("S0"), MessageRole::user, QStringLiteral("before"), 1);
        add(QStringLiteral("S1"), MessageRole::assistant, QStringLiteral("before reply"), 2);
        u1 = add(QStringLiteral("U1"), MessageRole::user, QStringLiteral("first"), 3);
        a1 = add(QStringLiteral("A1"), MessageRole::assistant, QStringLiteral("reply 1"), 4);
        add(QStringLiteral("U2"), MessageRole::user, QStringLiteral("second"), 5);
        add(QStringLiteral("A2"), MessageRole::assistant, QStringLiteral("reply 2"), 6);
        ASSERT_TRUE(context->save().has_value());
    }

    // Edits U1 through the view model and gives it a reply.
    std::shared_ptr<store::ChatMessage> editU1(FakeViewModel &vm, const QString &text, qint64 replyAt) {
        vm.editAndResend(QStringLiteral("U1"), text, *context);
        EXPECT_EQ(vm.sent.size(), size_t(1));
        if (vm.sent.empty()) return nullptr;
        auto fresh = vm.sent.back();
        vm.sent.clear();
        add(QStringLiteral("R") + QString::number(replyAt), MessageRole::assistant, QStringLiteral("new reply"),
            replyAt);
        return fresh;
    }

    std::shared_ptr<store::ChatMessage> u1, a1;
};

}  // namespace

TEST_F(BranchingTest, EditArchivesTheBranchAndJoinsTheSet) {
    FakeViewModel vm(thread);
    auto fresh = editU1(vm, QStringLiteral("first, edited"), 2000);
    ASSERT_TRUE(fresh);
    const auto all = thread->allMessages();
    for (const char *id : {"U1", "A1", "U2", "A2"}) {
        auto m = std::find_if(all.begin(), all.end(), [&](const auto &x) { return x->id() == QLatin1String(id); });
        ASSERT_NE(m, all.end());
        EXPECT_EQ((*m)->archivedBranchId(), QStringLiteral("U1")) << id;
    }
    ASSERT_TRUE(u1->variantSetId());
    EXPECT_EQ(u1->variantOrdinal(), 1);
    EXPECT_EQ(fresh->variantSetId(), u1->variantSetId());
    EXPECT_EQ(fresh->variantOrdinal(), 2);
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", fresh->id(), "R2000"}));
    const auto info = ChatBranching::variantInfo(*fresh, *thread);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->label(), QStringLiteral("2/2"));
    EXPECT_TRUE(info->canGoBack());
    EXPECT_FALSE(info->canGoForward());
    // Archived members and single-member sets have no switcher.
    EXPECT_EQ(ChatBranching::variantInfo(*u1, *thread), std::nullopt);
    EXPECT_FALSE(vm.pendingEdit());
}

TEST_F(BranchingTest, SwitchBackRestoresTheOldBranchAndAThirdEditGrowsTheSet) {
    FakeViewModel vm(thread);
    auto fresh = editU1(vm, QStringLiteral("v2"), 2000);
    ASSERT_TRUE(fresh);
    const QString setId = *fresh->variantSetId();
    thread->setLastReadMessageId(QStringLiteral("R2000"));

    vm.switchVariant(setId, -1, *context);
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    EXPECT_EQ(fresh->archivedBranchId(), fresh->id());
    EXPECT_EQ(ChatBranching::variantInfo(*u1, *thread)->label(), QStringLiteral("1/2"));
    EXPECT_TRUE(vm.suggested.isEmpty());
    EXPECT_EQ(thread->lastReadMessageId(), std::nullopt);
    EXPECT_FALSE(context->hasChanges());

    auto third = editU1(vm, QStringLiteral("v3"), 3000);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->variantOrdinal(), 3);
    const auto info = ChatBranching::variantInfo(*third, *thread);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->index, 3);
    EXPECT_EQ(info->count, 3);

    EXPECT_TRUE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{2}));
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", fresh->id(), "R2000"}));
}

TEST_F(BranchingTest, SwitchRefusals) {
    FakeViewModel vm(thread);
    auto fresh = editU1(vm, QStringLiteral("v2"), 2000);
    ASSERT_TRUE(fresh);
    const QString setId = *fresh->variantSetId();
    const QStringList before = liveIds();
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, 0));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, 1));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, -2));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, QStringLiteral("no-such-set"), -1));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{2}));  // already shown
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{0}));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{3}));
    EXPECT_EQ(liveIds(), before);
    // Every member archived: nothing is live to switch from.
    fresh->setArchivedBranchId(QStringLiteral("elsewhere"));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, -1));
}

TEST_F(BranchingTest, RollbackLeavesTheThreadAsBefore) {
    auto ticket = ChatBranching::beginEdit(*u1, *thread);
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(ticket->createdSet);
    EXPECT_EQ(ticket->newOrdinal, 2);
    EXPECT_EQ(ticket->rootId, QStringLiteral("U1"));
    EXPECT_EQ(ticket->archivedIds, (QStringList{"U1", "A1", "U2", "A2"}));
    ChatBranching::rollback(*ticket, *thread);
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    for (const auto &m : thread->allMessages()) {
        EXPECT_FALSE(m->archivedBranchId()) << m->id().toStdString();
        EXPECT_FALSE(m->variantSetId()) << m->id().toStdString();
        EXPECT_FALSE(m->variantOrdinal()) << m->id().toStdString();
    }
}

TEST_F(BranchingTest, ExistingSetWithoutOrdinalsStartsAtTwo) {
    u1->setVariantSetId(QStringLiteral("SET"));
    auto ticket = ChatBranching::beginEdit(*u1, *thread);
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(ticket->createdSet);
    EXPECT_EQ(ticket->setId, QStringLiteral("SET"));
    EXPECT_EQ(ticket->newOrdinal, 2);
    ChatBranching::rollback(*ticket, *thread);
    EXPECT_EQ(u1->variantSetId(), QStringLiteral("SET"));  // a set it did not make stays
    EXPECT_FALSE(u1->archivedBranchId());
}

TEST_F(BranchingTest, EditRefusalsChangeAndSendNothing) {
    struct Case {
        const char *name;
        QString messageId;
        QString text;
    };
    const std::vector<Case> cases{
        {"assistant message", QStringLiteral("A1"), QStringLiteral("new")},
        {"blank text without attachments", QStringLiteral("U1"), QStringLiteral(" \n\t")},
        {"unknown id", QStringLiteral("nope"), QStringLiteral("new")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeViewModel vm(thread);
        vm.editAndResend(c.messageId, c.text, *context);
        EXPECT_TRUE(vm.sent.empty());
        EXPECT_FALSE(vm.pendingEdit());
        EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    }
    EXPECT_EQ(ChatBranching::beginEdit(*a1, *thread), std::nullopt);
}

TEST_F(BranchingTest, BlankEditWithAttachmentsResendsThem) {
    const auto image = store::ChatAttachment::make(QStringLiteral("a.png"), QStringLiteral("image/png"),
                                                   QStringLiteral("AAAA"));
    u1->setAttachments({image});
    FakeViewModel vm(thread);
    vm.editAndResend(QStringLiteral("U1"), QStringLiteral("  "), *context);
    ASSERT_EQ(vm.sent.size(), size_t(1));
    EXPECT_EQ(vm.sent[0]->attachments(), (QList<store::ChatAttachment>{image}));
    EXPECT_EQ(vm.sent[0]->variantOrdinal(), 2);
}

// A send stopped by the consent sheet keeps the pending edit; the next send applies it only
// when the input is still exactly the edited text.
class PendingEditTest : public BranchingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PendingEditTest, AppliesOnlyForTheSameText) {
    const bool changeText = GetParam();
    FakeViewModel vm(thread);
    vm.blockSends = true;
    vm.editAndResend(QStringLiteral("U1"), QStringLiteral("edited"), *context);
    EXPECT_TRUE(vm.sent.empty());
    ASSERT_TRUE(vm.pendingEdit());
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    vm.blockSends = false;
    vm.input = changeText ? QStringLiteral("edited!") : QStringLiteral("edited");
    vm.sendMessage(*context);
    ASSERT_EQ(vm.sent.size(), size_t(1));
    EXPECT_FALSE(vm.pendingEdit());
    if (changeText) {
        EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2", vm.sent[0]->id()}));
        EXPECT_FALSE(vm.sent[0]->variantSetId());
    } else {
        EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", vm.sent[0]->id()}));
        EXPECT_EQ(vm.sent[0]->variantOrdinal(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(SameOrChanged, PendingEditTest, ::testing::Values(false, true));

TEST_F(BranchingTest, EditWhileStreamingInterruptsFirst) {
    FakeViewModel vm(thread);
    vm.generating = true;
    vm.editAndResend(QStringLiteral("U1"), QStringLiteral("edited"), *context);
    EXPECT_EQ(vm.interrupts, 1);
    EXPECT_EQ(vm.sent.size(), size_t(1));
}

TEST_F(BranchingTest, VisibleOrderBreaksTiesById) {
    add(QStringLiteral("Z9"), MessageRole::user, QStringLiteral("z"), 7);
    add(QStringLiteral("B9"), MessageRole::user, QStringLiteral("b"), 7);
    EXPECT_EQ(liveIds().mid(6), (QStringList{"B9", "Z9"}));
}
