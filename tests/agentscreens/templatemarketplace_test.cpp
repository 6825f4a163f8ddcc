/*
 * Drives the template marketplace through its view model: filtering the catalogue, turning a
 * template into a stored agent, and recovering from a refused save. The tests read the list by
 * role name and then look in the store context, since the "isAdded" mark and the stored agents
 * must agree. An agent is tied to its template by name alone, which is why renaming one makes its
 * template available again. A final check ties each template's symbol to the icon font.
 */
#include "Pellix_Mac/agentscreens/templatemarketplace.h"
#include "agentscreens/rolecolumn.h"
#include "app/shellfixture.h"
#include "design/pelsymbols.h"
#include "providerdefaults/modeldefaults.h"
#include "store/storeerrors.h"

#include <QAbstractItemModelTester>

using namespace pellix;
using namespace pellix::shelltest;
using agentscreens::TemplateMarketplaceViewModel;

namespace {

class MarketplaceTest : public ShellFixture {
protected:
    agentscreens::MarketplaceServices services() {
        agentscreens::MarketplaceServices s;
        s.context = context.get();
        s.storeWatch = watch.get();
        // Reads failSaves at each call, so a test can refuse one add and allow the next on the
        // same view model. A refusal leaves the context as it was, pending inserts included.
        s.saveStore = [this]() -> std::expected<void, store::StoreError> {
            if (failSaves) return std::unexpected(store::StoreError{store::StoreError::Code::saveFailed, "disk full"});
            return context->save();
        };
        return s;
    }
    static QStringList names(const TemplateMarketplaceViewModel &m) { return column(m, "name"); }
    // This member hides the free function of the same name inside the class, so the call below has
    // to be qualified.
    static QStringList column(const TemplateMarketplaceViewModel &m, const char *role) {
        return agentscreenstest::column(m.templatesModel(), role);
    }
    // Pairs two roles by row position, so it finds only templates that the current filter shows.
    // For a name not in the list indexOf gives -1, and value(-1) gives an empty id.
    static QString idOf(const TemplateMarketplaceViewModel &m, const QString &name) {
        const auto all = names(m);
        return column(m, "templateId").value(all.indexOf(name));
    }
    // Returns every match rather than the first, so that the tests can count duplicates.
    std::vector<std::shared_ptr<store::AgentProfile>> agentsNamed(const QString &name) {
        std::vector<std::shared_ptr<store::AgentProfile>> out;
        const auto agents = context->fetch(store::FetchDescriptor<store::AgentProfile>());
        for (const auto &a : *agents)
            if (a->name() == name) out.push_back(a);
        return out;
    }
    bool failSaves = false;
};

}  // namespace

TEST_F(MarketplaceTest, SearchAndCategoryNarrowTheCatalogue) {
    TemplateMarketplaceViewModel market(services());
    QAbstractItemModelTester tester(market.templatesModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Six templates give five categories: the two Development ones share an entry, and the list is
    // alphabetical.
    EXPECT_EQ(market.categories(), (QStringList{"Analysis", "Creative", "Design", "Development", "Product"}));
    // An empty search or category does not filter, and when both are set a template must pass
    // both. "PLATFORM dev" finds the Senior iOS Developer, whose name lacks that phrase, so the
    // search covers more than names.
    const struct {
        const char *search, *category;
        QStringList expected;
    } table[] = {
        {"", "", {"Senior iOS Developer", "Code Reviewer", "Product Manager", "UI/UX Designer", "Creative Writer", "Data Analyst"}},
        {"data", "", {"Data Analyst"}},
        {"PLATFORM dev", "", {"Senior iOS Developer"}},
        {"", "Development", {"Senior iOS Developer", "Code Reviewer"}},
        {"review", "Development", {"Code Reviewer"}},
        {"zzz", "", {}},
    };
    // One view model serves all rows, so each row also checks that the previous filters are fully
    // replaced.
    for (const auto &row : table) {
        market.setSearchText(QString::fromUtf8(row.search));
        market.selectCategory(QString::fromUtf8(row.category));
        EXPECT_EQ(names(market), row.expected) << row.search << " / " << row.category;
    }
    market.setSearchText(QString());
    market.selectCategory(QStringLiteral("Design"));
    market.selectCategory(QStringLiteral("Design"));
    EXPECT_EQ(market.selectedCategory(), "Design") << "a chip is no toggle";
}

TEST_F(MarketplaceTest, AddMakesOneAgentPerNameUntilItIsRenamed) {
    TemplateMarketplaceViewModel market(services());
    const QString reviewer = idOf(market, QStringLiteral("Code Reviewer"));
    market.add(reviewer);
    auto made = agentsNamed(QStringLiteral("Code Reviewer"));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->providerId(), "openai");
    EXPECT_EQ(made[0]->model(), providers::ModelDefaults::openAI);
    EXPECT_EQ(made[0]->avatarSystemImage(), "checkmark.seal.fill");
    EXPECT_EQ(made[0]->themeColorHex(), "#34C759");
    // Unset, which is different from a stored false.
    EXPECT_FALSE(made[0]->useTools().has_value());
    EXPECT_EQ(column(market, "isAdded").value(names(market).indexOf("Code Reviewer")), "true");

    market.add(reviewer);
    EXPECT_EQ(agentsNamed(QStringLiteral("Code Reviewer")).size(), 1u) << "a second Add makes nothing";

    // Renamed behind the view model's back, hence the reload() before the mark is read again.
    made[0]->setName(QStringLiteral("My Reviewer"));
    ASSERT_TRUE(context->save().has_value());
    market.reload();
    EXPECT_EQ(column(market, "isAdded").value(names(market).indexOf("Code Reviewer")), "false");
    // With the name free again, the same template makes a second agent, and the renamed one is
    // left alone.
    market.add(reviewer);
    EXPECT_EQ(agentsNamed(QStringLiteral("Code Reviewer")).size(), 1u);
    EXPECT_EQ(agentsNamed(QStringLiteral("My Reviewer")).size(), 1u);
}

TEST_F(MarketplaceTest, ARefusedSaveShowsWhyAndLeavesNoAgent) {
    TemplateMarketplaceViewModel market(services());
    failSaves = true;
    market.add(idOf(market, QStringLiteral("Data Analyst")));
    EXPECT_FALSE(market.errorText().isEmpty());
    EXPECT_EQ(column(market, "isAdded").value(names(market).indexOf("Data Analyst")), "false");
    failSaves = false;
    // Saves past the failing hook. An agent still pending after the refusal would be written here
    // and found by the next line.
    ASSERT_TRUE(context->save().has_value());
    EXPECT_TRUE(agentsNamed(QStringLiteral("Data Analyst")).empty()) << "the refused agent stayed pending";
    // The same template can be added once saving works, and that success also clears the earlier
    // error text.
    market.add(idOf(market, QStringLiteral("Data Analyst")));
    EXPECT_TRUE(market.errorText().isEmpty());
    EXPECT_EQ(agentsNamed(QStringLiteral("Data Analyst")).size(), 1u);
}

// The templates' symbols are named in the catalogue, not in QML: each needs a glyph of its own.
TEST(MarketplaceSymbols, EveryTemplateSymbolHasAGlyph) {
    // EXPECT rather than ASSERT, so one run names every symbol that is missing.
    for (const auto &t : store::AgentTemplate::predefined())
        EXPECT_TRUE(design::PelSymbols::contains(t.avatarSystemImage)) << t.avatarSystemImage.toStdString();
}
