/*
 * Checks how LocalImageModelManager handles models without any download: imports of folders and
 * ZIPs, refused archives, the records file, states read from disk and the move out of the legacy
 * folder. Helpers build archives and model folders, and the fixture's import() turns an import's
 * result into text that can be compared. Managers made in one test work on the same models folder,
 * so building a second one acts as a restart. Tests that need existing files or records write them
 * before they build the manager, because its constructor reads them.
 */
#include "imagegen/localimagemodelmanager.h"
#include "imagegen/modelarchive.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::imagegen;
using Kind = LocalImageModelDownloadState::Kind;

namespace {

// One archive member to write. The name goes in unchanged, so a test can use "../" or an absolute
// path; data counts for files only and linkTarget for symlinks only.
struct ZipEntry {
    QString name;
    QByteArray data;
    enum class Type { file, folder, symlink } type = Type::file;
    QString linkTarget;
};

// Returns false when the file cannot be opened for writing. With store set, the contents lie in
// the archive uncompressed, so a test can find and alter them.
bool writeZip(const QString &path, const std::vector<ZipEntry> &entries, bool store = false) {
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    if (store) archive_write_set_options(a, "zip:compression=store");
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) return false;
    for (const auto &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        if (e.type == ZipEntry::Type::folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.type == ZipEntry::Type::symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.toUtf8().constData());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, e.data.size());
        }
        archive_write_header(a, entry);
        // Folders and links consist of a header alone; just files have data to follow it.
        if (e.type == ZipEntry::Type::file) archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// The five parts of a model folder below prefix ("" or "name/").
std::vector<ZipEntry> modelEntries(const QString &prefix, bool withMerges = true) {
    std::vector<ZipEntry> e = {{prefix + "unet/config.json", "{}"},
                               {prefix + "text_encoder/config.json", "{}"},
                               {prefix + "vae/config.json", "{}"},
                               {prefix + "tokenizer/vocab.json", "{}"}};
    // Leaving this one out gives a folder with four of the five parts, to see that the missing one
    // is named.
    if (withMerges) e.push_back({prefix + "tokenizer/merges.txt", "#version: 0.2"});
    return e;
}

// Writes the same parts to disk that modelEntries() puts into archives. An empty text_encoder_2
// folder is enough for the import to treat the model as XL.
void makeModelFolder(const QString &folder, bool xl = false) {
    for (const auto &e : modelEntries(QString())) {
        QDir().mkpath(QFileInfo(folder + "/" + e.name).absolutePath());
        QFile f(folder + "/" + e.name);
        f.open(QIODevice::WriteOnly);
        f.write(e.data);
    }
    if (xl) QDir().mkpath(folder + "/text_encoder_2");
}

// Repo, size and checksum stay unset because nothing is downloaded in these tests.
ImageModelEntry catalogueEntry(const QString &id, const QString &archive) {
    ImageModelEntry e;
    e.id = id;
    e.name = id;
    e.archiveFileName = archive;
    return e;
}

class ModelManagerTest : public ::testing::Test {
protected:
    // The depth matters: a model folder in here lies three levels below dir, so
    // "../../../escaped.txt" in an archive would land directly in dir, where a test looks for it.
    QString models() const { return dir.filePath("Support/LocalImageModels"); }
    std::unique_ptr<LocalImageModelManager> manager() {
        return std::make_unique<LocalImageModelManager>(models(), QList<ImageModelEntry>{catalogueEntry("sd15", "sd15-pack.zip")});
    }
    // The import's outcome: the error's text, or "ok".
    QString import(LocalImageModelManager &m, const QString &source, std::optional<QString> name = {},
                   ImageModelEntry *made = nullptr) {
        // Both kinds of import error become plain text. An exception of another type is not caught
        // and fails the test.
        try {
            auto entry = test::await(m.importCustomModel(source, name));
            // Reached on success only, so after a refused import *made keeps its former value.
            if (made) *made = entry;
            return "ok";
        } catch (const CustomImageModelError &e) {
            return e.errorDescription();
        } catch (const ImageModelFileError &e) {
            return e.errorDescription();
        }
    }
    // Lists folders and no files, so the records file next to them does not count as a model.
    QStringList modelFolders() const { return QDir(models()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    QTemporaryDir dir;
};

TEST(ImageModelEntryTest, ImportedEntriesAndTheInspectorsRules) {
    CustomImageModelRecord xl{"custom-1", "Big", 1024, true, 6'000'000'000, {}};
    // The expected figures fit twice the size on disk with a floor of 4 GiB: 6,000,000,000 bytes
    // give 12,000,000,000, while 1,000,000,000 would give 2,000,000,000 and is raised to
    // 4,294,967,296.
    EXPECT_EQ(xl.entry().minRAMBytes(), 12'000'000'000u);
    EXPECT_EQ(xl.entry().category, ImageModelEntry::ModelCategory::heavy);
    CustomImageModelRecord small{"custom-2", "Small", 512, false, 1'000'000'000, {}};
    EXPECT_EQ(small.entry().minRAMBytes(), 4ull << 30);
    EXPECT_EQ(small.entry().recommendedSteps, 25);
    // Just the final ".zip" is dropped; the dot inside "v5.0" must stay.
    EXPECT_EQ(catalogueEntry("x", "realvisxl-v5.0-coreml.zip").archiveRootDirName(), "realvisxl-v5.0-coreml");

    // The extension is matched without regard to case. A result means refusal and carries the
    // reason; an empty optional lets the source through, as for a folder or a ZIP below.
    EXPECT_TRUE(CustomImageModelInspector::rejectionReason("MODEL.SAFETENSORS"));
    for (const char *pickle : {"m.ckpt", "m.bin", "m.pt"})
        EXPECT_TRUE(CustomImageModelInspector::rejectionReason(pickle)->contains("pickle")) << pickle;
    EXPECT_FALSE(CustomImageModelInspector::rejectionReason("folder"));
    EXPECT_FALSE(CustomImageModelInspector::rejectionReason("a.zip"));
    // Underscores and dashes turn into spaces and the extension goes. When nothing readable is
    // left, as with ".hidden" or "_-_.zip", a fixed name is used.
    EXPECT_EQ(CustomImageModelInspector::displayName("my_model-v2.zip"), "my model v2");
    EXPECT_EQ(CustomImageModelInspector::displayName(".hidden"), "Imported model");
    EXPECT_EQ(CustomImageModelInspector::displayName("_-_.zip"), "Imported model");

    // An id doubles as a folder name under the models folder, so the accepted form is narrow:
    // "custom-" and a lower-case UUID. Path parts, an empty rest and upper-case digits are
    // refused.
    EXPECT_TRUE(CustomImageModelRecord::isValidId("custom-0b6a1f7e-62a4-4c39-9a51-3d4f1ad1c2e0"));
    for (const char *bad : {"custom-../../x", "../x", "custom-", "custom-0B6A1F7E-62A4-4C39-9A51-3D4F1AD1C2E0"})
        EXPECT_FALSE(CustomImageModelRecord::isValidId(bad)) << bad;
}

TEST_F(ModelManagerTest, ImportsAFolderOrAZipAndListsItLast) {
    auto m = manager();
    EXPECT_EQ(m->allEntries().size(), 1);
    const QString folder = dir.filePath("my_model-large");
    makeModelFolder(folder, true);
    QFile secret(dir.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("not part of the model");
    secret.close();
    // The link sits inside the model but points outside it. Following it would copy a foreign file
    // into the models folder.
    QFile::link(secret.fileName(), folder + "/unet/leak.txt");
    ImageModelEntry made;
    ASSERT_EQ(import(*m, folder, std::nullopt, &made), "ok");
    EXPECT_EQ(made.name, "my model large");
    EXPECT_TRUE(made.isXL);
    EXPECT_EQ(made.nativeResolution, 1024);
    EXPECT_TRUE(made.id.startsWith("custom-"));
    EXPECT_EQ(m->allEntries().last().id, made.id);
    EXPECT_EQ(m->state(made.id).kind, Kind::downloaded);
    EXPECT_EQ(m->downloadedModels().size(), 1);
    const auto resources = m->resourcesDirectory(made);
    ASSERT_TRUE(resources);
    // The import keeps the source folder's own name below the id folder, so the resources lie one
    // level deeper than the id.
    EXPECT_EQ(*resources, models() + "/" + made.id + "/my_model-large");
    EXPECT_FALSE(QFileInfo::exists(*resources + "/unet/leak.txt")) << "links are not copied";

    // The upper-case extension shows that ".ZIP" is accepted too, and the model is found below
    // inner/ in the archive.
    const QString zip = dir.filePath("PACK.ZIP");
    ASSERT_TRUE(writeZip(zip, modelEntries("inner/")));
    // A given name replaces the one derived from the file and loses the white space around it.
    ASSERT_EQ(import(*m, zip, QStringLiteral("  Named \n"), &made), "ok");
    EXPECT_EQ(made.name, "Named");
    EXPECT_FALSE(made.isXL);

    // The records survive a restart.
    auto again = manager();
    EXPECT_EQ(again->customRecords().size(), 2);
    EXPECT_EQ(again->downloadedModels().size(), 2);
}

// Archives that would write outside the model folder, fill the disk or were damaged leave no
// folder, no record and no state, and touch nothing outside.
TEST_F(ModelManagerTest, RefusesHostileArchives) {
    auto model = modelEntries("");
    // Each list except many starts as a complete model, so a refusal must come from the one entry
    // added and not from a missing part.
    std::vector<ZipEntry> slip = model, absolute = model, link = model, bomb = model, many;
    slip.push_back({"../../../escaped.txt", "x"});  // from the model folder up to the test folder
    absolute.push_back({dir.filePath("absolute.txt"), "x"});
    link.push_back({"tokenizer/evil", {}, ZipEntry::Type::symlink, dir.filePath("target")});
    // 8 MiB of zeros deflate to some kilobytes, so unpacking would give far more than four times
    // the archive's size.
    bomb.push_back({"vae/zeros.bin", QByteArray(8 * 1024 * 1024, '\0')});
    // The "<=" makes one entry more than allowed: with a limit of 20000 the names run from d0 to
    // d20000, which is 20001. Folders carry no data, so the size limit plays no part.
    for (int i = 0; i <= ModelArchive::maxEntries; ++i) many.push_back({QStringLiteral("d%1/").arg(i), {}, ZipEntry::Type::folder});
    const struct {
        const char *label;
        std::vector<ZipEntry> entries;
        const char *says;
    } cases[] = {
        {"zip-slip", slip, "points outside"},
        {"absolute", absolute, "points outside"},
        {"link", link, "is a link"},
        {"bomb", bomb, "more than 4 times"},
        {"too many entries", many, "more than 20000 entries"},
    };
    // All the cases share this manager and models folder, so the checks at the end catch whatever
    // any one of them left behind.
    auto m = manager();
    for (const auto &c : cases) {
        const QString zip = dir.filePath(QString::fromLatin1(c.label) + ".zip");
        ASSERT_TRUE(writeZip(zip, c.entries)) << c.label;
        const QString said = import(*m, zip);
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << c.label << ": " << said.toStdString();
    }
    // A stored entry whose bytes were changed after the checksum was written.
    const QString damaged = dir.filePath("damaged.zip");
    auto plain = modelEntries("");
    plain.push_back({"vae/weights.bin", QByteArray("ORIGINALCONTENTS")});
    // Stored uncompressed, or the search for the text below would find nothing.
    ASSERT_TRUE(writeZip(damaged, plain, true));
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf("ORIGINALCONTENTS");
    ASSERT_GE(at, 0);
    // One byte changes and the length does not. The archive's structure stays valid, and the
    // mismatch shows up in the entry's CRC-32.
    bytes[at] = 'X';
    // readAll() left the position at the end; without the seek the altered copy would be appended
    // after the intact one.
    f.seek(0);
    f.write(bytes);
    f.close();
    // The second import runs only if the check fails, because gtest evaluates the streamed message
    // just then.
    EXPECT_TRUE(import(*m, damaged).startsWith("The archive could not be unpacked")) << import(*m, damaged).toStdString();

    EXPECT_TRUE(modelFolders().isEmpty()) << modelFolders().join(",").toStdString();
    EXPECT_TRUE(m->customRecords().isEmpty());
    EXPECT_EQ(m->allEntries().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("escaped.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("absolute.txt")));
}

TEST_F(ModelManagerTest, RefusesWhatIsNoModelFolder) {
    auto m = manager();
    const QString noMerges = dir.filePath("nomerges.zip");
    // The parts lie below bundle/. That the message names merges.txt alone shows the search went
    // into that folder and found the other four.
    ASSERT_TRUE(writeZip(noMerges, modelEntries("bundle/", false)));
    const QString said = import(*m, noMerges);
    EXPECT_TRUE(said.contains("Missing: tokenizer/merges.txt.")) << said.toStdString();

    const QString wrapper = dir.filePath("wrapper");
    // The complete model lies two folders down, at one/two, so all five parts are reported
    // missing.
    makeModelFolder(wrapper + "/one/two");
    EXPECT_TRUE(import(*m, wrapper).contains("Missing: unet, text_encoder, vae, tokenizer/vocab.json, tokenizer/merges.txt."))
        << "the search goes one level deep";

    QFile plain(dir.filePath("notes.txt"));
    plain.open(QIODevice::WriteOnly);
    plain.close();
    EXPECT_TRUE(import(*m, plain.fileName()).startsWith("Choose a folder, or a .zip of a folder"));
    // No file of this name was created: the extension decides before the disk is looked at.
    EXPECT_TRUE(import(*m, dir.filePath("model.ckpt")).contains("pickle"));
    EXPECT_TRUE(modelFolders().isEmpty());
    EXPECT_TRUE(m->customRecords().isEmpty());
}

// One bad record costs that record only; the file as it was is kept beside the new one.
TEST_F(ModelManagerTest, ABadRecordIsDroppedAloneAndTheFileKept) {
    const QString good = "custom-0b6a1f7e-62a4-4c39-9a51-3d4f1ad1c2e0";
    const QString fractional = "custom-1b6a1f7e-62a4-4c39-9a51-3d4f1ad1c2e0";
    // Both ids get a complete folder, because a record without one is pruned. The second record
    // can therefore be dropped for its date alone.
    makeModelFolder(models() + "/" + good);
    makeModelFolder(models() + "/" + fractional);
    const auto record = [](const QString &id, const char *date) {
        return nlohmann::json{{"id", id.toStdString()}, {"name", "n"}, {"nativeResolution", 512},
                              {"isXL", false},          {"sizeBytes", 10}, {"importedAt", date}};
    };
    // Four records, of which the first is good. The others fail in different ways: fractional
    // seconds in the date, an id that leads out of the models folder, and an id that is a number
    // with the other fields absent.
    const nlohmann::json list = {record(good, "2025-03-01T09:30:00Z"), record(fractional, "2025-03-01T09:30:00.5Z"),
                                 record("../../outside", "2025-03-01T09:30:00Z"), nlohmann::json{{"id", 3}}};
    const QString path = models() + "/custom-image-models.json";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(list.dump()));
    f.close();

    auto m = manager();
    ASSERT_EQ(m->customRecords().size(), 1);
    EXPECT_EQ(m->customRecords().front().id, good);
    EXPECT_EQ(m->customRecords().front().importedAt, QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
    QFile kept(path + ".corrupt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The kept file must hold all four records, including those the manager dropped, so nothing is
    // lost by the clean-up.
    EXPECT_EQ(nlohmann::json::parse(kept.readAll().toStdString()), list);

    m->remove(*m->entry(good));  // a save: the good record goes, the file stays readable
    EXPECT_TRUE(m->customRecords().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(models() + "/" + good));
    EXPECT_FALSE(m->state(good).kind == Kind::downloaded);
}

TEST_F(ModelManagerTest, StatesFollowTheDisk) {
    auto m = manager();
    const auto sd15 = *m->entry("sd15");
    EXPECT_EQ(m->state("sd15").kind, Kind::notDownloaded);
    EXPECT_FALSE(m->downloadedFileSize(sd15));
    // Sets the state a failed download would leave, without running one.
    m->setState("sd15", {Kind::error, 0, "failed"});
    m->refreshDownloadStates();
    EXPECT_EQ(m->state("sd15").message, "failed") << "an error survives while the files are missing";

    makeModelFolder(models() + "/sd15/sd15-pack");
    // Once the files are there, a refresh replaces the error with what the disk shows.
    m->refreshDownloadStates();
    EXPECT_EQ(m->state("sd15").kind, Kind::downloaded);
    EXPECT_EQ(*m->resourcesDirectory(sd15), models() + "/sd15/sd15-pack");
    // After the rename the folder no longer matches archiveRootDirName(). The resources are still
    // found, because another subfolder holding the model's parts is accepted.
    QDir(models() + "/sd15/sd15-pack").rename(models() + "/sd15/sd15-pack", models() + "/sd15/other");
    EXPECT_EQ(*m->resourcesDirectory(sd15), models() + "/sd15/other");
    EXPECT_GT(m->totalDiskUsage(), 0);

    const QString folder = dir.filePath("mine");
    makeModelFolder(folder);
    ImageModelEntry made;
    ASSERT_EQ(import(*m, folder, std::nullopt, &made), "ok");
    // Deletes the folder behind the manager's back, so the record outlives its files until the
    // next refresh.
    QDir(models() + "/" + made.id).removeRecursively();
    m->refreshDownloadStates();
    EXPECT_FALSE(m->entry(made.id)) << "a record whose folder went is pruned";

    // The whole sd15 folder must go, including the subfolder whose name differs from the
    // archive's.
    m->remove(sd15);
    EXPECT_EQ(m->state("sd15").kind, Kind::notDownloaded);
    EXPECT_FALSE(QFileInfo::exists(models() + "/sd15"));
}

// Models an earlier version kept in the documents folder move into the models folder when a
// manager is made, with their records file; a name already here keeps this folder's copy.
TEST_F(ModelManagerTest, TheLegacyDocumentsFolderMovesIn) {
    const QString legacy = LocalImageModelManager::legacyDirectory();
    // An ASSERT, so the test stops here before it writes to or moves a folder outside the test's
    // data root.
    ASSERT_TRUE(legacy.startsWith(qEnvironmentVariable("PELLIX_DATA_ROOT"))) << "never the user's own documents";
    makeModelFolder(legacy + "/sd15/sd15-pack");
    makeModelFolder(legacy + "/custom-0b6a1f7e-62a4-4c39-9a51-3d4f1ad1c2e0");
    {
        // The block closes the file, which flushes the text to disk before the manager reads it.
        QFile records(legacy + "/" + LocalImageModelManager::recordsFileName);
        ASSERT_TRUE(records.open(QIODevice::WriteOnly));
        records.write(R"([{"id":"custom-0b6a1f7e-62a4-4c39-9a51-3d4f1ad1c2e0","name":"Old","nativeResolution":512,)"
                      R"("isXL":false,"sizeBytes":10,"importedAt":"2025-03-01T09:30:00Z"}])");
    }
    // The same name exists on both sides, but only the copy in the models folder contains "mine",
    // so that subfolder tells which copy survived.
    QDir().mkpath(legacy + "/kept");
    QDir().mkpath(models() + "/kept/mine");

    auto m = manager();
    // The legacy folder disappears completely, even though "kept" could not be moved over the
    // existing one.
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(m->state("sd15").kind, Kind::downloaded);
    // Finding the entry takes both halves of the move: the record has to be read from its new
    // place, and its folder has to be there or the record would be pruned.
    ASSERT_TRUE(m->entry("custom-0b6a1f7e-62a4-4c39-9a51-3d4f1ad1c2e0"));
    EXPECT_EQ(m->entry("custom-0b6a1f7e-62a4-4c39-9a51-3d4f1ad1c2e0")->name, "Old");
    EXPECT_TRUE(QFileInfo::exists(models() + "/kept/mine")) << "the folder here is not replaced";

    // Nothing there: nothing happens.
    auto again = manager();
    EXPECT_EQ(again->state("sd15").kind, Kind::downloaded);
}

}  // namespace
