/*
 * Drives the picker sheet and the edit-message sheet without a visible window, through their
 * methods, row models and signals. A picker test opens a sheet on one provider, feeds it models, a
 * query or download states, then reads the rows and texts it would show. Choices leave the sheet
 * only as signals, so spies tell a real choice from a click that merely explains something or
 * opens the download catalogue. The last test puts the real download manager in place of the
 * in-memory one, to show that its states reach the same rows.
 */
#include "chatviews/editmessagesheet.h"
#include "chatviews/modelpickersheet.h"
#include "platform/defaults.h"

#include <QDir>
#include <QTemporaryDir>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix::chatviews;
using Group = ModelPickerProvider::Group;

namespace {

// Sets just the fields the rows are checked for; the others keep their defaults.
LocalModelEntry entry(const char *id, const char *name, qint64 size) {
    LocalModelEntry e;
    e.id = QString::fromLatin1(id);
    e.name = QString::fromLatin1(name);
    e.sizeBytes = size;
    return e;
}

// Member order matters here. The sheet holds a pointer to local and the testers watch the sheet's
// models, so testers are destroyed first, then the sheet, then local.
struct PickerFixture : ::testing::Test {
    InMemoryLocalModelDownloads local{{entry("qwen", "Qwen 2.5", 4'700'000'000), entry("llama", "Llama 3.2", 2'000'000'000)},
                                      {entry("mine", "My model", 512'000)}};
    // Two providers are both called "OpenAI" but differ in id and group, so a row can't be
    // identified by its name alone.
    std::vector<ModelPickerProvider> providers{
        {QStringLiteral("apple"), QStringLiteral("Apple Intelligence"), QStringLiteral("apple.logo"), Group::OnDevice},
        {QStringLiteral("local"), QStringLiteral("On-device models"), QStringLiteral("cpu"), Group::OnDevice},
        {QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("sparkles"), Group::Yours},
        {QStringLiteral("srv"), QStringLiteral("OpenAI"), QStringLiteral("globe"), Group::Servers}};
    std::unique_ptr<ModelPickerSheet> sheet;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // What the sheet reads for the system model; Linux has none.
    AppleIntelligenceStatus apple = pellix::store::AppleIntelligence::current();
    // Reads the apple member at each call instead of copying it, so a test can change the status
    // and have the open sheet look again with checkApple.
    pellix::store::AppleIntelligence::StatusSource appleStatus = [this] { return apple; };

    void open(const QString &provider, std::optional<QString> model = std::nullopt) {
        sheet = std::make_unique<ModelPickerSheet>(providers, provider, model, &local, appleStatus);
        // In Fatal mode the tester aborts as soon as a model breaks the item model rules, for
        // example with a wrong row count or a missing insert signal. Every change a test makes is
        // therefore checked for this too.
        for (auto *m : {sheet->providerRows(), sheet->modelRows(), sheet->catalogRows()})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                m, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }
    // Values are compared as text, so a boolean field comes out as "true" or "false".
    QStringList column(RowsModel *m, const char *field) {
        QStringList out;
        for (const auto &r : m->rows()) out.append(r.value(QString::fromLatin1(field)).toString());
        return out;
    }
};

}  // namespace

TEST_F(PickerFixture, OpensOnTheChatsProviderAndSearchesModelsAndProviders) {
    open(QStringLiteral("openai"), QStringLiteral("gpt-5"));
    EXPECT_EQ(sheet->modelsHeader(), QStringLiteral("Models \u00B7 OpenAI"));
    sheet->setModels({QStringLiteral("gpt-5"), QStringLiteral("gpt-4.1"), QStringLiteral("o3")}, true);
    EXPECT_EQ(sheet->content(), QStringLiteral("loading"));  // loading wins over a model list
    sheet->setModels({QStringLiteral("gpt-5"), QStringLiteral("gpt-4.1"), QStringLiteral("o3")}, false);
    EXPECT_EQ(column(sheet->modelRows(), "selected"), (QStringList{"true", "false", "false"}));
    EXPECT_EQ(column(sheet->providerRows(), "section"),
              (QStringList{"On this device", "On this device", "Your providers", "Your servers"}));
    EXPECT_EQ(column(sheet->providerRows(), "selected"), (QStringList{"false", "false", "true", "false"}));

    // The query is in no model id but in two provider names, so the model pane reports no match
    // while the provider list still has rows. The two lists are filtered independently.
    sheet->setQuery(QStringLiteral("OpenAI"));
    EXPECT_EQ(sheet->content(), QStringLiteral("noMatch"));
    EXPECT_EQ(sheet->noMatchText(), QStringLiteral("No models match \"OpenAI\""));
    // Two providers of one name in different groups both stay, each under its own section.
    EXPECT_EQ(column(sheet->providerRows(), "id"), (QStringList{"openai", "srv"}));
    sheet->setQuery(QStringLiteral(" GPT "));
    EXPECT_EQ(column(sheet->modelRows(), "id"), (QStringList{"gpt-5", "gpt-4.1"}));

    QSignalSpy chosen(sheet.get(), &ModelPickerSheet::selectModelRequested);
    // The signal's first argument is the provider the sheet is open on, so the receiver learns
    // where the model belongs and not just its id.
    sheet->selectModel(QStringLiteral("gpt-4.1"));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("openai"));

    // A chat may name a provider that is not in the list. The header then falls back to the word
    // "Provider" and the pane is empty.
    ModelPickerSheet unknown(providers, QStringLiteral("nowhere"), std::nullopt, &local, appleStatus);
    EXPECT_EQ(unknown.modelsHeader(), QStringLiteral("Models \u00B7 Provider"));
    EXPECT_EQ(unknown.content(), QStringLiteral("empty"));
}

TEST_F(PickerFixture, AppleIsExplainedAndNeverChosenWhileUnavailable) {
    open(QStringLiteral("openai"));
    QSignalSpy chosen(sheet.get(), &ModelPickerSheet::selectProviderRequested);
    EXPECT_EQ(sheet->providerRows()->rows()[0].value(QStringLiteral("ready")), false);
    // An unavailable provider can still be clicked. That changes the pane to the explanation but
    // must emit nothing, or the chat would switch to a provider that can't answer.
    sheet->selectProvider(QStringLiteral("apple"));
    EXPECT_EQ(sheet->content(), QStringLiteral("apple"));
    EXPECT_EQ(sheet->appleReason(), QStringLiteral("It runs only on another system. Choose another provider for this chat."));
    EXPECT_FALSE(sheet->showsOpenSettings());
    EXPECT_FALSE(sheet->showsCheckAgain()) << "nothing to check again on this computer";
    EXPECT_EQ(chosen.size(), 0);

    // With notEnabled the user can act on it, so both the settings button and the check button
    // appear, unlike in the first state.
    apple = AppleIntelligenceStatus::notEnabled;
    sheet->checkApple();
    EXPECT_TRUE(sheet->showsOpenSettings());
    EXPECT_TRUE(sheet->showsCheckAgain());
    apple = AppleIntelligenceStatus::available;
    sheet->checkApple();
    EXPECT_EQ(sheet->content(), QStringLiteral("empty"));  // ready: its model list
    // The same call that was swallowed above now emits, because the status has become available.
    sheet->selectProvider(QStringLiteral("apple"));
    EXPECT_EQ(chosen.size(), 1);
}

TEST_F(PickerFixture, OnDeviceCatalogueDownloadsAndChoosesByName) {
    open(QStringLiteral("openai"));
    QSignalSpy chosen(sheet.get(), &ModelPickerSheet::selectProviderRequested);
    EXPECT_EQ(sheet->providerRows()->rows()[1].value(QStringLiteral("subtitle")).toString(),
              QStringLiteral("No model downloaded yet. Click to choose one to download."));
    // With no model on disk, choosing the on-device provider opens the catalogue instead of
    // emitting a choice.
    sheet->selectProvider(QStringLiteral("local"));
    EXPECT_EQ(chosen.size(), 0);
    EXPECT_TRUE(sheet->localEmpty());
    EXPECT_TRUE(sheet->showsCatalogRows());
    // Sizes use decimal units: 4,700,000,000 bytes is 4.7 GB and 512,000 bytes is 512 KB. A whole
    // number loses its decimals, giving "2 GB".
    EXPECT_EQ(column(sheet->catalogRows(), "status"),
              (QStringList{"Not downloaded \u00B7 4.7 GB", "Not downloaded \u00B7 2 GB", "Not downloaded \u00B7 512 KB"}));

    sheet->download(QStringLiteral("qwen"));
    sheet->download(QStringLiteral("qwen"));  // already downloading: nothing more
    EXPECT_EQ(local.requested, QStringList{QStringLiteral("qwen")});
    // 0.125 is 12.5 percent and shows as 13, so the value is rounded and not cut off.
    local.setState(QStringLiteral("qwen"), LocalModelDownloadState::downloading(0.125));
    EXPECT_EQ(sheet->catalogRows()->rows()[0].value(QStringLiteral("status")).toString(),
              QStringLiteral("Downloading\u2026 13%"));
    // A failure keeps its row in the catalogue, with the reason in the status, and its control
    // becomes a retry.
    local.setState(QStringLiteral("llama"), LocalModelDownloadState::failed(QStringLiteral("disk full")));
    EXPECT_EQ(sheet->catalogRows()->rows()[1].value(QStringLiteral("status")).toString(),
              QStringLiteral("Download failed: disk full"));
    EXPECT_EQ(sheet->catalogRows()->rows()[1].value(QStringLiteral("control")).toString(), QStringLiteral("Retry"));

    // A finished download moves the model from the catalogue to the model rows. From then on the
    // provider counts as usable, which is why selecting it below does emit.
    local.setState(QStringLiteral("mine"), LocalModelDownloadState::downloaded());
    EXPECT_FALSE(sheet->localEmpty());
    EXPECT_EQ(column(sheet->modelRows(), "label"), QStringList{QStringLiteral("My model")});
    EXPECT_EQ(column(sheet->catalogRows(), "id"), (QStringList{"qwen", "llama"}));  // downloaded ones leave the catalogue
    EXPECT_EQ(sheet->catalogButtonTitle(), QStringLiteral("Download more models"));
    sheet->selectProvider(QStringLiteral("local"));
    ASSERT_EQ(chosen.size(), 1);

    QSignalSpy model(sheet.get(), &ModelPickerSheet::selectModelRequested);
    // The model is picked by its id, "mine", but the signal's second argument carries its name,
    // "My model".
    sheet->selectModel(QStringLiteral("mine"));
    ASSERT_EQ(model.size(), 1);
    EXPECT_EQ(model[0][1].toString(), QStringLiteral("My model"));
}

TEST_F(PickerFixture, ASingleSpaceOpensTheCatalogueWithoutFiltering) {
    open(QStringLiteral("local"));
    EXPECT_FALSE(sheet->showsCatalogRows());
    EXPECT_EQ(sheet->catalogButtonTitle(), QStringLiteral("Choose a model to download"));
    // The raw query is not empty, which is enough to open the catalogue, but it trims to nothing,
    // so all three entries stay.
    sheet->setQuery(QStringLiteral(" "));
    EXPECT_TRUE(sheet->showsCatalogRows());
    EXPECT_EQ(sheet->catalogRows()->count(), 3);
}

TEST(EditMessageSheet, SendsTheUntrimmedTextOnlyWhenThereIsSomething) {
    // The last case is a Unicode line separator followed by a next-line control character. Both
    // count as whitespace, so such a text is as blank as an empty one.
    for (const QString &blank : {QString(), QStringLiteral(" \t\n"), QString(QChar(0x2028)) + QChar(0x85)}) {
        EditMessageSheet sheet(blank);
        QSignalSpy sent(&sheet, &EditMessageSheet::sent);
        EXPECT_FALSE(sheet.canSend());
        sheet.send();
        EXPECT_EQ(sent.size(), 0);
    }
    EditMessageSheet sheet(QStringLiteral(" hello\n"));
    // Both signals write to one list, which proves their order: the text goes out before the sheet
    // asks to close. The text keeps its leading space and newline, as trimming only decides
    // whether there is anything to send.
    QStringList order;
    QObject::connect(&sheet, &EditMessageSheet::sent, [&](const QString &t) { order.append(t); });
    QObject::connect(&sheet, &EditMessageSheet::closeRequested, [&] { order.append(QStringLiteral("close")); });
    sheet.send();
    EXPECT_EQ(order, (QStringList{QStringLiteral(" hello\n"), QStringLiteral("close")}));
    // Cancelling adds a single entry to the two already there.
    sheet.cancel();
    EXPECT_EQ(order.size(), 3);
}

TEST(ManagerLocalModelDownloads, ReadsTheManagersCatalogueAndStates) {
    QTemporaryDir dir;
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    auto catalog = std::make_shared<pellix::local::LocalModelCatalog>(
        defaults, std::vector<LocalModelEntry>{entry("qwen", "Qwen 2.5", 4'700'000'000)});
    // All folders lie inside the temporary directory, so the real manager leaves nothing behind.
    // The options are moved into it and must not be used afterwards.
    pellix::local::LocalModelManager::Options o;
    o.catalog = catalog;
    o.modelsDirectory = dir.filePath(QStringLiteral("models"));
    o.legacyDirectory = dir.filePath(QStringLiteral("legacy"));
    o.temporaryDirectory = dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(o.temporaryDirectory);
    o.resumeStore = pellix::local::DownloadResumeStore(dir.filePath(QStringLiteral("resume")));
    auto manager = std::make_shared<pellix::local::LocalModelManager>(std::move(o));

    ManagerLocalModelDownloads downloads(manager);
    // The provider list is empty, yet availability can still be asked for "local", because that
    // answer comes from the downloads object.
    ModelPickerSheet sheet({}, QStringLiteral("local"), std::nullopt, &downloads, pellix::store::AppleIntelligence::current);
    ASSERT_EQ(downloads.standardModels().size(), 1u);
    EXPECT_EQ(sheet.availability(QStringLiteral("local")).kind, ProviderAvailability::Kind::needsDownload);
    // The state is set on the manager after the sheet was built, and both the provider subtitle
    // and the catalogue row must show it.
    manager->setDownloadState(QStringLiteral("qwen"), LocalModelDownloadState::downloading(0.5));
    EXPECT_EQ(sheet.availability(QStringLiteral("local")).subtitle(), QStringLiteral("Downloading\u2026 50%"));
    sheet.openCatalog();
    ASSERT_EQ(sheet.catalogRows()->count(), 1);
    EXPECT_EQ(sheet.catalogRows()->rows()[0].value(QStringLiteral("status")).toString(),
              QStringLiteral("Downloading\u2026 50%"));
}
