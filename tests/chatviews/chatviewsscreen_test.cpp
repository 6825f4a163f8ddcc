/*
 * Loads chat views from inline QML strings into a QQuickView and checks the item tree they build.
 * C++ models reach the QML as context properties, so a test sets up the theme and models first,
 * sets the properties next and only then creates the InlineScreen. The event loop then has to run
 * before items are looked up by name, because parsing and layout take some turns of it. Clicks are
 * sent as signals and their effect is read back from the C++ models. Three of the tests also write
 * light and dark pictures through saveShots.
 */
#include "chatviews/chatcodeblock.h"
#include "chatviews/chatcontrols.h"
#include "chatviews/editmessagesheet.h"
#include "chatviews/modelpickersheet.h"
#include "chatviews/chatmarkdownmessage.h"
#include "chatviews/compactionviews.h"
#include "chatviews/variantswitcher.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"

#include "chatsettingsfake.h"
#include "guisupport/finditem.h"
#include "guisupport/inlinescreen.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <functional>

// Statically linked QML modules must be referenced from code; without these two lines the linker
// may drop them and the imports of Pel and Pellix.ChatViews in the strings below would not
// resolve.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatViewsPlugin)

using namespace pellix;
using namespace pellix::chatviews;
using namespace std::chrono_literals;

namespace {

// Holds a table, a fenced code block and display math because the first test looks up the items
// they produce. It is a raw literal, so the TeX backslashes reach the parser unchanged; a closing
// parenthesis directly followed by a double quote would end it early.
const char *kReply = R"(# Planning the release

Here is a summary of what changed, with the cost formula $c = n \cdot p$ inline.

## Steps

1. Build the **release** branch.
2. Run the *full* test suite.
3. Tag it with `v2.1`.

- [x] Notes written
- [ ] Announcement sent

> The old installer stays available
> for one more month.

| Item | Count | Price |
|:-----|:-----:|------:|
| Licences | 12 | $40 |
| Support | 1 | $99 |
| Training | 3 | $15 |

```python
def total(items):
    return sum(i.count * i.price for i in items)  # a long line that does not wrap but scrolls sideways instead
```

$$\sum_{i=1}^{n} c_i$$

That is all for now.
)";

// compactionViews, replyMessage and variants are context property names and must match the strings
// the test registers. The height follows the column, plus 16 above and 16 below, so a grab of the
// root takes in the whole content.
const char *kScreen = R"(
import QtQuick
import Pel
import Pellix.ChatViews
Rectangle {
    id: screen
    width: 560
    height: column.implicitHeight + 32
    color: PelColor.surfaceCanvas
    Column {
        id: column
        x: 16; y: 16
        width: parent.width - 32
        spacing: 12
        CompactionBanner { width: column.width; compaction: compactionViews }
        ChatMarkdownMessageView { width: column.width; message: replyMessage }
        VariantSwitcherView { switcher: variants }
    }
}
)";

using pellix::test::findItem;

// Grabs the item in light and dark into PELLIX_SHOTS_DIR (a temporary folder when unset).
void saveShots(QQuickItem *item, design::PelTheme &theme, const QString &prefix, int minHeight) {
    // Removes its folder when the function returns, so pictures last only when the variable names
    // a folder.
    QTemporaryDir temp;
    const QString out = qEnvironmentVariableIsSet("PELLIX_SHOTS_DIR") ? qEnvironmentVariable("PELLIX_SHOTS_DIR")
                                                                      : temp.path();
    QDir().mkpath(out);
    // The theme is left on dark afterwards, so whatever a test checks after this call runs in the
    // dark scheme.
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        // The condition is never true, so this simply runs the event loop for the full 200 ms,
        // giving the views time to repaint in the new colours.
        pellix::test::runUntil([] { return false; }, std::chrono::milliseconds(200));
        // The grab is asynchronous, and the returned pointer has to stay alive until the picture
        // is ready; it is null when the item cannot be grabbed. A failed ASSERT here leaves only
        // this helper, and the calling test goes on.
        auto grab = item->grabToImage();
        ASSERT_TRUE(grab);
        bool ready = false;
        // Connecting after the grab has started is early enough, as the signal arrives only once
        // the event loop runs again below.
        QObject::connect(grab.data(), &QQuickItemGrabResult::ready, [&] { ready = true; });
        ASSERT_TRUE(pellix::test::runUntil([&] { return ready; }, std::chrono::seconds(5)));
        EXPECT_GT(grab->image().height(), minHeight);  // every block laid out, none collapsed
        // With the prefix chat-reply this gives chat-reply-light.png and chat-reply-dark.png; a
        // file of the same name is overwritten.
        const QString file = QDir(out).filePath(prefix + QLatin1Char('-') + QString::fromLatin1(scheme) + ".png");
        EXPECT_TRUE(grab->image().save(file)) << file.toStdString();
    }
}

}  // namespace

TEST(ChatViewsScreen, ALongReplyInLightAndDark) {
    design::PelTheme theme(nullptr, nullptr);
    // With motion reduced, the grabs and checks depend less on how far a transition has got.
    theme.setReduceMotionSetting(QStringLiteral("on"));
    // The theme is provided before the view exists and is declared ahead of it, so it is destroyed
    // after the view.
    design::PelTheme::provide(&theme);

    // Declared before the message that receives its address, so it is destroyed after it. The
    // other tests keep the same order.
    ChatMarkdownBlockCache cache;
    ChatMarkdownMessage message(QString::fromUtf8(kReply), false, MarkdownParsing::standard(), &cache);
    VariantSwitcher variants;
    // The index counts from 1, so 2 of 3 is the middle variant, with a neighbour on either side.
    variants.setCount(3);
    variants.setIndex(2);
    CompactionViews compaction;
    // Running state and notice are set together so that both compaction items exist in the one
    // screen and can be looked up in the same pass.
    compaction.setRunning(true);
    compaction.setModel(QStringLiteral("gpt-4.1"));
    compaction.setMessageCount(37);
    compaction.setNotice(QStringLiteral("Couldn't summarise the earlier messages (the server timed out). Only the "
                                        "most recent ones were sent this time."));
    int dismissed = 0;
    QObject::connect(&compaction, &CompactionViews::dismissNotice, [&] { ++dismissed; });

    QQuickView view;
    design::installDesign(*view.engine());
    // Context properties do not take ownership: the models stay locals of the test. They are set
    // before the QML is loaded so that its bindings find the names on first evaluation.
    view.rootContext()->setContextProperty(QStringLiteral("replyMessage"), &message);
    view.rootContext()->setContextProperty(QStringLiteral("variants"), &variants);
    view.rootContext()->setContextProperty(QStringLiteral("compactionViews"), &compaction);
    pellix::test::InlineScreen screen(view, kScreen, QUrl(QStringLiteral("qrc:/screen.qml")));
    // Stops the test with the QML error text when loading fails, since everything below needs the
    // root item.
    ASSERT_TRUE(screen.root) << screen.errorString().toStdString();
    auto *item = screen.item();
    pellix::test::runUntil([] { return false; }, 300ms);

    // EXPECT rather than ASSERT, so one run reports every missing name.
    for (const char *name : {"code-block", "code-copy", "markdown-table", "variant-switcher", "variant-previous",
                             "variant-next", "variant-label", "compaction-running", "compaction-notice", "math-source"})
        EXPECT_TRUE(findItem(item, QString::fromLatin1(name))) << name;
    saveShots(item, theme, QStringLiteral("chat-reply"), 600);

    auto *copy = findItem(item, QStringLiteral("code-copy"));
    ASSERT_TRUE(copy);
    // Invoking the signal by name runs the QML click handler without needing mouse positions or a
    // focused window.
    QMetaObject::invokeMethod(copy, "clicked");
    auto *code = findItem(item, QStringLiteral("code-block"));
    // Read with no event loop turn in between, so the click handler has to mark the block as
    // copied synchronously.
    EXPECT_TRUE(code->property("block").value<ChatCodeBlock *>()->copied());
    QMetaObject::invokeMethod(findItem(item, QStringLiteral("compaction-dismiss")), "clicked");
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(findItem(item, QStringLiteral("variant-next"))->isEnabled());
    // At 3 of 3 there is no further variant, so the next button must turn off as soon as the index
    // changes.
    variants.setIndex(3);
    EXPECT_FALSE(findItem(item, QStringLiteral("variant-next"))->isEnabled());
    variants.setIndex(2);

}

namespace {

// Two columns of 460: the left one spans 16 to 476, the right one 500 to 960, inside a width of
// 980. The root is as tall as the taller column plus 32. In this raw literal the \n in the summary
// reaches QML as an escape, and QML turns it into the line break.
const char *kSheets = R"(
import QtQuick
import Pel
import Pellix.ChatViews
Rectangle {
    width: 980
    height: Math.max(left.implicitHeight, right.implicitHeight) + 32
    color: PelColor.surfaceCanvas
    Column {
        id: left
        x: 16; y: 16
        width: 460
        spacing: 12
        ModelChip { name: "claude-opus-4-5-with-a-rather-long-model-name-20260101"; providerSymbol: "sparkles"; memoryOff: true }
        ModelPickerSheetView { sheet: picker; width: 460; height: 620 }
        CompactionMarkerRow {
            width: 460
            expanded: true
            subtitle: markerSubtitle
            summary: "The user planned the release: branch, tests, tag.\nThey asked for *no* Markdown here."
        }
    }
    Column {
        id: right
        x: 500; y: 16
        width: 460
        spacing: 12
        ChatControlsSheet { controls: chatControls; width: 460 }
        EditMessageSheetView { sheet: editSheet; width: 460 }
    }
}
)";

}  // namespace

TEST(ChatViewsScreen, PickerControlsAndSheetsInLightAndDark) {
    design::PelTheme theme(nullptr, nullptr);
    theme.setReduceMotionSetting(QStringLiteral("on"));
    design::PelTheme::provide(&theme);

    std::vector<local::LocalModelEntry> entries(3);
    const char *rows[][2] = {{"qwen", "Qwen 2.5 7B"}, {"llama", "Llama 3.2 3B"}, {"phi", "Phi 3 mini"}};
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = QString::fromLatin1(rows[i][0]);
        entries[i].name = QString::fromLatin1(rows[i][1]);
        // Gives 2.0, 2.7 and 3.4 billion bytes. The last is beyond a signed 32-bit integer, so the
        // sum has to be done in 64 bits.
        entries[i].sizeBytes = 2'000'000'000 + qint64(i) * 700'000'000;
    }
    // Handed to the picker by address, so it is declared first and outlives it. Each of the three
    // entries gets a different state, which puts a finished, a running and a failed download into
    // one picture.
    InMemoryLocalModelDownloads local(entries);
    local.setState(QStringLiteral("phi"), LocalModelDownloadState::downloaded());
    local.setState(QStringLiteral("qwen"), LocalModelDownloadState::downloading(0.42));
    local.setState(QStringLiteral("llama"), LocalModelDownloadState::failed(QStringLiteral("the disk is full")));
    using G = ModelPickerProvider::Group;
    // The model is given by its name, Phi 3 mini, and not by the id phi; the row looked up below,
    // model-row-Phi 3 mini, is named the same way. The last argument passes the function itself,
    // without calling it here.
    ModelPickerSheet picker({{QStringLiteral("apple"), QStringLiteral("Apple Intelligence"), QStringLiteral("sparkles"), G::OnDevice},
                             {QStringLiteral("local"), QStringLiteral("On-device models"), QStringLiteral("cpu"), G::OnDevice},
                             {QStringLiteral("pellix_included"), QStringLiteral("Pellix"), QStringLiteral("star.fill"), G::Included},
                             {QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("bolt.fill"), G::Yours},
                             {QStringLiteral("ollama"), QStringLiteral("Ollama at home"), QStringLiteral("globe"), G::Servers}},
                            QStringLiteral("local"), QStringLiteral("Phi 3 mini"), &local,
                            pellix::store::AppleIntelligence::current);
    picker.openCatalog();

    auto thread = store::ChatThread::make();
    // The provider id decides which controls show: with anthropic the top-p control is expected to
    // be hidden.
    thread->setSelectedProviderId(QStringLiteral("anthropic"));
    thread->setSelectedModel(QStringLiteral("claude-opus-4-5"));
    thread->setGenerationSettingsJSON(QStringLiteral("{\"temperature\":0.7}"));
    // The fake works on the same thread object the test holds, which is how the last check can see
    // what the reset button did.
    auto vm = std::make_shared<pellix::chatviews::test::FakeChatSettings>(thread);
    vm->defaultWindow = 200000;
    ChatControls controls(vm);
    EditMessageSheet edit(QStringLiteral("Can you make the table shorter?"));

    QQuickView view;
    design::installDesign(*view.engine());
    view.rootContext()->setContextProperty(QStringLiteral("picker"), &picker);
    view.rootContext()->setContextProperty(QStringLiteral("chatControls"), &controls);
    view.rootContext()->setContextProperty(QStringLiteral("editSheet"), &edit);
    // A plain string computed once, unlike the object properties above: it would not follow later
    // changes.
    view.rootContext()->setContextProperty(QStringLiteral("markerSubtitle"),
                                           CompactionViews::markerSubtitle(37, QStringLiteral("gpt-4.1")));
    pellix::test::InlineScreen screen(view, kSheets, QUrl(QStringLiteral("qrc:/sheets.qml")),
                                      pellix::test::InlineScreen::Size::view);
    ASSERT_TRUE(screen.root) << screen.errorString().toStdString();
    auto *item = screen.item();
    pellix::test::runUntil([] { return false; }, 300ms);

    for (const char *name : {"model-chip", "model-picker-sheet", "model-picker-done", "local-row-qwen",
                             "local-download-llama", "model-row-Phi 3 mini", "provider-row-openai", "control-temperature",
                             "control-context", "control-reset", "edit-message-send", "compaction-marker-toggle",
                             "compaction-marker-summary"})
        EXPECT_TRUE(findItem(item, QString::fromLatin1(name))) << name;
    // The control stays in the item tree and is only hidden, so the check is on visibility and not
    // on a missing item.
    EXPECT_FALSE(findItem(item, QStringLiteral("control-top-p"))->isVisible());  // anthropic takes no top-p

    saveShots(item, theme, QStringLiteral("chat-sheets"), 800);

    // The reset button writes through to the chat.
    QMetaObject::invokeMethod(findItem(item, QStringLiteral("control-reset")), "clicked");
    // The thread began with a temperature of 0.7 in its JSON; a reset must leave no value at all,
    // not an empty object.
    EXPECT_FALSE(thread->generationSettingsJSON().has_value());
}

namespace {

// The size is fixed, so the root does not grow with the text. The message gets 528, which is 560
// less 16 on each side.
const char *kStreamingScreen = R"(
import QtQuick
import Pel
import Pellix.ChatViews
Rectangle {
    width: 560
    height: 600
    color: PelColor.surfaceCanvas
    ChatMarkdownMessageView { x: 16; y: 16; width: 528; message: replyMessage }
}
)";

}  // namespace

// Streamed a character at a time, a paragraph turns into a table or a code block before the
// row's model object is there: no binding of the views may read it meanwhile.
TEST(ChatViewsScreen, ATableAndCodeStreamingInShowTheirLastTextWithoutTypeErrors) {
    design::PelTheme theme(nullptr, nullptr);
    theme.setReduceMotionSetting(QStringLiteral("on"));
    design::PelTheme::provide(&theme);
    ChatMarkdownBlockCache cache;
    // Starts empty and in streaming mode; the text arrives through setContent below.
    ChatMarkdownMessage message(QString(), true, MarkdownParsing::standard(), &cache);

    QQuickView view;
    design::installDesign(*view.engine());
    QStringList warnings;
    // Connected before the screen is created, so warnings raised while the QML loads are collected
    // too.
    QObject::connect(view.engine(), &QQmlEngine::warnings, [&](const QList<QQmlError> &errors) {
        for (const auto &e : errors) warnings << e.toString();
    });
    view.rootContext()->setContextProperty(QStringLiteral("replyMessage"), &message);
    pellix::test::InlineScreen screen(view, kStreamingScreen, QUrl(QStringLiteral("qrc:/streaming.qml")));
    ASSERT_TRUE(screen.root) << screen.errorString().toStdString();

    // Has a table, a code block and a second table nested in a quote. The first table's header
    // line alone still reads as a paragraph; it becomes a table only as the line of dashes comes
    // in, and that change of block type is what the test steps through.
    const QString reply = QStringLiteral("Prices:\n\n| Item | Count |\n|:--|--:|\n| Licences | 12 |\n| Support | 1 |\n\n"
                                         "```python\nprint(total)\n```\n\n> | In | a quote |\n> |---|---|\n> | x | y |\n\nDone.");
    // Feeds prefixes of length 1 up to the full size, so the last pass sets the whole reply.
    for (qsizetype end = 1; end <= reply.size(); ++end) {
        message.setContent(reply.left(end));
        // Both conditions are needed: an idle parser alone could still be showing the result for
        // the previous prefix. Waiting runs the event loop, so the views react to each
        // intermediate state and do not skip to the last. On failure the prefix length is printed.
        ASSERT_TRUE(pellix::test::runUntil([&] { return !message.isParsing() && message.parsedContent() == message.content(); }))
            << end;
    }
    // The content stays the same, but leaving streaming mode may start another parse, hence the
    // second wait.
    message.setStreaming(false);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !message.isParsing() && message.parsedContent() == reply; }));
    // The model is final now; this gives the views time to build and lay out the last items.
    pellix::test::spinFor(100ms);
    auto *item = screen.item();
    auto *table = findItem(item, QStringLiteral("markdown-table"));
    ASSERT_TRUE(table);
    EXPECT_TRUE(findItem(item, QStringLiteral("code-block")));
    // The table's rows were taken in place as they grew: its cells show their final text.
    QStringList cells;
    // A std::function, because the walk has to call itself by name. The class is matched by
    // string, which avoids Qt's private header for QQuickText.
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *at) {
        if (at->inherits("QQuickText")) cells << at->property("text").toString();
        for (QQuickItem *child : at->childItems()) collect(child);
    };
    collect(table);
    // Compares whole cell texts, so "1" is not satisfied by the cell "12".
    for (const char *text : {"Item", "Count", "Licences", "12", "Support", "1"})
        EXPECT_TRUE(cells.contains(QString::fromLatin1(text))) << text << " in " << cells.join(u'|').toStdString();
    // Only type errors fail the test; other QML warnings are collected but ignored.
    const QStringList typeErrors = warnings.filter(QStringLiteral("TypeError"));
    EXPECT_TRUE(typeErrors.isEmpty()) << typeErrors.join(QLatin1Char('\n')).toStdString();
}

// An unstyled table cell is shown as plain text; it stands exactly as its rich text did, and
// styled cells, or cells whose spaces the markup folds, keep the rich text.
TEST(ChatViewsScreen, PlainTableCellsStandAsTheirRichTextDid) {
    design::PelTheme theme(nullptr, nullptr);
    design::PelTheme::provide(&theme);
    ChatMarkdownBlockCache cache;
    // Twelve cells, header included. Four need rich text: the bold 12, the one with two spaces in
    // a row, the code span and the link. The other eight, among them the one with & and <, are
    // expected to be plain.
    const QString reply = QStringLiteral("| Item | Count | Note |\n|:--|--:|:-:|\n| Licences | **12** | x & y < z |\n"
                                         "| two  spaces | 1 | `code` |\n| 998001 | [a link](https://example.org) | the unit |\n");
    ChatMarkdownMessage message(reply, false, MarkdownParsing::standard(), &cache);
    QQuickView view;
    design::installDesign(*view.engine());
    view.rootContext()->setContextProperty(QStringLiteral("replyMessage"), &message);
    pellix::test::InlineScreen screen(view, kStreamingScreen, QUrl(QStringLiteral("qrc:/plaincells.qml")));
    ASSERT_TRUE(screen.root) << screen.errorString().toStdString();
    ASSERT_TRUE(pellix::test::runUntil([&] { return !message.isParsing() && message.parsedContent() == reply; }));
    pellix::test::spinFor(100ms);
    auto *table = findItem(screen.item(), QStringLiteral("markdown-table"));
    ASSERT_TRUE(table);

    // The items are gathered first and altered afterwards, so the walk never runs over a tree that
    // is being changed.
    QList<QQuickItem *> texts;
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *at) {
        if (at->inherits("QQuickText")) texts << at;
        for (QQuickItem *child : at->childItems()) collect(child);
    };
    collect(table);
    QStringList plain, rich;
    for (QQuickItem *text : texts) {
        const QString shown = text->property("text").toString();
        // The format is read as the number behind the QML enum, so the values 0 and 1 used here
        // must match Text.PlainText and Text.RichText.
        if (text->property("textFormat").toInt() != 0 /* Text.PlainText */) {
            rich << shown;
            continue;
        }
        plain << shown;
        // Size and baseline are taken before the same item is switched to rich text, so both
        // measurements share font, width and position.
        const QSizeF size(text->implicitWidth(), text->implicitHeight());
        const double baseline = text->baselineOffset();
        // Escaping keeps the visible text the same once it is read as markup: x & y < z becomes x
        // &amp; y &lt; z, where the bare characters could be taken for an entity or a tag.
        text->setProperty("text", shown.toHtmlEscaped());
        text->setProperty("textFormat", 1 /* Text.RichText */);
        EXPECT_EQ(QSizeF(text->implicitWidth(), text->implicitHeight()), size) << shown.toStdString();
        EXPECT_EQ(text->baselineOffset(), baseline) << shown.toStdString();
    }
    // Sorting makes the comparison independent of the order of the item tree. It goes by character
    // code: digits first, then capitals, then small letters, which is the order of the expected
    // list.
    plain.sort();
    EXPECT_EQ(plain, QStringList({QStringLiteral("1"), QStringLiteral("998001"), QStringLiteral("Count"),
                                  QStringLiteral("Item"), QStringLiteral("Licences"), QStringLiteral("Note"),
                                  QStringLiteral("the unit"), QStringLiteral("x & y < z")}));
    EXPECT_EQ(rich.size(), 4) << rich.join(u'|').toStdString();
}

// "Applies to" keeps the provider and model on the line beside its title while they fit there,
// and a name too long for that wraps inside the sheet, its end never past the edge.
TEST(ChatViewsScreen, AppliesToUsesTheRoomBesideItsTitle) {
    design::PelTheme theme(nullptr, nullptr);
    theme.setReduceMotionSetting(QStringLiteral("on"));
    design::PelTheme::provide(&theme);
    // oneLine says whether the provider and model are expected to fit on a single line.
    struct Case {
        const char *model;
        bool oneLine;
    };
    // Each name gets its own thread, controls and engine, so no layout carries over; only the
    // theme is shared.
    for (const Case &c : {Case{"gpt-6.1-sol", true}, Case{"gpt-4o", true},
                          Case{"a-very-long-model-name-from-a-server-of-the-users-own-with-its-date-20260101", false}}) {
        // Adds the model name to any failure reported in this pass of the loop.
        SCOPED_TRACE(c.model);
        auto thread = store::ChatThread::make();
        thread->setSelectedProviderId(QStringLiteral("openai"));
        thread->setSelectedModel(QString::fromLatin1(c.model));
        auto vm = std::make_shared<pellix::chatviews::test::FakeChatSettings>(thread);
        ChatControls controls(vm);
        QQuickView view;
        design::installDesign(*view.engine());
        view.rootContext()->setContextProperty(QStringLiteral("chatControls"), &controls);
        pellix::test::InlineScreen screen(view, "import QtQuick\nimport Pellix.ChatViews\nChatControlsSheet { controls: chatControls }\n",
                                          QUrl(QStringLiteral("qrc:/applies.qml")));
        ASSERT_TRUE(screen.root) << screen.errorString().toStdString();
        pellix::test::runUntil([] { return false; }, 200ms);
        auto *sheet = screen.item();
        auto *applies = findItem(sheet, QStringLiteral("chat-controls-applies-to"));
        ASSERT_TRUE(applies);
        // The provider appears by its display name, so the id openai with gpt-4o reads "OpenAI •
        // gpt-4o".
        EXPECT_EQ(applies->property("text").toString(), QStringLiteral("OpenAI \u2022 ") + QString::fromLatin1(c.model));
        // Checked both ways: a short name that wraps fails just as a long one that stays on one
        // line does.
        EXPECT_EQ(applies->property("lineCount").toInt() == 1, c.oneLine) << applies->property("lineCount").toInt();
        // The text is taken to sit flush right in its item: in an item 300 wide, content of 120
        // starts at 180. That point is mapped into the sheet's coordinates, and the content size
        // completes the rectangle.
        const QRectF drawn(applies->mapToItem(sheet, QPointF(applies->width() - applies->property("contentWidth").toReal(), 0)),
                           QSizeF(applies->property("contentWidth").toReal(), applies->property("contentHeight").toReal()));
        // Keeps a margin of 16 at the sheet's right edge, with half a unit of slack for fractional
        // layout: in a sheet 400 wide the text may end at 384.5 at most.
        EXPECT_LE(drawn.right(), sheet->width() - 16 + 0.5) << "ends at " << drawn.right() << " of " << sheet->width();
        // One case only, since each would write the same file names. QByteArray makes this compare
        // characters; two const char pointers would compare addresses. The call leaves the shared
        // theme on dark for the cases that follow.
        if (QByteArray(c.model) == "gpt-6.1-sol") saveShots(sheet, theme, QStringLiteral("chat-applies-to"), 400);
    }
}
