/*
 * Drives WorkFileService over real files: JSON arguments go in through execute, and the tests
 * check the answer, the summary, the files on disk and the change record that comes back. The
 * store keeps the earlier bytes and the diff of a change under the run id and the change id. The
 * undo tests hand a change record back to the service, often after altering the disk in between,
 * to see when it acts, refuses or fails. Most limits are tested on both sides of the boundary.
 */
#include "worktree.h"

#include "text/json.h"
#include "work/workfileservice.h"
#include "work/worklimits.h"
#include "work/worktext.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace pellix::work;
using namespace pellix::work::test;
using pellix::text::Json;
using U = WorkFileService::UndoResult;

namespace {

std::string args(const Json &j) { return j.dump(); }

// Sparse files: sizes that count without writing megabytes.
void sparse(const QString &path, std::int64_t size) {
    // O_CREAT makes the file but no missing parent folders, so these come first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file this way leaves a hole: it has the full size, reads as zeros and takes
    // almost no disk space.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Starts with one root holding a six-byte a.txt. The store's folder does not exist until a change
// is saved, which some tests use as proof that nothing was recorded.
class WorkFiles : public ::testing::Test {
protected:
    void SetUp() override {
        t.file("docs/a.txt", "hello\n");
        t.mkdir("site");
        store = std::make_shared<WorkStore>(t.path("store"));
        // The root's name and its folder differ in case: answers say Docs/a.txt, while paths given
        // to the tree say docs/a.txt.
        use({t.root("Docs", "docs")});
    }
    void use(std::vector<WorkRoot> roots) {
        // Only the service is replaced. The store and run id stay, so copies saved before the
        // roots change still belong to the run. The fixed time shows up as createdAt.
        service = std::make_unique<WorkFileService>(WorkSandbox(std::move(roots)), store, runId, [] { return std::int64_t(1234); });
    }
    // The step number comes back as stepN of any change the call makes.
    WorkToolOutcome call(const QString &tool, const Json &a, std::int64_t step = 1) {
        return service->execute(tool, QString::fromStdString(a.dump()), step);
    }
    // An answer that does not parse becomes an empty value, so the comparison fails instead of an
    // empty optional being read.
    static Json result(const WorkToolOutcome &o) { return pellix::text::parseJson(o.json.toUtf8()).value_or(Json()); }

    Tree t;
    std::shared_ptr<WorkStore> store;
    // Fixed, so the tests can look up copies and diffs in the store themselves.
    const QString runId = QStringLiteral("0b5e2f1c-1111-4222-8333-444455556666");
    std::unique_ptr<WorkFileService> service;
};

}  // namespace

TEST_F(WorkFiles, DispatchAndArgumentsThatAreNoObject) {
    const auto unknown = service->execute("work_run_shell", "{}", 1);
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.summary, QStringLiteral("'work_run_shell' is not a Work Mode tool."));
    // Compared as exact text: error answers have a space after the colon, while the successful
    // ones are compact.
    EXPECT_EQ(unknown.json, QStringLiteral("{\"error\": \"'work_run_shell' is not a Work Mode tool.\"}"));
    // An array, an empty text and a null path all count as no path given, and with a single root
    // that means listing the root.
    for (const char *notObject : {"[1]", "", "{\"path\":null}"}) {
        const auto o = service->execute(WorkTools::listDir, notObject, 1);
        ASSERT_TRUE(o.ok) << notObject;
        EXPECT_EQ(result(o)["path"], "Docs") << notObject;
    }
    // A key given twice is refused: neither copy is read or written.
    const QString twiceText = QStringLiteral("The tool's arguments cannot be used: a key appears twice.");
    // A parser that keeps one of the two values would write to one of the files, so both are
    // checked below.
    const auto twice = service->execute(WorkTools::writeFile, "{\"path\":\"Docs/a.txt\",\"content\":\"x\",\"path\":\"Docs/b.txt\"}", 1);
    EXPECT_FALSE(twice.ok);
    EXPECT_EQ(twice.summary, twiceText);
    EXPECT_EQ(service->execute(WorkTools::listDir, "{\"path\":\"a.txt\",\"path\":\"nothing\"}", 1).summary, twiceText);
    EXPECT_EQ(t.read("docs/a.txt"), QByteArray("hello\n"));
    EXPECT_FALSE(t.exists("docs/b.txt"));
    // A key the tool reads, of the wrong type, is refused by its name; others are ignored.
    const std::pair<std::pair<QString, Json>, QString> wrongTypes[] = {
        {{WorkTools::readFile, {{"path", 5}}}, "'path' must be text"},
        {{WorkTools::readFile, {{"path", "a.txt"}, {"offset", "7"}}}, "'offset' must be a whole number"},
        {{WorkTools::readFile, {{"path", "a.txt"}, {"offset", 1.5}}}, "'offset' must be a whole number"},
        {{WorkTools::writeFile, {{"path", "n.txt"}, {"content", Json::array()}}}, "'content' must be text"},
        {{WorkTools::editFile, {{"path", "a.txt"}, {"find", "h"}, {"replace", "j"}, {"all", "yes"}}}, "'all' must be true or false"},
        {{WorkTools::moveFile, {{"from", "a.txt"}, {"to", Json::object()}}}, "'to' must be text"},
        {{WorkTools::search, {{"query", true}}}, "'query' must be text"},
    };
    // Each reason stands between the fixed opening and a full stop. The number 1.5 and the text
    // "7" are both refused as offsets; nothing is rounded or converted.
    for (const auto &[c, reason] : wrongTypes) {
        const auto o = call(c.first, c.second);
        EXPECT_FALSE(o.ok) << c.second.dump();
        EXPECT_EQ(o.summary, QStringLiteral("The tool's arguments cannot be used: ") + reason + u'.') << c.second.dump();
    }
    EXPECT_TRUE(call(WorkTools::readFile, {{"path", "a.txt"}, {"content", 5}}).ok) << "not a key of this tool";
    EXPECT_EQ(t.read("docs/a.txt"), QByteArray("hello\n"));
    EXPECT_FALSE(t.exists("docs/n.txt"));
    // The quote in the path must not break the JSON of the answer; the message does not repeat the
    // path.
    const auto failed = call(WorkTools::readFile, {{"path", "Docs/missing \"q\""}});
    EXPECT_EQ(failed.json, QStringLiteral("{\"error\": \"Nothing exists at that path.\"}"));
}

TEST_F(WorkFiles, Listings) {
    t.mkdir("docs/.git");
    t.file("docs/.env", "SECRET=1");
    t.file("docs/sub/x", "x");
    // With one root, an empty path and "." both mean that root.
    for (const QString &path : {QString(), QStringLiteral(".")}) {
        const auto o = call(WorkTools::listDir, {{"path", path.toStdString()}});
        ASSERT_TRUE(o.ok);
        // Four names are on disk but two are listed: .git and .env are left out without a word,
        // also from the count in the summary. A directory has no bytes, and the six bytes are
        // "hello" and its newline.
        EXPECT_EQ(o.json, QStringLiteral("{\"entries\":[{\"bytes\":6,\"kind\":\"file\",\"name\":\"a.txt\"},"
                                         "{\"kind\":\"directory\",\"name\":\"sub\"}],\"path\":\"Docs\",\"truncated\":false}"));
        EXPECT_EQ(o.summary, QStringLiteral("Listed 2 items in Docs"));
    }
    // Asking for the hidden folder by name is refused outright, so leaving it out of the listing
    // is not the only barrier.
    EXPECT_EQ(call(WorkTools::listDir, {{"path", "Docs/.git"}}).summary,
              QStringLiteral("That path looks like it holds secrets or version-control data; Work Mode does not touch it."));
    // The names f000 to f198, with a.txt and sub, make 201 that could be listed, or 203 on disk
    // with the two hidden ones. That is enough for the listing to be cut.
    for (int i = 0; i < 199; ++i) t.file(QStringLiteral("docs/f%1").arg(i, 3, 10, QLatin1Char('0')), "");
    const auto full = call(WorkTools::listDir, {{"path", "Docs"}});
    EXPECT_TRUE(result(full)["truncated"].get<bool>());
    EXPECT_LT(result(full)["entries"].size(), 200u);

    // With two roots an absent path names no single folder, so the answer holds the root names
    // instead of entries.
    use({t.root("Docs", "docs"), t.root("Site", "site")});
    const auto both = call(WorkTools::listDir, Json::object());
    EXPECT_EQ(both.json, QStringLiteral("{\"folders\":[\"Docs\",\"Site\"]}"));
    EXPECT_EQ(both.summary, QStringLiteral("Listed 2 folders"));
    // No roots at all gives an empty list, worded like the answer for several roots.
    use({});
    EXPECT_EQ(call(WorkTools::listDir, Json::object()).summary, QStringLiteral("Listed 0 folders"));
}

TEST_F(WorkFiles, Reads) {
    t.file("docs/three", "abc");
    // Longer than the 200000 bytes one read returns, with a marker at byte 250000 to show where a
    // later read begins.
    QByteArray big(300000, 'x');
    big[250000] = 'Y';
    t.file("docs/big.txt", big);
    // The two files differ in where their zero byte lies. At 8500 the file still reads as text, at
    // 7999 it is binary, so only the start of a file is tested for zeros.
    QByteArray lateZero(9000, 'a');
    lateZero[8500] = '\0';
    t.file("docs/late", lateZero);
    QByteArray earlyZero(9000, 'a');
    earlyZero[7999] = '\0';
    t.file("docs/early", earlyZero);
    // An offset past the end is no error. Bytes still gives the whole size of 3, the content is
    // empty and nothing counts as truncated.
    const auto past = result(call(WorkTools::readFile, {{"path", "Docs/three"}, {"offset", 5}}));
    EXPECT_EQ(past, (Json{{"path", "Docs/three"}, {"bytes", 3}, {"content", ""}, {"truncated", false}}));
    const auto first = result(call(WorkTools::readFile, {{"path", "big.txt"}}));
    EXPECT_EQ(first["content"].get<std::string>().size(), 200000u);
    EXPECT_TRUE(first["truncated"].get<bool>());
    // A negative offset reads from the start, with the same content as no offset.
    EXPECT_EQ(result(call(WorkTools::readFile, {{"path", "big.txt"}, {"offset", -7}}))["content"], first["content"]);
    // Offsets count bytes from zero. From 250000 only 50000 bytes are left, under the 200000
    // limit, so this read reaches the end and is not truncated.
    const auto later = result(call(WorkTools::readFile, {{"path", "big.txt"}, {"offset", 250000}}));
    EXPECT_EQ(later["content"].get<std::string>().substr(0, 1), "Y");
    EXPECT_FALSE(later["truncated"].get<bool>());
    EXPECT_EQ(result(call(WorkTools::readFile, {{"path", "big.txt"}, {"offset", 9000000}}))["content"], "");
    // The value 5.0 is whole but written as a decimal in JSON, and that is enough to refuse it.
    EXPECT_EQ(call(WorkTools::readFile, {{"path", "big.txt"}, {"offset", 5.0}}).summary,
              QStringLiteral("The tool's arguments cannot be used: 'offset' must be a whole number."));
    EXPECT_TRUE(call(WorkTools::readFile, {{"path", "late"}}).ok);
    EXPECT_EQ(call(WorkTools::readFile, {{"path", "early"}}).summary, QStringLiteral("That is a binary file (9000 bytes), not text."));
    EXPECT_EQ(call(WorkTools::readFile, {{"path", "a.txt"}}).summary, QStringLiteral("Read Docs/a.txt (6 bytes)"));
    // A multi-byte character cut by the offset starts with a replacement character.
    t.file("docs/e", "\xC3\xA9x");
    // The file is C3 A9 78. From offset 1 the A9 stands alone, which is not valid UTF-8, so it
    // becomes EF BF BD and the x follows unchanged.
    EXPECT_EQ(result(call(WorkTools::readFile, {{"path", "e"}, {"offset", 1}}))["content"], "\xEF\xBF\xBDx");
}

TEST_F(WorkFiles, HostileReadsAndSearches) {
    t.file("outside/secret.txt", "needle outside");
    // Both names now lead to the same file, and nothing in the path inside docs shows that the
    // other lies outside.
    ASSERT_EQ(::link(QFile::encodeName(t.path("outside/secret.txt")).constData(), QFile::encodeName(t.path("docs/hard.txt")).constData()), 0);
    // Opening a pipe to read normally blocks until someone writes, so a read that did not check
    // the file type first could hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("docs/fifo")).constData(), 0600), 0);
    t.link("docs/out", t.path("outside"));
    const QString link = QStringLiteral("That path goes through a symbolic link; Work Mode never follows links.");
    // A second name of a file is no link: the refusal says what it is.
    const QString hard = QStringLiteral(
        "That file has another name (a hard link), which may be a file outside the project's folders; Work Mode does "
        "not open it.");
    EXPECT_EQ(call(WorkTools::readFile, {{"path", "hard.txt"}}).summary, hard);
    EXPECT_EQ(call(WorkTools::readFile, {{"path", "fifo"}}).summary, QStringLiteral("That path is not a regular file."));
    EXPECT_EQ(call(WorkTools::readFile, {{"path", "out/secret.txt"}}).summary, link);
    EXPECT_EQ(call(WorkTools::search, {{"query", "needle"}, {"path", "hard.txt"}}).summary, hard);
    // The word is reachable only through hard.txt and the link out, so no matches shows that a
    // walk of the whole root passes over both.
    const auto tree = result(call(WorkTools::search, {{"query", "needle"}}));
    EXPECT_EQ(tree["matches"].size(), 0u);
    // An edit cannot probe the other name's content either, and no change copies it for undo,
    // diffs or hashes it: each is refused with the read's text.
    EXPECT_EQ(call(WorkTools::editFile, {{"path", "hard.txt"}, {"find", "needle"}, {"replace", "x"}}).summary, hard);
    for (const auto &[tool, a] : std::vector<std::pair<QString, Json>>{
             {WorkTools::writeFile, {{"path", "hard.txt"}, {"content", "x"}}},
             {WorkTools::deleteFile, {{"path", "hard.txt"}}},
             {WorkTools::moveFile, {{"from", "hard.txt"}, {"to", "moved.txt"}}}}) {
        const auto o = call(tool, a);
        EXPECT_EQ(o.summary, hard) << tool.toStdString();
        // No change record means nothing to undo, and the run's history shows no trace of the
        // refused call.
        EXPECT_FALSE(o.change) << tool.toStdString();
    }
    EXPECT_TRUE(t.exists("docs/hard.txt"));
    EXPECT_FALSE(t.exists("docs/moved.txt"));
    // The store makes its folder on the first save, so its absence shows that none of the calls
    // above saved anything.
    EXPECT_FALSE(QFileInfo::exists(store->directory())) << "no copy, no diff";
    // The approval card reads nothing of it, not even its size.
    EXPECT_EQ(service->preview(WorkTools::deleteFile, "{\"path\":\"hard.txt\"}").detail,
              QStringLiteral("Delete Docs/hard.txt\nA copy is kept so the run can be undone."));
    // The size of the existing file would be shown followed by "now", so the word must be missing
    // here.
    EXPECT_FALSE(service->preview(WorkTools::writeFile, "{\"path\":\"hard.txt\",\"content\":\"x\"}").detail.contains(QStringLiteral("now")));
    // An undo never copies it aside either.
    auto created = *call(WorkTools::writeFile, {{"path", "made2.txt"}, {"content", "m"}}).change;
    ASSERT_TRUE(QFile::remove(t.path("docs/made2.txt")));
    ASSERT_EQ(::link(QFile::encodeName(t.path("outside/secret.txt")).constData(), QFile::encodeName(t.path("docs/made2.txt")).constData()), 0);
    // Forcing does not help. A forced undo would first copy the current content into the store,
    // and here that content belongs to the outside file.
    EXPECT_EQ(service->undo(created, true), U::failed(WorkFileError::of(WorkFileError::Kind::hasOtherName)));
    // The change id with "-aaaa" added is where a forced undo keeps the content it displaces.
    EXPECT_FALSE(store->readSnapshot(runId, created.id + "-aaaa"));
    EXPECT_EQ(t.read("outside/secret.txt"), QByteArray("needle outside"));
    // A non-UTF-8 name is not listed or searched.
    ::close(::open((QFile::encodeName(t.path("docs/")) + "bad\xFF").constData(), O_CREAT | O_WRONLY, 0644));
    // Where the file system refuses such a name, the open above gives -1, no file is made and this
    // check still holds.
    EXPECT_EQ(result(call(WorkTools::listDir, Json::object()))["entries"].dump().find("bad"), std::string::npos);
}

TEST_F(WorkFiles, Searches) {
    QByteArray text;
    // Sixty matching lines, more than the 50 matches one search returns.
    for (int i = 0; i < 60; ++i) text += "Alpha beta " + QByteArray::number(i) + "\n";
    t.file("docs/many.txt", text);
    // The match begins after 250 other characters, beyond the 200 that are shown of a line.
    t.file("docs/long.txt", QByteArray(250, 'z') + "ALPHA\n");
    // Spaces alone count as no query.
    EXPECT_EQ(call(WorkTools::search, {{"query", "   "}}).summary,
              QStringLiteral("That path cannot be used: give a search text of 1 to 200 characters."));
    // The longest query allowed is 200 characters, so 201 fails and 200 passes even though it
    // finds nothing.
    EXPECT_FALSE(call(WorkTools::search, {{"query", std::string(201, 'q')}}).ok);
    EXPECT_TRUE(call(WorkTools::search, {{"query", std::string(200, 'q')}}).ok);
    // The path may name a single file, and then only that file is counted as searched.
    const auto found = result(call(WorkTools::search, {{"query", "ALPHA"}, {"path", "Docs/long.txt"}}));
    ASSERT_EQ(found["matches"].size(), 1u);
    // The line is cut from its start, so the shown text here does not contain the match itself.
    EXPECT_EQ(found["matches"][0]["text"], std::string(200, 'z'));
    EXPECT_EQ(found["filesSearched"], 1);
    // Case is ignored, so 61 lines match in the two files, of which 50 are kept.
    const auto many = call(WorkTools::search, {{"query", "alpha"}});
    EXPECT_EQ(result(many)["matches"].size(), 50u);
    EXPECT_EQ(result(many)["query"], "alpha");
    // With long.txt giving one match, the second entry is the first line of many.txt, and line
    // numbers start at 1.
    EXPECT_EQ(result(many)["matches"][0]["file"], "Docs/long.txt");  // listing order
    EXPECT_EQ(result(many)["matches"][1]["text"], "Alpha beta 0");
    EXPECT_EQ(result(many)["matches"][1]["line"], 1);
    // The summary leaves out the query, which stands only in the JSON.
    EXPECT_EQ(many.summary, QStringLiteral("Found 50 match(es) for a search"));
    // A path that does not exist is an empty result and not an error, unlike a read of such a
    // path.
    const auto missing = result(call(WorkTools::search, {{"query", "x"}, {"path", "Docs/nothing"}}));
    EXPECT_EQ(missing, (Json{{"query", "x"}, {"matches", Json::array()}, {"filesSearched", 0}}));
}

TEST_F(WorkFiles, ASearchLooksIntoAtMost500Files) {
    for (int d = 0; d < 6; ++d)
        for (int i = 0; i < 100; ++i) t.file(QStringLiteral("docs/d%1/f%2.txt").arg(d).arg(i), "nothing here\n");
    // There are 601 files, counting a.txt. The word occurs in none of them, so the limit on
    // matches cannot end the search early and only the file limit can.
    const auto o = result(call(WorkTools::search, {{"query", "absent"}}));
    EXPECT_EQ(o["filesSearched"], 500);
}

TEST_F(WorkFiles, TitlesAndPreviews) {
    t.file("docs/two", QByteArray(2048, 'a'));
    EXPECT_EQ(service->title(WorkTools::listDir, "{}"), QStringLiteral("List ."));
    // The newline becomes a space and the query is cut to 60 characters: "a b" and 57 of the 100
    // letters.
    EXPECT_EQ(service->title(WorkTools::search, QString::fromStdString(args({{"query", "a\nb" + std::string(100, 'c')}}))),
              QStringLiteral("Search for \"a b") + QString(57, QLatin1Char('c')) + QLatin1Char('"'));
    use({t.root("Project", "docs")});
    // The path does not begin with the root's name, so with one root it is taken as relative and
    // the name is put in front.
    EXPECT_EQ(service->title(WorkTools::readFile, "{\"path\":\"Docs/src\"}"), QStringLiteral("Read Project/Docs/src"));
    // This one already begins with the root's name, so it is not added a second time and both
    // forms give the same title.
    EXPECT_EQ(service->title(WorkTools::readFile, "{\"path\":\"Project/Docs/src\"}"), QStringLiteral("Read Project/Docs/src"));
    // A path that leaves the root cannot be resolved, so the title shows it as it was given.
    EXPECT_EQ(service->title(WorkTools::moveFile, "{\"from\":\"a\",\"to\":\"../b\"}"), QStringLiteral("Move Project/a to ../b"));
    EXPECT_EQ(service->title("other", "{}"), QStringLiteral("Unknown tool"));
    use({t.root("Docs", "docs"), t.root("Site", "site")});
    EXPECT_EQ(service->title(WorkTools::listDir, "{}"), QStringLiteral("List ."));

    // The target exists, so the card says Replace and gives both sizes: 2048 bytes show as 2.0 KB,
    // and ten bytes as a plain count.
    const auto replace = service->preview(WorkTools::writeFile, "{\"path\":\"Docs/two\",\"content\":\"0123456789\"}");
    EXPECT_EQ(replace, (WorkPreview{"Replace Docs/two", "Replace Docs/two (2.0 KB now, 10 bytes after)\n\n0123456789"}));
    // Nothing is there yet, so there is no current size. The title says Write and the detail says
    // Create.
    const auto create = service->preview(WorkTools::writeFile, "{\"path\":\"Docs/new\",\"content\":\"x\"}");
    EXPECT_EQ(create, (WorkPreview{"Write Docs/new", "Create Docs/new (1 bytes)\n\nx"}));
    EXPECT_EQ(service->preview(WorkTools::deleteFile, "{\"path\":\"Docs/two\"}").detail,
              QStringLiteral("Delete Docs/two (2.0 KB)\nA copy is kept so the run can be undone."));
    // The newline in the text to find is shown as a space, so each side stays on its own marked
    // line.
    EXPECT_EQ(service->preview(WorkTools::editFile, "{\"path\":\"Docs/two\",\"find\":\"a\\nb\",\"replace\":\"c\",\"all\":true}").detail,
              QStringLiteral("Edit Docs/two: replace\n- a b\nwith\n+ c"));
    // Long input is cut for display: the 300-letter path must fit a title of 200 characters, and
    // the detail stops at exactly 600.
    const auto big = service->preview(WorkTools::writeFile, QString::fromStdString(args({{"path", std::string(300, 'p')}, {"content", std::string(5000, 'c')}})));
    EXPECT_LE(big.title.size(), 200);
    EXPECT_FALSE(big.title.contains(QLatin1Char('\n')));
    EXPECT_EQ(big.detail.size(), 600);
}

TEST_F(WorkFiles, WritesAndEdits) {
    // Writing the bytes a file already holds is a success without a change record, and not even
    // the store's folder is made.
    const auto same = call(WorkTools::writeFile, {{"path", "a.txt"}, {"content", "hello\n"}});
    EXPECT_EQ(same.json, QStringLiteral("{\"path\":\"Docs/a.txt\",\"unchanged\":true}"));
    EXPECT_EQ(same.summary, QStringLiteral("Docs/a.txt already had that content"));
    EXPECT_FALSE(same.change);
    EXPECT_FALSE(QFileInfo::exists(store->directory()));

    // The folders new and deep do not exist yet, so the write makes them.
    const auto created = call(WorkTools::writeFile, {{"path", "new/deep/b.txt"}, {"content", "b\n"}}, 2);
    ASSERT_TRUE(created.ok);
    EXPECT_EQ(result(created), (Json{{"path", "Docs/new/deep/b.txt"}, {"bytes", 2}, {"created", true}}));
    ASSERT_TRUE(created.change);
    const WorkChange &c = *created.change;
    EXPECT_EQ(c.kind, WorkChangeKind::create);
    EXPECT_EQ(c.stepN, 2);
    EXPECT_EQ(c.relPath, QStringLiteral("new/deep/b.txt"));
    EXPECT_EQ(c.folderId, QStringLiteral("id-Docs"));
    // A create has no earlier state, so the hash, size and copy from before are all absent.
    EXPECT_FALSE(c.hasSnapshot);
    EXPECT_FALSE(c.beforeHash);
    EXPECT_FALSE(c.bytesBefore);
    EXPECT_EQ(c.afterHash, WorkText::sha256Hex(QByteArray("b\n")));
    EXPECT_EQ(c.createdAt, 1234);
    // Both header lines name the same file even for a new one. The range -1,0 says there were no
    // old lines, and +1,1 that there is one new line.
    EXPECT_EQ(store->readDiff(runId, c.id).value(), QStringLiteral("--- Docs/new/deep/b.txt\n+++ Docs/new/deep/b.txt\n@@ -1,0 +1,1 @@\n+b\n"));
    EXPECT_EQ(c.id, c.id.toLower());

    // The limit for written content is 1000000 bytes, and the message gives the actual size.
    EXPECT_EQ(call(WorkTools::writeFile, {{"path", "big"}, {"content", std::string(1000001, 'x')}}).summary,
              QStringLiteral("That is too large (1000001 bytes)."));
    EXPECT_TRUE(call(WorkTools::writeFile, {{"path", "big"}, {"content", std::string(1000000, 'x')}}).ok);

    // The file an edit changes is held to the same bound, and a search passes a larger one over uncounted.
    t.file("docs/edit-big", "needle" + QByteArray(1000000 - 6, 'x'));
    // The file has exactly 1000000 bytes and the replacement is as long as the text found, so it
    // is within the limit before and after.
    EXPECT_TRUE(call(WorkTools::editFile, {{"path", "edit-big"}, {"find", "needle"}, {"replace", "NEEDLE"}}).ok);
    t.file("docs/edit-big", "needle" + QByteArray(1000001 - 6, 'x'));
    EXPECT_EQ(call(WorkTools::editFile, {{"path", "edit-big"}, {"find", "needle"}, {"replace", "x"}}).summary,
              QStringLiteral("That is too large (1000001 bytes)."));
    const auto passedOver = result(call(WorkTools::search, {{"query", "needle"}}));
    EXPECT_EQ(passedOver["matches"].size(), 0u);
    EXPECT_EQ(passedOver["filesSearched"], 3);  // a.txt, big (exactly 1,000,000 bytes) and new/deep/b.txt

    // Matches count from left to right without overlap, as they are replaced.
    t.file("docs/aaa", "aaa");
    // In "aaa" the text "aa" fits at two overlapping places but counts once, so the edit goes
    // ahead without all. The first two letters become b, which leaves "ba".
    const auto once = call(WorkTools::editFile, {{"path", "aaa"}, {"find", "aa"}, {"replace", "b"}});
    ASSERT_TRUE(once.ok) << once.summary.toStdString();
    EXPECT_EQ(t.read("docs/aaa"), QByteArray("ba"));
    t.file("docs/aaaa", "aaaa");
    // Here two matches lie side by side, so the edit is ambiguous and refused until all is set.
    EXPECT_EQ(call(WorkTools::editFile, {{"path", "aaaa"}, {"find", "aa"}, {"replace", "b"}}).summary,
              QStringLiteral("The text to replace appears 2 times; make it unique or set all=true."));
    ASSERT_TRUE(call(WorkTools::editFile, {{"path", "aaaa"}, {"find", "aa"}, {"replace", "b"}, {"all", true}}).ok);
    EXPECT_EQ(t.read("docs/aaaa"), QByteArray("bb"));

    t.file("docs/twice.txt", "one two one\n");
    EXPECT_EQ(call(WorkTools::editFile, {{"path", "twice.txt"}, {"find", "one"}, {"replace", "1"}}).summary,
              QStringLiteral("The text to replace appears 2 times; make it unique or set all=true."));
    // Each "one" shrinks to a single character, so 12 bytes become 8.
    const auto all = call(WorkTools::editFile, {{"path", "twice.txt"}, {"find", "one"}, {"replace", "1"}, {"all", true}});
    EXPECT_EQ(all.summary, QStringLiteral("Edited Docs/twice.txt (8 bytes)"));
    EXPECT_EQ(t.read("docs/twice.txt"), QByteArray("1 two 1\n"));
    EXPECT_EQ(all.change->kind, WorkChangeKind::modify);
    // The saved copy holds the whole file as it was, not just the replaced pieces.
    EXPECT_EQ(store->readSnapshot(runId, all.change->id).value(), QByteArray("one two one\n"));
    // The text is found, but the result equals the file, so this counts as unchanged, like the
    // write above.
    EXPECT_EQ(result(call(WorkTools::editFile, {{"path", "twice.txt"}, {"find", "two"}, {"replace", "two"}}))["unchanged"], true);
    // The replace key is left out too, yet the answer is about the text to find; the same holds
    // for the next call.
    EXPECT_EQ(call(WorkTools::editFile, {{"path", "twice.txt"}, {"find", ""}}).summary,
              QStringLiteral("That path cannot be used: the text to find is empty."));
    EXPECT_EQ(call(WorkTools::editFile, {{"path", "twice.txt"}, {"find", "zzz"}}).summary, QStringLiteral("The text to replace was not found."));
    t.file("docs/latin1", "caf\xE9");
    // The byte E9 alone is not valid UTF-8, so the file cannot be edited as text even though "caf"
    // is in it.
    EXPECT_EQ(call(WorkTools::editFile, {{"path", "latin1"}, {"find", "caf"}}).summary, QStringLiteral("That file is not valid UTF-8 text."));
    // A write replaces the whole file and needs no readable old text. The diff becomes a fixed
    // note, while the copy keeps the raw bytes.
    const auto overLatin1 = call(WorkTools::writeFile, {{"path", "latin1"}, {"content", "cafe"}});
    EXPECT_EQ(store->readDiff(runId, overLatin1.change->id).value(), QStringLiteral("[binary or non-text file: no diff]\n"));
    EXPECT_EQ(store->readSnapshot(runId, overLatin1.change->id).value(), QByteArray("caf\xE9"));
    t.file("docs/empty", "");
    const auto overEmpty = call(WorkTools::writeFile, {{"path", "empty"}, {"content", "x\n"}});
    // An empty file still gets a copy, which sets this change apart from a create: undo has an
    // earlier file to bring back.
    EXPECT_TRUE(overEmpty.change->hasSnapshot);
    EXPECT_TRUE(store->readDiff(runId, overEmpty.change->id)->startsWith(QStringLiteral("--- Docs/empty")));
    EXPECT_EQ(call(WorkTools::writeFile, {{"path", ".env"}, {"content", "x"}}).summary,
              QStringLiteral("That path looks like it holds secrets or version-control data; Work Mode does not touch it."));
    EXPECT_FALSE(t.exists("docs/.env"));
}

TEST_F(WorkFiles, LargeFilesAndTheCopyBudget) {
    // As large as a file may be and still be copied: 20971520 bytes.
    sparse(t.path("docs/limit"), WorkLimits::snapshotBytes);
    // The limit on written content does not apply to the old file, which is far larger here; only
    // the copy limit does.
    const auto atLimit = call(WorkTools::writeFile, {{"path", "limit"}, {"content", "x"}});
    ASSERT_TRUE(atLimit.ok) << atLimit.summary.toStdString();
    EXPECT_EQ(atLimit.change->bytesBefore, WorkLimits::snapshotBytes);
    // The full size counts towards the run's total, holes included.
    EXPECT_EQ(store->snapshotBytes(runId), WorkLimits::snapshotBytes);
    EXPECT_TRUE(store->readDiff(runId, atLimit.change->id).value().endsWith(QStringLiteral("\n[diff truncated]\n")));
    sparse(t.path("docs/huge"), WorkLimits::snapshotBytes + 1);
    // One byte over the copy limit. A write and a delete both need a copy first, so both are
    // refused.
    EXPECT_EQ(call(WorkTools::writeFile, {{"path", "huge"}, {"content", "x"}}).summary, QStringLiteral("That is too large (20971521 bytes)."));
    EXPECT_EQ(call(WorkTools::deleteFile, {{"path", "huge"}}).summary, QStringLiteral("That is too large (20971521 bytes)."));
    // A move needs no copy, so the same file may be moved. Its hashes stay empty, but its sizes
    // are recorded.
    const auto moved = call(WorkTools::moveFile, {{"from", "huge"}, {"to", "moved/huge"}});
    ASSERT_TRUE(moved.ok) << moved.summary.toStdString();
    EXPECT_FALSE(moved.change->beforeHash);
    EXPECT_FALSE(moved.change->afterHash);
    EXPECT_EQ(moved.change->bytesBefore, WorkLimits::snapshotBytes + 1);
    EXPECT_EQ(moved.change->bytesAfter, WorkLimits::snapshotBytes + 1);

    // Fills the run's budget by hand. The new file's size is the limit less 10 less what is
    // already used, so exactly 10 bytes are left.
    sparse(store->snapshotURL(runId, "00000000-0000-4000-8000-000000000000"),
           WorkLimits::runSnapshotBytes - 10 - store->snapshotBytes(runId));
    // Eleven bytes, one more than is left, so the copy does not fit and the file must stay as it
    // is.
    t.file("docs/eleven", "eleven byte");
    EXPECT_EQ(call(WorkTools::writeFile, {{"path", "eleven"}, {"content", "x"}}).summary,
              QStringLiteral("This run has reached its limit for saved copies, so it cannot change more files safely."));
    EXPECT_EQ(t.read("docs/eleven"), QByteArray("eleven byte"));
    // A new file has nothing to copy, so it can still be written with the budget used up.
    EXPECT_TRUE(call(WorkTools::writeFile, {{"path", "brand-new"}, {"content", "x"}}).ok);
}

TEST_F(WorkFiles, DeletesAndMoves) {
    t.mkdir("docs/folder");
    // Only regular files can be deleted, so a folder is refused even when empty.
    EXPECT_EQ(call(WorkTools::deleteFile, {{"path", "folder"}}).summary, QStringLiteral("That path is not a regular file."));
    EXPECT_EQ(call(WorkTools::deleteFile, {{"path", "missing"}}).summary, QStringLiteral("Nothing exists at that path."));
    const auto deleted = call(WorkTools::deleteFile, {{"path", "a.txt"}});
    ASSERT_TRUE(deleted.ok);
    EXPECT_EQ(deleted.json, QStringLiteral("{\"deleted\":true,\"path\":\"Docs/a.txt\"}"));
    // A delete keeps both the bytes for undo and a diff in which each line is removed; there is
    // nothing to hash or measure afterwards.
    EXPECT_TRUE(deleted.change->hasSnapshot && deleted.change->hasDiff);
    EXPECT_FALSE(deleted.change->afterHash);
    EXPECT_FALSE(deleted.change->bytesAfter);
    EXPECT_EQ(store->readDiff(runId, deleted.change->id).value(), QStringLiteral("--- Docs/a.txt\n+++ Docs/a.txt\n@@ -1,1 +1,0 @@\n-hello\n"));

    use({t.root("Docs", "docs"), t.root("Site", "site")});
    t.file("docs/m.txt", "m");
    t.file("site/taken.txt", "t");
    // A move never replaces a file at the destination.
    EXPECT_EQ(call(WorkTools::moveFile, {{"from", "Docs/m.txt"}, {"to", "Site/taken.txt"}}).summary,
              QStringLiteral("Something already exists at the destination."));
    // Crosses from one root to the other and makes the missing folder "in" on the way.
    const auto moved = call(WorkTools::moveFile, {{"from", "Docs/m.txt"}, {"to", "Site/in/m2.txt"}}, 4);
    ASSERT_TRUE(moved.ok);
    EXPECT_EQ(moved.json, QStringLiteral("{\"from\":\"Docs/m.txt\",\"to\":\"Site/in/m2.txt\"}"));
    const WorkChange &c = *moved.change;
    EXPECT_EQ(c.kind, WorkChangeKind::move);
    // The label names the file by where it ended up, while the record holds the destination's
    // folder and path separately.
    EXPECT_EQ(c.label, QStringLiteral("Site/in/m2.txt"));
    EXPECT_EQ(c.toFolderId, QStringLiteral("id-Site"));
    EXPECT_EQ(c.toRelPath, QStringLiteral("in/m2.txt"));
    // Moving leaves the content alone, so one hash serves for both sides, and undo can use it to
    // see a later edit.
    EXPECT_EQ(c.beforeHash, c.afterHash);
    // Undo moves the file back, so neither a copy nor a diff is kept.
    EXPECT_FALSE(c.hasSnapshot || c.hasDiff);
    EXPECT_FALSE(store->readSnapshot(runId, c.id));
    EXPECT_EQ(t.read("site/in/m2.txt"), QByteArray("m"));
}

TEST_F(WorkFiles, UndoOfCreatesAndModifies) {
    // The optional is read directly, so the write must have made a change. The file is then
    // removed by hand before the undo.
    auto created = *call(WorkTools::writeFile, {{"path", "c.txt"}, {"content", "c"}}).change;
    ASSERT_TRUE(QFile::remove(t.path("docs/c.txt")));
    EXPECT_EQ(service->undo(created, false), U::undone());  // already gone
    created = *call(WorkTools::writeFile, {{"path", "c.txt"}, {"content", "c"}}).change;
    // The content no longer matches what the run wrote, so an undo without force must not delete
    // the user's text.
    t.file("docs/c.txt", "user edit");
    EXPECT_EQ(service->undo(created, false), U::refused(WorkFileError::of(WorkFileError::Kind::changedSince)));
    EXPECT_TRUE(t.exists("docs/c.txt"));
    // Force deletes the file, but its current content is first kept under the change id with
    // "-aaaa" added.
    EXPECT_EQ(service->undo(created, true), U::undone());
    EXPECT_FALSE(t.exists("docs/c.txt"));
    EXPECT_EQ(store->readSnapshot(runId, created.id + "-aaaa").value(), QByteArray("user edit"));
    // A record already marked as undone reports success again, so repeating an undo is harmless.
    created.undone = true;
    EXPECT_EQ(service->undo(created, false), U::undone());

    auto modified = *call(WorkTools::writeFile, {{"path", "a.txt"}, {"content", "new"}}).change;
    EXPECT_EQ(service->undo(modified, false), U::undone());
    EXPECT_EQ(t.read("docs/a.txt"), QByteArray("hello\n"));
    modified = *call(WorkTools::writeFile, {{"path", "a.txt"}, {"content", "new"}}).change;
    ASSERT_TRUE(QFile::remove(t.path("docs/a.txt")));
    // For a create, a missing file meant the undo was done. For a modify it counts as a change
    // since, and only force writes the old content back.
    EXPECT_EQ(service->undo(modified, false).kind, U::Kind::refused);
    EXPECT_EQ(service->undo(modified, true), U::undone());
    EXPECT_EQ(t.read("docs/a.txt"), QByteArray("hello\n"));
    modified = *call(WorkTools::writeFile, {{"path", "a.txt"}, {"content", "new"}}).change;
    // Without the saved copy there is nothing to restore. Even force fails then, and it must leave
    // the current file untouched.
    ASSERT_TRUE(QFile::remove(store->snapshotURL(runId, modified.id)));
    EXPECT_EQ(service->undo(modified, true), U::failed(WorkFileError::io("the saved copy is missing")));
    EXPECT_EQ(t.read("docs/a.txt"), QByteArray("new"));
}

TEST_F(WorkFiles, UndoOfDeletesAndMovesAndLostFolders) {
    t.file("docs/sub/d.txt", "deleted");
    auto deleted = *call(WorkTools::deleteFile, {{"path", "sub/d.txt"}}).change;
    // A new file has taken the deleted one's place, so restoring would overwrite it; that needs
    // force, which keeps the newcomer's content as well.
    t.file("docs/sub/d.txt", "squatter");
    EXPECT_EQ(service->undo(deleted, false).kind, U::Kind::refused);
    EXPECT_EQ(service->undo(deleted, true), U::undone());
    EXPECT_EQ(t.read("docs/sub/d.txt"), QByteArray("deleted"));
    EXPECT_EQ(store->readSnapshot(runId, deleted.id + "-aaaa").value(), QByteArray("squatter"));
    deleted = *call(WorkTools::deleteFile, {{"path", "sub/d.txt"}}).change;
    // The whole folder is gone, but nothing is in the way, so undo needs no force and makes the
    // folder again.
    ASSERT_TRUE(QDir(t.path("docs/sub")).removeRecursively());
    EXPECT_EQ(service->undo(deleted, false), U::undone());
    EXPECT_EQ(t.read("docs/sub/d.txt"), QByteArray("deleted"));

    auto moved = *call(WorkTools::moveFile, {{"from", "a.txt"}, {"to", "b.txt"}}).change;
    t.file("docs/b.txt", "edited");
    EXPECT_EQ(service->undo(moved, false), U::refused(WorkFileError::of(WorkFileError::Kind::changedSince)));
    t.file("docs/a.txt", "back again");
    // Both paths are now taken. Force gets past the edit in b.txt but never overwrites the file at
    // the old path.
    EXPECT_EQ(service->undo(moved, true), U::refused(WorkFileError::of(WorkFileError::Kind::alreadyExists)));
    ASSERT_TRUE(QFile::remove(t.path("docs/a.txt")));
    EXPECT_EQ(service->undo(moved, true), U::undone());
    // Undoing a move carries the file back as it is now, so the edit survives and no older content
    // returns.
    EXPECT_EQ(t.read("docs/a.txt"), QByteArray("edited"));
    moved = *call(WorkTools::moveFile, {{"from", "a.txt"}, {"to", "b.txt"}}).change;
    ASSERT_TRUE(QFile::remove(t.path("docs/b.txt")));
    // With nothing at the destination there is no file to move back, so force is refused too.
    EXPECT_EQ(service->undo(moved, true), U::refused(WorkFileError::of(WorkFileError::Kind::changedSince)));
    WorkChange incomplete = moved;
    // The missing field is reported before the disk is looked at: b.txt is still gone, which would
    // otherwise give a refusal.
    incomplete.toRelPath.reset();
    EXPECT_EQ(service->undo(incomplete, false), U::failed(WorkFileError::io("the record is incomplete")));

    WorkChange elsewhere = deleted;
    // The root a change belongs to may no longer be part of the project, so the folder id is
    // looked up again at undo.
    elsewhere.folderId = "gone";
    EXPECT_EQ(service->undo(elsewhere, false), U::failed(WorkFileError::unknownFolder("gone")));
    WorkChange badPath = deleted;
    // Stored paths are checked again before use, so a record with "../x" cannot lead out of the
    // root.
    badPath.relPath = "../x";
    EXPECT_EQ(service->undo(badPath, false), U::failed(WorkFileError::invalidPath("a stored path is not valid")));
    // A link where the undo must write is never followed.
    t.file("outside/o.txt", "outside");
    // The folder of the deleted file becomes a link to outside. A forced undo that followed it
    // would create outside/d.txt, which the last check rules out.
    ASSERT_TRUE(QDir(t.path("docs/sub")).removeRecursively());
    t.link("docs/sub", t.path("outside"));
    EXPECT_EQ(service->undo(deleted, true), U::failed(WorkFileError::of(WorkFileError::Kind::isSymlink)));
    EXPECT_EQ(t.read("outside/o.txt"), QByteArray("outside"));
    EXPECT_FALSE(QFileInfo::exists(t.path("outside/d.txt")));
}
