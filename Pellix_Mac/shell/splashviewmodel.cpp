/*
 * Drives a splash from its first frame to what follows it. start sets the mark's final size and
 * opacity and runs a one-shot timer; the timeout calls finish, which reads consent and raises
 * m_isActive and, when needed, m_showConsent. accept and decline take the consent view down again
 * and do nothing before finish has shown it. A second class supplies the fixed texts and provider
 * rows for that view.
 */
#include "Pellix_Mac/shell/splashviewmodel.h"

#include "budget/aiconsentmanager.h"

#include <QVariantMap>

namespace pellix::shell {

SplashViewModel::SplashViewModel(QObject *parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SplashViewModel::finish);
}

void SplashViewModel::setConsent(budget::AIConsentManager *consent) {
    if (consent == m_consent) return;
    m_consent = consent;
    Q_EMIT consentChanged();
}

QObject *SplashViewModel::consentObject() const { return m_consent.data(); }

// An object of another type casts to null, which clears the manager, and finish then asks for
// consent.
void SplashViewModel::setConsentObject(QObject *consent) { setConsent(qobject_cast<budget::AIConsentManager *>(consent)); }

void SplashViewModel::setSplashMs(int ms) {
    // A length set after start does not move the running timer, which took its interval there.
    if (ms == m_splashMs || ms < 0) return;
    m_splashMs = ms;
    Q_EMIT timingChanged();
}

void SplashViewModel::start() {
    if (m_started) return;
    m_started = true;
    m_size = 1.0;
    m_opacity = 1.0;
    Q_EMIT markChanged();
    m_timer.start(m_splashMs);
}

void SplashViewModel::finish() {
    // Without a consent manager nothing counts as agreed.
    m_showConsent = !(m_consent && m_consent->hasConsented());
    m_isActive = true;
    Q_EMIT phaseChanged();
}

void SplashViewModel::accept() {
    if (!m_showConsent) return;
    // Granted before phaseChanged is emitted, so consent is given by the time the signal's
    // handlers run.
    if (m_consent) m_consent->grantConsent();
    m_showConsent = false;
    Q_EMIT phaseChanged();
}

// Nothing is recorded, so a later splash asks again as long as hasConsented stays false.
void SplashViewModel::decline() {
    if (!m_showConsent) return;
    m_showConsent = false;
    Q_EMIT phaseChanged();
}

QString AIConsentViewModel::title() { return QStringLiteral("Before You Use Cloud AI"); }

QString AIConsentViewModel::message() {
    return QStringLiteral(
        "When you chat with a cloud provider, your messages, attachments and the context Pellix adds to them are "
        "sent to that provider's servers, under its own privacy policy, with your own API key. Models on this "
        "computer and servers on your network are not affected.");
}

QVariantList AIConsentViewModel::providers() {
    struct P {
        const char *name;
        const char *host;
    };
    static constexpr P rows[] = {{"OpenAI", "api.openai.com"},
                                 {"Anthropic", "api.anthropic.com"},
                                 {"Google Gemini", "generativelanguage.googleapis.com"},
                                 {"OpenRouter", "openrouter.ai"}};
    QVariantList out;
    for (const auto &r : rows)
        out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(r.name)},
                               {QStringLiteral("host"), QString::fromLatin1(r.host)}});
    return out;
}

}  // namespace pellix::shell
