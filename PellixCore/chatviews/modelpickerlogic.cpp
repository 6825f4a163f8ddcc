/*
 * Narrows and groups the picker's lists without changing their order. Both sides of a match are
 * lower-cased, and the query is trimmed first; a query that is then empty returns the list as it
 * came. Providers are usually filtered first and the result handed to grouped(), which sorts them
 * into titled sections.
 */
#include "chatviews/modelpickerlogic.h"

namespace pellix::chatviews {

// This order is the order of the sections in grouped(); a group left out here would lose its
// providers there.
const std::vector<ModelPickerProvider::Group> &ModelPickerProvider::allGroups() {
    static const std::vector<Group> all{Group::OnDevice, Group::Included, Group::Yours, Group::Servers};
    return all;
}

QString ModelPickerProvider::title(Group group) {
    switch (group) {
    case Group::OnDevice: return QStringLiteral("On this device");
    case Group::Included: return QStringLiteral("Pellix Included");
    case Group::Yours: return QStringLiteral("Your providers");
    case Group::Servers: return QStringLiteral("Your servers");
    }
    // Reached only by a value outside the enum.
    return {};
}

// The upper bound must follow the last enumerator: -1 and 4 give nullopt, 3 gives Servers.
std::optional<ModelPickerProvider::Group> ModelPickerProvider::groupFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return Group(raw);
}

QString ModelPickerLogic::normalised(const QString &query) { return query.trimmed().toLower(); }

namespace {
// Keeps the items whose key contains the query anywhere: " LLa " becomes "lla" and matches
// "Llama".
template <class T, class Key>
std::vector<T> keep(const std::vector<T> &items, const QString &query, Key key) {
    const QString q = ModelPickerLogic::normalised(query);
    if (q.isEmpty()) return items;
    std::vector<T> out;
    for (const auto &item : items)
        if (key(item).toLower().contains(q)) out.push_back(item);
    return out;
}
}  // namespace

// The same matching as keep(), which takes a std::vector and so can't take a QStringList.
QStringList ModelPickerLogic::filter(const QStringList &modelIds, const QString &query) {
    const QString q = normalised(query);
    if (q.isEmpty()) return modelIds;
    QStringList out;
    for (const auto &id : modelIds)
        if (id.toLower().contains(q)) out.append(id);
    return out;
}

std::vector<LocalModelEntry> ModelPickerLogic::filterLocal(const std::vector<LocalModelEntry> &entries,
                                                           const QString &query) {
    return keep(entries, query, [](const LocalModelEntry &e) { return e.name; });
}

std::vector<ModelPickerProvider> ModelPickerLogic::filter(const std::vector<ModelPickerProvider> &providers,
                                                          const QString &query) {
    return keep(providers, query, [](const ModelPickerProvider &p) { return p.name; });
}

// One pass over the providers for each group keeps their order inside it, and a group without
// providers is dropped. A (Yours), B (OnDevice), C (Yours) become OnDevice: B, then Yours: A, C.
std::vector<ProviderGroup> ModelPickerLogic::grouped(const std::vector<ModelPickerProvider> &providers) {
    std::vector<ProviderGroup> out;
    for (const auto group : ModelPickerProvider::allGroups()) {
        ProviderGroup g{group, {}};
        for (const auto &p : providers)
            if (p.group == group) g.providers.push_back(p);
        if (!g.providers.empty()) out.push_back(std::move(g));
    }
    return out;
}

}  // namespace pellix::chatviews
