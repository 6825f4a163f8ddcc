/*
 * Sets out the agents operations as an abstract interface of coroutines, so callers can hold any
 * implementation, and the HTTP client that implements it. Beside the operations, the client
 * exposes static functions that turn reply bodies into record structs and drafts or patches into
 * JSON; they touch no client state. A body is parsed once into a JSON tree, then a record reader
 * picks typed fields out of it, and the list readers do this item by item. Two separate exception
 * types keep apart a body that is not JSON and JSON of the wrong shape.
 */
#pragma once

#include "account/plushttpcaller.h"
#include "cloudagents/agentsapirecords.h"
#include "text/syncjson.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace pellix::cloudagents {

// The agents endpoints of the account server. Every operation throws PlusAPIError or
// PlusCancelled.
class AgentsAPI {
public:
    // Lets an implementation be destroyed through a pointer to this interface.
    virtual ~AgentsAPI() = default;
    // Arguments are taken by value throughout: a coroutine can suspend and outlive the caller's
    // temporaries, and a value parameter lives in its frame where a reference could dangle. An
    // override must keep this.
    virtual QCoro::Task<QList<AgentJob>> listJobs(std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AgentJob> createJob(AgentJobDraft draft, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AgentJob> updateJob(QString jobId, AgentJobPatch patch, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> deleteJob(QString jobId, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AgentRunPage> listRuns(QString jobId, int limit, std::optional<QString> cursor,
                                               std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AgentDeviceInfo> putDeviceKey(QString deviceId, QString platform, QString publicKeyBase64,
                                                      std::stop_token stop = {}) = 0;
    virtual QCoro::Task<QList<AgentDeviceInfo>> listDeviceKeys(std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> deleteDeviceKey(QString deviceId, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AgentInboxPage> listInbox(std::optional<AgentInboxStatus> status, int limit,
                                                  std::optional<QString> cursor, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AgentInboxItem> approve(QString itemId, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<AgentInboxItem> deny(QString itemId, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<std::optional<AgentResultRecord>> getResultRecord(QString recordId,
                                                                          std::stop_token stop = {}) = 0;
    virtual QCoro::Task<std::optional<QDateTime>> allowanceResetsAt(std::stop_token stop = {}) = 0;
};

class AgentsAPIClient final : public AgentsAPI {
public:
    // 64 KiB (64 * 1024); the reply limit below is 4 MiB (4 * 1024 * 1024).
    static constexpr qint64 maxRequestBytes = 65'536;
    static constexpr qint64 maxResponseBytes = 4'194'304;

    // A record the readers refuse.
    struct AgentsDecode : std::exception {
        // A string literal, so reporting the error allocates nothing and can keep its noexcept
        // promise.
        const char *what() const noexcept override { return "unreadable agents record"; }
    };
    // A body that is not JSON; carries the reader's offset.
    struct ParseFailure : std::exception {
        text::SyncJSON::ParseError error;
        explicit ParseFailure(text::SyncJSON::ParseError e) : error(e) {}
        const char *what() const noexcept override { return "agents reply is not JSON"; }
    };

    // The shared pointers let the client co-own the token provider and the transport with whoever
    // created them.
    AgentsAPIClient(account::PlusEndpoint endpoint, std::shared_ptr<account::PlusIdTokenProvider> tokens,
                    std::shared_ptr<account::PlusHTTPTransport> transport, QString clientTag,
                    account::PlusRandom random, async::SleepFunction sleep);

    // Refers to a member, so it is valid only as long as this client lives.
    const account::PlusHTTPCaller &reads() const { return m_reads; }
    const account::PlusHTTPCaller &writes() const { return m_writes; }

    QCoro::Task<QList<AgentJob>> listJobs(std::stop_token stop = {}) override;
    QCoro::Task<AgentJob> createJob(AgentJobDraft draft, std::stop_token stop = {}) override;
    QCoro::Task<AgentJob> updateJob(QString jobId, AgentJobPatch patch, std::stop_token stop = {}) override;
    QCoro::Task<void> deleteJob(QString jobId, std::stop_token stop = {}) override;
    QCoro::Task<AgentRunPage> listRuns(QString jobId, int limit, std::optional<QString> cursor,
                                       std::stop_token stop = {}) override;
    QCoro::Task<AgentDeviceInfo> putDeviceKey(QString deviceId, QString platform, QString publicKeyBase64,
                                              std::stop_token stop = {}) override;
    QCoro::Task<QList<AgentDeviceInfo>> listDeviceKeys(std::stop_token stop = {}) override;
    QCoro::Task<void> deleteDeviceKey(QString deviceId, std::stop_token stop = {}) override;
    QCoro::Task<AgentInboxPage> listInbox(std::optional<AgentInboxStatus> status, int limit,
                                          std::optional<QString> cursor, std::stop_token stop = {}) override;
    QCoro::Task<AgentInboxItem> approve(QString itemId, std::stop_token stop = {}) override;
    QCoro::Task<AgentInboxItem> deny(QString itemId, std::stop_token stop = {}) override;
    QCoro::Task<std::optional<AgentResultRecord>> getResultRecord(QString recordId, std::stop_token stop = {}) override;
    QCoro::Task<std::optional<QDateTime>> allowanceResetsAt(std::stop_token stop = {}) override;

    // Record readers: throw AgentsDecode.
    static AgentJob decodeJob(const text::SyncJSON &json);
    static AgentRun decodeRun(const text::SyncJSON &json);
    static AgentInboxItem decodeInboxItem(const text::SyncJSON &json);
    static AgentDeviceInfo decodeDevice(const text::SyncJSON &json);
    // Takes a pointer because a member lookup answers null for an absent key; null is refused like
    // a malformed schedule, so callers can pass the lookup result straight in.
    static AgentSchedule decodeSchedule(const text::SyncJSON *member);

    // Body readers: also throw ParseFailure for a body that is not JSON.
    template <class T>
    using Reader = std::function<T(const text::SyncJSON &)>;
    // All or nothing: one item that the reader refuses fails the whole list, while an empty
    // "items" array gives an empty list.
    template <class T>
    static QList<T> decodeItems(const QByteArray &body, const Reader<T> &decode);
    // Same rules as decodeItems, paired with the cursor; an empty second half means the reply
    // carried no text under "nextCursor".
    template <class T>
    static std::pair<QList<T>, std::optional<QString>> decodePage(const QByteArray &body, const Reader<T> &decode);
    template <class T>
    static T decodeOne(const QByteArray &body, const Reader<T> &decode) {
        // The parsed tree is a temporary that lives until decode returns, so a reader must copy
        // what it needs and keep no pointer or reference into the tree.
        return decode(parseBody(body));
    }
    static AgentResultRecord decodeResultRecord(const QByteArray &body);
    static std::optional<QDateTime> decodeResetsAt(const QByteArray &body);

    // Writers.
    static text::SyncJSON encodeSchedule(const AgentSchedule &schedule);
    static text::SyncJSON encodeTools(const QList<AgentTool> &tools);
    static text::SyncJSON createBody(const AgentJobDraft &draft);
    static text::SyncJSON patchBody(const AgentJobPatch &patch);
    static text::SyncJSON deviceKeyBody(const QString &deviceId, const QString &platform, const QString &publicKeyBase64);

    static text::SyncJSON parseBody(const QByteArray &body);
    // The result points into root, which must outlive it; never pass a temporary and keep the
    // reference.
    static const text::SyncJSON::Array &itemsOf(const text::SyncJSON &root);

private:
    account::PlusHTTPCaller m_reads;
    account::PlusHTTPCaller m_writes;
};

template <class T>
QList<T> AgentsAPIClient::decodeItems(const QByteArray &body, const Reader<T> &decode) {
    // The named local keeps the tree alive during the loop. Writing itemsOf(parseBody(body)) in
    // the range expression would leave the loop reading a destroyed tree under the C++20 lifetime
    // rules.
    const text::SyncJSON root = parseBody(body);
    QList<T> out;
    // Appends in reply order, without sorting or dropping duplicates.
    for (const auto &item : itemsOf(root)) out.append(decode(item));
    return out;
}

template <class T>
std::pair<QList<T>, std::optional<QString>> AgentsAPIClient::decodePage(const QByteArray &body, const Reader<T> &decode) {
    const text::SyncJSON root = parseBody(body);
    QList<T> out;
    for (const auto &item : itemsOf(root)) out.append(decode(item));
    std::optional<QString> cursor;
    // A cursor that is absent or not text is no error: the page is still returned, just without a
    // cursor.
    if (const text::SyncJSON *c = root["nextCursor"]; c && c->stringValue()) cursor = QString::fromStdString(*c->stringValue());
    // Moved because members built inside a braced pair would otherwise be copied from the locals.
    return {std::move(out), std::move(cursor)};
}

}  // namespace pellix::cloudagents
