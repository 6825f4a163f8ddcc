/*
 * Turns link text into one of three results and sends reports about it, keeping both as plain
 * state for a screen to read after changed(). An open moves the state to loading, waits on the
 * service, then stores the outcome translated into a conversation, a pack or an error sentence.
 * Reporting has a separate state, which a reset or an open that has a service puts back to idle.
 * Both coroutines can outlast the model, so they check that it still exists once the wait is over.
 */
#include "shareviews/shareopenmodel.h"

#include "share/sharereader.h"
#include "shareviews/sharecopy.h"

#include <QPointer>

namespace pellix::shareviews {

using share::ShareOpenOutcome;
using share::ShareReportOutcome;

ShareOpenResult ShareOpenResult::error(QString message, std::optional<QString> reportableID) {
    ShareOpenResult r;
    r.which = Case::error;
    r.message = std::move(message);
    r.reportableID = std::move(reportableID);
    return r;
}

namespace {

ShareOpenModel::State doneWith(ShareOpenResult result) {
    return {ShareOpenModel::State::Case::done, std::move(result)};
}

// The choice of errors that carry `reportable` decides where a report can be offered: cannotOpen,
// badLink and notAvailable pass it on, while a rate limit, a lost connection or a module that is
// off gives a sentence alone. Even for those three the id may be absent.
ShareOpenResult resultFor(const ShareOpenOutcome &outcome, const QString &trimmed, const std::optional<QString> &reportable) {
    switch (outcome.kind) {
    case ShareOpenOutcome::Kind::opened: {
        ShareOpenResult r;
        r.id = outcome.id;
        r.expiresAt = outcome.expiresAt;
        // An opened outcome without content ends as an ordinary error, before the dereference
        // below; the half-filled `r` is dropped.
        if (!outcome.share) return ShareOpenResult::error(ShareCopy::openFailed);
        const share::OpenedShare &share = *outcome.share;
        r.title = share.title;
        if (share.which == share::OpenedShare::Case::pack) {
            r.which = ShareOpenResult::Case::pack;
            r.pack = share.pack;
            r.importedBefore = outcome.importedBefore;
        } else {
            r.which = ShareOpenResult::Case::conversation;
            r.kind = share.kind();
            r.messageCount = share.messageCount;
            r.link = trimmed;
        }
        return r;
    }
    case ShareOpenOutcome::Kind::rateLimited: return ShareOpenResult::error(ShareCopy::openRate);
    case ShareOpenOutcome::Kind::cannotOpen: return ShareOpenResult::error(ShareCopy::openCannot, reportable);
    case ShareOpenOutcome::Kind::failed: return ShareOpenResult::error(ShareCopy::openFailed);
    case ShareOpenOutcome::Kind::badLink: return ShareOpenResult::error(ShareCopy::openBadLink, reportable);
    case ShareOpenOutcome::Kind::notAvailable: return ShareOpenResult::error(ShareCopy::openNotAvailable, reportable);
    case ShareOpenOutcome::Kind::moduleDisabled: return ShareOpenResult::error(ShareCopy::openModuleOff);
    case ShareOpenOutcome::Kind::unsupported: return ShareOpenResult::error(ShareCopy::openUnsupported);
    case ShareOpenOutcome::Kind::offline: return ShareOpenResult::error(ShareCopy::openOffline);
    }
    return ShareOpenResult::error(ShareCopy::openFailed);
}

QString reportSentence(const ShareReportOutcome &outcome) {
    switch (outcome.kind) {
    case ShareReportOutcome::Kind::received: return ShareCopy::reportDone;
    case ShareReportOutcome::Kind::notAvailable: return ShareCopy::reportGone;
    case ShareReportOutcome::Kind::offline: return ShareCopy::reportOffline;
    case ShareReportOutcome::Kind::rateLimited: return ShareCopy::reportRate;
    // Leaves the switch for the same sentence that a value outside the enum would get.
    case ShareReportOutcome::Kind::failed: break;
    }
    return ShareCopy::reportFailed;
}

}  // namespace

ShareOpenModel::ShareOpenModel(std::shared_ptr<share::ShareService> service, std::optional<QString> link, QObject *parent)
    : QObject(parent), m_service(std::move(service)) {
    if (link) m_text = *link;
}

// An equal text emits nothing, so a field that writes back what it just read causes no further
// round. The result of the last open stays in place while the text is edited.
void ShareOpenModel::setText(const QString &text) {
    if (m_text == text) return;
    m_text = text;
    Q_EMIT changed();
}

void ShareOpenModel::setState(State state) {
    if (m_state == state) return;
    m_state = std::move(state);
    Q_EMIT changed();
}

void ShareOpenModel::setReportState(ReportState state) {
    if (m_reportState == state) return;
    m_reportState = std::move(state);
    Q_EMIT changed();
}

bool ShareOpenModel::canOpen() const {
    return m_service && !share::ShareReader::trimmedText(m_text).isEmpty() && m_state.which != State::Case::loading;
}

QCoro::Task<void> ShareOpenModel::open() {
    if (!m_service) {
        setState(doneWith(ShareOpenResult::error(ShareCopy::openUnsupported)));
        co_return;
    }
    // The model may be destroyed during the wait, so `self` is tested before it is touched again.
    // The local `service` keeps the service alive for the call even if the model's own pointer is
    // gone.
    QPointer<ShareOpenModel> self(this);
    const auto service = m_service;
    const QString trimmed = share::ShareReader::trimmedText(m_text);
    // Both states are assigned directly and announced by one changed(), so no listener sees the
    // loading state next to the report of an earlier link.
    m_state = State{State::Case::loading, std::nullopt};
    m_reportState = ReportState{};
    Q_EMIT changed();
    // Taken from the same trimmed text that is opened, so a later edit of the field can't attach
    // another link's id to this result.
    const std::optional<QString> reportable = service->links().idOnly(trimmed);
    auto opening = service->open(trimmed);
    const ShareOpenOutcome outcome = co_await std::move(opening);
    if (!self) co_return;
    self->setState(doneWith(resultFor(outcome, trimmed, reportable)));
}

// The text is kept, so canOpen() can be true again straight away.
void ShareOpenModel::reset() {
    m_state = State{};
    m_reportState = ReportState{};
    Q_EMIT changed();
}

// Only the report state moves here; the opened result stays as it is. Without a service the call
// ends silently and the report state is unchanged.
QCoro::Task<void> ShareOpenModel::report(QString id, share::ShareReportReason reason, std::optional<QString> details) {
    if (!m_service) co_return;
    QPointer<ShareOpenModel> self(this);
    const auto service = m_service;
    setReportState({ReportState::Case::sending, {}});
    auto reporting = service->report(std::move(id), reason, std::move(details));
    const ShareReportOutcome outcome = co_await std::move(reporting);
    if (!self) co_return;
    self->setReportState({ReportState::Case::done, reportSentence(outcome)});
}

}  // namespace pellix::shareviews
