#pragma once

#include "budget/budgetgate.h"
#include "budget/paidrequestlane.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::budget {

// One turn of paid requests sent one after another: a chat reply (its summaries, then each of
// its passes), a discussion's turn, an agent's run, or a single request. It holds one lease in
// the gate's lane until its usage is saved, counting what it was billed and has not saved and
// the requests it may still send. clear() is the one reading of the cap before each request:
// the request goes when the room under the cap, less what the turn holds unsaved, is more than
// what the other requests in flight may cost, so the cap is passed by one request at most; else
// the turn steps aside (counting only what it holds unsaved) until no other request runs, and
// is refused when the cap is then reached. A refusal holds for the rest of the turn. A provider
// that costs nothing is never read against the cap. UI thread only.
class RequestTurn {
public:
    enum class Cleared { go, refused, stopped };

    // A turn the user started (a chat reply): counted in flight at once when it may start at
    // once (no cap, nothing in flight, or more room under the cap than what is in flight may
    // cost); otherwise it takes its turn at its first request. requests: those it may send,
    // each at most eachUSD as far as its own request tells (the costliest answer seen when
    // larger).
    static std::shared_ptr<RequestTurn> startNow(std::shared_ptr<const BudgetGate> gate, QString providerId,
                                                 bool honoringRaise, int requests, double eachUSD);
    // A turn that waits for its turn before its first request, under a cap (anyone's but the
    // user's own chat replies).
    static std::shared_ptr<RequestTurn> queued(std::shared_ptr<const BudgetGate> gate, QString providerId,
                                               bool honoringRaise, int requests = 1);

    RequestTurn(std::shared_ptr<const BudgetGate> gate, QString providerId, bool honoringRaise, int requests,
                double eachUSD);
    RequestTurn(const RequestTurn &) = delete;
    RequestTurn &operator=(const RequestTurn &) = delete;

    // The requests it may still send, from now on.
    void expect(int requests);
    // Before each request of the turn: whether it may go, was refused (refusal() says why) or
    // was stopped (or the turn let go) first.
    static QCoro::Task<Cleared> clear(std::shared_ptr<RequestTurn> turn, std::stop_token stop);
    // Takes the turn's place in the lane before its first request, waiting for it under a cap
    // unless it started at once; false when stopped or let go first. clear() joins by itself.
    static QCoro::Task<bool> join(std::shared_ptr<RequestTurn> turn, std::stop_token stop);
    // A request ended with these reported tokens. saved: its usage is in the month's spend
    // already; otherwise the turn holds it in its lease until the turn's own save.
    void answered(const QString &model, qint64 promptTokens, qint64 completionTokens, bool saved);
    // Lets go of the lease, once the turn's usage is saved; nothing more of it goes out.
    void end();

    const std::optional<BudgetGate::Notice> &refusal() const { return m_refusal; }
    bool isEnded() const { return m_ended; }
    // The lease, for a caller that holds it itself from here on.
    PaidRequestLane::Lease takeLease() { return std::move(m_lease); }

private:
    struct EitherStop;
    double room() const;
    void reprice();

    std::shared_ptr<const BudgetGate> m_gate;
    std::shared_ptr<PaidRequestLane> m_lane;
    QString m_providerId;
    bool m_honoringRaise;
    int m_requests;
    double m_each;
    double m_held = 0;
    bool m_sending = false;
    bool m_ended = false;
    std::stop_source m_ending;
    std::optional<BudgetGate::Notice> m_refusal;
    PaidRequestLane::Lease m_lease;
};

}  // namespace pellix::budget
