#include "cloudagentviews/agentsurlopener.h"

#include "markdown/agentlinkpolicy.h"
#include "platform/httpshandler.h"

#include <QUrl>

namespace pellix::cloudagentviews {

AgentsURLOpener::AgentsURLOpener()
    : m_launch([](const QString &url) {
          // The address carries no key, so the address itself goes to the browser.
          return platform::HttpsHandler::launch(QUrl(url, QUrl::StrictMode)).has_value();
      }) {}

bool AgentsURLOpener::open(const QString &url) const {
    if (!markdown::AgentLinkPolicy::classify(url).tappable) return false;
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    return m_launch && m_launch(url.trimmed());
}

}  // namespace pellix::cloudagentviews
