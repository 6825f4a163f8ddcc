// Model downloads and imports against a loopback server that honours ranges.
#include "localtestsupport.h"

#include "local/fileintegrity.h"
#include "local/resumabledownload.h"
#include "network/curltransport.h"
#include "scriptedserver.h"
#include "support/fifofeeder.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <sys/xattr.h>

#include <atomic>

using namespace pellix;
using namespace pellix::local;
using namespace pellix::local::test;
using pellix::test::Reply;
using pellix::test::ReceivedRequest;
using Kind = LocalModelDownloadState::Kind;

namespace {

// Built once and then returned from the static, so every call yields the same bytes. The fixed
// seed makes each run the same, and digest(blob()) can be computed anywhere in a test and still
// match what the server sends. The size is 1 << 20, that is 1048576 bytes; the sums in the tests
// below rest on it.
QByteArray blob() {
    static const QByteArray data = [] {
        QByteArray b(1 << 20, Qt::Uninitialized);
        QRandomGenerator gen(7);
        for (auto &c : b) c = char(gen.bounded(256));
        const QByteArray header = minimalGGUF();  // so it may be imported too
        // Replaces exactly as many bytes as it inserts, so the total stays at 1048576.
        return b.replace(0, header.size(), header);
    }();
    return data;
}

// ASSERT_TRUE returns from this helper alone, so the calling test goes on after a failure here.
// The QFile is closed when it leaves scope, which flushes the bytes before the caller reads the
// path.
void put(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString digest(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Serves one file the way a hub's file server does: ETag, Range with If-Range, 206 replies.
// Each behaviour a test needs is a switch.
struct RangeServer {
    pellix::test::ScriptedServer server;
    // Body and etag are plain values, not atomics like the switches; the tests change them only
    // while no download is running.
    QByteArray body = blob();
    // The quotation marks belong to the ETag value and come back unchanged in If-Range, so both
    // sides compare the quoted form.
    QByteArray etag = "\"v1\"";
    std::atomic<bool> ignoreRange{false};
    std::atomic<int> cutNext{0};      // the next N replies stop after 40 % of the body
    std::atomic<int> status{200};     // another status answers every request
    std::atomic<bool> slow{false};    // the body comes in small pieces with pauses

    RangeServer() {
        // The handler keeps a pointer to this object, so a RangeServer must stay where it was
        // built for as long as the server can call it.
        server.setHandler([this](const ReceivedRequest &request) { return reply(request); });
    }

    // The order of the checks matters: a status other than 200 answers first and uses up no cut,
    // and a cut takes precedence over slow sending. The request's path is never looked at, so
    // every address on this server yields the same file.
    Reply reply(const ReceivedRequest &request) {
        if (status != 200) return Reply::text(status, "no");
        qint64 start = 0;
        const QByteArray range = request.header("Range").value_or(QByteArray());
        // A Range without If-Range falls back to the current etag and is therefore honoured. A
        // stale validator differs from etag, so start stays 0 and the whole body goes out with
        // 200.
        const QByteArray ifRange = request.header("If-Range").value_or(etag);
        if (!ignoreRange && range.startsWith("bytes=") && ifRange == etag)
            start = range.mid(6, range.indexOf('-') - 6).toLongLong();
        // Worked example: "bytes=419430-" gives start 419430, so rest holds the last 629146 bytes
        // and the reply is a 206 with Content-Range "bytes 419430-1048575/1048576".
        const QByteArray rest = body.mid(start);
        QList<std::pair<QByteArray, QByteArray>> headers{{"ETag", etag}, {"Accept-Ranges", "bytes"}};
        const int code = start > 0 ? 206 : 200;
        if (start > 0)
            headers.append({"Content-Range", "bytes " + QByteArray::number(start) + "-" +
                                                 QByteArray::number(body.size() - 1) + "/" + QByteArray::number(body.size())});
        if (cutNext > 0) {
            --cutNext;
            // Content-Length promises all of rest while fewer bytes follow before the close. That
            // gap is how the client can tell a broken transfer from a finished one.
            headers.append({"Content-Length", QByteArray::number(rest.size())});
            // The cut is measured on the whole body, not on rest: 1048576 * 4 / 10 is 419430 in
            // integer arithmetic.
            return Reply::closeDelimitedHead(code, headers).raw(rest.left(body.size() * 4 / 10)).pause(std::chrono::milliseconds(50)).close();
        }
        if (slow) {
            headers.append({"Content-Length", QByteArray::number(rest.size())});
            Reply r = Reply::closeDelimitedHead(code, headers);
            // 1048576 / 16384 makes 64 pieces, so a whole slow body takes at least about 1.3
            // seconds, long enough for a test to act in the middle of it.
            for (qsizetype at = 0; at < rest.size(); at += 16384) r.raw(rest.mid(at, 16384)).pause(std::chrono::milliseconds(20));
            return r.close();
        }
        return Reply::text(code, rest, headers);
    }
};

// Joins the adapter fixture to a RangeServer, with one catalog entry that describes blob(). The
// defaults give the right digest and size; a test passes others to provoke a failure, or nullopt
// to go without a digest.
struct Downloads : AdapterFixture {
    RangeServer hub;
    LocalModelEntry entry;
    std::vector<LocalModelDownloadState> seen;

    // The base is built before hub exists, so its lambda may use the constructor's parameters but
    // not the members. That is why the server's address is set in the body instead.
    explicit Downloads(std::optional<QString> sha256 = digest(blob()), qint64 sizeBytes = blob().size())
        : AdapterFixture({[&] {
              LocalModelEntry e = testEntry(QStringLiteral("blob"), QStringLiteral("blob.gguf"));
              e.sha256 = sha256;
              e.sizeBytes = sizeBytes;
              return e;
          }()}) {
        // A copy of the catalog's entry. Tests may change it and pass it to the manager without
        // touching what the catalog holds.
        entry = catalog->standardModels().front();
        defaults->setValue(LocalModelCatalog::hubAddressKey, hub.server.url(QString()));
        // Records the state at every change signal, so a test can check states that have passed by
        // the time download() returns.
        QObject::connect(manager.get(), &LocalModelManager::downloadStatesChanged,
                         [this] { seen.push_back(manager->state(QStringLiteral("blob"))); });
    }

    // Starts the download and runs the event loop until the state leaves downloading. This relies
    // on downloadModel setting that state before it returns; otherwise the result of an earlier
    // download would end the wait at once. After 30 seconds the expectation fails, but the current
    // state is still returned.
    LocalModelDownloadState download() {
        manager->downloadModel(entry);
        EXPECT_TRUE(pellix::test::runUntil([&] { return manager->state(entry.id).kind != Kind::downloading; },
                                           std::chrono::seconds(30)));
        pellix::test::spinFor(std::chrono::milliseconds(20));  // the task's own clean-up
        return manager->state(entry.id);
    }

    // A missing file and an empty one both give an empty array, so tests that care about absence
    // ask QFile::exists instead.
    QByteArray installed() const {
        QFile f(modelPath(entry.fileName));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Names whatever a transfer or import left in the temporary folder, plus dot files in the
    // models folder. Installed models are not listed, because the second listing takes only names
    // that start with a dot.
    QStringList leftovers() const {
        return QDir(dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files | QDir::Hidden) +
               QDir(manager->modelsDirectory()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    }
};

TEST(LocalDownloads, AWholeDownloadIsCheckedInstalledAndMarked) {
    Downloads d;
    EXPECT_EQ(d.download(), LocalModelDownloadState::downloaded());
    EXPECT_EQ(d.installed(), blob());
    EXPECT_TRUE(d.manager->isDownloaded(d.entry));
    EXPECT_EQ(d.manager->downloadedModels().size(), 1u);
    // Resume data must not outlive a finished download, or the next one would ask for a range of a
    // file that is already complete.
    EXPECT_FALSE(d.manager->resumeStore().load(d.entry.id));
    EXPECT_TRUE(d.leftovers().isEmpty()) << d.leftovers().join(u' ').toStdString();
    // One recorded state with progress above zero is enough; how many updates arrive depends on
    // timing.
    EXPECT_TRUE(std::any_of(d.seen.begin(), d.seen.end(), [](const auto &s) { return s.kind == Kind::downloading && s.progress > 0; }));
    const auto requests = d.hub.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, QByteArray("/test/blob/resolve/main/blob.gguf"));
    // With nothing stored there is nothing to continue, so the first request asks for the whole
    // file.
    EXPECT_FALSE(requests[0].header("Range"));
    // The mark our backups read, where the file system keeps user attributes.
    if (setxattr(QFile::encodeName(d.dir.path()).constData(), "user.pellix.probe", "1", 1, 0) == 0)
        EXPECT_TRUE(LocalModelManager::isExcludedFromBackup(d.modelPath(d.entry.fileName)));
    // A second download replaces the file in one step and leaves nothing behind.
    EXPECT_EQ(d.download(), LocalModelDownloadState::downloaded());
    EXPECT_EQ(d.installed(), blob());
    EXPECT_TRUE(d.leftovers().isEmpty());
}

// The first reply breaks off after 419430 bytes, and the second request has to fetch the other
// 629146. The digest over the joined file shows that no byte was lost or doubled at the seam.
TEST(LocalDownloads, AConnectionCutAt40PercentResumesToTheSameDigest) {
    Downloads d;
    // The server counts this down by itself, so the second download is served normally without
    // resetting it.
    d.hub.cutNext = 1;
    const auto first = d.download();
    EXPECT_EQ(first.kind, Kind::error);
    EXPECT_FALSE(QFile::exists(d.modelPath(d.entry.fileName)));  // half a file is never seen as a model
    const auto stored = d.manager->resumeStore().load(d.entry.id);
    ASSERT_TRUE(stored);
    // Loading and decoding can each come back empty, so both are asserted before the values inside
    // are read.
    const auto resume = ResumeData::decode(*stored);
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->bytes, blob().size() * 4 / 10);
    EXPECT_EQ(resume->etag, QByteArray("\"v1\""));

    EXPECT_EQ(d.download(), LocalModelDownloadState::downloaded());
    EXPECT_EQ(digest(d.installed()), digest(blob()));
    const auto requests = d.hub.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Here the header is "bytes=419430-": offsets count from zero, so the number of bytes already
    // held is also the first one missing.
    EXPECT_EQ(requests[1].header("Range"), QByteArray("bytes=" + QByteArray::number(resume->bytes) + "-"));
    EXPECT_EQ(requests[1].header("If-Range"), QByteArray("\"v1\""));
    EXPECT_FALSE(d.manager->resumeStore().load(d.entry.id));
    // The partial file has to go together with its resume data.
    EXPECT_FALSE(QFile::exists(resume->partialPath));
}

// The reply's status decides, not the request: the client sends a Range but gets 200, so it has to
// drop its 419430 bytes first. Appending the whole body to them would give 1468006 bytes.
TEST(LocalDownloads, AServerThatIgnoresTheRangeRestartsTheFile) {
    Downloads d;
    d.hub.cutNext = 1;
    ASSERT_EQ(d.download().kind, Kind::error);
    d.hub.ignoreRange = true;  // answers 200 with the whole body
    EXPECT_EQ(d.download(), LocalModelDownloadState::downloaded());
    EXPECT_EQ(d.installed().size(), blob().size());  // not 140 %: nothing was appended
    EXPECT_EQ(digest(d.installed()), digest(blob()));
}

TEST(LocalDownloads, ResumeDataOnlyForTheSameAddressAndValidator) {
    {
        Downloads d;  // the file changed on the server: If-Range fails, the whole new file comes
        d.hub.cutNext = 1;
        ASSERT_EQ(d.download().kind, Kind::error);
        // The stored validator is still "v1", so the server's comparison fails and it sends the
        // new file from the start.
        d.hub.etag = "\"v2\"";
        // Eight bytes replace eight, so the size stays the same and only the contents differ. They
        // also overwrite the GGUF magic, and the download is still expected to succeed because the
        // digest matches.
        d.hub.body = QByteArray(blob()).replace(0, 8, "CHANGED!");
        // Without the new digest, the changed file would be rejected as a mismatch even though it
        // arrived whole.
        d.entry.sha256 = digest(d.hub.body);
        EXPECT_EQ(d.download(), LocalModelDownloadState::downloaded());
        EXPECT_EQ(d.installed(), d.hub.body);
    }
    {
        Downloads d;  // another address: no range is asked for
        d.hub.cutNext = 1;
        ASSERT_EQ(d.download().kind, Kind::error);
        d.defaults->setValue(LocalModelCatalog::hubAddressKey, d.hub.server.url(QStringLiteral("/mirror")));
        // The result is left unchecked on purpose of the second request: what counts is the header
        // it carries.
        d.download();
        const auto requests = d.hub.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_FALSE(requests[1].header("Range"));
    }
}

TEST(LocalDownloads, ADigestMismatchDeletesTheFile) {
    Downloads d(QStringLiteral("0000000000000000000000000000000000000000000000000000000000000000"));
    const auto state = d.download();
    // The expected text is built with empty arguments, so the message shown must not depend on the
    // two digests.
    EXPECT_EQ(state, LocalModelDownloadState::failed(FileIntegrity::Failure::mismatch({}, {}).errorDescription()));
    EXPECT_FALSE(QFile::exists(d.modelPath(d.entry.fileName)));
    // Unlike after a cut connection, nothing is kept for resuming: bytes that are complete but
    // wrong cannot be continued.
    EXPECT_TRUE(d.leftovers().isEmpty()) << d.leftovers().join(u' ').toStdString();
    EXPECT_FALSE(d.manager->isDownloaded(d.entry));
}

TEST(LocalDownloads, FailuresByStatusAndSize) {
    struct Case {
        int status;
        qint64 sizeBytes;
        QString text;
    };
    // The last row tests the size limit: 1048576 / 3 is 349525, less one is 349524, and three
    // times that is 1048572, four bytes short of the body. In the other rows the status alone
    // decides the message.
    const std::vector<Case> cases = {
        {404, 0, QStringLiteral("Model file not found (HTTP 404). The download URL may have changed.")},
        {403, 0, QStringLiteral("Access denied (HTTP 403). You may need to accept the model license on HuggingFace.")},
        {401, 0, QStringLiteral("This model requires authentication (HTTP 401). The HuggingFace repo may be gated.")},
        {500, 0, QStringLiteral("Download failed with HTTP 500.")},
        {200, blob().size() / 3 - 1, QStringLiteral("Downloaded file is much larger than expected. The model URL may be incorrect.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // A fresh fixture for each case keeps states and resume data from one failure out of the
        // next. No digest is given, so the size is the only check left on the contents.
        Downloads d(std::nullopt, c.sizeBytes);
        d.hub.status = c.status;
        EXPECT_EQ(d.download(), LocalModelDownloadState::failed(c.text));
        EXPECT_FALSE(QFile::exists(d.modelPath(d.entry.fileName)));
    }
    // Here the expected size is 349526, and three times that is 1048578, just above the body's
    // 1048576.
    Downloads exact(std::nullopt, blob().size() / 3 + 1);  // within three times passes; no digest: no check
    EXPECT_EQ(exact.download(), LocalModelDownloadState::downloaded());
}

TEST(LocalDownloads, CancelKeepsResumeDataAndTheNextDownloadResumes) {
    Downloads d;
    d.hub.slow = true;
    d.manager->downloadModel(d.entry);
    d.manager->downloadModel(d.entry);  // a second call while it runs starts nothing
    ASSERT_TRUE(pellix::test::runUntil([&] {
        const auto s = d.manager->state(d.entry.id);
        // Waiting for more than a tenth makes sure that some bytes have arrived, so the cancelled
        // download has something to resume from.
        return s.kind == Kind::downloading && s.progress > 0.1;
    }));
    d.manager->cancelDownload(d.entry);
    EXPECT_EQ(d.manager->state(d.entry.id), LocalModelDownloadState::notDownloaded());  // at once
    // The state changes at once, but the resume data is written later, while the event loop runs.
    // Starting again before it is there could fetch the whole file.
    ASSERT_TRUE(pellix::test::runUntil([&] { return d.manager->resumeStore().load(d.entry.id).has_value(); }));
    // Gives a late callback of the cancelled transfer time to arrive; if it still wrote a state,
    // the next check would catch it.
    pellix::test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(d.manager->state(d.entry.id), LocalModelDownloadState::notDownloaded());  // no late write
    EXPECT_FALSE(QFile::exists(d.modelPath(d.entry.fileName)));

    d.hub.slow = false;
    EXPECT_EQ(d.download(), LocalModelDownloadState::downloaded());
    EXPECT_EQ(digest(d.installed()), digest(blob()));
    const auto requests = d.hub.server.requests();
    // One request for the cancelled run and one for the resumed run. A third would mean that the
    // doubled downloadModel call had started a transfer of its own.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].header("Range"));
}

TEST(LocalDownloads, DeleteModels) {
    Downloads d;
    ASSERT_EQ(d.download(), LocalModelDownloadState::downloaded());
    // Set only so that the deletion has a setting to clear; otherwise the last check on this entry
    // would prove nothing.
    d.catalog->setContextSize(4096, d.entry.id);
    d.manager->deleteModel(d.entry);
    EXPECT_FALSE(QFile::exists(d.modelPath(d.entry.fileName)));
    EXPECT_EQ(d.manager->state(d.entry.id), LocalModelDownloadState::notDownloaded());
    // A built-in model stays listed as not downloaded so that it can be fetched again, whereas a
    // custom one, further down, vanishes from the states and the catalog.
    EXPECT_TRUE(d.manager->downloadStates().contains(d.entry.id));
    EXPECT_FALSE(d.catalog->customContextSizes().contains(d.entry.id));

    const auto custom = d.manager->addCustomModel(QStringLiteral("owner/repo"), QStringLiteral("Mine.GGUF"), QStringLiteral("1B"));
    ASSERT_TRUE(custom);
    // The extension is recognised whatever its case and cut from the display name.
    EXPECT_EQ(custom->name, QStringLiteral("Mine"));
    EXPECT_EQ(d.manager->state(custom->id), LocalModelDownloadState::notDownloaded());
    d.manager->deleteModel(*custom);
    EXPECT_FALSE(d.manager->downloadStates().contains(custom->id));
    EXPECT_TRUE(d.catalog->customModels().empty());
}

TEST(LocalDownloads, TypedNamesNeverLeaveTheModelsFolder) {
    Downloads d;
    // Each pair is a repository and a file name. A repository needs exactly two plain parts, as in
    // owner/name; a file name may hold no folder, must end in .gguf and needs a real name before
    // that, which "..gguf" lacks.
    const std::vector<std::pair<QString, QString>> bad = {
        {QStringLiteral("../x"), QStringLiteral("a.gguf")},       {QStringLiteral("owner"), QStringLiteral("a.gguf")},
        {QStringLiteral("a/b/c"), QStringLiteral("a.gguf")},      {QStringLiteral("a/b c"), QStringLiteral("a.gguf")},
        {QStringLiteral("a/.."), QStringLiteral("a.gguf")},       {QStringLiteral("a/b"), QStringLiteral("../a.gguf")},
        {QStringLiteral("a/b"), QStringLiteral("sub/a.gguf")},    {QStringLiteral("a/b"), QStringLiteral("a.bin")},
        {QStringLiteral("a/b"), QString::fromUtf8("a\0b.gguf", 9)},  {QStringLiteral("a/b"), QStringLiteral(".gguf")},
        {QStringLiteral("a/b"), QStringLiteral("..gguf")},
    };
    for (const auto &[repo, file] : bad) {
        EXPECT_FALSE(d.manager->addCustomModel(repo, file, QStringLiteral("?"))) << repo.toStdString() << " " << file.toStdString();
    }
    EXPECT_TRUE(d.catalog->customModels().empty());
    // An ordinary pair with dots, dashes and underscores must still pass, so the rules cannot be
    // tightened to the point of refusing everything.
    EXPECT_TRUE(d.manager->addCustomModel(QStringLiteral("bartowski/Llama-3.2-1B-Instruct-GGUF"),
                                          QStringLiteral("Llama-3.2-1B-Instruct-Q4_K_M.gguf"), QStringLiteral("1B")));

    // An entry changed behind our back in the settings is refused before any request.
    LocalModelEntry tampered = testEntry(QStringLiteral("evil"), QStringLiteral("../../escape.gguf"));
    tampered.isCustom = true;
    // Goes straight to the catalog and so round the name checks in the manager's addCustomModel.
    // The manager therefore has to check the name again whenever it turns an entry into a path.
    d.catalog->addCustomModel(tampered);
    EXPECT_FALSE(d.manager->modelFilePath(tampered));
    d.manager->downloadModel(tampered);
    // The refusal is reported through the state, like any failed download, and may come only after
    // the event loop has run.
    ASSERT_TRUE(pellix::test::runUntil([&] { return d.manager->state(QStringLiteral("evil")).kind == Kind::error; }));
    EXPECT_TRUE(d.hub.server.requests().empty());
}

TEST(LocalDownloads, ImportsOfAFileAndOfASymbolicLink) {
    Downloads d;
    const QString source = d.dir.filePath(QStringLiteral("My Model.Q4.gguf"));
    writeMinimalGGUF(source, "weights");
    const auto entry = pellix::test::await(d.manager->importLocalFile(source));
    ASSERT_TRUE(entry) << entry.error().toStdString();
    EXPECT_EQ(entry->name, QStringLiteral("My Model.Q4"));
    EXPECT_EQ(entry->fileName, QStringLiteral("My Model.Q4.gguf"));
    // The size comes from the file itself, since an import has no published size to go by.
    EXPECT_EQ(entry->sizeBytes, minimalGGUF("weights").size());
    EXPECT_EQ(entry->huggingFaceRepo, QStringLiteral("local"));
    EXPECT_TRUE(entry->isCustom);
    EXPECT_EQ(d.manager->state(entry->id), LocalModelDownloadState::downloaded());
    EXPECT_TRUE(QFile::exists(source));  // copied, not moved
    // The same name again answers the stored entry and copies nothing.
    ASSERT_TRUE(QFile::remove(d.modelPath(entry->fileName)));
    const auto again = pellix::test::await(d.manager->importLocalFile(source));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, entry->id);
    // The copy was removed just before, so its absence shows that the second import only looked up
    // the entry.
    EXPECT_FALSE(QFile::exists(d.modelPath(entry->fileName)));

    // A link: the file it names is copied in, as a file of our own.
    const QString target = d.dir.filePath(QStringLiteral("real.bin"));
    // The target is named .bin on purpose: the name of the link supplies the extension and the
    // installed name, while the target supplies the contents.
    writeMinimalGGUF(target, "linked contents");
    const QString link = d.dir.filePath(QStringLiteral("linked.gguf"));
    ASSERT_TRUE(QFile::link(target, link));
    const auto linked = pellix::test::await(d.manager->importLocalFile(link));
    ASSERT_TRUE(linked);
    const QFileInfo copied(d.modelPath(QStringLiteral("linked.gguf")));
    // If the link itself were copied, the model would break as soon as its target was moved or
    // deleted.
    EXPECT_FALSE(copied.isSymLink());
    QFile c(copied.filePath());
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.readAll(), minimalGGUF("linked contents"));
    // A link to nothing imports nothing.
    const QString dangling = d.dir.filePath(QStringLiteral("dangling.gguf"));
    ASSERT_TRUE(QFile::link(d.dir.filePath(QStringLiteral("gone")), dangling));
    EXPECT_FALSE(pellix::test::await(d.manager->importLocalFile(dangling)));
    EXPECT_TRUE(d.leftovers().isEmpty());
}

TEST(LocalDownloads, AnImportNeverReplacesABuiltInModelWithOtherContents) {
    Downloads d;
    ASSERT_EQ(d.download(), LocalModelDownloadState::downloaded());
    // The same file name as the built-in entry, so the import would land on the installed model's
    // path.
    const QString impostor = d.dir.filePath(QStringLiteral("blob.gguf"));
    writeMinimalGGUF(impostor, "not the published file");
    QFile f(impostor);
    const auto refused = pellix::test::await(d.manager->importLocalFile(impostor));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().contains(QStringLiteral("built-in model blob model")));
    EXPECT_EQ(d.installed(), blob());  // untouched
    // A refused import must not leave a custom entry behind that points at the built-in model's
    // file.
    EXPECT_TRUE(d.catalog->customModels().empty());

    // The published contents may come in by import.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(blob());
    // Closing flushes QFile's buffer; the import opens the path by itself and would otherwise see
    // a short file with the wrong digest.
    f.close();
    EXPECT_TRUE(pellix::test::await(d.manager->importLocalFile(impostor)));
    EXPECT_EQ(d.installed(), blob());
}

TEST(LocalDownloads, AnImportTakesOnlyARegularGGUFFile) {
    Downloads d;
    // Before the import looks, a writer stands ready at the FIFO: a reader that opened it would
    // get a well-formed model instead of blocking a pool thread for good.
    const QString pipe = d.dir.filePath(QStringLiteral("pipe.gguf"));
    pellix::test::FifoFeeder feeder(pipe, minimalGGUF("from a pipe"));
    ASSERT_TRUE(feeder.made());
    const QString zero = d.dir.filePath(QStringLiteral("zero.gguf"));
    // An import follows links, so the test for a regular file has to look at the target: the
    // link's name is fine, but reading /dev/zero would never reach an end.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString text = d.dir.filePath(QStringLiteral("text.gguf"));
    put(text, "plain text, not a model");
    // One tensor announced, none of its header present.
    QByteArray cutHeader = minimalGGUF();
    // In a GGUF header the 4-byte magic and the 4-byte version come first, so offset 8 is the
    // lowest byte of the little-endian tensor count.
    cutHeader[8] = 1;
    const QString cut = d.dir.filePath(QStringLiteral("cut.gguf"));
    put(cut, cutHeader);

    struct Case {
        QString path;
        const char *error;  // the start of the refusal
    };
    const std::vector<Case> cases = {
        {pipe, "This is not a regular file"},
        {zero, "This is not a regular file"},
        {text, "This file is not a GGUF model"},
        {cut, "The model file is incomplete"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The time limit turns an import that blocks on the pipe or reads without end into a
        // failed test instead of a hanging one.
        const auto refused = pellix::test::await(d.manager->importLocalFile(c.path), std::chrono::seconds(20));
        ASSERT_FALSE(refused) << refused->sizeBytes;
        EXPECT_TRUE(refused.error().startsWith(QString::fromUtf8(c.error))) << refused.error().toStdString();
        // A refused file must not reach the models folder even in part, because a file found there
        // under a catalog name counts as downloaded.
        EXPECT_FALSE(QFileInfo::exists(d.modelPath(QFileInfo(c.path).fileName())));
    }
    EXPECT_TRUE(d.catalog->customModels().empty());
    EXPECT_TRUE(d.leftovers().isEmpty()) << d.leftovers().join(u' ').toStdString();
}

// Builds its own manager instead of using Downloads, because the work under test happens in the
// constructor and the files have to be on disk before that runs.
TEST(LocalDownloads, StartUpMovesLegacyFilesRemovesRetiredOnesAndReadsStates) {
    QTemporaryDir dir;
    const QString models = dir.filePath(QStringLiteral("models")), legacy = dir.filePath(QStringLiteral("legacy"));
    QDir().mkpath(models);
    QDir().mkpath(legacy);
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(legacy + QStringLiteral("/a.gguf"), "legacy a");
    write(legacy + QStringLiteral("/b.gguf"), "legacy b");
    write(models + QStringLiteral("/b.gguf"), "current b");
    write(models + QStringLiteral("/Qwen2.5-Coder-3B-Instruct-Q4_K_M.gguf"), "retired");
    auto catalog = std::make_shared<LocalModelCatalog>(nullptr, std::vector<LocalModelEntry>{
        testEntry(QStringLiteral("a"), QStringLiteral("a.gguf")), testEntry(QStringLiteral("b"), QStringLiteral("b.gguf")),
        testEntry(QStringLiteral("c"), QStringLiteral("c.gguf"))});
    LocalModelManager::Options o;
    o.catalog = catalog;
    o.modelsDirectory = models;
    o.legacyDirectory = legacy;
    o.resumeStore = DownloadResumeStore(dir.filePath(QStringLiteral("resume")));
    LocalModelManager manager(std::move(o));
    // The folder is gone although its b.gguf was not taken over: the legacy copy that lost to the
    // current one is deleted with it.
    EXPECT_FALSE(QDir(legacy).exists());
    QFile b(models + QStringLiteral("/b.gguf"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("current b"));  // the copy already here wins
    EXPECT_FALSE(QFile::exists(models + QStringLiteral("/Qwen2.5-Coder-3B-Instruct-Q4_K_M.gguf")));
    EXPECT_EQ(manager.state(QStringLiteral("a")), LocalModelDownloadState::downloaded());
    EXPECT_EQ(manager.state(QStringLiteral("c")), LocalModelDownloadState::notDownloaded());
    // An error stays while the file is missing; a file that appears wins over any state.
    manager.setDownloadState(QStringLiteral("c"), LocalModelDownloadState::failed(QStringLiteral("x")));
    manager.refreshDownloadStates();
    EXPECT_EQ(manager.state(QStringLiteral("c")).kind, Kind::error);
    write(models + QStringLiteral("/c.gguf"), "c");
    manager.refreshDownloadStates();
    EXPECT_EQ(manager.state(QStringLiteral("c")), LocalModelDownloadState::downloaded());
    // Disk usage: cached for the same downloaded set, walked again when it changes.
    const qint64 usage = manager.totalDiskUsage();
    // Five bytes under a name that no entry uses. The downloaded set stays the same, so the cached
    // total must not move yet.
    write(models + QStringLiteral("/extra"), "12345");
    EXPECT_EQ(manager.totalDiskUsage(), usage);
    QFile::remove(models + QStringLiteral("/c.gguf"));
    manager.refreshDownloadStates();
    // Removing c.gguf changes the set and forces a new walk, which finds the five bytes of extra
    // and misses the single byte of c.gguf: four more in all.
    EXPECT_EQ(manager.totalDiskUsage(), usage + 5 - 1);
}

// Only regular files leave the legacy folder, looked at without following links: a pipe planted
// there would hold the launch, a link would bring in a file from elsewhere. Both stay, and so
// does the folder; a model on another file system is copied across.
TEST(LocalDownloads, StartUpMovesOnlyRegularLegacyFilesEvenAcrossFileSystems) {
    QTemporaryDir dir;
    // The legacy folder on another file system than the models, so a rename fails and a copy runs.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/pellix-legacy-XXXXXX"));
    // Both folders must exist for the test to mean anything; without /dev/shm it stops here.
    ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
    const QString models = dir.filePath(QStringLiteral("models")), legacy = elsewhere.path();
    QDir().mkpath(models);
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(legacy + QStringLiteral("/a.gguf"), "legacy a");
    // An ordinary file, so the link in the legacy folder is the only reason to leave it out.
    write(dir.filePath(QStringLiteral("outside.gguf")), "outside");
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("outside.gguf")), legacy + QStringLiteral("/b.gguf")));
    pellix::test::FifoFeeder feeder(legacy + QStringLiteral("/c.gguf"), "from a pipe");
    ASSERT_TRUE(feeder.made());
    LocalModelManager::Options o;
    o.catalog = std::make_shared<LocalModelCatalog>(nullptr, std::vector<LocalModelEntry>{
        testEntry(QStringLiteral("a"), QStringLiteral("a.gguf")), testEntry(QStringLiteral("b"), QStringLiteral("b.gguf")),
        testEntry(QStringLiteral("c"), QStringLiteral("c.gguf"))});
    o.modelsDirectory = models;
    o.legacyDirectory = legacy;
    o.resumeStore = DownloadResumeStore(dir.filePath(QStringLiteral("resume")));
    LocalModelManager manager(std::move(o));
    QFile a(models + QStringLiteral("/a.gguf"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("legacy a"));
    // After the copy the source has to be removed, so that the result is the same as that of a
    // rename.
    EXPECT_FALSE(QFile::exists(legacy + QStringLiteral("/a.gguf")));
    EXPECT_FALSE(QFileInfo::exists(models + QStringLiteral("/b.gguf"))) << "the link's target came in";
    EXPECT_FALSE(QFileInfo::exists(models + QStringLiteral("/c.gguf"))) << "the pipe was read";
    EXPECT_TRUE(QFileInfo(legacy + QStringLiteral("/b.gguf")).isSymLink()) << "what was not moved stays";
    // The link and the pipe are still inside, so removing the folder would destroy what was left
    // behind.
    EXPECT_TRUE(QDir(legacy).exists());
    EXPECT_EQ(manager.state(QStringLiteral("a")), LocalModelDownloadState::downloaded());
    EXPECT_EQ(manager.state(QStringLiteral("c")), LocalModelDownloadState::notDownloaded());
}

TEST(LocalDownloads, ResumeStoreFilesByIdentifier) {
    QTemporaryDir dir;
    // Neither folder level exists yet, so save has to create the whole path, and load has to cope
    // with its absence.
    const DownloadResumeStore store(dir.filePath(QStringLiteral("deep/er")));
    // The slash, the space and the colon each become an underscore, while letters such as é,
    // digits, dashes, dots and underscores stay. An identifier with slashes thus cannot point into
    // another folder.
    EXPECT_EQ(store.fileName(QStringLiteral("a/b c:é-1.x_y")), QStringLiteral("a_b_c_é-1.x_y.resume"));
    EXPECT_FALSE(store.load(QStringLiteral("m")));
    store.save("bytes", QStringLiteral("m"));
    EXPECT_EQ(store.load(QStringLiteral("m")), QByteArray("bytes"));
    store.clear(QStringLiteral("m"));
    store.clear(QStringLiteral("m"));  // a missing file is no error
    EXPECT_FALSE(store.load(QStringLiteral("m")));
    EXPECT_TRUE(DownloadResumeStore().directory().endsWith(QStringLiteral("/LocalModelResume")));
}

}  // namespace

namespace {

// The step that puts a new file in place fails: the model that was there stays whole.
TEST(LocalDownloads, AFailedReplaceKeepsTheEarlierModel) {
    Downloads d;
    ASSERT_EQ(d.download(), LocalModelDownloadState::downloaded());
    LocalModelManager::Options o;
    // The second manager shares the catalog and all folders with the fixture's own and differs in
    // its replace step, so installed() and leftovers() also show what this one does.
    o.catalog = d.catalog;
    // Needed because this manager really downloads; the start-up tests leave the transport unset,
    // as they send no request.
    o.transport = std::make_shared<network::CurlTransport>();
    o.modelsDirectory = d.manager->modelsDirectory();
    o.legacyDirectory = d.dir.filePath(QStringLiteral("legacy"));
    o.temporaryDirectory = d.dir.filePath(QStringLiteral("tmp"));
    o.resumeStore = DownloadResumeStore(d.dir.filePath(QStringLiteral("resume")));
    o.replaceFile = [](const QString &, const QString &) {
        // Sets errno as a failing system call would, so the code under test sees a normal I/O
        // error.
        errno = EIO;
        return false;
    };
    LocalModelManager failing(std::move(o));
    d.hub.body = QByteArray(blob()).replace(0, 3, "NEW");
    d.hub.etag = "\"v2\"";
    LocalModelEntry changed = d.entry;
    // The digest has to match the new body: the download must pass its check to reach the replace
    // step at all.
    changed.sha256 = digest(d.hub.body);
    failing.downloadModel(changed);
    ASSERT_TRUE(pellix::test::runUntil([&] { return failing.state(changed.id).kind == Kind::error; }, std::chrono::seconds(30)));
    EXPECT_TRUE(failing.state(changed.id).error.startsWith(QStringLiteral("The model could not be moved into place")));
    EXPECT_EQ(d.installed(), blob());  // the earlier model, whole
    // The new file was complete and correct, yet it is deleted as well once it cannot be put in
    // place.
    EXPECT_TRUE(d.leftovers().isEmpty()) << d.leftovers().join(u' ').toStdString();

    const QString source = d.dir.filePath(QStringLiteral("other.gguf"));
    writeMinimalGGUF(source, "other");
    // Puts a file at the import's destination without any catalog entry, so the import gets as far
    // as replacing it instead of answering with a stored entry.
    ASSERT_TRUE(QFile::copy(d.modelPath(d.entry.fileName), d.modelPath(QStringLiteral("other.gguf"))));
    EXPECT_FALSE(pellix::test::await(failing.importLocalFile(source)));
    QFile kept(d.modelPath(QStringLiteral("other.gguf")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), blob());  // not replaced, not lost
    EXPECT_TRUE(d.leftovers().isEmpty());
}

}  // namespace
