/*
 * Puts the included provider's state in front of QML, as a decoration over one chat, a settings
 * page, and the settings row that leads to that page. The decoration and the page share a
 * presenter, which supplies the consent notice and runs the service's opening between appeared()
 * and disappeared(). Both rebuild their content from the service's state on each read and emit
 * changed() to have it read again. Cards get their buttons from an action host, whose flags open
 * the sheets and whose make functions fill them. The chat decoration follows whichever service the
 * host holds, while a settings page keeps the one it was made with.
 */
#include "includedaiviews/includedaiscreens.h"

#include "accountviews/pluscopy.h"
#include "chat/chatviewmodel.h"
#include "includedai/includedaicopy.h"
#include "includedai/includedaiservice.h"

namespace pellix::includedaiviews {

namespace Copy = includedai::IncludedAICopy;
using includedai::IncludedAIService;

namespace {

// Awaits the service's opening (flags and usage brought up to date); holds it only weakly
// until it starts.
async::TaskHandle startOpening(const std::shared_ptr<IncludedAIService> &service) {
    // The lock is taken inside the task, so a service released before the task runs makes it end
    // quietly. From then on `strong` lives in the coroutine and keeps the service alive across the
    // await.
    return async::spawnOnMain([weak = std::weak_ptr<IncludedAIService>(service)](std::stop_token stop) -> QCoro::Task<void> {
        auto strong = weak.lock();
        if (!strong || stop.stop_requested()) co_return;
        auto opening = strong->onOpen();
        co_await std::move(opening);
    });
}

// A parent ties the screen's life to its owner. With no owner it stays unparented, and the QML
// engine may then collect an object that an invokable returned.
QObject *adopt(QObject *made, QObject *owner) {
    if (made && owner) made->setParent(owner);
    return made;
}

}  // namespace

// False means openURL was not called: no address, another scheme, or no opener. QUrl stores the
// scheme in lower case, so an address typed with HTTPS passes and one with http does not.
bool openIncludedAIPage(const accountviews::PlusLinks &links) {
    if (!links.privacyURL || links.privacyURL->scheme() != u"https" || !links.openURL) return false;
    return links.openURL(*links.privacyURL);
}

// ---- The ways out.

IncludedAIActionHost::IncludedAIActionHost(IncludedAIScreensEnvironment environment, std::function<void()> reviewNotice,
                                           QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_reviewNotice(std::move(reviewNotice)) {}

// A way out without a destination stays an empty function, while signIn is set in every case. The
// closures can outlive this host, for example in a card drawn before rebuildActions() replaced it,
// so they go through a QPointer and do nothing once it is gone.
IncludedAIActions IncludedAIActionHost::actions() {
    IncludedAIActions out;
    QPointer<IncludedAIActionHost> self(this);
    if (m_env.host && m_env.host->destinations.ownKey)
        out.ownKey = [self] {
            if (self) self->ownKey();
        };
    if (m_env.host && m_env.host->destinations.localModels)
        out.localModel = [self] {
            if (self) self->localModel();
        };
    out.signIn = [self] {
        if (self) self->signIn();
    };
    // Copied as it was given, so it is empty on the settings page, which passes nullptr. It does
    // not pass through `self` and has to guard its own target.
    out.reviewNotice = m_reviewNotice;
    return out;
}

// Returning early on an unchanged value keeps a sheet that writes its own state back from setting
// off another round of binding updates. The three flags share one signal but are independent:
// opening one sheet does not close another.
void IncludedAIActionHost::setShowOwnKey(bool on) {
    if (on == m_showOwnKey) return;
    m_showOwnKey = on;
    Q_EMIT sheetsChanged();
}
void IncludedAIActionHost::setShowLocal(bool on) {
    if (on == m_showLocal) return;
    m_showLocal = on;
    Q_EMIT sheetsChanged();
}
void IncludedAIActionHost::setShowAccount(bool on) {
    if (on == m_showAccount) return;
    m_showAccount = on;
    Q_EMIT sheetsChanged();
}

QString IncludedAIActionHost::notConfiguredText() const { return accountviews::PlusCopy::notConfigured; }

// Checks the destination again, since it may have been removed after actions() handed the closure
// out. Without this the sheet would open with makeOwnKey() returning null.
void IncludedAIActionHost::ownKey() {
    if (m_env.host && m_env.host->destinations.ownKey) setShowOwnKey(true);
}
void IncludedAIActionHost::localModel() {
    if (m_env.host && m_env.host->destinations.localModels) setShowLocal(true);
}
void IncludedAIActionHost::signIn() { setShowAccount(true); }
void IncludedAIActionHost::reviewNotice() {
    if (m_reviewNotice) m_reviewNotice();
}

QObject *IncludedAIActionHost::makeOwnKey(QObject *owner) const {
    if (!m_env.host || !m_env.host->destinations.ownKey) return nullptr;
    return adopt(m_env.host->destinations.ownKey(), owner);
}
QObject *IncludedAIActionHost::makeLocal(QObject *owner) const {
    if (!m_env.host || !m_env.host->destinations.localModels) return nullptr;
    return adopt(m_env.host->destinations.localModels(), owner);
}
QObject *IncludedAIActionHost::makeAccount(QObject *owner) const {
    // No adopt() here, because makeScreen() is given the owner directly.
    return m_env.account ? m_env.account->makeScreen(owner) : nullptr;
}

// ---- What the decoration and the page share.

IncludedAIPresenter::IncludedAIPresenter(IncludedAIScreensEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)) {}

// Only cancels and calls no virtual function: the derived part that implements service() is
// already destroyed at this point. The task holds nothing of the presenter, so it may finish
// unwinding later.
IncludedAIPresenter::~IncludedAIPresenter() {
    if (m_opening) m_opening->cancel();
}

// Built from the state at each call, so the notice follows a change of engine or processor at the
// next changed(). Without a service the content is default-made.
IncludedAIConsentContent IncludedAIPresenter::consentContent() const {
    auto s = service();
    if (!s) return {};
    const auto &state = s->state();
    return IncludedAIConsentContent::of(state.engine().value_or(IncludedAIEngine::creditsProxy), state.processor);
}

// Checked when the person agrees, not when the sheet is drawn. If the sheet was drawn for version
// A and the service has since moved to B, agreeing with A gives false. An empty version never
// matches, whatever the service requires.
bool IncludedAIPresenter::isCurrentNotice(const QString &shownVersion) const {
    auto s = service();
    return s && !shownVersion.isEmpty() && s->requiredConsentVersion() == shownVersion;
}

void IncludedAIPresenter::openPrivacy() const { (void)openIncludedAIPage(m_env.links); }

// Cancels the earlier opening first, so two calls in a row leave one running. Nothing starts when
// opens() is false, as for a chat that is on another provider.
void IncludedAIPresenter::appeared() {
    if (m_opening) m_opening->cancel();
    m_opening.reset();
    if (auto s = service(); s && opens()) m_opening = startOpening(s);
}

// May be called with nothing running; refresh() does so whenever the chat is undecorated.
void IncludedAIPresenter::disappeared() {
    if (m_opening) m_opening->cancel();
    m_opening.reset();
}

// ---- The chat decoration.

IncludedAIChatDecoration::IncludedAIChatDecoration(std::shared_ptr<chat::ChatViewModel> viewModel,
                                                   IncludedAIScreensEnvironment environment, QObject *parent)
    : IncludedAIPresenter(std::move(environment), parent), m_viewModel(std::move(viewModel)) {
    // The view model must not be null. Having `this` as receiver ends the connection together with
    // the decoration, even if the view model lives on.
    connect(m_viewModel.get(), &chat::ChatViewModel::includedAIChanged, this, &IncludedAIChatDecoration::changed);
    if (m_env.host)
        connect(m_env.host.data(), &includedai::IncludedAIHost::serviceChanged, this, [this] {
            observeService();
            refresh();
        });
    observeService();
    // Recorded before any refresh(). Left at false for a chat that starts decorated, it would make
    // the first refresh() look like a return and replace the actions, closing an open sheet.
    m_wasDecorated = decorated();
    // Done even while undecorated, so that m_actions is never null when cardContent() uses it.
    rebuildActions();
}

// The shared pointer keeps the view model alive through this body. The raw flag is tested rather
// than showConsent(), so a question still pending after a switch of provider is declined as well.
IncludedAIChatDecoration::~IncludedAIChatDecoration() {
    // The chat's window went with the sheet open: that is declining too.
    if (m_viewModel->includedAI().showConsent) m_viewModel->includedAIConsentDeclined();
}

std::shared_ptr<IncludedAIService> IncludedAIChatDecoration::service() const {
    return m_env.host ? m_env.host->service() : nullptr;
}

void IncludedAIChatDecoration::observeService() {
    // Drops the previous service first; if something else kept it alive, its changes would go on
    // reaching this chat. On the first call the connection is empty and this does nothing.
    disconnect(m_serviceWatch);
    if (auto s = service()) m_serviceWatch = connect(s.get(), &IncludedAIService::stateChanged, this, &IncludedAIChatDecoration::changed);
}

void IncludedAIChatDecoration::rebuildActions() {
    // Deleted through the event loop, so a call still running on the old host can finish. The
    // callback below holds the chat weakly and does not prolong its life.
    if (m_actions) m_actions->deleteLater();
    QPointer<chat::ChatViewModel> chat(m_viewModel.get());
    m_actions = new IncludedAIActionHost(m_env, [chat] {
        if (chat) chat->reviewIncludedAINotice();
    }, this);
}

// Undecorated to decorated makes new actions, decorated to decorated keeps the open sheets, and
// undecorated cancels the opening. The signal comes last, so QML reads the new action host and not
// the one about to be deleted.
void IncludedAIChatDecoration::refresh() {
    const bool now = decorated();
    // Coming back after the provider was switched away: the sheets start closed again.
    if (now && !m_wasDecorated) rebuildActions();
    if (!now) disappeared();
    m_wasDecorated = now;
    Q_EMIT changed();
}

bool IncludedAIChatDecoration::decorated() const { return m_viewModel->usesIncludedAI() && service() != nullptr; }

bool IncludedAIChatDecoration::showsIndicator() const {
    auto s = service();
    // decorated() has to come first: it is true only with a service, which is what allows `s` to
    // be dereferenced.
    return decorated() && s->state().visible();
}

QString IncludedAIChatDecoration::indicator() const {
    auto s = service();
    return s ? Copy::chatIndicator(s->state()) : QString();
}

// The chat's own problem wins over the used-up allowance: with both present the chat's is shown,
// and the allowance appears once the view model holds no problem.
std::optional<IncludedAICardContent> IncludedAIChatDecoration::cardContent() const {
    if (!decorated()) return std::nullopt;
    const auto &state = service()->state();
    std::optional<IncludedAIProblem> problem = m_viewModel->includedAI().problem;
    if (!problem) problem = usedUpProblem(state);
    if (!problem) return std::nullopt;
    return IncludedAICardContent::of(*problem, m_actions->actions(), true, m_env.dates);
}

QVariant IncludedAIChatDecoration::card() const {
    const auto content = cardContent();
    // An invalid QVariant reaches QML as undefined, which sets having no card apart from having an
    // empty one.
    return content ? QVariant(content->toMap()) : QVariant();
}

bool IncludedAIChatDecoration::showConsent() const { return decorated() && m_viewModel->includedAI().showConsent; }

void IncludedAIChatDecoration::agree(const QString &shownVersion) {
    // Another company was named since the sheet was drawn: it now shows that one, and nothing
    // is recorded for a notice the person did not see.
    if (!isCurrentNotice(shownVersion)) return;
    m_viewModel->includedAIConsentAgreed(shownVersion);
}

// Without a pending question nothing is declined, so a sheetClosed() that follows an answer which
// cleared the flag does not count as a second answer.
void IncludedAIChatDecoration::decline() {
    if (m_viewModel->includedAI().showConsent) m_viewModel->includedAIConsentDeclined();
}

void IncludedAIChatDecoration::sheetClosed() { decline(); }

void IncludedAIChatDecoration::dismiss() { m_viewModel->dismissIncludedAIProblem(); }


// ---- The settings page.

IncludedAISettingsPage::IncludedAISettingsPage(std::shared_ptr<IncludedAIService> service,
                                               IncludedAIScreensEnvironment environment, QObject *parent)
    : IncludedAIPresenter(std::move(environment), parent), m_service(std::move(service)) {
    m_actions = new IncludedAIActionHost(m_env, nullptr, this);
    // The host's serviceChanged is not watched here: this page stays with its service, and another
    // one needs a new page from the settings entries.
    connect(m_service.get(), &IncludedAIService::stateChanged, this, &IncludedAISettingsPage::changed);
}

const IncludedAIState &IncludedAISettingsPage::state() const { return m_service->state(); }

QVariantMap IncludedAISettingsPage::page() const {
    const auto &s = state();
    QVariantMap out{{QStringLiteral("title"), Copy::title},
                    {QStringLiteral("intro"), Copy::intro},
                    {QStringLiteral("available"), s.visible()},
                    {QStringLiteral("consented"), s.consented},
                    {QStringLiteral("consentStatus"), s.consented ? QStringLiteral("success") : QStringLiteral("info")},
                    {QStringLiteral("consentLine"), s.consented ? Copy::consentAgreed : Copy::consentNotAgreed},
                    {QStringLiteral("consentOpen"), Copy::consentTitle},
                    {QStringLiteral("consentWithdraw"), Copy::consentWithdraw},
                    {QStringLiteral("privacyLink"), Copy::consentPrivacyLink},
                    {QStringLiteral("privacyFooter"), Copy::privacyFooter},
                    {QStringLiteral("textOnly"), Copy::textOnlyNote}};
    // Either the engine keys or the unavailable line go in, never both. An engine that is known
    // while the state is not visible takes the second branch. When that has no line either, all
    // three keys are missing, so the view must cope with undefined.
    if (const auto engine = s.engine(); s.visible() && engine) {
        out.insert(QStringLiteral("engineTitle"), Copy::engineTitle(*engine));
        out.insert(QStringLiteral("engineDetail"), Copy::engineDetail(*engine, s.processor));
    } else if (const auto line = Copy::unavailable(s.availability, s.pccUnavailableReason)) {
        out.insert(QStringLiteral("unavailable"), *line);
    }
    return out;
}

QVariantMap IncludedAISettingsPage::meter() const { return IncludedAIMeterContent::of(state(), m_env.dates).toMap(); }

std::optional<IncludedAICardContent> IncludedAISettingsPage::cardContent() const {
    // The used-up notice alone, and it cannot be dismissed here.
    const auto problem = usedUpProblem(state());
    if (!problem) return std::nullopt;
    return IncludedAICardContent::of(*problem, m_actions->actions(), false, m_env.dates);
}

QVariant IncludedAISettingsPage::card() const {
    const auto content = cardContent();
    return content ? QVariant(content->toMap()) : QVariant();
}

void IncludedAISettingsPage::setShowConsent(bool on) {
    if (on == m_showConsent) return;
    m_showConsent = on;
    Q_EMIT changed();
}

void IncludedAISettingsPage::agree(const QString &shownVersion) {
    // Recorded only for the notice on screen; when another company was named meanwhile the
    // sheet stays open and shows it.
    if (!isCurrentNotice(shownVersion)) return;
    m_service->grantConsent(shownVersion);
    // The flag belongs to the page and not to the service's state, so a granted consent would not
    // close the sheet by itself.
    setShowConsent(false);
}

void IncludedAISettingsPage::withdraw() { m_service->withdrawConsent(); }


// ---- The settings entries.

IncludedAISettingsEntries::IncludedAISettingsEntries(IncludedAIScreensEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)) {
    if (m_env.host)
        connect(m_env.host.data(), &includedai::IncludedAIHost::serviceChanged, this, [this] {
            // Moves the watch to the new service before announcing the change.
            observeService();
            Q_EMIT changed();
        });
    observeService();
}

void IncludedAISettingsEntries::observeService() {
    disconnect(m_serviceWatch);
    if (m_env.host && m_env.host->service())
        m_serviceWatch = connect(m_env.host->service().get(), &IncludedAIService::stateChanged, this,
                                 &IncludedAISettingsEntries::changed);
}

bool IncludedAISettingsEntries::showsRow() const { return m_env.host && m_env.host->service(); }
QString IncludedAISettingsEntries::rowTitle() const { return Copy::title; }

// Asks showsRow() first, because the service is dereferenced after it. A service whose state is
// not visible still has its row, with the general subtitle.
QString IncludedAISettingsEntries::rowSubtitle() const {
    if (!showsRow()) return Copy::settingsSubtitle;
    const auto &state = m_env.host->service()->state();
    return state.visible() ? Copy::settingsRowSubtitle(state) : Copy::settingsSubtitle;
}

QString IncludedAISettingsEntries::unavailableTitle() const {
    return QStringLiteral("Pellix Included is not available in this build");
}

// The page shares ownership of the service, so it keeps working on that one if the host later
// installs another.
QObject *IncludedAISettingsEntries::makePage(QObject *owner) const {
    if (!showsRow()) return nullptr;
    return new IncludedAISettingsPage(m_env.host->service(), m_env, owner);
}

}  // namespace pellix::includedaiviews
