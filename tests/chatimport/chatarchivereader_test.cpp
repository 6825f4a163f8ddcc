// The archive reader over bare files and archives the tests make: libzip for ordinary ones,
// Python's zipfile for links and repeated names, byte patches for lying sizes and a wrong CRC,
// and a hand-made directory whose entries share one compressed stream.
#include "chatimport/chatarchivereader.h"

#include "backup/backuperrors.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <zip.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using namespace pellix::chatimport;
using pellix::backup::BackupError;

namespace {

struct Item {
    QString name;
    QByteArray data;
    bool deflate = true;
};

QByteArray conversation(const QString &id, const QString &text = QStringLiteral("hello")) {
    return QStringLiteral(R"({"uuid": "%1", "chat_messages": [{"uuid": "%1-m", "sender": "human", "text": "%2"}]})")
        .arg(id, text)
        .toUtf8();
}

QByteArray arrayOf(const QList<QByteArray> &records) { return "[" + records.join(',') + "]"; }

class ChatArchiveReaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString working;
    ImportLimits limits;

    void SetUp() override { working = dir.filePath(QStringLiteral("working")); }
    void TearDown() override {
        // After every case, success or failure, no working folder is left.
        EXPECT_TRUE(QDir(working).entryList({QStringLiteral("chatimport-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    QString file(const QString &name, const QByteArray &bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QString zipOf(const QString &name, const QList<Item> &items) {
        const QString path = dir.filePath(name);
        int error = 0;
        zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(z, nullptr);
        for (const Item &item : items) {
            auto *copy = static_cast<char *>(malloc(size_t(std::max<qsizetype>(1, item.data.size()))));
            memcpy(copy, item.data.constData(), size_t(item.data.size()));
            zip_source_t *s = zip_source_buffer(z, copy, zip_uint64_t(item.data.size()), 1);
            const auto index = zip_file_add(z, item.name.toUtf8().constData(), s, ZIP_FL_ENC_UTF_8);
            EXPECT_GE(index, 0) << item.name.toStdString();
            zip_set_file_compression(z, zip_uint64_t(index), item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
        }
        EXPECT_EQ(zip_close(z), 0);
        return path;
    }

    QString python(const QStringList &arguments) {
        // posix_spawn, not QProcess: after a QProcess start the thread sanitizer loses track of
        // the starting thread's locks and reports the importer's queue in later tests (a queue
        // under one mutex in a small program shows the same; fork and posix_spawn do not).
        std::vector<QByteArray> words{QByteArrayLiteral(PELLIX_CHATIMPORT_PYTHON), QByteArrayLiteral(PELLIX_CHATIMPORT_ZIPS)};
        for (const QString &a : arguments) words.push_back(QFile::encodeName(a));
        std::vector<char *> argv;
        for (QByteArray &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = -1;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the zip script failed (its error is above)";
        return arguments.value(1);
    }

    QString pythonZip(const QString &name, const QJsonArray &spec) {
        const QString specPath = file(name + QStringLiteral(".spec.json"), QJsonDocument(spec).toJson());
        return python({QStringLiteral("entries"), dir.filePath(name), specPath});
    }

    // What the handler saw: "c:<id>" or "u".
    QStringList read(const QString &path, std::optional<ImportError> *importError = nullptr) {
        QStringList seen;
        try {
            ChatArchiveReader::forEachConversation(
                path, limits,
                [&](ChatArchiveReader::Parsed p) {
                    seen << (p.isUnreadable() ? QStringLiteral("u") : QStringLiteral("c:") + p.conversation->id);
                },
                working);
        } catch (const ImportError &e) {
            if (importError) *importError = e;
            else ADD_FAILURE() << e.what();
        }
        return seen;
    }

    ImportError failure(const QString &path) {
        std::optional<ImportError> error;
        read(path, &error);
        EXPECT_TRUE(error.has_value()) << path.toStdString();
        return error.value_or(ImportError::cancelled());
    }
};

TEST_F(ChatArchiveReaderTest, BareFiles) {
    EXPECT_EQ(failure(file("empty", "")), ImportError::notAChatExport());
    EXPECT_EQ(failure(file("object", "{}")), ImportError::notAChatExport());
    EXPECT_EQ(failure(file("pk", "PK\x05\x06 not a zip")), ImportError::notAChatExport());
    EXPECT_EQ(read(file("none", "[]")), QStringList{});
    EXPECT_EQ(read(file("member", R"({"conversations": [{"mapping": {}, "id": "a"}, {"mapping": {}, "id": "b"}]})")),
              (QStringList{"c:chatgpt-a", "c:chatgpt-b"}));
    EXPECT_EQ(read(file("mixed", arrayOf({conversation("a"), "5", "{}", R"({"mapping": 3})", conversation("b")}))),
              (QStringList{"c:claude-a", "u", "u", "u", "c:claude-b"}));
    limits.maxConversationBytes = 200;
    EXPECT_EQ(read(file("long", arrayOf({conversation("a"), conversation("b", QString(300, u'x')), conversation("c")}))),
              (QStringList{"c:claude-a", "u"}));
    limits = {};
    const QByteArray whole = arrayOf({conversation("a"), conversation("b"), conversation("c")});
    EXPECT_EQ(read(file("cut", whole.left(whole.size() - 20))), (QStringList{"c:claude-a", "c:claude-b", "u"}));
}

TEST_F(ChatArchiveReaderTest, ConversationsFileNamesAndPaths) {
    for (const char *yes : {"conversations.json", "Export/Conversations.JSON", "conversations-001.json", "a/conversations-\u0663.json", "x/"
                            "conversations.json/"})
        EXPECT_TRUE(ChatArchiveReader::isConversationsFile(QString::fromUtf8(yes))) << yes;
    for (const char *no : {"conversations-.json", "conversations-a1.json", "my-conversations.json", "conversations.json.bak"})
        EXPECT_FALSE(ChatArchiveReader::isConversationsFile(QString::fromUtf8(no))) << no;
    for (const char *refused : {"", "../conversations.json", "/conversations.json", "\\x", "C:conversations.json",
                                "a\\..\\conversations.json", "a//../b"})
        EXPECT_TRUE(ChatArchiveReader::isRefusedPath(QString::fromUtf8(refused))) << refused;
    EXPECT_TRUE(ChatArchiveReader::isRefusedPath(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    for (const char *fine : {"a/b.json", "..a/conversations.json", "a/.../b"})
        EXPECT_FALSE(ChatArchiveReader::isRefusedPath(QString::fromUtf8(fine))) << fine;
}

TEST_F(ChatArchiveReaderTest, RefusedPathsAnywhereRefuseTheArchive) {
    for (const char *name : {"../conversations.json", "/conversations.json", "C:conversations.json", "a\\..\\notes.txt"}) {
        const QString path = pythonZip(QStringLiteral("p.zip"), QJsonArray{QJsonObject{{"name", "conversations.json"}, {"data", "[]"}},
                                                                              QJsonObject{{"name", name}, {"data", "x"}}});
        EXPECT_EQ(failure(path), ImportError::unsafeArchive("it contains a path that leaves its folder")) << name;
    }
    // A raw name holding a NUL byte: patched into a stored archive's directory and header.
    QByteArray bytes;
    {
        const QString path = zipOf(QStringLiteral("nul.zip"), {{"conversations.json", "[]", false}, {"aXb.txt", "x", false}});
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    bytes.replace("aXb.txt", QByteArray("a\0b.txt", 7));
    EXPECT_EQ(failure(file("nul2.zip", bytes)), ImportError::unsafeArchive("it contains a path that leaves its folder"));
}

TEST_F(ChatArchiveReaderTest, EntryCountLimit) {
    QList<Item> items{{"conversations.json", arrayOf({conversation("a")}), true}};
    for (int i = 1; i < 5000; ++i) items.append({QStringLiteral("f/%1.txt").arg(i), "x", false});
    EXPECT_EQ(read(zipOf("5000.zip", items)), QStringList{"c:claude-a"});
    items.append({"f/last.txt", "x", false});
    EXPECT_EQ(failure(zipOf("5001.zip", items)), ImportError::unsafeArchive("it holds more than 5000 files"));

    // An end record that claims 100 million entries is refused from the record alone.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(python({"claims", dir.filePath("claims.zip"), "100000000"})),
              ImportError::unsafeArchive("it holds more than 5000 files"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(ChatArchiveReaderTest, LinksFoldersAndMissingConversations) {
    EXPECT_EQ(failure(pythonZip("link.zip", {QJsonObject{{"name", "conversations.json"}, {"data", "/etc/passwd"}, {"link", true}}})),
              ImportError::unsafeArchive("a conversations file is a link"));
    EXPECT_EQ(failure(pythonZip("dir.zip", {QJsonObject{{"name", "conversations.json/"}, {"dir", true}},
                                            QJsonObject{{"name", "notes.txt"}, {"data", "x"}}})),
              ImportError::noConversations());
    EXPECT_EQ(failure(zipOf("none.zip", {{"notes.txt", "x"}})), ImportError::noConversations());
    EXPECT_EQ(failure(file("bad.zip", QByteArray("PK\x03\x04", 4) + QByteArray(100, 'z'))),
              ImportError::unsafeArchive("it is not a readable ZIP file"));
}

TEST_F(ChatArchiveReaderTest, CandidatesInPathOrderAndRepeatedNames) {
    EXPECT_EQ(read(zipOf("order.zip", {{"b/conversations.json", arrayOf({conversation("b")})},
                                       {"a/conversations-2.json", arrayOf({conversation("a")})}})),
              (QStringList{"c:claude-a", "c:claude-b"}));
    // Two entries of one name: libzip's consistency check refuses the directory.
    EXPECT_EQ(failure(pythonZip("twice.zip", {QJsonObject{{"name", "conversations.json"}, {"data", QString(arrayOf({conversation("x")}))}},
                                              QJsonObject{{"name", "conversations.json"}, {"data", QString(arrayOf({conversation("y")}))}}})),
              ImportError::unsafeArchive("it is not a readable ZIP file"));
}

// The offsets of an archive's one stored entry: its local header and its directory record.
struct Headers {
    qsizetype local, central;
};
Headers headersOf(const QByteArray &zip) {
    return {zip.indexOf(QByteArray("PK\x03\x04", 4)), zip.indexOf(QByteArray("PK\x01\x02", 4))};
}
void put32(QByteArray &b, qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

TEST_F(ChatArchiveReaderTest, SizesRatiosAndChecksums) {
    const QByteArray data = arrayOf({conversation("a")});
    const QString stored = zipOf("s.zip", {{"conversations.json", data, false}});
    limits.maxEntryBytes = data.size();
    EXPECT_EQ(read(stored), QStringList{"c:claude-a"});
    limits.maxEntryBytes = data.size() - 1;
    EXPECT_EQ(failure(stored), ImportError::tooLarge());

    // A declared size under the limit that unpacks past it.
    QFile f(stored);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray original = f.readAll();
    f.close();
    QByteArray lying = original;
    const Headers h = headersOf(lying);
    put32(lying, h.local + 22, 10);
    put32(lying, h.central + 24, 10);
    limits.maxEntryBytes = 20;
    EXPECT_EQ(failure(file("lying.zip", lying)), ImportError::tooLarge());
    limits = {};

    QByteArray wrongCrc = original;
    put32(wrongCrc, h.local + 14, 0xDEADBEEF);
    put32(wrongCrc, h.central + 16, 0xDEADBEEF);
    EXPECT_EQ(failure(file("crc.zip", wrongCrc)), ImportError::unsafeArchive("a file could not be unpacked"));

    // The ratio boundary: exactly the limit is read, one less refuses.
    const QByteArray padded = "[" + conversation("r") + "," + QByteArray(20000, ' ') + conversation("s") + "]";
    const QString deflated = zipOf("d.zip", {{"conversations.json", padded, true}});
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(deflated).constData(), ZIP_RDONLY, &error);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
    zip_discard(z);
    limits.ratioFloorBytes = 1000;
    limits.maxExpansionRatio = qint64(st.size / st.comp_size);
    EXPECT_EQ(read(deflated), (QStringList{"c:claude-r", "c:claude-s"}));
    limits.maxExpansionRatio -= 1;
    EXPECT_EQ(failure(deflated), ImportError::unsafeArchive("a file inflates far more than real text does"));
    limits.ratioFloorBytes = qint64(st.size);  // at the floor: not checked
    EXPECT_EQ(read(deflated).size(), 2);
}

TEST_F(ChatArchiveReaderTest, EntriesSharingOneStreamAreRefused) {
    // 5,000 directory entries over one deflated megabyte: each would pass the per-entry checks.
    const QString bomb = python({"bomb", dir.filePath("bomb.zip"), "5000", "1048576"});
    EXPECT_LT(QFileInfo(bomb).size(), 1 << 20);
    // libzip's consistency check finds directory records that do not match their one local
    // header, so nothing is unpacked at all.
    std::optional<ImportError> error;
    EXPECT_TRUE(read(bomb, &error).isEmpty());
    EXPECT_EQ(error, ImportError::unsafeArchive("it is not a readable ZIP file"));
}

TEST_F(ChatArchiveReaderTest, TheArchiveAsAWholeKeepsTheRatio) {
    // 100 entries of a mebibyte of spaces, each below the floor and so never checked alone.
    QJsonArray spec;
    for (int i = 0; i < 100; ++i) spec.append(QJsonObject{{"name", QStringLiteral("conversations-%1.json").arg(i)}, {"pad", 1048574}, {"deflate", true}});
    const QString path = pythonZip("spread.zip", spec);
    limits.ratioFloorBytes = 2 << 20;
    const qint64 budget = std::max<qint64>(limits.maxExpansionRatio * QFileInfo(path).size(), limits.ratioFloorBytes);
    ASSERT_LT(budget, 100LL << 20);
    EXPECT_EQ(failure(path), ImportError::unsafeArchive("a file inflates far more than real text does"));
    // With room for all of it the same archive is read.
    limits.maxExpansionRatio = 100000;
    EXPECT_EQ(read(path), QStringList{});
}

TEST_F(ChatArchiveReaderTest, AHandlerFailureEndsTheRead) {
    const QString path = zipOf("h.zip", {{"conversations.json", arrayOf({conversation("a"), conversation("b"), conversation("c")})}});
    int calls = 0;
    struct Stop {};
    EXPECT_THROW(ChatArchiveReader::forEachConversation(
                     path, limits,
                     [&](ChatArchiveReader::Parsed) {
                         if (++calls == 2) throw Stop{};
                     },
                     working),
                 Stop);
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(ChatArchiveReader::forEachConversation(dir.filePath("missing"), limits, [](ChatArchiveReader::Parsed) {}, working),
                 BackupError);
}

TEST_F(ChatArchiveReaderTest, LeftoverFoldersAreRemoved) {
    ASSERT_TRUE(QDir().mkpath(QDir(working).filePath("chatimport-OLD/sub")));
    ASSERT_TRUE(QDir().mkpath(QDir(working).filePath("keep")));
    ChatArchiveReader::removeLeftoverFolders(working);
    EXPECT_FALSE(QFileInfo::exists(QDir(working).filePath("chatimport-OLD")));
    EXPECT_TRUE(QFileInfo::exists(QDir(working).filePath("keep")));
}

}  // namespace
