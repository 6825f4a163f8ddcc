/*
 * Covers editing an earlier question: the old question and all that follows it are archived under
 * its id, and the edited text joins a variant set as the next ordinal. The fixture lays out a
 * short thread, and editU1 runs an edit through the view model and picks out the new question and
 * its reply. Some tests call ChatBranching directly to check tickets, rollback and refused
 * switches. Most results are read through liveIds(), the visible path, while allMessages() also
 * shows the archived messages.
 */
#include "contextfixture.h"

#include "context/chatbranching.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::context;
using namespace pellix::context::test;
using pellix::test::runUntil;
using pellix::test::spinFor;
using store::MessageRole;

namespace {

// Before, U1, A1, U2, A2 on the visible path.
class BranchingTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // S0 and S1 stand before the edited question, so they must stay visible whichever variant
        // is shown.
        add(QStringLiteral("S0"), MessageRole::user, QStringLiteral("before"), 1);
        add(QStringLiteral("S1"), MessageRole::assistant, QStringLiteral("before reply"), 2);
        u1 = add(QStringLiteral("U1"), MessageRole::user, QStringLiteral("first"), 3);
        a1 = add(QStringLiteral("A1"), MessageRole::assistant, QStringLiteral("reply 1"), 4);
        add(QStringLiteral("U2"), MessageRole::user, QStringLiteral("second"), 5);
        add(QStringLiteral("A2"), MessageRole::assistant, QStringLiteral("reply 2"), 6);
        // Saved here so that a later hasChanges() reports only what the test itself did.
        ASSERT_TRUE(context->save().has_value());
    }

    // Edits U1 through the view model and waits for the new variant's reply.
    struct Edited {
        std::shared_ptr<store::ChatMessage> question, reply;
    };
    Edited editU1(chat::ChatViewModel &vm, const QString &text) {
        // The new messages are found by comparing with this snapshot. contains() compares shared
        // pointers, so it goes by object and not by text.
        const auto before = thread->allMessages();
        vm.editAndResend(QStringLiteral("U1"), text);
        EXPECT_TRUE(runUntil([&] { return !vm.isGenerating(); }));
        // Gives work that trails the end of generation time to land before the messages are
        // compared.
        spinFor(std::chrono::milliseconds(30));
        Edited edited;
        for (const auto &m : thread->allMessages()) {
            // The archive check matters when the edit interrupts a stream: the partial reply ends
            // up in the old branch and must not be taken for the new reply.
            if (before.contains(m) || m->archivedBranchId()) continue;
            (m->role() == MessageRole::user ? edited.question : edited.reply) = m;
        }
        // This does not end the test, and either pointer may still be null, so callers assert on
        // what they use.
        EXPECT_TRUE(edited.question && edited.reply) << "one new question and its reply";
        return edited;
    }
    // The messages sent since the fixture was built.
    std::vector<std::shared_ptr<store::ChatMessage>> sentQuestions() const {
        std::vector<std::shared_ptr<store::ChatMessage>> out;
        // The fixture stamps its messages from 1 to 6, so a user message later than at(1000) was
        // sent by the view model.
        for (const auto &m : thread->allMessages())
            if (m->role() == MessageRole::user && m->createdAt() > at(1000)) out.push_back(m);
        return out;
    }

    // Kept so that tests can read the archive and variant fields of these messages after they
    // leave the visible path.
    std::shared_ptr<store::ChatMessage> u1, a1;
};

}  // namespace

TEST_F(BranchingTest, EditArchivesTheBranchAndJoinsTheSet) {
    auto vm = makeModel();
    const auto [fresh, reply] = editU1(*vm, QStringLiteral("first, edited"));
    ASSERT_TRUE(fresh && reply);
    EXPECT_EQ(fresh->content(), QStringLiteral("first, edited"));
    const auto all = thread->allMessages();
    // All four carry the id of the edited question, not their own, which is what lets the branch
    // be restored as a whole.
    for (const char *id : {"U1", "A1", "U2", "A2"}) {
        auto m = std::find_if(all.begin(), all.end(), [&](const auto &x) { return x->id() == QLatin1String(id); });
        ASSERT_NE(m, all.end());
        EXPECT_EQ((*m)->archivedBranchId(), QStringLiteral("U1")) << id;
    }
    // U1 had no set before. The first edit creates one, gives the old question ordinal 1 and the
    // new one ordinal 2.
    ASSERT_TRUE(u1->variantSetId());
    EXPECT_EQ(u1->variantOrdinal(), 1);
    EXPECT_EQ(fresh->variantSetId(), u1->variantSetId());
    EXPECT_EQ(fresh->variantOrdinal(), 2);
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", fresh->id(), reply->id()}));
    const auto info = ChatBranching::variantInfo(*fresh, *thread);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->label(), QStringLiteral("2/2"));
    EXPECT_TRUE(info->canGoBack());
    EXPECT_FALSE(info->canGoForward());
    // Archived members and single-member sets have no switcher.
    EXPECT_EQ(ChatBranching::variantInfo(*u1, *thread), std::nullopt);
    EXPECT_FALSE(vm->pendingEdit());
    // The request held the edited text where the old question stood, and nothing after it.
    const auto request = client->requests.front();
    // S0, S1 and the edited question make three; U1 and the messages after it must not reach the
    // model.
    ASSERT_EQ(request.messages.size(), size_t(3));
    EXPECT_EQ(request.messages.back().content, QStringLiteral("first, edited"));
}

TEST_F(BranchingTest, SwitchBackRestoresTheOldBranchAndAThirdEditGrowsTheSet) {
    auto vm = makeModel();
    const auto [fresh, reply] = editU1(*vm, QStringLiteral("v2"));
    ASSERT_TRUE(fresh && reply);
    const QString setId = *fresh->variantSetId();
    // This reply is about to be archived, so the switch has to clear the read mark as well.
    thread->setLastReadMessageId(reply->id());
    vm->setSuggestedReplies({QStringLiteral("more?")});

    // A step of -1 goes from variant 2 to variant 1.
    vm->switchVariant(setId, -1);
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    // The branch being left is archived under its own question's id, as U1's branch was before.
    EXPECT_EQ(fresh->archivedBranchId(), fresh->id());
    EXPECT_EQ(ChatBranching::variantInfo(*u1, *thread)->label(), QStringLiteral("1/2"));
    EXPECT_TRUE(vm->suggestedReplies().isEmpty());
    EXPECT_EQ(thread->lastReadMessageId(), std::nullopt);
    // Switching through the view model also saves.
    EXPECT_FALSE(context->hasChanges());

    // The edit starts from variant 1 but gets ordinal 3, not 2: numbering goes on from the highest
    // ordinal in the set.
    const auto third = editU1(*vm, QStringLiteral("v3")).question;
    ASSERT_TRUE(third);
    EXPECT_EQ(third->variantOrdinal(), 3);
    const auto info = ChatBranching::variantInfo(*third, *thread);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->index, 3);
    EXPECT_EQ(info->count, 3);

    // ToIndex is an absolute position counted from 1, unlike the plain integer, which is a step.
    // This jumps from variant 3 to variant 2.
    EXPECT_TRUE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{2}));
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", fresh->id(), reply->id()}));
}

TEST_F(BranchingTest, SwitchRefusals) {
    auto vm = makeModel();
    const auto fresh = editU1(*vm, QStringLiteral("v2")).question;
    ASSERT_TRUE(fresh);
    const QString setId = *fresh->variantSetId();
    const QStringList before = liveIds();
    // Variant 2 of 2 is showing, so a step of 0 goes nowhere, 1 would reach 3 and -2 would reach
    // 0. Each is refused, not clamped to the nearest variant.
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, 0));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, 1));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, -2));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, QStringLiteral("no-such-set"), -1));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{2}));  // already shown
    // Positions run from 1 to 2 here, so 0 and 3 fall just outside on either side.
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{0}));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, ChatBranching::ToIndex{3}));
    EXPECT_EQ(liveIds(), before);
    // Every member archived: nothing is live to switch from.
    fresh->setArchivedBranchId(QStringLiteral("elsewhere"));
    EXPECT_FALSE(ChatBranching::switchVariant(*thread, setId, -1));
}

TEST_F(BranchingTest, RollbackLeavesTheThreadAsBefore) {
    // beginEdit archives at once, before a new question exists. The ticket records what was
    // changed so that rollback can undo it if the send does not go through.
    auto ticket = ChatBranching::beginEdit(*u1, *thread);
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(ticket->createdSet);
    // The ordinal for the question still to be written: U1 has taken 1.
    EXPECT_EQ(ticket->newOrdinal, 2);
    EXPECT_EQ(ticket->rootId, QStringLiteral("U1"));
    EXPECT_EQ(ticket->archivedIds, (QStringList{"U1", "A1", "U2", "A2"}));
    ChatBranching::rollback(*ticket, *thread);
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    // Restoring the visible path is not enough. The set id and ordinal given to U1 must go too, or
    // it would stay in a set of one.
    for (const auto &m : thread->allMessages()) {
        EXPECT_FALSE(m->archivedBranchId()) << m->id().toStdString();
        EXPECT_FALSE(m->variantSetId()) << m->id().toStdString();
        EXPECT_FALSE(m->variantOrdinal()) << m->id().toStdString();
    }
}

TEST_F(BranchingTest, ExistingSetWithoutOrdinalsStartsAtTwo) {
    // A set id with no ordinal: the member counts as 1, so the next one is 2.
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
        auto vm = makeModel();
        vm->editAndResend(c.messageId, c.text);
        // Checked without running the event loop first, so the refusal has to come before any
        // generation starts.
        EXPECT_FALSE(vm->isGenerating());
        EXPECT_TRUE(sentQuestions().empty());
        EXPECT_EQ(vm->inputText(), QString());
        EXPECT_FALSE(vm->pendingEdit());
        EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    }
    EXPECT_EQ(ChatBranching::beginEdit(*a1, *thread), std::nullopt);
    // A request sent late would arrive during this wait and fail the check below.
    spinFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(client->requests.empty());
}

TEST_F(BranchingTest, BlankEditWithAttachmentsResendsThem) {
    const auto image = store::ChatAttachment::make(QStringLiteral("a.png"), QStringLiteral("image/png"),
                                                   QStringLiteral("AAAA"));
    // With an attachment present, the blank text that was refused above becomes a valid edit.
    u1->setAttachments({image});
    auto vm = makeModel();
    const auto sent = editU1(*vm, QStringLiteral("  ")).question;
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->attachments(), (QList<store::ChatAttachment>{image}));
    EXPECT_EQ(sent->variantOrdinal(), 2);
    ASSERT_FALSE(client->requests.empty());
    // The last message of the request is the edited question, so the image must reach the model as
    // well as the stored message.
    const auto &asked = client->requests.front().messages.back();
    ASSERT_TRUE(asked.attachments);
    EXPECT_EQ(asked.attachments->size(), size_t(1));
}

// A send stopped by the consent sheet keeps the pending edit; the next send applies it only
// when the input is still exactly the edited text.
class PendingEditTest : public BranchingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PendingEditTest, AppliesOnlyForTheSameText) {
    const bool changeText = GetParam();
    auto vm = makeModel();
    // Without consent the send stops at the sheet, which leaves the edit pending.
    consent->revokeConsent();
    vm->editAndResend(QStringLiteral("U1"), QStringLiteral("edited"));
    EXPECT_TRUE(vm->showConsentSheet());
    EXPECT_TRUE(sentQuestions().empty());
    ASSERT_TRUE(vm->pendingEdit());
    // Nothing is archived while the edit waits, so dropping it later needs no rollback.
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2"}));
    consent->grantConsent();
    // With "edited!" the text no longer matches the pending edit, so it is sent as an ordinary
    // message.
    vm->setInputText(changeText ? QStringLiteral("edited!") : QStringLiteral("edited"));
    vm->sendMessage();
    settle(vm);
    const auto sent = sentQuestions();
    ASSERT_EQ(sent.size(), size_t(1));
    // Cleared in both cases, so an old edit cannot attach itself to a later message.
    EXPECT_FALSE(vm->pendingEdit());
    // The reply's id is generated, so it is taken from the end of the visible path.
    const QString reply = liveIds().last();
    if (changeText) {
        // Changed text: the old branch stays and the message is added at its end, outside any
        // variant set.
        EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", "U1", "A1", "U2", "A2", sent[0]->id(), reply}));
        EXPECT_FALSE(sent[0]->variantSetId());
    } else {
        // Same text: the edit applies, and the new question takes the place of U1 and all that
        // followed.
        EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", sent[0]->id(), reply}));
        EXPECT_EQ(sent[0]->variantOrdinal(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(SameOrChanged, PendingEditTest, ::testing::Values(false, true));

TEST_F(BranchingTest, EditWhileStreamingInterruptsFirst) {
    auto vm = makeModel();
    // The last flag keeps the stream open, so the test decides when text arrives and the reply is
    // still running when the edit comes.
    client->replies.push_back({{}, nullptr, true});
    vm->setInputText(QStringLiteral("third"));
    vm->sendMessage();
    ASSERT_TRUE(runUntil([&] { return !client->held.empty(); }));
    client->held.back().send(ScriptedClient::text("partial"));
    spinFor(std::chrono::milliseconds(30));
    ASSERT_TRUE(vm->isGenerating());
    const auto [fresh, reply] = editU1(*vm, QStringLiteral("edited"));
    ASSERT_TRUE(fresh && reply);
    EXPECT_EQ(fresh->variantOrdinal(), 2);
    EXPECT_EQ(liveIds(), (QStringList{"S0", "S1", fresh->id(), reply->id()}));
    // The interrupted reply was kept, then archived with the rest of the old branch.
    const auto all = thread->allMessages();
    const auto kept = std::find_if(all.begin(), all.end(), [](const auto &m) { return m->content() == "partial"; });
    ASSERT_NE(kept, all.end());
    // The interrupted exchange followed U1, so it belongs to U1's branch.
    EXPECT_EQ((*kept)->archivedBranchId(), QStringLiteral("U1"));
}

TEST_F(BranchingTest, VisibleOrderBreaksTiesById) {
    // Added in the order Z9, B9 with equal times, so only the id can put B9 first.
    add(QStringLiteral("Z9"), MessageRole::user, QStringLiteral("z"), 7);
    add(QStringLiteral("B9"), MessageRole::user, QStringLiteral("b"), 7);
    // mid(6) skips the six messages of the fixture.
    EXPECT_EQ(liveIds().mid(6), (QStringList{"B9", "Z9"}));
}
