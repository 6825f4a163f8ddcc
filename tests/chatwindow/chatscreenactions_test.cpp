// The chat screen's actions over a real chat view model and store: the message rows' menus,
// branching, regenerating, copying, bookmarks, editing and Remember This, and the More menu
// with its Tools and Knowledge Base submenus and the chat's memories.
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "chat/chatvmsupport.h"
#include "chat/memoryfakes.h"
#include "chatwindow/chatscreenfixture.h"
#include "export/exportfiles.h"
#include "memory/memorychatactions.h"
#include "memory/memorypolicy.h"
#include "store/knowledgebase.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "text/textutil.h"
#include "tools/builtintools.h"
#include "tools/toolregistry.h"
#include "widgets/widgetprompt.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chat::test;
using pellix::chatwindow::CopyFeedback;
using pellix::chatwindow::MacChatView;
using pellix::test::runUntil;

namespace {

// Keeps one string per entry, so positions in the result match positions in the menu. An entry
// without the key gives an empty string, which is why a divider shows up as QString() in the label
// lists below.
QStringList valuesOf(const QVariantList &entries, const char *key) {
    QStringList out;
    for (const auto &e : entries) out.append(e.toMap().value(QLatin1String(key)).toString());
    return out;
}

// Returns the first entry with that label, or an empty map when there is none. A field read from
// the empty map converts to false, just as a switched-off one does, so tests that tell "disabled"
// from "not offered" check isEmpty() first.
QVariantMap entryLabelled(const QVariantList &entries, const QString &label) {
    for (const auto &e : entries)
        if (e.toMap().value(QStringLiteral("label")).toString() == label) return e.toMap();
    return {};
}

// Adds to the screen fixture the callbacks a chat view needs and records what comes through them.
// The callbacks capture this, so a view must not outlive the fixture; in the tests each view is a
// local of the test body and goes first.
class ChatScreenActions : public chatwindow::test::ChatScreenFixture {
protected:
    // Saved at once.
    std::shared_ptr<store::ChatMessage> add(store::MessageRole role, const QString &content, qint64 second) {
        // The qualified name is needed: this add() hides the inherited one, and a plain call would
        // recurse without end.
        auto m = ChatScreenFixture::add(role, content, second);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function has to return the message. Setters called on the message afterwards are not
        // covered by this save.
        EXPECT_TRUE(context->save().has_value());
        return m;
    }
    // Builds the view over the fixture's thread and context. Without a model it takes a fresh one
    // from makeModel(); a test that needs different services, such as a failing memory, passes its
    // own.
    std::unique_ptr<MacChatView> screen(std::shared_ptr<chat::ChatViewModel> model = nullptr) {
        chatwindow::ChatScreenServices s;
        s.defaults = defaults;
        // A callback rather than a fixed list, so the tools are read from the registry at the time
        // of the call.
        s.offeredTools = [this] { return tools.offeredBuiltIns(); };
        // Takes over the shared pointer, which keeps the branch alive for the checks after the
        // trigger returns.
        s.onBranch = [this](std::shared_ptr<store::ChatThread> branch) { opened.push_back(std::move(branch)); };
        // Both read-aloud callbacks write to one list, so a test can check their order as well as
        // their number.
        s.readAloud.setVoiceModeEnabled = [this](bool on) { readAloudCalls.append(on ? "on" : "off"); };
        s.readAloud.stop = [this] { readAloudCalls.append(QStringLiteral("stop")); };
        return std::make_unique<MacChatView>(thread, *context, std::nullopt, model ? model : makeModel(), s);
    }
    // Puts a memory straight into the store, past the view and the recording memory service, so
    // the toolbar's count does not follow until something refreshes it. The thread id is any
    // string; no such chat has to exist. It returns void because ASSERT_TRUE requires that, and a
    // failure there leaves this helper, not the calling test.
    void addMemoryOf(const QString &threadId) {
        auto entry = store::MemoryEntry::make();
        entry->setId(text::makeUUIDString());
        entry->setContent(QStringLiteral("a fact"));
        entry->setSourceThreadId(threadId);
        context->insert(entry);
        ASSERT_TRUE(context->save().has_value());
    }
    std::vector<std::shared_ptr<store::ChatThread>> opened;
    QStringList readAloudCalls;
    // Declared before the registry on purpose: members are destroyed in reverse order, so the
    // tools that were given a path in this folder are gone before the folder is removed.
    QTemporaryDir files;
    // The built-in tools as the application installs them, without an image generator, the
    // weather or personal data.
    tools::ToolRegistry tools{nullptr};
    // googletest builds a new fixture object for each test, so the tools are installed into an
    // empty registry every time. The base set-up runs first, as it would without this override.
    void SetUp() override {
        ChatScreenFixture::SetUp();
        tools::BuiltInTools::install(tools, {tools::BuiltInFileTools(files.filePath("AIFiles")), nullptr});
    }
};

// One chat holds a message of each role plus replies from three kinds of provider, so that a menu
// or badge taken from the wrong row would show.
TEST_F(ChatScreenActions, EachRoleGetsItsOwnMenuAndReplyHeader) {
    const auto user = add(store::MessageRole::user, QStringLiteral("Hi"), 1);
    const auto reply = add(store::MessageRole::assistant, QStringLiteral("Hello"), 2);
    reply->setProviderType(QStringLiteral("Ollama"));
    reply->setProviderModel(QStringLiteral("llama3"));
    const auto agentReply = add(store::MessageRole::assistant, QStringLiteral("From the agent"), 3);
    agentReply->setAgentName(QStringLiteral("Researcher"));
    agentReply->setProviderType(QStringLiteral("openai"));
    const auto system = add(store::MessageRole::system, QStringLiteral("Be brief"), 4);
    // A reply from the user's own OpenAI-compatible server carries the server's id.
    auto server = store::CustomProvider::make();
    // The same id is set as the reply's provider type below. That link is what lets the row
    // recognise the server; the type itself is no known provider name.
    server->setId(QStringLiteral("5E0C2B7A-1111-4C72-9120-3483A119439E"));
    server->setBaseURL(QStringLiteral("http://127.0.0.1:8080/v1"));
    context->insert(server);
    const auto serverReply = add(store::MessageRole::assistant, QStringLiteral("From my server"), 5);
    serverReply->setProviderType(server->id());
    auto view = screen();
    auto *rows = view->rowActions();

    // The shared actions come first and in this order. The comparisons below are on whole lists,
    // so a moved, missing or extra action fails them.
    const QStringList common{QStringLiteral("bookmark"), QStringLiteral("copy"), QStringLiteral("branch")};
    EXPECT_EQ(valuesOf(rows->row(user->id())[QStringLiteral("menu")].toList(), "action"),
              (common + QStringList{QStringLiteral("edit"), QStringLiteral("savePrompt")}));
    EXPECT_EQ(valuesOf(rows->row(reply->id())[QStringLiteral("menu")].toList(), "action"),
              (common + QStringList{QStringLiteral("regenerate"), QStringLiteral("remember")}));
    // A system message can be neither edited nor regenerated, so nothing follows the shared
    // actions.
    EXPECT_EQ(valuesOf(rows->row(system->id())[QStringLiteral("menu")].toList(), "action"), common);

    const auto replyRow = rows->row(reply->id());
    // "Ollama" and the id of a custom server both lead to "Your server", while "openai" below
    // leads to "Cloud".
    EXPECT_EQ(replyRow[QStringLiteral("badgeLabel")], QStringLiteral("Your server"));
    EXPECT_EQ(replyRow[QStringLiteral("badgeSymbol")], QStringLiteral("server.rack"));
    EXPECT_EQ(replyRow[QStringLiteral("modelName")], QStringLiteral("llama3"));
    const auto agentRow = rows->row(agentReply->id());
    EXPECT_EQ(agentRow[QStringLiteral("agentName")], QStringLiteral("Researcher"));
    EXPECT_EQ(agentRow[QStringLiteral("agentInitial")], QStringLiteral("R"));
    EXPECT_EQ(agentRow[QStringLiteral("badgeLabel")], QStringLiteral("Cloud"));
    EXPECT_EQ(rows->row(serverReply->id())[QStringLiteral("badgeLabel")], QStringLiteral("Your server"));
    EXPECT_EQ(rows->row(user->id())[QStringLiteral("badgeLabel")], QString());
    // An id that matches no message gives an empty map, not a row with blank fields.
    EXPECT_TRUE(rows->row(QStringLiteral("GONE")).isEmpty());
}

// The message has no text, so its row has to be built from the attachments alone.
TEST_F(ChatScreenActions, OnlyImageAttachmentsReachTheRowAndBookmarksToggleIt) {
    const auto user = add(store::MessageRole::user, QString(), 1);
    user->setAttachments({store::ChatAttachment::make(QStringLiteral("a.jpg"), QStringLiteral("image/jpeg"), QStringLiteral("QUJD")),
                          store::ChatAttachment::make(QStringLiteral("notes.txt"), QStringLiteral("text/plain"), QStringLiteral("QUJD"))});
    ASSERT_TRUE(context->save().has_value());
    auto view = screen();
    auto *rows = view->rowActions();
    const auto images = rows->row(user->id())[QStringLiteral("images")].toList();
    // Fatal on a wrong size, since the next line reads element 0.
    ASSERT_EQ(images.size(), 1);
    // Comparing ids shows that the one entry left is the picture and not the text file.
    EXPECT_EQ(images[0].toMap()[QStringLiteral("id")], user->attachments()[0].id);

    // The spy has to exist before the trigger, as it counts just the signals sent after its
    // creation. One toggle is expected to announce itself once.
    QSignalSpy changed(rows, &chatwindow::MessageRowActions::rowsChanged);
    rows->trigger(QStringLiteral("bookmark"), user->id());
    EXPECT_TRUE(user->isBookmarked());
    EXPECT_EQ(changed.size(), 1);
    // The row is asked for again because row() hands out a map by value; one fetched before the
    // toggle would still carry the old label. Index 0 is the bookmark action, the first of the
    // shared ones.
    const auto menu = rows->row(user->id())[QStringLiteral("menu")].toList();
    EXPECT_EQ(menu[0].toMap()[QStringLiteral("label")], QStringLiteral("Remove Bookmark"));
    EXPECT_EQ(menu[0].toMap()[QStringLiteral("symbol")], QStringLiteral("bookmark.fill"));
    EXPECT_TRUE(rows->row(user->id())[QStringLiteral("isBookmarked")].toBool());
}

TEST_F(ChatScreenActions, BranchingFromTheThirdOfFiveMessagesCopiesThreeAndOpensTheBranch) {
    thread->setTitle(QStringLiteral("Trip"));
    std::vector<std::shared_ptr<store::ChatMessage>> source;
    // Even numbers are questions and odd ones replies: m0 to m4 at seconds 10 to 14. The message
    // branched from, source[2], is therefore the question m2, and m3 and m4 must stay out of the
    // branch.
    for (int i = 0; i < 5; ++i)
        source.push_back(add(i % 2 ? store::MessageRole::assistant : store::MessageRole::user,
                             QStringLiteral("m%1").arg(i), 10 + i));
    // The next few values are set to see which parts of a message cross over: thinking text and
    // attachments should, the token count and the provider's request id should not.
    source[1]->setThinkingContent(QStringLiteral("pondering"));
    const auto picture = store::ChatAttachment::make(QStringLiteral("a.jpg"), QStringLiteral("image/jpeg"), QStringLiteral("QUJD"));
    source[0]->setAttachments({picture});
    source[1]->setPromptTokens(12);
    source[1]->setProviderRequestId(QStringLiteral("req-1"));
    ASSERT_TRUE(context->save().has_value());
    auto view = screen();

    view->rowActions()->trigger(QStringLiteral("branch"), source[2]->id());
    // Fatal on a wrong size, because front() on an empty vector is undefined.
    ASSERT_EQ(opened.size(), 1u);
    const auto branch = opened.front();
    EXPECT_EQ(branch->title(), QStringLiteral("Branch: Trip"));
    EXPECT_NE(branch->id(), thread->id());
    // Sorted by time first, so that the index comparisons do not depend on the order in which the
    // relation holds its messages.
    const auto copies = chat::chronological(branch->messages());
    ASSERT_EQ(copies.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copies[i]->content(), source[size_t(i)]->content());
        EXPECT_EQ(copies[i]->createdAt(), source[size_t(i)]->createdAt());
        // Text and time are equal but the id is new, so the copy sorts like its source and can
        // still be addressed on its own.
        EXPECT_NE(copies[i]->id(), source[size_t(i)]->id());
    }
    EXPECT_EQ(copies[1]->thinkingContent(), QStringLiteral("pondering"));
    EXPECT_EQ(copies[0]->attachments(), QList<store::ChatAttachment>{picture});
    // The source is checked as well as the copy: moving the attachments over would satisfy the
    // line above and empty the original chat.
    EXPECT_EQ(source[0]->attachments(), QList<store::ChatAttachment>{picture});
    // Token count and request id describe the one request that produced the original reply.
    // Carried over, they would be credited a second time to a copy that never made a request.
    EXPECT_FALSE(copies[1]->promptTokens().has_value());
    EXPECT_FALSE(copies[1]->providerRequestId().has_value());
    EXPECT_FALSE(context->hasChanges());  // saved
    EXPECT_EQ(thread->messages().size(), 5);  // the source chat is untouched

    // An unknown id gives null and does not call onBranch, so the list of opened branches stays at
    // one.
    EXPECT_EQ(view->rowActions()->branchFromHere(QStringLiteral("GONE")), nullptr);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ChatScreenActions, RegenerateAsksAgainWithTheQuestionBeforeTheReply) {
    add(store::MessageRole::user, QStringLiteral("First question"), 1);
    const auto first = add(store::MessageRole::assistant, QStringLiteral("First answer"), 2);
    add(store::MessageRole::user, QStringLiteral("Second question"), 3);
    add(store::MessageRole::assistant, QStringLiteral("Second answer"), 4);
    auto view = screen();
    // An id that matches no message must not start a request.
    view->rowActions()->trigger(QStringLiteral("regenerate"), QStringLiteral("GONE"));
    EXPECT_FALSE(view->isGenerating());

    // The earlier of two replies is chosen on purpose. A regenerate that simply took the latest
    // question would send "Second question" and fail the check on the request below.
    view->rowActions()->trigger(QStringLiteral("regenerate"), first->id());
    // Waits for the run to finish, as the new reply is read from the thread right after. The
    // helper takes shared ownership, hence shared_from_this().
    settle(view->chatViewModel().shared_from_this());
    // The reply's request comes first; a title and suggestions may follow.
    ASSERT_FALSE(client->requests.empty());
    EXPECT_EQ(client->requests[0].messages.back().content, QStringLiteral("First question"));
    const auto again = chat::chronological(thread->messages())[1];
    EXPECT_EQ(again->content(), QStringLiteral("ok"));

    // The question went again as a second version of itself: its row switches back to the first.
    auto *rows = view->rowActions();
    // Found by position and not by the id from the start of the test, because the version now
    // shown is the second one. Its index counts from 1, so 2 of 2 is the newest.
    const auto asked = chat::chronological(thread->messages())[0];
    EXPECT_EQ(rows->row(asked->id())[QStringLiteral("variantIndex")].toInt(), 2);
    EXPECT_EQ(rows->row(asked->id())[QStringLiteral("variantCount")].toInt(), 2);
    // One step back, from version 2 to version 1. The reply has to follow its question: position 1
    // holds the original answer again, with its old id, both in the thread and in the view's
    // message list.
    rows->switchVariant(asked->id(), -1);
    EXPECT_EQ(chat::chronological(thread->messages())[1]->id(), first->id());
    EXPECT_EQ(view->messages()->rowAt(1).content, QStringLiteral("First answer"));
}

TEST_F(ChatScreenActions, CopyPutsTheTextOnTheClipboardAndTheBarConfirmsForOneAndAHalfSeconds) {
    const auto reply = add(store::MessageRole::assistant, QStringLiteral("Copy me"), 1);
    auto view = screen();
    view->rowActions()->trigger(QStringLiteral("copy"), reply->id());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Copy me"));

    CopyFeedback feedback;
    EXPECT_EQ(feedback.label(), QStringLiteral("Copy"));
    // Started before the copy, so the measured time can be longer than the confirmation but not
    // shorter.
    QElapsedTimer elapsed;
    elapsed.start();
    feedback.copy(QStringLiteral("bar copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bar copy"));
    EXPECT_TRUE(feedback.showCopied());
    EXPECT_EQ(feedback.label(), QStringLiteral("Copied"));
    EXPECT_EQ(feedback.symbol(), QStringLiteral("checkmark"));
    // Places a second copy inside the first confirmation. The first copy ends at 1500 ms; a second
    // one that restarted the wait would end at about 2200 ms.
    pellix::test::spinFor(std::chrono::milliseconds(700));
    feedback.copy(QStringLiteral("again"));  // its own reset comes later; the first one ends it
    ASSERT_TRUE(runUntil([&] { return !feedback.showCopied(); }, std::chrono::seconds(3)));
    EXPECT_GE(elapsed.elapsed(), CopyFeedback::confirmationMs);
    // The upper bound is what catches a restarted wait: 1500 + 700 = 2200 ms, the earliest time at
    // which a reset counted from the second copy could come.
    EXPECT_LT(elapsed.elapsed(), CopyFeedback::confirmationMs + 700);
}

TEST_F(ChatScreenActions, EditAndResendReplacesTheQuestionAndAsksAgain) {
    const auto question = add(store::MessageRole::user, QStringLiteral("Wrong question"), 1);
    add(store::MessageRole::assistant, QStringLiteral("Answer"), 2);
    auto view = screen();
    auto *rows = view->rowActions();
    // Opens a sheet filled with the old text. Sending closes it and editSheet() is null from then
    // on, so the sheet is fetched anew for each call and no pointer to it is kept.
    rows->trigger(QStringLiteral("edit"), question->id());
    ASSERT_NE(rows->editSheet(), nullptr);
    EXPECT_EQ(rows->editSheet()->text(), QStringLiteral("Wrong question"));
    rows->editSheet()->setText(QStringLiteral("Right question"));
    rows->editSheet()->send();
    EXPECT_EQ(rows->editSheet(), nullptr);
    settle(view->chatViewModel().shared_from_this());
    ASSERT_FALSE(client->requests.empty());
    EXPECT_EQ(client->requests[0].messages.back().content, QStringLiteral("Right question"));
}

TEST_F(ChatScreenActions, RememberThisStoresAtOnceWhileMemoryIsOnAndAsksFirstWhileItIsOff) {
    const auto reply = add(store::MessageRole::assistant, QStringLiteral("Paris is the capital."), 1);
    // A memory this chat already has, there to show when the toolbar counts: 0 until something
    // refreshes it, 1 after the save.
    addMemoryOf(thread->id());
    auto view = screen();
    auto *rows = view->rowActions();
    ASSERT_EQ(view->toolbar()->chatMemoryCount(), 0);  // counted when the menu opens

    rows->trigger(QStringLiteral("remember"), reply->id());
    // Storing runs as a task. The test checks that there is one before waiting on it, since the
    // wait dereferences it.
    ASSERT_TRUE(rows->rememberTask());
    ASSERT_TRUE(runUntil([&] { return rows->rememberTask()->isDone(); }));
    ASSERT_EQ(memory->stored.size(), 1u);
    EXPECT_EQ(memory->stored[0].text, QStringLiteral("Paris is the capital."));
    EXPECT_EQ(memory->stored[0].threadId, thread->id());
    // The reply has no agent name of its own, so "Assistant" stands in.
    EXPECT_EQ(memory->stored[0].agentName, QStringLiteral("Assistant"));
    EXPECT_TRUE(memory->stored[0].isUserCreated);
    // A saved answer is pinned and weighty, and no clear since its reading refuses it.
    EXPECT_EQ(memory->stored[0].tags, (QStringList{QStringLiteral("pinned"), QStringLiteral("user_saved")}));
    EXPECT_EQ(memory->stored[0].category, QStringLiteral("user"));
    EXPECT_DOUBLE_EQ(memory->stored[0].importance, 0.9);
    EXPECT_TRUE(memory->stored[0].isPinned);
    EXPECT_EQ(memory->stored[0].summary, QStringLiteral("Paris is the capital."));
    EXPECT_FALSE(memory->stored[0].unlessClearedSince.has_value());
    // The count is 1 and not 2: the recording service keeps what it is given in its own list, so
    // the entry counted is the one inserted at the start of the test.
    EXPECT_EQ(view->toolbar()->chatMemoryCount(), 1);  // refreshed after the save

    thread->setUseMemory(false);
    rows->trigger(QStringLiteral("remember"), reply->id());
    // Nothing signals that a store did not happen, so the loop spins briefly to let a wrongly
    // started one show up in the list.
    pellix::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(memory->stored.size(), 1u);
    EXPECT_EQ(rows->rememberBlockedMessageId(), reply->id());

    // The true lets this one message past the chat's setting without changing it; useMemory is
    // still false two lines on.
    rows->rememberMessage(reply->id(), true);  // "Allow once"
    ASSERT_TRUE(runUntil([&] { return rows->rememberTask()->isDone(); }));
    EXPECT_EQ(memory->stored.size(), 2u);
    EXPECT_EQ(thread->useMemory(), std::optional<bool>(false));

    // Unlike allowing once, this changes the chat: memory is on afterwards, and the change is
    // already saved, as hasChanges() shows.
    rows->turnMemoryOnAndRemember(reply->id());
    ASSERT_TRUE(runUntil([&] { return rows->rememberTask()->isDone(); }));
    EXPECT_EQ(memory->stored.size(), 3u);
    EXPECT_TRUE(memory::MemoryPolicy::isOn(*thread));
    EXPECT_FALSE(context->hasChanges());
    rows->clearRememberBlocked();
    EXPECT_EQ(rows->rememberBlockedMessageId(), QString());
}

TEST_F(ChatScreenActions, AFailedMemoryStoreIsOnlyPrinted) {
    const auto reply = add(store::MessageRole::assistant, QStringLiteral("Keep this"), 1);
    // The default model uses the fixture's own memory service, so this test gives its services a
    // failing one and builds the model itself.
    auto failing = std::make_shared<chat::memorytest::RecordingMemory>();
    failing->failingStores = {0};
    auto s = services();
    s->memory = failing;
    auto view = screen(chat::ChatViewModel::make(thread, s, *context));
    // The capture spans the whole task, and the text is compared exactly. Ending it before the
    // task is done would miss the message; any further output in between would fail the
    // comparison.
    testing::internal::CaptureStdout();
    view->rowActions()->rememberMessage(reply->id(), false);
    ASSERT_TRUE(runUntil([&] { return view->rowActions()->rememberTask()->isDone(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Pellix-Mac] Memory store error: embedding provider not allowed\n");
    // One attempt in total: a failed store is not tried again.
    EXPECT_EQ(failing->stores.size(), 1u);
}

TEST_F(ChatScreenActions, TheToolsMenuListsServersInOrderAndEditsTheThreadsList) {
    add(store::MessageRole::user, QStringLiteral("Hi"), 1);
    auto view = screen();
    auto *toolbar = view->toolbar();
    auto menu = toolbar->toolsMenu();
    // Two switches and a divider come first, so index 3 is where the tools start when no server is
    // configured.
    EXPECT_EQ(valuesOf(menu, "kind").mid(0, 3), (QStringList{"toggle", "toggle", "divider"}));
    EXPECT_EQ(valuesOf(menu, "label").mid(3, 1), QStringList{"Calculator"});  // no server section
    EXPECT_EQ(valuesOf(menu, "label").filter(QStringLiteral("Boost")), QStringList{});  // no reply yet
    EXPECT_EQ(valuesOf(menu, "label").filter(QStringLiteral("Knowledge")), QStringList{});
    // Only what the registry offers: no image generation without a generator, no translation here.
    QStringList listed;
    for (const auto &e : menu)
        if (e.toMap().value(QStringLiteral("kind")) == QStringLiteral("item")) listed << e.toMap().value(QStringLiteral("label")).toString();
    EXPECT_EQ(listed, (QStringList{"Calculator", "Unit Converter", "Timer", "Summarize", "Describe Image", "Files",
                                   "PDF Text Extraction", "Clipboard"}));
    EXPECT_EQ(valuesOf(menu, "label").last(), QStringLiteral("Ask naturally — AI picks the right tool"));

    const auto search = addServers().second;
    menu = toolbar->toolsMenu();
    // With servers present, index 2 is still the divider and the servers follow it, ahead of the
    // built-in tools.
    EXPECT_EQ(valuesOf(menu, "label").mid(2, 3), (QStringList{QString(), "Files", "Web Search"}));
    // Two entries are now called "Files", a server and a built-in tool. The lookup returns the
    // first match, which is the server.
    EXPECT_FALSE(entryLabelled(menu, "Files")[QStringLiteral("checked")].toBool());

    toolbar->trigger(QStringLiteral("mcpServer"), QVariantMap{{"id", search->id()}, {"on", true}});
    // Switched on twice in a row: the id must be in the thread's list once, or switching it off
    // once could leave a copy behind.
    toolbar->trigger(QStringLiteral("mcpServer"), QVariantMap{{"id", search->id()}, {"on", true}});
    EXPECT_EQ(thread->enabledMCPServers(), QStringList{search->id()});
    EXPECT_TRUE(entryLabelled(toolbar->toolsMenu(), "Web Search")[QStringLiteral("checked")].toBool());
    toolbar->trigger(QStringLiteral("mcpServer"), QVariantMap{{"id", search->id()}, {"on", false}});
    EXPECT_EQ(thread->enabledMCPServers(), QStringList{});

    toolbar->trigger(QStringLiteral("useTools"), true);
    EXPECT_EQ(thread->useTools(), std::optional<bool>(true));
    EXPECT_TRUE(entryLabelled(toolbar->toolsMenu(), "Enable Tools (Legacy)")[QStringLiteral("checked")].toBool());

    EXPECT_TRUE(toolbar->chartsAllowed());
    toolbar->trigger(QStringLiteral("charts"), false);
    EXPECT_FALSE(toolbar->chartsAllowed());
    // A new preference object over the same defaults reads the value back, which shows that the
    // choice was stored for this thread and not just held by the toolbar.
    EXPECT_FALSE(widgets::ChatWidgetPreference(defaults).isEnabled(thread->id()));
    EXPECT_FALSE(view->toolbar()->toolsMenu()[1].toMap()[QStringLiteral("checked")].toBool());
}

TEST_F(ChatScreenActions, BoostIsOfferedOnceThereIsAReplyAndDisabledWhileGenerating) {
    // The last value makes the client hold this reply back, which keeps the chat generating for as
    // long as the test needs.
    client->replies.push_back({{}, nullptr, true});
    add(store::MessageRole::user, QStringLiteral("Hi"), 1);
    add(store::MessageRole::assistant, QStringLiteral("Hello"), 2);
    auto view = screen();
    auto boost = entryLabelled(view->toolbar()->toolsMenu(), QStringLiteral("Boost last answer"));
    ASSERT_FALSE(boost.isEmpty());
    EXPECT_TRUE(boost[QStringLiteral("enabled")].toBool());
    EXPECT_EQ(boost[QStringLiteral("symbol")], QStringLiteral("wand.and.rays"));

    view->setInputText(QStringLiteral("More"));
    view->sendOrStop();
    // The request has reached the client once something is held. Looking at the menu any earlier
    // could find the chat not yet generating.
    ASSERT_TRUE(runUntil([&] { return !client->held.empty(); }));
    boost = entryLabelled(view->toolbar()->toolsMenu(), QStringLiteral("Boost last answer"));
    ASSERT_FALSE(boost.isEmpty());  // disabled, not absent
    EXPECT_FALSE(boost[QStringLiteral("enabled")].toBool());
    // The same call that sent the message now stops the run. Settling afterwards keeps it from
    // still being active when the view and the fixture are torn down.
    view->sendOrStop();
    settle(view->chatViewModel().shared_from_this());
}

TEST_F(ChatScreenActions, TheKnowledgeBaseMenuAttachesAndDetachesABase) {
    auto view = screen();
    auto *toolbar = view->toolbar();
    EXPECT_TRUE(toolbar->knowledgeBaseMenu().isEmpty());
    auto base = store::KnowledgeBase::make();
    base->setId(text::makeUUIDString());
    base->setName(QStringLiteral("Handbook"));
    context->insert(base);
    ASSERT_TRUE(context->save().has_value());
    // The view is the one built before the base existed, so its menus have to read the store each
    // time they are asked for.
    EXPECT_EQ(valuesOf(toolbar->toolsMenu(), "label").last(), QStringLiteral("Knowledge Base"));

    auto menu = toolbar->knowledgeBaseMenu();
    EXPECT_EQ(valuesOf(menu, "label"), (QStringList{"None", "Handbook"}));
    // The checkmark marks the current choice. With nothing attached it is on "None"; once the base
    // is attached it moves there and "None" shows a cross.
    EXPECT_EQ(valuesOf(menu, "symbol"), (QStringList{"checkmark", "books.vertical"}));
    toolbar->trigger(QStringLiteral("selectKnowledgeBase"), base->id());
    EXPECT_EQ(defaults->value(QStringLiteral("kb.thread.") + thread->id()).toString(), base->id());
    EXPECT_EQ(valuesOf(toolbar->knowledgeBaseMenu(), "symbol"), (QStringList{"xmark.circle", "checkmark"}));
    // An empty id is how "None" is chosen: it detaches the base.
    toolbar->trigger(QStringLiteral("selectKnowledgeBase"), QString());
    EXPECT_FALSE(toolbar->selectedKnowledgeBaseId());
}

TEST_F(ChatScreenActions, TheMoreMenuSearchesReadsAloudAndDeletesTheChatsMemories) {
    add(store::MessageRole::user, QStringLiteral("Hi"), 1);
    auto view = screen();
    auto *toolbar = view->toolbar();
    // The empty string is the divider. No entry for deleting memories is listed, as this chat has
    // none yet.
    EXPECT_EQ(valuesOf(toolbar->moreMenu(), "label"),
              (QStringList{"Search in chat", "Prompt library", "Save as prompt", "Tools", "Export chat", "Read replies aloud", QString(), "Don't use memory"}));

    toolbar->trigger(QStringLiteral("search"), {});
    EXPECT_TRUE(view->showSearchBar());
    // Lower case on purpose: the message says "Hi", so one result means the search ignores case.
    view->setSearchQuery(QStringLiteral("hi"));
    EXPECT_EQ(view->searchResultCount(), 1);
    // The same action closes the bar again, and closing also clears the query and the results.
    toolbar->trigger(QStringLiteral("search"), {});
    EXPECT_FALSE(view->showSearchBar());
    EXPECT_EQ(view->searchQuery(), QString());
    EXPECT_EQ(view->searchResultCount(), 0);

    toolbar->trigger(QStringLiteral("readAloud"), {});
    EXPECT_EQ(entryLabelled(toolbar->moreMenu(), "Turn off read-aloud")[QStringLiteral("symbol")],
              QStringLiteral("speaker.wave.2.fill"));
    toolbar->trigger(QStringLiteral("readAloud"), {});  // speech in progress stops at once
    EXPECT_EQ(readAloudCalls, (QStringList{"on", "off", "stop"}));

    // The switch is worded the other way round from the setting: true here stores useMemory as
    // false.
    toolbar->trigger(QStringLiteral("memoryOff"), true);
    EXPECT_EQ(thread->useMemory(), std::optional<bool>(false));
    EXPECT_TRUE(entryLabelled(toolbar->moreMenu(), "Don't use memory")[QStringLiteral("checked")].toBool());
    toolbar->trigger(QStringLiteral("memoryOff"), false);
    EXPECT_TRUE(memory::MemoryPolicy::isOn(*thread));
    EXPECT_EQ(thread->useMemory(), std::nullopt);  // back to the default, not true

    for (int i = 0; i < 3; ++i) addMemoryOf(thread->id());
    // A memory of another chat, which must be neither counted in the label nor deleted below.
    addMemoryOf(QStringLiteral("OTHER-THREAD"));
    // The memories went straight into the store, so the count is still the old one until it is
    // refreshed.
    toolbar->refreshChatMemoryCount();
    const auto remove = entryLabelled(toolbar->moreMenu(), QStringLiteral("Delete this chat's 3 memories…"));
    ASSERT_FALSE(remove.isEmpty());
    EXPECT_EQ(remove[QStringLiteral("symbol")], QStringLiteral("trash"));
    // The action name comes from the entry itself, so the test does what choosing that entry would
    // do. It only raises the question; the memories go when deleteChatMemories() is called.
    toolbar->trigger(remove[QStringLiteral("action")].toString(), {});
    EXPECT_TRUE(toolbar->confirmDeleteChatMemories());
    EXPECT_EQ(toolbar->deleteConfirmTitle(), QStringLiteral("Delete 3 memories?"));
    toolbar->deleteChatMemories();
    EXPECT_EQ(toolbar->chatMemoryCount(), 0);
    EXPECT_EQ(memory::MemoryChatActions::memoryCount(QStringLiteral("OTHER-THREAD"), *context), 1);
    EXPECT_EQ(valuesOf(toolbar->moreMenu(), "label").filter(QStringLiteral("Delete")), QStringList{});
}

}  // namespace

namespace {

TEST_F(ChatScreenActions, ExportWritesEachFormatOverTheChosenFileByRenamingANewOneOverIt) {
    // The colon and the slash are there to test the file name: a slash left in it would be read as
    // a folder. The random part keeps the name distinct from other exports.
    thread->setTitle(QStringLiteral("Trip: plans/ideas ") + QString(text::makeUUIDString()).remove(u'-'));
    add(store::MessageRole::user, QStringLiteral("Where to?"), 1);
    add(store::MessageRole::assistant, QStringLiteral("**Lisbon**, in May."), 2);
    auto view = screen();
    auto *toolbar = view->toolbar();
    EXPECT_EQ(valuesOf(toolbar->exportMenu(), "label"),
              (QStringList{"Export as Markdown", "Export as Text", "Export as JSON", "Export as PDF…"}));

    const std::vector<std::tuple<const char *, const char *, QByteArray>> cases{
        {"markdown", "md", "**Lisbon**, in May."},
        {"text", "txt", "Lisbon"},
        {"json", "json", "\"content\""},
        {"pdf", "pdf", "%PDF-"},
    };
    for (const auto &[format, extension, expected] : cases) {
        SCOPED_TRACE(format);
        // Writes the export under the returned name and leaves it pending until it is finished or
        // cancelled.
        const QString name = toolbar->prepareExport(QString::fromLatin1(format));
        ASSERT_TRUE(name.endsWith(QLatin1Char('.') + QLatin1String(extension))) << name.toStdString();
        EXPECT_FALSE(name.contains(QLatin1Char('/')));

        // The user's existing file, held open: a write in place would change what it reads.
        const QString target = dir.filePath(QStringLiteral("chosen.") + QLatin1String(extension));
        // The handle is opened for reading before the export. On macOS a rename over the path
        // leaves an open file's contents alone, so this handle can tell a replaced file from a
        // rewritten one.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the user's old file");
        old.close();
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));

        ASSERT_TRUE(toolbar->finishExport(QUrl::fromLocalFile(target)));
        QFile written(target);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // A PDF is recognised by its opening signature, since its text need not appear as plain
        // bytes. The other formats are searched for a piece of the chat.
        if (QLatin1String(format) == QLatin1String("pdf")) EXPECT_TRUE(bytes.startsWith(expected));
        else EXPECT_TRUE(bytes.contains(expected)) << bytes.toStdString();
        EXPECT_EQ(old.readAll(), QByteArray("the user's old file"));  // renamed over, never rewritten
        // No half-written copy is left beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("chosen.") + QLatin1String(extension)).size(), 1);
        EXPECT_FALSE(toolbar->finishExport(QUrl::fromLocalFile(target)));  // nothing is pending any more
    }
}

TEST_F(ChatScreenActions, ACancelledOrFailedExportLeavesNothingBehind) {
    // The export folder is shared by the processes of this user: a name of this test's own.
    thread->setTitle(QStringLiteral("Cancelled ") + QString(text::makeUUIDString()).remove(u'-'));
    add(store::MessageRole::user, QStringLiteral("Hi"), 1);
    auto view = screen();
    auto *toolbar = view->toolbar();
    const QDir folder(exports::ExportFiles::folder());

    // The returned name is relative to the export folder, where the file exists before any target
    // has been chosen.
    const QString pdf = toolbar->prepareExport(QStringLiteral("pdf"));
    ASSERT_TRUE(folder.exists(pdf)) << pdf.toStdString();
    toolbar->cancelExport();
    EXPECT_FALSE(folder.exists(pdf));

    const QString markdown = toolbar->prepareExport(QStringLiteral("markdown"));
    ASSERT_TRUE(folder.exists(markdown));
    // The target's folder does not exist, so the export cannot be put there. The prepared file
    // must go all the same, and with it the pending state, as the next prepareExport() shows by
    // working.
    EXPECT_FALSE(toolbar->finishExport(QUrl::fromLocalFile(dir.filePath(QStringLiteral("no/such/folder/chat.md")))));
    EXPECT_FALSE(folder.exists(markdown));
    ASSERT_FALSE(toolbar->prepareExport(QStringLiteral("text")).isEmpty());
    // A target that is not a local file is refused.
    EXPECT_FALSE(toolbar->finishExport(QUrl(QStringLiteral("https://example.com/chat.md"))));
    // An unknown format gives an empty name, the sign that nothing was prepared.
    EXPECT_TRUE(toolbar->prepareExport(QStringLiteral("rtf")).isEmpty());
}

}  // namespace
