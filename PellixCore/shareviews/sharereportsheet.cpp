/*
 * Gathers a reason and details for reporting one share id and hands them to the open screen's
 * model, which carries out the report and holds its progress. Stage and sentence are read through
 * from that model, and its changed signal is passed on, so the sheet keeps no copy that could go
 * stale. With the model gone, the sheet reads as idle without a sentence and sending does nothing.
 */
#include "shareviews/sharereportsheet.h"

#include "async/taskhandle.h"
#include "shareviews/sharecopy.h"

#include <QTextBoundaryFinder>

namespace pellix::shareviews {

using Case = ShareOpenModel::ReportState::Case;

// Cuts at a grapheme boundary, so an emoji built from several code points is kept whole or dropped
// whole. With limit 3, "abcd" reaches its third boundary at position 3 and gives "abc"; a shorter
// text comes back unchanged. A cut needs a limit of at least 1.
QString firstCharacters(const QString &text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        if (++count == limit) return text.left(finder.position());
    return text;
}

ShareReportSheet::ShareReportSheet(QString id, ShareOpenModel *model, QString takedownHint, QObject *parent)
    : QObject(parent), m_id(std::move(id)), m_model(model), m_hint(std::move(takedownHint)) {
    // A sentence of an earlier report on the same screen is not shown again.
    if (m_model) {
        m_model->setReportState({});
        connect(m_model, &ShareOpenModel::changed, this, &ShareReportSheet::changed);
    }
}

QVariantList ShareReportSheet::reasons() const {
    QVariantList out;
    for (const auto reason : share::ShareReportReasons::allCases())
        out.append(QVariantMap{{u"raw"_qs, share::ShareReportReasons::rawValue(reason)}, {u"title"_qs, ShareCopy::reportReason(reason)}});
    return out;
}

QString ShareReportSheet::reason() const { return share::ShareReportReasons::rawValue(m_reason); }

void ShareReportSheet::setReason(const QString &raw) {
    const auto reason = share::ShareReportReasons::fromRawValue(raw);
    // An unknown raw value leaves the reason as it was.
    if (!reason || *reason == m_reason) return;
    m_reason = *reason;
    Q_EMIT changed();
}

void ShareReportSheet::setDetails(const QString &details) {
    const QString kept = firstCharacters(details, maxDetails);
    // Also told when the text was cut, so a field showing the 501st character is set back.
    m_details = kept;
    Q_EMIT changed();
}

QString ShareReportSheet::stage() const {
    if (!m_model) return u"idle"_qs;
    switch (m_model->reportState().which) {
    case Case::sending: return u"sending"_qs;
    case Case::done: return u"done"_qs;
    case Case::idle: break;
    }
    return u"idle"_qs;
}

QString ShareReportSheet::sentence() const { return m_model ? m_model->reportState().sentence : QString(); }

void ShareReportSheet::send() {
    if (!m_model || m_sent || m_model->reportState().which != Case::idle) return;
    m_sent = true;  // the model turns to sending only on the next turn
    // Held weakly, since the model may be gone before the task runs; id, reason and details are
    // copied, so later edits do not reach this report.
    QPointer<ShareOpenModel> model = m_model;
    async::spawnOnMain([model, id = m_id, reason = m_reason, details = m_details](std::stop_token) -> QCoro::Task<void> {
        if (!model) co_return;
        auto reporting = model->report(id, reason, details);
        co_await std::move(reporting);
    });
}

}  // namespace pellix::shareviews
