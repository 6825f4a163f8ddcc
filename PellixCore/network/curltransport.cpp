#include "network/curltransport.h"

#include "async/asyncchannel.h"
#include "network/linemarks.h"

#include <QLoggingCategory>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

Q_LOGGING_CATEGORY(lcNetwork, "pellix.network")

namespace pellix::network {

namespace {

using Clock = std::chrono::steady_clock;

// Offsets in a piece must stay below the CR flag.
constexpr qint64 longestLine = 1LL << 30;

// What the network thread hands the reader: the head, body pieces, and a failure as a value
// (an exception made on the network thread and freed there would cross threads unseen by
// the sanitizers' view of libstdc++'s reference count).
using Piece = std::variant<HttpResponse, BodyPiece, URLError>;

void failWith(const async::AsyncSender<Piece> &sender, URLError error) {
    sender.send(Piece(std::move(error)));
    sender.finish();
}

URLErrorKind kindForCurlCode(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return URLErrorKind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return URLErrorKind::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY: return URLErrorKind::dnsLookupFailed;
    case CURLE_COULDNT_CONNECT:
        return osErrno == ENETUNREACH || osErrno == ENETDOWN ? URLErrorKind::notConnectedToInternet
                                                             : URLErrorKind::cannotConnectToHost;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return URLErrorKind::badURL;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_RANGE_ERROR: return URLErrorKind::badServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return URLErrorKind::secureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK: return URLErrorKind::cancelled;
    case CURLE_INTERFACE_FAILED: return URLErrorKind::notConnectedToInternet;
    default: return URLErrorKind::networkConnectionLost;
    }
}

// Body handed to the reader and not yet taken by it, its marked ends counted in. Past the high
// mark the transfer is paused (curl stops reading the socket, so the server waits on a full
// window) until the reader is down to the low mark. The high mark leaves room for a reader
// that falls a few pieces behind now and then: every pause stalls the server and the socket.
constexpr qint64 handOverHighBytes = 8 * 1024 * 1024;
constexpr qint64 handOverLowBytes = 512 * 1024;

// curl hands the body over in writes of 16 KB at most. They are gathered into pieces of up to
// this size and handed to the reader once per round of the network loop, so a fast body costs
// a few hand-overs (and wake-ups of the reader) per megabyte, not one per write.
constexpr qsizetype pieceBytes = 512 * 1024;

qint64 weightOf(const BodyPiece &piece) {
    return piece.bytes.size() + qint64(sizeof(quint32) * piece.ends.size());
}

// A piece filling less than half its buffer: not worth a large buffer of its own for long.
bool isSparse(const BodyPiece &piece) { return piece.bytes.size() < piece.bytes.capacity() / 2; }

// Pieces the readers are done with, for the network thread to fill again: a fresh large buffer
// per piece costs page faults and clearing. The engine keeps a few from one transfer to the
// next and lets them go once it has had no use for them for a while. Taken oldest first: the
// one given back last is still in the reader's core's cache, and writing over it there costs
// more than the copy itself.
class PiecePool {
public:
    static constexpr size_t maxSpare = 6;
    static constexpr auto keepIdle = std::chrono::seconds(10);

    std::optional<BodyPiece> take() {
        std::lock_guard lock(m_mutex);
        if (m_spare.empty()) return std::nullopt;
        BodyPiece piece = std::move(m_spare.front());
        m_spare.pop_front();
        m_lastUse = Clock::now();
        return piece;
    }

    void give(BodyPiece &&piece) {
        if (!piece.bytes.isDetached() || piece.bytes.capacity() < pieceBytes) return;
        // A piece of very short lines marked many ends: its long list is not worth keeping.
        if (piece.ends.capacity() > size_t(pieceBytes / 16)) piece.ends = {};
        std::lock_guard lock(m_mutex);
        m_lastUse = Clock::now();
        if (m_spare.size() < maxSpare) m_spare.push_back(std::move(piece));
    }

    void dropIfIdle(Clock::time_point now) {
        std::deque<BodyPiece> dropped;  // freed outside the lock
        std::lock_guard lock(m_mutex);
        if (now - m_lastUse > keepIdle) dropped.swap(m_spare);
    }

private:
    std::mutex m_mutex;
    std::deque<BodyPiece> m_spare;  // under m_mutex
    Clock::time_point m_lastUse;    // under m_mutex
};

struct HandOver {
    std::mutex mutex;
    qint64 queued = 0;     // under mutex
    qint64 handed = 0;     // under mutex: the part of `queued` already in the reader's queue
    bool paused = false;   // under mutex
    bool holding = false;  // under mutex: a small piece waits for the reader to catch up
    bool over = false;     // under mutex: the network thread is done with the transfer
    std::shared_ptr<PiecePool> pool;
};

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The network thread: one multi handle, its transfers and a command queue.
struct CurlTransport::Engine {
    struct Transfer {
        quint64 id = 0;
        CURL *easy = nullptr;
        curl_slist *headerList = nullptr;
        HttpRequest request;
        QByteArray urlBytes;
        QByteArray pinList;
        async::AsyncSender<Piece> sender;
        std::shared_ptr<HandOver> handOver;
        std::optional<std::stop_callback<std::function<void()>>> onConsumerGone;
        int status = 0;
        HttpHeaders headers;
        bool headSent = false;
        qint64 bodyBytes = 0;
        BodyPiece gathered;        // body bytes not yet handed to the reader
        bool readerGone = false;  // a hand-over was refused: the next write ends the transfer
        Clock::time_point lastActivity;
        curl_off_t lastUp = 0;
        std::optional<URLError> abortError;
        char errorBuffer[CURL_ERROR_SIZE] = {};
    };

    CURLM *multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::function<void()>> commands;  // under mutex
    bool quitting = false;                        // under mutex
    std::atomic<bool> stopped{false};
    std::atomic<quint64> nextId{1};
    std::map<quint64, std::unique_ptr<Transfer>> transfers;  // network thread only
    std::map<QByteArray, CURLSH *> pinnedShares;            // network thread only
    std::shared_ptr<PiecePool> pool = std::make_shared<PiecePool>();

    Engine() {
        static std::once_flag globalInit;
        std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
        thread = std::thread([this] { run(); });
    }

    ~Engine() { shutdown(); }

    void shutdown() {
        {
            // Woken under the lock: the thread frees the multi handle only after it has seen
            // `quitting`, which it reads under this lock.
            std::lock_guard lock(mutex);
            if (quitting) return;
            quitting = true;
            stopped = true;
            curl_multi_wakeup(multi);
        }
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }

    bool post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (quitting) return false;
        commands.push_back(std::move(fn));
        curl_multi_wakeup(multi);
        return true;
    }

    // Any thread. The transfer starts on the network thread.
    quint64 start(HttpRequest request, async::AsyncSender<Piece> sender, std::shared_ptr<HandOver> handOver) {
        const quint64 id = nextId.fetch_add(1);
        const bool posted = post([this, id, request = std::move(request), sender, handOver]() mutable {
            begin(id, std::move(request), std::move(sender), std::move(handOver));
        });
        if (!posted) failWith(sender, URLError(URLErrorKind::cancelled));
        return id;
    }

    void abort(quint64 id, URLError error) {
        post([this, id, error] { finishTransfer(id, CURLE_ABORTED_BY_CALLBACK, error); });
    }

    // Any thread: the reader has taken every piece while the network thread held back a small
    // one; it goes now rather than when more bytes come.
    void flush(quint64 id) {
        post([this, id] {
            auto it = transfers.find(id);
            if (it != transfers.end()) handOverGathered(*it->second, true);
        });
    }

    // Any thread: the reader has caught up with a paused transfer. curl_easy_pause belongs to
    // the thread that drives the multi handle, so the resume goes there as a command.
    void resume(quint64 id) {
        post([this, id] {
            auto it = transfers.find(id);
            if (it == transfers.end()) return;
            it->second->lastActivity = Clock::now();
            curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
        });
    }

    // --- network thread -------------------------------------------------------------------

    void run() {
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                if (quitting) break;
                batch.swap(commands);
            }
            for (auto &fn : batch) fn();

            int running = 0;
            curl_multi_perform(multi, &running);
            for (auto &[id, t] : transfers) handOverGathered(*t, false);
            collectDone();
            checkIdle();

            long curlTimeout = -1;
            curl_multi_timeout(multi, &curlTimeout);
            int wait = transfers.empty() ? 1000 : 50;
            if (curlTimeout >= 0 && curlTimeout < wait) wait = int(curlTimeout);
            {
                std::lock_guard lock(mutex);
                if (!commands.empty() || quitting) wait = 0;
            }
            if (wait > 0) curl_multi_poll(multi, nullptr, 0, wait, nullptr);
            if (transfers.empty()) pool->dropIfIdle(Clock::now());
        }
        // Shutting down: what was asked for last still starts, then everything ends as cancelled.
        std::deque<std::function<void()>> last;
        {
            std::lock_guard lock(mutex);
            last.swap(commands);
        }
        for (auto &fn : last) fn();
        std::vector<quint64> ids;
        for (auto &[id, t] : transfers) ids.push_back(id);
        for (auto id : ids) finishTransfer(id, CURLE_ABORTED_BY_CALLBACK, URLError(URLErrorKind::cancelled));
        for (auto &[key, share] : pinnedShares) curl_share_cleanup(share);
        pinnedShares.clear();
        curl_multi_cleanup(multi);
        multi = nullptr;
    }

    void begin(quint64 id, HttpRequest request, async::AsyncSender<Piece> sender, std::shared_ptr<HandOver> handOver) {
        if (sender.consumerGone()) return;
        auto t = std::make_unique<Transfer>();
        t->id = id;
        t->request = std::move(request);
        t->sender = std::move(sender);
        t->handOver = std::move(handOver);
        t->lastActivity = Clock::now();
        t->urlBytes = t->request.url.toEncoded();

        CURL *e = curl_easy_init();
        t->easy = e;
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_URL, t->urlBytes.constData());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        if (t->request.noProxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
        // Large pieces: fewer hand-overs to the reader's thread per megabyte.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::onWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Engine::onPrereq);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Engine::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        if (t->request.totalTimeout.count() > 0)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(t->request.totalTimeout.count()));

        const QByteArray method = t->request.method.toUpper();
        if (method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            if (method == "POST" || !t->request.body.isEmpty()) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t->request.body.size()));
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request.body.constData());
            }
        }
        // CUSTOMREQUEST copies nothing: keep the method bytes alive with the transfer.
        t->request.method = method;
        if (method != "GET" && method != "HEAD" && method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->request.method.constData());

        bool hasContentType = false;
        for (const auto &[name, value] : t->request.headers.fields()) {
            t->headerList = curl_slist_append(t->headerList, (name + ": " + value).constData());
            hasContentType = hasContentType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        }
        // curl labels every POST body as a form unless told otherwise: send only the caller's type.
        if (!hasContentType && (method == "POST" || !t->request.body.isEmpty()))
            t->headerList = curl_slist_append(t->headerList, "Content-Type:");
        // No "Expect: 100-continue" round trip before a body.
        t->headerList = curl_slist_append(t->headerList, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

        if (t->request.requireTls12) curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        if (!t->request.pinnedPublicKeys.isEmpty()) {
            QList<QByteArray> parts;
            for (const auto &pin : t->request.pinnedPublicKeys) parts.append("sha256//" + pin.trimmed());
            t->pinList = parts.join(';');
            curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, t->pinList.constData());
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
            // Pinned transfers keep their own connection pool per pin set, so a connection
            // opened under other trust rules is never reused for them.
            curl_easy_setopt(e, CURLOPT_SHARE, shareFor(t->pinList));
        }

        // The reader going away ends the transfer.
        auto stopToken = t->sender.stopToken();
        t->onConsumerGone.emplace(stopToken, std::function<void()>([this, id] {
                                      post([this, id] {
                                          finishTransfer(id, CURLE_ABORTED_BY_CALLBACK,
                                                         URLError(URLErrorKind::cancelled));
                                      });
                                  }));

        Transfer *raw = t.get();
        transfers.emplace(id, std::move(t));
        if (curl_multi_add_handle(multi, raw->easy) != CURLM_OK)
            finishTransfer(id, CURLE_FAILED_INIT, URLError(URLErrorKind::badURL));
    }

    CURLSH *shareFor(const QByteArray &pins) {
        auto it = pinnedShares.find(pins);
        if (it != pinnedShares.end()) return it->second;
        CURLSH *share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        pinnedShares.emplace(pins, share);
        return share;
    }

    void collectDone() {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            if (t) finishTransfer(t->id, msg->data.result, std::nullopt);
        }
    }

    void checkIdle() {
        const auto now = Clock::now();
        std::vector<quint64> idle;
        for (auto &[id, t] : transfers) {
            const auto limit = t->request.idleTimeout;
            if (limit.count() <= 0 || now - t->lastActivity <= limit) continue;
            // A transfer waiting for its reader is not idle on the server's part.
            {
                std::lock_guard lock(t->handOver->mutex);
                if (t->handOver->paused) continue;
            }
            idle.push_back(id);
        }
        for (auto id : idle) finishTransfer(id, CURLE_OPERATION_TIMEDOUT, URLError(URLErrorKind::timedOut));
    }

    // Ends a transfer once: the reader learns the outcome, the handle goes.
    void finishTransfer(quint64 id, CURLcode code, std::optional<URLError> forced) {
        auto it = transfers.find(id);
        if (it == transfers.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers.erase(it);

        handOverGathered(*t, true);  // what came before the end, success or not
        {
            std::lock_guard lock(t->handOver->mutex);
            t->handOver->over = true;
        }
        long osErrno = 0;
        curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &osErrno);
        curl_multi_remove_handle(multi, t->easy);
        curl_easy_cleanup(t->easy);
        curl_slist_free_all(t->headerList);

        if (code == CURLE_OK && !forced) {
            if (!t->headSent) sendHead(*t);
            t->sender.finish();
        } else if (t->abortError) {
            failWith(t->sender, *t->abortError);
        } else if (forced) {
            failWith(t->sender, *forced);
        } else {
            const auto kind = kindForCurlCode(code, osErrno);
            const auto cause =
                code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ? URLErrorCause::pinMismatch : URLErrorCause::transport;
            failWith(t->sender, URLError(kind, cause, QString::fromUtf8(curl_easy_strerror(code))));
        }
        // Destroying the stop callback here may wait for a running one; it only posts.
        t->onConsumerGone.reset();
    }

    static void sendHead(Transfer &t) {
        t.headSent = true;
        HttpResponse head;
        head.status = t.status;
        head.headers = t.headers;
        head.url = t.request.url;
        t.sender.send(Piece(std::move(head)));
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *user) {
        auto *t = static_cast<Transfer *>(user);
        const size_t n = size * count;
        t->lastActivity = Clock::now();
        QByteArray line(data, qsizetype(n));
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        if (line.startsWith("HTTP/")) {
            // A new status line: an interim (1xx) or the final response begins.
            t->headers = {};
            const auto parts = line.split(' ');
            t->status = parts.size() > 1 ? parts[1].toInt() : 0;
        } else if (line.isEmpty()) {
            if (t->status >= 200 && !t->headSent) sendHead(*t);
        } else {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) t->headers.add(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        return n;
    }

    static size_t onWrite(char *data, size_t size, size_t count, void *user) {
        auto *t = static_cast<Transfer *>(user);
        const size_t n = size * count;
        t->lastActivity = Clock::now();
        if (!t->headSent) sendHead(*t);
        {
            // Paused, curl keeps this piece and offers it again once resumed.
            std::lock_guard lock(t->handOver->mutex);
            if (t->handOver->queued >= handOverHighBytes) {
                t->handOver->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
        }
        t->bodyBytes += qint64(n);
        if (t->request.maxBodyBytes > 0 && t->bodyBytes > t->request.maxBodyBytes) {
            t->abortError = URLError(URLErrorKind::badServerResponse, URLErrorCause::bodyTooLarge);
            return 0;
        }
        if (t->readerGone) {
            t->abortError = URLError(URLErrorKind::cancelled);
            return 0;
        }
        BodyPiece &gathered = t->gathered;
        if (gathered.bytes.capacity() - gathered.bytes.size() < qsizetype(n)) handOverGathered(*t, true);
        if (gathered.bytes.isNull()) {
            if (auto spare = t->handOver->pool->take()) {
                gathered = std::move(*spare);
                gathered.bytes.resize(0);  // keeps its room
                gathered.ends.clear();
            }
        }
        if (gathered.bytes.capacity() < qsizetype(n)) gathered.bytes.reserve(std::max(pieceBytes, qsizetype(n)));
        const size_t endsBefore = gathered.ends.size();
        appendMarkingEnds(gathered, data, n);
        {
            std::lock_guard lock(t->handOver->mutex);
            t->handOver->queued += qint64(n) + qint64(sizeof(quint32) * (gathered.ends.size() - endsBefore));
        }
        return n;
    }

    // Hands what was gathered to the reader, the buffer itself: pieces are never copied again.
    // At the end of a round of the network loop (`always` false) a piece that fills less than
    // half its buffer waits while the reader still has pieces to read: it gathers on, and the
    // reader asks for it once it has taken the others. So a slow stream's small pieces each hold
    // a large buffer only while the reader keeps up, and a fast one's are not copied.
    static void handOverGathered(Transfer &t, bool always) {
        if (t.gathered.bytes.isEmpty()) return;
        const qint64 weight = weightOf(t.gathered);
        {
            std::lock_guard lock(t.handOver->mutex);
            if (!always && isSparse(t.gathered) && t.handOver->handed > 0) {
                t.handOver->holding = true;
                return;
            }
            t.handOver->holding = false;
            t.handOver->handed += weight;
        }
        if (!t.sender.send(Piece(std::exchange(t.gathered, BodyPiece())))) t.readerGone = true;
    }

    static int onPrereq(void *user, char *peerIp, char *localIp, int peerPort, int localPort) {
        auto *t = static_cast<Transfer *>(user);
        if (!t->request.peerCheck) return CURL_PREREQFUNC_OK;
        PeerAddress peer{QString::fromLatin1(peerIp), peerPort, QString::fromLatin1(localIp), localPort};
        if (t->request.peerCheck(peer)) return CURL_PREREQFUNC_OK;
        t->abortError = URLError(URLErrorKind::cancelled, URLErrorCause::peerRefused);
        return CURL_PREREQFUNC_ABORT;
    }

    static int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
        auto *t = static_cast<Transfer *>(user);
        if (ulnow != t->lastUp) {
            t->lastUp = ulnow;
            t->lastActivity = Clock::now();
        }
        return 0;
    }
};

namespace {

// The reader's side of one transfer.
class CurlBodyStream final : public HttpBodyStream {
public:
    CurlBodyStream(std::shared_ptr<CurlTransport::Engine> engine, quint64 id, async::AsyncStream<Piece> stream,
                   std::shared_ptr<HandOver> handOver, qint64 maxLine)
        : m_engine(std::move(engine)), m_id(id), m_stream(std::move(stream)), m_handOver(std::move(handOver)),
          m_maxLine(std::min(maxLine, longestLine)) {}

    ~CurlBodyStream() override { m_onStop.reset(); }

    void watch(std::stop_token stop) {
        if (!stop.stop_possible()) return;
        std::weak_ptr<CurlTransport::Engine> weak = m_engine;
        const quint64 id = m_id;
        m_onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
            std::move(stop), std::function<void()>([weak, id] {
                if (auto e = weak.lock()) e->abort(id, URLError(URLErrorKind::cancelled));
            }));
    }

    QCoro::Task<HttpResponse> readHead() {
        auto piece = co_await m_stream.next();
        if (!piece) throw URLError(URLErrorKind::badServerResponse);
        rethrowFailure(*piece);
        if (auto *head = std::get_if<HttpResponse>(&*piece)) {
            m_response = *head;
            // A copy: QCoro moves from whatever lvalue it is given.
            co_return HttpResponse(m_response);
        }
        throw URLError(URLErrorKind::badServerResponse);
    }

    const HttpResponse &response() const override { return m_response; }

    std::optional<QByteArray> bufferedLine() override {
        const auto line = bufferedLineView();
        if (!line) return std::nullopt;
        return QByteArray(line->data(), line->size());
    }

    std::optional<QByteArrayView> bufferedLineView() override {
        throwIfCancelled();
        settle();
        const char *base = m_cur.bytes.constData();
        const qsizetype size = m_cur.bytes.size();
        // The next marked end at or after the line's start.
        const auto &ends = m_cur.ends;
        while (m_endAt < ends.size() && endAt(ends[m_endAt]) < m_pos) ++m_endAt;
        const auto lfAt = [&](qsizetype at) {
            return m_endAt < ends.size() && ends[m_endAt] == quint32(at);  // an LF: no CR flag
        };
        if (m_skipLF && m_pos < size) {
            if (lfAt(m_pos)) {
                ++m_pos;
                ++m_endAt;
            }
            m_skipLF = false;
        }
        if (m_endAt < ends.size()) {
            const quint32 mark = ends[m_endAt++];
            const qsizetype i = endAt(mark);
            if (i - m_pos > m_maxLine) lineTooLong();
            const QByteArrayView line(base + m_pos, i - m_pos);
            m_pos = i + 1;
            if (isCR(mark)) {
                if (lfAt(m_pos)) {
                    ++m_pos;
                    ++m_endAt;
                } else if (m_pos == size) {
                    m_skipLF = !m_ended;  // a CRLF may be split across pieces
                }
            }
            return line;
        }
        if (size - m_pos > m_maxLine) lineTooLong();
        if (m_ended && m_pos < size) {
            const QByteArrayView rest(base + m_pos, size - m_pos);
            m_pos = size;
            return rest;
        }
        return std::nullopt;
    }

    QCoro::Task<std::optional<QByteArray>> nextLine() override {
        for (;;) {
            if (auto line = bufferedLine()) co_return line;
            if (m_ended) co_return std::nullopt;
            auto piece = co_await m_stream.next();
            throwIfCancelled();
            if (!piece) {
                m_ended = true;
                continue;
            }
            rethrowFailure(*piece);
            if (auto *body = std::get_if<BodyPiece>(&*piece)) {
                took(weightOf(*body));
                settle();
                if (m_cur.bytes.isEmpty()) {
                    m_cur = std::move(*body);
                    m_endAt = 0;
                } else {
                    // A line runs on into this piece: only its end joins the rest in the buffer;
                    // the piece itself waits, untouched, to be read from there on.
                    const qsizetype size = body->bytes.size();
                    const qsizetype end = body->ends.empty() ? size : endAt(body->ends.front());
                    const qsizetype cut = end < size ? end + 1 : end;
                    if (m_pos > 0) {
                        // Only the unfinished line moves on, into a small buffer of its own:
                        // growing the whole piece for a few bytes would copy all of it, and the
                        // piece goes back to be filled again.
                        BodyPiece rest;
                        rest.bytes.reserve(m_cur.bytes.size() - m_pos + cut);
                        rest.bytes.append(m_cur.bytes.constData() + m_pos, m_cur.bytes.size() - m_pos);
                        giveBack(std::exchange(m_cur, std::move(rest)));
                        m_pos = 0;
                    }
                    // The unfinished line holds no end, so the buffer's only one is the piece's first.
                    m_cur.ends.clear();
                    m_endAt = 0;
                    if (end < size) m_cur.ends.push_back(quint32(m_cur.bytes.size()) + body->ends.front());
                    m_cur.bytes.append(body->bytes.constData(), cut);
                    if (cut < size) {
                        m_next = std::move(*body);
                        m_nextPos = cut;
                    } else {
                        giveBack(std::move(*body));
                    }
                }
            }
        }
    }

    QCoro::Task<std::optional<QByteArray>> nextChunk() override {
        throwIfCancelled();
        settle();
        if (m_pos < m_cur.bytes.size()) {
            QByteArray rest = m_cur.bytes.mid(m_pos);
            m_cur = {};
            m_pos = 0;
            m_endAt = 0;
            co_return rest;
        }
        auto waiting = nextPiece();
        std::optional<BodyPiece> body = co_await std::move(waiting);
        if (!body) co_return std::nullopt;
        // A few bytes in a large buffer go out as a copy of their own size and the buffer goes
        // back to be filled again: the caller may keep its chunks.
        if (isSparse(*body)) {
            QByteArray chunk(body->bytes.constData(), body->bytes.size());
            giveBack(std::move(*body));
            co_return chunk;
        }
        co_return std::move(body->bytes);
    }

    QCoro::Task<std::optional<QByteArrayView>> nextChunkView() override {
        throwIfCancelled();
        settle();  // a piece lent before goes back
        if (m_pos < m_cur.bytes.size()) {
            const QByteArrayView rest(m_cur.bytes.constData() + m_pos, m_cur.bytes.size() - m_pos);
            m_pos = m_cur.bytes.size();
            m_endAt = m_cur.ends.size();
            co_return rest;
        }
        auto waiting = nextPiece();
        std::optional<BodyPiece> body = co_await std::move(waiting);
        if (!body) co_return std::nullopt;
        // Read as it stands; the next read gives it back to be filled again.
        m_cur = std::move(*body);
        m_pos = m_cur.bytes.size();
        m_endAt = m_cur.ends.size();
        co_return QByteArrayView(m_cur.bytes);
    }

    QCoro::Task<QByteArray> readAll() override {
        QByteArray all;
        for (;;) {
            auto chunk = co_await nextChunk();
            if (!chunk) break;
            all.append(*chunk);
        }
        co_return all;
    }

    void cancel() override {
        if (m_cancelled) return;
        m_cancelled = true;
        // A reader that stops at its own end marker cancels a transfer that is usually over:
        // the network thread is then not woken for nothing.
        {
            std::lock_guard lock(m_handOver->mutex);
            if (m_handOver->over) return;
        }
        m_engine->abort(m_id, URLError(URLErrorKind::cancelled));
    }

private:
    void throwIfCancelled() const {
        if (m_cancelled) throw URLError(URLErrorKind::cancelled);
        if (m_failure) throw *m_failure;
    }

    // The next piece of body from the network thread, counted as taken; nothing at the end.
    QCoro::Task<std::optional<BodyPiece>> nextPiece() {
        for (;;) {
            if (m_ended) co_return std::nullopt;
            auto piece = co_await m_stream.next();
            throwIfCancelled();
            if (!piece) {
                m_ended = true;
                co_return std::nullopt;
            }
            rethrowFailure(*piece);
            if (auto *body = std::get_if<BodyPiece>(&*piece)) {
                took(weightOf(*body));
                co_return std::move(*body);
            }
        }
    }

    // A failure ends the stream; every later read gives it again.
    void rethrowFailure(const Piece &piece) {
        if (const auto *error = std::get_if<URLError>(&piece)) {
            m_failure = *error;
            m_ended = true;
            throw *m_failure;
        }
    }

    // A piece left the hand-over: a paused transfer goes on once the reader is nearly through,
    // and a held piece comes once the reader has taken all the others.
    void took(qint64 weight) {
        bool resume = false;
        bool flush = false;
        {
            std::lock_guard lock(m_handOver->mutex);
            m_handOver->queued -= weight;
            m_handOver->handed -= weight;
            if (m_handOver->holding && m_handOver->handed == 0) {
                m_handOver->holding = false;
                flush = true;
            }
            if (m_handOver->paused && m_handOver->queued <= handOverLowBytes) {
                m_handOver->paused = false;
                resume = true;
            }
        }
        if (flush) m_engine->flush(m_id);
        if (resume) m_engine->resume(m_id);
    }

    [[noreturn]] void lineTooLong() {
        cancel();
        throw URLError(URLErrorKind::badServerResponse, URLErrorCause::lineTooLong);
    }

    // Drops what earlier lines used. Runs at the start of the next read, not after a line is
    // handed out, so a line view stays valid until then.
    void settle() {
        if (m_pos != m_cur.bytes.size()) return;
        if (!m_next.bytes.isNull()) {
            giveBack(std::exchange(m_cur, std::exchange(m_next, BodyPiece())));
            m_pos = m_nextPos;
            m_endAt = 0;
        } else if (!m_cur.bytes.isNull()) {
            giveBack(std::exchange(m_cur, BodyPiece()));
            m_pos = 0;
            m_endAt = 0;
        }
    }

    void giveBack(BodyPiece &&piece) { m_handOver->pool->give(std::move(piece)); }

    std::shared_ptr<CurlTransport::Engine> m_engine;
    quint64 m_id;
    async::AsyncStream<Piece> m_stream;
    std::shared_ptr<HandOver> m_handOver;
    qint64 m_maxLine;
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_onStop;
    HttpResponse m_response;
    BodyPiece m_cur;
    size_t m_endAt = 0;  // the first of m_cur's ends not yet passed
    BodyPiece m_next;    // a piece whose start ended the buffer's last line, read from m_nextPos
    qsizetype m_nextPos = 0;
    qsizetype m_pos = 0;
    bool m_skipLF = false;
    bool m_ended = false;
    bool m_cancelled = false;
    std::optional<URLError> m_failure;
};

}  // namespace

namespace {
bool hasLineBreakOrNul(const QByteArray &bytes) {
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}
}  // namespace

CurlTransport::CurlTransport() : m_engine(std::make_shared<Engine>()) {}

CurlTransport::~CurlTransport() { m_engine->shutdown(); }

QCoro::Task<HttpBodyStreamPtr> CurlTransport::bytes(HttpRequest request, std::stop_token stop) {
    auto engine = m_engine;
    for (int hop = 0;; ++hop) {
        if (stop.stop_requested()) throw URLError(URLErrorKind::cancelled);
        const QString scheme = request.url.scheme().toLower();
        if (!request.url.isValid() || request.url.host().isEmpty() || (scheme != "http" && scheme != "https"))
            throw URLError(URLErrorKind::badURL);
        // A value taken from a reply or a link must not add header lines of its own.
        for (const auto &[name, value] : request.headers.fields())
            if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value)) throw URLError(URLErrorKind::badURL);

        auto [sender, stream] = async::AsyncChannel<Piece>::make();
        auto handOver = std::make_shared<HandOver>();
        handOver->pool = engine->pool;
        const quint64 id = engine->start(request, std::move(sender), handOver);
        auto body = std::make_shared<CurlBodyStream>(engine, id, std::move(stream), handOver, request.maxLineBytes);
        body->watch(stop);
        const HttpResponse head = co_await body->readHead();

        const auto location = head.headers.value("Location");
        if (!isRedirectStatus(head.status) || !location || !request.redirectPolicy) co_return body;
        RedirectHop next{head.status, request.url, request.url.resolved(QUrl::fromEncoded(location->trimmed()))};
        if (!request.redirectPolicy(next)) co_return body;
        body->cancel();
        if (hop + 1 > request.maxRedirects)
            throw URLError(URLErrorKind::badServerResponse, URLErrorCause::tooManyRedirects);

        // Credentials stay with the origin they were meant for.
        const auto origin = [](const QUrl &u) {
            return std::tuple(u.scheme().toLower(), u.host().toLower(), u.port(u.scheme() == "https" ? 443 : 80));
        };
        if (origin(next.to) != origin(next.from)) {
            request.headers.remove("Authorization");
            request.headers.remove("Cookie");
            request.headers.remove("Proxy-Authorization");
        }
        const bool toGet = head.status == 303 ? request.method.toUpper() != "HEAD"
                                              : (head.status == 301 || head.status == 302) &&
                                                    request.method.toUpper() == "POST";
        if (toGet) {
            request.method = "GET";
            request.body.clear();
            request.headers.remove("Content-Type");
            request.headers.remove("Content-Length");
        }
        request.url = next.to;
    }
}

}  // namespace pellix::network
