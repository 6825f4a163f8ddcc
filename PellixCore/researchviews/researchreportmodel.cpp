/*
 * Presents one saved report to QML as read-only properties. It stores the report's id and no copy
 * of the report: the getters go through current(), which asks the coordinator again, and the
 * coordinator's changed signal is passed on so that bindings read afresh. When the id matches no
 * report, the getters give empty or false values. The weekly flag and the preview path are the
 * object's own state, and show() resets both.
 */
#include "researchviews/researchreportmodel.h"

#include "research/researchcoordinator.h"
#include "researchviews/researchviewtext.h"

#include <QUrl>

namespace pellix::researchviews {

// The coordinator is held by reference and must outlive this model.
ResearchReportModel::ResearchReportModel(research::ResearchCoordinator &coordinator, QObject *parent)
    : QObject(parent), m_coordinator(coordinator) {
    connect(&m_coordinator, &research::ResearchCoordinator::changed, this, &ResearchReportModel::changed);
}

// Signals even when the id is the same as before, because the weekly flag and the preview may have
// been reset.
void ResearchReportModel::show(const QString &reportId) {
    m_reportId = reportId;
    m_weeklyCreated = false;
    m_previewPath.clear();
    Q_EMIT changed();
}

std::optional<research::ResearchReport> ResearchReportModel::current() const { return m_coordinator.report(m_reportId); }

bool ResearchReportModel::found() const { return current().has_value(); }

QString ResearchReportModel::question() const {
    const auto r = current();
    return r ? r->question : QString();
}

QVariantList ResearchReportModel::blocks() const {
    QVariantList out;
    const auto r = current();
    if (!r) return out;
    for (const ReportBlock &block : splitBlocks(r->markdown))
        out.append(QVariantMap{{QStringLiteral("heading"), block.heading},
                               {QStringLiteral("text"), block.text},
                               {QStringLiteral("markup"), block.heading ? QString() : paragraphMarkup(block.text)}});
    return out;
}

QString ResearchReportModel::errorText() const {
    const auto r = current();
    return r && r->error ? *r->error : QString();
}

QString ResearchReportModel::cancelledNote() const {
    const auto r = current();
    return r && r->cancelled ? cancelledText : QString();
}

QStringList ResearchReportModel::unverifiedClaims() const {
    const auto r = current();
    return r ? r->unverifiedClaims : QStringList();
}

// An absent summary gives no rows, "a\nb" gives two. An empty summary that is present gives one
// empty row, as split keeps empty parts, and compared() is true for it because it tests presence
// and not content.
QStringList ResearchReportModel::comparisonRows() const {
    const auto r = current();
    return r && r->diffSummary ? r->diffSummary->split(u'\n') : QStringList();
}

bool ResearchReportModel::compared() const {
    const auto r = current();
    return r && r->diffSummary;
}

QVariantList ResearchReportModel::sources() const {
    QVariantList out;
    const auto r = current();
    if (!r) return out;
    for (const auto &source : r->ledger.sources) {
        const SourceRow row = sourceRow(source);
        out.append(QVariantMap{{QStringLiteral("number"), row.number},
                               {QStringLiteral("link"), row.link},
                               {QStringLiteral("title"), row.title},
                               {QStringLiteral("detail"), row.detail},
                               {QStringLiteral("retrieved"), row.retrieved}});
    }
    return out;
}

// Depends on the coordinator twice, for the report and for a run in progress, so the relayed
// changed signal covers both.
bool ResearchReportModel::canRerun() const { return found() && !m_coordinator.isRunning(); }

QString ResearchReportModel::weeklyTitle() const {
    return m_weeklyCreated ? QStringLiteral("Weekly Standing Agent created")
                           : QStringLiteral("Re-run weekly as a Standing Agent");
}

QString ResearchReportModel::caption() const {
    const auto r = current();
    if (!r) return {};
    return QStringLiteral("Filed in the “Research” knowledge base — attach it to a chat to ask follow-ups with "
                          "citations. ") +
           QString::number(r->completionCalls) + QStringLiteral(" model calls · ") + r->providerId +
           QStringLiteral(" · ") + r->model;
}

QString ResearchReportModel::previewURL() const {
    return m_previewPath.isEmpty() ? QString() : QUrl::fromLocalFile(m_previewPath).toString();
}

void ResearchReportModel::exportPDF() {
    const auto r = current();
    if (!r) return;
    // A failed export leaves the path empty, which also closes a preview still open from an
    // earlier export.
    m_previewPath = research::ResearchCoordinator::exportPDF(*r).value_or(QString());
    Q_EMIT changed();
}

void ResearchReportModel::closePreview() {
    if (m_previewPath.isEmpty()) return;
    m_previewPath.clear();
    Q_EMIT changed();
}

void ResearchReportModel::rerun() {
    // Checked again here, since the report may have gone or a run may have begun after the button
    // was drawn. The signal carries just the id; ResearchScreenModel builds the actual request
    // from it.
    if (!canRerun()) return;
    Q_EMIT rerunRequested(m_reportId);
}

void ResearchReportModel::createWeeklyStandingAgent() {
    const auto r = current();
    // The flag turns a second click into a no-op, so one presentation of the report asks for one
    // agent. show() clears it.
    if (!r || m_weeklyCreated) return;
    (void)m_coordinator.createWeeklyStandingAgent(*r);
    m_weeklyCreated = true;
    Q_EMIT changed();
}

}  // namespace pellix::researchviews
