// The watched folders' section over a real coordinator, store and folders.
#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"

#include "knowledge/knowledgefixture.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "knowledge/knowledgeindexstore.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

using namespace pellix;
using namespace pellix::knowledge;
using pellix::settings::WatchedFoldersSectionViewModel;

namespace {

// Each test gets a temporary tree with a folder "Notes" holding one file, a coordinator that is
// already started, and a section over that coordinator. Members are destroyed in reverse order, so
// the section goes before the coordinator it was given by reference, and the folder on disk goes
// last.
struct WatchedFoldersSectionTest : knowledge::test::KnowledgeFixture {
    QTemporaryDir tree;
    QString root;
    std::unique_ptr<KnowledgeIndexCoordinator> coordinator;
    std::unique_ptr<WatchedFoldersSectionViewModel> section;
    QDateTime clock = QDateTime::currentDateTimeUtc();

    // The base runs first because dir, embedder and context come from it. The root has to exist
    // before put writes into it, since QFile creates files but not folders.
    void SetUp() override {
        KnowledgeFixture::SetUp();
        root = tree.filePath(QStringLiteral("Notes"));
        QDir().mkpath(root);
        put(QStringLiteral("plan.md"), textOf(2).toUtf8());
        KnowledgeIndexCoordinator::Dependencies d;
        d.directory = dir.filePath(QStringLiteral("knowledge-index"));
        d.knowledge = std::shared_ptr<KnowledgeBaseService>(makeKnowledge());
        d.embedding = embedder;
        coordinator = std::make_unique<KnowledgeIndexCoordinator>(d);
        coordinator->start(*context);
        // The lambda captures the fixture and reads clock at each call, so a value assigned to
        // clock later would be seen by the next call.
        section = std::make_unique<WatchedFoldersSectionViewModel>(*coordinator, embedder, [this] { return clock; });
    }
    // Waits for the coordinator to come to rest while the section, the context and the folders
    // still exist; the fixture is destroyed after this returns.
    void TearDown() override { pellix::test::await(coordinator->quiesce()); }
    // Replaces a file of the same name. The bytes are flushed when f closes at the end, so a scan
    // started afterwards sees them. A failed ASSERT leaves only this helper, not the calling test.
    void put(const QString &relative, const QByteArray &bytes) {
        QFile f(QDir(root).filePath(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Needs a folder in the list: at() does not accept an index beyond the rows.
    QVariantMap row(int i = 0) const { return section->rows().at(i).toMap(); }
};

TEST_F(WatchedFoldersSectionTest, FromNoFolderToAnIndexedOne) {
    EXPECT_TRUE(section->showsIntroduction());
    EXPECT_TRUE(section->footer().isEmpty());
    EXPECT_FALSE(section->introduction().contains(QStringLiteral("iCloud")));
    EXPECT_TRUE(section->introduction().contains(QStringLiteral("stay on this computer")));

    // Given as a file URL here, while the other tests pass a plain path; both forms are taken.
    section->addFolder(QUrl::fromLocalFile(root).toString());
    EXPECT_TRUE(section->addError().isEmpty());
    EXPECT_FALSE(section->showsIntroduction());
    // Nothing is awaited between addFolder and these checks, so they see what the call sets at
    // once: a row marked as scanning and a footer that still counts zero.
    EXPECT_EQ(row().value("status").toString(), "Scanning\u2026");
    EXPECT_TRUE(row().value("scanning").toBool());
    EXPECT_EQ(row().value("name").toString(), "Notes");
    EXPECT_EQ(section->footer(), "0 files · 0 chunks indexed on this device. Attach a folder to a chat from the chat's "
                                 "knowledge picker, like any other knowledge base.");
    pellix::test::await(coordinator->waitUntilIdle());
    const QString status = row().value("status").toString();
    // The one file was written from textOf(2), which gives the 2 chunks. Only the start and the
    // end are compared, because the relative time between them depends on the clock.
    EXPECT_TRUE(status.startsWith("1 file · 2 chunks · last indexed ")) << status.toStdString();
    EXPECT_TRUE(status.endsWith(" · 1 added, 0 updated, 0 removed")) << status.toStdString();
    EXPECT_FALSE(row().value("statusDanger").toBool());
    EXPECT_TRUE(section->footer().startsWith("1 file · 2 chunks indexed on this device."));

    // An unchanged rescan adds no summary.
    coordinator->rescan(row().value("id").toString());
    pellix::test::await(coordinator->waitUntilIdle());
    EXPECT_FALSE(row().value("status").toString().contains("added")) << row().value("status").toString().toStdString();
}

TEST_F(WatchedFoldersSectionTest, StatusLinesWhileScanningAndAfterAFailure) {
    // With plan.md from SetUp this makes five files. They are indexed in name order, so n0.md is 1
    // of 5 and plan.md is 5 of 5.
    for (int i = 0; i < 4; ++i) put(QStringLiteral("n%1.md").arg(i), textOf(2).toUtf8());
    section->addFolder(root);
    const QString id = row().value("id").toString();
    QStringList seen;
    QObject listening;  // the connection ends with the test's body
    // Connected before the wait because each progress line is soon replaced by the next and could
    // not be read afterwards. The check for empty rows keeps row() from indexing an empty list.
    QObject::connect(section.get(), &WatchedFoldersSectionViewModel::changed, &listening, [&] {
        if (!section->rows().isEmpty()) seen.append(row().value("status").toString());
    });
    pellix::test::await(coordinator->waitUntilIdle());
    EXPECT_TRUE(seen.contains("Indexing 1 of 5: n0.md")) << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.contains("Indexing 5 of 5: plan.md")) << seen.join(" | ").toStdString();

    // Asserted because the rescan would still find the files if the removal failed. The folder
    // stays in the list, so its row can report the failure.
    ASSERT_TRUE(QDir(root).removeRecursively());
    coordinator->rescan(id);
    pellix::test::await(coordinator->waitUntilIdle());
    EXPECT_EQ(row().value("status").toString(), IncrementalIndexer::inaccessible);
    EXPECT_TRUE(row().value("statusDanger").toBool());
}

TEST_F(WatchedFoldersSectionTest, SkippedRowsTheNotYetIndexedAndTheUnreadable) {
    put(QStringLiteral("archive.zip"), "PK");
    WatchedFolder record;
    record.id = QStringLiteral("0F5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");
    record.bookmark = *WatchedFolder::makeBookmark(root);
    record.displayPath = root;
    record.knowledgeBaseId = QStringLiteral("KB");
    record.addedAt = clock;
    record.lastScanSkipped = {QStringLiteral("a.pdf \u2014 Too big \u2014 try later"), QStringLiteral("plain line")};
    KnowledgeIndexStore store(dir.filePath(QStringLiteral("knowledge-index")));
    // Written straight to the directory the coordinator was given in SetUp, so that start finds a
    // folder that was never added through the section.
    ASSERT_TRUE(store.save(record).has_value());
    QFile damaged(dir.filePath(QStringLiteral("knowledge-index/1A5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B.json")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{broken");
    // Closing flushes the broken text to disk before start reads the directory.
    damaged.close();
    // A second start on the same coordinator. It picks up the saved record and reports the damaged
    // file by name without losing the good one.
    coordinator->start(*context);

    EXPECT_EQ(row().value("status").toString(), "Not indexed yet");
    EXPECT_EQ(row().value("skippedLabel").toString(), "2 skipped");
    // The line is split at its first dash between blanks: "a.pdf — Too big — try later" gives
    // "a.pdf" and "Too big — try later". A line with no dash is all primary, with an empty
    // secondary.
    const QVariantList skipped = section->skippedRows(record.id);
    ASSERT_EQ(skipped.size(), 2);
    EXPECT_EQ(skipped[0].toMap().value("primary").toString(), "a.pdf");
    EXPECT_EQ(skipped[0].toMap().value("secondary").toString(), "Too big \u2014 try later");
    EXPECT_EQ(skipped[1].toMap().value("primary").toString(), "plain line");
    EXPECT_EQ(skipped[1].toMap().value("secondary").toString(), "");
    ASSERT_EQ(section->unreadableRows().size(), 1);
    EXPECT_EQ(section->unreadableRows()[0].toMap().value("name").toString(), "1A5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B.json");

    section->saveExclusions(record.id, QStringLiteral("*.tmp\n\n  build/**  \r\n"));
    EXPECT_EQ(coordinator->folder(record.id)->exclusionPatterns, (QStringList{"*.tmp", "build/**"}));
    EXPECT_EQ(section->exclusionsText(record.id), "*.tmp\nbuild/**");
    pellix::test::await(coordinator->waitUntilIdle());
    // The scan's own result replaces the two stored lines: plan.md can be indexed, archive.zip is
    // the one skipped.
    EXPECT_EQ(row().value("skippedLabel").toString(), "1 skipped");
}

TEST_F(WatchedFoldersSectionTest, AddErrorsProvidersAndTheLines) {
    section->addFolder(tree.filePath(QStringLiteral("missing")));
    // Only the start is compared here; the plain file below has a fixed reason that can be
    // compared in full.
    EXPECT_TRUE(section->addError().startsWith("Couldn't bookmark that folder: ")) << section->addError().toStdString();
    section->addFolder(QDir(root).filePath(QStringLiteral("plan.md")));
    EXPECT_EQ(section->addError(), "Couldn't bookmark that folder: The item is not a folder.");
    section->addFolder(root);
    // Adding a good folder does not clear the message, so the text from plan.md still stands.
    EXPECT_EQ(section->addError(), "Couldn't bookmark that folder: The item is not a folder.");

    EXPECT_TRUE(section->cloudExplanation().isEmpty());
    section->setNewFolderProvider(QStringLiteral("openai"));
    EXPECT_TRUE(section->cloudExplanation().startsWith("Folders are indexed in the background. "));
    section->setNewFolderProvider(QStringLiteral("contextual"));
    EXPECT_TRUE(section->cloudExplanation().isEmpty());
    EXPECT_EQ(section->providers().size(), 4);

    // The carriage return and the line feed count as separate breaks, which leaves an empty entry
    // between "a" and "b". Callers have to drop blanks themselves, as saveExclusions does.
    EXPECT_EQ(WatchedFoldersSectionViewModel::splitLines(QStringLiteral("a\r\nb\u2028c")), (QStringList{"a", "", "b", "c"}));
    EXPECT_EQ(WatchedFoldersSectionViewModel::counted(1, "file"), "1 file");
    EXPECT_EQ(WatchedFoldersSectionViewModel::counted(0, "chunk"), "0 chunks");
    // Both times and the language are passed in, so the wording does not depend on the machine's
    // clock or locale.
    const QDateTime now(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(WatchedFoldersSectionViewModel::relativeTime(now.addSecs(-3 * 3600), now, "en"), "3 hours ago");
    EXPECT_EQ(WatchedFoldersSectionViewModel::relativeTime(now.addDays(-1), now, "en"), "yesterday");
    EXPECT_EQ(WatchedFoldersSectionViewModel::relativeTime(now.addSecs(-5 * 60), now, "en"), "5 minutes ago");
}

// The section's QML over the view model (the plugins are imported by the settings screen test).
TEST_F(WatchedFoldersSectionTest, TheSectionLoadsAndShowsItsRows) {
    // Declared before the view, so the view and its engine are destroyed while the theme still
    // exists.
    design::PelTheme theme{nullptr, nullptr};
    design::PelTheme::provide(&theme);
    QQuickView view;
    design::installDesign(*view.engine());
    // Set before setSource, because initial properties take effect when the root object is
    // created.
    view.setInitialProperties({{"section", QVariant::fromValue<QObject *>(section.get())}, {"width", 600}});
    view.setSource(QUrl("qrc:/qt/qml/Pellix/Settings/qml/WatchedFoldersSection.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
    view.show();
    // A depth-first search through the visual children, starting at the root, which the Ready
    // check above makes sure exists. The lambda cannot name itself, hence the std::function it
    // calls through.
    const auto find = [&](const QString &name) -> QQuickItem * {
        std::function<QQuickItem *(QQuickItem *)> in = [&](QQuickItem *item) -> QQuickItem * {
            if (item->objectName() == name) return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = in(child)) return found;
            return nullptr;
        };
        return in(view.rootObject());
    };
    EXPECT_TRUE(find("watched-folders-add"));
    section->addFolder(root);
    pellix::test::await(coordinator->waitUntilIdle());
    // The row's item may appear some time after the model changes, so the event loop runs until it
    // does. Asserted because the next line dereferences it.
    ASSERT_TRUE(pellix::test::runUntil([&] { return find("watched-folder-status") != nullptr; }));
    EXPECT_TRUE(find("watched-folder-status")->property("text").toString().startsWith("1 file"));
    design::PelTheme::provide(nullptr);
}

}  // namespace
