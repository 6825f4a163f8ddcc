/*
 * Presents ShareManageModel to QML: it turns the load state, notice and rows into maps and
 * strings, and turns presses into model actions. Whenever the model emits changed the screen emits
 * its own, and the maps are built afresh when read. Revoking takes two steps, askRevoke to
 * remember an id and confirmRevoke to start the work. Asynchronous actions all go through run.
 */
#include "shareviews/sharemanagescreen.h"

#include "async/taskhandle.h"
#include "share/sharereader.h"
#include "shareviews/sharecopy.h"
#include "shareviews/shareopenscreen.h"
#include "shareviews/sharerelativedate.h"
#include "shareviews/sharesystem.h"

namespace pellix::shareviews {

using Load = ShareManageModel::Load;
using Notice = ShareManageModel::Notice;

// The model is a member, so it lives and dies with the screen. Without a clock from the caller,
// the current UTC time is used.
ShareManageScreen::ShareManageScreen(std::shared_ptr<share::ShareService> service, MakeOpenScreen makeOpenScreen, Now now,
                                     QObject *parent)
    : QObject(parent), m_model(std::move(service)), m_makeOpenScreen(std::move(makeOpenScreen)),
      m_now(now ? std::move(now) : [] { return QDateTime::currentDateTimeUtc(); }) {
    connect(&m_model, &ShareManageModel::changed, this, &ShareManageScreen::changed);
}

// Describes the single line that stands in for the list. It is hidden in one case only: the list
// is loaded and has rows. After a failed refresh the line shows even if the model still holds
// older rows.
QVariantMap ShareManageScreen::loadRow() const {
    const auto line = [](const char *id, const char *status, const QString &text) {
        return QVariantMap{{u"shown"_qs, true}, {u"id"_qs, QString::fromLatin1(id)}, {u"busy"_qs, false},
                           {u"empty"_qs, false}, {u"status"_qs, QString::fromLatin1(status)}, {u"text"_qs, text}};
    };
    switch (m_model.load()) {
    case Load::idle:
    case Load::loading: {
        auto row = line("share.manage.loading", "info", ShareCopy::loading);
        row[u"busy"_qs] = true;
        return row;
    }
    // A loaded list without rows gets the empty line: shown and empty are both true, busy is
    // false.
    case Load::loaded: {
        if (!m_model.rows().isEmpty()) return {{u"shown"_qs, false}};
        auto row = line("share.manage.empty", "info", ShareCopy::manageEmpty);
        row[u"empty"_qs] = true;
        return row;
    }
    case Load::signedOut: return line("share.manage.signedout", "info", ShareCopy::manageSignedOut);
    case Load::offline: return line("share.manage.offline", "warning", ShareCopy::manageOffline);
    case Load::moduleOff: return line("share.manage.moduleoff", "info", ShareCopy::manageModuleOff);
    case Load::rateLimited: return line("share.manage.rate", "warning", ShareCopy::manageRate);
    // Leaves the switch for the shared return below. With no default label, a compiler can warn
    // when a new load state is not handled here.
    case Load::failed: break;
    }
    return line("share.manage.failed", "danger", ShareCopy::manageFailed);
}

// Must stay in step with noticeText: a new notice needs a case in both. Without a notice both
// return an empty string.
QString ShareManageScreen::noticeStatus() const {
    if (!m_model.notice()) return {};
    switch (*m_model.notice()) {
    case Notice::revoked:
    case Notice::pendingDone: return u"success"_qs;
    case Notice::gone:
    case Notice::pendingDiscarded: return u"info"_qs;
    case Notice::unconfirmed:
    case Notice::signIn:
    case Notice::rate: return u"warning"_qs;
    // Both failures take the danger status returned after the switch.
    case Notice::failed:
    case Notice::pendingFailed: break;
    }
    return u"danger"_qs;
}

QString ShareManageScreen::noticeText() const {
    if (!m_model.notice()) return {};
    switch (*m_model.notice()) {
    case Notice::revoked: return ShareCopy::revokeDone;
    case Notice::gone: return ShareCopy::revokeGone;
    case Notice::unconfirmed: return ShareCopy::revokeUnconfirmed;
    case Notice::signIn: return ShareCopy::revokeSignIn;
    case Notice::rate: return ShareCopy::revokeRate;
    case Notice::failed: return ShareCopy::revokeFailed;
    case Notice::pendingDone: return ShareCopy::pendingDone;
    case Notice::pendingFailed: return ShareCopy::pendingFailed;
    case Notice::pendingDiscarded: break;
    }
    return ShareCopy::pendingDiscarded;
}

QString ShareManageScreen::pendingBody() const {
    if (!m_model.pending()) return {};
    // The stored title goes through the reader's cleaning before it is put into the sentence, as
    // the row titles do.
    return ShareCopy::pendingBody(share::ShareReader::cleanedText(m_model.pending()->title, true).text);
}

QVariantList ShareManageScreen::rows() const {
    QVariantList out;
    // Read once, so the relative dates of all rows are measured from the same moment.
    const QDateTime now = m_now();
    for (const share::ShareRow &row : m_model.rows()) {
        const auto &s = row.summary;
        const bool active = s.status == share::ShareStatus::active;
        // A row without a record has no title on this device, so a fixed text takes its place,
        // also in the copy and revoke labels.
        const QString title = row.record ? share::ShareReader::cleanedText(row.record->title, true).text : ShareCopy::rowOtherDevice;
        // Warning is the starting value, kept by expired, hidden and unknown; active and revoked
        // replace it.
        QString pillStatus = u"warning"_qs, pillText;
        switch (s.status) {
        case share::ShareStatus::active:
            pillStatus = u"success"_qs;
            pillText = ShareCopy::rowExpires(shareRelativeDate(s.expiresAt, now));
            break;
        case share::ShareStatus::expired: pillText = ShareCopy::rowExpired(shareRelativeDate(s.expiresAt, now)); break;
        case share::ShareStatus::revoked:
            pillStatus = u"danger"_qs;
            pillText = ShareCopy::rowRevoked;
            break;
        case share::ShareStatus::hidden: pillText = ShareCopy::rowHidden; break;
        case share::ShareStatus::unknown: pillText = ShareCopy::rowUnknown; break;
        }
        // The flags combine status with whether this device has a record. An active row with a
        // record offers copy and revoke; an active one without a record shows the hint and revoke.
        // A hidden row offers revoke but neither copy nor hint, and an expired one offers none of
        // the three. Revoke is disabled just for the row whose id is busy.
        out.append(QVariantMap{
            {u"id"_qs, s.id},
            {u"title"_qs, title},
            {u"pillStatus"_qs, pillStatus},
            {u"pillText"_qs, pillText},
            {u"kindText"_qs, ShareCopy::rowKind(row.record ? std::optional(row.record->kind) : std::nullopt)},
            {u"viewsText"_qs, ShareCopy::rowViews(s.viewCount)},
            {u"sizeText"_qs, ShareCopy::bytes(s.sizeBytes)},
            {u"hintShown"_qs, !row.record && active},
            {u"copyShown"_qs, row.record && active},
            {u"revokeShown"_qs, active || s.status == share::ShareStatus::hidden},
            {u"revokeEnabled"_qs, m_model.busyID() != s.id},
            {u"copyLabel"_qs, ShareCopy::copyLabel(title)},
            {u"revokeLabel"_qs, ShareCopy::revokeLabel(title)},
        });
    }
    return out;
}

// Starts a model action without waiting for it. The screen may be gone before the task begins,
// hence the check. Once the step is running, the model's own checks after each await cover its
// destruction, and nothing here touches the screen afterwards.
void ShareManageScreen::run(std::function<QCoro::Task<void>(ShareManageModel &)> step) {
    QPointer<ShareManageScreen> self(this);
    async::spawnOnMain([self, step = std::move(step)](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto running = step(self->m_model);
        co_await std::move(running);
    });
}

void ShareManageScreen::refresh() {
    run([](ShareManageModel &m) { return m.refresh(); });
}

// The pointer leads into the model's list, so use it at once and do not keep it across a refresh,
// which may replace the rows.
const share::ShareRow *ShareManageScreen::row(const QString &id) const {
    for (const auto &r : m_model.rows())
        if (r.summary.id == id) return &r;
    return nullptr;
}

// Only remembers the id; nothing is sent yet. An id not in the list is ignored, and asking for
// another row replaces the earlier question.
void ShareManageScreen::askRevoke(const QString &id) {
    if (!row(id)) return;
    m_confirming = id;
    Q_EMIT changed();
}

void ShareManageScreen::confirmRevoke() {
    if (!m_confirming) return;
    // Taken and cleared in one step before the work starts, so a second confirm finds nothing to
    // do and cannot send the revoke twice.
    const QString id = *std::exchange(m_confirming, std::nullopt);
    Q_EMIT changed();
    run([id](ShareManageModel &m) { return m.revoke(id); });
}

void ShareManageScreen::cancelRevoke() {
    if (!m_confirming) return;
    m_confirming.reset();
    Q_EMIT changed();
}

void ShareManageScreen::retryPending() {
    // Checked here as well, so a press that comes in while retrying is not enabled starts nothing.
    if (!retryEnabled()) return;
    run([](ShareManageModel &m) { return m.resumePending(); });
}

void ShareManageScreen::forgetPending() { m_model.discardPending(); }

void ShareManageScreen::dismissNotice() { m_model.setNotice(std::nullopt); }

void ShareManageScreen::copy(const QString &id) {
    // Built from this device's record only: the server's summary never makes a link.
    const share::ShareRow *r = row(id);
    // A row from another device has no record and so nothing to copy; the clipboard is then left
    // as it is.
    if (!r || !r->record || !m_model.service()) return;
    ShareSystem::copy(r->record->link(m_model.service()->links()));
}

QObject *ShareManageScreen::makeOpenScreen(QObject *owner) const {
    // Without a factory the caller gets null and has to handle it.
    return m_makeOpenScreen ? m_makeOpenScreen(owner) : nullptr;
}

}  // namespace pellix::shareviews
