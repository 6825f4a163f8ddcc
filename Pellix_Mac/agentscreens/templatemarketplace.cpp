/*
 * Shows the predefined agent templates, narrowed by search text and category, and copies a chosen
 * one into the store as an agent profile. The filter setters, the store watch and add() all lead
 * to reload(), which rebuilds the rows and emits the one changed signal. A template counts as
 * added when a profile bears its name; no other link is kept, so renaming that profile makes the
 * template addable again.
 */
#include "Pellix_Mac/agentscreens/templatemarketplace.h"

#include "Pellix_Mac/shell/storewatch.h"
#include "providerdefaults/modeldefaults.h"
#include "store/agentprofile.h"
#include "store/modelcontext.h"
#include "text/searchfold.h"
#include "text/textutil.h"

#include <algorithm>

namespace pellix::agentscreens {

using store::AgentTemplate;

TemplateMarketplaceViewModel::TemplateMarketplaceViewModel(MarketplaceServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_templates(new AgentScreenRows<TemplateRow>(
          {{"name", [](const TemplateRow &r) { return QVariant(r.entry->name); }},
           {"templateId", [](const TemplateRow &r) { return QVariant(r.entry->id.toString(QUuid::WithoutBraces)); }},
           {"summary", [](const TemplateRow &r) { return QVariant(r.entry->description); }},
           {"category", [](const TemplateRow &r) { return QVariant(r.entry->category); }},
           {"avatarSystemImage", [](const TemplateRow &r) { return QVariant(r.entry->avatarSystemImage); }},
           {"themeColorHex", [](const TemplateRow &r) { return QVariant(r.entry->themeColorHex); }},
           {"isAdded", [](const TemplateRow &r) { return QVariant(r.isAdded); }}},
          this)) {
    if (m_services.storeWatch) {
        // Keeps the added marks right when profiles change elsewhere.
        connect(m_services.storeWatch, &shell::StoreWatch::changed, this, &TemplateMarketplaceViewModel::reload);
        connect(m_services.storeWatch, &shell::StoreWatch::saved, this, &TemplateMarketplaceViewModel::reload);
    }
    reload();
}

// Taken from the whole catalogue, so the filter never shortens it. The sort is QString's plain
// order, in which capitals come before small letters.
QStringList TemplateMarketplaceViewModel::categories() {
    QStringList out;
    for (const auto &t : AgentTemplate::predefined())
        if (!out.contains(t.category)) out << t.category;
    std::sort(out.begin(), out.end());
    return out;
}

void TemplateMarketplaceViewModel::setSearchText(const QString &text) {
    if (m_search == text) return;
    m_search = text;
    reload();
}

// An empty string lifts the category filter.
void TemplateMarketplaceViewModel::selectCategory(const QString &category) {
    m_category = category.isEmpty() ? std::nullopt : std::optional(category);
    reload();
}

// Without a context or after a failed fetch the list is empty, and reload() then marks no template
// as added.
QStringList TemplateMarketplaceViewModel::agentNames() const {
    QStringList names;
    if (!m_services.context) return names;
    if (auto agents = m_services.context->fetch(store::FetchDescriptor<store::AgentProfile>()))
        for (const auto &a : *agents) names << a->name();
    return names;
}

void TemplateMarketplaceViewModel::reload() {
    // Fetched once ahead of the loop, not once per template.
    const QStringList names = agentNames();
    std::vector<TemplateRow> rows;
    for (const auto &t : AgentTemplate::predefined()) {
        // The search text may be in the name or the description, but the category must match
        // exactly as well.
        const bool matches = m_search.isEmpty() || text::containsFolded(t.name, m_search) ||
                             text::containsFolded(t.description, m_search);
        if (!matches || (m_category && *m_category != t.category)) continue;
        // The row keeps a pointer into the catalogue, which must therefore outlive the rows.
        rows.push_back({&t, names.contains(t.name)});
    }
    m_templates->replace(std::move(rows));
    Q_EMIT changed();
}

void TemplateMarketplaceViewModel::add(const QString &templateId) {
    const auto &catalogue = AgentTemplate::predefined();
    // Compared in the brace-free form that the templateId role hands out; a braced id would find
    // nothing.
    const auto t = std::find_if(catalogue.begin(), catalogue.end(),
                                [&](const AgentTemplate &e) { return e.id.toString(QUuid::WithoutBraces) == templateId; });
    // Asked of the store, not the rows: a second Add before the rows caught up makes nothing.
    if (t == catalogue.end() || !m_services.context || agentNames().contains(t->name)) return;
    // The profile gets copies of the template's name, prompt and look. Provider and model are the
    // same for every template.
    auto agent = store::AgentProfile::make(text::makeUUIDString(), t->name, t->systemPrompt, QStringLiteral("openai"),
                                           providers::ModelDefaults::openAI, std::nullopt, std::nullopt,
                                           t->avatarSystemImage, t->themeColorHex, std::nullopt);
    m_services.context->insert(agent);
    const auto written = m_services.saveStore ? m_services.saveStore() : m_services.context->save();
    if (!written) {
        // Left pending, the agent would show as added and vanish at the next launch.
        m_services.context->remove(agent);
        m_error = written.error().message();
    } else {
        // A success wipes the message of an earlier failure.
        m_error.clear();
    }
    // Runs after success and failure alike, so both the row's mark and the error are announced by
    // its signal.
    reload();
}

}  // namespace pellix::agentscreens
