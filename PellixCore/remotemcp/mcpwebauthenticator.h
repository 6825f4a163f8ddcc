#pragma once

#include "async/asyncevent.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::remotemcp {

// Shows an authorisation page and answers the URL the browser was sent back to.
class MCPWebAuthenticating {
public:
    virtual ~MCPWebAuthenticating() = default;
    virtual QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme, std::stop_token stop = {}) = 0;
};

// The desktop sign-in: the system browser opens the page, and the redirect to our own scheme
// comes back through the scheme handler, which the running instance hands to deliverCallback().
// A stop, cancel() or the time-out ends the wait with MCPOAuthError cancelled.
class BrowserWebAuthenticator final : public MCPWebAuthenticating {
public:
    using Opener = std::function<bool(const QUrl &)>;
    static bool openInSystemBrowser(const QUrl &url);  // xdg-open

    explicit BrowserWebAuthenticator(Opener opener = openInSystemBrowser,
                                     std::chrono::milliseconds timeout = std::chrono::minutes(10));

    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme, std::stop_token stop = {}) override;
    // A URL of the waiting sign-in's scheme ends it; true when one was waiting for it.
    bool deliverCallback(const QUrl &url);
    void cancel();
    bool isWaiting() const { return m_current && !m_current->done.isSet(); }

private:
    struct Pending {
        QString scheme;
        async::AsyncEvent done;
        std::optional<QUrl> callback;
    };
    Opener m_opener;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<Pending> m_current;
};

}  // namespace pellix::remotemcp
