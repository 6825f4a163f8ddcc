/*
 * Keeps one consent record in the key-value store, as version, uid and acceptance time joined by
 * bars, so accepting for a second uid replaces the first.
 */
#include "cloudagents/agentsconsent.h"

namespace pellix::cloudagents {

namespace {
// The closing bar stops uid "ab" from matching a record for "abc": version 1 gives "1|ab|", which
// "1|abc|..." does not start with.
QString prefix(const QString &uid) { return QString::number(AgentsConsent::currentVersion) + u'|' + uid + u'|'; }
}  // namespace

bool AgentsConsent::isAccepted(const std::optional<QString> &uid) const {
    if (!uid) return false;
    const auto stored = m_kv->get(QLatin1String(key));
    return stored && stored->startsWith(prefix(*uid));
}

void AgentsConsent::accept(const QString &uid) {
    m_kv->put(QLatin1String(key), prefix(uid) + QString::number(m_clock->nowMs()));
}

void AgentsConsent::clear() { m_kv->remove(QLatin1String(key)); }

}  // namespace pellix::cloudagents
