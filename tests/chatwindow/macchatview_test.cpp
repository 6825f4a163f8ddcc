// The screen's state over a real chat view model whose client the test scripts.
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "Pellix_Mac/chatwindow/chatmessagelistmodel.h"
#include "Pellix_Mac/chatwindow/messagerowactions.h"

#include "chat/chatvmsupport.h"
#include "chat/contextwindow.h"
#include "chatviews/chatmarkdownblockcache.h"
#include "text/textutil.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat::test;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;

namespace {

// Adds shortcuts to ChatVMFixture, whose thread, context, clock and scripted client the tests use
// directly. A typical streaming test queues a reply, sends, waits until the client holds the
// request, feeds text, then finishes the reply and lets the view model settle.
class MacChatViewTest : public ChatVMFixture {
protected:
    // Stores a message dated (100 - second) seconds before the fixture's clock: 30 is 70 seconds
    // ago and 10 is 90 seconds ago, so the smaller number sorts first whatever the order of the
    // calls. Values below 100 keep the message in the past. The clock gives milliseconds, hence
    // the last factor of 1000 to reach microseconds.
    std::shared_ptr<store::ChatMessage> add(store::MessageRole role, const QString &content, qint64 second) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), role, content,
                                          store::fromMicroseconds((clock->nowMs() - (100 - second) * 1000) * 1000));
        // The list is a local copy, so the new message reaches the thread only when the list is
        // set back.
        auto list = thread->messages();
        list.append(m);
        thread->setMessages(list);
        EXPECT_TRUE(context->save().has_value());
        return m;
    }
    // The engine shows streamed text at most every 150 ms of its clock.
    void feed(const QString &text) {
        // Moving the clock 200 ms first puts the new text past that limit. The call needs a
        // request that is already held, since front() on an empty container is undefined; tests
        // wait for client->held before they feed.
        clock->advance(std::chrono::milliseconds(200));
        client->held.front().send(FakeClient::text(text));
    }
    // Makes a new screen with its own view model over the fixture's thread. Messages added before
    // this call are there when the screen is built.
    std::unique_ptr<MacChatView> screen(std::optional<QString> scrollTo = std::nullopt) {
        return std::make_unique<MacChatView>(thread, *context, scrollTo, makeModel());
    }
};

TEST_F(MacChatViewTest, SearchFindsMatchesInListOrderAndWrapsBothWays) {
    // Added out of order: the list and the search follow creation time.
    const auto late = add(store::MessageRole::assistant, QStringLiteral("The Oslo weather is mild."), 30);
    const auto early = add(store::MessageRole::user, QStringLiteral("What about oslo?"), 10);
    add(store::MessageRole::user, QStringLiteral("Thanks"), 40);
    auto view = screen();
    // The message added second is the older one, so it takes row 0. The row numbers in the scroll
    // checks below rest on this.
    ASSERT_EQ(view->messages()->rowOf(early->id()), 0);
    QSignalSpy scrolls(view.get(), &MacChatView::scrollRequested);

    view->setShowSearchBar(true);
    view->setSearchQuery(QStringLiteral("OSLO"));
    // Upper-case "OSLO" finds both "oslo" and "Oslo", and the ids come in list order, not in the
    // order the messages were added.
    EXPECT_EQ(view->searchResults(), (QStringList{early->id(), late->id()}));
    EXPECT_EQ(view->currentSearchIndex(), 0);
    // Setting the query alone selects the first match and asks for one scroll. The signal carries
    // the row, the anchor and whether to animate, in that order.
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls[0][0].toInt(), 0);
    EXPECT_EQ(scrolls[0][1].value<MacChatView::ScrollAnchor>(), MacChatView::ScrollAnchor::center);

    // With two matches a step in either direction lands on the other one, so the index goes 0, 1,
    // 0 and the scroll request follows it to row 0.
    view->moveSearchSelection(false);
    EXPECT_EQ(view->currentSearchIndex(), 1);
    view->moveSearchSelection(true);
    EXPECT_EQ(view->currentSearchIndex(), 0);
    EXPECT_EQ(scrolls.last()[0].toInt(), 0);

    view->moveSearchSelection(false);
    EXPECT_EQ(view->searchCounterText(), QStringLiteral("2 of 2"));
    view->moveSearchSelection(true);

    view->setSearchQuery(QStringLiteral("nowhere"));
    EXPECT_EQ(view->searchResultCount(), 0);
    // Wrapping with a count of zero must leave the index at 0 and not divide by the count or go
    // negative.
    view->moveSearchSelection(true);  // nothing to move to
    EXPECT_EQ(view->currentSearchIndex(), 0);
    EXPECT_EQ(view->searchCounterText(), QStringLiteral("0 of 0"));
    EXPECT_TRUE(view->showsSearchCounter());
    EXPECT_FALSE(view->canMoveSearchSelection());

    // The search is live again before the bar closes, so the checks below show that closing itself
    // clears the query and its matches.
    view->setSearchQuery(QStringLiteral("oslo"));
    view->setShowSearchBar(false);
    EXPECT_TRUE(view->searchQuery().isEmpty());
    EXPECT_EQ(view->searchResultCount(), 0);
    EXPECT_FALSE(view->showsSearchCounter()) << "an empty query shows neither the counter nor the arrows";
}

TEST_F(MacChatViewTest, SendingScrollsToTheNewMessageAndTheReplyAndSavesIt) {
    // The last field holds the reply open: it yields nothing until the test sends events through
    // client->held.
    client->replies.push_back({{}, nullptr, true});
    auto view = screen();
    EXPECT_TRUE(view->showWelcome());
    EXPECT_FALSE(view->sendEnabled());
    QSignalSpy scrolls(view.get(), &MacChatView::scrollRequested);
    view->setIsNearBottom(false);  // scrolled up: a sent message still brings the end into view

    view->setInputText(QStringLiteral("Hi"));
    EXPECT_TRUE(view->sendEnabled());
    view->sendOrStop();
    // Both conditions are needed: the code below reads row 1, which is the streaming row, and feed
    // writes to the held request.
    ASSERT_TRUE(runUntil([&] { return view->messages()->hasStreamingRow() && !client->held.empty(); }));
    EXPECT_FALSE(view->showWelcome());
    EXPECT_EQ(view->sendSymbol(), QStringLiteral("stop.fill"));
    EXPECT_TRUE(view->sendEnabled());

    // Text inside the think tags goes to the row's thinking and not its content. Waiting after
    // each piece makes sure that the row has passed through that state before the next piece
    // replaces it.
    feed(QStringLiteral("<think>weighing"));
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).isThinking; }));
    feed(QStringLiteral("</think>Hello "));
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).content.startsWith(QLatin1String("Hello")); }));
    feed(QStringLiteral("there"));
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).content == QLatin1String("Hello there"); }));
    EXPECT_EQ(view->messages()->rowAt(1).thinking, QStringLiteral("weighing"));
    EXPECT_FALSE(view->messages()->rowAt(1).isThinking);
    // Rule 1 for the user's message (row 0, no animation), rule 2 for the reply (animated).
    ASSERT_GE(scrolls.size(), 2);
    EXPECT_EQ(scrolls[0][0].toInt(), 0);
    EXPECT_FALSE(scrolls[0][2].toBool());
    EXPECT_EQ(scrolls[1][0].toInt(), 1);
    EXPECT_TRUE(scrolls[1][2].toBool());
    // The number of scrolls during streaming is checked only as a minimum, so the total so far is
    // noted here and the saved reply must add exactly one.
    const auto scrollsWhileStreaming = scrolls.size();

    client->held.front().send(FakeClient::stop());
    client->held.front().finish();
    // The stop event and finish() end the reply, but the handover from streaming row to stored
    // message takes further work, so nothing about the saved reply is checked before settle
    // returns.
    settle(view->chatViewModel().shared_from_this());
    EXPECT_FALSE(view->messages()->hasStreamingRow());
    ASSERT_EQ(view->messages()->storedCount(), 2);
    EXPECT_EQ(view->messages()->rowAt(1).content, QStringLiteral("Hello there"));
    EXPECT_EQ(scrolls.size(), scrollsWhileStreaming + 1);  // the saved reply: rule 1 again
    // Reads the thread and not the list model: the stored text is the answer alone, without the
    // thinking part.
    EXPECT_EQ(sortedMessages().back()->content(), QStringLiteral("Hello there"));
}

TEST_F(MacChatViewTest, PicturesTheModelSendsMidStreamShowOnTheStreamingRowAndMoveToTheSavedReply) {
    client->replies.push_back({{}, nullptr, true});
    auto view = screen();
    view->setInputText(QStringLiteral("Draw a cat"));
    view->sendOrStop();
    ASSERT_TRUE(runUntil([&] { return view->messages()->hasStreamingRow() && !client->held.empty(); }));
    feed(QStringLiteral("Here "));
    // Text is on the row before any picture is sent, so the pictures arrive in the middle of a
    // running reply.
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).content == QLatin1String("Here "); }));

    // A picture and data that is no picture at all: both reach the row, which decodes nothing itself.
    QSignalSpy rowChanges(view->messages(), &QAbstractItemModel::dataChanged);
    llm::LLMEvent pictures;
    pictures.extra().inlineImages = std::vector{llm::InlineImage{QStringLiteral("image/png"), QStringLiteral("aW1n")},
                                                llm::InlineImage{QStringLiteral("image/png"), QStringLiteral("no*data")}};
    // The same clock step that feed makes; feed itself sends only text, so this event is sent by
    // hand.
    clock->advance(std::chrono::milliseconds(200));
    client->held.front().send(pictures);
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).inlineImages.size() == 2; }));
    EXPECT_TRUE(view->isGenerating());
    // Reads through the model role, the way a list delegate gets it, and not from the row struct.
    const QVariantList shown =
        view->messages()->index(1).data(chatwindow::ChatMessageListModel::InlineImagesRole).toList();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].toMap().value("base64Data").toString(), QStringLiteral("aW1n"));
    EXPECT_EQ(shown[1].toMap().value("base64Data").toString(), QStringLiteral("no*data"));
    // The ids are given while the reply still streams. They are kept here because the saved
    // attachments must carry the same ones.
    const QString firstId = shown[0].toMap().value("id").toString();
    const QString secondId = shown[1].toMap().value("id").toString();
    EXPECT_FALSE(firstId.isEmpty());
    EXPECT_NE(firstId, secondId);
    ASSERT_FALSE(rowChanges.isEmpty());
    // The third argument of dataChanged lists the changed roles. A change that names other roles
    // but not this one would leave a delegate showing the old pictures.
    EXPECT_TRUE(rowChanges.last()[2].value<QList<int>>().contains(chatwindow::ChatMessageListModel::InlineImagesRole));

    feed(QStringLiteral("it is."));
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).content == QLatin1String("Here it is."); }));
    // Compares the whole list, ids included, so pictures rebuilt with new ids on a text update
    // would fail here.
    EXPECT_EQ(view->messages()->rowAt(1).inlineImages, shown) << "later text keeps the pictures";
    client->held.front().send(FakeClient::stop());
    client->held.front().finish();
    settle(view->chatViewModel().shared_from_this());

    // Handed over: the streaming row is gone and the saved reply holds the same pictures, shown
    // once, by the saved row.
    EXPECT_FALSE(view->messages()->hasStreamingRow());
    // Two rows are the question and the saved reply. A third would mean that the streaming row
    // outlived the handover and the reply showed twice.
    ASSERT_EQ(view->messages()->rowCount(), 2);
    const auto saved = sortedMessages().back();
    const auto attachments = saved->attachments();
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[0].id, firstId);
    EXPECT_EQ(attachments[1].id, secondId);
    // The saved row leaves inlineImages empty; its pictures come from the attachments through
    // rowActions. Filling both would show each picture twice.
    EXPECT_TRUE(view->messages()->rowAt(1).inlineImages.isEmpty());
    const QVariantList savedPictures = view->rowActions()->row(saved->id()).value("images").toList();
    ASSERT_EQ(savedPictures.size(), 2);
    EXPECT_EQ(savedPictures[0].toMap().value("id").toString(), firstId);
}

TEST_F(MacChatViewTest, TheStopButtonInterruptsAndKeepsWhatArrived) {
    client->replies.push_back({{}, nullptr, true});
    auto view = screen();
    view->setInputText(QStringLiteral("Hi"));
    view->sendOrStop();
    ASSERT_TRUE(runUntil([&] { return !client->held.empty(); }));
    feed(QStringLiteral("Half an answer"));
    // Some text must have reached the row first, or there would be nothing for the stop to keep.
    ASSERT_TRUE(runUntil([&] { return view->messages()->hasStreamingRow() && view->messages()->rowAt(1).content.size() > 0; }));
    view->setInputText(QString());
    EXPECT_TRUE(view->sendEnabled());  // stop stays pressable with an empty field
    // The same call that sent the message now stops the reply, because one is being generated. The
    // test does not finish the held reply, so the stop has to end it.
    view->sendOrStop();
    settle(view->chatViewModel().shared_from_this());
    EXPECT_FALSE(view->isGenerating());
    // Compares only the start of the text, so the test does not depend on what may follow the
    // partial answer.
    EXPECT_TRUE(sortedMessages().back()->content().startsWith(QStringLiteral("Half an answer")));
}

TEST_F(MacChatViewTest, ATargetMessageIsCentredAMissingOneMovesNothingAndWithoutOneTheEndShows) {
    add(store::MessageRole::user, QStringLiteral("one"), 1);
    const auto two = add(store::MessageRole::assistant, QStringLiteral("two"), 2);
    auto view = screen(two->id());
    QSignalSpy scrolls(view.get(), &MacChatView::scrollRequested);
    // Building the screen leaves the scroll to the target undone; listShown asks for it. The
    // target was created second, so its row is 1.
    view->listShown();
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls[0][0].toInt(), 1);
    EXPECT_EQ(scrolls[0][1].value<MacChatView::ScrollAnchor>(), MacChatView::ScrollAnchor::center);

    // An id that matches no message does not fall back to the end of the chat: no scroll is
    // requested at all.
    auto other = std::make_unique<MacChatView>(thread, *context, QStringLiteral("NOT-THERE"), makeModel());
    QSignalSpy none(other.get(), &MacChatView::scrollRequested);
    other->listShown();
    EXPECT_EQ(none.size(), 0);

    // Without a target the chat opens at its latest message.
    auto plain = screen();
    QSignalSpy toEnd(plain.get(), &MacChatView::scrollRequested);
    plain->listShown();
    ASSERT_EQ(toEnd.size(), 1);
    EXPECT_EQ(toEnd[0][0].toInt(), 1);
    EXPECT_EQ(toEnd[0][1].value<MacChatView::ScrollAnchor>(), MacChatView::ScrollAnchor::bottom);
}

// Made, the screen parses the texts of the rows its list shows first into the blocks cache, off
// the main thread: the last four, or the four around its target.
// The meter's estimate is measured on a worker while the screen is made: read at once, after the
// worker, or after a message changed meanwhile, it is the count of the messages as they stand.
TEST_F(MacChatViewTest, TheContextEstimateMeasuredWhileTheScreenIsMadeIsTheCountOfTheMessagesAsTheyStand) {
    std::vector<std::shared_ptr<store::ChatMessage>> added;
    // The texts repeat their sentence one to seven times (1 + i % 7), so messages differ in length
    // and a skipped or doubled one is likely to change the total. Seconds 1 to 40 keep them in
    // creation order.
    for (int i = 0; i < 40; ++i)
        added.push_back(add(i % 2 ? store::MessageRole::assistant : store::MessageRole::user,
                            QStringLiteral("Message %1: ").arg(i) + QStringLiteral("scale the values and keep their order. ").repeated(1 + i % 7),
                            i + 1));
    // The reference value, recounted from the thread's current messages on each call, so it
    // follows later edits.
    const auto counted = [&] { return chat::estimatedTokenCount(thread->allMessages(), thread->systemPrompt(), QString()); };
    const qint64 before = counted();
    {
        auto view = screen();
        // The worker may or may not be done at this point; the answer must be the full count
        // either way.
        EXPECT_EQ(view->chatViewModel().estimatedTokenCount(), before) << "asked at once";
    }
    {
        auto view = screen();
        // Running the event loop for 200 ms gives the worker time to finish and hand over its
        // result before the first question.
        pellix::test::spinFor(std::chrono::milliseconds(200));
        EXPECT_EQ(view->chatViewModel().estimatedTokenCount(), before) << "asked after the worker";
    }
    {
        auto view = screen();
        pellix::test::spinFor(std::chrono::milliseconds(200));
        // Changes a message after the worker had time to measure it and before anyone has asked.
        // An estimate kept from the worker without a check would still return the old count.
        added[7]->setContent(added[7]->content() + QStringLiteral(" And a much longer ending to it.").repeated(20));
        const qint64 after = counted();
        // Makes sure the edit raised the count; if both were equal, the next check would pass with
        // a stale estimate too.
        ASSERT_GT(after, before);
        EXPECT_EQ(view->chatViewModel().estimatedTokenCount(), after) << "a message changed before the first estimate";
    }
}

TEST_F(MacChatViewTest, TheRowsAChatOpensOnAreParsedIntoTheBlocksCacheWhileItsScreenIsMade) {
    std::vector<QString> texts;
    for (int i = 0; i < 10; ++i) {
        texts.push_back(QStringLiteral("Reply %1 with **bold** text and `code`.").arg(i));
        add(i % 2 ? store::MessageRole::assistant : store::MessageRole::user, texts.back(), i + 1);
    }
    // Looks up the ten texts and returns the rows that have blocks in the cache. This works
    // because the number in each text makes it unique.
    const auto cachedRows = [&](const std::shared_ptr<chatviews::ChatMarkdownBlockCache> &cache) {
        std::vector<int> rows;
        for (int i = 0; i < 10; ++i)
            if (cache->blocks(texts[size_t(i)])) rows.push_back(i);
        return rows;
    };
    struct Case {
        std::optional<QString> target;
        std::vector<int> rows;
    };
    // The id of row 5. The expected rows 3 to 6 are two before the target, the target itself and
    // one after it.
    const auto middle = sortedMessages()[5]->id();
    for (const auto &[target, rows] : {Case{std::nullopt, {6, 7, 8, 9}}, Case{middle, {3, 4, 5, 6}}}) {
        chatwindow::ChatScreenServices services;
        // The test keeps its own pointer to the cache it passes in, so it can see what the screen
        // puts there.
        services.markdownBlocks = std::make_shared<chatviews::ChatMarkdownBlockCache>();
        // Nothing calls listShown on this screen, so blocks found in the cache come from making
        // the screen alone.
        MacChatView view(thread, *context, target, makeModel(), services);
        EXPECT_TRUE(runUntil([&] { return cachedRows(services.markdownBlocks) == rows; })) << target.value_or("the end").toStdString();
        // Four entries in total: the screen cached no further text that the lookup by row would
        // miss.
        EXPECT_EQ(services.markdownBlocks->count(), 4);
    }
}

TEST_F(MacChatViewTest, ChosenFilesBecomeAttachmentsWhileTheButtonShowsProgress) {
    auto view = screen();
    QFile small(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.write("hello");
    small.close();
    QFile big(dir.filePath(QStringLiteral("big.mov")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize gives the file its 26,214,400 bytes without writing them one by one, which is enough
    // to pass the 20 MB limit.
    ASSERT_TRUE(big.resize(25 * 1'048'576));
    big.close();

    view->importAttachments({});  // a cancelled panel changes nothing
    EXPECT_FALSE(view->isProcessingAttachments());
    view->importAttachments({small.fileName(), big.fileName()});
    // Checked before the event loop runs again: the flag must be set within the call itself, or
    // the button would stay pressable while the files are still being read.
    EXPECT_TRUE(view->isProcessingAttachments());
    EXPECT_TRUE(view->sendShowsProgress());
    EXPECT_FALSE(view->sendEnabled());
    ASSERT_TRUE(runUntil([&] { return !view->isProcessingAttachments(); }));
    // The file that is too large is skipped with a message and does not stop the other from being
    // attached.
    EXPECT_EQ(view->attachmentCount(), 1);
    EXPECT_EQ(view->chatViewModel().attachments().front().fileName, QStringLiteral("notes.txt"));
    EXPECT_EQ(view->fileImportErrorMessage(), QStringLiteral("Skipped big.mov \u2014 files must be 20 MB or smaller."));
    EXPECT_TRUE(view->sendEnabled());  // an attachment alone can be sent
    // With the attachment gone and no text in the field there is nothing left to send, so the
    // button is disabled again.
    view->removeAttachment(0);
    EXPECT_EQ(view->attachmentCount(), 0);
    EXPECT_FALSE(view->sendEnabled());
}

TEST_F(MacChatViewTest, TheContextWindowMenuOverridesAndResets) {
    auto view = screen();
    // Read from the view model and not written as a number, so the checks below do not depend on
    // which model the fixture selects.
    const qint64 modelDefault = view->chatViewModel().defaultContextWindowForCurrentModel();
    const auto menu = view->contextWindowMenu();
    ASSERT_EQ(menu.size(), 9);  // not "local": 4K to 1M
    int defaults = 0, current = 0;
    for (const auto &row : menu) {
        const auto m = row.toMap();
        if (m["isDefault"].toBool()) {
            ++defaults;
            EXPECT_TRUE(m["label"].toString().endsWith(QStringLiteral(" (Model Default)")));
        }
        // A bool adds 0 or 1, so this counts the rows marked as current.
        current += m["isCurrent"].toBool();
    }
    // Zero is allowed because a model's own window need not be among the sizes on offer: the
    // 128,000 used further down is not, the nearest choice being 131,072.
    EXPECT_LE(defaults, 1);
    EXPECT_EQ(current, defaults);  // with no override the window in force is the default
    EXPECT_FALSE(view->isContextOverridden());

    // The second argument tells whether the chosen size is the model's default. The check that
    // follows expects an override, so it relies on the default being some other size than 8192.
    view->setContextWindow(8192, 8192 == modelDefault);
    EXPECT_TRUE(view->isContextOverridden());
    EXPECT_EQ(view->chatViewModel().effectiveContextWindow(), 8192);
    // 8192 is 8.192 thousand, shown with one decimal as 8.2K. The meter text ends with the same
    // form.
    EXPECT_EQ(view->contextWindowText(), QStringLiteral("8.2K"));
    EXPECT_TRUE(view->contextMeterText().endsWith(QStringLiteral(" / 8.2K")));
    view->resetContextWindow();
    EXPECT_FALSE(thread->contextWindowOverride());
    // With the flag set, the size is not stored on the thread, so the chat goes on following the
    // default of whichever model is selected. The switch to another model below depends on that.
    view->setContextWindow(modelDefault, true);  // the default stores no override
    EXPECT_FALSE(thread->contextWindowOverride());
    EXPECT_TRUE(view->resetContextWindowText().startsWith(QStringLiteral("Reset to Model Default (")));

    // One way to write a window: a 128,000-token model reads 128K here as in the chat's settings.
    thread->setSelectedProviderId(QStringLiteral("openai"));
    thread->setSelectedModel(QStringLiteral("gpt-4o"));
    // Stops here if the default differs, since both texts below are built from it.
    ASSERT_EQ(view->chatViewModel().defaultContextWindowForCurrentModel(), 128'000);
    EXPECT_EQ(view->contextWindowText(), QStringLiteral("128K"));
    EXPECT_EQ(view->resetContextWindowText(), QStringLiteral("Reset to Model Default (128K)"));
}

TEST_F(MacChatViewTest, TheRelatedCardOffersTheNotesAndSkipOnlyHidesIt) {
    // Gives the memory search one result, with a similarity of 0.8 and a source agent; the card
    // turns these into "via Researcher" and "80% Match".
    memory->results = {chat::MemorySearchResult{QStringLiteral("M1"), QStringLiteral("Likes tea"), 0.8,
                                                QStringLiteral("Researcher")}};
    auto view = screen();
    QSignalSpy related(view.get(), &MacChatView::relatedChanged);
    view->setInputText(QStringLiteral("first message"));
    view->sendOrStop();
    ASSERT_TRUE(runUntil([&] { return view->showRelatedCard(); }));
    EXPECT_GE(related.size(), 1);
    ASSERT_EQ(view->relatedRows().size(), 1);
    EXPECT_EQ(view->relatedRows()[0].toMap()["sourceLine"].toString(), QStringLiteral("via Researcher \u2022 80% Match"));
    // The reply has to be finished before the messages are counted, or its arrival could change
    // the number and be taken for an effect of the dismissal.
    settle(view->chatViewModel().shared_from_this());
    const auto before = thread->messages().size();
    view->dismissRelatedCard();
    EXPECT_FALSE(view->showRelatedCard());
    // Hiding the card is a matter of the screen only: it neither adds a message to the chat nor
    // removes one.
    EXPECT_EQ(thread->messages().size(), before);
}

}  // namespace

// Compares two counts: how often the engine updates its streaming message and how often the list
// reports a changed row. The row may skip states in between but has to end on the full text.
TEST_F(MacChatViewTest, TextStreamingWithinOneFrameChangesTheRowOnce) {
    client->replies.push_back({{}, nullptr, true});  // held open: the test feeds it
    auto view = screen();
    view->setInputText(QStringLiteral("Count"));
    view->sendOrStop();
    ASSERT_TRUE(runUntil([&] { return view->messages()->hasStreamingRow() && !client->held.empty(); }));
    feed(QStringLiteral("0 "));
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).content == QLatin1String("0 "); }));

    int engineUpdates = 0;
    // Connected after "0 " has arrived, as is the spy on the row, so both counts cover the twenty
    // pieces only.
    QObject::connect(&view->chatViewModel(), &chat::ChatViewModel::activeStreamingMessageChanged, view.get(),
                     [&] { ++engineUpdates; });
    QSignalSpy rowChanges(view->messages(), &QAbstractItemModel::dataChanged);
    // Twenty pieces the engine passes on one by one, all within a few milliseconds.
    QString expected = QStringLiteral("0 ");
    // Each reaches the engine before the next is sent: the engine's clock moves only with them.
    const auto engineShows = [&](const QString &text) {
        // There may be no streaming message at the moment, so it is tested before its content is
        // read.
        const auto &streaming = view->chatViewModel().activeStreamingMessage();
        return streaming && streaming->content == text;
    };
    for (int i = 1; i <= 20; ++i) {
        // Each feed moves the engine's clock by 200 ms, past its 150 ms limit, so the engine has
        // no reason to merge pieces. Any merging seen below is done between engine and row.
        feed(QString::number(i) + QLatin1Char(' '));
        expected += QString::number(i) + QLatin1Char(' ');
        // Waits for the engine and not for the row; waiting for the row would force one row change
        // per piece and defeat the test.
        ASSERT_TRUE(runUntil([&] { return engineShows(expected); }));
    }
    ASSERT_TRUE(runUntil([&] { return view->messages()->rowAt(1).content == expected; }));
    // Without enough engine updates the next comparison would mean little.
    EXPECT_GE(engineUpdates, 10);
    // With twenty updates this allows at most nine row changes. The bound is loose, so a slow
    // machine that spreads the pieces over several frames still has some room.
    EXPECT_LT(rowChanges.size(), engineUpdates / 2);
    EXPECT_GE(rowChanges.size(), 1);
}

TEST_F(MacChatViewTest, AServerAddedOrEditedWhileTheScreenIsOpenIsTheOneSentTo) {
    auto view = screen();
    // Added in Settings after the screen opened, then picked in the screen's own picker.
    auto server = store::CustomProvider::make();
    server->setId(QStringLiteral("my-server"));
    server->setName(QStringLiteral("My server"));
    server->setBaseURL(QStringLiteral("http://127.0.0.1:8080/v1"));
    context->insert(server);
    ASSERT_TRUE(context->save().has_value());
    // The picker gets the id of a server that did not exist when the screen was made, so it must
    // be looked up in the store now and not in a list read at the start.
    view->modelPicker()->selectPickerModel(QStringLiteral("my-server"), QStringLiteral("tiny"));
    (void)view->chatViewModel().makeClient();
    // Calling back() on an empty list is undefined, so the test stops here if no client was asked
    // for.
    ASSERT_FALSE(factoryCalls.empty());
    EXPECT_EQ(factoryCalls.back(), std::make_pair(QStringLiteral("my-server"),
                                                  std::optional<QString>(QStringLiteral("http://127.0.0.1:8080/v1"))));

    // Its address changed in Settings: the next message goes to the new one.
    server->setBaseURL(QStringLiteral("http://127.0.0.1:9090/v1"));
    // Only the stored address changes; the picker is not used again. The send below must read the
    // server anew.
    ASSERT_TRUE(context->save().has_value());
    view->setInputText(QStringLiteral("Hello"));
    view->sendOrStop();
    settle(view->chatViewModel().shared_from_this());
    // The last factory call must carry the changed address. A client or address kept from the
    // first call would still point to the old port.
    EXPECT_EQ(factoryCalls.back().second, std::optional<QString>(QStringLiteral("http://127.0.0.1:9090/v1")));
}
