/*
 * Opens stored work folders through two access classes, one that goes by a plain path and one that
 * goes by a bookmark, then checks the helpers that turn folder names into labels. An opened folder
 * gives a canonical path and a handle, and stop() ends the access. Each access test builds its own
 * temporary tree and looks at what open() refuses as closely as at what it accepts.
 */
#include "worktree.h"

using namespace pellix::work;
using namespace pellix::work::test;

TEST(WorkFolderAccess, PlainPaths) {
    Tree t;
    t.file("p/a.txt", "a");
    t.link("via", t.path("p"));
    const PlainPathFolderAccess plain;
    EXPECT_FALSE(plain.makeBookmark(t.path("p")));
    // With neither bookmark nor path there is nothing to open. The error names the folder by its
    // display name, Docs, and not by its id f.
    const auto none = plain.open(WorkFolder{"f", "Docs"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), QStringLiteral("The folder 'Docs' is not available any more. Choose it again in the project."));
    EXPECT_FALSE(plain.open(WorkFolder{"f", "Docs", std::nullopt, t.path("p/a.txt")}));
    EXPECT_FALSE(plain.open(WorkFolder{"f", "Docs", std::nullopt, t.path("missing")}));
    const auto viaLink = plain.open(WorkFolder{"f", "Docs", std::nullopt, t.path("via")});
    ASSERT_TRUE(viaLink);
    // The path given was the link via, yet the url is that of p, so callers compare against the
    // resolved path.
    EXPECT_EQ(viaLink->url, QFileInfo(t.path("p")).canonicalFilePath());
    viaLink->stop();
}

TEST(WorkFolderAccess, BookmarksOpenOnlyTheSameFolder) {
    Tree t;
    t.mkdir("p");
    t.mkdir("other");
    const SecurityScopedFolderAccess access;
    const auto bookmark = access.makeBookmark(t.path("p"));
    ASSERT_TRUE(bookmark);
    const WorkFolder folder{"f", "Docs", bookmark, t.path("p")};
    const auto opened = access.open(folder);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->url, QFileInfo(t.path("p")).canonicalFilePath());
    opened->stop();
    EXPECT_EQ(opened->handle->duplicate(), -1);  // the access ended

    // Replaced by a link to another folder, by a new folder of the same name, or moved away.
    ASSERT_TRUE(QDir().rename(t.path("p"), t.path("p.moved")));
    // The bookmarked folder still exists as p.moved, but the path now leads to other, so open()
    // refuses instead of following either one.
    t.link("p", t.path("other"));
    EXPECT_FALSE(access.open(folder));
    ASSERT_TRUE(QFile::remove(t.path("p")));
    t.mkdir("p");
    EXPECT_FALSE(access.open(folder));
    EXPECT_FALSE(access.open(WorkFolder{"f", "Docs", QByteArray("garbage"), t.path("p")}));
    // Without a bookmark the path is used.
    EXPECT_TRUE(access.open(WorkFolder{"f", "Docs", std::nullopt, t.path("p")}));
    EXPECT_FALSE(access.makeBookmark(t.path("missing")));
}

TEST(WorkLabels, FolderNamesAndUniqueNames) {
    // The last pair shows that the cut comes before a final trim: 39 x, a space and y make 41
    // characters, the cut to 40 leaves a trailing space, and 39 remain.
    const std::pair<QString, QString> names[] = {
        {"  My/Project", "MyProject"}, {"", "Folder"}, {"   ", "Folder"}, {"\tDocs\u200B\u0007 ", "Docs"},
        {QString(50, QLatin1Char('x')), QString(40, QLatin1Char('x'))},
        {QString(39, QLatin1Char('x')) + QStringLiteral(" y"), QString(39, QLatin1Char('x'))}};
    for (const auto &[in, out] : names) EXPECT_EQ(WorkLabels::folderName(in), out) << in.toStdString();
    EXPECT_EQ(WorkLabels::uniqueNames({"Docs", "Docs", "docs", "Docs"}), (QStringList{"Docs", "Docs 2", "docs", "Docs 3"}));
    // Unique whatever the order: a numbered repeat skips the names already there.
    EXPECT_EQ(WorkLabels::uniqueNames({"Docs 2", "Docs", "Docs"}), (QStringList{"Docs 2", "Docs", "Docs 3"}));
    EXPECT_EQ(WorkLabels::uniqueNames({"Docs", "Docs 2", "Docs"}), (QStringList{"Docs", "Docs 2", "Docs 3"}));
    // The second Docs would become Docs 2, but a later entry already has that name, so it takes
    // Docs 3 and the later entry stays as it was.
    EXPECT_EQ(WorkLabels::uniqueNames({"Docs", "Docs", "Docs 2"}), (QStringList{"Docs", "Docs 3", "Docs 2"}));
    EXPECT_EQ(WorkLabels::uniqueNames({QStringLiteral("Caf\u00E9"), QStringLiteral("Cafe\u0301")}),
              (QStringList{QStringLiteral("Caf\u00E9"), QStringLiteral("Cafe\u0301 2")}));
}
