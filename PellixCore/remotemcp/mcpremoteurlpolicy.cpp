/*
 * Decides which addresses a remote MCP transfer may use, at three moments: before the request, at
 * each redirect, and once a peer is connected. How strict the rules are depends on the address's
 * origin, which MCPRemoteTrust derives from the catalogue answer and a stored fingerprint.
 * Refusals are thrown as exceptions, but inside the redirect callback they become a plain false.
 * The redirect and peer callbacks share one flag: each accepted hop sets the rule that the next
 * connected peer is held to.
 */
#include "remotemcp/mcpremoteurlpolicy.h"

#include "lan/networklocality.h"
#include "mcp/mcperrors.h"

#include <QCryptographicHash>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <memory>

namespace pellix::remotemcp {

namespace MCPRemoteURLPolicy {

namespace {
QString describe(Refusal::Case c, const QString &host) {
    using C = Refusal::Case;
    // There is no default label, so a compiler can warn when a case is added without its sentence.
    switch (c) {
    case C::plainHTTPOnlyOnYourNetwork:
        return host + QStringLiteral(" is on the internet, so it needs an https address. Plain http only works for a server on your own network.");
    case C::httpsRequired:
        return host + QStringLiteral(" was not used because it is not an https address. A server on your own network works only if you added it on this device: open its settings and save it here.");
    case C::privateAddress:
        return host + QStringLiteral(" is on a private network, so it was not used. A server on your own network works only if you added it on this device.");
    case C::cannotResolve: return QStringLiteral("The name ") + host + QStringLiteral(" could not be looked up.");
    case C::invalidURL: return QStringLiteral("That is not a valid server address.");
    case C::credentialsInURL:
        return QStringLiteral("An address with a user name or password in it is not accepted. Put a token in the headers or sign in instead.");
    case C::unsupportedScheme: return QStringLiteral("Only http and https addresses can be used.");
    case C::metadataAddress: return QStringLiteral("That address is a cloud-provider metadata address and is never used.");
    case C::redirectDowngrade:
        return QStringLiteral("The server tried to redirect to an unencrypted address, so the request was stopped.");
    case C::redirectToAnotherOrigin:
        return QStringLiteral("The server tried to redirect your sign-in to a different site, so the request was stopped.");
    }
    return {};
}

// Gives the lower-case ASCII form without brackets, so "[FD00::1]" becomes "fd00::1" and can be
// compared with plain address texts.
QString bareHost(const QUrl &url) {
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    return host;
}

// An address literal in every spelling the resolver and curl accept ("169.254.169.254.",
// "0xa9fea9fe", "::ffff:a9fe:a9fe"), as the one address it names. An IPv4 address inside an
// IPv4-mapped or IPv4-compatible IPv6 form is that IPv4 address.
std::optional<IPAddress> literalAddress(QString host) {
    // A zone is no part of the address: "fe80::1%eth0" is read as "fe80::1".
    host = host.section(u'%', 0, 0);
    while (host.endsWith(u'.')) host.chop(1);
    const auto parsed = lan::parseIPAddress(host);
    if (!parsed) return std::nullopt;
    const auto &b = parsed->bytes;
    if (!parsed->isV6) return IPAddress{IPAddress::Kind::v4, {b[0], b[1], b[2], b[3]}};
    // Both IPv4 forms start with ten zero bytes. In "::ffff:a9fe:a9fe" the next two are FF FF and
    // the last four are A9 FE A9 FE, which gives 169.254.169.254.
    const bool zeroPrefix = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    const bool mapped = zeroPrefix && b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = zeroPrefix && b[10] == 0 && b[11] == 0 && (b[12] | b[13] | b[14]) != 0;
    if (mapped || compatible) return IPAddress{IPAddress::Kind::v4, {b[12], b[13], b[14], b[15]}};
    return IPAddress{IPAddress::Kind::v6, QList<std::uint8_t>(b.begin(), b.end())};
}

// The host as the policy judges it: an address literal in its one canonical text, a name
// without the trailing dots that name the same host.
QString normalisedHost(const QString &host) {
    if (const auto address = literalAddress(host)) return address->toString();
    QString name = host;
    while (name.endsWith(u'.')) name.chop(1);
    return name;
}

// Compares exact text, so the caller must pass a lower-case, normalised host.
// "Metadata.Google.Internal." matches only after bareHost() has lowered it and normalisedHost()
// has cut the dot.
bool isMetadataHost(const QString &normalised) {
    static const QStringList hosts{QStringLiteral("169.254.169.254"), QStringLiteral("fd00:ec2::254"),
                                   QStringLiteral("100.100.100.200"), QStringLiteral("metadata.google.internal"),
                                   QStringLiteral("metadata")};
    return hosts.contains(normalised);
}
}  // namespace

bool isMetadataAddress(const QString &address) {
    const auto ip = literalAddress(address);
    // Fails closed: a peer that is no address is treated as one never to reach.
    return !ip || isMetadataHost(ip->toString());
}

namespace {

void publicAddressRule(const QUrl &url, const QString &host, const HostResolver &resolve) {
    // A literal needs no lookup and is judged after any IPv4 address inside it has been unwrapped.
    // Names go through the guard, which resolves them.
    if (const auto ip = literalAddress(host)) {
        if (!mcp::PublicUrlGuard::isPubliclyRoutable(*ip)) throw Refusal(Refusal::Case::privateAddress, host);
        return;
    }
    try {
        mcp::PublicUrlGuard::check(url, resolve);
    } catch (const mcp::PublicUrlGuardError &error) {
        // Only a failed lookup keeps its own case; every other guard error is reported as a
        // private address.
        if (error.kind() == mcp::PublicUrlGuardError::Case::resolutionFailed)
            throw Refusal(Refusal::Case::cannotResolve, host);
        throw Refusal(Refusal::Case::privateAddress, host);
    }
}

int effectivePort(const QUrl &url) {
    if (url.port() >= 0) return url.port();
    return url.scheme().toLower() == u"https" ? 443 : 80;
}
}  // namespace

// The sentence is built from m_host, not from the parameter, which has been moved from by then.
// This needs m_host to be declared before m_description in the class.
Refusal::Refusal(Case c, QString host)
    : std::runtime_error("remote address refused"), m_case(c), m_host(std::move(host)), m_description(describe(c, m_host)) {}

// The tests that need only the text come first, and a name is looked up only if they pass. An
// accepted address simply returns.
void check(const QUrl &url, const Origin &origin, const HostResolver &resolve) {
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty()) throw Refusal(Refusal::Case::invalidURL);
    if (scheme != u"http" && scheme != u"https") throw Refusal(Refusal::Case::unsupportedScheme);
    if (url.host().isEmpty()) throw Refusal(Refusal::Case::invalidURL);
    // Tests whether user info is present, not whether it has content, and looks for an "@" in the
    // authority as well.
    if (!url.userInfo().isNull() || url.authority().contains(u'@')) throw Refusal(Refusal::Case::credentialsInURL);
    const QString host = bareHost(url);
    const QString normalised = normalisedHost(host);
    // Stands before the switch on the origin, so typing such an address on this device does not
    // unlock it.
    if (isMetadataHost(normalised)) throw Refusal(Refusal::Case::metadataAddress);
    const bool local = lan::NetworkLocalityClassifier::classify(host) == lan::NetworkLocality::localNetwork;
    const bool https = scheme == u"https";

    switch (origin.kind) {
    case Origin::Kind::userTyped:
        if (!https) {
            // Plain http is accepted for a typed address only when the host is classified as
            // local, and then without a lookup.
            if (!local) throw Refusal(Refusal::Case::plainHTTPOnlyOnYourNetwork, host);
            return;
        }
        // A typed https address passes here without a lookup when it is local or a literal;
        // passesAsPublic() returns false for the same cases and must be kept in step.
        if (local || literalAddress(host)) return;
        {
            // A name off the user's network must lead to the internet: their own servers are
            // reached by a local name or by their address, and keep that path above.
            QList<IPAddress> addresses;
            try {
                addresses = resolve(host);
            } catch (...) {
                // The connection will say so, and its peer is held to a public address.
                return;
            }
            for (const auto &address : addresses)
                if (normalisedHost(address.toString()) == u"169.254.169.254") throw Refusal(Refusal::Case::metadataAddress);
            // One address that is not public is enough to refuse the name, since the connection
            // could use any of them.
            for (const auto &address : addresses) {
                const auto ip = literalAddress(address.toString());
                if (!ip || !mcp::PublicUrlGuard::isPubliclyRoutable(*ip)) throw Refusal(Refusal::Case::privateAddress, host);
            }
        }
        return;
    case Origin::Kind::discovered:
        // The exception for a redirect that stays on a typed server's own local host, where plain
        // http is allowed too. Anything else falls through to the catalogue rule: https and a
        // public address.
        if (origin.trustedHost && host == origin.trustedHost->toLower() && local) return;
        [[fallthrough]];
    case Origin::Kind::catalogue:
        if (!https) throw Refusal(Refusal::Case::httpsRequired, host);
        publicAddressRule(url, host, resolve);
        return;
    }
}

Origin redirectOrigin(const QUrl &from, const QUrl &to, const Origin &origin) {
    if (origin.kind == Origin::Kind::userTyped && !sameOrigin(from, to)) return Origin::discovered(bareHost(from));
    return origin;
}

void checkRedirect(const QUrl &from, const QUrl &to, const Origin &origin, bool carriesCredentials,
                   const HostResolver &resolve) {
    // Tested first, so a step from https to http is reported as a downgrade even when the host
    // changes too.
    if (from.scheme().toLower() == u"https" && to.scheme().toLower() == u"http")
        throw Refusal(Refusal::Case::redirectDowngrade);
    if (carriesCredentials && !sameOrigin(from, to)) throw Refusal(Refusal::Case::redirectToAnotherOrigin);
    check(to, redirectOrigin(from, to, origin), resolve);
}

// Mirrors the branches of check() without a lookup. If a local address that check() accepts gave
// true here, its private peer would be turned away on connection.
bool passesAsPublic(const QUrl &url, const Origin &origin) {
    const QString host = bareHost(url);
    const bool local = lan::NetworkLocalityClassifier::classify(host) == lan::NetworkLocality::localNetwork;
    switch (origin.kind) {
    case Origin::Kind::userTyped:
        return url.scheme().toLower() == u"https" && !host.isEmpty() && !local && !literalAddress(host);
    case Origin::Kind::discovered:
        return !(origin.trustedHost && host == origin.trustedHost->toLower() && local);
    case Origin::Kind::catalogue: return true;
    }
    return true;
}

bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower() &&
           effectivePort(a) == effectivePort(b);
}

QString canonical(const QUrl &url) {
    if (!url.isValid()) return url.toString(QUrl::FullyEncoded);
    QUrl copy = url;
    copy.setScheme(url.scheme().toLower());
    copy.setHost(url.host().toLower());
    // A null string removes the fragment with its "#"; an empty but non-null one would leave the
    // "#" behind.
    copy.setFragment(QString());
    if (copy.path() == u"/") copy.setPath(QString());
    return copy.toString(QUrl::FullyEncoded);
}

}  // namespace MCPRemoteURLPolicy

QString MCPRemoteTrust::fingerprint(const std::optional<QString> &url) {
    // The exact text is hashed, not its canonical form, so even an added trailing slash makes the
    // address count as not typed here.
    return QString::fromLatin1(
        QCryptographicHash::hash(url.value_or(QString()).toUtf8(), QCryptographicHash::Sha256).toHex());
}

void MCPRemoteTrust::recordTyped(const QString &serverId, const std::optional<QString> &url) {
    // The whole map is read, changed and written back, which keeps the other servers' entries. A
    // second record for the same id replaces the first.
    QVariantMap map = m_defaults.value(QString::fromLatin1(key)).toMap();
    map.insert(serverId, fingerprint(url));
    m_defaults.setValue(QString::fromLatin1(key), map);
}

bool MCPRemoteTrust::isTypedHere(const QString &serverId, const std::optional<QString> &url) const {
    const QVariantMap map = m_defaults.value(QString::fromLatin1(key)).toMap();
    const auto it = map.find(serverId);
    return it != map.end() && it->toString() == fingerprint(url);
}

void MCPRemoteTrust::forget(const QString &serverId) {
    QVariantMap map = m_defaults.value(QString::fromLatin1(key)).toMap();
    map.remove(serverId);
    m_defaults.setValue(QString::fromLatin1(key), map);
}

MCPRemoteURLPolicy::Origin MCPRemoteTrust::origin(const QString &serverId, bool fromCatalogue,
                                                   const std::optional<QString> &url) const {
    // The catalogue answer wins over a typed record. An address with neither is discovered, which
    // without a trusted host gets the same https and public-address rule.
    if (fromCatalogue) return MCPRemoteURLPolicy::Origin::catalogue();
    if (isTypedHere(serverId, url)) return MCPRemoteURLPolicy::Origin::userTyped();
    return MCPRemoteURLPolicy::Origin::discovered();
}

bool MCPRemoteSessionDelegate::checksConnectedAddress(const QUrl &url) const {
    return MCPRemoteURLPolicy::passesAsPublic(url, m_origin);
}

void MCPRemoteSessionDelegate::apply(network::HttpRequest &request) const {
    // Each hop's peer is held to the rule its own address passed: a permitted local server's
    // redirect to a public host connects only to a public peer. The transport connects a hop
    // only after the policy let it through, so the rule it leaves here is the next peer's.
    auto publicPeer = std::make_shared<std::atomic<bool>>(checksConnectedAddress(request.url));
    // The callbacks hold copies and share the flag by pointer, so the delegate itself may be a
    // temporary, as it is in the hub's probe.
    request.redirectPolicy = [origin = m_origin, credentials = m_carriesCredentials, resolve = m_resolve,
                              publicPeer](const network::RedirectHop &hop) {
        try {
            MCPRemoteURLPolicy::checkRedirect(hop.from, hop.to, origin, credentials, resolve);
        } catch (...) {
            return false;
        }
        // Stored only after the hop has passed, using the same redirect origin that
        // checkRedirect() judged it under.
        publicPeer->store(MCPRemoteURLPolicy::passesAsPublic(hop.to, MCPRemoteURLPolicy::redirectOrigin(hop.from, hop.to, origin)));
        return true;
    };
    request.peerCheck = [publicPeer](const network::PeerAddress &peer) {
        if (publicPeer->load()) {
            const auto ip = IPAddress::fromString(peer.ip.section(u'%', 0, 0));
            // A peer text that does not parse as an address is refused as well.
            return ip && mcp::PublicUrlGuard::isPubliclyRoutable(*ip);
        }
        // A typed or trusted local address may be private, but the peer actually reached is
        // held to what its name was checked for: never a cloud metadata address.
        return !MCPRemoteURLPolicy::isMetadataAddress(peer.ip);
    };
}

}  // namespace pellix::remotemcp
