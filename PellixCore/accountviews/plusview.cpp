#include "accountviews/plusview.h"

#include "accountviews/pluscopy.h"

namespace pellix::accountviews {

PlusActions PlusView::actionsFor(const std::shared_ptr<account::PlusRuntime> &runtime) {
    PlusActions a;
    a.signInWithApple = [runtime] { runtime->signInWithApple(); };
    a.signInWithGoogle = [runtime] { runtime->signInWithGoogle(); };
    a.sendEmailLink = [runtime](const QString &email) { runtime->sendEmailLink(email); };
    a.completeEmailLink = [runtime](const QString &link, const std::optional<QString> &typed) {
        runtime->completeEmailLink(link, typed);
    };
    a.signOut = [runtime] { runtime->signOut(); };
    a.deleteAccount = [runtime] { runtime->deleteAccount(); };
    a.dismissAccountNotice = [runtime] { runtime->dismissAccountNotice(); };
    return a;
}

PlusView::PlusView(std::shared_ptr<account::PlusRuntime> runtime, PlusLinks links, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)),
      m_content(new PlusContentViewModel(m_runtime->state(), actionsFor(m_runtime), std::move(links), this)) {
    connect(m_runtime.get(), &account::PlusRuntime::stateChanged, m_content,
            [this] { m_content->setState(m_runtime->state()); });
}

void PlusView::appeared() { m_runtime->screenAppeared(); }

PlusSettingsEntries::PlusSettingsEntries(account::PlusHost *host, PlusLinks links, QObject *parent)
    : QObject(parent), m_host(host), m_links(std::move(links)) {
    if (host) connect(host, &account::PlusHost::runtimeChanged, this, &PlusSettingsEntries::changed);
}

bool PlusSettingsEntries::showsRow() const { return m_host && m_host->switchOn() && m_host->runtime(); }
QString PlusSettingsEntries::rowTitle() const { return PlusCopy::title; }
QString PlusSettingsEntries::rowSubtitle() const { return PlusCopy::settingsSubtitle; }
QString PlusSettingsEntries::unavailableTitle() const { return PlusCopy::notAvailable; }

QObject *PlusSettingsEntries::makeScreen(QObject *owner) const {
    if (!showsRow()) return nullptr;
    return new PlusView(m_host->runtime(), m_links, owner);
}

void PlusSettingsEntries::setSync(QObject *entries) {
    m_sync = entries;
    Q_EMIT changed();
}

void PlusSettingsEntries::setWork(QObject *entries) {
    m_work = entries;
    Q_EMIT changed();
}

}  // namespace pellix::accountviews
