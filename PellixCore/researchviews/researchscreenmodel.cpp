/*
 * Holds what the user enters on the research screen, turns it into run requests for the
 * coordinator, and shows the coordinator's progress, last error and saved reports. Setters and the
 * signals of the coordinator, the consent manager and the store all end in changed, after which
 * the views read the properties again. The knowledge bases are a local list that reloadBases
 * rebuilds when the context saves or merges. canStart gathers the conditions for a new run, and
 * start tests it once more before building the request. The report model owned here presents the
 * opened report, and its request for a re-run comes back to rerun.
 */
#include "researchviews/researchscreenmodel.h"

#include "budget/aiconsentmanager.h"
#include "budget/cloudconsentnotice.h"
#include "research/researchcoordinator.h"
#include "researchviews/researchviewtext.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"

#include <algorithm>

namespace pellix::researchviews {

using research::ResearchReport;

// The context and the report model are initialised from m_deps, because the parameter has already
// been moved from. This relies on m_deps being declared before them in the class. The coordinator
// is dereferenced here and must be set, while the consent manager and the context may be null.
ResearchScreenModel::ResearchScreenModel(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_context(m_deps.context),
      m_report(std::make_unique<ResearchReportModel>(*m_deps.coordinator)) {
    connect(m_deps.coordinator, &research::ResearchCoordinator::changed, this, &ResearchScreenModel::changed);
    connect(m_report.get(), &ResearchReportModel::rerunRequested, this, &ResearchScreenModel::rerun);
    if (m_deps.consent)
        connect(m_deps.consent, &budget::AIConsentManager::hasConsentedChanged, this, &ResearchScreenModel::changed);
    if (m_context) {
        // Passing this as the context object ends the connection with the model, so the lambda
        // never runs on a destroyed one.
        connect(m_context, &store::ModelContext::didSave, this, [this] { reloadBases(); });
        connect(m_context, &store::ModelContext::didMergeChanges, this, [this] { reloadBases(); });
    }
    reloadBases();
}

void ResearchScreenModel::reloadBases() {
    // Cleared first, so a missing context or a failed fetch leaves an empty list and not a stale
    // one. The watched-folder callback may be unset, in which case each base counts as unwatched.
    m_bases.clear();
    store::FetchDescriptor<store::KnowledgeBase> newestFirst;
    newestFirst.sortBy = {{QStringLiteral("createdAt"), false}};
    if (m_context)
        if (auto rows = m_context->fetch(newestFirst))
            for (const auto &base : *rows)
                m_bases.append({base->id(), base->name(), m_deps.hasWatchedFolder && m_deps.hasWatchedFolder(base->id())});
    Q_EMIT changed();
}

void ResearchScreenModel::shown() {
    // The coordinator gets the context here and not in the constructor. Without a context, this
    // comes down to reloading an empty list.
    if (m_context) m_deps.coordinator->start(*m_context);
    reloadBases();
}

void ResearchScreenModel::setQuestion(const QString &question) {
    // Writing back the same text stays silent, which keeps a two-way binding with the input field
    // from signalling in circles.
    if (question == m_question) return;
    m_question = question;
    Q_EMIT changed();
}

QString ResearchScreenModel::mode() const { return research::rawValue(m_local ? ResearchReport::Mode::local : ResearchReport::Mode::web); }

void ResearchScreenModel::setMode(const QString &mode) {
    const auto parsed = research::modeFromRaw(mode);
    // An unknown string is ignored. The mode is kept as a flag, so the comparison is between
    // flags: choosing web while m_local is false returns here without a signal.
    if (!parsed || (*parsed == ResearchReport::Mode::local) == m_local) return;
    m_local = *parsed == ResearchReport::Mode::local;
    Q_EMIT changed();
}

QString ResearchScreenModel::depth() const { return research::rawValue(research::allDepths().at(m_depth)); }

void ResearchScreenModel::setDepth(const QString &depth) {
    const auto parsed = research::depthFromRaw(depth);
    if (!parsed) return;
    // m_depth is an index into allDepths(), and depth() and start() read it with at(), which needs
    // a valid one. The list must therefore contain each depth that depthFromRaw can return, as
    // indexOf gives -1 for a missing one.
    const int index = int(research::allDepths().indexOf(*parsed));
    if (index == m_depth) return;
    m_depth = index;
    Q_EMIT changed();
}

QVariantList ResearchScreenModel::depthChoices() {
    QVariantList out;
    for (const auto d : research::allDepths())
        out.append(QVariantMap{{QStringLiteral("raw"), research::rawValue(d)}, {QStringLiteral("text"), depthEntry(d)}});
    return out;
}

QVariantList ResearchScreenModel::knowledgeBases() const {
    QVariantList out;
    for (const Base &b : m_bases)
        out.append(QVariantMap{{QStringLiteral("id"), b.id},
                               {QStringLiteral("name"), b.name},
                               {QStringLiteral("symbol"), b.watched ? QStringLiteral("folder") : QStringLiteral("books.vertical")},
                               {QStringLiteral("selected"), m_selectedBases.contains(b.id)}});
    return out;
}

// The ticks are kept by id, apart from the list of bases, so they survive when reloadBases
// rebuilds that list.
void ResearchScreenModel::setKnowledgeBaseSelected(const QString &id, bool selected) {
    if (selected == m_selectedBases.contains(id)) return;
    if (selected) m_selectedBases.insert(id);
    else m_selectedBases.remove(id);
    Q_EMIT changed();
}

QString ResearchScreenModel::footer() const {
    if (!m_local)
        return QStringLiteral("Plans sub-questions, searches the web, reads the pages, and writes a report where every "
                              "claim cites a numbered source it actually read. Uses your default agent's model — several "
                              "calls per run.");
    // The knowledge bases live in the local store: no sync reaches them here.
    return QStringLiteral("Only the knowledge bases you tick are searched, and nothing is sent to an AI service unless "
                          "your default agent is a cloud model. (Knowledge bases are saved with your other data on this "
                          "computer.)");
}

// The callback is asked each time and its answer is not stored, so a change of the default agent
// counts from the next read. An unset callback means no model.
std::optional<ResearchScreenModel::Model> ResearchScreenModel::defaultModel() const {
    return m_deps.defaultModel ? m_deps.defaultModel() : std::nullopt;
}

bool ResearchScreenModel::needsConsent() const {
    const auto model = defaultModel();
    if (!model || !m_deps.consent) return false;
    // The manager's own locality check keeps servers of the local network out of it.
    return budget::CloudConsentNotice::needsConsent(model->providerId, *m_deps.consent);
}

QString ResearchScreenModel::consentTitle() { return budget::CloudConsentNotice::title(); }

QString ResearchScreenModel::consentBody() const {
    const auto model = defaultModel();
    if (!model) return {};
    // The notice names what a run would send, which differs by mode: excerpts of files or of web
    // pages.
    const QString data = m_local ? QStringLiteral("your question and excerpts from the files it searches")
                                 : QStringLiteral("your question and excerpts of the pages it reads");
    return budget::CloudConsentNotice(model->providerId, data, {}).body();
}

// Declining stores nothing, so needsConsent keeps its answer and the run stays blocked. The signal
// goes out either way, to let the view read the state again.
void ResearchScreenModel::answerConsent(bool agreed) {
    if (agreed && m_deps.consent) m_deps.consent->grantConsent();
    Q_EMIT changed();
}

bool ResearchScreenModel::isRunning() const { return m_deps.coordinator->isRunning(); }

// A question of nothing but spaces does not count, and a local run needs at least one ticked base.
// A web run ignores the ticks here.
bool ResearchScreenModel::canStart() const {
    if (isRunning() || m_question.trimmed().isEmpty()) return false;
    if (m_local && m_selectedBases.isEmpty()) return false;
    return !needsConsent();
}

QString ResearchScreenModel::startTitle() const {
    return isRunning() ? QStringLiteral("Researching…") : QStringLiteral("Research");
}

bool ResearchScreenModel::showsProgress() const { return m_deps.coordinator->progress().has_value(); }

QString ResearchScreenModel::progressHeader() const {
    return m_deps.coordinator->runningQuestion().value_or(QStringLiteral("Running"));
}

QString ResearchScreenModel::stageText() const {
    const auto &p = m_deps.coordinator->progress();
    // The namespace has to be spelled out: inside the class the plain name finds this member
    // function first, and that takes no argument. The same holds for progressCounts.
    return p ? researchviews::stageText(*p) : QString();
}

QString ResearchScreenModel::progressCounts() const {
    const auto &p = m_deps.coordinator->progress();
    return p ? researchviews::progressCounts(*p) : QString();
}

QVariantList ResearchScreenModel::subQuestionRows() const {
    QVariantList out;
    const auto &p = m_deps.coordinator->progress();
    if (!p) return out;
    // completedSubQuestions holds positions, not a count, so questions may finish in any order:
    // with 0 and 2 in it, the first and third of three rows are marked done.
    for (qsizetype i = 0; i < p->subQuestions.size(); ++i)
        out.append(QVariantMap{{QStringLiteral("text"), p->subQuestions[i]},
                               {QStringLiteral("done"), p->completedSubQuestions.contains(int(i))}});
    return out;
}

QString ResearchScreenModel::lastError() const { return m_deps.coordinator->lastError().value_or(QString()); }

QVariantList ResearchScreenModel::reports() const {
    QVariantList out;
    for (const ResearchReport &r : m_deps.coordinator->reports())
        out.append(QVariantMap{{QStringLiteral("id"), r.id},
                               {QStringLiteral("question"), r.question},
                               {QStringLiteral("caption"), reportCaption(r)}});
    return out;
}

void ResearchScreenModel::start() {
    // Tested again because the button's state can lag behind, for example when another run has
    // begun in the meantime.
    if (!canStart()) return;
    const auto model = defaultModel();
    research::ResearchCoordinator::RunRequest request;
    request.question = m_question;
    request.mode = m_local ? ResearchReport::Mode::local : ResearchReport::Mode::web;
    request.depth = research::allDepths().at(m_depth);
    request.knowledgeBaseIds = QStringList(m_selectedBases.cbegin(), m_selectedBases.cend());
    // The set has no order to rely on; sorting makes the same ticks give the same list in each
    // request.
    std::sort(request.knowledgeBaseIds.begin(), request.knowledgeBaseIds.end());
    // Without a default model, provider and model keep the values a fresh request has.
    if (model) {
        request.providerId = model->providerId;
        request.model = model->model;
    }
    m_deps.coordinator->run(std::move(request));
}

void ResearchScreenModel::cancel() { m_deps.coordinator->cancel(); }

void ResearchScreenModel::deleteReports(const QList<int> &positions) {
    // Every id first, so that a deletion never moves a position still to be read.
    QList<int> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    // This is the coordinator's own list, in the order reports() shows it, so the positions match
    // the rows. Positions outside it and repeated ones are dropped: 2, 0, 2 and 9 on a list of
    // three give the ids at 0 and 2, once each.
    const auto &listed = m_deps.coordinator->reports();
    QStringList ids;
    for (int p : sorted)
        if (p >= 0 && p < listed.size() && !ids.contains(listed[p].id)) ids.append(listed[p].id);
    for (const QString &id : ids) m_deps.coordinator->remove(id);
}

void ResearchScreenModel::openReport(const QString &id) {
    m_selected = id;
    // The report model is switched before changed goes out, so a view that opens on the signal
    // already finds the new report in it.
    m_report->show(id);
    Q_EMIT changed();
}

void ResearchScreenModel::closeReport() {
    // With nothing open there is nothing to signal. The report model keeps its last id; the empty
    // m_selected is what marks the sheet as closed.
    if (m_selected.isEmpty()) return;
    m_selected.clear();
    Q_EMIT changed();
}

// Repeats a run from the saved report alone: its question, mode, depth, bases, provider and model
// are used, and what is entered on the screen is neither read nor changed. The sheet closes even
// if the report has gone, but then no run starts.
void ResearchScreenModel::rerun(const QString &reportId) {
    const auto report = m_deps.coordinator->report(reportId);
    closeReport();
    if (!report) return;
    research::ResearchCoordinator::RunRequest request;
    request.question = report->question;
    request.mode = report->mode;
    request.depth = report->depth;
    request.knowledgeBaseIds = report->knowledgeBaseIds;
    request.providerId = report->providerId;
    request.model = report->model;
    // Ties the new run to the report it repeats; start leaves this field untouched.
    request.compareWith = report->id;
    m_deps.coordinator->run(std::move(request));
}

}  // namespace pellix::researchviews
