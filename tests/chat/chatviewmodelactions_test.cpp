/*
 * Drives the user-facing actions of ChatViewModel and checks what they leave in the thread and in
 * the model's own state. The tests seed a thread, arrange the fixture's budget, consent, client,
 * memory or tools, trigger one gesture, and then wait for the coroutines through settle or
 * runUntil before reading the result. Replies are queued on the client before the send that
 * consumes them; one queued with a final true stays open in client->held until the test ends or
 * interrupts it. Streaming refreshes follow the fixture's clock, so streamed text shows up in the
 * model only after a test advances that clock.
 */
#include "chatvmsupport.h"

#include "budget/budgetblockstate.h"
#include "store/agentprofile.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat;
using namespace pellix::chat::test;
using pellix::test::await;
using pellix::test::runUntil;
using pellix::test::spinFor;
using namespace std::chrono_literals;

namespace {

// Adds seeded history and an overspent budget to the shared fixture. Both helpers change objects
// that the model also reads, so they take effect without the model being rebuilt.
class ChatViewModelActions : public ChatVMFixture {
protected:
    // The second argument places the message inside the 100 seconds before the clock's present: 1
    // lands 99 s ago and 4 lands 96 s ago. Values below 100 stay in the past, and rising values
    // give the order that chronological() returns.
    std::shared_ptr<store::ChatMessage> add(store::MessageRole role, const QString &content, qint64 second,
                                            std::optional<QString> agent = std::nullopt) {
        // Earlier than anything the model adds now.
        auto m = store::ChatMessage::make(
            text::makeUUIDString(), role, content, store::fromMicroseconds((clock->nowMs() - (100 - second) * 1000) * 1000));
        m->setAgentName(agent);
        // This is a local copy of the list, so the appended message reaches the thread only
        // through setMessages.
        auto list = thread->messages();
        list.append(m);
        thread->setMessages(list);
        // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns the message.
        EXPECT_TRUE(context->save().has_value());
        return m;
    }
    // Spending 6 against a cap of 5 blocks the next paid action. The amounts matter to the raise
    // tests: 6 has to fit under the raised cap and 11 has to exceed it, so changing either number
    // can alter what those tests prove.
    void blockBudget() {
        defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 5.0);
        spend->spent = 6.0;
    }
};

// ---- Budget block and raise.

TEST_F(ChatViewModelActions, ABlockedSendIsSentAfterTheRaiseAndTheCapCanBeRestored) {
    blockBudget();
    auto model = makeModel();
    model->setInputText(QStringLiteral("keep me"));
    model->sendMessage();
    ASSERT_TRUE(model->budgetBlockMessage());
    EXPECT_TRUE(model->budgetBlockMessage()->startsWith(QStringLiteral("Your monthly budget of ")));
    // A blocked send leaves the composer alone, and that surviving text is what the raise sends
    // further down.
    EXPECT_EQ(model->inputText(), QStringLiteral("keep me"));
    EXPECT_FALSE(model->isBudgetCapRaised());

    // No second sendMessage call follows: the raise performs the blocked send itself, and the
    // question is already in the thread when the call returns, before settle waits for the reply.
    model->raiseBudgetCapAndSend();
    EXPECT_EQ(model->budgetRaiseRevision(), 1);
    EXPECT_TRUE(model->isBudgetCapRaised());
    EXPECT_FALSE(model->budgetBlockMessage());
    ASSERT_EQ(thread->messages().size(), 1);
    EXPECT_EQ(thread->messages().front()->content(), QStringLiteral("keep me"));
    EXPECT_TRUE(model->budgetRaisedBannerText().startsWith(QStringLiteral("Budget cap raised for this month to ")));
    settle(model);

    // Spent past the raised cap too: blocked again, with the raised wording.
    spend->spent = 11.0;
    model->setInputText(QStringLiteral("again"));
    model->sendMessage();
    ASSERT_TRUE(model->budgetBlockMessage());
    EXPECT_TRUE(model->budgetBlockMessage()->startsWith(QStringLiteral("Your raised budget of ")));

    model->restoreBudgetCap();
    // The revision counts changes in both directions, so it goes to 1 on the raise and 2 on the
    // restore and does not fall back.
    EXPECT_EQ(model->budgetRaiseRevision(), 2);
    EXPECT_FALSE(model->isBudgetCapRaised());
    EXPECT_TRUE(model->budgetBlockMessage()) << "restoring leaves the notice on screen";
}

// The parameter picks the route of the dismissal: true goes through the object returned by
// budgetBlock(), false through the view model. Both have to clear the pending edit, so the view
// model must also react to a dismissal it was not asked to make.
class DismissingTheBlock : public ChatViewModelActions, public testing::WithParamInterface<bool> {};

// The chat's gesture, or the banner's dismissal, which goes to the block state directly.
TEST_P(DismissingTheBlock, ForgetsThePendingEdit) {
    add(store::MessageRole::user, QStringLiteral("Original"), 1);
    add(store::MessageRole::assistant, QStringLiteral("Answer"), 2);
    blockBudget();
    auto model = makeModel();
    // The earliest message is the user's "Original", seeded at second 1 and so ahead of the answer
    // at second 2.
    const auto question = chronological(thread->messages()).front();
    model->editAndResend(question->id(), QStringLiteral("Edited"));
    ASSERT_TRUE(model->budgetBlockMessage());
    // The blocked edit is remembered apart from the composer text. Without this check the later
    // assertion that it is gone would prove nothing.
    ASSERT_TRUE(model->pendingEdit());
    if (GetParam())
        model->budgetBlock().dismissBudgetBlock();
    else
        model->dismissBudgetBlock();
    EXPECT_FALSE(model->budgetBlockMessage());
    EXPECT_FALSE(model->pendingEdit());
    // Only the link to the old question is dropped; the edited wording stays in the composer for
    // the user to send.
    EXPECT_EQ(model->inputText(), QStringLiteral("Edited"));
    // Spending is still 6, so the cap itself has to go before an ordinary send can pass.
    defaults->remove(QStringLiteral("monthlyBudgetUSD"));
    model->sendMessage();
    settle(model);
    const auto live = chronological(thread->messages());
    ASSERT_EQ(live.size(), 4) << "a plain new message after the old two";
    EXPECT_EQ(live[2]->content(), QStringLiteral("Edited"));
    // A variant set id here would mean the text had still been sent as an edit of the old
    // question.
    EXPECT_FALSE(live[2]->variantSetId().has_value());
}

// testing::Bool() runs the test once with false and once with true. The lambda turns the value
// into the last part of the test name, which gtest requires to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(ByChatOrBanner, DismissingTheBlock, testing::Bool(),
                         [](const auto &info) { return info.param ? "OnTheBanner" : "ByTheChat"; });

// The raise must repeat whichever action was blocked. The composer holds unrelated text on
// purpose: a raise that merely sent the composer would put that draft into the thread.
TEST_F(ChatViewModelActions, ABlockedRegenerationIsRetriedByTheRaiseAndNotTheComposer) {
    add(store::MessageRole::user, QStringLiteral("Why?"), 1);
    auto answer = add(store::MessageRole::assistant, QStringLiteral("Because."), 2);
    blockBudget();
    auto model = makeModel();
    model->setInputText(QStringLiteral("draft in the composer"));
    model->regenerateMessage(answer->id());
    ASSERT_TRUE(model->budgetBlockMessage());
    EXPECT_TRUE(model->hasPendingBudgetRetry());
    EXPECT_EQ(thread->messages().size(), 2) << "nothing cut before the raise";

    // Queued before the raise, because the raise starts the request straight away.
    client->replies.push_back({{textEvent("Because, again."), stopEvent()}});
    model->raiseBudgetCapAndSend();
    settle(model);
    const auto live = chronological(thread->messages());
    ASSERT_EQ(live.size(), 2);
    EXPECT_EQ(live[0]->content(), QStringLiteral("Why?"));
    EXPECT_EQ(live[1]->content(), QStringLiteral("Because, again."));
    // messages() gives the live branch and allMessages() adds the archived one: two live messages
    // plus the original question and answer make four.
    EXPECT_EQ(thread->allMessages().size(), 4) << "the first answer stays as an archived variant";
}

// ---- Regenerating and bookmarks.

TEST_F(ChatViewModelActions, RegenerateIgnoresIdsThatNameNoReply) {
    // Three kinds of id are tried: an empty one, one that belongs to a user message, and one that
    // matches nothing. Each must return without starting a generation or cutting the thread.
    auto question = add(store::MessageRole::user, QStringLiteral("Q"), 1);
    add(store::MessageRole::assistant, QStringLiteral("A"), 2);
    auto model = makeModel();
    for (const QString &id : {QString(), question->id(), QStringLiteral("NOT-THERE")}) {
        model->regenerateMessage(id);
        EXPECT_FALSE(model->isGenerating()) << id.toStdString();
    }
    EXPECT_EQ(thread->messages().size(), 2);
}

TEST_F(ChatViewModelActions, ARefusedRegenerationCutsNothing) {
    add(store::MessageRole::user, QStringLiteral("Q"), 1);
    auto answer = add(store::MessageRole::assistant, QStringLiteral("A"), 2);
    auto model = makeModel();
    // Consent goes after the seeding and just before the gesture, so the refusal has to come from
    // a check made at the time of the call.
    consent->revokeConsent();
    model->regenerateMessage(answer->id());
    EXPECT_TRUE(model->showConsentSheet());
    EXPECT_EQ(thread->messages().size(), 2);
    // The live count alone would also be 2 after a cut and a resend; the full count shows that
    // nothing was archived either.
    EXPECT_EQ(thread->allMessages().size(), 2);
}

// Regenerating an answer in the middle of a chat cuts from its question onwards. Of the four
// seeded messages none stays live as it was; the live branch becomes the resent question and its
// new answer.
TEST_F(ChatViewModelActions, RegeneratingResendsTheQuestionWithItsAttachments) {
    const store::ChatAttachment file(QStringLiteral("F1"), QStringLiteral("f.txt"), QStringLiteral("text/plain"),
                                     QStringLiteral("Zg=="));
    auto q = add(store::MessageRole::user, QStringLiteral("Read this"), 1);
    q->setAttachments({file});
    auto done = add(store::MessageRole::assistant, QStringLiteral("Done"), 2);
    add(store::MessageRole::user, QStringLiteral("Later"), 3);
    add(store::MessageRole::assistant, QStringLiteral("Later answer"), 4);
    auto model = makeModel();
    model->regenerateMessage(done->id());
    settle(model);
    const auto live = chronological(thread->messages());
    ASSERT_EQ(live.size(), 2) << "the later exchange went with the old branch";
    EXPECT_EQ(live[0]->content(), QStringLiteral("Read this"));
    EXPECT_EQ(live[0]->attachments(), QList<store::ChatAttachment>{file});
    // q still points at the original question, so this compares the archived message with its
    // resent copy: both belong to one variant set.
    EXPECT_EQ(live[0]->variantSetId(), q->variantSetId());
}

TEST_F(ChatViewModelActions, BookmarkingTwiceRestoresTheFlag) {
    auto m = add(store::MessageRole::assistant, QStringLiteral("A"), 1);
    auto model = makeModel();
    model->toggleBookmark(m->id());
    // m is the object the thread holds, so the flag can be read from it without reloading.
    EXPECT_TRUE(m->isBookmarked());
    model->toggleBookmark(m->id());
    EXPECT_FALSE(m->isBookmarked());
    model->toggleBookmark(QStringLiteral("NOT-THERE"));  // nothing to flip
}

// ---- Gestures by name, through the held store context.

TEST_F(ChatViewModelActions, GesturesCalledByNameSaveToTheHeldContextAndOnceItIsGoneOnlyStopActs) {
    auto question = add(store::MessageRole::user, QStringLiteral("Explain tides"), 1);
    auto answer = add(store::MessageRole::assistant, QStringLiteral("The moon."), 2);
    auto model = makeModel();
    model->setInputText(QStringLiteral("And the sun?"));
    // invokeMethod looks the method up by name in the meta-object and returns false if the name or
    // arguments do not match. A renamed or no longer invokable method therefore fails here at run
    // time, although the code would still compile. From the object's own thread the call is direct
    // and has finished on return.
    ASSERT_TRUE(QMetaObject::invokeMethod(model.get(), "sendMessage"));
    settle(model);
    ASSERT_TRUE(QMetaObject::invokeMethod(model.get(), "toggleBookmark", Q_ARG(QString, answer->id())));
    // A second context reads what the first saved.
    auto reader = newContext();
    auto saved = store::liveThread(*reader, thread->id());
    ASSERT_TRUE(saved);
    // Four messages: the two seeded ones, the question sent by name and its reply.
    EXPECT_EQ(saved->messages().size(), 4);
    bool bookmarked = false;
    for (const auto &m : saved->messages()) bookmarked |= m->id() == answer->id() && m->isBookmarked();
    EXPECT_TRUE(bookmarked);

    // A chat whose store context went: every gesture is a no-op.
    auto gone = newContext();
    // The orphan works on the same thread and client as the first model but on a context of its
    // own. Destroying only that context leaves the thread readable, so the test can check that it
    // did not change.
    auto orphan = ChatViewModel::make(thread, services(), *gone);
    gone.reset();
    orphan->setInputText(QStringLiteral("Anyone there?"));
    // Both counts are taken after the first model has settled and serve as the baseline for every
    // gesture in the loop.
    const qsizetype before = thread->messages().size();
    const size_t requests = client->requests.size();
    // The lambdas capture the test's locals by reference and run only inside the loop below. The
    // names serve to label failures.
    const std::vector<std::pair<const char *, std::function<bool()>>> gestures = {
        {"sendMessage", [&] { return QMetaObject::invokeMethod(orphan.get(), "sendMessage"); }},
        {"regenerateMessage",
         [&] { return QMetaObject::invokeMethod(orphan.get(), "regenerateMessage", Q_ARG(QString, answer->id())); }},
        {"editAndResend",
         [&] {
             return QMetaObject::invokeMethod(orphan.get(), "editAndResend", Q_ARG(QString, question->id()),
                                              Q_ARG(QString, QStringLiteral("Edited")));
         }},
        {"toggleBookmark",
         [&] { return QMetaObject::invokeMethod(orphan.get(), "toggleBookmark", Q_ARG(QString, answer->id())); }},
        {"boostLastAnswer", [&] { return QMetaObject::invokeMethod(orphan.get(), "boostLastAnswer"); }},
        {"acceptConsentAndSend", [&] { return QMetaObject::invokeMethod(orphan.get(), "acceptConsentAndSend"); }},
    };
    for (const auto &[name, call] : gestures) {
        SCOPED_TRACE(name);
        // True says only that the method was found and called; that it did nothing is shown by the
        // checks after it.
        EXPECT_TRUE(call());
        // Gives any coroutine a gesture might have started time to run, so that a late request or
        // message is caught in the counts.
        spinFor(20ms);
        EXPECT_FALSE(orphan->isGenerating());
        EXPECT_FALSE(orphan->isBoosting());
        EXPECT_EQ(thread->messages().size(), before);
        EXPECT_EQ(client->requests.size(), requests);
    }
    // The first model set this bookmark above, so a toggle that took effect would have cleared it.
    EXPECT_TRUE(answer->isBookmarked()) << "the orphan's toggle flipped nothing";

    // Stop still stops a reply whose store went while it streamed.
    auto going = newContext();
    auto streaming = ChatViewModel::make(thread, services(), *going);
    client->replies.push_back({{textEvent("Partly")}, nullptr, true});
    streaming->setInputText(QStringLiteral("Keep going"));
    ASSERT_TRUE(QMetaObject::invokeMethod(streaming.get(), "sendMessage"));
    // The request must have reached the client before the context is destroyed, otherwise this
    // would repeat the case of a send that never starts.
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    going.reset();
    ASSERT_TRUE(QMetaObject::invokeMethod(streaming.get(), "interruptGeneration"));
    // Checked without running the event loop again: the interruption clears the generating flag,
    // the streaming message and the task before it returns.
    EXPECT_FALSE(streaming->isGenerating());
    EXPECT_FALSE(streaming->hasStreamingMessage());
    EXPECT_FALSE(streaming->generationTask());
}

// ---- Answer boost.

TEST_F(ChatViewModelActions, ABoostAddsOneSignedAnswerAndLeavesTheOldOne) {
    add(store::MessageRole::user, QStringLiteral("Explain tides"), 1);
    auto old = add(store::MessageRole::assistant, QStringLiteral("The moon."), 2);
    int calls = 0;
    auto s = services();
    // A boost asks twice: the first result is the critique and the second the improved answer.
    // Distinct texts show that only the second is stored.
    s->boostCompletion = [&calls](QString, QString, QString, QString, std::stop_token) -> QCoro::Task<QString> {
        ++calls;
        co_return calls == 1 ? QStringLiteral("Too short.") : QStringLiteral("The moon's gravity pulls the sea.");
    };
    auto model = ChatViewModel::make(thread, s, *context);
    model->boostLastAnswer();
    EXPECT_TRUE(model->isBoosting());
    ASSERT_TRUE(runUntil([&] { return !model->isBoosting(); }));
    const auto live = chronological(thread->messages());
    // The boosted answer is appended as a third message, unlike a regeneration, which archives the
    // old branch. It carries its own agent name but still records the provider and model.
    ASSERT_EQ(live.size(), 3);
    EXPECT_EQ(live[1]->content(), QStringLiteral("The moon."));
    EXPECT_EQ(live[2]->content(), QStringLiteral("The moon's gravity pulls the sea."));
    EXPECT_EQ(live[2]->agentName(), QStringLiteral("Boosted"));
    EXPECT_EQ(live[2]->providerType(), QStringLiteral("anthropic"));
    EXPECT_EQ(live[2]->providerModel(), QStringLiteral("claude-test"));
}

// The gates are tested one at a time: consent is revoked while the budget is still open, then
// granted again before the budget is blocked, so each refusal has a single cause.
TEST_F(ChatViewModelActions, BoostIsGatedByConsentAndTheBudget) {
    add(store::MessageRole::user, QStringLiteral("Q"), 1);
    add(store::MessageRole::assistant, QStringLiteral("A"), 2);
    auto model = makeModel();
    consent->revokeConsent();
    model->boostLastAnswer();
    EXPECT_TRUE(model->showConsentSheet());
    EXPECT_FALSE(model->isBoosting());

    consent->grantConsent();
    blockBudget();
    model->boostLastAnswer();
    EXPECT_FALSE(model->isBoosting());
    EXPECT_TRUE(model->budgetBlockMessage());
    // A blocked boost is kept for retry in the same way as a blocked regeneration.
    EXPECT_TRUE(model->hasPendingBudgetRetry());
}

TEST_F(ChatViewModelActions, ReleasingTheModelCancelsARunningBoost) {
    add(store::MessageRole::user, QStringLiteral("Q"), 1);
    add(store::MessageRole::assistant, QStringLiteral("A"), 2);
    auto s = services();
    auto calls = std::make_shared<int>(0);
    s->boostCompletion = [calls](QString, QString, QString, QString, std::stop_token stop) -> QCoro::Task<QString> {
        ++*calls;
        // The sleep takes the stop token, so cancelling the boost can reach the call while it is
        // waiting.
        co_await async::sleepFor(200ms, stop);
        co_return QStringLiteral("better");
    };
    auto model = ChatViewModel::make(thread, s, *context);
    model->boostLastAnswer();
    // The handle is copied out now because background() belongs to the model, which is about to be
    // destroyed.
    const auto task = *model->background().boost;
    // Waits until the first call is under way; releasing the model earlier would test a boost that
    // had not yet asked anything.
    ASSERT_TRUE(runUntil([&] { return *calls == 1; }));
    model.reset();
    EXPECT_TRUE(task.isCancelled());
    // Cancellation shows at once, but the coroutine needs the event loop to unwind, so its end has
    // to be waited for.
    EXPECT_TRUE(runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(thread->messages().size(), 2);
    EXPECT_EQ(*calls, 1) << "the stop reached the critic, and no improvement pass followed";
}

// ---- Related context.

TEST_F(ChatViewModelActions, InjectingRelatedMemoriesAddsOneMarkedMessage) {
    // The results are in place before the send because sending is what brings up the related
    // memories. The second one names no agent, which gives the "(Unknown)" label in the expected
    // text.
    memory->results = {MemorySearchResult{QStringLiteral("M1"), QStringLiteral("Likes tea"), 0.8, QStringLiteral("Researcher")},
                       MemorySearchResult{QStringLiteral("M2"), QStringLiteral("Two\nlines"), 0.7}};
    auto model = makeModel();
    model->setInputText(QStringLiteral("first message"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return model->isRelatedChatsCardVisible(); }));
    // The reply has to be in the thread before the count is taken, or it would be mistaken for an
    // injected message.
    settle(model);
    const auto before = thread->messages().size();
    model->injectRelatedContext();
    model->injectRelatedContext();  // the list is empty now
    ASSERT_EQ(thread->messages().size(), before + 1);
    // Both memories go into one message with a bullet each. The line break inside the second
    // memory is kept, so "lines" starts a row without a bullet.
    EXPECT_EQ(thread->messages().back()->content(),
              QStringLiteral("[Relevant context from past conversations]\n\n\u2022 (Researcher) Likes tea\n"
                             "\u2022 (Unknown) Two\nlines\n\n[End of injected context]"));
    EXPECT_FALSE(model->isRelatedChatsCardVisible());
    EXPECT_TRUE(model->relatedMemories().empty());
}

// ---- Context window.

TEST_F(ChatViewModelActions, TheMeterGrowsWithTheStreamAndHonoursTheOverride) {
    auto model = makeModel();
    // An empty thread with an empty composer reads 1 and not 0.
    EXPECT_EQ(model->estimatedTokenCount(), 1);
    EXPECT_EQ(model->effectiveContextWindow(), 200000);
    thread->setContextWindowOverride(4096);
    EXPECT_EQ(model->effectiveContextWindow(), 4096);

    client->replies.push_back({{textEvent(QString(400, QLatin1Char('a')))}, nullptr, true});
    model->setInputText(QStringLiteral("abcd"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    // Read while the clock stands still, so the first 400 characters have arrived but are not yet
    // shown or counted.
    const qint64 before = model->estimatedTokenCount();
    // Makes a refresh due; without it the second delta would stay as invisible as the first.
    clock->advance(1s);
    client->held[0].send(textEvent(QString(400, QLatin1Char('b'))));
    ASSERT_TRUE(runUntil([&] { return model->streamingContent().size() == 800; }));
    // The refresh shows both deltas together: 800 characters at four to a token add 200, not the
    // 100 of the second delta alone.
    EXPECT_EQ(model->estimatedTokenCount(), before + 200);
    // The argument is a token count, not a window: 2048 tokens over the override of 4096 give 0.5.
    EXPECT_DOUBLE_EQ(model->contextUsageRatio(2048), 0.5);
    // The held reply does not end by itself, so settle needs this event to finish.
    client->held[0].send(stopEvent());
    settle(model);
}

// ---- Interrupting.

TEST_F(ChatViewModelActions, InterruptingSavesEverythingReceivedSoFar) {
    llm::LLMEvent thinking;
    // Longer than what is kept: 12000 characters arrive and the saved reply holds 5000 of them.
    thinking.extra().thinkingDelta = QString(12000, QLatin1Char('t'));
    // No refresh happens (the clock stands still): the saved reply still holds every delta,
    // a partial tag held back at the end included.
    client->replies.push_back({{textEvent("Part one, "), thinking, textEvent("part two <")}, nullptr, true});
    auto model = makeModel();
    model->setInputText(QStringLiteral("go"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    spinFor(30ms);
    EXPECT_TRUE(model->streamingContent().isEmpty());
    // Puts five seconds between the send and the stop, so that a reply stamped with the time of
    // the send would fail the check on createdAt below.
    clock->advance(5s);
    model->interruptGeneration();
    EXPECT_FALSE(model->isGenerating());
    EXPECT_FALSE(model->activeStreamingMessage());
    EXPECT_EQ(model->tokensPerSecond(), 0);
    const auto saved = chronological(thread->messages()).back();
    // The thinking delta arrived between the two text deltas and must not leak into the content;
    // it is saved separately.
    EXPECT_EQ(saved->content(), QStringLiteral("Part one, part two <"));
    EXPECT_EQ(saved->roleRaw(), QStringLiteral("assistant"));
    EXPECT_EQ(saved->thinkingContent()->size(), 5000);
    // The view model's clock ticks a millisecond a read; the send was five seconds before.
    const qint64 savedMs = store::toMicroseconds(saved->createdAt()) / 1000;
    EXPECT_GE(savedMs, clock->nowMs()) << "the time of the interruption";
    EXPECT_LT(savedMs, clock->nowMs() + 1000) << "the time of the interruption";
    EXPECT_EQ(saved->providerType(), QStringLiteral("anthropic"));
    // Lets the cancelled turn unwind, since a second copy of the reply could only be added once it
    // runs again.
    spinFor(50ms);
    EXPECT_EQ(thread->messages().size(), 2) << "the cancelled turn adds nothing of its own";
}

// An interruption saves a reply only if something was received. Here the stream is open but empty,
// so the question stays alone and no blank assistant message follows it.
TEST_F(ChatViewModelActions, InterruptingBeforeAnyTextOrWhenIdleAddsNothing) {
    client->replies.push_back({{}, nullptr, true});
    auto model = makeModel();
    model->interruptGeneration();  // idle: nothing happens
    EXPECT_TRUE(thread->messages().isEmpty());
    model->setInputText(QStringLiteral("go"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    model->interruptGeneration();
    EXPECT_FALSE(model->isGenerating());
    EXPECT_EQ(thread->messages().size(), 1) << "only the question";
}

TEST_F(ChatViewModelActions, InterruptingKeepsAPictureOnlyReply) {
    // The clock stands still, so no refresh has shown the pictures yet: the stop still keeps them.
    llm::LLMEvent pictures;
    pictures.extra().inlineImages = std::vector{llm::InlineImage{QStringLiteral("image/png"), QStringLiteral("AAAA")},
                                                llm::InlineImage{QStringLiteral("image/jpeg"), QStringLiteral("BBBB")}};
    client->replies.push_back({{pictures}, nullptr, true});
    auto model = makeModel();
    model->setInputText(QStringLiteral("draw"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    spinFor(30ms);
    model->interruptGeneration();
    ASSERT_EQ(thread->messages().size(), 2) << "the pictures make a reply";
    const auto saved = chronological(thread->messages()).back();
    EXPECT_EQ(saved->roleRaw(), QStringLiteral("assistant"));
    // Empty text is allowed here because the pictures count as content.
    EXPECT_TRUE(saved->content().isEmpty());
    // Each inline image becomes an attachment in the order received; the type is checked on the
    // first and the data on the second.
    const auto kept = saved->attachments();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(kept[1].base64Data, QStringLiteral("BBBB"));
}

TEST_F(ChatViewModelActions, InterruptingLeavesABoostRunning) {
    add(store::MessageRole::user, QStringLiteral("Q"), 1);
    add(store::MessageRole::assistant, QStringLiteral("A"), 2);
    auto s = services();
    s->boostCompletion = [](QString, QString, QString, QString, std::stop_token) -> QCoro::Task<QString> {
        // The sleep ignores the stop token and outlasts the send and the interruption, so the
        // boost is still running when it is checked.
        co_await async::sleepFor(100ms);
        co_return QStringLiteral("better");
    };
    auto model = ChatViewModel::make(thread, s, *context);
    model->boostLastAnswer();
    ASSERT_TRUE(model->isBoosting());
    client->replies.push_back({{textEvent("x")}, nullptr, true});
    model->setInputText(QStringLiteral("go"));
    model->sendMessage();
    model->interruptGeneration();
    EXPECT_TRUE(model->isBoosting());
    // isBoosting alone could lag behind a cancellation, so the task itself is asked too.
    EXPECT_FALSE(model->background().boost->isCancelled());
    await(model->quiesce());
}

TEST_F(ChatViewModelActions, TheMeterIsAnnouncedAtMostOnceASecondWhileAReplyStreams) {
    client->replies.push_back({{}, nullptr, true});
    auto model = makeModel();
    int streamed = 0, metered = 0;
    QObject::connect(model.get(), &ChatViewModel::activeStreamingMessageChanged, [&] { ++streamed; });
    QObject::connect(model.get(), &ChatViewModel::contextUsageChanged, [&] { ++metered; });
    model->setInputText(QStringLiteral("go"));
    model->sendMessage();
    ASSERT_TRUE(runUntil([&] { return client->held.size() == 1; }));
    // The send emits both signals itself, so the counts start only once the stream is open.
    const int streamedBefore = streamed, meteredBefore = metered;
    for (int i = 0; i < 10; ++i) {  // two seconds of refreshes, one every 0.2 s
        clock->advance(200ms);
        client->held[0].send(textEvent(QStringLiteral("word ")));
        // Waiting for each refresh before the next clock step keeps deltas from merging into one,
        // which is what makes the count of exactly ten hold.
        ASSERT_TRUE(runUntil([&] { return streamed > streamedBefore + i; }));
    }
    EXPECT_EQ(streamed - streamedBefore, 10);
    EXPECT_GE(metered - meteredBefore, 1);
    // Ten steps of 0.2 s cover two seconds, so one announcement a second allows at most three: at
    // the start, after one second and after two.
    EXPECT_LE(metered - meteredBefore, 3);
    client->held[0].send(stopEvent());
    settle(model);
}

// ---- Voice.

TEST_F(ChatViewModelActions, TheVoiceAgentTakesTheThreadsSettingsOverTheDefaultAgent) {
    // The default agent has a provider and model that differ from the thread's, so the assertions
    // can tell which side won: provider and model come from the thread, name and prompt from this
    // agent.
    auto fallback = store::AgentProfile::make();
    fallback->setName(QStringLiteral("Assistant"));
    fallback->setSystemPrompt(QStringLiteral("Help."));
    fallback->setProviderId(QStringLiteral("openai"));
    fallback->setModel(QStringLiteral("gpt"));
    auto s = services();
    s->resolveDefaultAgent = [fallback](store::ModelContext &) { return fallback; };
    thread->setTitle(QString());
    auto model = ChatViewModel::make(thread, s, *context);
    const auto a = model->voiceAgent();
    const auto b = model->voiceAgent();
    EXPECT_EQ(a->name(), QStringLiteral("Assistant"));
    EXPECT_EQ(a->providerId(), QStringLiteral("anthropic"));
    EXPECT_EQ(a->model(), QStringLiteral("claude-test"));
    EXPECT_EQ(a->systemPrompt(), QStringLiteral("Help."));
    // Each call builds a fresh profile with its own id, even when nothing has changed in between.
    EXPECT_NE(a->id(), b->id());

    thread->setUseTools(false);
    EXPECT_TRUE(await(model->voiceTools({})).empty());
    EXPECT_TRUE(tools->listings.empty()) << "no tools and no servers: the registry is not asked";
    // Tools are still switched off for the thread; one enabled server is enough for the registry
    // to be asked.
    thread->setEnabledMCPServers(QStringList{QStringLiteral("srv")});
    tools->offered = {FakeTools::tool(QStringLiteral("search"))};
    std::stop_source caller;
    EXPECT_EQ(await(model->voiceTools(caller.get_token())).size(), 1u);
    ASSERT_EQ(tools->listings.size(), 1u);
    EXPECT_FALSE(tools->listings[0].second);
    // Stop tokens compare equal when they share the same stop state, so a token from another
    // source would fail here.
    EXPECT_TRUE(tools->lastStop == caller.get_token()) << "the registry is asked under the caller's stop";
}

}  // namespace
