/*
 * Answers the account screen's questions from one PlusUiState, two typed texts and two flags.
 * Texts, visibility and enabled states are worked out anew on each read, so nothing derived is
 * stored that could go stale. Press handlers test the same conditions the screen shows before they
 * call into PlusActions or change a flag. A change to the state, the typed texts or the flags is
 * followed by changed(), which makes the bindings read again.
 */
#include "accountviews/pluscontentviewmodel.h"

#include "accountviews/pluscopy.h"

#include <QVariantMap>

namespace pellix::accountviews {

using account::AccountNotice;
using account::FeatureAvailability;
using account::PlusFeature;

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a feature added
// without a symbol. A value outside the enumerators gives an empty string.
QString featureSymbol(PlusFeature feature) {
    switch (feature) {
    case PlusFeature::sync: return QStringLiteral("arrow.triangle.2.circlepath");
    case PlusFeature::workMode: return QStringLiteral("hammer");
    case PlusFeature::sharing: return QStringLiteral("link");
    case PlusFeature::includedAI: return QStringLiteral("sparkles");
    case PlusFeature::agents: return QStringLiteral("clock.badge.checkmark");
    }
    return {};
}

// A feature missing from the state's map reads as not in this version, so it is never shown as
// available by accident.
FeatureAvailability availabilityOf(const account::PlusUiState &state, PlusFeature feature) {
    return state.features.value(feature, FeatureAvailability::notInThisVersion);
}

}  // namespace

PlusContentViewModel::PlusContentViewModel(account::PlusUiState state, PlusActions actions, PlusLinks links,
                                           QObject *parent)
    : QObject(parent), m_state(std::move(state)), m_actions(std::move(actions)), m_links(std::move(links)) {}

// Replaces the whole state and signals without comparing old and new. The typed email, the link
// and the opened email form are kept, so a state that arrives while the user types does not wipe
// the fields.
void PlusContentViewModel::setState(account::PlusUiState state) {
    m_state = std::move(state);
    Q_EMIT changed();
}

// Moves two indexes inwards and copies what lies between. For a space, a tab, "a b" and a space,
// begin stops at 2 and end at 5, which leaves "a b" with its inner space. Text made only of blanks
// ends with begin equal to end and gives an empty string.
QString PlusContentViewModel::trimmedOfSpaces(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(begin, end - begin);
}

QString PlusContentViewModel::title() const { return PlusCopy::title; }
QString PlusContentViewModel::introText() const { return PlusCopy::intro; }
QString PlusContentViewModel::notConfiguredText() const { return PlusCopy::notConfigured; }
QString PlusContentViewModel::accountTitle() const { return PlusCopy::accountTitle; }
// Empty while the state holds no user, so the binding may read it when signed out.
QString PlusContentViewModel::signedInText() const {
    return m_state.user ? PlusCopy::signedIn(m_state.user->email) : QString();
}
QString PlusContentViewModel::signedOutText() const { return PlusCopy::accountSignedOut; }
QString PlusContentViewModel::signOutText() const { return PlusCopy::signOut; }
QString PlusContentViewModel::signOutNote() const { return PlusCopy::signOutNote; }
QString PlusContentViewModel::googleText() const { return PlusCopy::signInGoogle; }
QString PlusContentViewModel::emailButtonText() const { return PlusCopy::signInEmail; }
QString PlusContentViewModel::emailLabel() const { return PlusCopy::emailLabel; }
QString PlusContentViewModel::sendText() const { return PlusCopy::emailSend; }
QString PlusContentViewModel::linkLabel() const { return PlusCopy::linkLabel; }
QString PlusContentViewModel::linkActionText() const { return PlusCopy::linkAction; }
QString PlusContentViewModel::busyText() const { return PlusCopy::busy; }
QString PlusContentViewModel::featuresTitle() const { return PlusCopy::featuresTitle; }
QString PlusContentViewModel::termsText() const { return PlusCopy::terms; }
QString PlusContentViewModel::privacyText() const { return PlusCopy::privacy; }
QString PlusContentViewModel::deleteTitle() const { return PlusCopy::deleteTitle; }
// The wording depends on the state's channel, which is why this text follows changed() while its
// neighbours are constants.
QString PlusContentViewModel::deleteBodyText() const { return PlusCopy::deleteBody(m_state.channel); }
QString PlusContentViewModel::deleteButtonText() const { return PlusCopy::deleteButton; }
QString PlusContentViewModel::deleteConfirmTitle() const { return PlusCopy::deleteConfirmTitle; }
QString PlusContentViewModel::deleteConfirmBody() const { return PlusCopy::deleteConfirmBody; }
QString PlusContentViewModel::cancelText() const { return PlusCopy::cancel; }

// The early return matters for a text field bound both ways: without it, writing back the same
// text would signal again and could go round in circles.
void PlusContentViewModel::setEmail(const QString &email) {
    if (email == m_email) return;
    m_email = email;
    Q_EMIT changed();
}

void PlusContentViewModel::setLink(const QString &link) {
    if (link == m_link) return;
    m_link = link;
    Q_EMIT changed();
}

// Blanks alone do not enable the button. Trimming serves only this test; sendLink hands over
// m_email as typed.
bool PlusContentViewModel::sendEnabled() const { return !m_state.accountBusy && !trimmedOfSpaces(m_email).isEmpty(); }
bool PlusContentViewModel::linkEnabled() const { return !m_state.accountBusy && !trimmedOfSpaces(m_link).isEmpty(); }

// The two kinds that ask the user to finish a deletion leave the switch and share "warning". No
// notice gives an empty string.
QString PlusContentViewModel::noticeStatus() const {
    if (!m_state.accountNotice) return {};
    switch (m_state.accountNotice->kind) {
    case AccountNotice::Kind::error: return QStringLiteral("danger");
    case AccountNotice::Kind::emailSent:
    case AccountNotice::Kind::accountDeleted: return QStringLiteral("success");
    case AccountNotice::Kind::needsEmail: return QStringLiteral("info");
    case AccountNotice::Kind::needsRecentLogin:
    case AccountNotice::Kind::needsAppleConfirmation: break;
    }
    return QStringLiteral("warning");
}

QString PlusContentViewModel::noticeText() const {
    if (!m_state.accountNotice) return {};
    const AccountNotice &n = *m_state.accountNotice;
    switch (n.kind) {
    // A notice without an error code is worded as unknown. Passing googleShown() keeps the text
    // from naming a button that is not there: a signed-in user with too many attempts is told only
    // to wait and try again.
    case AccountNotice::Kind::error: return PlusCopy::message(n.error.value_or(account::AccountError::unknown), googleShown());
    case AccountNotice::Kind::emailSent: return PlusCopy::emailSent(n.email);
    case AccountNotice::Kind::needsEmail: return PlusCopy::emailNeeded;
    case AccountNotice::Kind::accountDeleted: return PlusCopy::deleteDone;
    case AccountNotice::Kind::needsRecentLogin: return PlusCopy::deleteNeedsLogin;
    case AccountNotice::Kind::needsAppleConfirmation: break;
    }
    return PlusCopy::deleteNeedsApple;
}

// Each kind has an id of its own, even where noticeStatus is the same: emailSent and
// accountDeleted are both "success" but differ here.
QString PlusContentViewModel::noticeId() const {
    if (!m_state.accountNotice) return {};
    switch (m_state.accountNotice->kind) {
    case AccountNotice::Kind::error: return QStringLiteral("plus.notice.error");
    case AccountNotice::Kind::emailSent: return QStringLiteral("plus.notice.emailsent");
    case AccountNotice::Kind::needsEmail: return QStringLiteral("plus.notice.needsemail");
    case AccountNotice::Kind::accountDeleted: return QStringLiteral("plus.notice.deleted");
    case AccountNotice::Kind::needsRecentLogin: return QStringLiteral("plus.notice.recentlogin");
    case AccountNotice::Kind::needsAppleConfirmation: break;
    }
    return QStringLiteral("plus.notice.appleconfirm");
}

bool PlusContentViewModel::noticeEmailField() const {
    return m_state.accountNotice && m_state.accountNotice->kind == AccountNotice::Kind::needsEmail;
}

// Covers the two moments when a link can be pasted: after one was sent, and when the address for
// it is still wanted. signInWithLink relies on this too, so it does nothing once the notice is of
// another kind.
bool PlusContentViewModel::linkBlockShown() const {
    return m_state.accountNotice && (m_state.accountNotice->kind == AccountNotice::Kind::emailSent ||
                                     m_state.accountNotice->kind == AccountNotice::Kind::needsEmail);
}

// Builds a fresh list on each read, in the order the catalog gives.
QVariantList PlusContentViewModel::features() const {
    QVariantList out;
    for (PlusFeature feature : account::PlusFeatureCatalog::listed(account::PlusClientSupport::implemented())) {
        // Both the "word" and the "available" entries come from this one value, so they cannot
        // disagree. A feature with serverOff has "available" false, and its word depends on
        // whether the flags have arrived.
        const FeatureAvailability availability = availabilityOf(m_state, feature);
        out.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("plus.feature.") + account::PlusFeatures::rawValue(feature)},
                               {QStringLiteral("symbol"), featureSymbol(feature)},
                               {QStringLiteral("title"), account::PlusFeatures::title(feature)},
                               {QStringLiteral("summary"), account::PlusFeatures::summary(feature)},
                               {QStringLiteral("word"), PlusCopy::availability(availability, m_state.channel, m_state.flags.has_value())},
                               {QStringLiteral("available"), availability == FeatureAvailability::available}});
    }
    return out;
}

QString PlusContentViewModel::featuresHonest() const {
    QList<FeatureAvailability> listed;
    // Must walk the same catalog list as features(), or the note would speak of a different set
    // than the rows above it.
    for (PlusFeature feature : account::PlusFeatureCatalog::listed(account::PlusClientSupport::implemented()))
        listed.append(availabilityOf(m_state, feature));
    return PlusCopy::featuresHonest(m_state.channel, listed, m_state.flags.has_value());
}

void PlusContentViewModel::signInWithGoogle() {
    // The handler can be invoked from QML whatever the button looks like, so the conditions are
    // tested again here.
    if (!googleShown() || !googleEnabled()) return;
    m_actions.signInWithGoogle();
}

void PlusContentViewModel::openEmailForm() {
    if (!emailButtonShown() || !emailButtonEnabled()) return;
    // This single flag hides the button and shows the form, as emailButtonShown and emailFormShown
    // read it in opposite senses.
    m_showEmailForm = true;
    Q_EMIT changed();
}

void PlusContentViewModel::sendLink() {
    if (!emailFormShown() || !sendEnabled()) return;
    m_actions.sendEmailLink(m_email);
}

void PlusContentViewModel::signInWithLink() {
    if (!linkBlockShown() || !linkEnabled()) return;
    // An untouched email field is passed as nullopt, so the receiver can tell "nothing typed" from
    // a typed address. Only a truly empty text counts: a single space is still passed on.
    m_actions.completeEmailLink(m_link, m_email.isEmpty() ? std::nullopt : std::optional<QString>(m_email));
}

void PlusContentViewModel::signOut() {
    if (signedIn()) m_actions.signOut();
}

// First of two steps: it only raises the flag that asks for confirmation. The account action runs
// from confirmDeletion.
void PlusContentViewModel::askToDelete() {
    if (!deleteShown() || !deleteEnabled()) return;
    m_confirmDelete = true;
    Q_EMIT changed();
}

void PlusContentViewModel::confirmDeletion() {
    if (!m_confirmDelete) return;
    // The flag is cleared before the signal and the action, so a second press, or a call made from
    // a slot of changed(), returns at the check above and the action runs once per question.
    m_confirmDelete = false;
    Q_EMIT changed();
    m_actions.deleteAccount();
}

void PlusContentViewModel::cancelDeletion() {
    if (!m_confirmDelete) return;
    m_confirmDelete = false;
    Q_EMIT changed();
}

// The tests run left to right: the optional is checked before it is read, and an empty openURL is
// caught because calling an empty std::function throws. An address such as "https:page" has no
// host and is refused. The result is false when refused, otherwise whatever the opener returns.
bool PlusContentViewModel::open(const std::optional<QUrl> &url) const {
    // The pages come from the deployment; only an https address goes to the browser.
    if (!url || !url->isValid() || url->scheme() != u"https" || url->host().isEmpty() || !m_links.openURL) return false;
    return m_links.openURL(*url);
}

bool PlusContentViewModel::openTerms() { return open(m_links.termsURL); }
bool PlusContentViewModel::openPrivacy() { return open(m_links.privacyURL); }

}  // namespace pellix::accountviews
