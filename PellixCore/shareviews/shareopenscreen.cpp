/*
 * Puts the open model in the form a view binds to, and builds the report and pack review screens
 * from its result. Each text is worked out on reading from the model's current state, and the
 * model's changed() is forwarded so that the view reads again. A result that is a pack also starts
 * a keychain read in the background, whose answer lands in a set shared with the pack review. That
 * set has its own shared ownership, so the read may finish after this screen is gone.
 */
#include "shareviews/shareopenscreen.h"

#include "async/taskhandle.h"
#include "share/sharereader.h"
#include "shareviews/sharecopy.h"
#include "shareviews/shareflow.h"
#include "shareviews/sharepackimportmodel.h"
#include "shareviews/sharepackimportscreen.h"
#include "shareviews/sharerelativedate.h"
#include "shareviews/sharereportsheet.h"
#include "shareviews/sharesystem.h"

namespace pellix::shareviews {

ShareOpenScreen::ShareOpenScreen(std::shared_ptr<share::ShareService> service, std::optional<QString> link,
                                 ShareScreenServices services, QObject *parent)
    : QObject(parent), m_model(std::move(service), std::move(link)), m_services(std::move(services)) {
    // expiryText() calls this without a check, so an empty function must be replaced here.
    if (!m_services.now) m_services.now = [] { return QDateTime::currentDateTimeUtc(); };
    connect(&m_model, &ShareOpenModel::changed, this, &ShareOpenScreen::changed);
    // Connected after the forwarding above, so the view hears of the pack before the keychain read
    // is started.
    connect(&m_model, &ShareOpenModel::changed, this, [this] {
        const ShareOpenResult *r = result();
        // changed() also fires for typed text and report progress while the same pack is showing;
        // m_readFor keeps those from starting another read. A pack with a different id is read
        // anew.
        if (r && r->which == ShareOpenResult::Case::pack && m_readFor != r->id) {
            m_readFor = r->id;
            readReadiness(r->pack);
        }
    });
}

// Points into the model's state, so it must not be kept past the next state change. Null both when
// idle and when loading.
const ShareOpenResult *ShareOpenScreen::result() const {
    const auto &state = m_model.state();
    return state.which == ShareOpenModel::State::Case::done && state.result ? &*state.result : nullptr;
}

QString ShareOpenScreen::resultCase() const {
    // Asked first because result() is null while loading too, which would otherwise come out as
    // "none".
    if (m_model.state().which == ShareOpenModel::State::Case::loading) return u"loading"_qs;
    const ShareOpenResult *r = result();
    if (!r) return u"none"_qs;
    switch (r->which) {
    case ShareOpenResult::Case::conversation: return u"conversation"_qs;
    case ShareOpenResult::Case::pack: return u"pack"_qs;
    case ShareOpenResult::Case::error: break;
    }
    return u"error"_qs;
}

QString ShareOpenScreen::errorText() const {
    const ShareOpenResult *r = result();
    return r && r->which == ShareOpenResult::Case::error ? r->message : QString();
}

// For an error this is the id its outcome allowed, or empty; for a conversation or a pack it is
// the id of the share itself.
QString ShareOpenScreen::reportID() const {
    const ShareOpenResult *r = result();
    if (!r) return {};
    if (r->which == ShareOpenResult::Case::error) return r->reportableID.value_or(QString());
    return r->id;
}

QString ShareOpenScreen::kindLine() const {
    const ShareOpenResult *r = result();
    if (!r || r->which != ShareOpenResult::Case::conversation) return {};
    return r->kind == share::ShareKind::decision ? ShareCopy::openDecision : ShareCopy::openConversation;
}

QString ShareOpenScreen::title() const {
    const ShareOpenResult *r = result();
    return r ? share::ShareReader::cleanedText(r->title, true).text : QString();
}

QString ShareOpenScreen::countText() const {
    const ShareOpenResult *r = result();
    return r && r->which == ShareOpenResult::Case::conversation ? ShareCopy::messageCount(r->messageCount) : QString();
}

// Relative to the clock at the moment of reading; nothing here emits changed() as time passes.
QString ShareOpenScreen::expiryText() const {
    const ShareOpenResult *r = result();
    if (!r || r->which != ShareOpenResult::Case::conversation || !r->expiresAt) return {};
    return ShareCopy::rowExpires(shareRelativeDate(*r->expiresAt, m_services.now()));
}

QString ShareOpenScreen::link() const {
    const ShareOpenResult *r = result();
    return r && r->which == ShareOpenResult::Case::conversation ? r->link : QString();
}

QString ShareOpenScreen::packHeading() const {
    const ShareOpenResult *r = result();
    if (!r || r->which != ShareOpenResult::Case::pack) return {};
    return ShareCopy::packHeading(share::ShareReader::cleanedText(r->pack.displayName, true).text);
}

QObject *ShareOpenScreen::actions() const { return m_services.actions; }

// The task holds a guarded pointer rather than `this`, because the screen may be gone before the
// task gets to run.
void ShareOpenScreen::start() {
    QPointer<ShareOpenScreen> self(this);
    async::spawnOnMain([self](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        auto opening = self->m_model.open();
        co_await std::move(opening);
    });
}

// The idle test keeps a screen that is shown again from repeating an open that has already ended
// or is still loading.
void ShareOpenScreen::appeared() {
    // Untrimmed on purpose: a received link of blanks still opens and says what it is.
    if (!m_model.text().isEmpty() && m_model.state().which == ShareOpenModel::State::Case::idle) start();
}

void ShareOpenScreen::openLink() {
    if (m_model.canOpen()) start();
}

// Only fills the field; opening remains a separate step through openLink().
void ShareOpenScreen::paste() {
    if (const auto text = ShareSystem::pasted()) m_model.setText(*text);
}

// `pack` refers into the model's state, which the next open replaces, so the task captures a copy.
// Without a keychain the set stays empty and every provider counts as not ready.
void ShareOpenScreen::readReadiness(const share::ShareNormalizedPack &pack) {
    if (!m_services.keychain) return;
    auto ready = m_ready;
    async::spawnOnMain([ready, keychain = m_services.keychain, pack](std::stop_token) -> QCoro::Task<void> {
        auto reading = SharePackImportModel::readyProviders(keychain, pack);
        const QSet<QString> found = co_await std::move(reading);
        *ready = found;
    });
}

QObject *ShareOpenScreen::makeReportSheet(const QString &id, QObject *owner) {
    // The id must be the one on offer right now, so a request that arrives after another link was
    // opened gets no sheet.
    if (id.isEmpty() || id != reportID()) return nullptr;
    const auto service = m_model.service();
    const QString withoutKey = service ? service->links().withoutKey(id) : QString();
    return new ShareReportSheet(id, &m_model, ShareCopy::takedownHint(withoutKey, m_services.supportEmail), owner);
}

QObject *ShareOpenScreen::makePackScreen(QObject *owner) {
    const ShareOpenResult *r = result();
    if (!r || r->which != ShareOpenResult::Case::pack || !m_services.context) return nullptr;
    // When a currentService function is set its answer is used even if it is null; the open
    // model's service stands in only when there is no such function.
    auto service = m_services.currentService ? m_services.currentService() : m_model.service();
    auto ready = m_ready;
    // The id and pack are copied, so the review does not depend on this screen's result staying
    // the same. The lambda looks into the shared set on each call, so a keychain read that ends
    // after the review has opened still counts.
    auto model = std::make_unique<SharePackImportModel>(r->id, r->pack, r->importedBefore, std::move(service),
                                                        [ready](const QString &p) { return ready->contains(p); });
    return new SharePackImportScreen(std::move(model), m_services.context, owner);
}

}  // namespace pellix::shareviews
