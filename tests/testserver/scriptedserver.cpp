#include "scriptedserver.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace pellix::test {

namespace {

// Copies the bytes out, because the BIO owns the memory and the callers free it right afterwards.
QByteArray bioText(BIO *bio) {
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(n));
}

QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
}

// Leaves out the blank line that ends a head; callers append it after the last header.
QByteArray headerBlock(const QList<std::pair<QByteArray, QByteArray>> &headers) {
    QByteArray out;
    for (const auto &[name, value] : headers) out += name + ": " + value + "\r\n";
    return out;
}

}  // namespace

// Builds the certificate in memory, exports it and its key as PEM, then hashes the DER form of the
// public key for the pin.
TlsIdentity TlsIdentity::generate() {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("key generation failed");
    X509 *cert = X509_new();
    // X.509 versions count from zero, so 2 means v3, which the extension added below requires.
    X509_set_version(cert, 2);
    // The mask keeps the time-based serial within 31 bits, so it is never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), long(std::chrono::system_clock::now().time_since_epoch().count() & 0x7fffffff));
    // Valid from an hour ago until 24 hours ahead, so a small clock difference doesn't make the
    // certificate look not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    // Issuer equal to subject makes it self-signed; a client has to trust or pin this very
    // certificate.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients match the host against this list, and url() uses the IP, so the IP entry is needed
    // as well as the DNS name.
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1")) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would invalidate it.
    X509_sign(cert, key, EVP_sha256());

    TlsIdentity id;
    BIO *certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    id.certificatePem = bioText(certBio);
    BIO_free(certBio);
    BIO *keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    id.privateKeyPem = bioText(keyBio);
    BIO_free(keyBio);

    unsigned char *der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the output buffer itself, hence the
    // OPENSSL_free below.
    const int derLen = i2d_PUBKEY(key, &der);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, size_t(derLen), digest);
    OPENSSL_free(der);
    id.spkiSha256Base64 = QByteArray(reinterpret_cast<const char *>(digest), SHA256_DIGEST_LENGTH).toBase64();

    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

// Names compare without regard to case, and the first match wins when a header is repeated;
// nullopt means absent, which differs from present but empty.
std::optional<QByteArray> ReceivedRequest::header(const QByteArray &name) const {
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

// Head and body become a single send step. For example, text(200, "hello") sends "HTTP/1.1 200
// Scripted", "Content-Length: 5", a blank line and "hello".
Reply Reply::text(int status, const QByteArray &body, QList<std::pair<QByteArray, QByteArray>> headers) {
    Reply r;
    headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
    r.raw(statusLine(status) + headerBlock(headers) + "\r\n" + body);
    return r;
}

Reply Reply::chunkedHead(int status, QList<std::pair<QByteArray, QByteArray>> headers) {
    Reply r;
    headers.emplaceBack("Transfer-Encoding", "chunked");
    r.raw(statusLine(status) + headerBlock(headers) + "\r\n");
    return r;
}

Reply Reply::closeDelimitedHead(int status, QList<std::pair<QByteArray, QByteArray>> headers) {
    Reply r;
    // serve() looks for exactly this header in the first step and drops the connection once the
    // steps are done, which is what ends the body.
    headers.emplaceBack("Connection", "close");
    r.raw(statusLine(status) + headerBlock(headers) + "\r\n");
    return r;
}

Reply &Reply::raw(const QByteArray &bytes) {
    m_steps.push_back({Step::Kind::send, bytes, {}});
    return *this;
}

Reply &Reply::chunk(const QByteArray &bytes) {
    if (bytes.isEmpty()) return *this;  // an empty chunk would end the body
    // The size line is hexadecimal: a 26-byte piece is sent as "1a", CRLF, the bytes, CRLF.
    return raw(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

Reply &Reply::endChunks() { return raw("0\r\n\r\n"); }

Reply &Reply::pause(std::chrono::milliseconds d) {
    m_steps.push_back({Step::Kind::pause, {}, d});
    return *this;
}

Reply &Reply::close() {
    m_steps.push_back({Step::Kind::close, {}, {}});
    return *this;
}

Reply &Reply::silence() {
    m_steps.push_back({Step::Kind::silence, {}, {}});
    return *this;
}

// Only the pieces are framed as chunks here; the terminating chunk still has to come from a
// following endChunks().
Reply &Reply::feed(std::function<std::optional<QByteArray>()> next) {
    m_steps.push_back({Step::Kind::feed, {}, {}, std::move(next)});
    return *this;
}

// One accepted socket, plain or TLS.
struct ScriptedServer::Connection {
    int fd = -1;
    SSL *ssl = nullptr;
    const std::atomic<bool> *stopping = nullptr;
    std::atomic<qint64> *sent = nullptr;

    // The TLS closing alert needs the socket, so it goes out before the descriptor is closed.
    // Every return from serve() relies on this cleanup.
    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0) ::close(fd);
    }

    // Waits for input while the server runs; false when stopping or on error.
    bool waitReadable() {
        // Bytes OpenSSL has already decrypted no longer show up in poll(), so without this check
        // the loop could wait for input that is already here.
        if (ssl && SSL_pending(ssl) > 0) return true;
        while (!stopping->load()) {
            pollfd p{fd, POLLIN, 0};
            // The timeout limits how long a quiet connection can delay stop(): the flag is looked
            // at again after at most about 50 ms.
            const int r = ::poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    // Bytes read, 0 at the peer's close, -1 on error or stop.
    qint64 read(char *buf, int size) {
        if (!waitReadable()) return -1;
        if (ssl) {
            const int n = SSL_read(ssl, buf, size);
            if (n > 0) return n;
            // Only a proper TLS closing alert counts as the peer's close; a connection cut without
            // one gives -1.
            return SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        const ssize_t n = ::recv(fd, buf, size_t(size), 0);
        return n < 0 ? -1 : n;
    }

    bool write(const QByteArray &bytes) {
        // The socket may take fewer bytes than offered, so the loop goes on from where it got to.
        // The sent counter grows with each accepted part, which lets a test watch progress in the
        // middle of a large write. Under TLS it counts plaintext, not record overhead.
        qsizetype done = 0;
        while (done < bytes.size()) {
            if (ssl) {
                const int n = SSL_write(ssl, bytes.constData() + done, int(bytes.size() - done));
                if (n <= 0) return false;
                done += n;
                *sent += n;
            } else {
                const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                done += n;
                *sent += n;
            }
        }
        return true;
    }
};

ScriptedServer::ScriptedServer(std::optional<TlsIdentity> tls) : m_tls(std::move(tls)) {
    // TLS writes to a client that already left must fail, not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    if (m_tls) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        BIO *certBio = BIO_new_mem_buf(m_tls->certificatePem.constData(), int(m_tls->certificatePem.size()));
        X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO *keyBio = BIO_new_mem_buf(m_tls->privateKeyPem.constData(), int(m_tls->privateKeyPem.size()));
        EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
            throw std::runtime_error("could not load the test certificate");
        // The context holds its own references to both objects, so the local ones can be released.
        X509_free(cert);
        EVP_PKEY_free(key);
        m_sslContext = ctx;
    }

    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so parallel test runs don't collide;
    // getsockname() then reports the choice.
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 64) != 0)
        throw std::runtime_error("could not listen on the loopback interface");
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, since the accept thread uses the listening socket and its connections use the
    // TLS context.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    // Must come before the context is freed, because serving threads use it until they are joined.
    stop();
    if (m_sslContext) SSL_CTX_free(static_cast<SSL_CTX *>(m_sslContext));
}

QString ScriptedServer::url(const QString &path) const {
    // The path goes in last, so a sequence such as "%20" in it is not taken for a placeholder by a
    // later arg().
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
}

void ScriptedServer::enqueue(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void ScriptedServer::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

// Returns a copy, so a test can inspect it while connections keep adding requests.
std::vector<ReceivedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void ScriptedServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (m_stopping.exchange(true)) return;
    // Once the accept thread has ended, no new connection thread can be added and nothing polls
    // the listening socket, so both can be dealt with below.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // The threads are taken out under the lock but joined without it, as a serving thread may
        // need the same mutex in replyFor() before it can finish.
        threads.swap(m_connectionThreads);
    }
    for (auto &t : threads) t.join();
}

qint64 ScriptedServer::socketBuffersMax() {
    qint64 sum = 0;
    for (const char *name : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
        QFile f(QString::fromLatin1(name));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        // The fields are separated by tabs, which simplified() turns into single spaces. With
        // "4096 131072 6291456" and "4096 16384 4194304" the sum is 6291456 + 4194304 = 10485760.
        sum += f.readAll().simplified().split(' ').value(2).toLongLong();
    }
    return sum;
}

// Binds to a kernel-chosen port, notes its number and closes the socket without ever listening.
// The port is not reserved afterwards, so use it promptly.
int ScriptedServer::refusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void ScriptedServer::acceptLoop() {
    while (!m_stopping.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        // Without Nagle's delay, small writes leave at once, so pauses between steps show up at
        // the client as scripted.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int number = ++m_accepted;
        std::lock_guard lock(m_mutex);
        m_connectionThreads.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

// The request is logged before a reply is picked, so requests() already includes it when the
// client sees the answer. A queued reply is used once, while the handler stays for later requests.
// The handler runs with the mutex held: it must not call enqueue(), setHandler() or requests() on
// this server, or it would deadlock.
Reply ScriptedServer::replyFor(const ReceivedRequest &request) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    if (!m_queue.empty()) {
        Reply r = std::move(m_queue.front());
        m_queue.pop_front();
        return r;
    }
    if (m_handler) return m_handler(request);
    return Reply::text(404, "not scripted");
}

// Runs on the connection's own thread until the client leaves, a step closes the connection or the
// server stops.
void ScriptedServer::serve(int fd, int number) {
    ++m_open;
    Connection conn;
    conn.fd = fd;
    conn.stopping = &m_stopping;
    conn.sent = &m_bytesSent;
    struct OpenGuard {
        std::atomic<int> &open;
        ~OpenGuard() { --open; }
    } guard{m_open};

    if (m_sslContext) {
        conn.ssl = SSL_new(static_cast<SSL_CTX *>(m_sslContext));
        SSL_set_fd(conn.ssl, fd);
        if (SSL_accept(conn.ssl) != 1) return;  // a client that refused our certificate
    }

    QByteArray buffer;
    char chunk[64 * 1024];
    for (;;) {
        // Read one request head and its Content-Length body.
        qsizetype headEnd;
        // The buffer is searched before reading, since it may already hold the next request, sent
        // along with the previous one.
        while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
            const qint64 n = conn.read(chunk, sizeof chunk);
            if (n <= 0) return;
            m_bytesReceived += n;
            buffer.append(chunk, qsizetype(n));
        }
        ReceivedRequest request;
        request.connection = number;
        // Splitting at LF leaves a CR on each line, which trimmed() removes. "GET /a?b=1 HTTP/1.1"
        // gives method "GET" and target "/a?b=1".
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) request.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        buffer.remove(0, headEnd + 4);
        // A request without Content-Length is taken to have no body.
        const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
        while (buffer.size() < length) {
            const qint64 n = conn.read(chunk, sizeof chunk);
            if (n <= 0) return;
            m_bytesReceived += n;
            buffer.append(chunk, qsizetype(n));
        }
        request.body = buffer.left(length);
        // Whatever remains belongs to the next request on this connection.
        buffer.remove(0, length);

        const Reply reply = replyFor(request);
        for (const auto &step : reply.steps()) {
            switch (step.kind) {
            case Reply::Step::Kind::send:
                if (!conn.write(step.bytes)) return;
                break;
            case Reply::Step::Kind::pause: {
                // Sleeping in 2 ms slices up to a deadline lets stop() cut a long pause short.
                const auto until = std::chrono::steady_clock::now() + step.wait;
                while (std::chrono::steady_clock::now() < until && !m_stopping.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                break;
            }
            case Reply::Step::Kind::close:
                return;
            case Reply::Step::Kind::feed:
                while (!m_stopping.load()) {
                    const auto piece = step.next();
                    // Leaves only the inner loop, so the steps after the feed, such as
                    // endChunks(), still run.
                    if (!piece) break;
                    // A zero-size chunk would end the body early. The callback is asked again at
                    // once, so it should block briefly when it has nothing yet.
                    if (piece->isEmpty()) continue;
                    if (!conn.write(QByteArray::number(piece->size(), 16) + "\r\n" + *piece + "\r\n")) return;
                }
                break;
            case Reply::Step::Kind::silence:
                // Hold the line until the client gives up or the server stops.
                while (conn.read(chunk, sizeof chunk) > 0) {
                }
                return;
            }
        }
        // A reply without steps closes the connection unanswered; returning here also guarantees
        // that front() below has an element.
        if (reply.steps().empty()) return;
        // A close-delimited body ends only with the connection.
        const QByteArray &head = reply.steps().front().bytes;
        if (head.contains("\r\nConnection: close\r\n")) return;
    }
}

}  // namespace pellix::test
