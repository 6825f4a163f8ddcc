// The prompt library in the assembled application: the real root over a private data root, its
// main context filled by the test, and the chat window's entries reaching the sheets.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/chatlibrary/chatfolderssheet.h"
#include "Pellix_Mac/chatlibrary/globalsearchsheet.h"
#include "Pellix_Mac/chatlibrary/promptlibraryviewmodel.h"
#include "Pellix_Mac/chatwindow/macchattoolbar.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/chatwindow/messagerowactions.h"
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "design/peltheme.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "store/chatmessage.h"
#include "store/knowledgechunk.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelliveness.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSet>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace pellix;
using chatlibrary::ChatFoldersSheet;
using chatlibrary::GlobalSearchSheet;
using chatlibrary::PromptEditorViewModel;
using chatlibrary::PromptLibraryViewModel;

namespace {

// Exercises the prompt library, its editor, the search sheet, the folders sheet and the toolbar's
// deletion of a chat's memories over a real root. Helpers insert and save records through the
// root's context; the view models work on that same context, and the tests read results back from
// it or straight from the database file. Some tests build a view model directly, others load the
// QML window and reach the sheets through the toolbar or the main window's model. Changes that
// finish through the event loop are awaited with runUntil before the next step.
class AppRootChatLibraryTest : public ::testing::Test {
protected:
    // Declared before the root, so it is destroyed after it: members go in reverse order.
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        root = test::makeRoot(test::privateEnvironment(defaults));
    }
    void TearDown() override {
        // Runs before the members are destroyed, so launch work is not cut off by the root's end.
        // The null check covers a SetUp that produced no root.
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    // A saved prompt made `minutesAgo` minutes ago.
    std::shared_ptr<store::SavedPrompt> prompt(const QString &title, const QString &content, const QString &category,
                                               QStringList tags, int minutesAgo) {
        // A prompt made 5 minutes ago gets now minus 300 seconds. Tests pass different minutes so
        // that the creation times differ and the newest-first order is fixed, however fast the
        // inserts run.
        const auto created = store::fromQDateTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
        auto p = store::SavedPrompt::make(text::makeUUIDString(), title, content, tags, category, qint64(0),
                                                      std::optional<store::Date>(), created);
        root->context().insert(p);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(root->context().save().has_value());
        return p;
    }
    static QStringList titles(const PromptLibraryViewModel &library) {
        QStringList out;
        // Reads the rows the model shows after filtering, not the store, so the result reflects
        // both filter and order.
        for (int i = 0; i < library.prompts()->rowCount(); ++i)
            out.append(library.prompts()->index(i).data(chatlibrary::PromptListModel::TitleRole).toString());
        return out;
    }
    // The window drawn light and dark into the shots folder; the named sheet shows and changes.
    void shoot(QQuickWindow *window, const QString &name, const QString &marker) {
        QQuickItem *item = nullptr;
        // Existing is not enough: the item must also be visible and have a width, or the picture
        // could be taken before the sheet is laid out. A failure here returns from this helper
        // only, which is why some callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(test::runUntil([&] {
            item = test::findItem(window->contentItem(), marker);
            return item && item->isVisible() && item->width() > 0;
        })) << name.toStdString();
        // The shots folder wins if set, then the data root, then the system's temporary folder.
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QImage pictures[2];
        // Light is index 0 and dark is index 1. The theme is left dark afterwards, so code that
        // runs after a shot must not count on the light scheme.
        for (int dark = 0; dark < 2; ++dark) {
            root->theme()->setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == bool(dark); }));
            // The theme's flag can change before the window has drawn a frame with the new
            // colours, so events run for a moment before the grab.
            test::spinFor(std::chrono::milliseconds(80));
            pictures[dark] = window->grabWindow();
            EXPECT_TRUE(pictures[dark].save(QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png"))));
        }
        // Two equal pictures would mean that the scheme never reached what is drawn.
        EXPECT_NE(pictures[0], pictures[1]) << name.toStdString();
    }
    // The application's window past the splash and consent, wide enough for the chat's column.
    QQuickWindow *openWindow(QQmlApplicationEngine &engine) {
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        test::loadAppWindow(engine, *root);
        // Null tells the caller that the QML did not load as exactly one root object. The window
        // belongs to the engine, so the caller keeps the engine alive for as long as it uses the
        // pointer.
        if (engine.rootObjects().size() != 1) return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        if (window) window->resize(1100, 720);
        return window;
    }
    // No folder and an empty folder name are different inputs: nullopt leaves the chat unfiled,
    // while an empty string files it under a folder whose name is empty.
    std::shared_ptr<store::ChatThread> chat(const QString &title, std::optional<QString> folder,
                                            store::ThreadMode mode = store::ThreadMode::singleChat) {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(title);
        thread->setFolder(folder);
        thread->setModeRaw(store::rawValue(mode));
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        return thread;
    }
    static QStringList folderRows(const ChatFoldersSheet &sheet) {
        QStringList out;
        // One string per row, name and count, such as "Work=3", so a single comparison checks
        // order, names and counts together.
        for (const auto &f : sheet.folders()->folders()) out.append(f.name + QLatin1Char('=') + QString::number(f.count));
        return out;
    }
    // The chat's screen once the window shows the thread.
    chatwindow::MacChatView *openChat(const QString &threadId) {
        root->mainWindow()->selectThread(threadId);
        chatwindow::MacChatView *screen = nullptr;
        // The condition assigns as it tests, because the screen appears only some time after the
        // selection. On a timeout the pointer is still null, and that null is what the caller
        // asserts on.
        test::runUntil([&] { return (screen = qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen())); });
        return screen;
    }
    std::shared_ptr<store::SavedPrompt> stored(const QString &id) {
        // Looks the prompt up by id on each call, so a deleted prompt comes back as null instead
        // of as an object the test still holds.
        return store::liveModel<store::SavedPrompt>(root->context(), id);
    }
};

// The filter over a filled store: folded text in title or content (not tags), exact category,
// both together, and which empty state shows.
TEST_F(AppRootChatLibraryTest, TheLibraryFiltersByFoldedTextAndExactCategory) {
    PromptLibraryViewModel empty(root->context());
    // Both filters are set while the store is empty, so "noPrompts" has to win over "noResults".
    empty.setSearchText(QStringLiteral("x"));
    empty.selectCategory(QStringLiteral("Coding"));
    EXPECT_EQ(empty.emptyState(), QStringLiteral("noPrompts")) << "an empty store says so whatever the filter";

    prompt(QStringLiteral("Refactor helper"), QStringLiteral("Tidy the code"), QStringLiteral("Coding"), {}, 5);
    prompt(QStringLiteral("Letter"), QStringLiteral("Write a refactor plan for Straße"), QStringLiteral("Writing"), {}, 4);
    prompt(QStringLiteral("Tagged"), QStringLiteral("nothing here"), QStringLiteral("Coding"), {QStringLiteral("refactor")}, 3);
    prompt(QStringLiteral("Odd one"), QStringLiteral("own shelf"), QStringLiteral("Research"), {}, 2);

    PromptLibraryViewModel library(root->context());
    // Aborts the test as soon as the model breaks the item model contract, for example by changing
    // its rows without the matching signals. The comparisons of titles alone would not notice
    // that.
    QAbstractItemModelTester tester(library.prompts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(titles(library), (QStringList{"Odd one", "Tagged", "Letter", "Refactor helper"})) << "newest first";

    struct Case {
        const char *search;
        std::optional<QString> category;
        QStringList titles;
        const char *emptyState;
    };
    // "Tagged" has the word only among its tags, so no text search here finds it. With the leading
    // blank, " refactor" matches "Write a refactor plan" but not "Refactor helper", where the word
    // opens the title.
    const Case cases[] = {
        {"REFACTOR", std::nullopt, {"Letter", "Refactor helper"}, ""},  // capitals; a tag alone is no match
        {"strasse", std::nullopt, {"Letter"}, ""},                     // full case folding
        {"REFACTOR", QStringLiteral("Coding"), {"Refactor helper"}, ""},
        {"", QStringLiteral("coding"), {}, "noResults"},  // the category is exact
        {"", QStringLiteral("Research"), {"Odd one"}, ""},
        {" refactor", std::nullopt, {"Letter"}, ""},  // not trimmed
        {"zzz", std::nullopt, {}, "noResults"},
    };
    // One library serves all the cases, so each sets both the text and the category; a case that
    // left one alone would inherit it from the case before.
    for (const auto &c : cases) {
        library.setSearchText(QString::fromUtf8(c.search));
        if (c.category) library.selectCategory(*c.category);
        else library.selectAll();
        EXPECT_EQ(titles(library), c.titles) << c.search;
        EXPECT_EQ(library.emptyState(), QString::fromLatin1(c.emptyState)) << c.search;
    }

    // Clicking the selected chip again keeps it; only All clears it.
    library.setSearchText({});
    library.selectCategory(QStringLiteral("Writing"));
    library.selectCategory(QStringLiteral("Writing"));
    EXPECT_FALSE(library.allSelected());
    EXPECT_EQ(titles(library), QStringList{"Letter"});
    library.selectAll();
    EXPECT_TRUE(library.allSelected());
    // The search text was cleared above, so with the category gone as well all four prompts are
    // back.
    EXPECT_EQ(titles(library).size(), 4);
}

// Using a prompt counts it and hands over its content; editing keeps createdAt and so the order;
// a category outside the five survives an untouched save; deleting asks first.
TEST_F(AppRootChatLibraryTest, UsingEditingAndDeletingKeepTheListInOrder) {
    // "Research" is not among the fixed categories, which makes this prompt the one whose category
    // an edit could lose.
    const auto older = prompt(QStringLiteral("Older"), QStringLiteral("first"), QStringLiteral("Research"),
                              {QStringLiteral("a"), QStringLiteral("b")}, 10);
    const auto newer = prompt(QStringLiteral("Newer"), QStringLiteral("second"), QStringLiteral("Custom"), {}, 1);
    // Copied before the edit, to compare with the stored value afterwards.
    const auto createdAt = older->createdAt();
    PromptLibraryViewModel library(root->context());
    QAbstractItemModelTester tester(library.prompts(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList handed;
    QObject::connect(&library, &PromptLibraryViewModel::selected, [&](const QString &c) { handed.append(c); });

    // Used twice: the content is handed over both times and the count reaches 2. The prompt stays
    // below "Newer", so use does not affect the order.
    library.use(older->id());
    library.use(older->id());
    EXPECT_EQ(handed, (QStringList{"first", "first"}));
    EXPECT_EQ(stored(older->id())->usageCount(), 2);
    EXPECT_TRUE(stored(older->id())->lastUsedAt().has_value());
    EXPECT_EQ(titles(library), (QStringList{"Newer", "Older"}));

    library.edit(older->id());
    auto *editor = library.editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->navigationTitle(), QStringLiteral("Edit Prompt"));
    EXPECT_EQ(editor->tagsText(), QStringLiteral("a, b"));
    EXPECT_EQ(editor->categories().last(), QStringLiteral("Research")) << "the picker offers the prompt's own category";
    editor->setTitle(QStringLiteral("Older, renamed"));
    editor->save();
    // The library lets go of its editor after the save, so the pointer taken above must not be
    // used from here on.
    ASSERT_TRUE(test::runUntil([&] { return library.editor() == nullptr; }));
    const auto edited = stored(older->id());
    EXPECT_EQ(edited->title(), QStringLiteral("Older, renamed"));
    EXPECT_EQ(edited->category(), QStringLiteral("Research"));
    EXPECT_EQ(edited->createdAt(), createdAt);
    EXPECT_EQ(edited->usageCount(), 2);
    EXPECT_EQ(titles(library), (QStringList{"Newer", "Older, renamed"}));

    // Asking only raises the question. The first round cancels and the prompt must survive; it
    // takes a second question and a confirmation to remove it.
    library.askDelete(newer->id());
    EXPECT_EQ(library.deleteQuestion(), QStringLiteral("Delete “Newer”?"));
    library.cancelDelete();
    EXPECT_TRUE(stored(newer->id()));
    library.askDelete(newer->id());
    library.confirmDelete();
    EXPECT_FALSE(stored(newer->id()));
    EXPECT_EQ(titles(library), QStringList{"Older, renamed"});
}

// The editor's save: tags split and trimmed, raw texts kept, and an edit of a prompt deleted
// meanwhile writes nothing, stays open and offers a new prompt.
TEST_F(AppRootChatLibraryTest, TheEditorSavesTrimmedTagsAndKeepsAGoneEditOpen) {
    // A null prompt makes the editor start a new one, with the third argument as its first
    // content.
    PromptEditorViewModel fresh(root->context(), nullptr, QStringLiteral("from a message"));
    EXPECT_EQ(fresh.navigationTitle(), QStringLiteral("New Prompt"));
    EXPECT_EQ(fresh.category(), QStringLiteral("Custom"));
    // The content is already filled in here, so it is the missing title that blocks saving.
    EXPECT_FALSE(fresh.canSave());
    fresh.setTitle(QStringLiteral("   "));
    EXPECT_TRUE(fresh.canSave()) << "spaces count as a title";
    // Split at the commas this gives "", "", "a", " b ", a piece with a line break and a tab
    // around "c", and "". Trimming leaves a, b and c, and the empty pieces are dropped.
    fresh.setTagsText(QStringLiteral(",,a, b ,\n c\t,"));
    fresh.save();
    auto saved = root->context().fetch(store::FetchDescriptor<store::SavedPrompt>());
    ASSERT_TRUE(saved && saved->size() == 1);
    const auto made = saved->front();
    EXPECT_EQ(made->title(), QStringLiteral("   "));
    EXPECT_EQ(made->tags(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(made->content(), QStringLiteral("from a message"));
    EXPECT_EQ(made->usageCount(), 0);
    // A UUID written with hyphens: 32 hex digits and 4 hyphens make 36 characters.
    EXPECT_EQ(made->id().size(), 36);

    // The editor is opened while the prompt still exists. The deletion is then saved behind its
    // back, so save() meets a prompt that has gone.
    PromptEditorViewModel edit(root->context(), made);
    bool finished = false;
    QObject::connect(&edit, &PromptEditorViewModel::finished, [&] { finished = true; });
    edit.setContent(QStringLiteral("changed"));
    root->context().remove(made);
    ASSERT_TRUE(root->context().save().has_value());
    edit.save();
    EXPECT_FALSE(finished) << "the edit would be lost without a word";
    EXPECT_TRUE(edit.promptGone());
    // A failed count becomes -1, so it cannot pass for an empty store.
    EXPECT_EQ(root->context().fetchCount(store::SavedPrompt::description(), {}).value_or(-1), 0);
    // The changed text is still in the editor, so it can be stored as a new prompt under an id of
    // its own; only now does the editor report that it has finished.
    edit.saveAsNew();
    EXPECT_TRUE(finished);
    saved = root->context().fetch(store::FetchDescriptor<store::SavedPrompt>());
    ASSERT_TRUE(saved && saved->size() == 1);
    EXPECT_EQ(saved->front()->content(), QStringLiteral("changed"));
    EXPECT_NE(saved->front()->id(), made->id());
}

// The chat window: "Save as prompt" from the composer and from a user row, the library filling
// the composer as one edit that undo takes back, and both sheets drawn in light and dark.
TEST_F(AppRootChatLibraryTest, TheChatWindowSavesPromptsAndTheLibraryFillsTheComposerUndoably) {
    auto thread = store::ChatThread::make();
    thread->setId(text::makeUUIDString());
    thread->setTitle(QStringLiteral("Chat"));
    root->context().insert(thread);
    auto asked = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user,
                                          QStringLiteral("Explain <img src=x> tags"), store::currentDate(), std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, 0, 0);
    asked->setThread(thread);
    root->context().insert(asked);
    ASSERT_TRUE(root->context().save().has_value());

    QQmlApplicationEngine engine;
    QQuickWindow *window = openWindow(engine);
    ASSERT_TRUE(window);
    chatwindow::MacChatView *screen = openChat(thread->id());
    ASSERT_TRUE(screen);
    auto *toolbar = screen->toolbar();
    QQuickItem *field = nullptr;
    // The same field is used again at the end for the undo, so it has to live through the sheets
    // opened in between.
    ASSERT_TRUE(test::runUntil([&] { return (field = test::findItem(window->contentItem(), QStringLiteral("message-field"))); }));

    // Asks the toolbar for its menu afresh on each call, so the enabled flag follows the
    // composer's current text. An unknown label gives an empty map, which reads as disabled; the
    // later check that the entry is enabled shows that it is really there.
    auto entry = [&](const QString &label) {
        for (const auto &e : toolbar->moreMenu())
            if (e.toMap().value(QStringLiteral("label")) == label) return e.toMap();
        return QVariantMap{};
    };
    EXPECT_FALSE(entry(QStringLiteral("Save as prompt")).value(QStringLiteral("enabled")).toBool()) << "empty composer";
    screen->setInputText(QStringLiteral(" \n "));
    EXPECT_FALSE(entry(QStringLiteral("Save as prompt")).value(QStringLiteral("enabled")).toBool()) << "blanks only";

    // From the composer: the sheet holds the draft.
    screen->setInputText(QStringLiteral("my draft"));
    ASSERT_TRUE(entry(QStringLiteral("Save as prompt")).value(QStringLiteral("enabled")).toBool());
    toolbar->trigger(QStringLiteral("savePrompt"), {});
    ASSERT_TRUE(toolbar->savePromptSheet());
    EXPECT_EQ(toolbar->savePromptSheet()->content(), QStringLiteral("my draft"));
    // Cancelling closes the sheet but leaves "my draft" in the composer, where the undo at the end
    // expects to find it.
    toolbar->savePromptSheet()->cancel();
    ASSERT_TRUE(test::runUntil([&] { return toolbar->savePromptSheet() == nullptr; }));

    // From the user row: the message's text, filed under Custom.
    const auto menu = screen->rowActions()->row(asked->id()).value(QStringLiteral("menu")).toList();
    EXPECT_TRUE(std::ranges::any_of(menu, [](const QVariant &e) { return e.toMap().value("label") == "Save as Prompt"; }));
    // The row's action opens the same toolbar sheet as the composer's entry, so the first sheet
    // had to be gone before this one could be told from it.
    screen->rowActions()->trigger(QStringLiteral("savePrompt"), asked->id());
    auto *sheet = toolbar->savePromptSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->content(), asked->content());
    sheet->setTitle(QStringLiteral("Tags explained"));
    // A fatal failure inside the helper ends only the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(shoot(window, QStringLiteral("prompt-editor"), QStringLiteral("prompt-editor-sheet")));
    sheet->save();
    ASSERT_TRUE(test::runUntil([&] { return toolbar->savePromptSheet() == nullptr; }));
    auto saved = root->context().fetch(store::FetchDescriptor<store::SavedPrompt>());
    ASSERT_TRUE(saved && saved->size() == 1);
    EXPECT_EQ(saved->front()->category(), QStringLiteral("Custom"));

    // The library replaces the draft in one edit.
    toolbar->trigger(QStringLiteral("promptLibrary"), {});
    auto *library = toolbar->promptLibrary();
    ASSERT_TRUE(library);
    ASSERT_NO_FATAL_FAILURE(shoot(window, QStringLiteral("prompt-library"), QStringLiteral("prompt-list")));
    // One call does three things checked below: it closes the library, puts the prompt's content
    // in the composer and raises its usage count to 1.
    library->use(saved->front()->id());
    ASSERT_TRUE(test::runUntil([&] { return toolbar->promptLibrary() == nullptr; }));
    EXPECT_EQ(screen->inputText(), asked->content()) << "verbatim, nothing expanded";
    EXPECT_EQ(field->property("text").toString(), asked->content());
    // A single undo has to bring the draft back. If the text were replaced in two edits, a clear
    // and an insert, this undo would stop at the empty field between them.
    QMetaObject::invokeMethod(field, "undo");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("my draft"));
    // The undo happens in the QML field, so this checks that the screen's own copy of the text
    // follows it.
    EXPECT_EQ(screen->inputText(), QStringLiteral("my draft"));
    EXPECT_EQ(stored(saved->front()->id())->usageCount(), 1);
}

// The chat's More menu deletes the memories saved from the chat; a deletion the store refuses
// is shown, keeps the count, and stays undone when something else is saved later.
TEST_F(AppRootChatLibraryTest, ARefusedDeletionOfTheChatsMemoriesIsShownAndStaysUndone) {
    auto thread = chat(QStringLiteral("Remembered"), std::nullopt);
    for (int i = 0; i < 2; ++i) {
        auto entry = store::MemoryEntry::make();
        entry->setId(text::makeUUIDString());
        entry->setContent(QStringLiteral("fact %1").arg(i));
        entry->setEmbedding(std::vector<float>(8, 0.5f));
        entry->setEmbeddingProvider(QStringLiteral("local"));
        // The link to the chat: the toolbar's count and deletion go by the thread an entry came
        // from.
        entry->setSourceThreadId(thread->id());
        entry->setCreatedAt(store::currentDate());
        entry->setUpdatedAt(entry->createdAt());
        root->context().insert(entry);
    }
    ASSERT_TRUE(root->context().save().has_value());
    // Counts through a connection of its own, so it sees what was committed to the file and not
    // what the context holds in memory. It closes the connection each time, so no lock or old
    // snapshot outlives the call.
    const auto fileRows = [&] {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open(QFile::encodeName(root->context().container()->path()).constData(), &db), SQLITE_OK);
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM MemoryEntry", -1, &statement, nullptr);
        // A query that could not be prepared or run gives -1, which equals none of the expected
        // counts. Finalizing a null statement is harmless in SQLite.
        const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    };
    // Returns nothing, as the fatal assertion inside requires.
    const auto exec = [&](const char *sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(root->context().container()->path()).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    };

    QQmlApplicationEngine engine;
    QQuickWindow *window = openWindow(engine);
    ASSERT_TRUE(window);
    chatwindow::MacChatView *screen = openChat(thread->id());
    ASSERT_TRUE(screen);
    auto *toolbar = screen->toolbar();
    toolbar->refreshChatMemoryCount();
    ASSERT_EQ(toolbar->chatMemoryCount(), 2);

    exec("CREATE TRIGGER refuse_memory_delete BEFORE DELETE ON MemoryEntry "
         "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    toolbar->setConfirmDeleteChatMemories(true);
    toolbar->deleteChatMemories();
    // Only the start is compared, since the rest is the reason reported by the store.
    EXPECT_TRUE(toolbar->deleteMemoriesError().startsWith(QStringLiteral("This chat's memories couldn't be deleted: ")))
        << toolbar->deleteMemoriesError().toStdString();
    // The toolbar's number and the rows in the file are checked apart: the deletion must have been
    // undone in memory as well as refused on disk.
    EXPECT_EQ(toolbar->chatMemoryCount(), 2);
    EXPECT_EQ(fileRows(), 2);
    QQuickItem *alert = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        alert = test::findItem(window->contentItem(), QStringLiteral("delete-chat-memories-failed-ok"));
        return alert && alert->isVisible();
    }));
    toolbar->dismissDeleteMemoriesError();
    EXPECT_EQ(toolbar->deleteMemoriesError(), QString());

    // Something else is saved: the refused deletion does not ride along.
    exec("DROP TRIGGER refuse_memory_delete;");
    // This saves the same context with the trigger gone. A deletion still pending there would now
    // succeed, and both counts below would fall to 0.
    chat(QStringLiteral("Another"), std::nullopt);
    toolbar->refreshChatMemoryCount();
    EXPECT_EQ(toolbar->chatMemoryCount(), 2);
    EXPECT_EQ(fileRows(), 2);

    // The same call with nothing to refuse it, which shows that the earlier failure left the
    // toolbar able to try again.
    toolbar->deleteChatMemories();
    EXPECT_EQ(toolbar->deleteMemoriesError(), QString());
    EXPECT_EQ(toolbar->chatMemoryCount(), 0);
    EXPECT_EQ(fileRows(), 0);
}

// The search sheet's pause: keystrokes within it run one search, for the last text; the old hits
// stay until the next search has finished; a short query asks for more.
TEST_F(AppRootChatLibraryTest, TheSearchSheetRunsOneSearchPerPauseAndKeepsOldHitsMeanwhile) {
    QStringList searched;
    // The callback needs the sheet and the sheet's constructor needs the callback, so the pointer
    // is filled in just after construction. Only the "late" query uses it, long after that.
    GlobalSearchSheet *self = nullptr;
    const GlobalSearchSheet::Search search = [&](const QString &query) {
        searched.append(query);
        std::vector<knowledge::GlobalSearchResult> hits;
        if (query == QStringLiteral("late")) {
            // Changes the field from inside the running search, which makes the hits returned for
            // "late" out of date before they arrive.
            self->setQuery(QStringLiteral("later"));  // typed while this search ran
            hits = {{knowledge::GlobalSearchResult::Kind::memory, "m2", {}, {}, "a late memory"}};
        }
        if (query == QStringLiteral("abc")) {
            knowledge::GlobalSearchResult memory{knowledge::GlobalSearchResult::Kind::memory, "m1", {}, {}, "a memory"};
            knowledge::GlobalSearchResult thread{knowledge::GlobalSearchResult::Kind::chatThread, "t1", "A chat"};
            // The memory comes first here on purpose, while the rows are expected with "Chats"
            // before "Memories".
            hits = {memory, thread};  // sections keep their fixed order whatever comes first
        }
        return hits;
    };
    GlobalSearchSheet sheet(root->context(), {}, search);
    self = &sheet;
    QAbstractItemModelTester tester(sheet.hits(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(sheet.state(), QStringLiteral("prompt"));
    ASSERT_TRUE(test::runUntil([&] { return searched.size() == 1; })) << "the opening search of the empty query";

    // No events run between these three calls, so they all fall within one pause and only "abc"
    // may be searched.
    sheet.setQuery(QStringLiteral("a"));
    sheet.setQuery(QStringLiteral("ab"));
    sheet.setQuery(QStringLiteral("abc"));
    ASSERT_TRUE(test::runUntil([&] { return searched.size() == 2; }));
    // Waits on after the expected search, so that a stray one for "a" or "ab" would still be
    // caught by the comparison below.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(searched, (QStringList{"", "abc"}));
    EXPECT_EQ(sheet.state(), QStringLiteral("results"));
    ASSERT_EQ(sheet.hits()->rowCount(), 2);
    EXPECT_EQ(sheet.hits()->index(0).data(chatlibrary::SearchHitListModel::SectionRole), QStringLiteral("Chats"));
    EXPECT_EQ(sheet.hits()->index(1).data(chatlibrary::SearchHitListModel::SectionRole), QStringLiteral("Memories"));

    // The callback finds nothing for this text, so the state must go from "results" to
    // "noResults", but only once that search has run.
    sheet.setQuery(QStringLiteral("abcz"));
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(sheet.state(), QStringLiteral("results")) << "the old hits stay until the next search";
    ASSERT_TRUE(test::runUntil([&] { return sheet.state() == QStringLiteral("noResults"); }));
    // Three characters with the blanks but one without them, so the query is still too short. The
    // state changes at once, with no search to wait for.
    sheet.setQuery(QStringLiteral(" a "));
    EXPECT_EQ(sheet.state(), QStringLiteral("prompt"));

    // Hits that come back for a text no longer in the field are not shown for the new one.
    sheet.setQuery(QStringLiteral("late"));
    // By the time the wait ends the callback has already replaced the text, so "late" shows up
    // only in the list of searches. Its one hit must not appear as a row.
    ASSERT_TRUE(test::runUntil([&] { return searched.contains(QStringLiteral("late")); }));
    EXPECT_EQ(sheet.query(), QStringLiteral("later"));
    EXPECT_EQ(sheet.hits()->rowCount(), 0);
    ASSERT_TRUE(test::runUntil([&] { return searched.contains(QStringLiteral("later")); }));
    EXPECT_EQ(sheet.state(), QStringLiteral("noResults"));
}

// The sheet the main window opens searches the root's store; a message hit opens its chat
// scrolled to it, a chunk of a deleted base is filed under "Knowledge Base", and Done selects
// nothing.
TEST_F(AppRootChatLibraryTest, TheWindowsSearchSheetOpensAMessageInItsChat) {
    auto thread = store::ChatThread::make();
    thread->setId(text::makeUUIDString());
    thread->setTitle(QStringLiteral("Harbour plans"));
    root->context().insert(thread);
    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user,
                                            QStringLiteral("When does the harbour open?"), store::currentDate(),
                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0);
    message->setThread(thread);
    root->context().insert(message);
    // No base with this id is inserted, so the hit has no base name to show and takes the general
    // one in its title.
    root->context().insert(store::KnowledgeChunk::make(text::makeUUIDString(), QStringLiteral("gone-base"),
                                                       QStringLiteral("notes.txt"), QStringLiteral("harbour tides <img src=x>"),
                                                       qint64(0), std::vector<float>{}, QStringLiteral("local"),
                                                       store::currentDate()));
    ASSERT_TRUE(root->context().save().has_value());

    QQmlApplicationEngine engine;
    QQuickWindow *window = openWindow(engine);
    ASSERT_TRUE(window);
    auto *main = root->mainWindow();

    main->setShowingGlobalSearch(true);
    auto *sheet = qobject_cast<GlobalSearchSheet *>(main->globalSearchSheet());
    ASSERT_TRUE(sheet);
    QAbstractItemModelTester tester(sheet->hits(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    sheet->setQuery(QStringLiteral("harbour"));
    // One hit of each kind: the chat's title, the message and the chunk. The title is spelt
    // "Harbour", so case does not matter.
    ASSERT_TRUE(test::runUntil([&] { return sheet->hits()->rowCount() == 3; }));
    QStringList sections;
    for (int i = 0; i < 3; ++i) sections.append(sheet->hits()->index(i).data(chatlibrary::SearchHitListModel::SectionRole).toString());
    EXPECT_EQ(sections, (QStringList{"Chats", "Messages", "Knowledge Base"}));
    EXPECT_EQ(sheet->hits()->index(2).data(chatlibrary::SearchHitListModel::TitleRole).toString(),
              QStringLiteral("Knowledge Base · notes.txt"));
    shoot(window, QStringLiteral("global-search"), QStringLiteral("global-search-list"));

    // Done: closed, nothing opened.
    sheet->done();
    // Closing goes through the event loop, and the sheet goes with it, so the old pointer is dead
    // and has to be fetched again after the next opening.
    ASSERT_TRUE(test::runUntil([&] { return !main->showingGlobalSearch(); }));
    EXPECT_EQ(main->globalSearchSheet(), nullptr);
    EXPECT_TRUE(main->selectedThreadId().isEmpty());

    main->setShowingGlobalSearch(true);
    sheet = qobject_cast<GlobalSearchSheet *>(main->globalSearchSheet());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->query().isEmpty()) << "each opening starts afresh";
    // Only the message contains "harbour open"; the title has "plans" and the chunk has "tides"
    // after the word. That leaves a single row, so row 0 is sure to be the message.
    sheet->setQuery(QStringLiteral("harbour open"));
    ASSERT_TRUE(test::runUntil([&] { return sheet->hits()->rowCount() == 1; }));
    sheet->open(0);
    ASSERT_TRUE(test::runUntil([&] { return !main->showingGlobalSearch(); }));
    EXPECT_EQ(main->selectedThreadId(), thread->id());
    EXPECT_EQ(main->scrollToMessageId(), std::optional(message->id()));
}

// The folder list's order and the steps that change it, each as the rows it leaves.
TEST_F(AppRootChatLibraryTest, FoldersAreListedInCodePointOrderAndChangedStepByStep) {
    // Six chats: two names that differ only in case, an emoji, a full-width sign, an empty name
    // and no folder at all. Two of them use other thread modes, which must be counted like plain
    // chats.
    const auto a = chat(QStringLiteral("A"), QStringLiteral("work"));
    const auto b = chat(QStringLiteral("B"), QStringLiteral("Work"), store::ThreadMode::agentGroup);
    const auto c = chat(QStringLiteral("C"), QStringLiteral("\U0001F600"), store::ThreadMode::workflow);
    const auto d = chat(QStringLiteral("D"), QString::fromUtf8("\uFF01"));
    const auto e = chat(QStringLiteral("E"), QString());
    const auto f = chat(QStringLiteral("F"), std::nullopt);
    ChatFoldersSheet sheet(root->context(), std::chrono::milliseconds(300));
    QAbstractItemModelTester tester(sheet.folders(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // By code point the order is W (U+0057), w (U+0077), U+FF01, U+1F600. Comparing UTF-16 units
    // would put the emoji before U+FF01, since its first unit is the surrogate D83D. The unfiled
    // chat adds no row.
    EXPECT_EQ(folderRows(sheet), (QStringList{"=1", "Work=1", "work=1", QString::fromUtf8("\uFF01=1"),
                                              QString::fromUcs4(U"\U0001F600=1")}));

    struct Step {
        const char *what;
        std::function<void()> act;
        QStringList rows;
    };
    // The steps share one sheet and build on each other, so the rows expected after a step hold
    // only if the ones before it have run in this order.
    const Step steps[] = {
        {"a trimmed create onto an existing name joins it",
         [&] {
             // Trimmed, the name is "Work", which already holds B. Adding F and moving A in makes
             // 3, and "work" loses its only chat and disappears.
             sheet.setNewFolderName(QStringLiteral("  Work \n"));
             sheet.create();
             EXPECT_EQ(sheet.chooserTitle(), QStringLiteral("Add to \"Work\""));
             sheet.toggleChat(f->id());
             sheet.toggleChat(a->id());  // moves out of "work", which empties and goes
             sheet.finishChoosing();
         },
         {"=1", "Work=3", QString::fromUtf8("\uFF01=1"), QString::fromUcs4(U"\U0001F600=1")}},
        {"a rename keeps blanks",
         [&] {
             // Unlike creating, renaming does not trim. " Odd " then sorts before "Work", because
             // a blank (U+0020) comes before W.
             sheet.startRename(QString::fromUtf8("\uFF01"));
             sheet.setEditFolderName(QStringLiteral(" Odd "));
             sheet.rename();
         },
         {"=1", " Odd =1", "Work=3", QString::fromUcs4(U"\U0001F600=1")}},
        {"a rename onto another folder asks, then merges",
         [&] {
             // The target exists, so rename() only asks. Once confirmed, the 3 chats of "Work" and
             // the 1 of " Odd " make 4.
             sheet.startRename(QStringLiteral(" Odd "));
             sheet.setEditFolderName(QStringLiteral("Work"));
             sheet.rename();
             EXPECT_EQ(sheet.mergeQuestion(), QStringLiteral("Merge into “Work”?"));
             EXPECT_TRUE(sheet.renaming());
             EXPECT_EQ(folderRows(sheet).size(), 4) << "nothing merged before the answer";
             sheet.confirmMerge();
         },
         {"=1", "Work=4", QString::fromUcs4(U"\U0001F600=1")}},
        {"delete un-files at once", [&] { sheet.removeFolder(QStringLiteral("Work")); },
         {"=1", QString::fromUcs4(U"\U0001F600=1")}},
        {"undo puts exactly those chats back",
         [&] {
             // The four chats that the deletion unfiled go back, which restores the count from
             // before it.
             EXPECT_EQ(sheet.undoText(), QStringLiteral("Deleted folder “Work”"));
             sheet.undo();
         },
         {"=1", "Work=4", QString::fromUcs4(U"\U0001F600=1")}},
    };
    for (const auto &step : steps) {
        step.act();
        EXPECT_EQ(folderRows(sheet), step.rows) << step.what;
    }
    // C and E took part in no step, so their folders must be as they were made, even where the
    // name is empty.
    EXPECT_EQ(e->folder(), std::optional(QString())) << "an empty name is a folder too";
    EXPECT_EQ(c->folder(), std::optional(QString::fromUcs4(U"\U0001F600")));

    // A blank name cannot be created; the undo banner goes by itself.
    sheet.setNewFolderName(QStringLiteral(" \n "));
    // Trimming leaves nothing of this name, and a created folder may not be nameless, although the
    // empty name already listed stays valid.
    EXPECT_FALSE(sheet.canCreate());
    sheet.removeFolder(QStringLiteral("Work"));
    EXPECT_FALSE(sheet.undoText().isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return sheet.undoText().isEmpty(); }));
    // Called after the banner has expired, this must change nothing: B was unfiled by the deletion
    // just above and stays so.
    sheet.undo();
    EXPECT_FALSE(b->folder().has_value()) << "no undo once the banner has gone";
}

// The sidebar's "Manage Folders" opens the sheet the root makes, drawn over the window; Done
// closes it.
TEST_F(AppRootChatLibraryTest, TheSidebarOpensTheFoldersSheetAndDoneClosesIt) {
    chat(QStringLiteral("Trip"), QStringLiteral("Travel"));
    QQmlApplicationEngine engine;
    QQuickWindow *window = openWindow(engine);
    ASSERT_TRUE(window);
    auto *main = root->mainWindow();
    // The sidebar's "Manage Folders" sets its list's flag; the window makes the sheet.
    shell::ChatListViewModel *chats = nullptr;
    // The list's model is created by the QML, so it is looked up among the window's children once
    // loading has got that far.
    ASSERT_TRUE(test::runUntil([&] { return (chats = window->findChild<shell::ChatListViewModel *>()); }));
    chats->setShowingManageFolders(true);
    auto *sheet = qobject_cast<ChatFoldersSheet *>(main->foldersSheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(folderRows(*sheet), QStringList{"Travel=1"});
    shoot(window, QStringLiteral("folders"), QStringLiteral("folders-list"));
    sheet->done();
    ASSERT_TRUE(test::runUntil([&] { return main->foldersSheet() == nullptr; }));
    EXPECT_FALSE(main->showingFolders());
    // The window and the sidebar each keep a flag. If the sidebar's stayed true, setting it to
    // true again would be no change and would open nothing.
    EXPECT_TRUE(test::runUntil([&] { return !chats->showingManageFolders(); })) << "the sidebar can open it again";
}

}  // namespace
