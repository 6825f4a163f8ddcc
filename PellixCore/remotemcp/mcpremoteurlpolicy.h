#pragma once

#include "mcp/publicurlguard.h"
#include "network/httptransport.h"
#include "platform/defaults.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>
#include <variant>

namespace pellix::remotemcp {

using mcp::HostResolver;
using mcp::IPAddress;

namespace MCPRemoteURLPolicy {

// How an address became known.
struct Origin {
    enum class Kind { discovered, userTyped, catalogue };
    Kind kind = Kind::discovered;
    std::optional<QString> trustedHost;  // discovered only

    static Origin discovered(std::optional<QString> trustedHost = std::nullopt) { return {Kind::discovered, std::move(trustedHost)}; }
    static Origin userTyped() { return {Kind::userTyped, std::nullopt}; }
    static Origin catalogue() { return {Kind::catalogue, std::nullopt}; }
    bool operator==(const Origin &) const = default;
};

class Refusal : public std::runtime_error {
public:
    enum class Case {
        plainHTTPOnlyOnYourNetwork, httpsRequired, privateAddress, cannotResolve, invalidURL, credentialsInURL,
        unsupportedScheme, metadataAddress, redirectDowngrade, redirectToAnotherOrigin
    };
    Refusal(Case c, QString host = {});
    Case kind() const { return m_case; }
    const QString &host() const { return m_host; }
    const QString &description() const { return m_description; }
    bool operator==(const Refusal &other) const { return m_case == other.m_case && m_host == other.m_host; }

private:
    Case m_case;
    QString m_host;
    QString m_description;
};

// Throws a Refusal; may block while it resolves a name.
void check(const QUrl &url, const Origin &origin, const HostResolver &resolve);
void checkRedirect(const QUrl &from, const QUrl &to, const Origin &origin, bool carriesCredentials,
                   const HostResolver &resolve);
bool sameOrigin(const QUrl &a, const QUrl &b);
// The origin a redirect's target is judged under: a typed server's redirect off its origin is
// no longer typed, though it may stay on that very host.
Origin redirectOrigin(const QUrl &from, const QUrl &to, const Origin &origin);
// Whether check() lets the address through by the public-address rule (or as a typed name off
// the user's network), so the peer it reaches must be public too.
bool passesAsPublic(const QUrl &url, const Origin &origin);
// A connected peer's numeric address ("%zone" allowed) that is a cloud metadata address, in any
// IPv4-in-IPv6 spelling; true also for a text that is no address.
bool isMetadataAddress(const QString &address);
QString canonical(const QUrl &url);

}  // namespace MCPRemoteURLPolicy

// The typed-on-this-device record: a fingerprint of the address per server, never the address.
class MCPRemoteTrust {
public:
    explicit MCPRemoteTrust(platform::Defaults &defaults) : m_defaults(defaults) {}
    static constexpr const char *key = "mcp.remote.typedHere";

    void recordTyped(const QString &serverId, const std::optional<QString> &url);
    bool isTypedHere(const QString &serverId, const std::optional<QString> &url) const;
    void forget(const QString &serverId);
    // catalogue when the catalogue id names a built-in connector (the caller knows), else typed or discovered.
    MCPRemoteURLPolicy::Origin origin(const QString &serverId, bool fromCatalogue, const std::optional<QString> &url) const;

    static QString fingerprint(const std::optional<QString> &url);

private:
    platform::Defaults &m_defaults;
};

// Applies the policy to one transfer: redirects are followed only when checkRedirect passes,
// and for origins that must stay public the connected peer is vetted before a byte is sent.
class MCPRemoteSessionDelegate {
public:
    MCPRemoteSessionDelegate(MCPRemoteURLPolicy::Origin origin, bool carriesCredentials, HostResolver resolve)
        : m_origin(std::move(origin)), m_carriesCredentials(carriesCredentials), m_resolve(std::move(resolve)) {}

    const MCPRemoteURLPolicy::Origin &origin() const { return m_origin; }
    // Whether the peer reached for this address must be public: the public origins, a typed https
    // name off the user's network, and a trusted host's origin reaching any other host.
    bool checksConnectedAddress(const QUrl &url) const;
    void apply(network::HttpRequest &request) const;

private:
    MCPRemoteURLPolicy::Origin m_origin;
    bool m_carriesCredentials;
    HostResolver m_resolve;
};

}  // namespace pellix::remotemcp
