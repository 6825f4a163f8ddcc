/*
 * Turns a browser sign-in into one coroutine wait. authenticate() opens the page and suspends on a
 * shared Pending; deliverCallback(), cancel(), the timer or the stop token wakes it through the
 * same event. Whether a callback URL was stored by then decides between a result and an error.
 */
#include "remotemcp/mcpwebauthenticator.h"

#include "remotemcp/mcpoauthtokenstore.h"

#include <QProcess>
#include <QTimer>

namespace pellix::remotemcp {

bool BrowserWebAuthenticator::openInSystemBrowser(const QUrl &url) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

BrowserWebAuthenticator::BrowserWebAuthenticator(Opener opener, std::chrono::milliseconds timeout)
    : m_opener(std::move(opener)), m_timeout(timeout) {}

QCoro::Task<QUrl> BrowserWebAuthenticator::authenticate(QUrl url, QString callbackScheme, std::stop_token stop) {
    if (m_current) m_current->done.set();  // a newer sign-in replaces the one waiting
    auto pending = std::make_shared<Pending>();
    pending->scheme = callbackScheme.toLower();
    m_current = pending;
    if (!m_opener || !m_opener(url)) {
        m_current.reset();
        throw MCPOAuthError(MCPOAuthError::Case::noAuthenticator);
    }
    // Weak references keep the timer from holding the Pending alive for the whole time-out.
    std::weak_ptr<Pending> weak = pending;
    QTimer::singleShot(m_timeout, [weak] {
        if (auto p = weak.lock()) p->done.set();
    });
    std::stop_callback onStop(stop, [weak] {
        if (auto p = weak.lock()) p->done.set();
    });
    // Nothing of this object is touched after the wait: it may be gone by then.
    co_await pending->done.wait();
    // The event alone does not say who set it, so a missing callback is what marks a cancelled
    // wait.
    if (!pending->callback) throw MCPOAuthError(MCPOAuthError::Case::cancelled);
    co_return std::move(*pending->callback);
}

bool BrowserWebAuthenticator::deliverCallback(const QUrl &url) {
    // An event already set refuses a late or second redirect, so the first URL stands.
    if (!m_current || url.scheme().toLower() != m_current->scheme || m_current->done.isSet()) return false;
    m_current->callback = url;
    m_current->done.set();
    return true;
}

void BrowserWebAuthenticator::cancel() {
    if (m_current) m_current->done.set();
}

}  // namespace pellix::remotemcp
