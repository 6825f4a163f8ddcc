// Jobs: save, switch and delete against the server, with the state's job list following the
// server's answers. An answer that arrives once another account is signed in is not stored.
#include "account/plusapierror.h"
#include "cloudagents/agentsservice.h"

#include <algorithm>

namespace pellix::cloudagents {

using account::PlusAPIError;
using account::PlusErrorCode;

namespace {

// Carries job edits to the server and mirrors its answers in the state. Each edit notes the
// signed-in uid, awaits the call, and touches the state only if the uid is still the same, through
// storeJob or dropJob. Those two also keep the scheduler in line with whether enabled jobs exist.
// Errors are sorted by isCancel and serverErrorOf before they become a result, because a stop, a
// disabled module and a missing job each need a different answer.
bool isCancel(const std::exception_ptr &error, const std::stop_token &stop) {
    // The stop is tested first, so any error raised while stopping counts as a cancel. Otherwise
    // the error must not be null.
    if (stop.stop_requested()) return true;
    try {
        std::rethrow_exception(error);
    } catch (const account::PlusCancelled &) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

// Hands back a copy that outlives the handler. Other kinds of PlusAPIError and other exceptions
// give an empty answer, so status and code are only read from a real server reply.
std::optional<PlusAPIError> AgentsService::serverErrorOf(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlusAPIError &e) {
        if (e.kind() == PlusAPIError::Kind::server) return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Local checks come first and cost no request: availability, validation, then the job limit. Only
// then is the device registered and the job sent.
QCoro::Task<AgentJobSave> AgentsService::saveJob(std::optional<QString> existingId, AgentJobDraft draft, std::stop_token stop) {
    auto self = shared_from_this();
    const AgentsAvailability availability = this->availability();
    if (availability != AgentsAvailability::available) co_return AgentJobSave::blocked(availability);
    QList<AgentJobProblem> problems = AgentJobValidation::validate(draft);
    if (!problems.isEmpty()) co_return AgentJobSave::invalid(std::move(problems));
    // Applies to new jobs only, so editing still works with a full list. The server may still
    // answer jobLimitReached below, as the local list can lag behind.
    if (!existingId && m_state.jobs.size() >= AgentJobValidation::maxJobs) co_return AgentJobSave::of(AgentJobSave::Kind::limitReached);
    const AgentJobDraft normalised = AgentJobValidation::normalised(draft);
    const std::optional<QString> uid = m_c.uid();

    auto registering = registerDevice(false, stop);
    const std::optional<AgentsFailure> registration = co_await std::move(registering);
    // Offline does not end the save here; the job call itself then decides the outcome. Other
    // registration failures end it before the job is sent.
    if (registration && *registration != AgentsFailure::offline) co_return AgentJobSave::failed(*registration);

    std::exception_ptr error;
    AgentJob job;
    try {
        if (existingId) {
            AgentJobPatch patch{normalised.name, normalised.prompt, normalised.schedule, normalised.allowedTools, normalised.enabled};
            auto updating = m_c.api->updateJob(*existingId, std::move(patch), stop);
            job = co_await std::move(updating);
        } else {
            auto creating = m_c.api->createJob(normalised, stop);
            job = co_await std::move(creating);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // The save counts as saved even if the account changed; only the state is left alone.
        // storeJob takes a reference, so it has to run before the job is moved out.
        if (m_c.uid() == uid) storeJob(job);
        co_return AgentJobSave::saved(std::move(job));
    }
    // A stopped save is reported as other, unlike setJobEnabled, which stays silent when stopped.
    if (isCancel(error, stop)) co_return AgentJobSave::failed(AgentsFailure::other);
    if (const std::optional<PlusAPIError> server = serverErrorOf(error)) {
        if (server->code() == PlusErrorCode::moduleDisabled) {
            setModuleOff();
            co_return AgentJobSave::of(AgentJobSave::Kind::moduleOff);
        }
        if (server->code() == PlusErrorCode::jobLimitReached) co_return AgentJobSave::of(AgentJobSave::Kind::limitReached);
    }
    co_return AgentJobSave::failed(failure(error));
}

// The patch sets enabled alone. The state waits for the job the server returns, so a failed switch
// has nothing to undo.
QCoro::Task<std::optional<AgentsFailure>> AgentsService::setJobEnabled(QString jobId, bool on, std::stop_token stop) {
    auto self = shared_from_this();
    const std::optional<QString> uid = m_c.uid();
    std::exception_ptr error;
    AgentJob job;
    try {
        AgentJobPatch patch;
        patch.enabled = on;
        auto updating = m_c.api->updateJob(jobId, std::move(patch), stop);
        job = co_await std::move(updating);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        if (m_c.uid() == uid) storeJob(job);
        co_return std::nullopt;
    }
    co_return failureUnlessStopped(error, stop);
}

QCoro::Task<std::optional<AgentsFailure>> AgentsService::deleteJob(QString jobId, std::stop_token stop) {
    auto self = shared_from_this();
    const std::optional<QString> uid = m_c.uid();
    std::exception_ptr error;
    try {
        auto deleting = m_c.api->deleteJob(jobId, stop);
        co_await std::move(deleting);
    } catch (...) {
        error = std::current_exception();
    }
    // A job the server no longer has counts as deleted.
    if (error && !isCancel(error, stop)) {
        const std::optional<PlusAPIError> server = serverErrorOf(error);
        // A 404 falls through to dropJob, as a success does. A cancel returns without dropping,
        // because the server may or may not have deleted the job.
        if (!server || server->status() != 404) co_return failure(error);
    } else if (error) {
        co_return std::nullopt;
    }
    if (m_c.uid() == uid) dropJob(jobId);
    co_return std::nullopt;
}

// Case is ignored because stored proposals carry their job id in lower case: "ab12" has to find a
// job listed as "AB12".
std::optional<QString> AgentsService::jobName(const QString &jobId) const {
    const QString wanted = jobId.toLower();
    for (const AgentJob &job : m_state.jobs)
        if (job.id.toLower() == wanted) return job.name;
    return std::nullopt;
}

// Replaces the job with the same id or adds a new one. It is appended before the stable sort, so
// among equal creation times it comes last.
void AgentsService::storeJob(const AgentJob &job) {
    QList<AgentJob> jobs;
    for (const AgentJob &j : m_state.jobs)
        if (j.id != job.id) jobs.append(j);
    jobs.append(job);
    std::stable_sort(jobs.begin(), jobs.end(), [](const AgentJob &a, const AgentJob &b) { return a.createdAt < b.createdAt; });
    change([&](AgentsState &s) { s.jobs = std::move(jobs); });
    change([](AgentsState &s) { ++s.revision; });
    // A disabled job leaves the schedule as it is, since other jobs may still need it.
    if (job.enabled) m_c.scheduler->ensurePeriodic();
}

void AgentsService::dropJob(const QString &jobId) {
    change([&](AgentsState &s) { s.jobs.removeIf([&](const AgentJob &j) { return j.id == jobId; }); });
    change([&](AgentsState &s) { s.runs.remove(jobId); });
    change([](AgentsState &s) { ++s.revision; });
    // Counted after the removal, so the dropped job no longer holds the schedule: dropping the
    // only enabled one of three cancels it.
    const bool anyEnabled = std::any_of(m_state.jobs.cbegin(), m_state.jobs.cend(), [](const AgentJob &j) { return j.enabled; });
    if (!anyEnabled) m_c.scheduler->cancel();
}

}  // namespace pellix::cloudagents
