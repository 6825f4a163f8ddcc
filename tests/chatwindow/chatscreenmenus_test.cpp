// The chat screen's rows, menus and dialogs in QML, offscreen: pictures decoded into their
// rows, the reply header and bookmark, the row's menu branching into a new chat, the Copy
// confirmation, the More and Tools menus switching a server on, and the ask-first dialog.
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "chat/chatvmsupport.h"
#include "chatwindow/chatscreenfixture.h"
#include "chatwindow/chatscreenwindow.h"
#include "memory/memorychatactions.h"
#include "memory/memorypolicy.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "text/textutil.h"
#include "support/qtprinters.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat::test;
using namespace pellix::chatwindow::test;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;
using namespace std::chrono_literals;

namespace {

// Draws a sky with a hill and returns it as Base64 JPEG, the form in which the attachments and
// inline images of these tests carry their data. Real picture bytes are needed because the rows
// decode them.
QString photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
    sky.setColorAt(1, QColor(0xf5, 0xc2, 0x6b));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0x2e, 0x5e, 0x3a));
    // The ellipse is centred on the bottom edge, so its upper half is what shows. For 600 by 400
    // the centre is (300, 400) and the radii are 300 and 133, which puts the hilltop at y = 267.
    painter.drawEllipse(QPoint(width / 2, height), width / 2, height / 3);
    // The painter must let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return QString::fromLatin1(bytes.toBase64());
}

// Adds ways to reach menus, which are plain objects and not visual items, so the searches through
// the item tree do not find them. The helpers look by object name and fire signals directly; the
// menus still open and close in their own time, which is why openings are waited for.
class ChatScreenMenus : public ChatScreenFixture {
protected:
    static QObject *child(QObject *root, const QString &name) { return root->findChild<QObject *>(name); }
    // The entry the menu holds now: entries of an earlier opening may linger unparented from it.
    static void trigger(QObject *menu, const QString &itemName) {
        QObject *item = nullptr;
        // Several entries can share a name, so the one whose menu property points back to this
        // menu is taken. Without that test a stale entry could be fired and nothing would seem to
        // happen.
        for (auto *candidate : menu->findChildren<QObject *>(itemName))
            if (candidate->property("menu").value<QObject *>() == menu) item = candidate;
        ASSERT_TRUE(item) << itemName.toStdString();
        QMetaObject::invokeMethod(item, "triggered");
    }
    // Chooses a submenu's entry in the More menu; the submenu once it is open, else nothing.
    static QObject *openSubmenu(QObject *root, QObject *moreMenu, const QString &which) {
        trigger(moreMenu, QStringLiteral("menu-") + which);
        QObject *submenu = nullptr;
        // The submenu is looked up again in each round, because it may not exist until its entry
        // has been chosen.
        const bool opened = runUntil([&] {
            submenu = child(root, QStringLiteral("chat-menu-") + which);
            return submenu && submenu->property("opened").toBool();
        });
        pellix::test::spinFor(std::chrono::milliseconds(100));  // laid out for the screenshot
        // A submenu that never opened comes back as null, so the caller's ASSERT stops the test
        // there.
        return opened ? submenu : nullptr;
    }
};

// Every visible item of that name below root (a picture shown twice would count twice).
int visibleCount(QQuickItem *root, const QString &name) {
    // A hidden item ends the search of its whole branch, so a copy inside a hidden row is not
    // counted.
    if (!root->isVisible()) return 0;
    int n = root->objectName() == name ? 1 : 0;
    for (auto *child : root->childItems()) n += visibleCount(child, name);
    return n;
}

TEST_F(ChatScreenMenus, TheStreamingRowShowsItsReasoningThenItsPicturesThenItsTextAndTheSavedRowTakesThemOver) {
    client->replies.push_back({{}, nullptr, true});  // held open: the test feeds it
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    screen.setInputText(QStringLiteral("Paint me a hill at dusk"));
    screen.sendOrStop();
    ASSERT_TRUE(runUntil([&] { return !client->held.empty(); }));
    // The engine shows what arrived at most every 150 ms of its clock.
    auto *list = screen.messages();
    // Moves the test clock 200 ms, past the 150 ms limit, so that each event is shown and not held
    // back. It then waits until the streaming row, at index 1 behind the user's message at index
    // 0, satisfies the given check, and returns false if it never does.
    const auto feed = [&](const llm::LLMEvent &event, auto shown) {
        clock->advance(200ms);
        client->held.front().send(event);
        return runUntil([&] { return list->hasStreamingRow() && shown(list->rowAt(1)); });
    };
    // Pictures first, on their own. The second is bytes that are no picture: it keeps its
    // placeholder and the row stays whole.
    llm::LLMEvent pictures;
    // The second entry is valid Base64, so its text decodes, but the bytes are no image. The
    // failure therefore comes at the picture decoding step.
    pictures.extra().inlineImages =
        std::vector{llm::InlineImage{QStringLiteral("image/jpeg"), photo(600, 400)},
                    llm::InlineImage{QStringLiteral("image/png"), QString::fromLatin1(QByteArray("no picture").toBase64())}};
    ASSERT_TRUE(feed(pictures, [](const auto &r) { return r.inlineImages.size() == 2; }));
    // The ids are given to the pictures on arrival, so the item names have to be built from the
    // row. The same names are used for the saved row later, which shows that the ids survive the
    // change from streaming to stored.
    const QVariantList shown = list->rowAt(1).inlineImages;
    ASSERT_EQ(shown.size(), 2);
    const QString good = QStringLiteral("attachment-image-") + shown[0].toMap().value("id").toString();
    const QString bad = QStringLiteral("attachment-image-") + shown[1].toMap().value("id").toString();
    QQuickItem *row = nullptr;
    // The row is fetched afresh in each round, as an update may replace the item behind it.
    ASSERT_TRUE(runUntil([&] {
        row = findVisible(root, QStringLiteral("streaming-row"));
        return row && findVisible(row, good) && findVisible(row, bad);
    }));
    EXPECT_FALSE(findVisible(row, QStringLiteral("typing-indicator"))) << "pictures alone are something to show";
    EXPECT_TRUE(window.loaded.any(QStringLiteral("StreamingMessageRow.qml")));
    // With no text yet, the text item must not stand there empty and take up room.
    EXPECT_FALSE(findVisible(row, QStringLiteral("streaming-text")));
    // The reasoning that comes after them still goes above them.
    ASSERT_TRUE(feed(FakeClient::text(QStringLiteral("<think>A green hill, an evening sky.</think>")),
                     [](const auto &r) { return !r.thinking.isEmpty(); }));
    // The row's content keeps the Markdown marks; rendering them is left to the item.
    ASSERT_TRUE(feed(FakeClient::text(QStringLiteral("Here is **your hill**.")),
                     [](const auto &r) { return r.content.endsWith(u"**your hill**."); }));
    // Decoding runs apart from the row's update, so the wait covers both the decoded picture and
    // the text, with a longer limit of ten seconds.
    ASSERT_TRUE(runUntil([&] {
        row = findVisible(root, QStringLiteral("streaming-row"));
        auto *picture = row ? findVisible(row, good) : nullptr;
        return picture && picture->property("decoded").toBool() && findVisible(row, QStringLiteral("streaming-text"));
    }, 10s));
    pellix::test::spinFor(300ms);  // laid out
    ASSERT_TRUE(screen.isGenerating());
    QQuickItem *thinking = findVisible(row, QStringLiteral("thinking-block"));
    QQuickItem *picture = findVisible(row, good);
    QQuickItem *placeholder = findVisible(row, bad);
    QQuickItem *text = findVisible(row, QStringLiteral("streaming-text"));
    ASSERT_TRUE(thinking && picture && placeholder && text);
    // By now the good picture has been decoded, so this one has had its chance as well and remains
    // a placeholder.
    EXPECT_FALSE(placeholder->property("decoded").toBool());
    // The items can be nested at different depths, so their positions are all measured from the
    // row's own top.
    const auto top = [&](QQuickItem *item) { return item->mapToItem(row, QPointF(0, 0)).y(); };
    const auto bottom = [&](QQuickItem *item) { return top(item) + item->height(); };
    // From here each item must end before the next begins: reasoning, picture, placeholder, text.
    // This is not the order of arrival, since the pictures came first.
    EXPECT_LE(bottom(thinking), top(picture));
    EXPECT_LE(bottom(picture), top(placeholder));
    EXPECT_LE(bottom(placeholder), top(text));
    EXPECT_GT(picture->height(), 0);
    EXPECT_GT(text->height(), 0);
    // The row has to enclose its last item, or the text would run into what follows.
    EXPECT_GE(row->height(), bottom(text));
    EXPECT_FALSE(findVisible(row, QStringLiteral("typing-indicator")));
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-streaming-pictures.png"))));

    // The finished reply shows each picture once, from the saved row.
    client->held.front().send(FakeClient::stop());
    // The stop event ends the answer and finish() ends the stream; the reply is complete after
    // both.
    client->held.front().finish();
    settle(screen.chatViewModel().shared_from_this());
    // The reply is the newest message, so it is the last in sorted order.
    const auto saved = sortedMessages().back();
    ASSERT_EQ(saved->attachments().size(), 2);
    QQuickItem *savedRow = nullptr;
    ASSERT_TRUE(runUntil([&] {
        savedRow = findVisible(root, QStringLiteral("message-") + saved->id());
        auto *savedPicture = savedRow ? findVisible(savedRow, good) : nullptr;
        return savedPicture && savedPicture->property("decoded").toBool();
    }));
    EXPECT_FALSE(findVisible(root, QStringLiteral("streaming-row")));
    // A handover that left the picture in both the streaming and the saved row would count two;
    // one that lost it would count zero.
    EXPECT_EQ(visibleCount(root, good), 1);
    EXPECT_EQ(visibleCount(root, bad), 1);
    // A short wait lets late QML warnings arrive before the list is checked.
    pellix::test::spinFor(200ms);
    EXPECT_TRUE(window.warnings.isEmpty()) << window.warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-streamed-pictures-saved.png"))));
}

// The reasoning's tag and its first words can reach the row in one update: its block is made
// by the words, and must open when the row learns that it is reasoning, whichever comes first.
TEST_F(ChatScreenMenus, ReasoningThatArrivesWithItsTagOpensItsBlockUntilTheTextComes) {
    client->replies.push_back({{}, nullptr, true});
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    screen.setInputText(QStringLiteral("How many hills?"));
    screen.sendOrStop();
    ASSERT_TRUE(runUntil([&] { return !client->held.empty(); }));
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("streaming-row")) != nullptr; }));
    auto *list = screen.messages();
    // Finds the block anew on each call and gives null when either the row or the block is absent,
    // so it can be used inside a wait.
    const auto block = [&]() -> QQuickItem * {
        auto *row = findVisible(root, QStringLiteral("streaming-row"));
        return row ? findVisible(row, QStringLiteral("thinking-block")) : nullptr;
    };

    clock->advance(200ms);
    // The tag and the first words travel in one event, and the tag is left open, so the row is
    // still reasoning when the block is checked.
    client->held.front().send(FakeClient::text(QStringLiteral("<think>Counting them from the left")));
    ASSERT_TRUE(runUntil([&] { return list->hasStreamingRow() && list->rowAt(1).isThinking && block(); }));
    EXPECT_TRUE(block()->property("isExpanded").toBool());

    clock->advance(200ms);
    // Again one event does two things: it closes the reasoning and brings the first words of the
    // answer.
    client->held.front().send(FakeClient::text(QStringLiteral("</think>Three.")));
    ASSERT_TRUE(runUntil([&] { return list->hasStreamingRow() && !list->rowAt(1).content.isEmpty(); }));
    // The block has to stay in the row once the answer begins; it folds up and does not vanish.
    // This also keeps the wait below from using a null pointer.
    ASSERT_TRUE(block());
    EXPECT_TRUE(runUntil([&] { return !block()->property("isExpanded").toBool(); }));

    client->held.front().send(FakeClient::stop());
    client->held.front().finish();
    settle(screen.chatViewModel().shared_from_this());
}

TEST_F(ChatScreenMenus, RowsShowTheirPicturesAndTheirMenusAct) {
    // The title is used twice further on, in the branch's name and in the file name proposed for
    // the PDF.
    thread->setTitle(QStringLiteral("Holiday photos"));
    // The seconds 1, 2 and 3 fix the order of the messages, on which the branch's length depends.
    const auto question = add(store::MessageRole::user, QStringLiteral("What is in this picture?"), 1);
    question->setAttachments({store::ChatAttachment::make(QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"), photo(3000, 2000)),
                              store::ChatAttachment::make(QStringLiteral("notes.txt"), QStringLiteral("text/plain"), QStringLiteral("bm90ZXM="))});
    const auto reply = add(store::MessageRole::assistant, QStringLiteral("A **green hill** under an evening sky."), 2);
    reply->setProviderType(QStringLiteral("ollama"));
    reply->setProviderModel(QStringLiteral("llava:13b"));
    reply->setIsBookmarked(true);
    const auto agentReply = add(store::MessageRole::assistant, QStringLiteral("I would call it a sunset."), 3);
    agentReply->setAgentName(QStringLiteral("Researcher"));
    // Comes after the messages are complete, because add() does not save and addServers() ends
    // with a save.
    const auto search = addServers().second;

    // Declared before the screen because the callback holds a reference to it, so it must outlive
    // the screen.
    std::vector<std::shared_ptr<store::ChatThread>> opened;
    chatwindow::ChatScreenServices services;
    services.defaults = defaults;
    services.onBranch = [&](std::shared_ptr<store::ChatThread> branch) { opened.push_back(branch); };
    MacChatView screen(thread, *context, std::nullopt, makeModel(), services);
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickView &view = window.view;
    QQuickItem *root = view.rootObject();

    // The picture is decoded off the main thread into its row; the text file is not shown.
    const QString imageName = QStringLiteral("attachment-image-") + question->attachments()[0].id;
    ASSERT_TRUE(runUntil([&] {
        auto *image = findItem(root, imageName);
        return image && image->property("decoded").toBool();
    }, 10s));
    auto *image = findItem(root, imageName);
    // The source is 2000 pixels high, so this shows that the row scales a large picture down to
    // its fixed height.
    EXPECT_EQ(image->height(), 120);
    EXPECT_FALSE(findItem(root, QStringLiteral("attachment-image-") + question->attachments()[1].id));
    auto *replyRow = findVisible(root, QStringLiteral("message-") + reply->id());
    ASSERT_TRUE(replyRow);
    EXPECT_TRUE(findVisible(replyRow, QStringLiteral("reply-origin-badge")));
    EXPECT_TRUE(findVisible(replyRow, QStringLiteral("message-bookmarked")));
    auto *agentRow = findVisible(root, QStringLiteral("message-") + agentReply->id());
    ASSERT_TRUE(agentRow);
    EXPECT_TRUE(findVisible(agentRow, QStringLiteral("message-agent")));
    // A reply from an agent carries the agent's name in place of the model header.
    EXPECT_FALSE(findVisible(agentRow, QStringLiteral("message-model-header")));
    pellix::test::spinFor(300ms);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-rows.png"))));

    // Copy from the action bar confirms in place.
    auto *copy = findItem(replyRow, QStringLiteral("message-copy-") + reply->id());
    ASSERT_TRUE(copy);
    QMetaObject::invokeMethod(copy, "clicked");
    // The clipboard gets the message as stored, with the asterisks around "green hill", and not
    // the rendered text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), reply->content());
    auto *feedback = replyRow->findChild<chatwindow::CopyFeedback *>();
    ASSERT_TRUE(feedback);
    EXPECT_TRUE(feedback->showCopied());
    pellix::test::spinFor(50ms);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-copied.png"))));

    // The reply's menu (made when first opened), then Branch from Here.
    EXPECT_FALSE(child(replyRow, QStringLiteral("message-menu-") + reply->id()));
    // Asks the row itself to open its menu, which also creates it; the check before this one
    // showed that it did not exist.
    QMetaObject::invokeMethod(replyRow, "openMenu");
    QObject *rowMenu = nullptr;
    ASSERT_TRUE(runUntil([&] {
        rowMenu = child(replyRow, QStringLiteral("message-menu-") + reply->id());
        return rowMenu && rowMenu->property("opened").toBool();
    }));
    EXPECT_TRUE(child(rowMenu, QStringLiteral("message-action-regenerate")));
    // Regenerating belongs to replies and editing to the user's own messages; the edit sheet is
    // opened on the question further down.
    EXPECT_FALSE(child(rowMenu, QStringLiteral("message-action-edit")));
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-row-menu.png"))));
    trigger(rowMenu, QStringLiteral("message-action-branch"));
    // The callback has run by the time trigger() returns, so no wait is needed.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->title(), QStringLiteral("Branch: Holiday photos"));
    // The branch ends with the reply it was made from. Of three messages it takes the question and
    // that reply, and leaves the agent's later one out.
    EXPECT_EQ(opened[0]->messages().size(), 2);
    // Closed by hand, because firing an entry's signal directly is not the same as a click that
    // dismisses the menu.
    QMetaObject::invokeMethod(rowMenu, "close");

    // More, then Tools: the servers are listed and one is switched on for this chat.
    auto *more = findItem(root, QStringLiteral("chat-more-button"));
    ASSERT_TRUE(more);
    QMetaObject::invokeMethod(more, "clicked");
    QObject *moreMenu = child(root, QStringLiteral("chat-menu-more"));
    ASSERT_TRUE(moreMenu);
    ASSERT_TRUE(runUntil([&] { return moreMenu->property("opened").toBool(); }));
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-more-menu.png"))));
    QObject *toolsMenu = openSubmenu(root, moreMenu, QStringLiteral("tools"));
    ASSERT_TRUE(toolsMenu);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-tools-menu.png"))));
    trigger(toolsMenu, QStringLiteral("menu-mcpServer-") + search->id());
    // The list must hold exactly this id: "Files" was offered as well and stays off.
    EXPECT_EQ(thread->enabledMCPServers(), QStringList{search->id()});
    QMetaObject::invokeMethod(toolsMenu, "close");

    // More, then Export: the PDF is rendered, the save dialog proposes its name, and accepting
    // writes it where the user chose.
    QMetaObject::invokeMethod(more, "clicked");
    // The menu object is reused for later openings, so the pointer found the first time still
    // serves; only its opening is waited for.
    ASSERT_TRUE(runUntil([&] { return moreMenu->property("opened").toBool(); }));
    QObject *exportMenu = openSubmenu(root, moreMenu, QStringLiteral("export"));
    ASSERT_TRUE(exportMenu);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-export-menu.png"))));
    trigger(exportMenu, QStringLiteral("menu-exportPDF"));
    QObject *saveDialog = child(root, QStringLiteral("chat-export-dialog"));
    ASSERT_TRUE(saveDialog);
    // The proposed name appears once the PDF has been rendered, so this wait also covers the
    // rendering.
    ASSERT_TRUE(runUntil([&] {
        return saveDialog->property("selectedFile").toUrl().toString().endsWith(QStringLiteral("/Holiday photos.pdf"));
    }));
    const QString chosen = dir.filePath(QStringLiteral("holiday.pdf"));
    // The path is set before "accepted" is emitted, so that the handler finds the chosen file and
    // not the proposed one.
    saveDialog->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
    QMetaObject::invokeMethod(saveDialog, "accepted");  // as the panel reports the user's choice
    ASSERT_TRUE(runUntil([&] { return QFile::exists(chosen); }));
    QFile pdf(chosen);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    // A PDF begins with these five characters, so an empty file or one in another format would
    // fail here.
    EXPECT_TRUE(pdf.read(5) == "%PDF-");

    // Remember This with memory off asks first.
    thread->setUseMemory(false);
    // Goes through the row's actions by message id, without opening the menu. With memory off, the
    // message is set aside until the question is answered.
    screen.rowActions()->trigger(QStringLiteral("remember"), reply->id());
    ASSERT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("remember-turn-on")) != nullptr; }));
    pellix::test::spinFor(100ms);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-remember-ask-first.png"))));
    QMetaObject::invokeMethod(findVisible(view.contentItem(), QStringLiteral("remember-turn-on")), "clicked");
    // The one answer both turns memory on and stores the reply that was waiting; the user need not
    // ask again.
    ASSERT_TRUE(runUntil([&] { return memory->stored.size() == 1; }));
    EXPECT_TRUE(memory::MemoryPolicy::isOn(*thread));
    // No message is left waiting, so the question will not come back for this one.
    EXPECT_EQ(screen.rowActions()->rememberBlockedMessageId(), QString());

    // The chat's two saved memories: the More menu offers to delete them, and asks first.
    for (int i = 0; i < 2; ++i) {
        auto entry = store::MemoryEntry::make();
        entry->setId(text::makeUUIDString());
        entry->setContent(QStringLiteral("Likes evening walks"));
        // Ties the entry to this chat; the count behind the menu's offer goes by the thread's id.
        entry->setSourceThreadId(thread->id());
        context->insert(entry);
    }
    ASSERT_TRUE(context->save().has_value());
    QMetaObject::invokeMethod(more, "clicked");
    ASSERT_TRUE(runUntil([&] { return moreMenu->property("opened").toBool(); }));
    // Stays empty if the menu has no such entry, in which case the comparison below fails.
    QString deleteLabel;
    for (const QVariant &entry : screen.toolbar()->moreMenu())
        if (entry.toMap().value(QStringLiteral("action")) == QStringLiteral("deleteMemories"))
            deleteLabel = entry.toMap().value(QStringLiteral("label")).toString();
    // Two and not three: the reply remembered above went to the test's memory service, while the
    // count is taken from the entries in the store.
    EXPECT_EQ(deleteLabel, QStringLiteral("Delete this chat's 2 memories…"));
    // Choosing the entry only brings up the question; the deletion happens with the confirming
    // click.
    trigger(moreMenu, QStringLiteral("menu-deleteMemories"));
    ASSERT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("delete-chat-memories-confirm")) != nullptr; }));
    pellix::test::spinFor(100ms);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-delete-memories.png"))));
    QMetaObject::invokeMethod(findVisible(view.contentItem(), QStringLiteral("delete-chat-memories-confirm")), "clicked");
    // Read from the store and then from the toolbar, so that a count kept on screen after the
    // deletion would be noticed.
    EXPECT_EQ(memory::MemoryChatActions::memoryCount(thread->id(), *context), 0);
    EXPECT_EQ(screen.toolbar()->chatMemoryCount(), 0);

    // Edit and Resend opens the edit sheet with the question's text.
    screen.rowActions()->trigger(QStringLiteral("edit"), question->id());
    ASSERT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("edit-message-sheet")) != nullptr; }));
    pellix::test::spinFor(100ms);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-edit-sheet.png"))));
    // Cancels through the sheet's own object. The sheet must leave the scene and the question must
    // keep its text.
    screen.rowActions()->editSheet()->cancel();
    EXPECT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("edit-message-sheet")) == nullptr; }));
    EXPECT_EQ(question->content(), QStringLiteral("What is in this picture?"));
}

}  // namespace
