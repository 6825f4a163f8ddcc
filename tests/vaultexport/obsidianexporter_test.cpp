#include "vaultexport/obsidianexporter.h"

#include "platform/beneathopen.h"
#include "store/chatattachment.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::vaultexport;

namespace {

store::Date at(qint64 seconds) { return store::Date(std::chrono::seconds(seconds)); }

class ObsidianExporterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;

    void SetUp() override {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        context = std::move(*container->makeContext());
    }

    std::shared_ptr<store::ChatThread> chat(const QString &id, const QString &title, qint64 created = 1740819600) {
        auto t = store::ChatThread::make(id, title, at(created), store::ThreadMode::singleChat, std::nullopt);
        context->insert(t);
        return t;
    }
    std::shared_ptr<store::ChatMessage> message(const std::shared_ptr<store::ChatThread> &t, const QString &id,
                                                store::MessageRole role, const QString &content, qint64 time) {
        auto m = store::ChatMessage::make(id, role, content, at(time));
        context->insert(m);
        m->setThread(t);
        return m;
    }
    ObsidianExportOutcome exportTo(const ObsidianDestination &to, ObsidianExportOptions options = {},
                                   ObsidianProgress progress = {}, std::stop_token stop = {}) {
        EXPECT_TRUE(context->save());
        return ObsidianExporter::run(container, to, options, progress, stop);
    }
    static QByteArray contents(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray digestOf(const QString &folder) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList names;
        while (it.hasNext()) names << it.next();
        names.sort();
        for (const QString &n : names) hash.addData((n + "\n").toUtf8() + contents(n));
        return hash.result();
    }
};

TEST_F(ObsidianExporterTest, TheWorkedExampleByteForByte) {
    auto t = chat("3F2A9C1E-0000-4000-8000-000000000001", "Trip plan");
    t->setIsPinned(true);
    t->setSelectedModel(std::nullopt);
    message(t, "u1", store::MessageRole::user, "Where to?", 1740819610);
    auto a = message(t, "a1", store::MessageRole::assistant, "Lisbon.", 1740819620);
    a->setProviderModel(QStringLiteral("model-a"));
    a->setProviderType(QStringLiteral("openai"));
    a->setThinkingContent(QStringLiteral("Compare cities."));
    const QString folder = dir.filePath("vault");
    const auto result = exportTo(ObsidianDestination::folder(folder));
    ASSERT_TRUE(result) << result.error().message().toStdString();
    EXPECT_EQ(*result, (ObsidianExportResult{1, 0, folder}));
    EXPECT_EQ(contents(QDir(folder).filePath("Trip plan (3F2A9C1E).md")).toStdString(),
              std::string("---\n"
                         "title: \"Trip plan\"\n"
                         "id: \"3F2A9C1E-0000-4000-8000-000000000001\"\n"
                         "created: 2025-03-01T09:00:00Z\n"
                         "updated: 2025-03-01T09:00:20Z\n"
                         "source: \"Pellix\"\n"
                         "model: \"model-a\"\n"
                         "providers: [\"openai\"]\n"
                         "messages: 2\n"
                         "pinned: true\n"
                         "tags: [pellix, chat]\n"
                         "---\n"
                         "\n"
                         "# Trip plan\n"
                         "\n"
                         "## You\n"
                         "*2025-03-01T09:00:10Z*\n"
                         "\n"
                         "Where to?\n"
                         "\n"
                         "## Assistant\n"
                         "*2025-03-01T09:00:20Z* \xC2\xB7 model-a\n"
                         "\n"
                         "> [!note]- Reasoning\n"
                         "> Compare cities.\n"
                         "\n"
                         "Lisbon.\n"));
}

// Dates are written as Qt's ISO form in UTC, far before 1970 and past year 9999 included.
TEST_F(ObsidianExporterTest, DatesInTheFrontMatterAsISOInUTC) {
    for (const qint64 seconds : {qint64(0), qint64(-1), qint64(1740819600), qint64(951782400), qint64(-62135596800),
                                 qint64(-62135596801), qint64(253402300799), qint64(253402300800), qint64(-86400 * 400)}) {
        const auto t = store::ChatThread::make(QStringLiteral("d"), QStringLiteral("D"), at(seconds), store::ThreadMode::singleChat,
                                               std::nullopt);
        const QString text = ObsidianExporter::noteText(*t, {}, true);
        const QString expected = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
        EXPECT_TRUE(text.contains(QStringLiteral("\ncreated: ") + expected + QLatin1Char('\n'))) << seconds << " " << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nupdated: ") + expected + QLatin1Char('\n'))) << seconds;
    }
}

TEST_F(ObsidianExporterTest, StemsAndUniqueNames) {
    struct Case {
        QString title;
        QString stem;
    };
    const std::vector<Case> cases{
        {"Plans: Q3/Q4?", "Plans Q3Q4"}, {"   ", "Untitled chat"}, {"...", "Untitled chat"}, {".hidden", "hidden"},
        {"...notes...", "notes"},        {"CON", "CON_"},           {QString(100, u'a'), QString(80, u'a')},
        {"a\nb\tc", "abc"},              {"x[1]#^|", "x1"},
    };
    for (const Case &c : cases) EXPECT_EQ(ObsidianExporter::safeFileStem(c.title, "Untitled chat"), c.stem) << c.title.toStdString();
    // 80 CJK characters are 240 bytes; 80 emoji with modifiers far more: cut within 150 bytes at a cluster.
    const QString cjk = QString(100, QChar(0x4E2D));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD").repeated(90);
    for (const QString &t : {cjk, emoji}) {
        const QString stem = ObsidianExporter::safeFileStem(t, "x");
        EXPECT_LE(stem.toUtf8().size(), 150);
        EXPECT_TRUE(t.startsWith(stem));
        EXPECT_EQ(stem.size() % (t == cjk ? 1 : 4), 0);  // whole clusters only
    }
    QSet<QString> taken;
    EXPECT_EQ(ObsidianExporter::uniqueName("T (abcd1234)", "md", taken), "T (abcd1234).md");
    EXPECT_EQ(ObsidianExporter::uniqueName("T (abcd1234)", "md", taken), "T (abcd1234) 2.md");
    EXPECT_EQ(ObsidianExporter::uniqueName("t (ABCD1234)", "md", taken), "t (ABCD1234) 3.md");
    EXPECT_EQ(ObsidianExporter::yamlString(QString::fromUtf8("a\"b\\c\td\x01\xC3\xA9")), QString::fromUtf8("\"a\\\"b\\\\c\\td\\u0001\xC3\xA9\""));
}

// Direction and other invisible format characters never reach a file name, so a title cannot make
// "Invoice\u202Efdp.exe" look like a PDF or hide a reserved name or a leading dot; the joiners and
// tags inside an emoji sequence are how that one character is written and stay.
TEST_F(ObsidianExporterTest, StemsDropFormatCharacters) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    const QString scotland = QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F");
    struct Case {
        QString title;
        QString stem;
    };
    const std::vector<Case> cases{
        {QString::fromUcs4(U"Invoice\u202Efdp.exe"), "Invoicefdp.exe"},
        {QString::fromUcs4(U"\u2066a\u2067b\u2068c\u2069d\u202A\u202B\u202C\u202D"), "abcd"},
        {QString::fromUcs4(U"\u200Eleft\u200F"), "left"},
        {QString::fromUcs4(U"\u061C\u200E\u2069"), "Untitled chat"},
        {QString::fromUcs4(U"a\u200Bb\u2060c\uFEFFd\u00ADe"), "abcde"},
        {QString::fromUcs4(U"\u202E.hidden"), "hidden"},
        {QString::fromUcs4(U"CON\u200B"), "CON_"},
        {QString::fromUcs4(U"a\u200Db"), "ab"},
        {QString::fromUcs4(U"\U000E0041x"), "x"},
        {family + QStringLiteral(" trip"), family + QStringLiteral(" trip")},
        {scotland, scotland},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ObsidianExporter::safeFileStem(c.title, "Untitled chat").toStdString(), c.stem.toStdString()) << c.title.toStdString();
}

TEST_F(ObsidianExporterTest, AttachmentsTheirNamesAndLinks) {
    auto t = chat("9d1c2b7e-aaaa", QString(90, QChar(0x4E2D)));
    auto m = message(t, "9d1c2b7e-msg", store::MessageRole::user, "See", 1740819610);
    const QString png = QString::fromLatin1(QByteArray("png bytes").toBase64());
    m->setAttachments({store::ChatAttachment("i1", QStringLiteral("photo.jpg"), "image/jpeg", png),
                       store::ChatAttachment("i2", QStringLiteral("photo.jpg"), "image/jpeg", png),
                       store::ChatAttachment("p1", QStringLiteral("notes.tar.gz"), "application/gzip", png),
                       store::ChatAttachment("n1", std::nullopt, "application/pdf", png),
                       store::ChatAttachment("bad", QStringLiteral("bad.pdf"), "application/pdf", "not base64!"),
                       store::ChatAttachment("long", QString(90, QChar(0x4E2D)) + "." + QString(90, QChar(0x4E2D)), "text/plain", png)});
    auto tool = message(t, "toolmsg1", store::MessageRole::tool, "tool output", 1740819620);
    tool->setAttachments({store::ChatAttachment("t1", QStringLiteral("out.txt"), "text/plain", png)});
    const QString folder = dir.filePath("vault");
    const auto result = exportTo(ObsidianDestination::folder(folder));
    ASSERT_TRUE(result) << result.error().message().toStdString();
    EXPECT_EQ(result->attachments, 6);
    QStringList files = QDir(QDir(folder).filePath("attachments")).entryList(QDir::Files);
    for (const QString &f : files) EXPECT_LE(f.toUtf8().size(), 255) << f.toStdString();
    for (const char *name : {"9d1c2b7e-photo.jpg", "9d1c2b7e-photo 2.jpg", "9d1c2b7e-notes.tar.gz", "9d1c2b7e-attachment.bin", "toolmsg1-out.txt"})
        EXPECT_TRUE(files.contains(QString::fromUtf8(name))) << name;
    const QStringList notes = QDir(folder).entryList({"*.md"}, QDir::Files);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_LE(notes.front().toUtf8().size(), 255);
    const QString note = QString::fromUtf8(contents(QDir(folder).filePath(notes.front())));
    EXPECT_TRUE(note.contains("\n![[attachments/9d1c2b7e-photo.jpg|photo.jpg]]\n"));
    EXPECT_TRUE(note.contains("\n[[attachments/9d1c2b7e-notes.tar.gz|notes.tar.gz]]\n"));
    EXPECT_TRUE(note.contains("\n[[attachments/9d1c2b7e-attachment.bin|attachment]]\n"));
    EXPECT_TRUE(note.contains("\n- Attachment: bad.pdf (application/pdf)\n"));
    EXPECT_FALSE(note.contains("tool output"));
    EXPECT_TRUE(note.contains("messages: 1\n"));

    ObsidianExportOptions off;
    off.includeAttachments = false;
    const QString plain = dir.filePath("plain");
    ASSERT_TRUE(exportTo(ObsidianDestination::folder(plain), off));
    const QString offNote = QString::fromUtf8(contents(QDir(plain).filePath(notes.front())));
    EXPECT_TRUE(offNote.contains("\n- Attachment: photo.jpg (image/jpeg)\n"));
    EXPECT_FALSE(QFileInfo::exists(QDir(plain).filePath("attachments")));
}

TEST_F(ObsidianExporterTest, ReasoningCallouts) {
    auto t = chat("r1", "R");
    auto a = message(t, "a", store::MessageRole::assistant, "x", 1740819610);
    a->setThinkingContent(QStringLiteral("one\n\ntwo\r\nsame"));
    auto b = message(t, "b", store::MessageRole::assistant, "y", 1740819620);
    b->setThinkingContent(QStringLiteral("  \n "));
    const QString folder = dir.filePath("vault");
    ASSERT_TRUE(exportTo(ObsidianDestination::folder(folder)));
    const QString note = QString::fromUtf8(contents(QDir(folder).filePath("R (r1).md")));
    EXPECT_TRUE(note.contains("> [!note]- Reasoning\n> one\n> \n> two\r\nsame\n\nx\n"));
    EXPECT_EQ(note.count("[!note]"), 1);
    ObsidianExportOptions off;
    off.includeReasoning = false;
    ASSERT_TRUE(exportTo(ObsidianDestination::folder(folder), off));
    EXPECT_FALSE(contents(QDir(folder).filePath("R (r1).md")).contains("[!note]"));
}

class ObsidianExporterLinkTest : public ObsidianExporterTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ObsidianExporterTest::SetUp();
        platform::setForceComponentWalkForTests(GetParam());  // also where openat2 is filtered
    }
    void TearDown() override {
        platform::setForceComponentWalkForTests(false);
        ObsidianExporterTest::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(OpenAt2AndWalk, ObsidianExporterLinkTest, ::testing::Bool());

TEST_P(ObsidianExporterLinkTest, AnAttachmentsLinkOutsideIsNeverWrittenThrough) {
    auto t = chat("l1", "Linked");
    auto m = message(t, "m1", store::MessageRole::user, "x", 1740819610);
    m->setAttachments({store::ChatAttachment("i1", QStringLiteral("a.png"), "image/png", QString::fromLatin1(QByteArray("x").toBase64()))});
    const QString outside = dir.filePath("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile(QDir(outside).filePath("keep.txt")).open(QIODevice::WriteOnly);
    const QString vault = dir.filePath("vault");
    ASSERT_TRUE(QDir().mkpath(vault));
    ASSERT_TRUE(QFile::link(outside, QDir(vault).filePath("attachments")));
    // A link at the note's own name is replaced, not followed.
    ASSERT_TRUE(QFile::link(QDir(outside).filePath("keep.txt"), QDir(vault).filePath("Linked (l1).md")));
    const QByteArray before = digestOf(outside);
    const auto result = exportTo(ObsidianDestination::folder(vault));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(digestOf(outside), before);

    ObsidianExportOptions noFiles;
    noFiles.includeAttachments = false;
    ASSERT_TRUE(exportTo(ObsidianDestination::folder(vault), noFiles));
    EXPECT_EQ(digestOf(outside), before);
    EXPECT_FALSE(QFileInfo(QDir(vault).filePath("Linked (l1).md")).isSymLink());
}

TEST_F(ObsidianExporterTest, AZipOfStoredEntriesReadBackWithUnzip) {
    for (int i = 0; i < 3; ++i) {
        auto t = chat(QStringLiteral("z%1").arg(i), QStringLiteral("Zip %1").arg(i));
        auto m = message(t, QStringLiteral("zm%1").arg(i), store::MessageRole::user, "hi", 1740819610);
        m->setAttachments({store::ChatAttachment(QStringLiteral("za%1").arg(i), QStringLiteral("f.txt"), "text/plain",
                                                 QString::fromLatin1(QByteArray("data").toBase64()))});
    }
    const QString zip = dir.filePath("vault.zip");
    const auto result = exportTo(ObsidianDestination::zip(zip));
    ASSERT_TRUE(result) << result.error().message().toStdString();
    EXPECT_EQ(result->notes, 3);
    QProcess listing;
    listing.start("unzip", {"-Z", "-v", zip});
    ASSERT_TRUE(listing.waitForFinished());
    const QString info = QString::fromUtf8(listing.readAllStandardOutput());
    EXPECT_EQ(info.count("compression method:                             none (stored)"), 7) << info.toStdString();
    QProcess names;
    names.start("unzip", {"-Z1", zip});
    ASSERT_TRUE(names.waitForFinished());
    const QStringList entries = QString::fromUtf8(names.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(entries.contains("Zip 0 (z0).md"));
    EXPECT_TRUE(entries.contains("attachments/zm0-f.txt"));
    QProcess test;
    test.start("unzip", {"-t", zip});
    ASSERT_TRUE(test.waitForFinished());
    EXPECT_EQ(test.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(zip + ".partial"));
    EXPECT_EQ(QFileInfo(zip).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The archive holds what a folder export writes, name for name and byte for byte.
    const QString folder = dir.filePath("as-folder"), unpacked = dir.filePath("unpacked");
    ASSERT_TRUE(exportTo(ObsidianDestination::folder(folder)));
    QProcess extract;
    extract.start("unzip", {"-q", zip, "-d", unpacked});
    ASSERT_TRUE(extract.waitForFinished());
    ASSERT_EQ(extract.exitCode(), 0);
    auto files = [](const QString &root) {
        QMap<QString, QByteArray> out;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out.insert(QDir(root).relativeFilePath(path), contents(path));
        }
        return out;
    };
    EXPECT_EQ(files(unpacked), files(folder));
    EXPECT_EQ(files(folder).size(), 6);

    // Nothing selected: still an archive, with no notes.
    ObsidianExportOptions none;
    none.threadIds = QSet<QString>{};
    const QString empty = dir.filePath("empty.zip");
    const auto noNotes = exportTo(ObsidianDestination::zip(empty), none);
    ASSERT_TRUE(noNotes);
    EXPECT_EQ(noNotes->notes, 0);
    EXPECT_TRUE(QFileInfo(empty).isFile());

    // A ZIP that cannot be made leaves the earlier file as it was.
    const QString blocked = dir.filePath("blocked.zip");
    QFile(blocked).open(QIODevice::WriteOnly);
    QFile(blocked).write("earlier");
    {
        QFile f(blocked);
        f.open(QIODevice::WriteOnly);
        f.write("earlier");
    }
    ASSERT_TRUE(QDir().mkpath(blocked + ".partial/x"));  // the partial name is taken by a folder
    const auto failed = exportTo(ObsidianDestination::zip(blocked));
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().backupError());
    EXPECT_EQ(*failed.error().backupError(), backup::BackupError::writeFailed("the ZIP could not be written"));
    EXPECT_EQ(contents(blocked), "earlier");
}

TEST_F(ObsidianExporterTest, CancellingAnExportOf120Chats) {
    for (int i = 0; i < 120; ++i) chat(QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Chat %1").arg(i));
    ASSERT_TRUE(context->save());
    for (int page : {1, 2, 3}) {
        const QString folder = dir.filePath(QStringLiteral("vault%1").arg(page));
        std::stop_source stop;
        int pages = 0;
        QList<int> completed;
        const auto result = exportTo(ObsidianDestination::folder(folder), {},
                                     [&](const backup::BackupProgress &p) {
                                         completed << p.completed;
                                         EXPECT_EQ(p.total, 120);
                                         if (++pages == page) stop.request_stop();
                                     },
                                     stop.get_token());
        const int notes = int(QDir(folder).entryList({"*.md"}, QDir::Files).size());
        if (page < 3) {
            ASSERT_FALSE(result);
            EXPECT_EQ(*result.error().backupError(), backup::BackupError::cancelled());
            EXPECT_EQ(notes, 50 * page);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(notes, 120);
            EXPECT_EQ(completed, (QList<int>{50, 100, 120}));
        }
    }
    // The same cancel of a ZIP export leaves neither the archive nor its partial file.
    std::stop_source stop;
    const auto zipped = exportTo(ObsidianDestination::zip(dir.filePath("c.zip")), {},
                                 [&](const backup::BackupProgress &) { stop.request_stop(); }, stop.get_token());
    EXPECT_FALSE(zipped);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("c.zip")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("c.zip.partial")));
}

}  // namespace
