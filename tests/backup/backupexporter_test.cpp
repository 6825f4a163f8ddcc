#include "backuptestsupport.h"

#include "backup/backupexporter.h"
#include "backup/backupsecrets.h"
#include "backup/portablesettings.h"
#include "backup/tableops.h"
#include "platform/mcpsecretstore.h"
#include "platform/secretstorage.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace pellix;
using namespace pellix::backup;
using namespace pellix::backup::test;
using text::Json;

namespace {

class MapSecretStorage final : public platform::SecretStorage {
public:
    std::optional<QString> getKey(const QString &account) override {
        std::lock_guard lock(m_lock);
        auto it = m_values.find(account);
        return it == m_values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    bool saveKey(const QString &value, const QString &account) override {
        std::lock_guard lock(m_lock);
        m_values[account] = value;
        return true;
    }
    void deleteKey(const QString &account) override {
        std::lock_guard lock(m_lock);
        m_values.erase(account);
    }

private:
    std::mutex m_lock;
    std::map<QString, QString> m_values;
};

struct PythonOpen {
    int exitCode = -1;
    QByteArray document;
};

PythonOpen pythonOpen(const QString &path, const QString &passphrase) {
    QProcess python;
    python.start(QStringLiteral(PELLIX_BACKUP_PYTHON), {QStringLiteral(PELLIX_BACKUP_ENVELOPES), QStringLiteral("open"), path, passphrase});
    EXPECT_TRUE(python.waitForFinished(300000));
    return {python.exitCode(), python.readAllStandardOutput()};
}

Json parsed(const QByteArray &document) {
    auto json = text::readJson(document.toStdString());
    EXPECT_TRUE(json && json->is_object()) << document.left(200).toStdString();
    return json ? *json : Json::object();
}

// The document without the moment of its writing, which differs between two exports.
Json timeless(const QByteArray &document) {
    Json json = parsed(document);
    json.erase("exportedAt");
    return json;
}

class BackupExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        target = dir.filePath(QStringLiteral("out"));
    }

    void addThreads(int threads, int messagesEach, const QString &prefix = QStringLiteral("T")) {
        for (int t = 0; t < threads; ++t) {
            auto thread = store::ChatThread::make();
            thread->setId(QStringLiteral("%1%2").arg(prefix).arg(t));
            for (int m = 0; m < messagesEach; ++m)
                thread->appendMessage(store::ChatMessage::make(QStringLiteral("%1%2-m%3").arg(prefix).arg(t).arg(m),
                                                               store::MessageRole::user, QStringLiteral("message %1").arg(m),
                                                               store::currentDate()));
            context->insert(thread);
        }
        ASSERT_TRUE(context->save().has_value());
    }

    BackupExporter::Request request(BackupExportOptions options = {}) {
        BackupExporter::Request r;
        r.container = container;
        r.options = std::move(options);
        r.options.cost = quickCost;
        r.directory = target;
        r.fileName = QStringLiteral("library.pelbackup");
        r.settings = std::make_shared<InMemoryBackupSettings>(BackupPrefs{{QStringLiteral("appTheme"), QStringLiteral("dark")}});
        r.secrets = secrets;
        r.appVersion = QStringLiteral("1.0");
        r.platform = QStringLiteral("linux");
        r.keyDerivation = plentyOfMemory();
        return r;
    }

    QString finalPath() const { return QDir(target).filePath(QStringLiteral("library.pelbackup")); }

    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    QString target;
    std::shared_ptr<InMemoryBackupSecrets> secrets = std::make_shared<InMemoryBackupSecrets>();
};

TEST_F(BackupExporterTest, KeysWithoutAPassphraseLeaveNoFileOrFolder) {
    BackupExportOptions options;
    options.passphrase = QString();
    options.includeAPIKeys = true;
    auto result = BackupExporter::exportNow(request(options));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), BackupError::Kind::keysNeedEncryption);
    EXPECT_FALSE(QFileInfo::exists(target));

    // Sealed, the keys go in only when some are stored.
    options.passphrase = QStringLiteral("pass");
    auto r = request(options);
    r.secrets = nullptr;
    result = BackupExporter::exportNow(r);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->encrypted);
    EXPECT_EQ(result->includedAPIKeys, 0);
    EXPECT_FALSE(parsed(pythonOpen(finalPath(), QStringLiteral("pass")).document).contains("secrets"));
    secrets->write(QStringLiteral("anthropic"), QStringLiteral("sk-ant-1"));
    secrets->write(QStringLiteral("openai"), QString());
    result = BackupExporter::exportNow(request(options));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->includedAPIKeys, 1);
    EXPECT_EQ(parsed(pythonOpen(finalPath(), QStringLiteral("pass")).document)["secrets"], (Json{{"anthropic", "sk-ant-1"}}));
}

// The same library plain, sealed whole (at exactly the limit) and chunked (one byte over, and an
// empty library with the chunked layout): the Python oracle opens each to the plain document.
TEST_F(BackupExporterTest, SealedFilesOpenInTheOracleToThePlainDocument) {
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty library" : "library");
        if (!empty) addThreads(3, 4);
        auto plain = BackupExporter::exportNow(request());
        ASSERT_TRUE(plain.has_value()) << plain.error().message().toStdString();
        EXPECT_EQ(plain->envelopeVersion, 0);
        const QByteArray document = readFile(finalPath());
        const qint64 size = document.size();
        EXPECT_EQ(plain->bytes, size);

        struct Case {
            BackupExportOptions::Layout layout;
            qint64 limit;
            int version;
        };
        std::vector<Case> cases = {{BackupExportOptions::Layout::chunked, BackupFormat::compatibleEnvelopeLimitBytes, 3}};
        if (!empty) cases = {{BackupExportOptions::Layout::automatic, size, 2}, {BackupExportOptions::Layout::automatic, size - 1, 3}};
        for (const auto &c : cases) {
            BackupExportOptions options;
            options.passphrase = QStringLiteral("correct horse");
            options.layout = c.layout;
            options.compatibleLimitBytes = c.limit;
            options.chunkSize = 97;
            auto sealed = BackupExporter::exportNow(request(options));
            ASSERT_TRUE(sealed.has_value()) << sealed.error().message().toStdString();
            EXPECT_TRUE(sealed->encrypted);
            EXPECT_EQ(sealed->envelopeVersion, c.version) << "limit " << c.limit << " for " << size;
            const auto opened = pythonOpen(finalPath(), QStringLiteral("correct horse"));
            ASSERT_EQ(opened.exitCode, 0);
            EXPECT_EQ(opened.document.size(), size);
            EXPECT_EQ(timeless(opened.document), timeless(document));
        }
    }
}

TEST_F(BackupExporterTest, AGivenNameIsKeptAndALeftoverPartialOrLinkIsReplaced) {
    addThreads(1, 1);
    QDir().mkpath(target);
    const QString name = QStringLiteral("my backup");
    const QString outside = dir.filePath(QStringLiteral("outside"));
    writeFile(outside, "keep me");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(QDir(target).filePath(name + ".partial")).constData()), 0);
    auto r = request();
    r.fileName = name;
    auto result = BackupExporter::exportNow(r);
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    EXPECT_EQ(result->url, QDir(target).filePath(name));
    EXPECT_EQ(readFile(outside), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath(name + ".partial")));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(result->url).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(parsed(readFile(result->url))["platform"], "linux");
}

// A cancel between pages, a row past its table's limit and a file-size limit each fail the
// export, remove the partial file and leave the earlier backup whole.
TEST_F(BackupExporterTest, AnEarlierFileSurvivesEveryFailure) {
    addThreads(2, 400);
    QDir().mkpath(target);
    writeFile(finalPath(), "the earlier backup");
    const QString partial = finalPath() + QStringLiteral(".partial");

    std::stop_source stop;
    auto cancelled = request();
    cancelled.stop = stop.get_token();
    cancelled.afterPage = [&](BackupTable table, qint64) {
        if (table == BackupTable::messages) stop.request_stop();
    };
    auto result = BackupExporter::exportNow(cancelled);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), BackupError::Kind::cancelled);
    EXPECT_EQ(readFile(finalPath()), QByteArray("the earlier backup"));
    EXPECT_FALSE(QFileInfo::exists(partial));

    {
        // A file-size limit makes a write fail (EFBIG) instead of the signal ending the process.
        rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        result = BackupExporter::exportNow(request());
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), BackupError::Kind::writeFailed);
        EXPECT_EQ(readFile(finalPath()), QByteArray("the earlier backup"));
        EXPECT_FALSE(QFileInfo::exists(partial));
    }

    // 70 MB of attachments serialise past the messages' element limit: the reader would refuse
    // the whole file, so none is made.
    auto thread = store::ChatThread::make();
    auto big = store::ChatMessage::make(QStringLiteral("big"), store::MessageRole::user, QStringLiteral("see"), store::currentDate());
    big->setAttachments({store::ChatAttachment::make(QStringLiteral("a.bin"), QStringLiteral("application/octet-stream"),
                                                     QString(70 * 1000 * 1000, QLatin1Char('A')))});
    thread->appendMessage(big);
    context->insert(thread);
    ASSERT_TRUE(context->save().has_value());
    big.reset();
    thread.reset();
    result = BackupExporter::exportNow(request());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), BackupError::Kind::writeFailed);
    EXPECT_EQ(result.error().detail(), QStringLiteral("a %1 row is larger than a backup can hold").arg(title(BackupTable::messages)));
    EXPECT_EQ(readFile(finalPath()), QByteArray("the earlier backup"));
    EXPECT_FALSE(QFileInfo::exists(partial));
}

TEST_F(BackupExporterTest, ProgressComesPerPageAndEndsDone) {
    addThreads(2, 350);  // 700 messages: pages of 300, 300 and 100
    std::vector<BackupProgress> seen;
    auto r = request();
    r.progress = [&](const BackupProgress &p) { seen.push_back(p); };
    auto result = BackupExporter::exportNow(r);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->totalRecords(), 702);
    std::vector<QString> stages;
    for (const auto &p : seen) stages.push_back(p.stage);
    const std::vector<QString> expected = {title(BackupTable::threads), title(BackupTable::messages),
                                           title(BackupTable::messages), title(BackupTable::messages), QStringLiteral("Done")};
    EXPECT_EQ(stages, expected);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].total, 702);
        EXPECT_LE(seen[i].completed, 702);
        if (i) EXPECT_GE(seen[i].completed, seen[i - 1].completed);
    }
    EXPECT_EQ(seen.back().completed, 702);

    // An empty library still ends with "Done", 1 of 1.
    QTemporaryDir other;
    auto empty = store::ModelContainer::open(other.filePath(QStringLiteral("default.store")));
    ASSERT_TRUE(empty.has_value());
    seen.clear();
    r.container = *empty;
    ASSERT_TRUE(BackupExporter::exportNow(r).has_value());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (BackupProgress{QStringLiteral("Done"), 1, 1}));
}

// While the export waits between pages, another thread adds a thread with five messages and
// deletes a thread with its messages: the file holds each thread with all its messages or not
// at all, and its counts equal its rows.
TEST_F(BackupExporterTest, OneSnapshotFromTheCountsToTheLastPage) {
    addThreads(40, 10);
    auto r = request();
    bool changed = false;
    r.afterPage = [&](BackupTable table, qint64) {
        if (table != BackupTable::threads || changed) return;
        changed = true;
        std::thread writer([&] {
            auto made = container->makeContext();
            ASSERT_TRUE(made.has_value());
            auto &ctx = **made;
            auto doomed = ctx.fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), QStringLiteral("T39"))));
            ASSERT_TRUE(doomed && doomed->size() == 1);
            ctx.remove(doomed->front());
            auto fresh = store::ChatThread::make();
            fresh->setId(QStringLiteral("NEW"));
            for (int m = 0; m < 5; ++m)
                fresh->appendMessage(store::ChatMessage::make(QStringLiteral("NEW-m%1").arg(m), store::MessageRole::user,
                                                              QStringLiteral("late"), store::currentDate()));
            ctx.insert(fresh);
            ASSERT_TRUE(ctx.save().has_value());
        });
        writer.join();
    };
    auto result = BackupExporter::exportNow(r);
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    ASSERT_TRUE(changed);
    const Json doc = parsed(readFile(finalPath()));
    EXPECT_EQ(doc["counts"]["threads"], doc["threads"].size());
    EXPECT_EQ(doc["counts"]["messages"], doc["messages"].size());
    std::map<std::string, int> perThread;
    for (const auto &t : doc["threads"]) perThread[t["id"].get<std::string>()] = 0;
    for (const auto &m : doc["messages"]) {
        const std::string thread = m["threadId"].get<std::string>();
        ASSERT_TRUE(perThread.count(thread)) << "a message of " << thread << ", which the file does not hold";
        ++perThread[thread];
    }
    for (const auto &[id, n] : perThread) EXPECT_EQ(n, 10) << id;
    EXPECT_EQ(perThread.size(), 40u);
}

// Tokens in an MCP server's arguments and endpoint (a stored API key, an MCP environment value
// of this device) never stand in the file, plain or sealed.
TEST_F(BackupExporterTest, KnownSecretsAreRedactedFromMCPRows) {
    const QString apiKey = QStringLiteral("Zq8xW3vN5mK2pL7rT4yBfc");
    const QString token = QStringLiteral("Hj4kP9sD2gF6wQ1eR8tYuv");
    secrets->write(QStringLiteral("openai"), apiKey);
    auto keychain = std::make_shared<MapSecretStorage>();
    auto mcp = std::make_shared<platform::MCPSecretStore>(keychain);
    auto server = store::MCPServerConfig::make();
    server->setId(QStringLiteral("S1"));
    server->setCommand(QStringLiteral("npx"));
    // Both as the forms tokens usually take and bare, where only knowing the values finds them.
    server->setArgs({QStringLiteral("server"), QStringLiteral("--api-key=") + apiKey, QStringLiteral("--flag"), apiKey});
    server->setSseURL(QStringLiteral("https://mcp.example/sse/") + token + QStringLiteral("?token=") + token);
    context->insert(server);
    ASSERT_TRUE(context->save().has_value());
    ASSERT_TRUE(mcp->save({{QStringLiteral("TOKEN"), token}}, QStringLiteral("S1")));

    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        BackupExportOptions options;
        if (sealed) options.passphrase = QStringLiteral("pass");
        auto r = request(options);
        r.mcpSecrets = mcp;
        auto result = BackupExporter::exportNow(r);
        ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
        const QByteArray document = sealed ? pythonOpen(finalPath(), QStringLiteral("pass")).document : readFile(finalPath());
        const Json doc = parsed(document);
        ASSERT_EQ(doc["mcpServers"].size(), 1u);
        EXPECT_EQ(doc["mcpServers"][0]["args"][0], "server");
        for (const QByteArray &bytes : {document, readFile(finalPath())}) {
            EXPECT_FALSE(bytes.contains(apiKey.toUtf8()));
            EXPECT_FALSE(bytes.contains(token.toUtf8()));
        }
    }
}

// Records without inline bytes take their file's, through the reader; a link, a name that is
// not bare or a file past the limit gives none.
TEST_F(BackupExporterTest, ImageRecordsWithoutInlineBytesTakeTheirFiles) {
    const QString images = dir.filePath(QStringLiteral("GeneratedImages"));
    QDir().mkpath(images);
    writeFile(QDir(images).filePath("A.png"), "png bytes of A");
    writeFile(QDir(images).filePath("big.png"), QByteArray(200, 'x'));
    writeFile(dir.filePath("secret.txt"), "not an image");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("secret.txt")).constData(),
                        QFile::encodeName(QDir(images).filePath("link.png")).constData()), 0);
    struct Case {
        const char *id, *file;
        std::optional<QByteArray> inlineBytes;
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {"inline", "A.png", QByteArray("inline bytes"), QByteArray("inline bytes")},
        {"file", "A.png", std::nullopt, QByteArray("png bytes of A")},
        {"link", "link.png", std::nullopt, std::nullopt},
        {"outside", "../secret.txt", std::nullopt, std::nullopt},
        {"big", "big.png", std::nullopt, std::nullopt},
        {"missing", "none.png", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        auto image = store::GeneratedImageRecord::make();
        image->setId(QString::fromUtf8(c.id));
        image->setFileName(QString::fromUtf8(c.file));
        image->setImageData(c.inlineBytes);
        context->insert(image);
    }
    ASSERT_TRUE(context->save().has_value());
    auto r = request();
    r.imageFiles = boundedImageFiles(images, [&](const QString &name) -> std::optional<QByteArray> {
        QFile f(QDir(images).filePath(name));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    }, 100);
    ASSERT_TRUE(BackupExporter::exportNow(r).has_value());
    const Json doc = parsed(readFile(finalPath()));
    std::map<std::string, Json> rows;
    for (const auto &row : doc["images"]) rows[row["id"].get<std::string>()] = row;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const Json &row = rows[c.id];
        if (c.expected) EXPECT_EQ(row.value("pngBase64", ""), c.expected->toBase64().toStdString());
        else EXPECT_FALSE(row.contains("pngBase64"));
    }
    r.options.includeImages = false;
    ASSERT_TRUE(BackupExporter::exportNow(r).has_value());
    // Named first: a range-for over a member of a temporary reads it after its end.
    const Json withoutImages = parsed(readFile(finalPath()));
    for (const auto &row : withoutImages["images"]) EXPECT_FALSE(row.contains("pngBase64"));
}

}  // namespace
