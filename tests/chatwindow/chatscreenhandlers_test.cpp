// The screen's banners, chips, consent sheet, kill switch and hand-offs, over a real view
// model, loaded offscreen where the screen shows them.
#include "Pellix_Mac/chatwindow/chatscreenhandlers.h"

#include "Pellix_Mac/shell/agentsdrafthandoff.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "chat/chatvmsupport.h"
#include "chatscreenwindow.h"
#include "guisupport/fieldface.h"
#include "store/knowledgebase.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat::test;
using namespace pellix::chatwindow::test;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;

namespace {

// Each test builds its screen as a local, so the screen is gone before the notification centre and
// the draft hand-off it points to. Those two stay reachable here so that a test can post to the
// one or fill the other behind the screen's back, as the rest of the app would.
class ChatScreenHandlersTest : public ChatVMFixture {
protected:
    // Reads the fixture's consent manager at the moment of the call, so a test that swaps it must
    // do so first. A test that needs a prepared view model passes its own; otherwise makeModel()
    // supplies a new one over the same thread.
    std::unique_ptr<MacChatView> screen(std::shared_ptr<chat::ChatViewModel> model = nullptr) {
        chatwindow::ChatScreenServices s;
        s.consent = consent;
        s.center = &center;
        s.draftHandoff = &drafts;
        return std::make_unique<MacChatView>(thread, *context, std::nullopt, model ? model : makeModel(), s);
    }
    // Emits the item's clicked signal by name, without a mouse event, so position and hit testing
    // play no part; the item must still be visible. A failed ASSERT leaves only this helper, and
    // the calling test carries on with its own checks.
    void click(QQuickItem *root, const QString &name) {
        auto *item = findVisible(root, name);
        ASSERT_TRUE(item) << name.toStdString();
        QMetaObject::invokeMethod(item, "clicked");
    }

    shell::AppNotificationCenter center;
    // Built from the centre, so it must stay declared after it: members are initialised in the
    // order of declaration.
    shell::AgentsDraftHandoff drafts{center};
    design::PelTheme theme{nullptr, nullptr};
};

}  // namespace

TEST_F(ChatScreenHandlersTest, SuggestedRepliesAndTheCompactionNoticeShowAndAnswerOnScreen) {
    auto model = makeModel();
    model->setSuggestedReplies({QStringLiteral("Tell me more"), QStringLiteral("Thanks!")});
    model->setCompactionNotice(QStringLiteral("Earlier messages were summarised to fit the context window."));
    auto view = screen(model);
    ScreenWindow window(theme, *view);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    // Indexes start at zero, so this is the chip for "Thanks!", the second of the two replies set
    // above. The scene may take a few turns of the event loop to create it.
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("suggested-reply-1")) != nullptr; }));
    ASSERT_TRUE(findVisible(root, QStringLiteral("compaction-banner")));
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-suggestions-compaction.png"))));

    // The notice's dismissal clears it in the engine; the banner goes.
    Q_EMIT view->handlers()->compaction()->dismissNotice();
    // The engine's value is checked at once because the signal is handled directly; the banner's
    // removal from the scene is waited for on the next line.
    EXPECT_FALSE(model->compactionNotice().has_value());
    EXPECT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("compaction-banner")) == nullptr; }));

    // A chip sends its text and the chips go.
    click(root, QStringLiteral("suggested-reply-0"));
    // Checked before settle(), so it is the click that clears the chips and not the arrival of the
    // reply.
    EXPECT_TRUE(model->suggestedReplies().isEmpty());
    settle(model);
    const auto messages = sortedMessages();
    // Must be fatal: front() on an empty vector is undefined.
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages.front()->content(), QStringLiteral("Tell me more"));
    EXPECT_FALSE(client->requests.empty());
    EXPECT_FALSE(findVisible(root, QStringLiteral("suggested-reply-0")));
}

TEST_F(ChatScreenHandlersTest, TheConsentSheetDeclinedKeepsTheInputAndAcceptedSendsItOnce) {
    // Cloud use not yet agreed to: the send is held for the sheet.
    consent = std::make_shared<budget::AIConsentManager>(std::make_shared<platform::InMemoryDefaults>(),
                                                         [](const QString &) { return false; },
                                                         std::make_shared<budget::NoIncludedConsentGate>(), clock);
    // Has to come after the manager is replaced, since the screen is handed whichever one the
    // fixture holds at this point.
    auto view = screen();
    auto &model = view->chatViewModel();
    ScreenWindow window(theme, *view);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    // The search starts at the window's content item, the parent of the root object, so that a
    // sheet laid over the screen beside the root is found too.
    QQuickItem *content = window.view.contentItem();
    view->setInputText(QStringLiteral("Hello cloud"));
    view->sendOrStop();
    ASSERT_TRUE(runUntil([&] { return findVisible(content, QStringLiteral("ai-consent-view")) != nullptr; }));
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-consent-sheet.png"))));

    // The sheet's answers reach the view model straight from the screen.
    auto *sheet = findVisible(content, QStringLiteral("ai-consent-view"));
    ASSERT_TRUE(sheet);
    // invokeMethod returns false when the sheet has no such signal, so a renamed signal fails here
    // and not in a later check.
    ASSERT_TRUE(QMetaObject::invokeMethod(sheet, "declined"));
    EXPECT_FALSE(model.showConsentSheet());
    EXPECT_EQ(model.inputText(), QStringLiteral("Hello cloud"));
    // Together with the kept input this shows that declining neither loses the text nor lets a
    // request out.
    EXPECT_TRUE(client->requests.empty());
    EXPECT_TRUE(runUntil([&] { return findVisible(content, QStringLiteral("ai-consent-view")) == nullptr; }));

    // The text is not typed again: this second attempt works only because declining left it in the
    // input.
    view->sendOrStop();
    ASSERT_TRUE(runUntil([&] { return model.showConsentSheet(); }));
    // The first sheet may have been destroyed when it closed, so its pointer is dropped and the
    // wait below assigns the one now on screen.
    sheet = nullptr;
    ASSERT_TRUE(runUntil([&] { return (sheet = findVisible(content, QStringLiteral("ai-consent-view"))) != nullptr; }));
    ASSERT_TRUE(QMetaObject::invokeMethod(sheet, "accepted"));
    EXPECT_TRUE(consent->hasConsented());
    settle(model.shared_from_this());
    EXPECT_FALSE(model.showConsentSheet());
    // Counts user messages alone, because the reply is in the same list. One means that the
    // declined attempt stored nothing and that the accepted one was not sent twice; a leftover
    // from the first attempt would make it two.
    int sent = 0;
    for (const auto &m : sortedMessages())
        if (m->role() == store::MessageRole::user) {
            ++sent;
            EXPECT_EQ(m->content(), QStringLiteral("Hello cloud"));
        }
    EXPECT_EQ(sent, 1);
}

TEST_F(ChatScreenHandlersTest, TheKillSwitchStopsARunningReplyAndIsIgnoredOtherwise) {
    auto view = screen();
    auto &model = view->chatViewModel();
    center.post(shell::AppNotifications::computerUseKillSwitch);  // nothing runs: nothing happens
    EXPECT_FALSE(model.isGenerating());
    EXPECT_TRUE(thread->messages().isEmpty());

    // The last field holds the reply open. It would not end by itself, so when generating stops
    // below, the kill switch is the cause.
    client->replies.push_back({{}, nullptr, true});
    view->setInputText(QStringLiteral("Work on it"));
    view->sendOrStop();
    // Waits for both conditions: the model can count as generating before the client has received
    // the request, and the switch should hit a reply that is really under way.
    ASSERT_TRUE(runUntil([&] { return model.isGenerating() && !client->held.empty(); }));
    center.post(shell::AppNotifications::computerUseKillSwitch);
    EXPECT_TRUE(runUntil([&] { return !model.isGenerating(); }));
}

TEST_F(ChatScreenHandlersTest, ACloudAgentsDraftFillsTheInputOnceWhenTheScreenIsShown) {
    // The draft is requested and then claimed for this thread before any screen exists, so the
    // screen has to pick it up by itself when it is shown.
    drafts.request(QStringLiteral("Draft from the agent"));
    drafts.claim(thread->id());
    auto view = screen();
    ScreenWindow window(theme, *view);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    // Checked at both ends: the view's own text here, then the text property of the QML field,
    // which shows that the binding carried it across.
    EXPECT_EQ(view->inputText(), QStringLiteral("Draft from the agent"));
    EXPECT_EQ(findItem(window.view.rootObject(), QStringLiteral("message-field"))->property("text").toString(),
              QStringLiteral("Draft from the agent"));

    // Empties the input first, so that a draft handed over a second time would show up as text.
    view->setInputText(QString());
    view->handlers()->applyPendingHandOffs();  // taken already
    EXPECT_TRUE(view->inputText().isEmpty());
}

TEST_F(ChatScreenHandlersTest, ANarrowWindowPutsTheMessageFieldOnItsOwnLineAboveTheButtons) {
    auto view = screen();
    ScreenWindow window(theme, *view);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    auto *box = findItem(root, QStringLiteral("message-field-box"));
    auto *send = findItem(root, QStringLiteral("send-button"));
    auto *attach = findItem(root, QStringLiteral("attach-button"));
    ASSERT_TRUE(box && send && attach);
    // The three items may have different parents, so their rectangles are compared in scene
    // coordinates.
    auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };

    // Wide: one line, the field between the buttons and at least 220 wide.
    pellix::test::spinFor(std::chrono::milliseconds(50));
    EXPECT_GE(box->width(), 220);
    // Compares centres and not tops, since the field and the button may differ in height; two
    // units of slack absorb rounding.
    EXPECT_NEAR(sceneRect(box).center().y(), sceneRect(send).center().y(), 2.0);
    EXPECT_LT(sceneRect(attach).right(), sceneRect(box).left());

    // Narrow: the field on top, the buttons on the line below it.
    window.view.resize(260, 720);
    // The new layout follows the resize after some event processing. At 260 wide, a field of 220
    // would leave 40 for all the buttons, so they have to move below it.
    ASSERT_TRUE(runUntil([&] { return sceneRect(send).top() >= sceneRect(box).bottom(); }));
    EXPECT_GE(sceneRect(attach).top(), sceneRect(box).bottom());
    // The buttons keep their left-to-right order on the lower line.
    EXPECT_GT(sceneRect(send).left(), sceneRect(attach).right());
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-composer-narrow.png"))));
}

// The empty message field shows its placeholder on its face in either appearance.
TEST_F(ChatScreenHandlersTest, TheMessageFieldsPlaceholderReadsInBothAppearances) {
    auto view = screen();
    ScreenWindow window(theme, *view);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *field = findVisible(window.view.rootObject(), QStringLiteral("message-field"));
    QQuickItem *box = findVisible(window.view.rootObject(), QStringLiteral("message-field-box"));
    ASSERT_TRUE(field && box);
    ASSERT_TRUE(field->property("text").toString().isEmpty());
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        // Gives the new colours time to be drawn before the window is grabbed.
        pellix::test::spinFor(std::chrono::milliseconds(100));
        const QImage shot = window.view.grabWindow();
        EXPECT_TRUE(shot.save(shotPath(QStringLiteral("chat-composer-%1.png").arg(QString::fromLatin1(scheme)))));
        // The box's rectangle, mapped to the scene, picks out the pixels of the grab that belong
        // to the field.
        const auto look = pellix::test::fieldFace(shot, box->mapRectToScene(box->boundingRect()));
        // Both sides must agree: a face of grey 30 under "dark" gives true and true, one of 240
        // under "light" gives false and false. A face that ignored the scheme would fail in one of
        // the two rounds.
        EXPECT_EQ(look.face < 128, std::string_view(scheme) == "dark") << scheme;
        EXPECT_GT(look.ink, 90) << scheme << ": the placeholder stands " << look.ink << " greys off the face";
    }
}

TEST_F(ChatScreenHandlersTest, ASendOverTheMonthlyCapShowsTheBudgetBannerWhoseRaiseSendsIt) {
    // A cap of 5 with 6 already spent puts the very first send over the limit.
    defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 5.0);
    spend->spent = 6.0;
    auto view = screen();
    auto &model = view->chatViewModel();
    ScreenWindow window(theme, *view);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    // Being over the cap shows nothing by itself; the banner waits for an attempt to send.
    EXPECT_FALSE(findVisible(root, QStringLiteral("budget-block-banner")));
    view->setInputText(QStringLiteral("keep me"));
    view->sendOrStop();
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("budget-block-banner")) != nullptr; }));
    // The blocked send has not reached the thread, so the message found after the raise comes from
    // the raise.
    EXPECT_TRUE(thread->messages().isEmpty());
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-budget-banner.png"))));

    // One click both lifts the cap and sends the held text; the test does not call sendOrStop()
    // again.
    click(root, QStringLiteral("budget-raise-cap"));
    EXPECT_TRUE(model.isBudgetCapRaised());
    settle(model.shared_from_this());
    ASSERT_FALSE(sortedMessages().empty());
    EXPECT_EQ(sortedMessages().front()->content(), QStringLiteral("keep me"));
    EXPECT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("budget-block-banner")) == nullptr; }));
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-budget-raised.png"))));
}

TEST_F(ChatScreenHandlersTest, TheLastAnswersKnowledgeSourcesShowOnceItIsWritten) {
    // The chat's knowledge base answers with two excerpts, one under the relevance floor.
    struct OneBase final : chat::KnowledgeServices {
        // The same id is given to the stored base below, so the selection points to a record that
        // exists.
        std::optional<QString> selectedKnowledgeBaseId(const QString &) const override { return QStringLiteral("KB1"); }
        // Ignores the query and finishes without suspending. Of the two scores, 0.92 passes the
        // relevance floor and 0.01 does not, so one source is expected and "unrelated.txt" must
        // not appear.
        QCoro::Task<std::vector<chat::KnowledgeSearchResult>> search(QString, QString, QString, int,
                                                                     QPointer<store::ModelContext>,
                                                                     std::stop_token) override {
            co_return std::vector<chat::KnowledgeSearchResult>{
                {QStringLiteral("handbook.pdf"), QStringLiteral("Holidays are 25 days."), 0, 0.92f},
                {QStringLiteral("unrelated.txt"), QStringLiteral("Nothing."), 0, 0.01f}};
        }
    };
    auto base = store::KnowledgeBase::make();
    base->setId(QStringLiteral("KB1"));
    base->setName(QStringLiteral("Handbook"));
    context->insert(base);
    ASSERT_TRUE(context->save().has_value());
    // The knowledge service is set before the view model is made from these services, so that the
    // model has it from its first send.
    auto s = services();
    s->knowledge = std::make_shared<OneBase>();
    auto view = screen(chat::ChatViewModel::make(thread, s, *context));
    ScreenWindow window(theme, *view);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    view->setInputText(QStringLiteral("How many holidays?"));
    view->sendOrStop();
    // The sources belong to a finished answer, so they are read after the reply has settled.
    settle(view->chatViewModel().shared_from_this());
    EXPECT_EQ(view->handlers()->knowledgeSources(), QStringList{QStringLiteral("handbook.pdf")});
    ASSERT_EQ(view->handlers()->knowledgeRow()->chips().size(), 1);
    EXPECT_EQ(view->handlers()->knowledgeRow()->chips().front().toMap().value("symbol"), "doc.richtext");
    ASSERT_TRUE(runUntil([&] { return findVisible(window.view.rootObject(), QStringLiteral("knowledge-sources")) != nullptr; }));
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-knowledge-sources.png"))));
}
