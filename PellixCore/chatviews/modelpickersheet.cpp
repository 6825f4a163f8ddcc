/*
 * Turns the picker's state into three row models and a handful of derived texts. Inputs arrive
 * from the owner, the user and the download source; each handler stores what changed and calls
 * rebuild(), which fills the provider, model and catalogue rows afresh and then emits changed().
 * Browsing and selecting are kept apart: selectProvider() changes which provider is viewed, while
 * the selection itself changes only when the owner calls setSelection(). Choices go out as request
 * signals.
 */
#include "chatviews/modelpickersheet.h"

#include "local/bytecountformat.h"
#include "viewsupport/setifchanged.h"

namespace pellix::chatviews {

using State = LocalModelDownloadState::Kind;

// Members are initialised in the order the header declares them, so m_appleStatus must stay
// declared before m_apple, which calls it here. The row models are children of the sheet and are
// deleted with it.
ModelPickerSheet::ModelPickerSheet(std::vector<ModelPickerProvider> providers, QString selectedProviderId,
                                   std::optional<QString> selectedModel, LocalModelDownloads *localModels,
                                   store::AppleIntelligence::StatusSource appleStatus, QObject *parent)
    : QObject(parent),
      m_providers(std::move(providers)),
      m_selectedProviderId(std::move(selectedProviderId)),
      m_selectedModel(std::move(selectedModel)),
      m_localModels(localModels),
      m_appleStatus(std::move(appleStatus)),
      m_apple(m_appleStatus()),
      m_providerRows(new RowsModel({"id", "name", "symbol", "section", "subtitle", "ready", "selected", "sectionStart"}, this)),
      m_modelRows(new RowsModel({"id", "label", "selected"}, this)),
      m_catalogRows(new RowsModel({"id", "name", "status", "control", "progress", "accessibleLabel"}, this)) {
    // The download source may be null; the on-device lists are then empty. Otherwise each
    // changed(), such as a progress step, rebuilds the rows.
    if (m_localModels) connect(m_localModels, &LocalModelDownloads::changed, this, &ModelPickerSheet::rebuild);
    rebuild();
}

void ModelPickerSheet::setModels(const QStringList &models, bool isLoading) {
    m_models = models;
    m_isLoading = isLoading;
    rebuild();
}

// Leaves m_browsing alone: once the user has picked a provider to view, a new selection moves the
// marks but not the view.
void ModelPickerSheet::setSelection(const QString &providerId, const std::optional<QString> &model) {
    m_selectedProviderId = providerId;
    m_selectedModel = model;
    rebuild();
}

void ModelPickerSheet::setQuery(const QString &query) {
    if (viewsupport::setIfChanged(m_query, query)) rebuild();
}

// The fallback name serves an id that is not among the providers.
QString ModelPickerSheet::viewedProviderName() const {
    const QString id = viewedProviderId();
    for (const auto &p : m_providers)
        if (p.id == id) return p.name;
    return QStringLiteral("Provider");
}

// Gathers the download count and one running download's progress, whichever provider is asked
// about, and leaves the verdict to ProviderAvailability::of(). With several downloads running, the
// hash order decides whose progress is taken.
ProviderAvailability ModelPickerSheet::availability(const QString &providerId) const {
    std::optional<double> progress;
    qsizetype downloaded = 0;
    if (m_localModels) {
        downloaded = m_localModels->downloadedCount();
        const auto states = m_localModels->downloadStates();
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            if (it->kind == State::downloading) {
                progress = it->progress;
                break;
            }
    }
    return ProviderAvailability::of(providerId, m_apple, downloaded, progress);
}

// The order of the checks matters. Apple counts as a special page only while it can't be selected;
// otherwise it goes on to the model list like other providers. The on-device page comes before the
// loading check, as it doesn't use m_models. "empty" is tested before the filter, so "noMatch"
// means that models exist but the query hides them.
QString ModelPickerSheet::content() const {
    const QString viewed = viewedProviderId();
    if (viewed == QLatin1String("apple") && !availability(viewed).isSelectable()) return QStringLiteral("apple");
    if (viewed == QLatin1String("local")) return QStringLiteral("local");
    if (m_isLoading) return QStringLiteral("loading");
    if (m_models.isEmpty()) return QStringLiteral("empty");
    return ModelPickerLogic::filter(m_models, m_query).isEmpty() ? QStringLiteral("noMatch") : QStringLiteral("models");
}

// Standard models first, then custom ones; rows keep this order. The result is a copy of the
// lists.
std::vector<LocalModelEntry> ModelPickerSheet::allLocal() const {
    if (!m_localModels) return {};
    auto all = m_localModels->standardModels();
    const auto custom = m_localModels->customModels();
    all.insert(all.end(), custom.begin(), custom.end());
    return all;
}

// Looks at the listed entries only, whereas availability() goes by the source's own
// downloadedCount(). An entry without a state counts as not downloaded.
bool ModelPickerSheet::localEmpty() const {
    if (!m_localModels) return true;
    const auto states = m_localModels->downloadStates();
    for (const auto &e : allLocal())
        if (states.value(e.id).kind == State::downloaded) return false;
    return true;
}

QString ModelPickerSheet::catalogButtonTitle() const {
    return localEmpty() ? QStringLiteral("Choose a model to download") : QStringLiteral("Download more models");
}

// Builds all rows from the current state, so it must run after any change to a member they depend
// on.
void ModelPickerSheet::rebuild() {
    QList<QVariantMap> providers;
    for (const auto &group : ModelPickerLogic::grouped(ModelPickerLogic::filter(m_providers, m_query)))
        for (const auto &p : group.providers) {
            const auto a = availability(p.id);
            // Compares addresses, which works only because p is a reference into group.providers;
            // a copy would never match.
            const bool sectionStart = &p == &group.providers.front();
            providers.append({{QStringLiteral("id"), p.id},
                              {QStringLiteral("name"), p.name},
                              {QStringLiteral("symbol"), p.symbol},
                              {QStringLiteral("section"), ModelPickerProvider::title(group.group)},
                              {QStringLiteral("subtitle"), a.subtitle().value_or(QString())},
                              {QStringLiteral("ready"), a.isSelectable()},
                              {QStringLiteral("selected"), p.id == m_selectedProviderId},
                              {QStringLiteral("sectionStart"), sectionStart}});
        }
    m_providerRows->setRows(providers);

    // Both lists start empty, so the branch not taken clears the rows left from the provider
    // viewed before.
    QList<QVariantMap> models;
    QList<QVariantMap> catalog;
    const QString viewed = viewedProviderId();
    if (viewed == QLatin1String("local")) {
        // One snapshot of the states serves the whole branch, so an entry can't land in both lists
        // or in neither.
        const auto states = m_localModels ? m_localModels->downloadStates() : QHash<QString, LocalModelDownloadState>();
        std::vector<LocalModelEntry> downloaded, others;
        for (const auto &e : allLocal())
            (states.value(e.id).kind == State::downloaded ? downloaded : others).push_back(e);
        // The selection is compared by name, because selectModel() sends the label for the owner
        // to hand back.
        for (const auto &e : ModelPickerLogic::filterLocal(downloaded, m_query))
            models.append({{QStringLiteral("id"), e.id},
                           {QStringLiteral("label"), e.name},
                           {QStringLiteral("selected"),
                            m_selectedProviderId == QLatin1String("local") && m_selectedModel == e.name}});
        // Entries that are downloading or have failed are among the others, so their progress and
        // retry rows show only while the catalogue does.
        if (showsCatalogRows())
            for (const auto &e : ModelPickerLogic::filterLocal(others, m_query)) {
                const auto s = states.value(e.id);
                QVariantMap row{{QStringLiteral("id"), e.id}, {QStringLiteral("name"), e.name},
                                {QStringLiteral("progress"), s.progress}};
                switch (s.kind) {
                case State::downloading:
                    // The second percent sign is literal: a progress of 0.5 reads "50%".
                    row[QStringLiteral("status")] = QStringLiteral("Downloading\u2026 %1%").arg(wholePercent(s.progress));
                    row[QStringLiteral("control")] = QStringLiteral("progress");
                    row[QStringLiteral("accessibleLabel")] = QStringLiteral("Downloading ") + e.name;
                    break;
                case State::error:
                    row[QStringLiteral("status")] = QStringLiteral("Download failed: ") + s.error;
                    row[QStringLiteral("control")] = QStringLiteral("Retry");
                    row[QStringLiteral("accessibleLabel")] = QStringLiteral("Retry ") + e.name;
                    break;
                // Downloaded entries were sorted out above, so what remains here has neither a
                // running nor a failed download.
                default:
                    row[QStringLiteral("status")] = QStringLiteral("Not downloaded \u00B7 ") + local::ByteCountFormat::file(e.sizeBytes);
                    row[QStringLiteral("control")] = QStringLiteral("Download");
                    row[QStringLiteral("accessibleLabel")] = QStringLiteral("Download ") + e.name;
                    break;
                }
                catalog.append(row);
            }
    } else if (!m_isLoading) {
        // During loading this is skipped and the model rows stay empty, even if m_models still has
        // entries.
        for (const auto &id : ModelPickerLogic::filter(m_models, m_query))
            models.append({{QStringLiteral("id"), id},
                           {QStringLiteral("label"), id},
                           {QStringLiteral("selected"), viewed == m_selectedProviderId && m_selectedModel == id}});
    }
    m_modelRows->setRows(models);
    m_catalogRows->setRows(catalog);
    // Emitted after the three models are filled, so a slot that reads properties and rows sees the
    // same state.
    Q_EMIT changed();
}

// Viewing works for an unavailable provider too, so its page can say why; only a selectable one is
// requested from the owner. On-device models that can't be selected yet open the catalogue at
// once. The request goes out last, when the rows already match the new view.
void ModelPickerSheet::selectProvider(const QString &providerId) {
    const auto a = availability(providerId);
    m_browsing = providerId;
    if (providerId == QLatin1String("local") && !a.isSelectable()) m_localCatalogOpen = true;
    rebuild();
    if (a.isSelectable()) Q_EMIT selectProviderRequested(providerId);
}

// Searches the rows now shown, so an id hidden by the query or belonging to another provider does
// nothing.
void ModelPickerSheet::selectModel(const QString &modelId) {
    // On-device models are chosen by their display name; the row's text is that name.
    for (const auto &row : m_modelRows->rows())
        if (row.value(QStringLiteral("id")).toString() == modelId) {
            // The return must follow directly: a slot may call setSelection(), which replaces the
            // rows this loop runs over.
            Q_EMIT selectModelRequested(viewedProviderId(), row.value(QStringLiteral("label")).toString());
            return;
        }
}

void ModelPickerSheet::openCatalog() {
    m_localCatalogOpen = true;
    rebuild();
}

// Asks the source again; between checks the stored m_apple is used.
void ModelPickerSheet::checkApple() {
    m_apple = m_appleStatus();
    rebuild();
}

void ModelPickerSheet::download(const QString &entryId) {
    if (!m_localModels) return;
    for (const auto &e : allLocal())
        if (e.id == entryId) {
            // The loop runs over the copy from allLocal(), so e stays valid when the download
            // emits changed() and the rows are rebuilt meanwhile.
            m_localModels->downloadModel(e);
            return;
        }
}

}  // namespace pellix::chatviews
