// What the agents send back, read from the local store, and the decision on a proposal: a claim
// in the ledger before anything is sent, the server's answer recorded as it was given, and the
// draft handed out at most once per proposal on this device.
#include "account/plusapierror.h"
#include "cloudagents/agentenvelopes.h"
#include "cloudagents/agentsservice.h"

#include <algorithm>

namespace pellix::cloudagents {

using account::PlusAPIError;
using account::PlusErrorCode;

namespace {

// Opens an envelope with this device's id and keys; an unreadable key ring opens nothing.
AgentEnvelopeOpen openSealed(AgentDeviceKeyStore &keys, const QString &envelope, const QString &objectId) {
    const std::optional<QString> deviceId = keys.deviceId();
    const std::optional<QList<AgentDeviceKeyPair>> opening = keys.openingKeys();
    // A missing id or key list is reported as unreadable, which callers turn into couldNotOpen,
    // not into a missing item.
    if (!deviceId || !opening) return AgentEnvelopeOpen::of(AgentEnvelopeOpen::Kind::unreadable);
    return AgentEnvelopes::open(envelope, objectId, *deviceId, *opening);
}

// No entry is not final, so a proposal never decided here passes as open.
bool isFinal(const std::optional<AgentLedgerEntry> &entry) {
    return entry && (entry->state == AgentLedgerState::approved || entry->state == AgentLedgerState::denied);
}

// A claim is an entry without a recorded outcome: the decision was begun, but no final answer has
// been stored.
bool isClaim(const std::optional<AgentLedgerEntry> &entry) { return entry && !isFinal(entry); }

// The ledger outranks both the server's status and the clock, so a claim stays under waiting.
// Without an entry, a pending proposal that expires at 5000 is waiting at 4999 and expired at
// 5000.
AgentInboxTab tabOf(const AgentStoredProposal &p, const std::optional<AgentLedgerEntry> &entry, qint64 now) {
    if (entry) return isFinal(entry) ? AgentInboxTab::decided : AgentInboxTab::waiting;
    switch (p.serverStatus) {
    case AgentInboxStatus::approved:
    case AgentInboxStatus::denied: return AgentInboxTab::decided;
    case AgentInboxStatus::expired: return AgentInboxTab::expired;
    case AgentInboxStatus::pending:
    case AgentInboxStatus::unknown: break;
    }
    return now >= p.expiresAtMs ? AgentInboxTab::expired : AgentInboxTab::waiting;
}

// opened starts as unreadable, so a read that stopped early, or was asked not to open, cannot pass
// for an opened proposal.
struct ProposalRead {
    std::optional<AgentStoredProposal> proposal;
    std::optional<AgentLedgerEntry> entry;
    AgentEnvelopeOpen::Kind opened = AgentEnvelopeOpen::Kind::unreadable;
    AgentPlaintextOutcome<AgentProposalContent> content;
};

// Meant to run as one lane job, so that proposal, ledger entry and envelope are read together.
// Callers have to test proposal before using the rest.
ProposalRead readProposal(AgentLocalStore &store, AgentDeviceKeyStore &keys, const QString &id, bool open) {
    ProposalRead read;
    read.proposal = store.proposal(id);
    if (!read.proposal) return read;
    read.entry = store.ledger(id);
    if (!open) return read;
    const AgentEnvelopeOpen sealed = openSealed(keys, read.proposal->envelope, id);
    read.opened = sealed.kind;
    // The stored run id goes to the parser along with the payload; the content stays at its
    // default unless the envelope opened.
    if (sealed.kind == AgentEnvelopeOpen::Kind::opened) read.content = AgentPlaintexts::parseProposal(sealed.payload, read.proposal->runId);
    return read;
}

// Maps first the envelope's outcome and then the parser's to one kind; a view is built only when
// both succeeded.
AgentProposalOpen viewOf(const ProposalRead &read, const QString &id, std::optional<QString> jobName, qint64 now) {
    switch (read.opened) {
    case AgentEnvelopeOpen::Kind::notForThisDevice: return AgentProposalOpen::of(AgentProposalOpen::Kind::notForThisDevice);
    case AgentEnvelopeOpen::Kind::needsNewerVersion: return AgentProposalOpen::of(AgentProposalOpen::Kind::needsNewerVersion);
    case AgentEnvelopeOpen::Kind::unreadable: return AgentProposalOpen::of(AgentProposalOpen::Kind::couldNotOpen);
    case AgentEnvelopeOpen::Kind::opened: break;
    }
    using Parsed = AgentPlaintextOutcome<AgentProposalContent>::Kind;
    if (read.content.kind == Parsed::needsNewerVersion) return AgentProposalOpen::of(AgentProposalOpen::Kind::needsNewerVersion);
    if (read.content.kind != Parsed::ok || !read.content.content) return AgentProposalOpen::of(AgentProposalOpen::Kind::couldNotOpen);
    // Holds because opened is set only after a proposal was found, and the other kinds have
    // returned above.
    const AgentStoredProposal &p = *read.proposal;
    AgentProposalView view;
    view.itemId = id;
    view.jobId = p.jobId;
    view.jobName = std::move(jobName);
    view.title = read.content.content->title;
    view.detail = read.content.content->detail;
    view.expiresAtMs = p.expiresAtMs;
    view.tab = tabOf(p, read.entry, now);
    view.canDecide = view.tab == AgentInboxTab::waiting;
    // Says that the draft for this proposal was already handed out, as the ledger entry has it.
    view.alreadyDrafted = read.entry && read.entry->performed;
    return {AgentProposalOpen::Kind::ok, std::move(view)};
}

}  // namespace

// Merges the server's runs from the state with the results kept in the store, so a run the server
// no longer lists still has a row if its result is here.
QCoro::Task<QList<AgentRunRow>> AgentsService::runRows(QString jobId) {
    auto self = shared_from_this();
    std::function<QList<AgentStoredResult>()> reading = [store = m_c.store] { return store->results(); };
    auto read = onLane<QList<AgentStoredResult>>(std::move(reading));
    const QList<AgentStoredResult> stored = co_await std::move(read);

    const QString wanted = jobId.toLower();
    QHash<QString, AgentStoredResult> local;
    QStringList localOrder;
    for (const AgentStoredResult &r : stored) {
        // The first stored result for a run wins, and localOrder keeps the store's order, which
        // the hash alone would lose.
        if (r.jobId.toLower() != wanted || local.contains(r.runId)) continue;
        local.insert(r.runId, r);
        localOrder.append(r.runId);
    }
    QList<AgentRunRow> rows;
    QSet<QString> serverIds;
    for (const AgentRun &run : m_state.runs.value(jobId)) {
        // Stored results use canonical run ids, so the server's id is converted before comparing;
        // otherwise one run could show up twice. An id that cannot be converted is kept as it is.
        const QString id = AgentIds::canonical(run.id).value_or(run.id);
        serverIds.insert(id);
        const QDateTime at = run.finishedAt ? *run.finishedAt : run.startedAt;
        rows.append({id, jobId, agentRunOutcome(run.status), at.isValid() ? std::optional<qint64>(at.toMSecsSinceEpoch()) : std::nullopt,
                     local.contains(id)});
    }
    for (const QString &id : localOrder) {
        // Runs already listed by the server have their row, with the local copy marked by its last
        // field.
        if (serverIds.contains(id)) continue;
        const AgentStoredResult &r = local[id];
        rows.append({r.runId, jobId, agentRunOutcome(r.status), r.finishedAtMs ? *r.finishedAtMs : r.startedAtMs, true});
    }
    // Newest first, with a missing time counted as 0: times of 300, none and 500 come out as 500,
    // 300, none. Equal times keep server rows ahead of local ones.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const AgentRunRow &a, const AgentRunRow &b) { return a.atMs.value_or(0) > b.atMs.value_or(0); });
    co_return rows;
}

// Reads, opens and parses in a single lane job and changes nothing. A bad id and a result not in
// the store both give missing.
QCoro::Task<AgentResultOpen> AgentsService::openResult(QString runId) {
    const std::optional<QString> id = AgentIds::canonical(runId);
    if (!id) co_return AgentResultOpen::of(AgentResultOpen::Kind::missing);
    auto self = shared_from_this();
    std::function<AgentResultOpen()> opening = [store = m_c.store, keys = m_c.keys, id = *id] {
        const std::optional<AgentStoredResult> stored = store->result(id);
        if (!stored) return AgentResultOpen::of(AgentResultOpen::Kind::missing);
        // The run id is passed as the object id, and again to the parser, so both steps are told
        // which run the content has to belong to.
        const AgentEnvelopeOpen sealed = openSealed(*keys, stored->envelope, id);
        switch (sealed.kind) {
        case AgentEnvelopeOpen::Kind::notForThisDevice: return AgentResultOpen::of(AgentResultOpen::Kind::notForThisDevice);
        case AgentEnvelopeOpen::Kind::needsNewerVersion: return AgentResultOpen::of(AgentResultOpen::Kind::needsNewerVersion);
        case AgentEnvelopeOpen::Kind::unreadable: return AgentResultOpen::of(AgentResultOpen::Kind::couldNotOpen);
        case AgentEnvelopeOpen::Kind::opened: break;
        }
        auto parsed = AgentPlaintexts::parseResult(sealed.payload, id);
        using Parsed = AgentPlaintextOutcome<AgentResultContent>::Kind;
        if (parsed.kind == Parsed::needsNewerVersion) return AgentResultOpen::of(AgentResultOpen::Kind::needsNewerVersion);
        if (parsed.kind != Parsed::ok || !parsed.content) return AgentResultOpen::of(AgentResultOpen::Kind::couldNotOpen);
        return AgentResultOpen{AgentResultOpen::Kind::ok, std::move(parsed.content)};
    };
    auto running = onLane<AgentResultOpen>(std::move(opening));
    AgentResultOpen opened = co_await std::move(running);
    co_return opened;
}

// Removes the local copy only and sends nothing to the server. The revision is raised after the
// deletion, so a reader that reloads on it no longer finds the result.
QCoro::Task<void> AgentsService::deleteLocalResult(QString runId) {
    auto self = shared_from_this();
    std::function<bool()> deleting = [store = m_c.store, runId] {
        store->deleteResult(runId);
        return true;
    };
    auto running = onLane<bool>(std::move(deleting));
    co_await std::move(running);
    change([](AgentsState &s) { ++s.revision; });
}

QCoro::Task<QList<AgentInboxRow>> AgentsService::inboxRows() {
    auto self = shared_from_this();
    using Stored = QList<std::pair<AgentStoredProposal, std::optional<AgentLedgerEntry>>>;
    std::function<Stored()> reading = [store = m_c.store] {
        Stored out;
        // Each proposal is paired with its ledger entry inside one lane job, so no other lane job
        // can change one between the two reads.
        for (const AgentStoredProposal &p : store->proposals()) out.append({p, store->ledger(p.itemId)});
        return out;
    };
    auto read = onLane<Stored>(std::move(reading));
    const Stored stored = co_await std::move(read);
    const qint64 now = nowMs();
    QList<AgentInboxRow> rows;
    for (const auto &[p, entry] : stored) {
        AgentInboxRow row;
        row.itemId = p.itemId;
        row.jobId = p.jobId;
        row.jobName = jobName(p.jobId);
        row.runId = p.runId;
        row.tab = tabOf(p, entry, now);
        // A decision recorded here comes before the server's status. With neither, approved stays
        // unset, which is different from false.
        if (isFinal(entry)) row.approved = entry->state == AgentLedgerState::approved;
        else if (p.serverStatus == AgentInboxStatus::approved) row.approved = true;
        else if (p.serverStatus == AgentInboxStatus::denied) row.approved = false;
        row.expiresAtMs = p.expiresAtMs;
        row.createdAtMs = p.createdAtMs;
        // Marks a decision that was begun without a recorded answer. Such a row stays under
        // waiting and can be decided again.
        row.notSent = isClaim(entry);
        row.canDecide = row.tab == AgentInboxTab::waiting;
        rows.append(std::move(row));
    }
    co_return rows;
}

// Builds the same rows as the inbox, so the count agrees with the waiting tab, claims not yet sent
// included.
QCoro::Task<int> AgentsService::waitingCount() {
    auto building = inboxRows();
    const QList<AgentInboxRow> rows = co_await std::move(building);
    co_return int(std::count_if(rows.cbegin(), rows.cend(), [](const AgentInboxRow &r) { return r.tab == AgentInboxTab::waiting; }));
}

// Opening neither claims nor records anything; that is left to decide.
QCoro::Task<AgentProposalOpen> AgentsService::openProposal(QString itemId) {
    const std::optional<QString> id = AgentIds::canonical(itemId);
    if (!id) co_return AgentProposalOpen::of(AgentProposalOpen::Kind::missing);
    auto self = shared_from_this();
    std::function<ProposalRead()> reading = [store = m_c.store, keys = m_c.keys, id = *id] { return readProposal(*store, *keys, id, true); };
    auto read = onLane<ProposalRead>(std::move(reading));
    const ProposalRead stored = co_await std::move(read);
    if (!stored.proposal) co_return AgentProposalOpen::of(AgentProposalOpen::Kind::missing);
    co_return viewOf(stored, *id, jobName(stored.proposal->jobId), nowMs());
}

// Runs in a fixed order: read and open the proposal, refuse what can no longer be decided, write a
// claim, send, then record the server's answer. Returns before the claim leave the ledger
// untouched; notSent after the claim leaves it in place, so the user can try again.
QCoro::Task<AgentDecision> AgentsService::decide(QString itemId, bool approve, std::stop_token stop) {
    using Kind = AgentDecision::Kind;
    const std::optional<QString> canonical = AgentIds::canonical(itemId);
    if (!canonical) co_return AgentDecision::of(Kind::couldNotOpen);
    const QString id = *canonical;
    auto self = shared_from_this();
    const std::optional<QString> uid = m_c.uid();

    std::function<ProposalRead()> reading = [store = m_c.store, keys = m_c.keys, id] { return readProposal(*store, *keys, id, true); };
    auto read = onLane<ProposalRead>(std::move(reading));
    const ProposalRead stored = co_await std::move(read);
    if (!stored.proposal) co_return AgentDecision::of(Kind::couldNotOpen);
    // Only a final entry stops the decision. A claim left by an earlier attempt is let through,
    // which is what makes a retry possible.
    if (isFinal(stored.entry)) co_return AgentDecision::of(Kind::alreadyDecided);
    const AgentStoredProposal &proposal = *stored.proposal;
    switch (proposal.serverStatus) {
    case AgentInboxStatus::approved:
    case AgentInboxStatus::denied: co_return AgentDecision::of(Kind::noLongerPending);
    case AgentInboxStatus::expired: co_return AgentDecision::of(Kind::expired);
    case AgentInboxStatus::pending:
    case AgentInboxStatus::unknown: break;
    }
    if (nowMs() >= proposal.expiresAtMs) co_return AgentDecision::of(Kind::expired);
    const std::optional<QString> name = jobName(proposal.jobId);
    // Approving needs the job's name for the draft text; denying works for a job that is no longer
    // listed.
    if (approve && !name) co_return AgentDecision::of(Kind::unknownJob);
    const AgentProposalOpen opened = viewOf(stored, id, name, nowMs());
    // A proposal whose content cannot be shown cannot be decided either, in both directions. It
    // also guarantees the view that the draft text uses later.
    if (opened.kind != AgentProposalOpen::Kind::ok) co_return AgentDecision::of(Kind::couldNotOpen);

    // The claim is written before anything is sent; a ledger that cannot be read or written
    // takes no claim, and then nothing is sent.
    const AgentLedgerState claim = approve ? AgentLedgerState::decidingApprove : AgentLedgerState::decidingDeny;
    std::function<std::optional<bool>()> claiming = [store = m_c.store, id, claim]() -> std::optional<bool> {
        const std::optional<AgentLedgerEntry> entry = store->ledger(id);
        // The ledger is read again in the same lane job as the write, because another decide may
        // have finished since the first read. Three answers: true took the claim, false found a
        // final decision, empty could not write.
        if (isFinal(entry)) return false;
        if (!store->setLedger(id, claim)) return std::nullopt;
        return true;
    };
    auto claimed = onLane<std::optional<bool>>(std::move(claiming));
    const std::optional<bool> took = co_await std::move(claimed);
    if (!took) co_return AgentDecision::of(Kind::notSent);
    if (!*took) co_return AgentDecision::of(Kind::alreadyDecided);

    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the 409 and 404 paths below have to await.
    std::exception_ptr error;
    AgentInboxItem answer;
    try {
        auto sending = approve ? m_c.api->approve(id, stop) : m_c.api->deny(id, stop);
        answer = co_await std::move(sending);
    } catch (...) {
        error = std::current_exception();
    }
    // Another account signed in meanwhile: its ledger and drafts are not this answer's.
    if (m_c.uid() != uid) co_return AgentDecision::of(Kind::notSent);

    if (!error) {
        const AgentInboxStatus wanted = approve ? AgentInboxStatus::approved : AgentInboxStatus::denied;
        // The final state is recorded only if the server's answer matches what was asked; a call
        // that merely returned is not enough.
        if (answer.status == wanted) {
            const AgentLedgerState final = approve ? AgentLedgerState::approved : AgentLedgerState::denied;
            std::function<bool()> recording = [store = m_c.store, id, final, wanted, approve] {
                (void)store->setLedger(id, final);
                // The stored proposal gets the same status as the ledger, so both sources of the
                // tab agree.
                if (auto p = store->proposal(id)) {
                    p->serverStatus = wanted;
                    (void)store->saveProposal(*p);
                }
                // For a denial the claim on the draft is not even tried. For an approval,
                // claimPerform lets one caller through, so of two approvals that both reach this
                // point one gets the draft.
                return approve && store->claimPerform(id);
            };
            auto recorded = onLane<bool>(std::move(recording));
            const bool won = co_await std::move(recorded);
            change([](AgentsState &s) { ++s.revision; });
            if (!approve) co_return AgentDecision::of(Kind::denied);
            // Approved, but the draft was already claimed: the caller learns of the approval and
            // gets no text.
            if (!won) co_return AgentDecision::approved(std::nullopt);
            // Uses the content opened before sending, so nothing has to be decrypted again after
            // the answer.
            co_return AgentDecision::approved(agentApprovedDraftText(opened.view->jobName, opened.view->title, opened.view->detail));
        }
        // Still pending or unknown: the claim stays and the proposal stays decidable.
        if (answer.status == AgentInboxStatus::pending || answer.status == AgentInboxStatus::unknown)
            co_return AgentDecision::of(Kind::notSent);
        // Decided otherwise, as the server answered: approved elsewhere is approved (with no
        // draft here), anything else is denied.
        const bool approvedElsewhere = answer.status == AgentInboxStatus::approved;
        // Neither branch calls claimPerform, and the caller is told noLongerPending, so no draft
        // leaves this path.
        std::function<bool()> recording = [store = m_c.store, id, approvedElsewhere] {
            if (approvedElsewhere) return store->setLedger(id, AgentLedgerState::approved, true);
            return store->setLedger(id, AgentLedgerState::denied);
        };
        auto recorded = onLane<bool>(std::move(recording));
        co_await std::move(recorded);
        co_return AgentDecision::of(Kind::noLongerPending);
    }

    const std::optional<PlusAPIError> server = serverErrorOf(error);
    // Without a server reply it is unknown whether the decision arrived, so the claim stays as it
    // is. A requested stop is treated the same, even if the server did reply.
    if (!server || stop.stop_requested()) co_return AgentDecision::of(Kind::notSent);
    // A conflict says the proposal is no longer open but not how it was decided, so the inbox is
    // asked before anything final is written.
    if (server->status() == 409) {
        auto reconciling = reconcileDecision(id, stop);
        co_await std::move(reconciling);
        co_return AgentDecision::of(Kind::noLongerPending);
    }
    // Tested before the 404, so a disabled module is not recorded as a denial of the proposal,
    // whatever status it comes with.
    if (server->code() == PlusErrorCode::moduleDisabled) {
        setModuleOff();
        co_return AgentDecision::of(Kind::moduleOff);
    }
    if (server->status() == 404) {
        // The server no longer knows the item; a final entry takes it out of the waiting tab and
        // makes a later decide answer alreadyDecided.
        std::function<bool()> recording = [store = m_c.store, id] { return store->setLedger(id, AgentLedgerState::denied); };
        auto recorded = onLane<bool>(std::move(recording));
        co_await std::move(recorded);
        co_return AgentDecision::of(Kind::noLongerPending);
    }
    // Other server errors keep the claim, so the row shows as not sent and can be decided again.
    co_return AgentDecision::of(Kind::notSent);
}

// Expects an id in canonical form: it is compared as given with the canonical ids of the listed
// items, and is also the key for the store and the ledger.
QCoro::Task<void> AgentsService::reconcileDecision(QString itemId, std::stop_token stop) {
    auto self = shared_from_this();
    const std::optional<QString> uid = m_c.uid();
    std::optional<AgentInboxPage> page;
    try {
        auto listing = m_c.api->listInbox(std::nullopt, inboxPageSize, std::nullopt, stop);
        page = co_await std::move(listing);
    } catch (...) {
    }
    // Checked before any write, so a listing fetched for one account does not settle an entry
    // under another.
    if (m_c.uid() != uid) co_return;
    std::optional<AgentInboxItem> found;
    if (page) {
        for (const AgentInboxItem &item : page->items) {
            if (AgentIds::canonical(item.id) == itemId) {
                found = item;
                break;
            }
        }
    }
    std::function<bool()> recording = [store = m_c.store, itemId, found] {
        if (found) {
            // The stored proposal takes the server's status as listed, whatever it is, while the
            // ledger below only knows approved and denied.
            if (auto p = store->proposal(itemId)) {
                p->serverStatus = found->status;
                (void)store->saveProposal(*p);
            }
        }
        if (found && found->status == AgentInboxStatus::approved) return store->setLedger(itemId, AgentLedgerState::approved, true);
        return store->setLedger(itemId, AgentLedgerState::denied);
    };
    auto recorded = onLane<bool>(std::move(recording));
    co_await std::move(recorded);
    // Raised after the lane job has finished, so a reader that reloads on it sees the settled
    // entry.
    change([](AgentsState &s) { ++s.revision; });
}

}  // namespace pellix::cloudagents
