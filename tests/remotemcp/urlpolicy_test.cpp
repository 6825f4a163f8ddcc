/*
 * Pins down which hosts a remote server connection may reach, depending on whether the address was
 * typed by the user, came from a catalogue or was discovered. The same origin is applied at three
 * points: to the URL and what its name resolves to, to each redirect, and to the peer address seen
 * at connection time through hooks the delegate sets on the request. Resolver stubs and hand-made
 * peer addresses stand in for the network. A stored fingerprint of the typed address decides later
 * whether a server still counts as typed.
 */
#include "remotemcp/mcpremoteurlpolicy.h"

#include "mcp/mcperrors.h"

#include <gtest/gtest.h>

using namespace pellix::remotemcp;
using MCPRemoteURLPolicy::Origin;
using MCPRemoteURLPolicy::Refusal;
using Case = Refusal::Case;

namespace {
// The returned resolver gives the same answer for every host name. It holds its own copy of the
// string and parses it when called; the result is dereferenced unchecked, so `address` must be a
// valid literal.
HostResolver resolvingTo(const QString &address) {
    return [address](const QString &) { return QList<IPAddress>{*IPAddress::fromString(address)}; };
}
// Parses the list up front, because the array behind an initializer_list does not live as long as
// the returned resolver, which keeps its own list.
HostResolver resolvingToAll(std::initializer_list<const char *> addresses) {
    QList<IPAddress> list;
    for (const char *a : addresses) list.append(*IPAddress::fromString(QString::fromLatin1(a)));
    return [list](const QString &) { return list; };
}
// The return type is spelled out because a body that only throws would be deduced as void, which
// does not fit the resolver's signature.
HostResolver failing() {
    return [](const QString &host) -> QList<IPAddress> { throw pellix::mcp::PublicUrlGuardError::resolutionFailed(host); };
}
// Only a Refusal becomes a value. Any other exception leaves the helper and fails the test, so
// with `failing()` the check itself has to deal with the lookup error.
std::optional<Refusal> refusal(const QString &url, const Origin &origin, const HostResolver &resolve = failing()) {
    try {
        MCPRemoteURLPolicy::check(QUrl(url), origin, resolve);
        return std::nullopt;
    } catch (const Refusal &r) {
        return r;
    }
}
// Names resolve to a public address here, so a refusal comes from the two URLs, the origin and the
// `credentials` flag, not from the lookup.
std::optional<Refusal> redirect(const QString &from, const QString &to, const Origin &origin, bool credentials) {
    try {
        MCPRemoteURLPolicy::checkRedirect(QUrl(from), QUrl(to), origin, credentials, resolvingTo("93.184.216.34"));
        return std::nullopt;
    } catch (const Refusal &r) {
        return r;
    }
}
}  // namespace

TEST(MCPRemoteURLPolicy, ChecksAddressesByOrigin) {
    struct Row {
        QString url;
        Origin origin;
        // With `failing()` the verdict has to stand without a looked-up address. Where the lookup
        // matters its failure is judged by origin: a typed HTTPS name passes unresolved, while a
        // discovered one is refused with cannotResolve.
        HostResolver resolve;
        // Holds nullopt where the address must pass. Where a refusal names a host, it is the host
        // as written, including a trailing dot as in `10.0.0.1.`.
        std::optional<Refusal> expected;
    };
    const auto typed = Origin::userTyped();
    const auto cat = Origin::catalogue();
    const std::vector<Row> rows{
        {"ftp://example.com/x", typed, failing(), Refusal(Case::unsupportedScheme)},
        {"https:///x", typed, failing(), Refusal(Case::invalidURL)},
        {"example.com/x", typed, failing(), Refusal(Case::invalidURL)},
        {"http://192.168.1.4:9999/mcp", typed, failing(), std::nullopt},
        {"http://example.com/mcp", typed, failing(), Refusal(Case::plainHTTPOnlyOnYourNetwork, "example.com")},
        {"http://100.64.1.2/mcp", typed, failing(), Refusal(Case::plainHTTPOnlyOnYourNetwork, "100.64.1.2")},
        {"https://100.64.1.2/mcp", typed, failing(), std::nullopt},
        {"https://100.64.1.2/mcp", cat, failing(), Refusal(Case::privateAddress, "100.64.1.2")},
        {"https://mcp.example.com/", typed, resolvingTo("169.254.169.254"), Refusal(Case::metadataAddress)},
        // A typed name off the user's network must lead to the internet; the user's own servers
        // are reached by a local name or by their address.
        {"https://mcp.example.com/", typed, resolvingTo("10.0.0.5"), Refusal(Case::privateAddress, "mcp.example.com")},
        {"https://mcp.example.com/", typed, resolvingTo("::ffff:127.0.0.1"), Refusal(Case::privateAddress, "mcp.example.com")},
        {"https://mcp.example.com/", typed, resolvingToAll({"93.184.216.34", "192.168.1.4"}),
         Refusal(Case::privateAddress, "mcp.example.com")},
        {"https://mcp.example.com/", typed, resolvingToAll({"93.184.216.34", "2606:2800:220:1::1"}), std::nullopt},
        {"https://mcp.example.com/", typed, failing(), std::nullopt},
        {"https://nas.local/mcp", typed, resolvingTo("192.168.1.4"), std::nullopt},
        {"https://nas/mcp", typed, resolvingTo("192.168.1.4"), std::nullopt},
        {"https://10.0.0.5/mcp", typed, resolvingTo("10.0.0.5"), std::nullopt},
        {"https://[fd00:ec2::254]/", typed, failing(), Refusal(Case::metadataAddress)},
        {"https://metadata.google.internal/", typed, failing(), Refusal(Case::metadataAddress)},
        // Other spellings of an address literal are the address they name.
        {"http://[::ffff:169.254.169.254]/mcp", typed, failing(), Refusal(Case::metadataAddress)},
        {"https://[::ffff:a9fe:a9fe]/mcp", typed, failing(), Refusal(Case::metadataAddress)},
        {"https://[::169.254.169.254]/mcp", typed, failing(), Refusal(Case::metadataAddress)},
        {"http://169.254.169.254./mcp", typed, failing(), Refusal(Case::metadataAddress)},
        {"https://0xa9fea9fe./mcp", typed, failing(), Refusal(Case::metadataAddress)},
        {"https://[fd00:ec2:0::254]/", typed, failing(), Refusal(Case::metadataAddress)},
        {"https://metadata.google.internal./", typed, failing(), Refusal(Case::metadataAddress)},
        {"https://mcp.example.com/", typed, resolvingTo("::ffff:169.254.169.254"), Refusal(Case::metadataAddress)},
        {"http://[::ffff:192.168.1.4]/mcp", typed, failing(), std::nullopt},
        {"https://10.0.0.1./mcp", cat, resolvingTo("93.184.216.34"), Refusal(Case::privateAddress, "10.0.0.1.")},
        {"http://mcp.example.com/", cat, failing(), Refusal(Case::httpsRequired, "mcp.example.com")},
        {"https://mcp.example.com/", cat, resolvingTo("10.1.2.3"), Refusal(Case::privateAddress, "mcp.example.com")},
        {"https://mcp.example.com/", Origin::discovered(), failing(), Refusal(Case::cannotResolve, "mcp.example.com")},
        {"https://mcp.example.com/", cat, resolvingTo("93.184.216.34"), std::nullopt},
        {"https://user:pw@mcp.example.com/", typed, failing(), Refusal(Case::credentialsInURL)},
        {"http://127.0.0.1:8080/", Origin::discovered(QStringLiteral("127.0.0.1")), failing(), std::nullopt},
        {"http://127.0.0.1:8080/", Origin::discovered(), failing(), Refusal(Case::httpsRequired, "127.0.0.1")},
    };
    for (const auto &row : rows) {
        const auto got = refusal(row.url, row.origin, row.resolve);
        // Presence is compared first, so a refusal on one side only is reported without
        // dereferencing an empty optional, and the loop goes on to the next row.
        EXPECT_EQ(got.has_value(), row.expected.has_value()) << row.url.toStdString();
        if (got && row.expected) EXPECT_EQ(*got, *row.expected) << row.url.toStdString() << " " << got->description().toStdString();
    }
    EXPECT_EQ(refusal("https://mcp.example.com/", Origin::discovered())->description(),
              QStringLiteral("The name mcp.example.com could not be looked up."));
}

TEST(MCPRemoteURLPolicy, VetsRedirects) {
    const auto cat = Origin::catalogue();
    // The host is the same and no credentials are sent, but going from HTTPS to HTTP is refused
    // all the same.
    EXPECT_EQ(redirect("https://a.example.com/x", "http://a.example.com/y", cat, false)->kind(), Case::redirectDowngrade);
    // The port is part of the origin: 8443 differs from the default 443, which is enough to stop a
    // request with credentials.
    EXPECT_EQ(redirect("https://a.example.com/x", "https://a.example.com:8443/x", cat, true)->kind(),
              Case::redirectToAnotherOrigin);
    // Host names compare without regard to case, so this hop stays on its origin and may keep its
    // credentials.
    EXPECT_FALSE(redirect("https://a.example.com/x", "https://A.Example.com/other", cat, true));
    // A typed local server's redirect to another host is judged as discovered.
    const auto typed = Origin::userTyped();
    EXPECT_EQ(redirect("http://192.168.1.2/x", "http://192.168.1.3/x", typed, false)->kind(), Case::httpsRequired);
    // The local permission follows the host, whereas credentials follow the whole origin. Port 81
    // on the same host is therefore allowed without credentials and refused with them.
    EXPECT_FALSE(redirect("http://192.168.1.2/x", "http://192.168.1.2:81/x", typed, false));
    EXPECT_EQ(redirect("http://192.168.1.2/x", "http://192.168.1.2:81/x", typed, true)->kind(), Case::redirectToAnotherOrigin);
}

TEST(MCPRemoteURLPolicy, CanonicalAndSameOrigin) {
    // Scheme and host become lower case, and the fragment and a bare `/` path are dropped. The
    // next case shows that a longer path keeps its case and its query.
    EXPECT_EQ(MCPRemoteURLPolicy::canonical(QUrl("HTTPS://MCP.Example.COM/#frag")), QStringLiteral("https://mcp.example.com"));
    EXPECT_EQ(MCPRemoteURLPolicy::canonical(QUrl("https://mcp.example.com/a/B?q=1")), QStringLiteral("https://mcp.example.com/a/B?q=1"));
    // A missing port counts as the scheme's default, so no port and :443 are the same origin under
    // https.
    EXPECT_TRUE(MCPRemoteURLPolicy::sameOrigin(QUrl("https://a.com/x"), QUrl("https://a.com:443/y")));
    EXPECT_FALSE(MCPRemoteURLPolicy::sameOrigin(QUrl("http://a.com/x"), QUrl("https://a.com/x")));
}

TEST(MCPRemoteTrust, RemembersAFingerprintOfTheTypedAddress) {
    pellix::platform::InMemoryDefaults defaults;
    MCPRemoteTrust trust(defaults);
    trust.recordTyped("s1", QStringLiteral("http://192.168.1.2/mcp"));
    EXPECT_TRUE(trust.isTypedHere("s1", QStringLiteral("http://192.168.1.2/mcp")));
    // The address must match exactly: a change of case in the path already makes it another
    // address. The next check shows that the record also belongs to one server id.
    EXPECT_FALSE(trust.isTypedHere("s1", QStringLiteral("http://192.168.1.2/MCP")));
    EXPECT_FALSE(trust.isTypedHere("s2", QStringLiteral("http://192.168.1.2/mcp")));
    // The entry is a map from server id to a string under one key; the string must not show the
    // typed address, so the host's first digits are looked for in it.
    EXPECT_FALSE(defaults.value(MCPRemoteTrust::key).toMap().value("s1").toString().contains("192"));
    EXPECT_EQ(trust.origin("s1", false, QStringLiteral("http://192.168.1.2/mcp")), Origin::userTyped());
    // The flag wins over the record: with true the origin is the catalogue even though this very
    // address was typed here.
    EXPECT_EQ(trust.origin("s1", true, QStringLiteral("http://192.168.1.2/mcp")), Origin::catalogue());
    // A different address under the same id does not inherit the typed permission and falls back
    // to discovered, with no trusted host.
    EXPECT_EQ(trust.origin("s1", false, QStringLiteral("http://192.168.1.9/mcp")), Origin::discovered());
    trust.forget("s1");
    EXPECT_FALSE(trust.isTypedHere("s1", QStringLiteral("http://192.168.1.2/mcp")));
}

// The connected peer is held to what the address was checked for when it was resolved: a typed
// or trusted local server may be private, never a metadata address; the public origins stay public.
TEST(MCPRemoteSessionDelegate, ChecksTheConnectedPeerForEveryOrigin) {
    struct Row {
        const char *peer;
        // The verdict expected for each kind of origin: `trusted` is a discovered origin that was
        // given the local host, and `catalogue` also serves a discovered origin without one.
        bool typed, trusted, catalogue;
    };
    // The rows down to "not an address" are refused for every origin. They include metadata
    // addresses in mapped form and with a `%eth0` scope, and a peer that cannot be parsed counts
    // as refused rather than unknown. Private and loopback peers pass only for typed and trusted
    // origins; the public one passes for all.
    const Row rows[] = {
        {"169.254.169.254", false, false, false},
        {"::ffff:169.254.169.254", false, false, false},
        {"::ffff:a9fe:a9fe", false, false, false},
        {"fd00:ec2::254", false, false, false},
        {"fd00:ec2:0::254%eth0", false, false, false},
        {"100.100.100.200", false, false, false},
        {"not an address", false, false, false},
        {"10.0.0.5", true, true, false},
        {"192.168.1.4", true, true, false},
        {"127.0.0.1", true, true, false},
        {"93.184.216.34", true, true, true},
    };
    // Nothing connects: `apply` sets the hooks and the peer is handed to `peerCheck` directly. A
    // missing hook counts as reached, so each row that expects false also proves that the hook was
    // set.
    const auto verdict = [](const Origin &origin, const char *peer) {
        pellix::network::HttpRequest request;
        request.url = QUrl(QStringLiteral("http://192.168.1.4/mcp"));
        MCPRemoteSessionDelegate(origin, true, failing()).apply(request);
        if (!request.peerCheck) return true;  // nothing checked: anything is reached
        return request.peerCheck(pellix::network::PeerAddress{QString::fromLatin1(peer), 443, {}, 0});
    };
    // A typed name off the user's network was let through only as a public host: it connects only to one.
    const auto typedName = [](const char *url, const char *peer) {
        pellix::network::HttpRequest request;
        // The URL is set before `apply` because the peer rule depends on it: the same typed origin
        // is held to public peers for one host and may reach private ones for another.
        request.url = QUrl(QString::fromLatin1(url));
        MCPRemoteSessionDelegate(Origin::userTyped(), false, failing()).apply(request);
        // A missing hook gives false here, the reverse of `verdict`, so the public peer, which
        // must be reached, proves that the hook is there.
        return request.peerCheck && request.peerCheck(pellix::network::PeerAddress{QString::fromLatin1(peer), 443, {}, 0});
    };
    for (const Row &row : rows) {
        EXPECT_EQ(typedName("https://mcp.example.com/mcp", row.peer), row.catalogue) << row.peer;
        // A dotted local name, a private literal and a bare name all count as the user's own
        // network. They follow the `typed` column, where a public peer passes too.
        for (const char *own : {"https://nas.local/mcp", "https://10.0.0.5/mcp", "http://nas/mcp"})
            EXPECT_EQ(typedName(own, row.peer), row.typed) << own << " " << row.peer;
        EXPECT_EQ(verdict(Origin::userTyped(), row.peer), row.typed) << row.peer;
        // The trusted host is the host of the URL that `verdict` sets; the discovered origin
        // further down has none and is held to public peers for that same URL.
        EXPECT_EQ(verdict(Origin::discovered(QStringLiteral("192.168.1.4")), row.peer), row.trusted) << row.peer;
        EXPECT_EQ(verdict(Origin::catalogue(), row.peer), row.catalogue) << row.peer;
        EXPECT_EQ(verdict(Origin::discovered(), row.peer), row.catalogue) << row.peer;
    }
}

// Each address's peer is held to the rule that address passed, each redirect hop's too, not the
// first address's: a permitted local server's redirect to a public name reaches only a public
// peer, and a public address's hops stay public.
TEST(MCPRemoteSessionDelegate, EachAddressAndHopIsHeldToItsOwnRule) {
    struct Row {
        Origin origin;
        std::vector<const char *> urls;  // the first address, then each hop's
        const char *peer;
        // The answer of the peer check after the last hop; the hops themselves must all be
        // allowed.
        bool reached;
    };
    const auto typed = Origin::userTyped();
    const auto trusted = Origin::discovered(QStringLiteral("192.168.1.4"));
    const Row rows[] = {
        // Local first, public hop: the name was let through as public, so its peer must be.
        {typed, {"http://192.168.1.4/mcp", "https://mcp.example.com/mcp"}, "127.0.0.1", false},
        {typed, {"http://192.168.1.4/mcp", "https://mcp.example.com/mcp"}, "10.0.0.5", false},
        {typed, {"http://192.168.1.4/mcp", "https://mcp.example.com/mcp"}, "93.184.216.34", true},
        {trusted, {"http://192.168.1.4/mcp", "https://mcp.example.com/mcp"}, "192.168.1.4", false},
        {typed, {"http://192.168.1.4/mcp", "http://192.168.1.4:81/mcp", "https://mcp.example.com/mcp"}, "192.168.1.4", false},
        // A hop that stays on the permitted host keeps the local rule, metadata excepted.
        {typed, {"http://192.168.1.4/mcp", "http://192.168.1.4:81/mcp"}, "192.168.1.4", true},
        {typed, {"http://192.168.1.4/mcp", "http://192.168.1.4:81/mcp"}, "169.254.169.254", false},
        {trusted, {"http://192.168.1.4/mcp", "https://192.168.1.4/mcp"}, "192.168.1.4", true},
        {typed, {"https://nas.local/mcp", "https://nas.local/other"}, "192.168.1.4", true},
        // A trusted host's origin reaching another address (a typed local server's sign-in at a
        // public authorisation server) holds it to the public rule from the first connection.
        {trusted, {"https://auth.example.com/token"}, "10.0.0.5", false},
        {trusted, {"https://auth.example.com/token"}, "93.184.216.34", true},
        // Public first: every hop stays public, on its origin or off it.
        {typed, {"https://mcp.example.com/mcp", "https://mcp.example.com/other"}, "127.0.0.1", false},
        {typed, {"https://mcp.example.com/mcp", "https://mcp.example.com:8443/mcp"}, "127.0.0.1", false},
        {typed, {"https://mcp.example.com/mcp", "https://other.example.com/mcp"}, "192.168.1.4", false},
        {Origin::catalogue(), {"https://mcp.example.com/mcp", "https://other.example.com/mcp"}, "10.0.0.5", false},
        {Origin::catalogue(), {"https://mcp.example.com/mcp", "https://other.example.com/mcp"}, "93.184.216.34", true},
    };
    for (const Row &row : rows) {
        pellix::network::HttpRequest request;
        request.url = QUrl(QString::fromLatin1(row.urls.front()));
        // `apply` runs once, before the first hop, so the `peerCheck` it sets has to follow the
        // redirects. The resolver gives a public address, which lets the public names pass as hops
        // and leaves the verdict to the peer.
        MCPRemoteSessionDelegate(row.origin, false, resolvingTo("93.184.216.34")).apply(request);
        std::string path = row.urls.front();
        for (size_t i = 1; i < row.urls.size(); ++i) {
            const QUrl to(QString::fromLatin1(row.urls[i]));
            ASSERT_TRUE(request.redirectPolicy({302, request.url, to})) << path << " -> " << row.urls[i];
            // Moves on before the next round, so each hop is judged from the address the previous
            // one led to, not from the first.
            request.url = to;
            path += std::string(" -> ") + row.urls[i];
        }
        // Checked with ASSERT because the next step calls the hook, and calling an empty
        // std::function throws.
        ASSERT_TRUE(request.peerCheck);
        EXPECT_EQ(request.peerCheck(pellix::network::PeerAddress{QString::fromLatin1(row.peer), 443, {}, 0}), row.reached)
            << path << " at " << row.peer;
    }
}
