// The chat header (and its find bar) offscreen at the widths the main window gives the chat at its default size
// (1180 px) and at its minimum (900 px), light and dark: the title keeps at least its first 16
// characters, no two header items overlap, what does not fit is in the More menu, and the title
// follows the one the turn generates.
#include "Pellix_Mac/chatwindow/chatwindowsupport.h"
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "chatwindow/chatscreenfixture.h"
#include "chatwindow/chatscreenwindow.h"
#include "guisupport/fieldface.h"
#include "guisupport/finditem.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>

using namespace pellix;
using namespace pellix::chat::test;
using namespace pellix::chatwindow::test;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;

namespace {

// The main window's sidebar (194), middle column (400) and two hairlines leave the rest.
constexpr int chatWidthAt1180 = 1180 - 596;
// The first constant comes to 584 px and this one to 304 px. Both subtract the same 596, so a
// change to the side columns' widths belongs in both.
constexpr int chatWidthAt900 = 900 - 596;

// Adds nothing to ChatScreenFixture but a suite name of its own. The thread, context, client and
// makeModel() used below come from that base.
class ChatHeader : public ChatScreenFixture {};

// Collects the header's direct children that take up room, in childItems() order. Hidden and
// zero-width children are left out, since they cannot cover a neighbour. The overlap check reads
// this order as left to right.
std::vector<QQuickItem *> shownHeaderItems(QQuickItem *header) {
    std::vector<QQuickItem *> items;
    for (auto *child : header->childItems())
        if (child->isVisible() && child->width() > 0) items.push_back(child);
    return items;
}

// Names an item in a failure message together with its horizontal span in its parent's
// coordinates. An item without an object name falls back to its class name, so the message still
// points at something.
QString describe(QQuickItem *item) {
    const QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                      : item->objectName();
    return QStringLiteral("%1 [%2, %3]").arg(name).arg(item->x()).arg(item->x() + item->width());
}

}  // namespace

// Checks the fitting rule as plain arithmetic, without a window. The chip takes its width plus the
// spacing first; the optional items then cost their own width plus the spacing, in list order, out
// of what is left.
TEST(ChatHeaderFit, TheChipShrinksBeforeItGoesAndItemsFitInOrder) {
    using chatwindow::fitHeader;
    using chatwindow::HeaderFit;
    // room, chip, chip minimum, optional widths, spacing → chip width, items that fit
    struct Case {
        qreal room;
        qreal chip;
        // A width of 0 stands for an item that is not offered. It counts as fitting but takes
        // neither width nor spacing: in the third case 250 - 160 leaves 90, the two 30s cost 40
        // apiece, and the count is still 3.
        QList<qreal> optional;
        // The chip's width, 0 when the chip is dropped, and then how many optional items fit,
        // counted from the front.
        HeaderFit expected;
    };
    // The limits are inclusive. In the second case 250 - 160 leaves 90 and the first item needs
    // exactly 80 + 10, so it fits. In the fifth, 69 - 10 leaves 59, one under the chip's minimum
    // of 60, so the chip gives up its place and the item's 40 comes out of the full 69.
    const Case cases[] = {
        {500, 150, {80, 30, 30}, {150, 3}},  // all fit: 160 + 90 + 40 + 40 = 330
        {250, 150, {80, 30, 30}, {150, 1}},  // 90 left after the chip: the window chip, not the next
        {250, 150, {0, 30, 30}, {150, 3}},   // an item not offered costs nothing
        {120, 150, {80, 30}, {110, 0}},      // the chip shrinks to the room, nothing else fits
        {69, 150, {30}, {0, 1}},             // below its minimum (60 + 10) the chip goes, the next still fits
        {5, 150, {30}, {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(fitHeader(c.room, c.chip, 60, c.optional, 10), c.expected);
    }
}

// Two titles, two widths and two colour schemes make eight rounds, each with its own geometry
// checks and picture.
TEST_F(ChatHeader, TheTitleKeepsSixteenCharactersAndNoHeaderItemsOverlapAtBothWindowSizes) {
    // A long model name makes the chip ask for a lot of room, so the title has to hold its place
    // against it.
    thread->setSelectedModel(QStringLiteral("claude-3-5-sonnet-20241022-extended-preview"));
    ASSERT_TRUE(context->save().has_value());
    design::PelTheme theme(nullptr, nullptr);
    const QStringList titles{QStringLiteral("New Chat"), QStringLiteral("Planning a week in Rome with two children")};
    for (const QString &name : titles) {
        // The title is set and saved before the screen is built, so the window starts with it and
        // does not depend on an update.
        thread->setTitle(name);
        ASSERT_TRUE(context->save().has_value());
        // The screen is declared before the window that shows it, so the window is destroyed first
        // at the end of the round.
        MacChatView screen(thread, *context, std::nullopt, makeModel());
        ScreenWindow window(theme, screen);
        ASSERT_TRUE(window.ready()) << window.error().toStdString();
        QQuickItem *root = window.view.rootObject();
        QQuickItem *header = findItem(root, QStringLiteral("chat-header"));
        QQuickItem *title = findItem(root, QStringLiteral("chat-title"));
        ASSERT_TRUE(header && title);
        for (const int width : {chatWidthAt1180, chatWidthAt900}) {
            for (const char *scheme : {"light", "dark"}) {
                SCOPED_TRACE(QStringLiteral("%1 at %2, %3").arg(name).arg(width).arg(QLatin1String(scheme)).toStdString());
                theme.setColorSchemeSetting(QString::fromLatin1(scheme));
                window.view.resize(width, 720);
                // Layout follows a resize through the event loop, so the loop runs for a while
                // before the geometry is read.
                pellix::test::spinFor(std::chrono::milliseconds(80));
                // Eliding changes what is painted and not the text property, so the full name is
                // expected here even at 304 px.
                ASSERT_EQ(title->property("text").toString(), name);

                // Painted: the title's laid-out text is at least its first 16 characters and an ellipsis.
                const QFontMetricsF metrics(title->property("font").value<QFont>());
                // For the long title the floor is "Planning a week " and the ellipsis. "New Chat"
                // has 8 characters, so it is measured whole.
                const QString floor = name.size() > 16 ? name.left(16) + QChar(0x2026) : name;
                // contentWidth is the span of the laid-out text, width that of the item. Both are
                // checked because a wide item can hold text that was cut short, and long text can
                // run out of a narrow item. The extra pixel absorbs rounding.
                EXPECT_GE(title->property("contentWidth").toReal() + 1, metrics.horizontalAdvance(floor));
                EXPECT_GE(title->width() + 1, metrics.horizontalAdvance(floor));
                if (name.size() <= 16) {
                    EXPECT_FALSE(title->property("truncated").toBool());
                }

                const auto items = shownHeaderItems(header);
                // With fewer than two items the pair loop below would compare nothing and pass.
                ASSERT_GE(items.size(), 2u);
                for (std::size_t i = 0; i < items.size(); ++i) {
                    EXPECT_LE(items[i]->x() + items[i]->width(), header->width() + 0.5) << describe(items[i]).toStdString();
                    // An item is compared with all that follow it, not just its neighbour, so a
                    // wide one reaching past the next is caught as well. Half a pixel is allowed
                    // for fractional positions.
                    for (std::size_t j = i + 1; j < items.size(); ++j)
                        EXPECT_LE(items[i]->x() + items[i]->width(), items[j]->x() + 0.5)
                            << describe(items[i]).toStdString() << " overlaps " << describe(items[j]).toStdString();
                }
                // The picture is named after the main window's width, 1180 or 900, and not the
                // chat's 584 or 304, as in chat-header-long-900-dark.png.
                window.view.grabWindow().save(shotPath(QStringLiteral("chat-header-%1-%2-%3.png")
                                                           .arg(name.size() > 16 ? QStringLiteral("long") : QStringLiteral("new"))
                                                           .arg(width == chatWidthAt1180 ? 1180 : 900)
                                                           .arg(QLatin1String(scheme))));
            }
        }
    }
}

// At the narrow width the buttons that left the header are first in the More menu and work.
TEST_F(ChatHeader, WhatDoesNotFitIsInTheMoreMenuAndComesBackWhenThereIsRoom) {
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    window.view.resize(chatWidthAt900, 720);
    pellix::test::spinFor(std::chrono::milliseconds(80));
    // The rest of the test rests on this: at 304 px the search button must really have left the
    // header.
    ASSERT_FALSE(findVisible(root, QStringLiteral("chat-search-button")));
    QObject *more = findItem(root, QStringLiteral("chat-more-button"));
    ASSERT_TRUE(more);
    // The button's own list of what the header dropped, as maps with an action and a label. The
    // toolbar's moreMenu() is a separate list, read further down.
    const QVariantList overflow = more->property("overflow").toList();
    QStringList actions;
    for (const auto &e : overflow) actions << e.toMap().value("action").toString();
    EXPECT_TRUE(actions.contains(QStringLiteral("header-chat-settings"))) << actions.join(',').toStdString();
    // The menu's own search entry stands for the search button: the menu names it once.
    EXPECT_FALSE(actions.contains(QStringLiteral("header-search"))) << actions.join(',').toStdString();
    // Search labels are gathered from both lists, because an entry in each would look fine on its
    // own and still show the user two. Comparing the whole list catches a duplicate as well as a
    // changed label.
    QStringList searches;
    for (const auto &e : overflow)
        if (e.toMap().value("label").toString().contains(u"Search", Qt::CaseInsensitive)) searches << e.toMap().value("label").toString();
    for (const auto &e : screen.toolbar()->moreMenu())
        if (e.toMap().value("label").toString().contains(u"Search", Qt::CaseInsensitive)) searches << e.toMap().value("label").toString();
    EXPECT_EQ(searches, QStringList{QStringLiteral("Search in chat")});
    // The action goes straight to the toolbar, so this proves the command behind the menu entry
    // and not the click on it.
    screen.toolbar()->trigger(QStringLiteral("search"), {});
    EXPECT_TRUE(screen.showSearchBar());
    // Wide enough again, they come back.
    window.view.resize(1400, 720);
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("chat-search-button")) != nullptr; }));
    EXPECT_TRUE(more->property("overflow").toList().isEmpty());
}

// The More menu at the chat's width in a 1180 px window: inside the window, with its border,
// and no label cut, light and dark.
TEST_F(ChatHeader, TheMoreMenuStaysInTheWindowWithEveryLabelWhole) {
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    window.view.resize(chatWidthAt1180, 720);
    pellix::test::spinFor(std::chrono::milliseconds(80));
    QObject *more = findItem(root, QStringLiteral("chat-more-button"));
    ASSERT_TRUE(more);
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        // openMenu is called by name with a QVariant argument, the type a QML function's
        // parameters have. invokeMethod returns false when no such method exists, which ends the
        // test here.
        ASSERT_TRUE(QMetaObject::invokeMethod(more, "openMenu", Q_ARG(QVariant, QStringLiteral("more"))));
        // A Loader's item is null until its component is loaded, so the menu is looked up after
        // openMenu.
        QObject *loader = findItem(root, QStringLiteral("chat-more-menu-loader"));
        ASSERT_TRUE(loader);
        auto *menu = loader->property("item").value<QObject *>();
        ASSERT_TRUE(menu);
        auto *content = menu->property("contentItem").value<QQuickItem *>();
        // content is checked inside the condition, so a null one runs into the timeout and stops
        // the test before whole(content) would use it.
        ASSERT_TRUE(runUntil([&] { return menu->property("opened").toBool() && content && content->width() > 0; }));
        pellix::test::spinFor(std::chrono::milliseconds(120));
        auto *background = menu->property("background").value<QQuickItem *>();
        ASSERT_TRUE(background);
        // Scene coordinates match those of the grabbed picture, so the same box serves the margin
        // checks and the pixel check.
        const QRectF box(background->mapToScene(QPointF(0, 0)), QSizeF(background->width(), background->height()));
        // A margin from the window's edges, not flush with them.
        EXPECT_GT(box.left(), 0) << scheme;
        EXPECT_LT(box.right(), window.view.width()) << scheme << ": the menu runs to " << box.right() << ", the window's edge";
        // One picture serves the edge, the labels and the saved file, so they are all judged on
        // the same frame.
        const QImage shot = window.view.grabWindow();
        EXPECT_GE(pellix::test::leftEdgeStep(shot, box), 24) << scheme << ": the menu's edge does not stand out";
        // Every label whole, and its words readable on the menu's face.
        std::function<void(QQuickItem *)> whole = [&](QQuickItem *item) {
            // Text items are matched by class name because Qt keeps QQuickText in a private
            // header. isVisible() also takes the parents into account, so labels inside a hidden
            // row are passed over.
            if (item->isVisible() && item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
                const std::string label = item->property("text").toString().toStdString();
                EXPECT_FALSE(item->property("truncated").toBool()) << scheme << ": " << label;
                const int ink = pellix::test::fieldFace(shot, pellix::test::paintedTextRect(item), 0).ink;
                EXPECT_GE(ink, 80) << scheme << ": \"" << label << "\" stands " << ink << " grey levels from the face";
            }
            // The walk goes through the whole item tree, since a label may sit at any depth inside
            // a row.
            for (auto *child : item->childItems()) whole(child);
        };
        whole(content);
        shot.save(shotPath(QStringLiteral("chat-more-menu-1180-%1.png").arg(QLatin1String(scheme))));
        QMetaObject::invokeMethod(menu, "close");
        // The menu must be gone before the next scheme opens it, or that round could measure the
        // one still closing.
        ASSERT_TRUE(runUntil([&] { return !menu->property("visible").toBool(); }));
    }
}

TEST_F(ChatHeader, TheTitleFollowsTheGeneratedTitle) {
    // Replies are queued before the message is sent, in the order the turn is to use them: the
    // answer, the title, then one more.
    client->replies.push_back({{textEvent("A short answer."), stopEvent()}});
    // The generated title comes with quotes and a "Title: " prefix, and the chat must end up with
    // the bare "Weekend in Lyon".
    answerTitleWith(*client, QStringLiteral("\"Title: Weekend in Lyon\""));
    client->replies.push_back({{textEvent("More?"), stopEvent()}});
    auto model = makeModel();
    MacChatView screen(thread, *context, std::nullopt, model);
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *title = findItem(window.view.rootObject(), QStringLiteral("chat-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("New Chat"));
    screen.setInputText(QStringLiteral("Where should we go this weekend?"));
    screen.sendOrStop();
    // The stored title is awaited first and the shown one second, so a failure tells whether
    // generating or displaying went wrong.
    ASSERT_TRUE(runUntil([&] { return thread->title() == QLatin1String("Weekend in Lyon"); }));
    EXPECT_TRUE(runUntil([&] { return title->property("text").toString() == QLatin1String("Weekend in Lyon"); }));
}

// The find bar: its placeholder, Return in the field moving nothing, and Done, which hides the bar
// and empties the query.
TEST_F(ChatHeader, TheSearchBarSaysDoneAndReturnMovesNothing) {
    // Both messages contain "Rome", which gives the two matches counted below.
    add(store::MessageRole::user, QStringLiteral("Rome in spring"), 1);
    add(store::MessageRole::assistant, QStringLiteral("Rome is mild in spring"), 2);
    ASSERT_TRUE(context->save().has_value());
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    screen.setShowSearchBar(true);
    QQuickItem *field = nullptr;
    // The condition also assigns field, which stays null until the bar is shown.
    ASSERT_TRUE(runUntil([&] { return (field = findVisible(root, QStringLiteral("chat-search-field"))) != nullptr; }));
    EXPECT_TRUE(runUntil([&] { return field->hasActiveFocus(); })) << "typing goes into the field";
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("Search in chat..."));
    EXPECT_FALSE(findItem(root, QStringLiteral("chat-search-close")));
    screen.setSearchQuery(QStringLiteral("Rome"));
    // Two matches are needed: with a single one, a step to the next would leave the index where it
    // was and the Return check would prove nothing.
    ASSERT_EQ(screen.searchResultCount(), 2);
    const int current = screen.currentSearchIndex();
    field->forceActiveFocus();
    // sendEvent does not take ownership, so the events can live on the stack. It returns after the
    // field has handled them, and both press and release are sent because a handler may sit on
    // either.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
    QCoreApplication::sendEvent(field, &release);
    EXPECT_EQ(screen.currentSearchIndex(), current) << "Return does not go to the next match";
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        pellix::test::spinFor(std::chrono::milliseconds(80));
        window.view.grabWindow().save(shotPath(QStringLiteral("chat-search-bar-%1.png").arg(QLatin1String(scheme))));
    }
    QQuickItem *done = findVisible(root, QStringLiteral("chat-search-done"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->property("text").toString(), QStringLiteral("Done"));
    // invokeMethod can emit a signal by name, so this runs what a click would run.
    QMetaObject::invokeMethod(done, "clicked");
    EXPECT_FALSE(screen.showSearchBar());
    EXPECT_TRUE(screen.searchQuery().isEmpty());
    // Focus is moved away first; otherwise the field might simply have kept it and the last check
    // would pass for nothing. The same field pointer is used again, as the bar is hidden and not
    // destroyed.
    root->forceActiveFocus();
    screen.setShowSearchBar(true);
    EXPECT_TRUE(runUntil([&] { return field->isVisible() && field->hasActiveFocus(); })) << "and at each showing after";
}
