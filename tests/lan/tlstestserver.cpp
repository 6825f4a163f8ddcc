#include "tlstestserver.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pellix::lan::test {

namespace {
QByteArray bioBytes(BIO *bio) {
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(n));
}
}  // namespace

TestIdentity TestIdentity::generate(const QString &dnsName) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Pellix Test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    const QByteArray san = "DNS:" + dnsName.toUtf8();
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.constData())) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    TestIdentity identity;
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert, &der);
    identity.certificateDER = QByteArray(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    BIO *certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    identity.certificatePEM = bioBytes(certBio);
    BIO_free(certBio);
    BIO *keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    identity.keyPEM = bioBytes(keyBio);
    BIO_free(keyBio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

struct TlsTestServer::Context {
    SSL_CTX *ctx = nullptr;
    ~Context() { SSL_CTX_free(ctx); }
};

TlsTestServer::TlsTestServer(const TestIdentity &identity, Script script)
    : m_context(std::make_unique<Context>()), m_script(std::move(script)) {
    // A client that refuses the certificate hangs up while the handshake is still writing.
    ::signal(SIGPIPE, SIG_IGN);
    m_context->ctx = SSL_CTX_new(TLS_server_method());
    BIO *certBio = BIO_new_mem_buf(identity.certificatePEM.constData(), static_cast<int>(identity.certificatePEM.size()));
    X509 *cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO *keyBio = BIO_new_mem_buf(identity.keyPEM.constData(), static_cast<int>(identity.keyPEM.size()));
    EVP_PKEY *key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!cert || !key || SSL_CTX_use_certificate(m_context->ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(m_context->ctx, key) != 1)
        throw std::runtime_error("test server identity");
    X509_free(cert);
    EVP_PKEY_free(key);

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listenFd, 16) != 0)
        throw std::runtime_error("test server listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

TlsTestServer::~TlsTestServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listenFd);
}

QByteArray TlsTestServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

QByteArray TlsTestServer::reply(int status, const QByteArray &body, const QByteArray &extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void TlsTestServer::run() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_connections;
        serve(fd);
        ::close(fd);
    }
}

void TlsTestServer::serve(int fd) {
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    SSL *ssl = SSL_new(m_context->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        ++m_handshakes;
        QByteArray request;
        char buffer[4096];
        // Reads the head (and any body the Content-Length announces).
        while (!m_stop) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, n);
            {
                std::lock_guard lock(m_mutex);
                m_received.append(buffer, n);
            }
            const auto end = request.indexOf("\r\n\r\n");
            if (end < 0) continue;
            qsizetype contentLength = 0;
            for (const QByteArray &line : request.left(end).split('\n'))
                if (line.toLower().startsWith("content-length:")) contentLength = line.mid(15).trimmed().toLongLong();
            if (request.size() >= end + 4 + contentLength) {
                const QByteArray response = m_script(request.left(end));
                SSL_write(ssl, response.constData(), static_cast<int>(response.size()));
                break;
            }
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

}  // namespace pellix::lan::test
