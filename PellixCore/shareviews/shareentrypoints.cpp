/*
 * Makes the share screens on request and keeps one open screen in step with the host's incoming
 * link. The host's incomingLinkChanged signal leads to followIncoming, which replaces that screen;
 * incomingClosed only clears the link at the host and leaves the screen itself to followIncoming.
 */
#include "shareviews/shareentrypoints.h"

#include "shareviews/sharecopy.h"
#include "shareviews/sharemanagescreen.h"

namespace pellix::shareviews {

ShareEntryPoints::ShareEntryPoints(std::shared_ptr<share::ShareHost> host, ShareScreenServices services, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_services(std::move(services)) {
    if (!m_host) return;
    std::weak_ptr<share::ShareHost> weak = m_host;
    if (!m_services.currentService)
        m_services.currentService = [weak]() -> std::shared_ptr<share::ShareService> {
            // Asked anew on each call, so a screen gets the service of that moment. The weak
            // pointer keeps the callback from holding the host alive.
            const auto host = weak.lock();
            return host ? host->service() : nullptr;
        };
    connect(m_host.get(), &share::ShareHost::serviceChanged, this, &ShareEntryPoints::changed);
    connect(m_host.get(), &share::ShareHost::incomingLinkChanged, this, &ShareEntryPoints::followIncoming);
    // Picks up a link the host received before the connection above existed.
    followIncoming();
}

QString ShareEntryPoints::unavailableTitle() const { return ShareCopy::settingsUnavailable; }

ShareOpenScreen *ShareEntryPoints::openScreen(std::optional<QString> link, QObject *owner) const {
    return new ShareOpenScreen(m_host ? m_host->service() : nullptr, std::move(link), m_services, owner);
}

QObject *ShareEntryPoints::makeManageScreen(QObject *owner) const {
    if (!available()) return nullptr;
    // The callback keeps this plain pointer, so this object must still exist whenever the manage
    // screen opens a link.
    const auto self = this;
    return new ShareManageScreen(
        m_host->service(), [self](QObject *o) -> ShareOpenScreen * { return self->openScreen(std::nullopt, o); },
        m_services.now, owner);
}

QObject *ShareEntryPoints::makeOpenScreen(QObject *owner) const {
    if (!available()) return nullptr;
    return openScreen(std::nullopt, owner);
}

void ShareEntryPoints::followIncoming() {
    const auto &link = m_host->incomingLink();
    // A repeated signal for the same link id keeps the sheet the user is looking at. If that
    // screen was destroyed elsewhere, the QPointer is null and a new one is made.
    if (link && link->id == m_incomingID && m_incoming) return;
    if (m_incoming) m_incoming->deleteLater();
    m_incoming = nullptr;
    m_incomingID.clear();
    // A link received before any service still shows its sheet, over no service.
    if (link) {
        m_incoming = openScreen(link->link, this);
        m_incomingID = link->id;
    }
    Q_EMIT incomingChanged();
}

void ShareEntryPoints::incomingClosed() {
    if (m_host) m_host->setIncomingLink(std::nullopt);
}

}  // namespace pellix::shareviews
