/*
 * Sends the requests for agent jobs, runs, device keys, inbox items, result records and the
 * allowance reset time, and decodes the answers. A method builds a Call from path segments and,
 * where needed, a JSON body or query, hands it to one of two HTTP callers and awaits the outcome.
 * The callers differ only in their attempt count: m_reads is given three, m_writes one. Failures
 * reach the awaiting code as exceptions, except for a few server answers that the last two methods
 * turn into an empty optional.
 */
#include "cloudagents/agentsapiclient.h"

#include <algorithm>

namespace pellix::cloudagents {

using account::PlusAPIError;
using account::PlusHTTPCaller;
using account::PlusHTTPResponse;
using text::SyncJSON;

namespace {

PlusHTTPCaller makeCaller(const account::PlusEndpoint &endpoint, std::shared_ptr<account::PlusIdTokenProvider> tokens,
                          std::shared_ptr<account::PlusHTTPTransport> transport, const QString &clientTag,
                          account::PlusRandom random, async::SleepFunction sleep, int attempts) {
    // The size limits and the error parser are the same for both callers; only attempts varies
    // between them.
    return PlusHTTPCaller{endpoint,
                          std::move(tokens),
                          std::move(transport),
                          account::PlusRetryPolicy(attempts, 0.5, 8, 20),
                          clientTag,
                          AgentsAPIClient::maxRequestBytes,
                          AgentsAPIClient::maxResponseBytes,
                          std::move(random),
                          std::move(sleep),
                          &account::PlusErrorParsing::serverError};
}

// The query starts empty; the paging methods append to it before they send the call.
PlusHTTPCaller::Call call(const char *method, QStringList path, std::optional<QByteArray> body = std::nullopt) {
    return PlusHTTPCaller::Call{method, std::move(path), {}, {}, std::move(body), true};
}

// Path segments stay separate list elements: jobs, an id and runs become v1, agents, jobs, the id,
// runs.
QStringList agents(std::initializer_list<QString> rest) {
    QStringList out{QStringLiteral("v1"), QStringLiteral("agents")};
    out.append(QStringList(rest));
    return out;
}

// The failure a call ended with, when it is a server answer of one of the given kinds.
bool serverFailure(const std::exception_ptr &e, const std::function<bool(const PlusAPIError &)> &test) {
    // An exception_ptr can only be looked into by rethrowing it. Anything other than a
    // PlusAPIError gives false, so it is not taken for a server answer.
    try {
        std::rethrow_exception(e);
    } catch (const PlusAPIError &error) {
        // The kind is tested first, so the caller's test sees only errors that came from a server
        // answer.
        return error.kind() == PlusAPIError::Kind::server && test(error);
    } catch (...) {
        return false;
    }
}

}  // namespace

// The shared arguments are copied into each makeCaller, not moved, because both callers need them:
// a move in the first would leave the second with null pointers.
AgentsAPIClient::AgentsAPIClient(account::PlusEndpoint endpoint, std::shared_ptr<account::PlusIdTokenProvider> tokens,
                                 std::shared_ptr<account::PlusHTTPTransport> transport, QString clientTag,
                                 account::PlusRandom random, async::SleepFunction sleep)
    : m_reads(makeCaller(endpoint, tokens, transport, clientTag, random, sleep, 3)),
      m_writes(makeCaller(endpoint, tokens, transport, clientTag, random, sleep, 1)) {}

// Here and below, strings and the stop token are taken by value, so the coroutine frame owns them
// and they outlive a suspension even if the caller's own copies are gone.
QCoro::Task<QList<AgentJob>> AgentsAPIClient::listJobs(std::stop_token stop) {
    auto task = m_reads.send<QList<AgentJob>>(
        call("GET", agents({QStringLiteral("jobs")})),
        [](const PlusHTTPResponse &r) { return decodeItems<AgentJob>(r.body, &decodeJob); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<AgentJob> AgentsAPIClient::createJob(AgentJobDraft draft, std::stop_token stop) {
    // POST uses the single-attempt caller: if the answer were lost after the job was created, a
    // repeat could create a second one.
    auto task = m_writes.send<AgentJob>(
        call("POST", agents({QStringLiteral("jobs")}), createBody(draft).canonicalBytes()),
        [](const PlusHTTPResponse &r) { return decodeOne<AgentJob>(r.body, &decodeJob); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<AgentJob> AgentsAPIClient::updateJob(QString jobId, AgentJobPatch patch, std::stop_token stop) {
    // Despite its name, m_reads also carries PATCH, PUT and DELETE. Such a request may reach the
    // server more than once, so only calls that can bear repeating belong on it.
    auto task = m_reads.send<AgentJob>(
        call("PATCH", agents({QStringLiteral("jobs"), jobId}), patchBody(patch).canonicalBytes()),
        [](const PlusHTTPResponse &r) { return decodeOne<AgentJob>(r.body, &decodeJob); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<void> AgentsAPIClient::deleteJob(QString jobId, std::stop_token stop) {
    // No decoder is passed, so a successful delete yields no value; a failure still throws.
    auto task = m_reads.send(call("DELETE", agents({QStringLiteral("jobs"), jobId})), stop);
    co_await std::move(task);
}

QCoro::Task<AgentRunPage> AgentsAPIClient::listRuns(QString jobId, int limit, std::optional<QString> cursor,
                                                    std::stop_token stop) {
    auto c = call("GET", agents({QStringLiteral("jobs"), jobId, QStringLiteral("runs")}));
    // Out-of-range limits are pulled in, not rejected: 0 is sent as 1 and 500 as 100.
    c.query.push_back({QStringLiteral("limit"), QString::number(std::clamp(limit, 1, 100))});
    // Left out for the first page; for a later one, pass the cursor that came with the page
    // before.
    if (cursor) c.query.push_back({QStringLiteral("cursor"), *cursor});
    auto task = m_reads.send<AgentRunPage>(
        std::move(c),
        [](const PlusHTTPResponse &r) {
            auto [items, next] = decodePage<AgentRun>(r.body, &decodeRun);
            return AgentRunPage{std::move(items), std::move(next)};
        },
        stop);
    co_return co_await std::move(task);
}

QCoro::Task<AgentDeviceInfo> AgentsAPIClient::putDeviceKey(QString deviceId, QString platform, QString publicKeyBase64,
                                                           std::stop_token stop) {
    // PUT names the device in its body, while deleteDeviceKey names it in the path.
    auto task = m_reads.send<AgentDeviceInfo>(
        call("PUT", agents({QStringLiteral("device-keys")}),
             deviceKeyBody(deviceId, platform, publicKeyBase64).canonicalBytes()),
        [](const PlusHTTPResponse &r) { return decodeOne<AgentDeviceInfo>(r.body, &decodeDevice); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<QList<AgentDeviceInfo>> AgentsAPIClient::listDeviceKeys(std::stop_token stop) {
    auto task = m_reads.send<QList<AgentDeviceInfo>>(
        call("GET", agents({QStringLiteral("device-keys")})),
        [](const PlusHTTPResponse &r) { return decodeItems<AgentDeviceInfo>(r.body, &decodeDevice); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<void> AgentsAPIClient::deleteDeviceKey(QString deviceId, std::stop_token stop) {
    auto task = m_reads.send(call("DELETE", agents({QStringLiteral("device-keys"), deviceId})), stop);
    co_await std::move(task);
}

QCoro::Task<AgentInboxPage> AgentsAPIClient::listInbox(std::optional<AgentInboxStatus> status, int limit,
                                                       std::optional<QString> cursor, std::stop_token stop) {
    auto c = call("GET", agents({QStringLiteral("inbox")}));
    c.query.push_back({QStringLiteral("limit"), QString::number(std::clamp(limit, 1, 100))});
    // Without a status the parameter is left out altogether, not sent empty, so no filter is asked
    // for.
    if (status) c.query.push_back({QStringLiteral("status"), rawValue(*status)});
    if (cursor) c.query.push_back({QStringLiteral("cursor"), *cursor});
    auto task = m_reads.send<AgentInboxPage>(
        std::move(c),
        [](const PlusHTTPResponse &r) {
            auto [items, next] = decodePage<AgentInboxItem>(r.body, &decodeInboxItem);
            return AgentInboxPage{std::move(items), std::move(next)};
        },
        stop);
    co_return co_await std::move(task);
}

QCoro::Task<AgentInboxItem> AgentsAPIClient::approve(QString itemId, std::stop_token stop) {
    // The path alone carries the decision, so there is no body. It is sent once: when the answer
    // is lost, the caller gets the exception and cannot tell from it whether the approval took
    // effect.
    auto task = m_writes.send<AgentInboxItem>(
        call("POST", agents({QStringLiteral("inbox"), itemId, QStringLiteral("approve")})),
        [](const PlusHTTPResponse &r) { return decodeOne<AgentInboxItem>(r.body, &decodeInboxItem); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<AgentInboxItem> AgentsAPIClient::deny(QString itemId, std::stop_token stop) {
    // One attempt, for the same reason as approve.
    auto task = m_writes.send<AgentInboxItem>(
        call("POST", agents({QStringLiteral("inbox"), itemId, QStringLiteral("deny")})),
        [](const PlusHTTPResponse &r) { return decodeOne<AgentInboxItem>(r.body, &decodeInboxItem); }, stop);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<AgentResultRecord>> AgentsAPIClient::getResultRecord(QString recordId, std::stop_token stop) {
    // Keeps the exception beyond the handler, so the test and the rethrow below run outside the
    // catch block and unmatched failures go on with their type intact.
    std::exception_ptr failure;
    try {
        auto task = m_reads.send<std::optional<AgentResultRecord>>(
            call("GET", QStringList{QStringLiteral("v1"), QStringLiteral("sync"), QStringLiteral("records"), recordId}),
            [](const PlusHTTPResponse &r) { return std::optional<AgentResultRecord>(decodeResultRecord(r.body)); }, stop);
        auto record = co_await std::move(task);
        co_return record;
    } catch (...) {
        failure = std::current_exception();
    }
    // A 404 means there is no such record, which is an ordinary answer here and gives an empty
    // optional. Any other failure is rethrown, so callers can tell an absent record from a failed
    // request.
    if (serverFailure(failure, [](const PlusAPIError &e) { return e.status() == 404; })) co_return std::nullopt;
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QDateTime>> AgentsAPIClient::allowanceResetsAt(std::stop_token stop) {
    std::exception_ptr failure;
    try {
        auto task = m_reads.send<std::optional<QDateTime>>(
            call("GET", QStringList{QStringLiteral("v1"), QStringLiteral("ai"), QStringLiteral("usage")}),
            [](const PlusHTTPResponse &r) { return decodeResetsAt(r.body); }, stop);
        auto at = co_await std::move(task);
        co_return at;
    } catch (...) {
        failure = std::current_exception();
    }
    // Two server answers count as having no reset time: status 404, and the moduleDisabled code
    // whatever its status. Other failures, such as a 500 with another code, are rethrown.
    if (serverFailure(failure, [](const PlusAPIError &e) {
            return e.status() == 404 || e.code() == account::PlusErrorCode::moduleDisabled;
        }))
        co_return std::nullopt;
    std::rethrow_exception(failure);
}

}  // namespace pellix::cloudagents
