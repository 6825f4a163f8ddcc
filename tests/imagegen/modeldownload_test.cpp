/*
 * Runs LocalImageModelManager's download path against a scripted HTTP server: fetching, the size
 * and checksum checks, unpacking, and the swap into the models folder. The fixture owns a
 * temporary folder and the server, and builds managers whose catalogue holds a single entry. A
 * test queues a reply before it calls download(), waits until isDownloading() turns false, then
 * compares the manager's state with what is on disk. The marker bytes in unet/config.json tell
 * which archive ended up installed. The last test checks address building alone, without a server.
 */
#include "imagegen/localimagemodelmanager.h"

#include "local/fileintegrity.h"
#include "network/curltransport.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

using namespace pellix;
using namespace pellix::imagegen;
using Kind = LocalImageModelDownloadState::Kind;
using test::Reply;
using test::ScriptedServer;

namespace {

// A ZIP of a model folder (under root/ when given) whose unet config says which copy it is.
QByteArray modelZip(const QByteArray &marker, const QString &root = QString(), bool withUnet = true) {
    QTemporaryDir dir;
    const QString path = dir.filePath("m.zip");
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    const auto add = [&](const QString &name, const QByteArray &data) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, (root + name).toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be set before the header is written, and the header before the data,
        // because libarchive takes no more data for an entry than its header announced.
        archive_entry_set_size(e, data.size());
        archive_write_header(a, e);
        archive_write_data(a, data.constData(), size_t(data.size()));
        archive_entry_free(e);
    };
    // Without this entry the archive still unpacks but no longer counts as a model, which the "no
    // unet" case relies on.
    if (withUnet) add("unet/config.json", marker);
    add("vae/config.json", "{}");
    // Closing writes the ZIP's central directory, so it must come before the file is read back.
    // The bytes are returned in memory because dir deletes the file when the function ends.
    archive_write_close(a);
    archive_write_free(a);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

class ModelDownloadTest : public ::testing::Test {
protected:
    QString models() const { return dir.filePath("LocalImageModels"); }
    // A size of 0 switches the size limit off: the cases below that pass 0 get through to the
    // later checks. Without a sha the checksum step is skipped.
    ImageModelEntry entry(qint64 size, std::optional<QString> sha = {}) const {
        ImageModelEntry e;
        e.id = "sd-test";
        e.name = "SD test";
        e.huggingFaceRepo = "org/repo";
        e.archiveFileName = "sd-test-pack.zip";
        e.sizeBytes = size;
        e.sha256 = sha;
        return e;
    }
    std::unique_ptr<LocalImageModelManager> manager(const ImageModelEntry &e) {
        // The trailing slash is cut from the server's root address. Managers made in one test
        // share the models folder, so a later one starts from what an earlier one left on disk.
        return std::make_unique<LocalImageModelManager>(models(), QList<ImageModelEntry>{e},
                                                        std::make_shared<network::CurlTransport>(),
                                                        server.url("/").chopped(1));
    }
    // True means the transfer ended within 30 seconds, not that it worked; the outcome is in
    // state().
    bool settled(LocalImageModelManager &m, const QString &id) {
        return test::runUntil([&] { return !m.isDownloading(id); }, std::chrono::seconds(30));
    }
    // The model may sit directly in sd-test or one level down in sd-test-pack, depending on the
    // archive's layout. The flat place is read first, and an empty result means neither file could
    // be opened.
    QByteArray installedMarker() const {
        QFile f(models() + "/sd-test/unet/config.json");
        if (!f.open(QIODevice::ReadOnly)) {
            QFile nested(models() + "/sd-test/sd-test-pack/unet/config.json");
            if (!nested.open(QIODevice::ReadOnly)) return {};
            return nested.readAll();
        }
        return f.readAll();
    }
    // Staging folders start with a dot, so QDir::Hidden is needed; without it the list would be
    // empty even when one was left behind.
    QStringList leftovers() const {
        return QDir(models()).entryList({".staging-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Members are destroyed in reverse order, so the server goes before the folder. Managers are
    // locals of the tests and go before both.
    QTemporaryDir dir;
    ScriptedServer server;
};

TEST_F(ModelDownloadTest, DownloadsChecksUnpacksAndReplacesTheModel) {
    const QByteArray first = modelZip("first", "sd-test-pack/");
    // The digest is taken from the very bytes the server will send, as lower-case hex, so the
    // checksum step runs here and has to pass.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(first, QCryptographicHash::Sha256).toHex());
    auto m = manager(entry(first.size(), digest));
    server.enqueue(Reply::text(200, first));
    m->download(*m->entry("sd-test"));
    m->download(*m->entry("sd-test"));  // ignored while the first runs
    ASSERT_TRUE(settled(*m, "sd-test"));
    EXPECT_EQ(m->state("sd-test").kind, Kind::downloaded) << m->state("sd-test").message.toStdString();
    // One request for two download() calls shows that the second call was dropped, not queued.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().target, "/org/repo/resolve/main/sd-test-pack.zip");
    EXPECT_EQ(installedMarker(), "first");
    EXPECT_EQ(m->downloadedModels().size(), 1);

    // A second download of a ready model replaces its folder.
    const QByteArray second = modelZip("second");
    auto again = manager(entry(second.size()));
    server.enqueue(Reply::text(200, second));
    again->download(*again->entry("sd-test"));
    ASSERT_TRUE(settled(*again, "sd-test"));
    EXPECT_EQ(again->state("sd-test").kind, Kind::downloaded);
    EXPECT_EQ(installedMarker(), "second");
    EXPECT_FALSE(QFileInfo::exists(models() + "/sd-test/sd-test-pack"));
    EXPECT_TRUE(leftovers().isEmpty());
}

// A failed download of a model that is already there leaves that copy working.
TEST_F(ModelDownloadTest, FailuresLeaveTheEarlierModelInPlace) {
    const QByteArray good = modelZip("earlier");
    {
        auto m = manager(entry(good.size()));
        server.enqueue(Reply::text(200, good));
        m->download(*m->entry("sd-test"));
        ASSERT_TRUE(settled(*m, "sd-test"));
        ASSERT_EQ(installedMarker(), "earlier");
    }
    const QByteArray replacement = modelZip("replacement");
    // The message is compared as a prefix, since the unpacking errors go on with details. In the
    // last case the size is set just too low: for a 400-byte archive 400 / 3 - 1 is 132, and three
    // times that is 396, under 400.
    const struct {
        const char *label;
        Reply reply;
        std::optional<QString> sha;
        qint64 size;
        const char *message;
    } cases[] = {
        {"404", Reply::text(404, "nope"), {}, 0, "Model archive not found (HTTP 404). The download URL may have changed."},
        {"403", Reply::text(403, "no"), {}, 0, "Access denied (HTTP 403). You may need to accept the model license on HuggingFace."},
        {"401", Reply::text(401, "no"), {}, 0, "This model requires authentication (HTTP 401). The HuggingFace repo may be gated."},
        {"500", Reply::text(500, "oops"), {}, 0, "Download failed with HTTP 500."},
        {"digest", Reply::text(200, replacement), QString(64, QLatin1Char('0')), 0,
         "The downloaded file did not match its published checksum"},
        {"not a zip", Reply::text(200, "certainly not a zip"), {}, 0, "Failed to extract the downloaded archive: "},
        {"no unet", Reply::text(200, modelZip("x", QString(), false)), {}, 0, "The extracted archive doesn't look like"},
        {"over three times", Reply::text(200, replacement), {}, replacement.size() / 3 - 1,
         "Downloaded file is much larger than expected. The model URL may be incorrect."},
    };
    for (const auto &c : cases) {
        auto m = manager(entry(c.size, c.sha));
        // A fresh manager has to find the earlier model on disk, so this also proves that the case
        // before did no damage.
        ASSERT_EQ(m->state("sd-test").kind, Kind::downloaded) << c.label;
        server.enqueue(c.reply);
        m->download(*m->entry("sd-test"));
        ASSERT_TRUE(settled(*m, "sd-test")) << c.label;
        EXPECT_EQ(m->state("sd-test").kind, Kind::error) << c.label;
        EXPECT_TRUE(m->state("sd-test").message.startsWith(QLatin1String(c.message)))
            << c.label << ": " << m->state("sd-test").message.toStdString();
        EXPECT_EQ(installedMarker(), "earlier") << c.label;
        EXPECT_TRUE(leftovers().isEmpty()) << c.label;
    }
    // Exactly three times the catalogue size passes.
    auto m = manager(entry(replacement.size() / 3 + (replacement.size() % 3 ? 1 : 0)));
    server.enqueue(Reply::text(200, replacement));
    m->download(*m->entry("sd-test"));
    ASSERT_TRUE(settled(*m, "sd-test"));
    EXPECT_EQ(installedMarker(), "replacement");
}

// A server that never stops sending is cut off past three times the catalogue size.
TEST_F(ModelDownloadTest, AnEndlessBodyIsStoppedPastThreeTimesTheSize) {
    // The limit here is 300,000 bytes, which the fifth piece of 65,536 passes. A chunked reply has
    // no Content-Length, so the excess can only be noticed while the body arrives.
    auto m = manager(entry(100'000));
    const QByteArray piece(64 * 1024, 'z');
    std::atomic<qint64> fed{0};
    server.enqueue(Reply::chunkedHead(200).feed([&, piece]() -> std::optional<QByteArray> {
        // fetch_add returns the count before this piece. The feed ends after about 200 MiB, so the
        // test finishes even if the transfer is not cut off.
        if (fed.fetch_add(piece.size()) > 200 * 1024 * 1024) return std::nullopt;
        return piece;
    }));
    m->download(*m->entry("sd-test"));
    ASSERT_TRUE(settled(*m, "sd-test"));
    EXPECT_EQ(m->state("sd-test").message, "Downloaded file is much larger than expected. The model URL may be incorrect.");
    // fed counts what the server handed out, not what the manager received. Buffers in between let
    // it run past 300,000, hence the wide margin.
    EXPECT_LT(fed.load(), 50 * 1024 * 1024) << "the transfer was stopped, not read to its end";
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ModelDownloadTest, CancelAndDeleteStopTheTransfer) {
    auto m = manager(entry(0));
    // The reply starts and then stalls without an end, so the transfer cannot finish by itself
    // before the cancel.
    server.enqueue(Reply::chunkedHead(200).chunk("PK").silence());
    m->download(*m->entry("sd-test"));
    // Waiting for the request makes sure that a running transfer is cancelled, not one that has
    // yet to reach the server.
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 1; }));
    m->cancelDownload(*m->entry("sd-test"));
    // State and flag change within the cancel call itself, while the staging folder may go a
    // little later and is waited for.
    EXPECT_EQ(m->state("sd-test").kind, Kind::notDownloaded);
    EXPECT_FALSE(m->isDownloading("sd-test"));
    ASSERT_TRUE(test::runUntil([&] { return leftovers().isEmpty(); }));

    // Deleting a model while it downloads stops the download: nothing comes back afterwards.
    const QByteArray zip = modelZip("late");
    // The pause leaves 300 ms in which to call remove(). The body is a complete, valid model, so a
    // download that lived on would install it.
    server.enqueue(Reply::chunkedHead(200).pause(std::chrono::milliseconds(300)).chunk(zip).endChunks());
    m->download(*m->entry("sd-test"));
    ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 2; }));
    m->remove(*m->entry("sd-test"));
    EXPECT_FALSE(m->isDownloading("sd-test"));
    // 800 ms outlasts the pause, giving a late archive time to show up before the checks.
    test::spinFor(std::chrono::milliseconds(800));
    EXPECT_EQ(m->state("sd-test").kind, Kind::notDownloaded);
    EXPECT_FALSE(QFileInfo::exists(models() + "/sd-test"));
    EXPECT_TRUE(leftovers().isEmpty());
}

}  // namespace

// A "#" or "?" in a name belongs to the path: every segment of the address is encoded.
TEST(ImageModelEntryAddress, EveryPathSegmentIsPercentEncoded) {
    ImageModelEntry e;
    e.huggingFaceRepo = "org/re po#1";
    e.archiveFileName = "pack?v=2#top.zip";
    // The two slashes at the end of the base must shrink to one in the result.
    const QUrl url = e.downloadURL("https://hub.example/mirror//");
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.host(), "hub.example");
    EXPECT_FALSE(url.hasQuery());
    EXPECT_FALSE(url.hasFragment());
    // FullyEncoded is needed because path() decodes by default and would hide the escapes. The
    // slash inside the repo name stays a separator, while the space, "#", "?" and "=" become %20,
    // %23, %3F and %3D.
    EXPECT_EQ(url.path(QUrl::FullyEncoded), "/mirror/org/re%20po%231/resolve/main/pack%3Fv%3D2%23top.zip");
    e.huggingFaceRepo = "org/repo";
    e.archiveFileName = "sd-test-pack.zip";
    EXPECT_EQ(e.downloadURL("http://127.0.0.1:8080").toString(), "http://127.0.0.1:8080/org/repo/resolve/main/sd-test-pack.zip");
}
