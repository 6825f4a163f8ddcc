// The chat screen's QML, loaded offscreen and driven by its accessibility identifiers, against
// llama-server through the real client factory.
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "chat/chatserverfixture.h"
#include "chatviews/localmodeldownloads.h"
#include "chatwindow/chatscreenwindow.h"
#include "network/curltransport.h"
#include "providers/modelfetchservice.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "store/chatmessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatWindowPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_VoicePlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SharedViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ToolApprovalPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_BudgetPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_MathViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_WidgetsPlugin)

using namespace pellix;
using namespace pellix::chat::test;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;
using namespace std::chrono_literals;
using namespace pellix::chatwindow::test;

namespace {

class ChatScreenAgainstLlamaServer : public AgainstLlamaServer<ChatScreenAgainstLlamaServer> {
public:
    static pellix::test::LlamaServerPeer::Options serverOptions() {
        pellix::test::LlamaServerPeer::Options options;
        options.apiKey = QStringLiteral("sk-llama-window-key-123456");
        // The random tiny model is held to a reply with reasoning first, in the tags the
        // engine splits, so the thinking block has something to show and then to close. The
        // reasoning is long enough to reach the screen in several updates: a shorter one can
        // stream whole between two of them.
        options.extraArguments = {QStringLiteral("--n-predict"), QStringLiteral("3000"),
                                  QStringLiteral("--reasoning-format"), QStringLiteral("none"),
                                  QStringLiteral("--grammar"),
                                  QStringLiteral("root ::= \"<think>\" [a-z ]{1500,1800} \"</think>\" [a-z ]{300,500}")};
        return options;
    }
};

TEST_F(ChatScreenAgainstLlamaServer, ATypedMessageStreamsItsReplyCollapsesTheThinkingAndIsSaved) {
    ASSERT_TRUE(started) << peer->errorString().toStdString();
    auto model = llamaModel();
    MacChatView screen(thread, *context, std::nullopt, model);
    // The engine's clock runs at real speed here: it shows streamed text every 150 ms of it. Each
    // tick adds the time since the last, however late a loaded machine fires it.
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [this, &sinceTick] { clock->advance(std::chrono::milliseconds(sinceTick.restart())); });
    tick.start(10);

    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickView &view = window.view;
    QQuickItem *root = view.rootObject();
    EXPECT_TRUE(findVisible(root, QStringLiteral("chat-welcome")));
    EXPECT_TRUE(findVisible(root, QStringLiteral("context-window-chip")));
    QMetaObject::invokeMethod(findItem(root, QStringLiteral("chat-settings-button")), "clicked");
    EXPECT_TRUE(screen.showingChatSettings());
    ASSERT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("chat-controls-sheet")) != nullptr; }));
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-settings.png"))));
    screen.setShowingChatSettings(false);
    ASSERT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("chat-controls-sheet")) == nullptr; }));

    // Typing goes through the field into the view model; the button sends.
    auto *field = findItem(root, QStringLiteral("message-field"));
    auto *send = findItem(root, QStringLiteral("send-button"));
    ASSERT_TRUE(field && send);
    EXPECT_FALSE(send->isEnabled());
    field->setProperty("text", QStringLiteral("Tell me a story."));
    EXPECT_EQ(model->inputText(), QStringLiteral("Tell me a story."));
    ASSERT_TRUE(send->isEnabled());

    // Watched as it happens: the block is open while reasoning streams and closes when it ends.
    bool sawOpenWhileThinking = false, sawClosedAfterThinking = false, sawReplyText = false;
    QImage midThinking, midStream;
    int replyUpdates = 0;
    // Watched where the screen shows it: the streaming row's changes, at most one a frame.
    QObject::connect(screen.messages(), &QAbstractItemModel::dataChanged, &view, [&] {
        auto *row = findVisible(root, QStringLiteral("streaming-row"));
        auto *block = row ? findVisible(row, QStringLiteral("thinking-block")) : nullptr;
        auto *list = screen.messages();
        if (!block || !list->hasStreamingRow()) return;
        const auto &shown = list->rowAt(list->rowCount() - 1);
        if (shown.isThinking && block->property("isExpanded").toBool()) {
            sawOpenWhileThinking = true;
            if (midThinking.isNull() && shown.thinking.size() > 150) midThinking = view.grabWindow();
        }
        if (!shown.isThinking && !shown.content.isEmpty()) {
            if (!block->property("isExpanded").toBool()) sawClosedAfterThinking = true;
            if (findVisible(root, QStringLiteral("streaming-text"))) sawReplyText = true;
            // The first two updates of the text (a fast reply may show all of it in one).
            if (replyUpdates++ < 2) midStream = view.grabWindow();
        }
    });
    QMetaObject::invokeMethod(send, "clicked");
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("streaming-row")) != nullptr; }, 2min));
    EXPECT_EQ(send->property("systemImage").toString(), QStringLiteral("stop.fill"));
    ASSERT_TRUE(runUntil([&] { return !model->isGenerating(); }, 5min));
    ASSERT_TRUE(runUntil([&] { return thread->title() != QLatin1String("New Chat"); }, 5min));

    EXPECT_TRUE(sawOpenWhileThinking);
    EXPECT_TRUE(sawClosedAfterThinking);
    EXPECT_TRUE(sawReplyText);
    ASSERT_FALSE(midStream.isNull()) << "the reply never streamed past its reasoning";
    EXPECT_TRUE(midStream.save(shotPath(QStringLiteral("chat-mid-stream.png"))));
    if (!midThinking.isNull()) EXPECT_TRUE(midThinking.save(shotPath(QStringLiteral("chat-mid-thinking.png"))));

    // The saved reply: two rows, the streaming one gone, its reasoning closed above its text.
    const auto messages = sortedMessages();
    ASSERT_EQ(messages.size(), 2u);
    const auto &reply = messages[1];
    EXPECT_FALSE(reply->content().isEmpty());
    EXPECT_FALSE(reply->content().contains(QStringLiteral("<think>")));
    ASSERT_TRUE(reply->thinkingContent().has_value());
    EXPECT_FALSE(reply->thinkingContent()->isEmpty());
    EXPECT_FALSE(findVisible(root, QStringLiteral("streaming-row")));
    pellix::test::spinFor(400ms);  // the saved row's Markdown is laid out
    auto *savedRow = findVisible(root, QStringLiteral("message-") + reply->id());
    ASSERT_TRUE(savedRow);
    auto *savedBlock = findVisible(savedRow, QStringLiteral("thinking-block"));
    ASSERT_TRUE(savedBlock);
    EXPECT_FALSE(savedBlock->property("isExpanded").toBool());
    EXPECT_TRUE(findVisible(savedRow, QStringLiteral("thinking-title"))
                    ->property("text").toString().startsWith(QStringLiteral("Thought for ")));
    EXPECT_TRUE(field->property("text").toString().isEmpty());
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-after.png"))));

    // A chosen file shows as a chip above the field; removing it hides the strip.
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("minutes");
    notes.close();
    screen.importAttachments({notes.fileName()});
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("attachment-chip")) != nullptr; }));
    EXPECT_TRUE(send->isEnabled());
    QMetaObject::invokeMethod(findVisible(root, QStringLiteral("attachment-remove")), "clicked");
    EXPECT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("attachment-strip")) == nullptr; }));

    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    auto reopened = store::liveThread(**other, QStringLiteral("T1"));
    ASSERT_TRUE(reopened);
    const auto stored = chat::chronological(reopened->messages());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0]->content(), QStringLiteral("Tell me a story."));
    EXPECT_EQ(stored[1]->content(), reply->content());
    EXPECT_EQ(stored[1]->thinkingContent(), reply->thinkingContent());
}

TEST_F(ChatScreenAgainstLlamaServer, TheModelChipOpensThePickerWithTheServersModelsAndALocalModelCanBeChosen) {
    ASSERT_TRUE(started) << peer->errorString().toStdString();
    auto model = llamaModel();
    local::LocalModelEntry tiny;
    tiny.id = QStringLiteral("tiny");
    tiny.name = QStringLiteral("Tiny GGUF");
    chatviews::InMemoryLocalModelDownloads localModels({tiny});
    localModels.setState(QStringLiteral("tiny"), local::LocalModelDownloadState::downloaded());
    chatwindow::ChatScreenServices services;
    services.modelFetch = std::make_shared<providers::ModelFetchService>(
        std::make_shared<network::CurlTransport>(), providers::ProviderEndpoints(),
        [] { return QStringList{QStringLiteral("Tiny GGUF")}; });
    services.localModels = &localModels;
    MacChatView screen(thread, *context, std::nullopt, model, services);
    auto *picker = screen.modelPicker();

    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickView &view = window.view;
    // Shown: the server's own list is fetched with its key.
    ASSERT_TRUE(runUntil([&] { return !picker->isFetchingModels() && !picker->availableModels().isEmpty(); }, 20s));
    EXPECT_TRUE(picker->availableModels().contains(peer->modelName()));
    auto *chip = findVisible(view.rootObject(), QStringLiteral("model-chip"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->property("name").toString(), peer->modelName());
    EXPECT_EQ(chip->property("providerSymbol").toString(), QStringLiteral("server.rack"));

    QMetaObject::invokeMethod(chip, "clicked");
    ASSERT_TRUE(runUntil([&] {
        return findVisible(view.contentItem(), QStringLiteral("model-row-") + peer->modelName()) != nullptr;
    }));
    EXPECT_TRUE(findVisible(view.contentItem(), QStringLiteral("provider-row-my-server")));
    pellix::test::spinFor(200ms);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-model-picker.png"))));

    // On-device: the provider row, then its downloaded model; the sheet closes on the model.
    QMetaObject::invokeMethod(findVisible(view.contentItem(), QStringLiteral("provider-row-local")), "clicked");
    EXPECT_EQ(thread->selectedProviderId(), QStringLiteral("local"));
    ASSERT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("model-row-Tiny GGUF")) != nullptr; }));
    QMetaObject::invokeMethod(findVisible(view.contentItem(), QStringLiteral("model-row-Tiny GGUF")), "clicked");
    EXPECT_FALSE(picker->showingModelPicker());
    EXPECT_TRUE(runUntil([&] { return findVisible(view.contentItem(), QStringLiteral("model-picker-sheet")) == nullptr; }));
    EXPECT_EQ(chip->property("name").toString(), QStringLiteral("Tiny GGUF"));
    EXPECT_EQ(chip->property("providerSymbol").toString(), QStringLiteral("desktopcomputer"));
    EXPECT_EQ(screen.subtitle(), QStringLiteral("Tiny GGUF"));
    pellix::test::spinFor(200ms);
    EXPECT_TRUE(view.grabWindow().save(shotPath(QStringLiteral("chat-model-chosen.png"))));
}

class ChatScreenOffline : public ChatVMFixture {
protected:
    // A saved chat of `count` messages "MSG-00"...: a question, then its reply.
    void addChat(int count, const std::function<QString(int)> &reply) {
        const qint64 start = 1'700'000'000'000'000;
        for (int i = 0; i < count; ++i) {
            const bool user = i % 2 == 0;
            thread->appendMessage(store::ChatMessage::make(
                QStringLiteral("MSG-%1").arg(i, 2, 10, QLatin1Char('0')),
                user ? store::MessageRole::user : store::MessageRole::assistant,
                user ? QStringLiteral("Question %1: how would you scale these?").arg(i) : reply(i),
                store::fromMicroseconds(start + qint64(i) * 1'000'000)));
        }
        ASSERT_TRUE(context->save().has_value());
    }
};

// A reply as long as models write them: prose with inline formulas, code, a table, a display
// formula and a list, each a little different.
QString longReply(int i) {
    return QStringLiteral(
               "To scale **the values %1** and keep their order, multiply each by $k = %1$ and keep the index "
               "beside it; the cost stays $O(n)$ and equal values keep their places, which matters when the "
               "output is compared line by line with an earlier run.\n\n"
               "```python\nimport numpy as np\n\n\ndef scale(values, k=%1):\n    arr = np.asarray(values, dtype=float)\n"
               "    order = np.argsort(arr, kind=\"stable\")\n    return arr[order] * k, order\n\n\nprint(scale([3, 1, 2]))\n```\n\n"
               "| n | square | cube | note |\n|---:|---:|---:|:---|\n| 1 | 1 | 1 | the unit |\n| 2 | 4 | 8 | **even** |\n"
               "| %1 | %2 | %3 | `case %1` |\n\n"
               "$$\\int_0^{%1} x^2\\,dx = \\frac{%1^3}{3}$$\n\n"
               "1. Read the input, %1 lines at a time.\n2. Check each line with $x_i \\ge 0$ and skip the rest.\n"
               "3. Write the result as CSV for the sheet and as JSON for the service.\n\n"
               "> The ratio $\\frac{a_n}{b_n}$ tends to $e$ as the run grows, so a fixed threshold is safe here, "
               "and the same holds for every later run of the same data.\n\n")
               .repeated(1 + i % 2)
        .arg(i)
        .arg(i * i)
        .arg(i * i * i);
}

// The standard parser, whose parses off the main thread wait until released.
class HeldParsing final : public chatviews::MarkdownParsing {
public:
    ~HeldParsing() override { release(); }
    std::vector<markdown::MarkdownBlock> parse(const QString &text, bool streaming) const override {
        if (QThread::currentThread() != qApp->thread()) {
            QMutexLocker lock(&m_mutex);
            while (!m_open) m_released.wait(&m_mutex);
        }
        return MarkdownParsing::parse(text, streaming);
    }
    void release() const {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        m_released.wakeAll();
    }

private:
    mutable QMutex m_mutex;
    mutable QWaitCondition m_released;
    mutable bool m_open = false;
};

TEST_F(ChatScreenOffline, ALongChatOpensAtItsEndAndLongRepliesHoldAboutTheirHeightWhileTheyAreParsed) {
    addChat(40, longReply);
    ASSERT_GT(longReply(39).toUtf8().size(), chatviews::ChatMarkdownMessage::mainThreadLimitBytes);

    auto parsing = std::make_shared<HeldParsing>();
    chatwindow::ChatScreenServices services;
    services.markdownParsing = parsing;
    MacChatView screen(thread, *context, std::nullopt, makeModel(), services);
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    QQuickItem *list = findItem(root, QStringLiteral("message-list"));
    const auto lastBubble = [&] {
        QQuickItem *row = findItem(list, QStringLiteral("message-MSG-39"));
        return row ? findItem(row, QStringLiteral("message-bubble")) : nullptr;
    };
    ASSERT_TRUE(runUntil([&] { return lastBubble() && list->property("atYEnd").toBool(); }));
    pellix::test::spinFor(100ms);

    // Not parsed yet: the rows still stand about as tall as they will, so the list made only the
    // rows around its end, not a screenful of empty ones (each of which would be parsed and built).
    const auto rowsAlive = [&] {
        int n = 0;
        for (int i = 0; i < 40; ++i)
            if (findItem(list, QStringLiteral("message-MSG-%1").arg(i, 2, 10, QLatin1Char('0')))) ++n;
        return n;
    };
    EXPECT_LE(rowsAlive(), 4);
    const qreal held = lastBubble()->height();

    parsing->release();
    QQuickItem *blocks = nullptr;
    ASSERT_TRUE(runUntil([&] {
        blocks = lastBubble() ? findItem(lastBubble(), QStringLiteral("markdown-message")) : nullptr;
        return blocks && blocks->height() > 0;
    }));
    pellix::test::spinFor(200ms);
    const qreal laidOut = lastBubble()->height();
    EXPECT_GT(laidOut, 1000);  // the reply runs far past the window's height
    EXPECT_NEAR(held, laidOut, 0.25 * laidOut) << "held " << held << ", laid out " << laidOut;
    EXPECT_TRUE(list->property("atYEnd").toBool());
}

// Rows the list keeps beside the view (its cache, and none for the chat's first row) hold their
// estimated height and make no Markdown blocks until the user moves the list toward them.
TEST_F(ChatScreenOffline, RowsOutsideTheViewMakeNoBlocksUntilTheListIsMoved) {
    addChat(60, [](int i) { return QStringLiteral("Multiply each value by **%1** and keep its index.").arg(i); });
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *list = findItem(window.view.rootObject(), QStringLiteral("message-list"));
    ASSERT_TRUE(list);
    const auto row = [&](int i) { return findItem(list, QStringLiteral("message-MSG-%1").arg(i, 2, 10, QLatin1Char('0'))); };
    const auto blocks = [](QQuickItem *r) { return findItem(r, QStringLiteral("markdown-message")); };
    const auto inView = [&](QQuickItem *r) {
        return r->mapRectToItem(list, QRectF(0, 0, r->width(), r->height())).intersects(QRectF(0, 0, list->width(), list->height()));
    };
    // The rows alive now outside the view.
    const auto outside = [&] {
        std::vector<QQuickItem *> rows;
        for (int i = 0; i < 60; ++i)
            if (QQuickItem *r = row(i); r && !inView(r)) rows.push_back(r);
        return rows;
    };
    ASSERT_TRUE(runUntil([&] { return row(59) && blocks(row(59)) && list->property("atYEnd").toBool(); }));
    pellix::test::spinFor(300ms);  // settled at the end
    EXPECT_FALSE(row(0)) << "the first row is made although it is far from the view";
    for (int i = 0; i < 60; ++i)
        if (QQuickItem *r = row(i); r && inView(r)) EXPECT_TRUE(blocks(r)) << "row " << i << " is in view";

    // Placed a little higher by the program (as a search result places it), the list fills its
    // cache around the view once it holds still: those rows wait.
    list->setProperty("contentY", list->property("contentY").toReal() - 30);
    ASSERT_TRUE(runUntil([&] { return !outside().empty(); }, 10s)) << "the list keeps no row beside its view";
    pellix::test::spinFor(100ms);
    const auto waiting = outside();
    for (QQuickItem *r : waiting) EXPECT_FALSE(blocks(r)) << r->objectName().toStdString() << " made its blocks out of view";

    // Moved by the user (a wheel or a drag starts a movement), the rows within the cache make them.
    QMetaObject::invokeMethod(list, "movementStarted");
    EXPECT_TRUE(runUntil([&] { return std::all_of(waiting.begin(), waiting.end(), [&](QQuickItem *r) { return blocks(r) != nullptr; }); }));
}

// The dialogs, sheets and menus are made on first use only: none exists once the chat is open,
// and each, made through its loader, loads without warnings.
TEST_F(ChatScreenOffline, TheScreenAndItsDialogsLoadWithoutQMLWarnings) {
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    pellix::test::spinFor(50ms);
    EXPECT_TRUE(window.warnings.isEmpty()) << window.warnings.join(QLatin1Char('\n')).toStdString();
    // No reply is streaming and no widget, source or suggestion is shown: their views' files
    // are not even read.
    ASSERT_TRUE(window.loaded.any(QStringLiteral("ComposerBar.qml"))) << "the screen's own parts are read";
    for (const char *file : {"StreamingMessageRow.qml", "TypingIndicatorView.qml", "WidgetBlockView.qml", "WidgetCard.qml",
                             "WidgetPendingBlockView.qml", "ChatListExtras.qml", "KnowledgeSourcesRow.qml", "PelFileDialog.qml"})
        EXPECT_FALSE(window.loaded.any(QString::fromLatin1(file))) << file << " was read with the screen";

    QObject *root = window.view.rootObject();
    const std::pair<const char *, const char *> deferred[] = {
        {"chat-action-dialogs-loader", "remember-ask-first"}, {"chat-action-dialogs-loader", "edit-message-popup"},
        {"chat-settings-loader", "chat-settings-sheet"},      {"model-picker-loader", "model-picker-popup"},
        {"consent-loader", "consent-sheet"},                  {"context-window-menu-loader", "context-window-menu"},
        {"voice-mode-loader", "voice-mode-popup"},            {"image-viewer-loader", "image-viewer-popup"},
        {"image-generation-loader", "image-generation-sheet"}, {"chat-more-menu-loader", "chat-menu-more"},
        {"chat-submenu-loader", "chat-menu-submenu"},         {"chat-export-dialog-loader", "chat-export-dialog"},
        {"attach-menu-loader", "attach-menu"},                {"attachment-dialog-loader", "attachment-dialog"},
        {"composer-alerts-loader", "attach-error"},           {"composer-alerts-loader", "voice-input-alert"},
        {"chat-search-loader", "chat-search-bar"},            {"related-chats-loader", "related-chats-card"}};
    for (const auto &[loader, made] : deferred)
        EXPECT_FALSE(root->findChild<QObject *>(QLatin1String(made))) << made << " exists before it was opened";
    for (const auto &[loaderName, made] : deferred) {
        auto *loader = root->findChild<QObject *>(QLatin1String(loaderName));
        ASSERT_TRUE(loader) << loaderName;
        ASSERT_TRUE(QMetaObject::invokeMethod(loader, "make")) << loaderName;
        auto *item = loader->property("item").value<QObject *>();
        ASSERT_TRUE(item) << loaderName;
        QObject *popup = item->objectName() == QLatin1String(made) ? item : item->findChild<QObject *>(QLatin1String(made));
        ASSERT_TRUE(popup) << made;
        EXPECT_FALSE(popup->property("visible").toBool()) << made << " opened by being made";
        if (popup != item) continue;  // a dialog of the dialogs' item
        EXPECT_TRUE(popup->property("parent").value<QQuickItem *>()) << made << " has no item to open over";
    }
    pellix::test::spinFor(50ms);
    EXPECT_TRUE(window.warnings.isEmpty()) << window.warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ChatScreenOffline, TheRelatedCardShowsAtTheTopAndIncludingPutsTheNotesIn) {
    memory->results = {chat::MemorySearchResult{QStringLiteral("M1"), QStringLiteral("Prefers tea to coffee"), 0.873,
                                                QStringLiteral("Researcher")},
                       chat::MemorySearchResult{QStringLiteral("M2"), QStringLiteral("Lives in Oslo"), 1.0}};
    MacChatView screen(thread, *context, std::nullopt, makeModel());
    design::PelTheme theme(nullptr, nullptr);
    ScreenWindow window(theme, screen);
    ASSERT_TRUE(window.ready()) << window.error().toStdString();
    QQuickItem *root = window.view.rootObject();
    EXPECT_FALSE(findVisible(root, QStringLiteral("related-chats-card")));

    screen.setInputText(QStringLiteral("What should I drink?"));
    screen.sendOrStop();
    ASSERT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("related-chats-card")) != nullptr; }));
    settle(screen.chatViewModel().shared_from_this());
    EXPECT_TRUE(window.view.grabWindow().save(shotPath(QStringLiteral("chat-related-card.png"))));
    const auto before = thread->messages().size();
    QMetaObject::invokeMethod(findVisible(root, QStringLiteral("related-include")), "clicked");
    EXPECT_TRUE(runUntil([&] { return findVisible(root, QStringLiteral("related-chats-card")) == nullptr; }));
    EXPECT_EQ(thread->messages().size(), before + 1);
}

}  // namespace
