/*
 * Presents the pack review to the view as strings and lists of maps, and passes the final Add on
 * to the import model. Nothing is cached: every read goes back to the model, and the model's
 * changed() is forwarded to trigger the next one. Names, notes and the author come from the
 * sender, so they pass through one cleaning helper before display.
 */
#include "shareviews/sharepackimportscreen.h"

#include "share/sharereader.h"
#include "sharedviews/agentpackimportsheet.h"
#include "shareviews/sharecopy.h"

namespace pellix::shareviews {

namespace {
// The `true` asks for the single-line form, so a received name with line breaks can't spread over
// several lines of a row.
QString oneLine(const QString &s) { return share::ShareReader::cleanedText(s, true).text; }
}  // namespace

// The screen owns the model but holds the store only as a plain pointer, which may be null and is
// tested in add().
SharePackImportScreen::SharePackImportScreen(std::unique_ptr<SharePackImportModel> model, store::ModelContext *context,
                                             QObject *parent)
    : QObject(parent), m_model(std::move(model)), m_context(context) {
    connect(m_model.get(), &SharePackImportModel::changed, this, &SharePackImportScreen::changed);
}

SharePackImportScreen::~SharePackImportScreen() = default;

QString SharePackImportScreen::heading() const { return ShareCopy::packHeading(name()); }
QString SharePackImportScreen::name() const { return oneLine(m_model->pack().displayName); }
QString SharePackImportScreen::author() const { return oneLine(m_model->pack().author); }

QVariantList SharePackImportScreen::riskLines() const { return sharedviews::agentPackRiskRows(m_model->riskLines()); }

// Builds the rows afresh on each read, in pack order. `index` is the position in the pack and the
// same number that the selection stores, so two agents with equal names are still ticked
// separately. The prompt is handed over as received, line breaks included.
QVariantList SharePackImportScreen::agents() const {
    QVariantList out;
    const auto &pack = m_model->pack();
    for (int i = 0; i < pack.agents.size(); ++i) {
        const auto &a = pack.agents[i];
        // Cleaned once and used for both the row and its add label, so the two show the same name.
        const QString name = oneLine(a.name);
        out.append(QVariantMap{
            {u"index"_qs, i},
            {u"name"_qs, name},
            {u"symbol"_qs, a.avatarSystemImage},
            {u"color"_qs, a.themeColorHex},
            {u"ticked"_qs, m_model->selection().agents.contains(i)},
            {u"modelNote"_qs, a.modelSuggestion ? ShareCopy::packSuggestedModel(oneLine(a.modelSuggestion->provider),
                                                                               oneLine(a.modelSuggestion->model))
                                                : QString()},
            {u"toolsNote"_qs, a.suggestedTools.isEmpty() ? QString() : ShareCopy::packSuggestedTools(oneLine(a.suggestedTools.join(u", "_qs)))},
            {u"prompt"_qs, a.systemPrompt},
            {u"addLabel"_qs, ShareCopy::packAddItem(name)},
        });
    }
    return out;
}

// Follows the agent rows, but looks up its ticks in the personas set; index 0 here and index 0
// among the agents are independent.
QVariantList SharePackImportScreen::personas() const {
    QVariantList out;
    const auto &pack = m_model->pack();
    for (int i = 0; i < pack.personas.size(); ++i) {
        const auto &p = pack.personas[i];
        const QString name = oneLine(p.name);
        out.append(QVariantMap{
            {u"index"_qs, i},
            {u"name"_qs, name},
            {u"symbol"_qs, p.icon},
            {u"color"_qs, p.colorHex},
            {u"ticked"_qs, m_model->selection().personas.contains(i)},
            {u"prompt"_qs, p.systemPrompt},
            {u"addLabel"_qs, ShareCopy::packAddItem(name)},
        });
    }
    return out;
}

// A pack without a team gives an empty string, the same as a team whose goal is empty.
QString SharePackImportScreen::teamGoal() const {
    return m_model->pack().team ? m_model->pack().team->goal : QString();
}

// Limited to the preview, so the hint is gone once an import has begun or ended.
bool SharePackImportScreen::nothingHint() const {
    return m_model->nothingSelected() && m_model->state().which == SharePackImportModel::State::Case::preview;
}

bool SharePackImportScreen::addEnabled() const {
    return !m_model->nothingSelected() && m_model->state().which != SharePackImportModel::State::Case::importing;
}

QString SharePackImportScreen::stage() const {
    switch (m_model->state().which) {
    case SharePackImportModel::State::Case::importing: return u"importing"_qs;
    case SharePackImportModel::State::Case::done: return u"done"_qs;
    case SharePackImportModel::State::Case::failed: return u"failed"_qs;
    // Preview shares the return below with any value outside the enum, so the view always gets one
    // of four words.
    case SharePackImportModel::State::Case::preview: break;
    }
    return u"preview"_qs;
}

// Without a store the call does nothing and the stage does not move. Otherwise the import has
// ended by the time this returns, and the stage reports how.
void SharePackImportScreen::add() {
    if (m_context) m_model->confirm(*m_context);
}

}  // namespace pellix::shareviews
