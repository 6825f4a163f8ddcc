// The refresh: what the server holds for this account, stored sealed on this device. Every
// await may end with another account signed in; from then on nothing is written, so one
// account's records never land under another's.
#include "account/plusapierror.h"
#include "cloudagents/agentenvelopes.h"
#include "cloudagents/agentsservice.h"

namespace pellix::cloudagents {

namespace {

// Pulls jobs, runs, sealed results and inbox proposals from the server for one account. refresh
// gathers jobs and runs in locals, while fetchResult and syncInbox write sealed records to the
// local store as they go; the lists reach the state together at the end. The uid taken at the
// start is compared again after the server calls, and a change ends the pass without publishing a
// failure. onForeground is a spaced-out way into the same refresh. Nothing is decrypted on this
// path: envelopes are only checked for form.
std::optional<QString> lowerCanonical(const QString &id) { return AgentIds::canonical(id); }

}  // namespace

// Signed out counts as changed, the same as another uid.
bool AgentsService::stillSignedInAs(const QString &uid) const {
    const std::optional<QString> now = m_c.uid();
    return now && *now == uid;
}

QCoro::Task<std::optional<AgentsFailure>> AgentsService::refresh(AgentsRefreshReason reason, std::stop_token stop) {
    auto self = shared_from_this();
    // A second call while one runs returns empty at once, so an empty answer does not promise
    // fresh data. No await lies between this test and setting the flag, so two calls cannot both
    // get through.
    if (m_refreshing) co_return std::nullopt;
    const AgentsAvailability availability = this->availability();
    if (availability == AgentsAvailability::hidden || availability == AgentsAvailability::needsConsent) co_return std::nullopt;
    if (availability == AgentsAvailability::notSignedIn) co_return AgentsFailure::signIn;
    const std::optional<QString> signedIn = m_c.uid();
    if (!signedIn) co_return AgentsFailure::signIn;
    const QString uid = *signedIn;

    m_refreshing = true;
    // Ends the refresh: loading off, the failure published unless the account changed.
    const auto finish = [this](std::optional<AgentsFailure> failure, bool publishFailure) {
        change([](AgentsState &s) { s.loading = false; });
        if (publishFailure) change([&](AgentsState &s) { s.failure = failure; });
        m_refreshing = false;
        return failure;
    };

    auto binding = bindOwner(uid);
    const bool bound = co_await std::move(binding);
    if (!bound || !stillSignedInAs(uid)) {
        // Loading has not been switched on yet, so only the flag needs resetting. After this point
        // early returns go through finish; one that bypassed it would leave loading on and block
        // later refreshes.
        m_refreshing = false;
        co_return AgentsFailure::other;
    }
    change([](AgentsState &s) { s.loading = true; });

    std::optional<AgentsFailure> failureSoFar;
    // A refresh the user is looking at pays for a device listing to confirm the key; other reasons
    // trust the local record. A registration failure does not end the pass but is kept and
    // reported at the end.
    if (reason == AgentsRefreshReason::screen || reason == AgentsRefreshReason::manual) {
        auto verifying = verifyRegistration(stop);
        failureSoFar = co_await std::move(verifying);
    } else {
        auto registering = registerDevice(false, stop);
        failureSoFar = co_await std::move(registering);
    }
    if (!stillSignedInAs(uid)) co_return finish(AgentsFailure::other, false);

    // The mapped error of a failed call, or the failure so far when stopped.
    const auto stoppedEarly = [&](std::exception_ptr error) {
        const std::optional<AgentsFailure> mapped = failureUnlessStopped(error, stop);
        // When stopped, mapped is empty and an earlier registration failure is published in its
        // place, if there was one.
        return finish(mapped ? mapped : failureSoFar, true);
    };

    std::exception_ptr error;
    QList<AgentJob> jobs;
    try {
        auto listing = m_c.api->listJobs(stop);
        jobs = co_await std::move(listing);
    } catch (...) {
        error = std::current_exception();
    }
    // The account is checked before the error, so a failure that belongs to the previous account
    // is not published to the new one.
    if (!stillSignedInAs(uid)) co_return finish(AgentsFailure::other, false);
    if (error) co_return stoppedEarly(error);

    // Collected aside, so a pass that fails halfway leaves the jobs and runs in the state as they
    // were. Results already saved to the store stay there.
    QHash<QString, QList<AgentRun>> runs;
    int fetched = 0;
    bool newResults = false;
    // Jobs are taken in the server's order; those past jobsWithRuns get no entry in runs.
    for (qsizetype j = 0; j < std::min<qsizetype>(jobs.size(), jobsWithRuns); ++j) {
        const QString jobId = jobs[j].id;
        AgentRunPage page;
        try {
            auto listing = m_c.api->listRuns(jobId, runsPerJob, std::nullopt, stop);
            page = co_await std::move(listing);
        } catch (...) {
            error = std::current_exception();
        }
        if (!stillSignedInAs(uid)) co_return finish(AgentsFailure::other, false);
        if (error) co_return stoppedEarly(error);
        runs.insert(jobId, page.items);

        for (const AgentRun &run : page.items) {
            const std::optional<QString> runId = lowerCanonical(run.id);
            // The result record has its own id, separate from the run's: the record id is used to
            // download, the run id to store and look up.
            const std::optional<QString> recordId = run.resultRecordId ? lowerCanonical(*run.resultRecordId) : std::nullopt;
            if (!runId || !recordId) continue;
            if (run.status != AgentRunStatus::ok && run.status != AgentRunStatus::lost) continue;
            // Only downloads stop at the cap. The remaining jobs still have their runs listed, and
            // a result left out is not in the store, so the next refresh tries it again.
            if (fetched >= maxFetchPerRefresh) continue;
            std::function<bool()> checking = [store = m_c.store, id = *runId] { return store->hasResult(id); };
            auto check = onLane<bool>(std::move(checking));
            const bool has = co_await std::move(check);
            if (has) continue;

            ResultFetchOutcome outcome = ResultFetchOutcome::skipped;
            try {
                auto fetching = fetchResult(uid, *runId, *recordId, run, stop);
                outcome = co_await std::move(fetching);
            } catch (...) {
                error = std::current_exception();
            }
            if (!stillSignedInAs(uid)) co_return finish(AgentsFailure::other, false);
            if (error) co_return stoppedEarly(error);
            // Counts finished attempts whatever their outcome, so the cap bounds the requests and
            // not just the results stored. Runs already in the store were passed over earlier and
            // cost nothing.
            ++fetched;
            if (outcome == ResultFetchOutcome::stored) {
                // Age is measured from the finish, or from the start if there is none. A backlog
                // of old results is therefore stored without raising a notification.
                const qint64 at = (run.finishedAt ? *run.finishedAt : run.startedAt).toMSecsSinceEpoch();
                if (nowMs() - at < notificationWindowMs) newResults = true;
            } else if (outcome == ResultFetchOutcome::unavailable && !failureSoFar) {
                failureSoFar = AgentsFailure::resultsUnavailable;
            }
        }
    }

    // An inbox failure does not discard the jobs and runs already gathered; it is weighed in the
    // last return.
    auto inboxing = syncInbox(uid, stop);
    const InboxOutcome inbox = co_await std::move(inboxing);
    if (inbox.accountChanged || !stillSignedInAs(uid)) co_return finish(AgentsFailure::other, false);

    std::function<bool()> pruning = [store = m_c.store, keys = m_c.keys] {
        (void)store->prune();
        (void)keys->pruneRetired();
        return true;
    };
    auto prune = onLane<bool>(std::move(pruning));
    co_await std::move(prune);
    if (!stillSignedInAs(uid)) co_return finish(AgentsFailure::other, false);

    std::optional<QDateTime> resumesAt;
    // One skipped run anywhere in the listed runs is enough, not just the newest. The reset time
    // is asked for only then, and a failed request merely leaves it unknown.
    const bool paused = std::any_of(runs.cbegin(), runs.cend(), [](const QList<AgentRun> &list) {
        return std::any_of(list.cbegin(), list.cend(), [](const AgentRun &r) { return r.status == AgentRunStatus::skippedAllowance; });
    });
    if (paused) {
        try {
            auto asking = m_c.api->allowanceResetsAt(stop);
            resumesAt = co_await std::move(asking);
        } catch (...) {
            resumesAt.reset();
        }
        if (!stillSignedInAs(uid)) co_return finish(AgentsFailure::other, false);
    }

    // No await separates the last account check from these changes, so they all belong to uid. The
    // revision is raised after the data is in place.
    change([&](AgentsState &s) { s.jobs = jobs; });
    change([&](AgentsState &s) { s.runs = runs; });
    change([&](AgentsState &s) {
        // Without a new time the old one stays: a time set by an earlier refresh survives a pass
        // that did not ask or got no answer.
        if (resumesAt) s.allowanceResumesAt = resumesAt;
    });
    change([&](AgentsState &s) { s.lastRefreshMs = nowMs(); });
    change([](AgentsState &s) { ++s.revision; });

    // Decided from the fresh list, so a job switched off on another device also ends the schedule
    // here.
    const bool anyEnabled = std::any_of(jobs.cbegin(), jobs.cend(), [](const AgentJob &job) { return job.enabled; });
    if (anyEnabled) m_c.scheduler->ensurePeriodic();
    else m_c.scheduler->cancel();

    // Only background passes notify. One call covers results and proposals together, however many
    // arrived.
    if (reason == AgentsRefreshReason::background && (newResults || inbox.newProposal)) {
        auto notifying = m_c.notifier->somethingNew();
        co_await std::move(notifying);
    }
    // A registration or result failure outranks one from the inbox. If there is none, finish
    // publishes the empty value and so clears a failure left by an earlier pass.
    co_return finish(failureSoFar ? failureSoFar : inbox.failure, true);
}

// Three ways out: a record unfit to store is skipped, a disabled module is unavailable, and other
// errors are thrown on to refresh, which ends its pass.
QCoro::Task<AgentsService::ResultFetchOutcome> AgentsService::fetchResult(QString uid, QString runId, QString recordId, AgentRun run,
                                                                           std::stop_token stop) {
    auto self = shared_from_this();
    std::optional<AgentResultRecord> record;
    std::exception_ptr error;
    try {
        auto getting = m_c.api->getResultRecord(recordId, stop);
        record = co_await std::move(getting);
    } catch (const account::PlusAPIError &e) {
        if (e.kind() == account::PlusAPIError::Kind::server && e.code() == account::PlusErrorCode::moduleDisabled)
            co_return ResultFetchOutcome::unavailable;
        error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) std::rethrow_exception(error);
    // Only live records of this type and key scheme go further; anything else is skipped without
    // being reported as a failure.
    if (!record || record->deleted || record->type != QStringLiteral("agent_result") ||
        record->keyId != QStringLiteral("device-sealed-v1"))
        co_return ResultFetchOutcome::skipped;
    // The answer's id is brought to canonical form before comparing, since recordId already is. A
    // record with another id must not be stored under this run.
    const std::optional<QString> id = lowerCanonical(record->id);
    if (!id || *id != recordId || !record->ciphertext || !AgentEnvelopes::strictBase64(*record->ciphertext))
        co_return ResultFetchOutcome::skipped;
    // Last check before the write: the download may have outlasted the account.
    if (!stillSignedInAs(uid)) co_return ResultFetchOutcome::skipped;

    // The ciphertext is stored as received and opened only in openResult. The run id is the key,
    // in the canonical form that hasResult is asked with.
    const AgentStoredResult result{runId,
                                   run.jobId,
                                   *record->ciphertext,
                                   run.status,
                                   run.startedAt.toMSecsSinceEpoch(),
                                   run.finishedAt ? std::optional<qint64>(run.finishedAt->toMSecsSinceEpoch()) : std::nullopt,
                                   nowMs()};
    // Refused (too large, or stored meanwhile): skipped, and asked for again next time.
    std::function<bool()> saving = [store = m_c.store, result] { return store->saveResult(result); };
    auto save = onLane<bool>(std::move(saving));
    const bool saved = co_await std::move(save);
    co_return saved ? ResultFetchOutcome::stored : ResultFetchOutcome::skipped;
}

// Reads the inbox page by page and saves each page before asking for the next, so a later failure
// keeps what came before, including newProposal. An account change is reported apart from a
// failure.
QCoro::Task<AgentsService::InboxOutcome> AgentsService::syncInbox(QString uid, std::stop_token stop) {
    auto self = shared_from_this();
    InboxOutcome out;
    std::optional<QString> cursor;
    for (int pages = 0;;) {
        std::exception_ptr error;
        AgentInboxPage page;
        try {
            auto listing = m_c.api->listInbox(std::nullopt, inboxPageSize, cursor, stop);
            page = co_await std::move(listing);
        } catch (...) {
            error = std::current_exception();
        }
        if (!stillSignedInAs(uid)) {
            out.accountChanged = true;
            co_return out;
        }
        if (error) {
            out.failure = failureUnlessStopped(error, stop);
            co_return out;
        }
        QList<AgentStoredProposal> proposals;
        for (const AgentInboxItem &item : page.items) {
            const std::optional<QString> id = lowerCanonical(item.id);
            // An item without an expiry is dropped, because the tab and the decision both compare
            // that time with the clock.
            if (!id || !AgentEnvelopes::strictBase64(item.sealed) || !item.expiresAt) continue;
            proposals.append({*id, item.jobId.toLower(), item.runId.toLower(), item.sealed, item.status,
                              item.createdAt ? item.createdAt->toMSecsSinceEpoch() : nowMs(), item.expiresAt->toMSecsSinceEpoch(),
                              nowMs()});
        }
        // saveProposal answers true only for a proposal it had not stored and now has.
        std::function<bool()> saving = [store = m_c.store, proposals, now = nowMs()] {
            bool news = false;
            for (const AgentStoredProposal &p : proposals) {
                const bool added = store->saveProposal(p);
                // News is a proposal that is new to the store, still pending, not expired and
                // without a ledger entry. The loop does not stop at the first one, as the rest
                // still have to be saved.
                if (added && p.serverStatus == AgentInboxStatus::pending && now < p.expiresAtMs && !store->ledger(p.itemId))
                    news = true;
            }
            return news;
        };
        auto save = onLane<bool>(std::move(saving));
        const bool news = co_await std::move(save);
        if (news) out.newProposal = true;
        if (!page.nextCursor) break;
        // If the maximum were 3, pages would reach 3 after the third page and end the loop: three
        // requests at most, even with a cursor left.
        if (++pages >= maxInboxPages) break;
        cursor = page.nextCursor;
    }
    co_return out;
}

QCoro::Task<void> AgentsService::onForeground(std::stop_token stop) {
    auto self = shared_from_this();
    if (availability() != AgentsAvailability::available) co_return;
    const AgentsState now = state();
    // With a spacing of 5000 and a last refresh at 10000, a call at 14999 returns and one at 15000
    // refreshes. refresh stamps that time only near its end, so a pass that failed early does not
    // delay the next try.
    if (now.lastRefreshMs && nowMs() - *now.lastRefreshMs < foregroundSpacingMs) co_return;
    auto refreshing = refresh(AgentsRefreshReason::foreground, stop);
    co_await std::move(refreshing);
}

}  // namespace pellix::cloudagents
