/*
 * Turns the runtime's inbox into plain maps for the selected tab and sends approve or deny back to
 * the runtime. What the model learns about an item (its opened request, a running decision, the
 * last message) lives in m_cards under the item id, while the rows themselves stay in the runtime.
 * An inbox change or a tab switch starts the missing openings; each result is stored in its card
 * and announced with changed(), after which cards() builds the whole list anew.
 */
#include "cloudagentviews/agentapprovalsmodel.h"

#include "async/taskhandle.h"
#include "cloudagents/agentsafemarkdown.h"
#include "cloudagents/agentscopy.h"

#include <QDateTime>
#include <QPointer>

namespace pellix::cloudagentviews {

using namespace cloudagents;
namespace C = AgentsCopy;

AgentApprovalsModel::AgentApprovalsModel(std::shared_ptr<AgentsRuntime> runtime, std::function<qint64()> nowMs, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_nowMs(std::move(nowMs)) {
    connect(m_runtime.get(), &AgentsRuntime::inboxChanged, this, [this] {
        openChangedRows();
        Q_EMIT changed();
    });
    connect(m_runtime.get(), &AgentsRuntime::bannerChanged, this, &AgentApprovalsModel::changed);
}

void AgentApprovalsModel::setTab(int tab) {
    // The number is compared with int(row.tab) elsewhere, so 0 to 2 must stay in step with the
    // values of AgentInboxTab. Setting the current tab again emits nothing.
    if (tab == m_tab || tab < 0 || tab > 2) return;
    m_tab = tab;
    openChangedRows();
    Q_EMIT changed();
}

QStringList AgentApprovalsModel::tabTitles() const {
    return {C::tabWaiting(m_runtime->waitingCount()), C::tabDecided(), C::tabExpired()};
}

QString AgentApprovalsModel::emptyText() const {
    switch (m_tab) {
    case 1: return C::approvalsEmptyDecided();
    case 2: return C::approvalsEmptyExpired();
    default: return C::approvalsEmpty();
    }
}

QString AgentApprovalsModel::expiryText(qint64 expiresAtMs) const {
    const qint64 now = m_nowMs ? m_nowMs() : QDateTime::currentMSecsSinceEpoch();
    // Both times are cut to whole seconds before subtracting, and hours round down: expiry 7200900
    // and now 1000 give 7200 - 1 = 7199 seconds, shown as 1 hour. Anything under an hour,
    // including a time already past, gives the "soon" text.
    const qint64 left = expiresAtMs / 1000 - now / 1000;
    if (left < 3600) return C::expiresSoon();
    return C::expiresInHours(int(left / 3600));
}

QVariantList AgentApprovalsModel::cards() const {
    QVariantList out;
    for (const AgentInboxRow &row : m_runtime->inbox()) {
        if (int(row.tab) != m_tab) continue;
        // value() yields a default Card for an unknown id without inserting one, so a row that has
        // not been opened yet reads as loading.
        const Card card = m_cards.value(row.itemId);
        // approved is false both for a denied row and for one without an answer, so it only means
        // something together with tab.
        QVariantMap c{{QStringLiteral("itemId"), row.itemId},
                      {QStringLiteral("tab"), int(row.tab)},
                      {QStringLiteral("notSent"), row.tab == AgentInboxTab::waiting && row.notSent},
                      {QStringLiteral("approved"), row.approved.value_or(false)},
                      {QStringLiteral("working"), card.working},
                      {QStringLiteral("message"), card.message.value_or(QString())}};
        // Loading lasts until the first result is stored. A card that is being opened again keeps
        // its earlier result meanwhile, because openChangedRows() does not clear opened.
        QString state = QStringLiteral("loading"), stateText = C::loading();
        if (card.opened) {
            using K = AgentProposalOpen::Kind;
            switch (card.opened->kind) {
            case K::ok: state = QStringLiteral("ok"); stateText.clear(); break;
            case K::notForThisDevice: state = QStringLiteral("notForThisDevice"); stateText = C::proposalNotForDevice(); break;
            case K::needsNewerVersion: state = QStringLiteral("needsNewerVersion"); stateText = C::proposalNewer(); break;
            case K::couldNotOpen:
            case K::missing: state = QStringLiteral("cantOpen"); stateText = C::proposalCantOpen(); break;
            }
        }
        c.insert(QStringLiteral("state"), state);
        c.insert(QStringLiteral("stateText"), stateText);
        // The keys below are present only when the request could be read; for other states the map
        // ends with stateText.
        if (card.opened && card.opened->view) {
            const AgentProposalView &v = *card.opened->view;
            const QString summary = AgentSafeMarkdown::clean(v.title);
            c.insert(QStringLiteral("origin"), v.jobName ? C::fromJob(*v.jobName) : C::fromUnknownJob());
            c.insert(QStringLiteral("jobKnown"), v.jobName.has_value());
            c.insert(QStringLiteral("expiry"), row.tab == AgentInboxTab::waiting ? expiryText(row.expiresAtMs) : QString());
            c.insert(QStringLiteral("summary"), summary);
            c.insert(QStringLiteral("detail"), AgentSafeMarkdown::clean(v.detail));
            const QStringList hosts = v.detail.isEmpty() ? QStringList() : AgentSafeMarkdown::hostsIn(v.detail, 5);
            c.insert(QStringLiteral("hosts"), hosts.isEmpty() ? QString() : C::mentions(hosts.join(QStringLiteral(", "))));
            c.insert(QStringLiteral("approveLabel"), C::approveLabel(v.title));
            c.insert(QStringLiteral("denyLabel"), C::denyLabel(v.title));
            // A request without a job name carries the same words as a decision that failed for an
            // unknown job, so the reason is visible before anyone decides.
            c.insert(QStringLiteral("unknownJobText"),
                     v.jobName ? QString() : C::decision(AgentDecision::of(AgentDecision::Kind::unknownJob)).value_or(QString()));
        }
        out.append(c);
    }
    return out;
}

QVariantMap AgentApprovalsModel::texts() {
    return {{QStringLiteral("title"), C::approvalsTitle()},   {QStringLiteral("footer"), C::approvalsFooter()},
            {QStringLiteral("summaryLabel"), C::summaryLabel()}, {QStringLiteral("wantsTo"), C::wantsTo()},
            {QStringLiteral("ifApproved"), C::ifApproved()},  {QStringLiteral("notSent"), C::notSent()},
            {QStringLiteral("approve"), C::approve()},        {QStringLiteral("deny"), C::deny()},
            {QStringLiteral("decidedApproved"), C::decidedApproved()}, {QStringLiteral("decidedDenied"), C::decidedDenied()},
            {QStringLiteral("expired"), C::expiredLabel()}};
}

void AgentApprovalsModel::appeared() {
    // The task holds the runtime and not the model, so the recompute can finish after the screen
    // is gone.
    const std::shared_ptr<AgentsRuntime> runtime = m_runtime;
    async::spawnOnMain([runtime](std::stop_token) -> QCoro::Task<void> {
        auto task = runtime->recompute();
        co_await std::move(task);
    });
    // Rows already in the inbox are opened without waiting for the recompute; rows it adds or
    // alters arrive through inboxChanged.
    openChangedRows();
}

// A card opens its request when first shown and again whenever its row changes.
void AgentApprovalsModel::openChangedRows() {
    for (const AgentInboxRow &row : m_runtime->inbox()) {
        if (int(row.tab) != m_tab) continue;
        Card &card = m_cards[row.itemId];
        // The flag is needed beside the comparison: a fresh entry holds a default row, and
        // decide() can create an entry for which nothing was ever opened.
        if (card.requested && card.row == row) continue;
        // Flag and row are stored before the task starts, so another inboxChanged during the
        // opening does not request the same row twice.
        card.requested = true;
        card.row = row;
        const QPointer<AgentApprovalsModel> self(this);
        const std::shared_ptr<AgentsRuntime> runtime = m_runtime;
        const QString itemId = row.itemId;
        async::spawnOnMain([self, runtime, itemId](std::stop_token) -> QCoro::Task<void> {
            auto task = runtime->openProposal(itemId);
            AgentProposalOpen opened = co_await std::move(task);
            // The model may be destroyed during the await, which the QPointer reveals. The entry
            // is then looked up again by id, because a reference taken earlier could dangle once
            // the hash has grown.
            if (!self) co_return;
            self->m_cards[itemId].opened = std::move(opened);
            Q_EMIT self->changed();
        });
    }
}

void AgentApprovalsModel::decide(const QString &itemId, bool approve) {
    Card &card = m_cards[itemId];
    // One decision per item at a time: a second tap, even with the opposite answer, is dropped
    // until the first has come back. Other cards stay usable.
    if (card.working) return;
    card.working = true;
    card.message.reset();
    // card is not touched after this signal, since slots that react to it may add entries to
    // m_cards and invalidate the reference.
    Q_EMIT changed();
    const QPointer<AgentApprovalsModel> self(this);
    const std::shared_ptr<AgentsRuntime> runtime = m_runtime;
    async::spawnOnMain([self, runtime, itemId, approve](std::stop_token) -> QCoro::Task<void> {
        auto task = runtime->decide(itemId, approve);
        const AgentDecision decision = co_await std::move(task);
        if (!self) co_return;
        Card &c = self->m_cards[itemId];
        c.working = false;
        // An approval that produced a draft has its own text. For other outcomes C::decision() may
        // return nothing, which cards() passes on as an empty message. The row is not altered
        // here; a move to another tab has to come from the runtime's inbox.
        c.message = decision.kind == AgentDecision::Kind::approved && decision.draft ? std::optional(C::draftReady())
                                                                                     : C::decision(decision);
        Q_EMIT self->changed();
    });
}

}  // namespace pellix::cloudagentviews
