/*
 * Runs the share flow with one review sheet at a time. A menu entry's press builds a source and
 * hands it to ShareFlow::request, which makes a review model over the host's current service and
 * announces it through sheetChanged; close drops both request and model. The link actions are
 * created once and live as long as the flow.
 */
#include "shareviews/shareflow.h"

#include "shareviews/sharebrowser.h"
#include "shareviews/sharesystem.h"

#include <QUuid>

namespace pellix::shareviews {

ShareFlowRequest::ShareFlowRequest(share::ShareReviewSource s)
    : id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), source(std::move(s)) {}

ShareLinkActions::ShareLinkActions(share::ShareLinks links, QObject *parent) : QObject(parent), m_links(std::move(links)) {}

void ShareLinkActions::copy(const QString &link) const { ShareSystem::copy(link); }

// QML gets a plain string, so an empty one stands for no result here and in withoutKey.
QString ShareLinkActions::pasted() const { return ShareSystem::pasted().value_or(QString()); }

QString ShareLinkActions::withoutKey(const QString &link) const {
    return ShareSystem::withoutKey(link, m_links).value_or(QString());
}

bool ShareLinkActions::openInBrowser(const QString &link) const { return ShareBrowser::open(link, m_links); }

ShareFlow::ShareFlow(std::shared_ptr<share::ShareHost> host, std::optional<QString> shareHostName, ShareReviewModel::Now now,
                     QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_now(std::move(now)),
      m_actions(new ShareLinkActions(share::ShareLinks(shareHostName.value_or(QString())), this)) {
    // available() is worked out on each call and not cached here; this signal is what makes QML
    // bindings read it again.
    if (m_host) connect(m_host.get(), &share::ShareHost::serviceChanged, this, &ShareFlow::availableChanged);
}

bool ShareFlow::available() const { return m_host && m_host->isAvailable(); }

// Does not check available() itself: with no host the review model gets a null service. The
// account screens are read here, so a later setAccountScreens reaches the next sheet, not this
// one.
void ShareFlow::request(share::ShareReviewSource source) {
    m_request.emplace(std::move(source));
    if (m_sheet) m_sheet->deleteLater();
    m_sheet = new ShareReviewModel(m_request->source, m_host ? m_host->service() : nullptr, m_now, this);
    m_sheet->setAccountScreens(m_accountScreens);
    Q_EMIT sheetChanged();
}

void ShareFlow::close() {
    // A second close, such as a queued one after a direct one, ends here without another signal.
    if (!m_request && !m_sheet) return;
    m_request.reset();
    if (m_sheet) m_sheet->deleteLater();  // the sheet's own handler may still be running
    m_sheet = nullptr;
    Q_EMIT sheetChanged();
}

// Queued even on the same thread, so the calling handler returns before close runs. If the flow is
// destroyed first, Qt drops the call.
void ShareFlow::requestClose() { QMetaObject::invokeMethod(this, &ShareFlow::close, Qt::QueuedConnection); }

ShareMenuButton::ShareMenuButton(QString title, QString systemImage, QPointer<ShareFlow> flow, Build build)
    : m_title(std::move(title)), m_systemImage(std::move(systemImage)), m_flow(std::move(flow)), m_build(std::move(build)) {}

std::optional<QVariantMap> ShareMenuButton::entry(const QString &action) const {
    if (!m_flow || !m_flow->available()) return std::nullopt;
    return QVariantMap{{QStringLiteral("kind"), QStringLiteral("action")},
                       {QStringLiteral("label"), m_title},
                       {QStringLiteral("symbol"), m_systemImage},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("action"), action},
                       {QStringLiteral("identifier"), QStringLiteral("share.menu.item")}};
}

void ShareMenuButton::press() const {
    if (!m_flow || !m_build) return;
    auto source = m_build();
    // The source is moved into the request, so each press needs a fresh build.
    if (source) m_flow->request(std::move(*source));
}

}  // namespace pellix::shareviews
