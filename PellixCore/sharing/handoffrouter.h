#pragma once

#include "sharing/handoffbackend.h"
#include "sharing/handoffhttpparser.h"
#include "sharing/handoffhttpresponse.h"
#include "sharing/handoffpairingcodes.h"
#include "sharing/handoffratelimiter.h"
#include "sharing/handoffrequestlog.h"
#include "sharing/handofftokenstore.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::sharing {

// What the listener learns from a request's head before it reads the body: a refusal to
// send at once, or leave to read the body and serve it.
struct HandoffAdmission {
    enum class Route { none, info, pair, unpair, models, chat };
    Route route = Route::none;
    std::optional<HandoffHTTPResponse> refusal;
    std::optional<PairedDevice> device;  // the authenticated device
    qint64 startMs = 0;
};

// What the listener holds. None of it fails: every problem is an error reply.
class HandoffRequestHandling {
public:
    virtual ~HandoffRequestHandling() = default;
    // Host, Origin, route, the limiter's hit, the body's size and the token; a refusal is
    // already recorded in the log.
    virtual HandoffAdmission admit(const HandoffHTTPHead &head, const QString &remote) = 0;
    // An admitted request with its body.
    virtual QCoro::Task<HandoffHTTPResponse> serve(HandoffHTTPRequest request, QString remote, HandoffAdmission admission) = 0;
    // Both in one, for a request that arrived whole.
    virtual QCoro::Task<HandoffHTTPResponse> handle(HandoffHTTPRequest request, QString remote) = 0;
};

class HandoffRouter final : public HandoffRequestHandling {
public:
    static constexpr qint64 maxPairBodyBytes = 4096;

    struct Identity {
        QString name;
        QString id;
    };
    struct TransportInfo {
        bool tls = false;
        std::optional<QString> fingerprint;
    };
    struct Served {
        QString servedId;
        HandoffModel model;
        std::shared_ptr<HandoffBackend> backend;
    };
    using Backends = std::function<QList<std::shared_ptr<HandoffBackend>>()>;

    HandoffRouter(std::function<Identity()> identity, std::shared_ptr<HandoffTokenStore> tokens,
                  std::shared_ptr<HandoffPairingCodes> codes, std::shared_ptr<HandoffRequestLog> log, Backends backends,
                  std::function<QSet<QString>()> sharedKeys, std::function<TransportInfo()> transportInfo,
                  qint64 requestsPerMinute, qint64 pairAttemptsPerMinute, int maxConcurrentGenerations, HandoffClock now);

    HandoffAdmission admit(const HandoffHTTPHead &head, const QString &remote) override;
    QCoro::Task<HandoffHTTPResponse> serve(HandoffHTTPRequest request, QString remote, HandoffAdmission admission) override;
    QCoro::Task<HandoffHTTPResponse> handle(HandoffHTTPRequest request, QString remote) override;

    QCoro::Task<QList<Served>> servedModels();
    // A bracketed address literal or a local name, an optional ":port", and nothing else.
    static bool isAcceptableHost(const QString &host);

    void setOnEvent(std::function<void()> onEvent);
    const std::shared_ptr<HandoffTokenStore> &tokens() const { return m_tokens; }
    const std::shared_ptr<HandoffPairingCodes> &codes() const { return m_codes; }
    const std::shared_ptr<HandoffRequestLog> &log() const { return m_log; }
    int inFlight() const;

    // Shared with the relays of streamed replies, which may outlive the router.
    struct Gate {
        std::mutex lock;
        int inFlight = 0;
        int maxConcurrent = 0;
        bool take();
        void giveBack();
    };

private:
    void record(const HandoffHTTPRequest &request, const QString &remote, qint64 startMs, const HandoffHTTPResponse &reply);
    void record(const HandoffHTTPHead &head, const QString &remote, qint64 startMs, const HandoffHTTPResponse &reply);
    std::optional<HandoffHTTPResponse> authenticateBearer(const HandoffHTTPHead &head, std::optional<PairedDevice> &device);
    void fireEvent();

    QCoro::Task<HandoffHTTPResponse> info();
    HandoffHTTPResponse pair(const QByteArray &body);
    HandoffHTTPResponse unpair(const PairedDevice &device);
    QCoro::Task<HandoffHTTPResponse> modelList();
    QCoro::Task<HandoffHTTPResponse> chat(const QByteArray &body);

    const std::function<Identity()> m_identity;
    const std::shared_ptr<HandoffTokenStore> m_tokens;
    const std::shared_ptr<HandoffPairingCodes> m_codes;
    const std::shared_ptr<HandoffRequestLog> m_log;
    const Backends m_backends;
    const std::function<QSet<QString>()> m_sharedKeys;
    const std::function<TransportInfo()> m_transportInfo;
    HandoffRateLimiter m_apiLimiter;
    HandoffRateLimiter m_pairLimiter;
    const HandoffClock m_now;
    const std::shared_ptr<Gate> m_gate;
    mutable std::mutex m_eventLock;
    std::function<void()> m_onEvent;
};

}  // namespace pellix::sharing
