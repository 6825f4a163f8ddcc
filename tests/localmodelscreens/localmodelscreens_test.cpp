// The local model screens over the real managers: the language models' manager with its folders
// in a temporary directory and a loopback server as the hub, the image models' manager with a
// small archive, and a machine of fixed memory.
#include "../local/localtestsupport.h"

#include "Pellix_Mac/localmodelscreens/localmodelscreens.h"
#include "Pellix_Mac/localmodelscreens/modelscreencopy.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "local/bytecountformat.h"
#include "network/curltransport.h"
#include "testserver/scriptedserver.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <archive.h>
#include <archive_entry.h>

// Plugins linked in statically must be named here, or the QML engine does not find their modules
// when the screens are loaded. The macro declares a global symbol, so it stands outside the
// namespaces.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_LocalModelsPlugin)

using namespace pellix;
using namespace pellix::localmodelscreens;
using pellix::local::LocalModelDownloadState;
using pellix::local::LocalModelEntry;
using pellix::test::Reply;
namespace copy = ModelScreenCopy;

namespace {

constexpr quint64 GiB = 1ULL << 30;

// Checks the small text helpers at the values where their answer changes.
TEST(ModelScreenCopy, TokenCountsPercentagesAndVerdicts) {
    // From 1024 on the count is divided by 1024 and rounded down, so 2047 is still 1K. Smaller and
    // negative numbers are shown unchanged.
    const std::vector<std::pair<qint64, QString>> tokens = {
        {0, "0"}, {1023, "1023"}, {1024, "1K"}, {2047, "1K"}, {262144, "256K"}, {-5, "-5"}};
    for (const auto &[count, text] : tokens) EXPECT_EQ(copy::formatTokenCount(count), text) << count;

    struct Progress {
        double fraction;
        QString percent;
        double fill;
    };
    // The percentage is rounded down, so 0.999 reads 99% and 100% appears only for a complete
    // download. The bar keeps at least 0.02 so that it can be seen at the start. Values above 1
    // are cut to 1, and negative ones and NaN count as 0.
    const std::vector<Progress> progress = {
        {0, "0%", 0.02}, {0.999, "99%", 0.999}, {1, "100%", 1}, {1.34, "100%", 1}, {-0.2, "0%", 0.02}, {std::nan(""), "0%", 0.02}};
    for (const auto &p : progress) {
        EXPECT_EQ(copy::percentText(p.fraction), p.percent) << p.fraction;
        EXPECT_DOUBLE_EQ(copy::fillFraction(p.fraction), p.fill) << p.fraction;
    }

    // The verdict has two limits: the need itself, and the need plus a quarter. For 4 GiB, one
    // byte less is not enough, from 4 GiB up to just below 5 GiB is tight, and 5 GiB is
    // compatible.
    const quint64 need = 4 * GiB;
    const std::vector<std::pair<quint64, QString>> verdicts = {
        {need - 1, "Not enough memory on this device"},
        {need, "May run, but tight on memory"},
        {need + need / 4 - 1, "May run, but tight on memory"},
        {need + need / 4, "Compatible with this device"}};
    for (const auto &[physical, label] : verdicts)
        EXPECT_EQ(copy::verdict(need, physical).value("label").toString(), label) << physical;
    EXPECT_EQ(copy::verdict(need, need - 1).value("color").value<QColor>(), QColor(0xFF, 0x3B, 0x30));
}

// The menu holds ten sizes, each double the one before: 512 times 2 to the ninth is 262144, shown
// as 256K.
TEST(ModelScreenCopy, TheContextMenuOfEachDefault) {
    struct Case {
        qint64 current, defaultSize;
        QString defaultLabel, reset;
    };
    // In the second case the current size differs from the default, which shows that the tick
    // follows the current size while the "(Default)" label stays with the default.
    for (const Case &c : {Case{4096, 4096, "4K (Default)", "Reset to Default (4K)"},
                          Case{32768, 8192, "8K (Default)", "Reset to Default (8K)"}}) {
        SCOPED_TRACE(c.defaultSize);
        // Without a known trained length no size can be marked as too long.
        const auto items = copy::contextMenu(c.current, c.defaultSize, std::nullopt);
        ASSERT_EQ(items.size(), 10);
        EXPECT_EQ(items.front().label, "512");
        EXPECT_EQ(items.back().label, "256K");  // offered for every model
        QStringList labels;
        for (const auto &item : items) {
            labels << item.label;
            // The current size is ticked and cannot be picked again; the others are the reverse.
            EXPECT_EQ(item.checked, item.size == c.current);
            EXPECT_EQ(item.enabled, item.size != c.current);
            EXPECT_FALSE(item.aboveTrained);
        }
        EXPECT_TRUE(labels.contains(c.defaultLabel)) << labels.join(", ").toStdString();
        EXPECT_EQ(labels.filter("(Default)").size(), 1);
        EXPECT_EQ(copy::resetTitle(c.defaultSize), c.reset);
    }
    // Sizes past the length the file was trained for are marked, still offered.
    const auto marked = copy::contextMenu(8192, 8192, 32768);
    QList<qint64> above;
    for (const auto &item : marked)
        if (item.aboveTrained) above << item.size;
    EXPECT_EQ(above, (QList<qint64>{65536, 131072, 262144}));
}

// The language models' screen over a real manager whose hub is a loopback server.
struct LanguageScreen : local::test::AdapterFixture {
    test::ScriptedServer hub;
    // This is the machine the screen looks at. The device inherited from the base fixture is a
    // different object, and changing that one has no effect on the verdicts here.
    std::shared_ptr<local::test::FixedDevice> fixed = std::make_shared<local::test::FixedDevice>();
    std::unique_ptr<LocalModelsViewModel> screen;
    // The testers check the models' signals and indexes at every change while the tests run. They
    // are declared after the screen, so they are destroyed before the models they watch.
    std::unique_ptr<QAbstractItemModelTester> downloadedTester, catalogueTester;

    LanguageScreen()
        : AdapterFixture({local::test::testEntry("tiny", "tiny.gguf"),
                          local::test::testEntry("coder", "coder.gguf", LocalModelEntry::ModelCategory::coding)}) {
        // Set before the screen is made; its hub message names this address, and downloads go to
        // the loopback server through it.
        defaults->setValue(local::LocalModelCatalog::hubAddressKey, hub.url(QString()));
        fixed->physical = 16 * GiB;
        screen = std::make_unique<LocalModelsViewModel>(LocalModelsViewModel::Services{manager, fixed});
        downloadedTester = std::make_unique<QAbstractItemModelTester>(screen->downloaded());
        catalogueTester = std::make_unique<QAbstractItemModelTester>(screen->catalogue());
    }
    // One value per row, section headings included, with an empty text where a row lacks the role.
    // This makes the order of rows easy to compare.
    QStringList column(const char *role) const {
        QStringList out;
        for (const auto &row : screen->catalogue()->rows()) out << row.value(QString::fromLatin1(role)).toString();
        return out;
    }
    // Returns an empty map when no such card exists, which tests use to check that a card has
    // gone.
    QVariantMap card(const QString &id) const {
        for (const auto &row : screen->catalogue()->rows())
            if (row.value("kind") == "card" && row.value("id") == id) return row;
        return {};
    }
    // File sizes are worked out in the background, so checks on disk usage have to wait for this.
    bool measured() { return test::runUntil([&] { return !screen->isMeasuring(); }); }
};

// With no filter, the rows are a heading followed by its cards for each category that has models.
// A card repeats the title of its category, which is why each title appears twice.
TEST(LocalModelsScreen, SummarySectionsAndChips) {
    LanguageScreen s;
    EXPECT_EQ(s.screen->summaryText(), "0 of 2");
    EXPECT_EQ(s.screen->downloaded()->count(), 0);
    EXPECT_EQ(s.column("title"), (QStringList{"Lightweight", "Lightweight", "Coding", "Coding"}));
    EXPECT_EQ(s.column("kind"), (QStringList{"section", "card", "section", "card"}));
    EXPECT_EQ(s.card("tiny").value("verdictLabel"), "Compatible with this device");
    EXPECT_EQ(s.screen->chips().at(5).toMap().value("label"), QString::fromUtf8("📦 Custom"));
    EXPECT_EQ(s.screen->chips().at(2).toMap().value("emoji"), QString::fromUtf8("⚖️"));

    s.screen->selectCategory("Coding");
    s.screen->selectCategory("Coding");  // pressed again: still chosen
    EXPECT_EQ(s.screen->selectedCategory(), "Coding");
    // The filter keeps the heading of the chosen category and drops the rows of the others.
    EXPECT_EQ(s.column("id"), (QStringList{"section-Coding", "coder"}));
    EXPECT_TRUE(s.screen->chips().at(4).toMap().value("selected").toBool());
    s.screen->selectCategory("Custom");  // nothing of that kind yet: no section, no placeholder
    EXPECT_TRUE(s.column("id").isEmpty());
    // An empty name removes the filter and brings back both headings and both cards.
    s.screen->selectCategory("");
    EXPECT_EQ(s.column("id").size(), 4);
}

// Progress reports come often, so they must change the card in place. A model reset would make the
// view rebuild its rows each time.
TEST(LocalModelsScreen, AProgressReportChangesOneRowClamped) {
    LanguageScreen s;
    QSignalSpy resets(s.screen->catalogue(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(s.screen->catalogue(), &QAbstractItemModel::dataChanged);
    // The rows are two headings and two cards, which puts coder in the last one. The position is
    // found once, as progress must not move the card.
    const int row = int(s.column("id").indexOf("coder"));
    for (const auto &[fraction, percent] : std::vector<std::pair<double, QString>>{{0, "0%"}, {0.5, "50%"}, {0.999, "99%"}, {1.34, "100%"}}) {
        s.manager->setDownloadState("coder", LocalModelDownloadState::downloading(fraction));
        EXPECT_EQ(s.card("coder").value("percent"), percent);
    }
    // The last report was 1.34, so the bar has to stop at full.
    EXPECT_DOUBLE_EQ(s.card("coder").value("fill").toDouble(), 1.0);
    EXPECT_EQ(resets.size(), 0);
    // Four reports give four changes. The first counts as well, because it moves the card from not
    // downloaded to downloading at 0%.
    ASSERT_EQ(changes.size(), 4);
    for (const auto &change : changes) {
        // Both corners of the changed range must lie on the same row, so no other card is redrawn.
        EXPECT_EQ(change.at(0).toModelIndex().row(), row);
        EXPECT_EQ(change.at(1).toModelIndex().row(), row);
    }
}

TEST(LocalModelsScreen, ContextSizesAndTheTrainedLengthOfADownloadedFile) {
    LanguageScreen s;
    {
        // The inner block closes the file, which puts the header on disk before the manager looks
        // for it.
        QFile f(s.modelPath("tiny.gguf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(local::test::ggufWithNumbers("llama", {{"context_length", 16384}}));
    }
    s.manager->refreshDownloadStates();
    ASSERT_TRUE(s.measured());
    ASSERT_EQ(s.screen->downloaded()->count(), 1);
    // Reads the row anew at each call and returns a copy, so the checks after a change see the
    // current values.
    const auto row = [&] { return s.screen->downloaded()->rows().front(); };
    // No size was stored for this model, so the label shows the default.
    EXPECT_EQ(row().value("contextLabel"), "8K");
    EXPECT_EQ(row().value("parameterCount"), "");
    EXPECT_EQ(s.screen->summaryText(), "1 of 2");
    EXPECT_EQ(s.screen->diskUsage(), local::ByteCountFormat::file(QFileInfo(s.modelPath("tiny.gguf")).size()));
    QStringList marked;
    for (const auto &item : s.screen->contextMenu("tiny"))
        if (item.toMap().value("aboveTrained").toBool()) marked << item.toMap().value("label").toString();
    // The file says 16384, so the sizes from 32K up are marked.
    EXPECT_EQ(marked, (QStringList{"32K", "64K", "128K", "256K"}));

    QSignalSpy resets(s.screen->downloaded(), &QAbstractItemModel::modelReset);
    s.screen->setContextSize("tiny", 32768);
    EXPECT_EQ(row().value("contextLabel"), "32K");
    const auto menu = s.screen->contextMenu("tiny");
    // Entry 6 is 512 times 2 to the sixth, or 32768, and entry 4 is 8192. The tick has moved to
    // the new size and the old one can be chosen again.
    EXPECT_TRUE(menu.at(6).toMap().value("checked").toBool());
    EXPECT_FALSE(menu.at(6).toMap().value("enabled").toBool());
    EXPECT_TRUE(menu.at(4).toMap().value("enabled").toBool());
    EXPECT_EQ(s.screen->resetTitle("tiny"), "Reset to Default (8K)");
    s.screen->resetContextSize("tiny");
    EXPECT_EQ(row().value("contextLabel"), "8K");
    // Changing and resetting the size both update the row in place.
    EXPECT_EQ(resets.size(), 0);
}

// Follows a custom model from a refused name through an accepted one and a failed download to its
// removal.
TEST(LocalModelsScreen, TheHubAlertRefusesUnsafeNamesAndAddsACustomCardThatDownloads) {
    LanguageScreen s;
    EXPECT_TRUE(s.screen->hubMessage().startsWith("Go to " + s.hub.url(QString()) + ", find a GGUF model"));
    // A repository must have the form owner/name. This one would climb out of a folder if it were
    // used as part of a path.
    s.screen->setRepository("../x");
    s.screen->setFileName("m.gguf");
    EXPECT_FALSE(s.screen->addFromHub());
    EXPECT_TRUE(s.screen->showingError());
    EXPECT_EQ(s.screen->errorTitle(), "Import Error");
    EXPECT_EQ(s.screen->errorMessage(), "Enter the repository as owner/name, using letters, digits, \"-\", \"_\" and \".\".");
    EXPECT_EQ(s.screen->repository(), "../x");  // kept for another try
    // The refusal comes before anything is stored, so no half-made entry is left in the catalogue.
    EXPECT_TRUE(s.catalog->customModels().empty());
    s.screen->dismissError();
    EXPECT_FALSE(s.screen->showingError());

    s.screen->setFileName("");
    EXPECT_FALSE(s.screen->canDownloadFromHub());
    s.screen->setRepository("someone/missing");
    s.screen->setFileName(" ");  // blanks count as filled
    EXPECT_TRUE(s.screen->canDownloadFromHub());
    s.screen->setFileName("Missing-Q4.gguf");
    // The answer is queued before the model is added, because adding starts the download.
    s.hub.enqueue(Reply::text(404, "Entry not found"));
    ASSERT_TRUE(s.screen->addFromHub());
    // Accepted input is cleared, while refused input was kept above.
    EXPECT_EQ(s.screen->repository(), "");
    EXPECT_EQ(s.screen->fileName(), "");
    // The id is made when the model is added, so the test has to ask the catalogue for it.
    const QString id = s.catalog->customModels().front().id;
    EXPECT_EQ(s.card(id).value("state"), "downloading");
    EXPECT_EQ(s.card(id).value("title"), "Custom");
    EXPECT_EQ(s.card(id).value("parameterCount"), "?");
    EXPECT_EQ(s.card(id).value("ramText"), "");  // no memory chip and no verdict for a custom model
    EXPECT_EQ(s.card(id).value("verdictLabel"), "");
    // A custom model counts towards the total: two standard models and this one.
    EXPECT_EQ(s.screen->summaryText(), "0 of 3");
    // The request runs in the background; the state changes when the server's 404 has come back.
    ASSERT_TRUE(test::runUntil([&] { return s.card(id).value("state") == "error"; }, std::chrono::seconds(20)));
    EXPECT_EQ(s.card(id).value("message"), s.manager->state(id).error);
    EXPECT_FALSE(s.card(id).value("message").toString().isEmpty());
    // Removing a custom model takes its entry out of the catalogue as well, so both the card and
    // its place in the total disappear.
    s.screen->remove(id);
    EXPECT_TRUE(s.card(id).isEmpty());
    EXPECT_EQ(s.screen->summaryText(), "0 of 2");
}

// A ZIP of an image model folder with its five parts.
QByteArray modelArchive() {
    // The archive is written to a file and read back whole, since the folder is deleted on return.
    // An empty result means that the file could not be opened.
    QTemporaryDir dir;
    const QString path = dir.filePath("m.zip");
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    for (const char *name : {"unet/config.json", "text_encoder/config.json", "vae/config.json", "tokenizer/vocab.json",
                             "tokenizer/merges.txt"}) {
        archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size belongs in the header, so it must be set before the header is written. With
        // five files of 2 bytes, the unpacked model takes 10 bytes, the figure the download test
        // expects.
        archive_entry_set_size(e, 2);
        archive_write_header(a, e);
        archive_write_data(a, "{}", 2);
        archive_entry_free(e);
    }
    // Closing writes the directory at the end of the ZIP, without which the archive cannot be
    // read. It has to come before the file is read back.
    archive_write_close(a);
    archive_write_free(a);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The archive name follows from the id, so sd-light is fetched as sd-light.zip.
imagegen::ImageModelEntry imageEntry(const QString &id, imagegen::ImageModelEntry::ModelCategory category) {
    imagegen::ImageModelEntry e;
    e.id = id;
    e.name = id + " model";
    e.huggingFaceRepo = "org/" + id;
    e.archiveFileName = id + ".zip";
    e.quantization = "FP16";
    e.ramRequired = "6 GB";
    e.description = "A test model.";
    e.category = category;
    return e;
}

struct ImageScreen {
    QTemporaryDir dir;
    test::ScriptedServer hub;
    std::shared_ptr<local::test::FixedDevice> fixed = std::make_shared<local::test::FixedDevice>();
    std::shared_ptr<imagegen::LocalImageModelManager> manager;
    std::unique_ptr<LocalImageModelsViewModel> screen;
    std::unique_ptr<QAbstractItemModelTester> readyTester, catalogueTester;

    ImageScreen() {
        auto heavy = imageEntry("sd-heavy", imagegen::ImageModelEntry::ModelCategory::heavy);
        // This number takes the place of the "6 GB" text when the need is judged. At 20 GiB the
        // model does not fit the 16 GiB machine, while sd-light does.
        heavy.minRAMBytesOverride = 20 * GiB;
        heavy.attributionNote = QStringLiteral("Made by someone.");
        // The address is passed without its final slash, which chopped removes.
        manager = std::make_shared<imagegen::LocalImageModelManager>(
            dir.filePath("images"), QList<imagegen::ImageModelEntry>{imageEntry("sd-light", imagegen::ImageModelEntry::ModelCategory::light), heavy},
            std::make_shared<network::CurlTransport>(), hub.url("/").chopped(1));
        fixed->physical = 16 * GiB;
        screen = std::make_unique<LocalImageModelsViewModel>(LocalImageModelsViewModel::Services{manager, fixed});
        readyTester = std::make_unique<QAbstractItemModelTester>(screen->ready());
        catalogueTester = std::make_unique<QAbstractItemModelTester>(screen->catalogue());
    }
    QVariantMap card(const QString &id) const {
        for (const auto &row : screen->catalogue()->rows())
            if (row.value("kind") == "card" && row.value("id") == id) return row;
        return {};
    }
    // True once the download is over and the sizes are measured, whether it succeeded or failed,
    // so the caller has to check the state afterwards.
    bool settled(const QString &id) {
        return test::runUntil([&] { return !manager->isDownloading(id) && !screen->isMeasuring(); }, std::chrono::seconds(30));
    }
};

// Takes one model through download, removal, a failed attempt and a retry, reading what the user
// would see at each step.
TEST(LocalImageModelsScreen, ADownloadGoesThroughItsStatesAndADeleteBringsDownloadBack) {
    ImageScreen s;
    EXPECT_EQ(s.screen->summaryText(), "0 of 2");
    EXPECT_EQ(s.card("sd-heavy").value("verdictLabel"), "Not enough memory on this device");  // by its own need
    EXPECT_EQ(s.card("sd-heavy").value("attribution"), "Made by someone.");
    EXPECT_EQ(s.card("sd-light").value("attribution"), "");
    QStringList seen;
    // Notes a state only when it differs from the last one noted, so the many progress reports of
    // one phase count once.
    QObject::connect(s.screen->catalogue(), &QAbstractItemModel::dataChanged, [&] {
        const QString state = s.card("sd-light").value("state").toString();
        if (seen.isEmpty() || seen.back() != state) seen << state;
    });
    const QByteArray archive = modelArchive();
    Reply reply = Reply::closeDelimitedHead(200, {{"Content-Length", QByteArray::number(archive.size())}});
    // Sending 200 bytes at a time with a pause between stretches the transfer, so that the
    // downloading state can be observed before the data is complete.
    for (qsizetype at = 0; at < archive.size(); at += 200) reply.raw(archive.mid(at, 200)).pause(std::chrono::milliseconds(20));
    s.hub.enqueue(reply.close());
    s.screen->download("sd-light");
    ASSERT_TRUE(s.settled("sd-light"));
    EXPECT_EQ(seen, (QStringList{"downloading", "extracting", "downloaded"})) << seen.join(' ').toStdString();
    ASSERT_EQ(s.screen->ready()->count(), 1);
    EXPECT_EQ(s.screen->ready()->rows().front().value("resolution"), QString::fromUtf8("512×512"));
    // 10 is the unpacked size, five files of two bytes each, and not the size of the archive.
    EXPECT_EQ(s.screen->ready()->rows().front().value("sizeText"), local::ByteCountFormat::file(10));
    EXPECT_EQ(s.screen->diskUsage(), local::ByteCountFormat::file(10));
    EXPECT_EQ(s.screen->summaryText(), "1 of 2");

    s.screen->remove("sd-light");
    EXPECT_EQ(s.card("sd-light").value("state"), "notDownloaded");
    EXPECT_EQ(s.screen->ready()->count(), 0);
    // The card changes at once, but the disk usage is measured again in the background and has to
    // be awaited.
    ASSERT_TRUE(s.settled("sd-light"));
    EXPECT_EQ(s.screen->diskUsage(), local::ByteCountFormat::file(0));

    s.hub.enqueue(Reply::text(500, "no"));
    s.screen->download("sd-light");
    ASSERT_TRUE(s.settled("sd-light"));
    EXPECT_EQ(s.card("sd-light").value("state"), "error");
    EXPECT_TRUE(s.card("sd-light").value("message").toString().startsWith("Download failed with HTTP "));
    // Retry fetches it again.
    s.hub.enqueue(Reply::text(200, archive));
    // The same call serves as the retry: an earlier error does not block a new download.
    s.screen->download("sd-light");
    ASSERT_TRUE(s.settled("sd-light"));
    EXPECT_EQ(s.card("sd-light").value("state"), "downloaded");
    EXPECT_EQ(s.screen->ready()->count(), 1);
}

// An imported model joins the ready list but not the catalogue. It counts in the first number of
// the summary, while the second stays at the two catalogue models.
TEST(LocalImageModelsScreen, AnImportedModelIsReadyButNeverACard) {
    ImageScreen s;
    const QString folder = s.dir.filePath("bundle");
    for (const char *name : {"unet/config.json", "text_encoder/config.json", "vae/config.json", "tokenizer/vocab.json",
                             "tokenizer/merges.txt"}) {
        // The parts lie in subfolders, and QFile does not create folders by itself.
        QDir().mkpath(QFileInfo(folder + "/" + name).absolutePath());
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const auto imported = test::await(s.manager->importCustomModel(folder, QStringLiteral("Mine")));
    // The ready list follows the import through the event loop, so both the new row and its
    // measured size are awaited.
    ASSERT_TRUE(test::runUntil([&] { return s.screen->ready()->count() == 1 && !s.screen->isMeasuring(); }));
    EXPECT_EQ(s.screen->summaryText(), "1 of 2");
    EXPECT_TRUE(s.card(imported.id).isEmpty());
    s.screen->selectCategory("Medium");  // no catalogue model of that weight: no section
    EXPECT_EQ(s.screen->catalogue()->count(), 0);
    s.screen->selectCategory("Heavy");
    // Choosing the same category twice keeps it chosen and does not switch the filter off.
    s.screen->selectCategory("Heavy");
    EXPECT_EQ(s.screen->selectedCategory(), "Heavy");
    // One heading and one card.
    EXPECT_EQ(s.screen->catalogue()->count(), 2);
    s.screen->remove(imported.id);
    EXPECT_EQ(s.screen->ready()->count(), 0);
    EXPECT_EQ(s.screen->summaryText(), "0 of 2");
}

// Both screens offscreen, light and dark, for a person to look at.
class ScreenPictures : public ::testing::Test {
protected:
    // The theme and the design are installed before any QML is loaded, since the screens refer to
    // them while they are being created.
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(720, 1000);
    }
    void load(const QString &file, QObject *screen) {
        // Initial properties are applied when the root object is created, so they must be set
        // before the source.
        view.setInitialProperties({{"screen", QVariant::fromValue(screen)}});
        view.setSource(QUrl("qrc:/qt/qml/Pellix/LocalModels/qml/" + file));
        ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
        view.show();
    }
    void save(const QString &name) {
        // The pictures go to the folder in the first variable, else to the data root, else to the
        // system's temporary folder.
        const QString folder = qEnvironmentVariable("PELLIX_LOCALMODELS_SHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        // The wait keeps the event loop running, so changes made just before are drawn and short
        // transitions can end.
        QTest::qWait(350);
        // The grab is finished later by the renderer. The result must be kept until its image is
        // filled, which is what the wait below looks for.
        auto grab = view.rootObject()->grabToImage();
        ASSERT_TRUE(grab);
        ASSERT_TRUE(test::runUntil([&] { return !grab->image().isNull(); }));
        EXPECT_TRUE(grab->saveToFile(QDir(folder).filePath(name)));
    }
    // Declared before the view and so destroyed after it: the QML objects may use the theme until
    // the view is gone.
    design::PelTheme theme{nullptr, nullptr};
    QQuickView view;
};

// Both passes use the same screens and managers, so each pass must undo what it changed, or the
// second would not start from the empty state.
TEST_F(ScreenPictures, BothScreensInEachStateLightAndDark) {
    LanguageScreen language;
    ImageScreen images;
    for (const QString scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(scheme);
        // Puts both models back to not downloaded, because the previous pass left coder failed and
        // sd-light downloaded.
        language.manager->setDownloadState("coder", LocalModelDownloadState::notDownloaded());
        images.manager->setState("sd-light", {});
        load("LocalModelsScreen.qml", language.screen.get());
        save("localmodels-empty-" + scheme + ".png");
        EXPECT_FALSE(test::findItem(view.rootObject(), "ready-to-use")->isVisible());
        language.manager->setDownloadState("coder", LocalModelDownloadState::downloading(0.42));
        save("localmodels-downloading-" + scheme + ".png");
        EXPECT_EQ(test::findItem(test::findItem(view.rootObject(), "model-card-coder"), "progress-percent")->property("text").toString(), "42%");
        // The message contains a tag, so the picture shows whether the card treats such text as
        // plain text or as markup.
        language.manager->setDownloadState("coder", LocalModelDownloadState::failed("Download failed with HTTP 404. <img src=x>"));
        save("localmodels-failed-" + scheme + ".png");
        // A file on disk and a refresh are what make the model ready; the section of ready models
        // becomes visible through them.
        local::test::writeMinimalGGUF(language.modelPath("tiny.gguf"));
        language.manager->refreshDownloadStates();
        ASSERT_TRUE(language.measured());
        save("localmodels-ready-" + scheme + ".png");
        EXPECT_TRUE(test::findItem(view.rootObject(), "ready-to-use")->isVisible());
        // The context menu opened from the row: its heading, ten sizes, a divider and the reset.
        QQuickItem *capsule = test::findItem(view.rootObject(), "context-menu-tiny");
        ASSERT_TRUE(capsule);
        // The click needs window coordinates, so the middle of the capsule is mapped from its own
        // coordinates to the scene.
        QTest::mouseClick(&view, Qt::LeftButton, {}, capsule->mapToScene(QPointF(capsule->width() / 2, capsule->height() / 2)).toPoint());
        // Looked up as a plain QObject, because a popup menu is not itself an item in the visual
        // tree.
        auto *menu = view.rootObject()->findChild<QObject *>("context-window-menu");
        ASSERT_TRUE(menu);
        ASSERT_TRUE(test::runUntil([&] { return menu->property("opened").toBool(); }));
        EXPECT_EQ(menu->property("count").toInt(), 13);
        QTest::qWait(350);
        // The whole window is grabbed here. The menu is drawn in a layer above the root item, so a
        // grab of the root alone would miss it.
        EXPECT_TRUE(view.grabWindow().save(QDir(qEnvironmentVariable("PELLIX_LOCALMODELS_SHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT"))).filePath("localmodels-context-menu-" + scheme + ".png")));
        QMetaObject::invokeMethod(menu, "close");
        // The hub sheet with its message, then the alert of a refused repository.
        test::findItem(view.rootObject(), "add-custom-model-sheet")->setVisible(true);
        save("localmodels-hub-sheet-" + scheme + ".png");
        EXPECT_TRUE(test::findItem(view.rootObject(), "hub-message")->property("text").toString().contains(language.hub.url(QString())));
        test::findItem(view.rootObject(), "add-custom-model-sheet")->setVisible(false);
        language.screen->setRepository("../x");
        language.screen->setFileName("x.gguf");
        // Uses the same kind of refused name as the hub test to bring up the alert without any
        // request to the server.
        EXPECT_FALSE(language.screen->addFromHub());
        save("localmodels-import-error-" + scheme + ".png");
        EXPECT_TRUE(test::findItem(view.rootObject(), "import-error-alert")->isVisible());
        // The alert is closed and the file removed, so that the next pass finds the language
        // screen empty again.
        language.screen->dismissError();
        QFile::remove(language.modelPath("tiny.gguf"));
        language.manager->refreshDownloadStates();

        load("LocalImageModelsScreen.qml", images.screen.get());
        save("localimagemodels-empty-" + scheme + ".png");
        // The states of the image model are set directly as kind, fraction and message. Nothing is
        // fetched or unpacked for these pictures.
        images.manager->setState("sd-light", {imagegen::LocalImageModelDownloadState::Kind::downloading, 0.7, {}});
        save("localimagemodels-downloading-" + scheme + ".png");
        images.manager->setState("sd-light", {imagegen::LocalImageModelDownloadState::Kind::error, 0, "Download failed with HTTP 500."});
        save("localimagemodels-failed-" + scheme + ".png");
        images.manager->setState("sd-light", {imagegen::LocalImageModelDownloadState::Kind::downloaded, 0, {}});
        save("localimagemodels-ready-" + scheme + ".png");
    }
}

}  // namespace
