#include "mcp/mcperrors.h"
#include "mcp/publicurlguard.h"
#include "mcp/websearchmcp.h"
#include "network/curltransport.h"
#include "network/urlerror.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace pellix::mcp;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using Case = PublicUrlGuardError::Case;

namespace {
IPAddress ip(const char *text) {
    auto a = IPAddress::fromString(QString::fromLatin1(text));
    EXPECT_TRUE(a.has_value()) << text;
    return a.value_or(IPAddress{});
}

std::optional<Case> refusal(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const PublicUrlGuardError &e) {
        return e.kind();
    }
    return std::nullopt;
}

HostResolver fixed(QList<IPAddress> answer) {
    return [answer](const QString &) { return answer; };
}
}  // namespace

TEST(PublicUrlGuardTable, NonRoutable) {
    for (const char *text : {"127.0.0.1", "10.1.2.3", "172.31.255.255", "192.168.1.1", "169.254.169.254", "100.64.0.1",
                             "100.127.255.255", "0.1.2.3", "192.0.0.8", "198.19.0.1", "224.0.0.1", "240.0.0.1",
                             "255.255.255.255", "0.0.0.0", "::", "::1", "fe80::1", "febf::1", "fec0::1", "fd00::1", "ff02::1",
                             "::ffff:127.0.0.1", "::ffff:192.168.0.1", "::10.0.0.1", "64:ff9b::a00:1", "2002:a00:1::",
                             "2001:db8::1", "2001::1", "64:ff9b:1::1"})
        EXPECT_FALSE(PublicUrlGuard::isPubliclyRoutable(ip(text))) << text;
}

TEST(PublicUrlGuardTable, Routable) {
    for (const char *text : {"203.0.113.5", "198.51.100.7", "192.0.2.1", "100.63.255.255", "100.128.0.1", "172.32.0.1",
                             "192.0.1.1", "198.20.0.1", "223.255.255.255", "3fff::1", "::ffff:203.0.113.5", "::203.0.113.5",
                             "64:ff9b::cb00:7105", "2002:cb00:7105::1", "2001:1::1", "2606:4700::1111"})
        EXPECT_TRUE(PublicUrlGuard::isPubliclyRoutable(ip(text))) << text;
}

TEST(PublicUrlGuardTable, AddressLiterals) {
    EXPECT_FALSE(IPAddress::fromBytes({1, 2, 3, 4, 5}));
    EXPECT_FALSE(IPAddress::fromString("1.2.3"));
    EXPECT_FALSE(IPAddress::fromString("0x7f.0.0.1"));
    EXPECT_FALSE(IPAddress::fromString("[::1]"));
    EXPECT_FALSE(IPAddress::fromString("fe80::1%eth0"));
    EXPECT_FALSE(IPAddress::fromString("example.com"));
    const auto mapped = IPAddress::fromString("::ffff:1.2.3.4");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->kind, IPAddress::Kind::v6);
    EXPECT_EQ(mapped->bytes.mid(12), (QList<std::uint8_t>{1, 2, 3, 4}));
}

TEST(PublicUrlGuardCheck, RefusalsInOrder) {
    int resolutions = 0;
    const HostResolver counting = [&](const QString &) {
        ++resolutions;
        return QList<IPAddress>{ip("203.0.113.5")};
    };
    struct Row {
        const char *url;
        std::optional<Case> expected;
    } rows[] = {
        {"ftp://example.com/", Case::invalidScheme},    {"file:///etc/passwd", Case::invalidScheme},
        {"http:///path", Case::invalidScheme},          {"HTTPS://example.com/", std::nullopt},
        {"http://localhost:8080/", Case::localAddress}, {"http://Api.LOCALHOST/", Case::localAddress},
        {"http://localhost./", Case::localAddress},
    };
    for (const auto &row : rows)
        EXPECT_EQ(refusal([&] { PublicUrlGuard::check(QUrl(row.url), counting); }), row.expected) << row.url;
    EXPECT_EQ(resolutions, 1) << "only the public https URL was looked up";

    try {
        PublicUrlGuard::check(QUrl("https://Nowhere.Example/"), [](const QString &) -> QList<IPAddress> { throw 1; });
        ADD_FAILURE();
    } catch (const PublicUrlGuardError &e) {
        EXPECT_EQ(e.description(), "Could not resolve nowhere.example.");
    }
    EXPECT_EQ(refusal([&] { PublicUrlGuard::check(QUrl("https://e.example/"), fixed({})); }), Case::resolutionFailed);
    EXPECT_EQ(refusal([&] { PublicUrlGuard::check(QUrl("https://e.example/"), fixed({ip("203.0.113.5"), ip("10.0.0.5")})); }),
              Case::privateAddress);
}

TEST(PublicUrlGuardCheck, ConnectedAddresses) {
    EXPECT_EQ(refusal([] { PublicUrlGuard::checkConnectedAddress({"fe80::1%en0"}); }), Case::privateAddress);
    EXPECT_EQ(refusal([] { PublicUrlGuard::checkConnectedAddress({"203.0.113.5", "3fff::1"}); }), std::nullopt);
    EXPECT_EQ(refusal([] { PublicUrlGuard::checkConnectedAddress({"not an address"}); }), Case::privateAddress);
    EXPECT_EQ(refusal([] { PublicUrlGuard::checkConnectedAddress({}); }), std::nullopt);
    EXPECT_EQ(PublicUrlGuardError::responseTooLarge(5242880).description(), "The page is larger than the 5 MB limit, so it was not read.");
    EXPECT_EQ(PublicUrlGuardError::responseTooLarge(1500000).description(), "The page is larger than the 1 MB limit, so it was not read.");
}

TEST(PublicUrlGuardCheck, TheSystemResolverAnswersNumericHostsWithThemselves) {
    EXPECT_EQ(PublicUrlGuard::resolve("203.0.113.5"), QList<IPAddress>{ip("203.0.113.5")});
    EXPECT_EQ(PublicUrlGuard::resolve("::1"), QList<IPAddress>{ip("::1")});
}

namespace {

class FetchTest : public ::testing::Test {
protected:
    WebSearchMCP fetcher(AddressFilter allowed = PublicUrlGuard::isPubliclyRoutable, HostResolver resolve = PublicUrlGuard::resolve,
                         std::chrono::milliseconds deadline = WebSearchMCP::callDeadline) {
        WebSearchMCP::Options options;
        options.transport = transport;
        options.allowed = std::move(allowed);
        options.resolveHost = std::move(resolve);
        options.searchEngine = QUrl(server.url("/"));
        options.redirectHost = "duckduckgo.com";
        options.deadline = deadline;
        return WebSearchMCP(options);
    }
    // This machine counts as public here, so pages can be served from the test server.
    static bool loopbackAllowed(const IPAddress &a) {
        return a == IPAddress{IPAddress::Kind::v4, {127, 0, 0, 1}} || PublicUrlGuard::isPubliclyRoutable(a);
    }
    std::optional<Case> fetchRefusal(WebSearchMCP &w, const QString &url) {
        try {
            pellix::test::await(w.fetch(url));
        } catch (const PublicUrlGuardError &e) {
            return e.kind();
        }
        return std::nullopt;
    }
    std::optional<Case> searchRefusal(WebSearchMCP &w, const QString &query) {
        return refusal([&] { pellix::test::await(w.search(query)); });
    }

    ScriptedServer server;
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
};

}  // namespace

TEST_F(FetchTest, BypassFormsNeverReachAPrivateAddress) {
    server.setHandler([](const auto &) { return Reply::text(200, "<p>secret admin page</p>"); });
    auto w = fetcher();
    const QString port = QString::number(server.port());
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);  // resolves to a loopback address on Debian (/etc/hosts)
    for (const QString &host : {QString("2130706433"), QString("0177.0.0.1"), QString("0x7f.0.0.1"), QString("0x7f000001"),
                                QString("127.1"), QString("[::ffff:127.0.0.1]"), QString("[::ffff:7f00:1]"), QString("localhost."),
                                QString::fromLocal8Bit(name)}) {
        bool refused = false;
        try {
            pellix::test::await(w.fetch("http://" + host + ":" + port + "/admin"));
        } catch (const std::exception &) {
            refused = true;
        }
        EXPECT_TRUE(refused) << host.toStdString();
    }

    // A resolver that lies (DNS rebinding): the connection itself is vetted before a byte goes out.
    auto fooled = fetcher(PublicUrlGuard::isPubliclyRoutable, [](const QString &) { return QList<IPAddress>{ip("203.0.113.5")}; });
    EXPECT_EQ(fetchRefusal(fooled, "http://127.0.0.1:" + port + "/admin"), Case::privateAddress);
    EXPECT_EQ(server.bytesReceived(), 0) << "no request byte reached the private server";
}

TEST_F(FetchTest, RedirectsAreVettedHopByHop) {
    int hop = 0;
    server.setHandler([&](const pellix::test::ReceivedRequest &r) {
        if (r.target == "/to-private") return Reply::text(302, "", {{"Location", "http://10.0.0.5/inside"}});
        if (r.target.startsWith("/chain")) return Reply::text(301, "", {{"Location", "/chain" + QByteArray::number(++hop)}});
        if (r.target == "/relative") return Reply::text(307, "", {{"Location", "page?x=1"}});
        if (r.target == "/page?x=1") return Reply::text(200, "<html><script>var a = 1;</script><style>p{}</style><h1>Title</h1>\n<p>Body &amp; more</p></html>");
        return Reply::text(404, "");
    });
    auto w = fetcher(loopbackAllowed);
    EXPECT_EQ(fetchRefusal(w, server.url("/to-private")), Case::privateAddress);
    EXPECT_EQ(server.requests().size(), 1u) << "the private hop was never requested";
    EXPECT_EQ(fetchRefusal(w, server.url("/chain")), Case::tooManyRedirects);
    EXPECT_EQ(hop, 6) << "five redirects followed, the sixth refused";
    EXPECT_EQ(pellix::test::await(w.fetch(server.url("/relative"))), "Title Body &amp; more");
}

TEST_F(FetchTest, PageSizeLimits) {
    const QByteArray exact(WebSearchMCP::maxPageBytes, 'a');
    server.setHandler([&](const pellix::test::ReceivedRequest &r) {
        if (r.target == "/exact") return Reply::text(200, exact);
        if (r.target == "/over") return Reply::chunkedHead(200).chunk(exact).chunk("b").endChunks();
        if (r.target == "/announced") return Reply::closeDelimitedHead(200, {{"Content-Length", "3000000"}}).silence();
        if (r.target == "/latin1") return Reply::text(200, "caf\xE9");
        if (r.target == "/latin1-declared") return Reply::text(200, "caf\xE9", {{"Content-Type", "text/html; charset=ISO-8859-1"}});
        return Reply::text(200, QByteArray(10000, 'z'));
    });
    auto w = fetcher(loopbackAllowed);
    EXPECT_EQ(pellix::test::await(w.fetch(server.url("/exact"))).size(), 5000);
    EXPECT_EQ(fetchRefusal(w, server.url("/over")), Case::responseTooLarge);
    EXPECT_EQ(fetchRefusal(w, server.url("/announced")), Case::responseTooLarge);
    // A page that does not decode is a failure, not a page that reads "Unable to decode text".
    EXPECT_THROW(pellix::test::await(w.fetch(server.url("/latin1"))), pellix::network::URLError);
    EXPECT_EQ(pellix::test::await(w.fetch(server.url("/latin1-declared"))), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(fetchRefusal(w, "file:///etc/passwd"), Case::invalidScheme);
}

TEST_F(FetchTest, SearchReadsFiveResultsAndUnwrapsRedirectLinks) {
    QByteArray page = "<html>";
    for (int i = 1; i <= 7; ++i) {
        const QByteArray href = i == 1   ? "//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fa%3Fb%3D1&amp;rut=x"
                                : i == 2 ? "//example.net/path?a=1&amp;b=2"
                                         : "https://site" + QByteArray::number(i) + ".example/";
        page += "<div class=\"result results_links\"><h2 class=\"result__title\">\n<a class=\"result__url\" href=\"" + href +
                "\" rel=\"nofollow\">\n  <b>Title</b> " + QByteArray::number(i) + " &amp; co\n</a></h2>"
                "<a class=\"result__snippet\" href=\"#\">Snippet <b>" + QByteArray::number(i) + "</b>" +
                (i == 3 ? " it&#39;s &lt;b&gt; &#x2014; &bogus; &#0; &amp;amp;" : "") + "</a></div>";
    }
    page += "</html>";
    server.setHandler([&](const pellix::test::ReceivedRequest &r) { return Reply::text(200, page + "<!--" + r.target + "-->"); });
    auto w = fetcher(loopbackAllowed);
    const auto results = pellix::test::await(w.search("a b&c+d#e"));
    ASSERT_EQ(results.size(), 5);
    EXPECT_EQ(results[0].url, "https://example.org/a?b=1");
    EXPECT_EQ(results[1].url, "https://example.net/path?a=1&b=2");
    // Character references are decoded once, after the tags go: a decoded "<b>" stays text.
    EXPECT_EQ(results[0].title, "Title 1 & co");
    EXPECT_EQ(results[2].snippet, QString::fromUtf8("Snippet 3 it's <b> \u2014 &bogus; &#0; &amp;"));
    EXPECT_EQ(results[4].snippet, "Snippet 5");
    const QByteArray target = server.requests().back().target;
    EXPECT_EQ(target, "/html/?q=a%20b%26c%2Bd%23e");
    EXPECT_EQ(WebSearchMCP::encodeResults({results[1]}),
              R"([{"snippet":"Snippet 2","title":"Title 2 & co","url":"https://example.net/path?a=1&b=2"}])");
    EXPECT_TRUE(WebSearchMCP::parseResults("<html>nothing</html>", "duckduckgo.com").isEmpty());
}

TEST_F(FetchTest, SearchRedirectsAndPeersAreVettedLikeAFetch) {
    int hop = 0;
    server.setHandler([&](const pellix::test::ReceivedRequest &r) {
        if (r.target.startsWith("/html/?q=local"))
            return Reply::text(302, "", {{"Location", "http://localhost:" + QByteArray::number(server.port()) + "/admin"}});
        if (r.target.startsWith("/html/?q=chain") || r.target.startsWith("/hop"))
            return Reply::text(301, "", {{"Location", "/hop" + QByteArray::number(++hop)}});
        return Reply::text(404, "");
    });
    auto w = fetcher(loopbackAllowed);
    EXPECT_EQ(searchRefusal(w, "local"), Case::localAddress);
    EXPECT_EQ(server.requests().size(), 1u) << "the local hop was never requested";
    EXPECT_EQ(searchRefusal(w, "chain"), Case::tooManyRedirects);
    EXPECT_EQ(hop, 6);

    // An engine name that resolves to a public address but connects to this machine.
    const qint64 before = server.bytesReceived();
    auto fooled = fetcher(PublicUrlGuard::isPubliclyRoutable, [](const QString &) { return QList<IPAddress>{ip("203.0.113.5")}; });
    EXPECT_EQ(searchRefusal(fooled, "x"), Case::privateAddress);
    EXPECT_EQ(server.bytesReceived(), before) << "no request byte reached the private server";
}

TEST_F(FetchTest, OneDeadlineHoldsAPageThatTrickles) {
    // A byte every 150 ms: never idle for long, done only after six seconds.
    server.setHandler([](const pellix::test::ReceivedRequest &r) {
        if (r.target == "/hop") return Reply::text(302, "", {{"Location", "/slow"}});
        auto reply = Reply::chunkedHead(200);
        for (int i = 0; i < 40; ++i) reply.pause(std::chrono::milliseconds(150)).chunk("a");
        return reply.endChunks();
    });
    auto w = fetcher(loopbackAllowed, PublicUrlGuard::resolve, std::chrono::milliseconds(1000));
    for (const char *path : {"/slow", "/hop"}) {
        try {
            const QString text = pellix::test::await(w.fetch(server.url(path)));
            ADD_FAILURE() << path << " read whole: " << text.size() << " characters";
        } catch (const pellix::network::URLError &e) {
            EXPECT_EQ(e.kind(), pellix::network::URLErrorKind::timedOut) << path;
        }
    }
}

TEST(PageText, TagsScriptsAndStylesGoCharacterReferencesStay) {
    EXPECT_EQ(WebSearchMCP::extractText("<SCRIPT type=x>a()</SCRIPT><style>\np{}\n</style>"), "");
    EXPECT_EQ(WebSearchMCP::extractText("<p>one</p>\n\n<p>two&nbsp;three</p>"), "one two&nbsp;three");
    EXPECT_EQ(WebSearchMCP::extractText(QByteArray(10000, 'z')).size(), 5000);
}

TEST(PageText, DecodesByTheDeclaredCharset) {
    const QString cafe = QString::fromUtf8("caf\xC3\xA9");
    const struct {
        QByteArray body, contentType;
        std::optional<QString> expected;
    } table[] = {
        {"caf\xC3\xA9", "", cafe},
        {"caf\xE9", "", std::nullopt},
        {"caf\xE9", "text/html; charset=ISO-8859-1", cafe},
        {"caf\xE9", "text/html; charset=\"windows-1252\"", cafe},
        {"<meta charset=\"iso-8859-1\">caf\xE9", "text/html", QString::fromUtf8("<meta charset=\"iso-8859-1\">caf\xC3\xA9")},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=latin1\">\xE9", "", QString::fromUtf8("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=latin1\">\xC3\xA9")},
        {"caf\xC3\xA9", "text/html; charset=UTF-8", cafe},
        {"caf\xE9", "text/html; charset=utf-8", std::nullopt},
        {"caf\xE9", "text/html; charset=no-such-charset", std::nullopt},
        {"\x82\xA0\xFF", "text/html; charset=Shift_JIS", std::nullopt},
    };
    for (const auto &row : table)
        EXPECT_EQ(WebSearchMCP::decodePage(row.body, row.contentType), row.expected) << row.body.toStdString() << " | " << row.contentType.toStdString();
}
