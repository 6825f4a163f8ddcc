/*
 * Exercises the sandbox through which Work Mode reaches files: first the text rules for paths,
 * then listing, reading and changing files in trees full of links, FIFOs and second names, and
 * last races in which another thread swaps names during the work. Operations go through a
 * WorkSandbox built from opened roots. Real directories are used, and most tests that plant an
 * outside folder take its fingerprint first and compare it afterwards. The choice between the two
 * ways of walking a path is a process-wide switch, so tests that set it must set it back.
 */
#include "worktree.h"

#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <stdio.h>
#include <sys/stat.h>

using namespace pellix::work;
using namespace pellix::work::test;
using K = WorkFileError::Kind;
using EK = WorkSandbox::Entry::Kind;

namespace {

// Flattens the result to one string, so a table row can hold either the folder and its parts or,
// after an exclamation mark, the error message.
QString locateText(const WorkSandbox &sandbox, const QString &path) {
    const auto l = sandbox.locate(path);
    if (!l) return QStringLiteral("! ") + l.error().message();
    return l->root.name + QStringLiteral(" | ") + l->components.join(QLatin1Char('/'));
}

}  // namespace

TEST(WorkSandboxPaths, OneFolder) {
    Tree t;
    t.mkdir("docs");
    const WorkSandbox one({t.root("Docs", "docs")});
    // With a single folder its name may be left out, so notes and Docs/notes mean the same. Just
    // the first Docs is taken as the folder: Docs/Docs/x leaves Docs/x. One trailing slash is
    // tolerated, two leave an empty part and are refused. A part may have 255 characters and not
    // 256, and the 1,025 character path is refused for its total length before that.
    const std::pair<QString, QString> cases[] = {
        {"Docs", "Docs | "},
        {"Docs/", "Docs | "},
        {"", "Docs | "},
        {"notes", "Docs | notes"},
        {"Docs/Docs/x", "Docs | Docs/x"},
        {"Docs/x/", "Docs | x"},
        {"notes/plan.md", "Docs | notes/plan.md"},
        {"Docs//x", "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
        {"Docs/./x", "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
        {"Docs/../x", "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
        {"..", "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
        {"Docs/x//", "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
        {"Docs/a\u200Bb", "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
        {"Docs/a\u0007b", "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
        {"~/x", "! That path cannot be used: absolute paths are not allowed; use Folder/relative/path."},
        {"/x", "! That path cannot be used: absolute paths are not allowed; use Folder/relative/path."},
        {"/", "! That path cannot be used: absolute paths are not allowed; use Folder/relative/path."},
        {"/etc/passwd", "! That path cannot be used: absolute paths are not allowed; use Folder/relative/path."},
        {"a\\b", "! That path cannot be used: backslashes are not allowed."},
        {QString(1025, QLatin1Char('a')), "! That path cannot be used: too long."},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), "! That path cannot be used: contains a NUL."},
        {QString(255, QLatin1Char('n')), "Docs | " + QString(255, QLatin1Char('n'))},
        {QString(256, QLatin1Char('n')), "! That path cannot be used: use plain names separated by '/', with no '.', '..' or empty parts."},
    };
    for (const auto &[path, expected] : cases) EXPECT_EQ(locateText(one, path), expected) << path.left(40).toStdString();
}

TEST(WorkSandboxPaths, SeveralFoldersAndNoFolder) {
    Tree t;
    t.mkdir("docs");
    t.mkdir("site");
    // A composed and a decomposed é name the same folder.
    const WorkSandbox two({t.root("Docs", "docs"), t.root(QStringLiteral("Caf\u00e9"), "site")});
    // With two folders the first part has to name one of them. The message lists the choices, so
    // whoever sent the path can correct it.
    EXPECT_EQ(locateText(two, ""), QStringLiteral("! That path cannot be used: name a folder first: Docs, Caf\u00e9."));
    EXPECT_EQ(locateText(two, "Other/x"), QStringLiteral("! 'Other' is not one of this project's folders."));
    // The match ignores how the accent is encoded but not the case, as docs/x shows below. The
    // answer carries the root's own spelling and not the one typed.
    EXPECT_EQ(locateText(two, QStringLiteral("Cafe\u0301/")), QStringLiteral("Caf\u00e9 | "));
    EXPECT_EQ(locateText(two, "docs/x"), QStringLiteral("! 'docs' is not one of this project's folders."));
    EXPECT_EQ(locateText(WorkSandbox({}), "x"), QStringLiteral("! That path cannot be used: this project has no folders."));
    EXPECT_EQ(WorkLabels::label("Docs", "a/b"), QStringLiteral("Docs/a/b"));
    EXPECT_EQ(WorkLabels::label("Docs", ""), QStringLiteral("Docs"));
    // A trailing slash leaves an empty part, and there is no label for such a path.
    EXPECT_FALSE(WorkLabels::label("Docs", "a/"));
}

TEST(WorkProtectedPaths, Names) {
    // A match in one part is enough, at any depth and in any case: .GIT in src/.GIT/config
    // protects the config beneath it. The last five rows keep the rules from spreading to
    // lookalikes, such as local without its dot or a name that merely begins with env or key.
    const std::pair<const char *, bool> cases[] = {
        {"src/.GIT/config", true}, {".env.local", true}, {"prod.env", true}, {"keys/server.PEM", true},
        {"LaunchAgents/x.plist", true}, {"a/.ssh", true}, {"id_ed25519", true}, {"x/.pellix-tmp-1", true},
        {"home/.local/bin/x", true}, {".password-store/a.gpg", true}, {".xsessionrc", true}, {".pam_environment", true},
        {".pki/nssdb", true}, {"a/Credentials.JSON", true}, {"db.kdbx", true},
        {"src/environment.ts", false}, {"env/settings", false}, {"notes.md", false}, {"local/x", false}, {"keyfile", false},
    };
    for (const auto &[path, expected] : cases)
        EXPECT_EQ(WorkProtectedPaths::isProtected(QString::fromLatin1(path).split(QLatin1Char('/'))), expected) << path;
}

TEST(WorkSandboxListing, SortsLimitsAndNamesKinds) {
    Tree t;
    // Two names that differ by case are separate files here. The expected order puts B.txt before
    // b.txt and b.txt before dir, so sorting goes by character code and does not put folders
    // first.
    t.file("p/b.txt", "12345");
    t.file("p/B.txt", "1");
    t.mkdir("p/dir");
    // Nothing exists at the link's target. The entry is still listed, because the listing reports
    // the link itself.
    t.link("p/link", t.path("outside"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("p/fifo")).constData(), 0600), 0);
    // A name that is not UTF-8 is left out: no text would name it.
    const QByteArray bad = QFile::encodeName(t.path("p/")) + "bad\xFF.txt";
    ::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0644));
    const WorkRoot root = t.root("P", "p");
    const WorkSandbox box({root});
    const auto all = box.list(at(root, ""), 10);
    ASSERT_TRUE(all);
    const std::vector<WorkSandbox::Entry> expected{
        {"B.txt", EK::file, 1}, {"b.txt", EK::file, 5}, {"dir", EK::directory, 0}, {"fifo", EK::other, 0}, {"link", EK::symlink, 0}};
    EXPECT_EQ(all->entries, expected);
    EXPECT_FALSE(all->truncated);
    // Exactly five entries are not truncated, although the directory also holds the name that is
    // not UTF-8: a name left out does not count as cut off. A limit of 0 gives an empty list that
    // says there is more.
    const std::pair<int, std::pair<std::size_t, bool>> limits[] = {{5, {5, false}}, {4, {4, true}}, {0, {0, true}}};
    for (const auto &[limit, want] : limits) {
        const auto l = box.list(at(root, ""), limit);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->entries.size(), want.first) << limit;
        EXPECT_EQ(l->truncated, want.second) << limit;
    }
    // Listing a regular file gives the same error kind as listing a link, so a caller cannot tell
    // the two apart from the kind alone.
    EXPECT_EQ(box.list(at(root, "b.txt"), 10).error().kind, K::isSymlink);
    EXPECT_EQ(box.list(at(root, "link"), 10).error().kind, K::isSymlink);
    EXPECT_EQ(box.list(at(root, "missing"), 10).error().kind, K::notFound);
    EXPECT_EQ(rawValue(EK::symlink), QStringLiteral("symlink"));
    EXPECT_EQ(entryKindFrom("directory"), EK::directory);
    EXPECT_FALSE(entryKindFrom("Directory"));
}

// Hostile trees: links out, dangling and mid-path; a FIFO; a second name of an outside file.
class WorkSandboxHostile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The parameter picks the walk: false leaves openat2 in use, true forces the walk one
        // component at a time. The switch belongs to the class and not to one sandbox, so it would
        // leak into later tests if TearDown did not clear it.
        WorkSandbox::setForceComponentWalk(GetParam());
        if (!GetParam()) {  // the kernel's walk is really there (not filtered to a silent fallback)
            struct open_how how {};
            how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
            // The kernel then refuses a path that leaves the starting directory or meets a
            // symbolic link at any part. If the call were missing, both runs of the suite would
            // exercise the same fallback.
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
            const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
            ASSERT_GE(fd, 0) << "openat2 is not available here";
            ::close(int(fd));
        }
        t.file("outside/secret.txt", "outside secret");
        t.mkdir("outside/dir");
        t.file("p/a.txt", "hello");
        t.file("p/sub/deep.txt", "deep");
        t.link("p/out", t.path("outside"));
        t.link("p/outfile", t.path("outside/secret.txt"));
        t.link("p/dangling", t.path("nowhere"));
        // This link stays inside p, as it leads from p/sub back to p. It must be refused all the
        // same: the rule is about links as such and not about where they lead.
        t.link("p/sub/up", "..");
        // Opening a FIFO for reading normally waits for a writer, and there is none here. An
        // operation that opened it carelessly would hang the test.
        ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("p/fifo")).constData(), 0600), 0);
        // A hard link is the same file under a second name, so no link check on the path can
        // notice it. Writing into it in place would change outside/secret.txt.
        ASSERT_EQ(::link(QFile::encodeName(t.path("outside/secret.txt")).constData(), QFile::encodeName(t.path("p/hard.txt")).constData()), 0);
        root = t.root("P", "p");
        // Taken once the tree is complete, so it already reflects the hard link made from the
        // outside file.
        before = t.fingerprint("outside");
    }
    void TearDown() override {
        WorkSandbox::setForceComponentWalk(false);
        // Runs after each test of the suite, so even a test that checks nothing but error messages
        // also proves that the outside folder was left alone.
        EXPECT_EQ(t.fingerprint("outside"), before);
    }
    QString outcome(const std::function<QString()> &op) const { return op(); }

    Tree t;
    WorkRoot root;
    QByteArray before;
};

namespace {

QString errorText(const WorkFileError &e) { return QStringLiteral("! ") + e.message(); }

// Callers name T explicitly, as a lambda cannot be matched against std::function to deduce it.
template <class T>
QString show(const WorkResult<T> &r, const std::function<QString(const T &)> &ok) {
    return r ? ok(*r) : errorText(r.error());
}

// A void result has no value to print, so success needs a fixed word and its own overload.
QString show(const WorkResult<void> &r) { return r ? QStringLiteral("ok") : errorText(r.error()); }

}  // namespace

TEST_P(WorkSandboxHostile, ReadsRefuseEveryWayOut) {
    const WorkSandbox box({root});
    const QString link = QStringLiteral("! That path goes through a symbolic link; Work Mode never follows links.");
    const QString notFile = QStringLiteral("! That path is not a regular file.");
    const std::pair<const char *, QString> cases[] = {
        {"a.txt", "hello"},
        {"out/secret.txt", link},
        {"outfile", link},
        {"dangling", link},
        {"sub/up/a.txt", link},
        {"a.txt/x", link},  // a file where a folder is expected
        {"sub", notFile},
        {"fifo", notFile},
        // A second name is no link, and says so.
        {"hard.txt", QStringLiteral("! That file has another name (a hard link), which may be a file outside the "
                                    "project's folders; Work Mode does not open it.")},
        {"missing.txt", "! Nothing exists at that path."},
        {"missing/x.txt", "! Nothing exists at that path."},
    };
    for (const auto &[path, expected] : cases) {
        // The time limit turns a read that waits for a while into a failure that names its path.
        const auto started = std::chrono::steady_clock::now();
        const QString got = show<WorkSandbox::ReadResult>(box.read(at(root, path), 100), [](const auto &r) { return QString::fromUtf8(r.data); });
        EXPECT_EQ(got, expected) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << path;  // the FIFO never blocks
    }
    // A limit of 0 still opens and checks the file: no data comes back, but the full size does, 5
    // for hello.
    const auto zero = box.read(at(root, "a.txt"), 0);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->data.isEmpty());
    EXPECT_EQ(zero->totalSize, 5);
    EXPECT_EQ(box.read(at(root, ""), 10).error().kind, K::notAFile);
    // Not even a read of its size only.
    EXPECT_EQ(box.read(at(root, "hard.txt"), 0).error().kind, K::hasOtherName);
}

namespace {

// The name swapped right between a read's open and its checks: the read opened the second
// name of the outside file, and by the checks the name holds a plain file, or nothing.
const char *g_swapped = nullptr;
// The hook is a plain function pointer and cannot capture, so the two names reach it through these
// globals. They point into the byte arrays of the running test and hold good just as long as those
// do.
const char *g_plain = nullptr;
// The rename replaces the name in one step, so there is no moment without a file. The other hook
// leaves the name empty.
void swapToPlain() { ::rename(g_plain, g_swapped); }
void unlinkName() { ::unlink(g_swapped); }

}  // namespace

TEST_P(WorkSandboxHostile, ANameSwappedAfterItWasOpenedIsRefused) {
    const WorkSandbox box({root});
    const QByteArray swapped = QFile::encodeName(t.path("p/hard.txt"));
    const QByteArray plain = QFile::encodeName(t.path("p/plain.txt"));
    g_swapped = swapped.constData();
    g_plain = plain.constData();
    // Both hooks take away the outside file's name in p. By the time of the checks the opened file
    // is therefore back to a single name, and a count of its links alone would let it through. The
    // read has to notice that the name no longer leads to the file it opened.
    for (void (*hook)() : {&swapToPlain, &unlinkName}) {
        // Each round rebuilds its files, since the first hook uses up plain.txt. The old hard.txt
        // goes first because link() fails when the new name exists.
        t.file("p/plain.txt", "inside");
        ::unlink(swapped.constData());
        ASSERT_EQ(::link(QFile::encodeName(t.path("outside/secret.txt")).constData(), swapped.constData()), 0);
        WorkSandbox::setAfterOpenForTests(hook);
        const auto read = box.read(at(root, "hard.txt"), 100);
        // The hook is removed before the first assertion, which returns from the test on failure
        // and would otherwise leave it set for later tests.
        WorkSandbox::setAfterOpenForTests(nullptr);
        ASSERT_FALSE(read.has_value()) << "read the outside file: " << read->data.toStdString();
        EXPECT_EQ(read.error(), WorkFileError::io("the file changed while it was read"));
    }
    // Untouched, the plain file reads as ever.
    EXPECT_EQ(box.read(at(root, "a.txt"), 100).value().data, QByteArray("hello"));
}

// Another thread swaps a name between a plain file, a link to an outside file and a second name
// of it, in an order drawn afresh each run, while three threads read the name over and over: no
// read ever returns the outside text. That file has no other name besides (outside/secret.txt
// has hard.txt), so whenever the name in the folder is not its own, it has one name only.
TEST_P(WorkSandboxHostile, ANameSwappedAmongLinksWhileReadNeverGivesTheOutsideText) {
    const WorkSandbox box({root});
    t.file("away/secret.txt", "outside secret");
    const QByteArray name = QFile::encodeName(t.path("p/f.txt"));
    const QByteArray outside = QFile::encodeName(t.path("away/secret.txt"));
    const QByteArray staged = QFile::encodeName(t.path("p/staged"));
    t.file("p/f.txt", "inside");
    // The seed is printed and repeated in the failure messages, so the order of swaps can be drawn
    // again. The timing between the threads still differs from run to run.
    const quint32 seed = QRandomGenerator::global()->generate();
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        QRandomGenerator order(seed);
        // Each replacement is prepared under the name staged and then renamed over f.txt, so
        // readers find a complete file or link. Staged is removed at the start because renaming
        // one hard link over another of the same file does nothing and leaves both names behind;
        // two link rounds in a row would then meet a leftover.
        while (!done) {
            ::unlink(staged.constData());
            switch (order.bounded(3)) {
            case 0: {
                // Staged was just removed, so this makes a new file. Opening it while it was still
                // a link would truncate the outside file.
                const int fd = ::open(staged.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                (void)!::write(fd, "inside", 6);
                ::close(fd);
                break;
            }
            case 1: (void)::symlink(outside.constData(), staged.constData()); break;
            default: (void)::link(outside.constData(), staged.constData()); break;
            }
            ::rename(staged.constData(), name.constData());
        }
    });
    std::atomic<int> reads{0}, inside{0}, outsideReads{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto reading = [&] {
        while (std::chrono::steady_clock::now() < deadline) {
            const auto read = box.read(at(root, "f.txt"), 100);
            ++reads;
            // A refusal is a correct answer while the name is a link, a second name or just being
            // swapped, so it counts for neither side.
            if (!read) continue;
            // Text other than exactly inside is counted as a breach, which also catches a torn or
            // empty read.
            if (read->data == "inside") ++inside;
            else ++outsideReads;
        }
    };
    // The three readers share one sandbox, so this also runs its read concurrently on a single
    // object.
    std::thread second(reading), third(reading);
    reading();
    second.join();
    third.join();
    // Set after the last reader has ended, so the swaps go on for as long as there are reads. The
    // swapper must be joined before the byte arrays it refers to go away.
    done = true;
    swapper.join();
    std::printf("swap order seed %u: %d reads, %d of the inside file, %d of the outside file\n", seed, reads.load(), inside.load(),
                outsideReads.load());
    EXPECT_EQ(outsideReads, 0) << "of " << reads << " reads; swap order seed " << seed;
    // Without this the test would also pass if each read had been refused, which would prove
    // nothing.
    EXPECT_GT(inside, 0) << "seed " << seed;
    EXPECT_EQ(t.read("away/secret.txt"), QByteArray("outside secret"));
}

TEST_P(WorkSandboxHostile, KindsAndListingsNeverFollow) {
    const WorkSandbox box({root});
    EXPECT_EQ(box.kind(at(root, "")).value(), EK::directory);
    // A link as the last part is reported as a link and is no error. A link earlier in the path,
    // as in out/secret.txt below, is one, because the walk would have to pass through it.
    EXPECT_EQ(box.kind(at(root, "out")).value(), EK::symlink);
    EXPECT_EQ(box.kind(at(root, "dangling")).value(), EK::symlink);
    EXPECT_EQ(box.kind(at(root, "fifo")).value(), EK::other);
    // A missing entry is a success with no kind, even when its parent is missing too, so callers
    // must test both the result and the optional.
    EXPECT_EQ(box.kind(at(root, "missing/x")).value(), std::nullopt);
    EXPECT_EQ(box.kind(at(root, "out/secret.txt")).error().kind, K::isSymlink);
    EXPECT_EQ(box.list(at(root, "out"), 10).error().kind, K::isSymlink);
    EXPECT_EQ(box.list(at(root, "sub/up"), 10).error().kind, K::isSymlink);
}

TEST_P(WorkSandboxHostile, ChangesStayInside) {
    const WorkSandbox box({root});
    // Each case is wrapped in a function so that the loop can run them in order against one tree.
    // The final flag allows missing parent folders to be made: new/dir/x.txt with false reports
    // that nothing exists there. A move onto dangling reports a taken destination and no link
    // error, since the name is in use whatever it points to.
    const std::pair<std::function<WorkResult<void>()>, QString> cases[] = {
        {[&] { return box.writeAtomically(at(root, "out/new.txt"), "x", true); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.writeAtomically(at(root, "out/secret.txt"), "x", false); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.writeAtomically(at(root, "outfile"), "x", false); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.writeAtomically(at(root, "dangling"), "x", false); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.writeAtomically(at(root, "sub/up/x"), "x", true); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.writeAtomically(at(root, "fifo"), "x", false); }, "! That path is not a regular file."},
        {[&] { return box.writeAtomically(at(root, "sub"), "x", false); }, "! That path is not a regular file."},
        {[&] { return box.writeAtomically(at(root, ""), "x", false); }, "! That path is not a regular file."},
        {[&] { return box.writeAtomically(at(root, "new/dir/x.txt"), "x", false); }, "! Nothing exists at that path."},
        {[&] { return box.removeFile(at(root, "outfile")); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.removeFile(at(root, "out/secret.txt")); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.removeFile(at(root, "sub")); }, "! That path is not a regular file."},
        {[&] { return box.removeFile(at(root, "missing")); }, "! Nothing exists at that path."},
        {[&] { return box.moveFile(at(root, "a.txt"), at(root, "out/a.txt"), true); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.moveFile(at(root, "outfile"), at(root, "b.txt"), true); }, "! That path goes through a symbolic link; Work Mode never follows links."},
        {[&] { return box.moveFile(at(root, "a.txt"), at(root, "dangling"), true); }, "! Something already exists at the destination."},
        {[&] { return box.moveFile(at(root, "a.txt"), at(root, "sub/deep.txt"), true); }, "! Something already exists at the destination."},
        {[&] { return box.moveFile(at(root, "a.txt"), at(root, ""), true); }, "! That path is not a regular file."},
    };
    int i = 0;
    for (const auto &[op, expected] : cases) EXPECT_EQ(show(op()), expected) << "case " << i++;
    // The refused moves above named a.txt as their source; a move that failed halfway would have
    // lost or changed it.
    EXPECT_EQ(t.read("p/a.txt"), QByteArray("hello"));
    EXPECT_EQ(t.read("p/sub/deep.txt"), QByteArray("deep"));
    EXPECT_TRUE(QFileInfo(t.path("p/dangling")).isSymLink());

    // Writing the second name replaces this name only.
    ASSERT_TRUE(box.writeAtomically(at(root, "hard.txt"), "mine", false));
    EXPECT_EQ(t.read("p/hard.txt"), QByteArray("mine"));
    EXPECT_EQ(t.read("outside/secret.txt"), QByteArray("outside secret"));
    ASSERT_TRUE(box.moveFile(at(root, "a.txt"), at(root, "made/b.txt"), true));
    EXPECT_EQ(t.read("p/made/b.txt"), QByteArray("hello"));
    EXPECT_FALSE(t.exists("p/a.txt"));
    ASSERT_TRUE(box.removeFile(at(root, "made/b.txt")));
    EXPECT_FALSE(t.exists("p/made/b.txt"));
}

// The whole suite runs twice, once for each walk, and both must give the same answers and
// messages. The names make it plain in the output which walk failed.
INSTANTIATE_TEST_SUITE_P(Walks, WorkSandboxHostile, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ComponentWalk" : "Openat2"; });

TEST(WorkSandboxWrite, KeepsTheModeWithoutSetIdBitsAndLeavesNoTemporaryFile) {
    Tree t;
    t.file("p/private.txt", "old", 0640);
    // The leading 4 is the set-user-ID bit. After the write the mode must be 0755: whoever
    // supplies new content must not inherit the right to run as the file's owner.
    t.file("p/tool", "old", 04755);
    const WorkRoot root = t.root("P", "p");
    const WorkSandbox box({root});
    ASSERT_TRUE(box.writeAtomically(at(root, "private.txt"), "new", false));
    ASSERT_TRUE(box.writeAtomically(at(root, "tool"), "new", false));
    ASSERT_TRUE(box.writeAtomically(at(root, "fresh.txt"), "new", false));
    EXPECT_EQ(t.mode("p/private.txt"), mode_t(0640));
    EXPECT_EQ(t.mode("p/tool"), mode_t(0755));
    EXPECT_EQ(t.read("p/private.txt"), QByteArray("new"));
    // Private.txt, tool and fresh.txt make three. Hidden files are included so that a leftover
    // temporary file with a dot name would be counted.
    EXPECT_EQ(QDir(t.path("p")).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// The root's descriptor is held from the open: a folder renamed and replaced by a link to an
// outside folder is not reached through the link, and an ended access reaches nothing.
TEST(WorkSandboxRoot, HeldDescriptorOutlivesASwappedRoot) {
    Tree t;
    t.file("p/a.txt", "inside");
    t.file("outside/a.txt", "outside");
    const QByteArray before = t.fingerprint("outside");
    WorkFolder folder{"f", "P", std::nullopt, t.path("p")};
    auto opened = PlainPathFolderAccess().open(folder);
    ASSERT_TRUE(opened);
    // The root shares the handle of the opened folder, and that is why stop() further down also
    // cuts off the sandbox built from it.
    const WorkRoot root{"f", "P", opened->url, opened->handle};
    const WorkSandbox box({root});
    ASSERT_EQ(::rename(QFile::encodeName(t.path("p")).constData(), QFile::encodeName(t.path("p.moved")).constData()), 0);
    t.link("p", t.path("outside"));
    // By now the path p leads to outside, yet the write arrives in p.moved, the folder the handle
    // was opened on. New.txt shows the same for a file that did not exist before.
    ASSERT_TRUE(box.writeAtomically(at(root, "a.txt"), "changed", false));
    ASSERT_TRUE(box.writeAtomically(at(root, "new.txt"), "new", false));
    EXPECT_EQ(box.read(at(root, "a.txt"), 100).value().data, QByteArray("changed"));
    EXPECT_EQ(t.read("p.moved/a.txt"), QByteArray("changed"));
    EXPECT_EQ(t.fingerprint("outside"), before);
    opened->stop();
    // After stop() the sandbox reports an error and does not fall back to the path, which would
    // now lead to the outside file.
    const auto after = box.read(at(root, "a.txt"), 100);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), WorkFileError::io("folder unavailable"));
}

// A thread that exchanges two names 10,000 times (at most 10 s), then sets done.
std::thread swapping(const QString &first, const QString &second, std::atomic<bool> &done) {
    // The encoded paths are owned by the thread because the arguments may be gone before it ends.
    // The flag is held by reference, so the caller must join the thread before the flag goes out
    // of scope. RENAME_EXCHANGE swaps both names in one step, so neither is ever missing and each
    // lookup meets either the folder or the link.
    return std::thread([a = QFile::encodeName(first), b = QFile::encodeName(second), &done] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < deadline; ++i)
            ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
        // Setting the flag last ends the caller's loop, so the sandbox works for as long as the
        // swaps go on.
        done = true;
    });
}

// A thread swaps a subfolder with a link to an outside folder while the sandbox works beneath
// it: every operation lands inside or fails, and the outside folder stays byte for byte.
TEST(WorkSandboxRace, SwappedSubfolderNeverLeadsOutside) {
    // Both walks run here with a fresh tree each. One leaves the lookup to the kernel in a single
    // call, the other opens part by part, so they have different moments at which a swap can fall.
    for (const bool componentWalk : {false, true}) {
        WorkSandbox::setForceComponentWalk(componentWalk);
        Tree t;
        t.file("outside/victim.txt", "outside");
        t.mkdir("outside/sub");
        t.file("p/sub/victim.txt", "inside");
        t.link("p/swap", t.path("outside"));
        const QByteArray before = t.fingerprint("outside");
        const WorkRoot root = t.root("P", "p");
        const WorkSandbox box({root});

        std::atomic<bool> done{false};
        std::thread swapper = swapping(t.path("p/sub"), t.path("p/swap"), done);
        int inside = 0;
        // Most results are ignored because an operation may rightly fail while sub is the link.
        // The two moves bring victim.txt back to its name, and i % 4 reuses the folders n0 to n3,
        // so round 5 works in n1 again and folders are both made and found.
        for (int i = 0; !done; ++i) {
            if (box.writeAtomically(at(root, "sub/victim.txt"), "written", false)) ++inside;
            (void)box.read(at(root, "sub/victim.txt"), 100);
            (void)box.writeAtomically(at(root, QStringLiteral("sub/n%1/x.txt").arg(i % 4)), "x", true);
            (void)box.moveFile(at(root, "sub/victim.txt"), at(root, "sub/moved.txt"), false);
            (void)box.moveFile(at(root, "sub/moved.txt"), at(root, "sub/victim.txt"), false);
            (void)box.removeFile(at(root, QStringLiteral("sub/n%1/x.txt").arg(i % 4)));
        }
        swapper.join();
        // Put back before the checks and before the next round, so a failure cannot leave the
        // switch on.
        WorkSandbox::setForceComponentWalk(false);
        EXPECT_EQ(t.fingerprint("outside"), before) << "component walk " << componentWalk;
        // At least one write must have got through, or an unchanged outside folder would say
        // nothing about the race.
        EXPECT_GT(inside, 0);
    }
}

TEST(WorkSandboxErrors, AMoveBetweenFileSystemsNamesItsErrorNumber) {
    Tree t;
    t.file("p/a.txt", "a");
    // On Linux /dev/shm is a file system of its own, and a rename cannot cross from one to
    // another. Where it is missing the test is skipped.
    QTemporaryDir shm(QStringLiteral("/dev/shm/pellix-work-XXXXXX"));
    if (!shm.isValid()) GTEST_SKIP() << "no /dev/shm";
    const WorkRoot here = t.root("P", "p");
    const WorkRoot there = WorkRoot::opening("id-S", "S", shm.path());
    // Both folders belong to one sandbox, so the move is allowed by the path rules and fails in
    // the system call itself.
    const WorkSandbox box({here, there});
    const auto moved = box.moveFile(at(here, "a.txt"), at(there, "a.txt"), false);
    ASSERT_FALSE(moved);
    // The move is not replaced by a copy and a delete. The caller sees the number of EXDEV, and
    // the source file stays where it was.
    EXPECT_EQ(moved.error().message(), QStringLiteral("The file operation failed (error %1).").arg(EXDEV));
    EXPECT_EQ(t.read("p/a.txt"), QByteArray("a"));
}

// The root itself swapped with a link to the outside folder, over and over, while the sandbox
// writes: every write lands in the opened folder through its held descriptor.
TEST(WorkSandboxRace, SwappedRootNeverLeadsOutside) {
    Tree t;
    t.file("outside/victim.txt", "outside");
    t.file("p/victim.txt", "inside");
    // The link lies beside p and not in it, so the swap changes what the root's own path leads to.
    t.link("plink", t.path("outside"));
    const QByteArray before = t.fingerprint("outside");
    const WorkRoot root = t.root("P", "p");
    const WorkSandbox box({root});
    std::atomic<bool> done{false};
    std::thread swapper = swapping(t.path("p"), t.path("plink"), done);
    int writes = 0, failures = 0;
    while (!done) {
        ++writes;
        // Each write stores its own number, so the content tells which write came last: after 500
        // rounds the file must read 500.
        if (!box.writeAtomically(at(root, "victim.txt"), QByteArray::number(writes), false)) ++failures;
    }
    swapper.join();
    // Unlike in the subfolder race no failure is allowed. The root's path is not looked up again
    // once it is open, so the swaps must not be noticeable at all.
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(t.fingerprint("outside"), before);
    // The read goes through the same held folder, so it finds the last number whichever of the two
    // names the folder ended up with.
    EXPECT_EQ(box.read(at(root, "victim.txt"), 100).value().data, QByteArray::number(writes));
}
