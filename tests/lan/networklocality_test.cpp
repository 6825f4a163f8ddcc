#include "lan/lanhostpolicy.h"
#include "lan/networklocality.h"

#include <gtest/gtest.h>

using namespace pellix::lan;

namespace {

struct HostCase {
    const char *host;
    NetworkLocality expected;
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << '"' << c.host << '"'; }

constexpr auto L = NetworkLocality::localNetwork;
constexpr auto S = NetworkLocality::sharedRange;
constexpr auto P = NetworkLocality::publicInternet;

class ClassifyHost : public testing::TestWithParam<HostCase> {};

TEST_P(ClassifyHost, Classifies) {
    const auto &c = GetParam();
    EXPECT_EQ(rawValue(NetworkLocalityClassifier::classify(QString::fromUtf8(c.host))), rawValue(c.expected));
}

INSTANTIATE_TEST_SUITE_P(IPv4Ranges, ClassifyHost, testing::Values(
    HostCase{"9.255.255.255", P}, HostCase{"10.0.0.0", L}, HostCase{"10.255.255.255", L}, HostCase{"11.0.0.0", P},
    HostCase{"126.255.255.255", P}, HostCase{"127.0.0.0", L}, HostCase{"127.255.255.255", L}, HostCase{"128.0.0.0", P},
    HostCase{"169.253.255.255", P}, HostCase{"169.254.0.0", L}, HostCase{"169.254.255.255", L}, HostCase{"169.255.0.0", P},
    HostCase{"172.15.255.255", P}, HostCase{"172.16.0.0", L}, HostCase{"172.31.255.255", L}, HostCase{"172.32.0.0", P},
    HostCase{"192.167.255.255", P}, HostCase{"192.168.0.0", L}, HostCase{"192.168.255.255", L}, HostCase{"192.169.0.0", P},
    HostCase{"100.63.255.255", P}, HostCase{"100.64.0.0", S}, HostCase{"100.127.255.255", S}, HostCase{"100.128.0.0", P},
    HostCase{"8.8.8.8", P}, HostCase{"0.0.0.0", P}, HostCase{"255.255.255.255", P}));

// Forms the resolver reads as an address are classified by that address, never as names.
INSTANTIATE_TEST_SUITE_P(IPv4Shorthand, ClassifyHost, testing::Values(
    HostCase{"134744072", P},        // 8.8.8.8 as one number
    HostCase{"2130706433", L},       // 127.0.0.1
    HostCase{"0x7f000001", L}, HostCase{"0X7F000001", L}, HostCase{"0x08080808", P},
    HostCase{"0177.0.0.1", L}, HostCase{"010.0.0.1", P},  // octal 010 is 8: 8.0.0.1
    HostCase{"127.1", L}, HostCase{"10.1", L}, HostCase{"8.1", P}, HostCase{"192.168.257", L},
    HostCase{"0xc0.0xa8.1.1", L}, HostCase{"0", P}, HostCase{"0x64400001", S},
    // not numbers the resolver takes: names, judged by the name rules
    HostCase{"08", L}, HostCase{"0x", L}, HostCase{"4294967296", L}, HostCase{"256.1.1.1", P},
    HostCase{"1.2.3.4.5", P}, HostCase{"cafe", L}));

INSTANTIATE_TEST_SUITE_P(IPv6, ClassifyHost, testing::Values(
    HostCase{"::1", L}, HostCase{"[::1]", L}, HostCase{"::", P}, HostCase{"::2", P},
    HostCase{"fe7f:ffff::1", P}, HostCase{"fe80::1", L}, HostCase{"febf:ffff::1", L}, HostCase{"fec0::1", P},
    HostCase{"fbff::1", P}, HostCase{"fc00::1", L}, HostCase{"fdff:ffff::1", L}, HostCase{"fe00::1", P},
    HostCase{"fd7a:115c:a1e0::1", S}, HostCase{"fd7a:115c:a1e0:ffff:ffff:ffff:ffff:ffff", S},
    HostCase{"fd7a:115c:a1df:ffff::1", L}, HostCase{"fd7a:115c:a1e1::1", L},
    HostCase{"2001:4860:4860::8888", P},
    HostCase{"::ffff:192.168.1.1", L}, HostCase{"::ffff:8.8.8.8", P}, HostCase{"::ffff:100.64.0.1", S},
    HostCase{"[::ffff:7f00:1]", L}, HostCase{"::ffff:0808:0808", P},
    HostCase{"fe80::1%en0", L}, HostCase{"[fe80::1%25en0]", L}, HostCase{"2001:db8::1%eth0", P},
    HostCase{"FE80::ABCD", L}));

INSTANTIATE_TEST_SUITE_P(Names, ClassifyHost, testing::Values(
    HostCase{"localhost", L}, HostCase{"LocalHost", L}, HostCase{"api.localhost", L}, HostCase{"localhost.", L},
    HostCase{"mac-studio.local", L}, HostCase{"Mac-Studio.LOCAL.", L}, HostCase{"localhostx", L},
    HostCase{"notlocal", L}, HostCase{"evil-local.com", P}, HostCase{"local.example.com", P},
    HostCase{"ts.net", S}, HostCase{"box.tail1234.ts.net", S}, HostCase{"notts.net", P},
    HostCase{"example.com", P}, HostCase{"nas", L}, HostCase{"nas_2", L}, HostCase{"my-box", L},
    HostCase{"büro", L}, HostCase{"bad host", P}, HostCase{"host:8080", P}, HostCase{"a/b", P},
    HostCase{"", P}, HostCase{"   ", P}, HostCase{".", P}, HostCase{"[]", P},
    HostCase{"  192.168.1.1\n", L}, HostCase{" nas \t", L}, HostCase{"127.0.0.1..", P}));

TEST(ClassifyAddress, ConnectedAddressesUseTheSameRanges) {
    IPAddress v4;
    v4.bytes = {172, 20, 1, 1};
    EXPECT_EQ(NetworkLocalityClassifier::classify(v4), NetworkLocality::localNetwork);
    IPAddress mapped;
    mapped.isV6 = true;
    mapped.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 1, 1, 1};
    EXPECT_EQ(NetworkLocalityClassifier::classify(mapped), NetworkLocality::publicInternet);
}

TEST(ParseIPv4Loose, GivesTheAddressTheResolverWouldUse) {
    struct Case {
        const char *text;
        std::array<std::uint8_t, 4> bytes;
    };
    for (const Case &c : {Case{"1", {0, 0, 0, 1}}, Case{"1.2", {1, 0, 0, 2}}, Case{"1.2.3", {1, 2, 0, 3}},
                          Case{"1.0x10203", {1, 1, 2, 3}}, Case{"0377.0xff.255.0", {255, 255, 255, 0}},
                          Case{"4294967295", {255, 255, 255, 255}}}) {
        auto parsed = parseIPv4Loose(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_FALSE(parsed->isV6);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), parsed->bytes.begin())) << c.text;
    }
    for (const char *bad : {"", "1.", ".1", "1..2", "1.2.3.256", "1.16777216", "1.2.65536", "09", "0xg", "+1", "-1",
                            "1 .2", "0x100000000"})
        EXPECT_FALSE(parseIPv4Loose(QString::fromLatin1(bad))) << bad;
}

TEST(LANHostPolicy, AcceptsOnlyLoopback) {
    struct Case {
        const char *host;
        bool loopback;
    };
    for (const Case &c : {Case{"localhost", true}, Case{"LOCALHOST", true}, Case{"app.localhost", true},
                          Case{"127.0.0.1", true}, Case{"127.255.0.9", true}, Case{"127.1", true},
                          Case{"0x7f000001", true}, Case{"[::1]", true}, Case{"::1", true},
                          Case{"[0:0:0:0:0:0:0:1]", true},
                          Case{"128.0.0.1", false}, Case{"126.0.0.1", false}, Case{"10.0.0.1", false},
                          Case{"::2", false}, Case{"::ffff:127.0.0.1", false}, Case{"localhost.evil.com", false},
                          Case{"mylocalhost", false}, Case{"mac.local", false}, Case{"", false},
                          Case{"[localhost]", true}, Case{"[[::1]]", false}})
        EXPECT_EQ(LANHostPolicy::isLoopback(QString::fromLatin1(c.host)), c.loopback) << c.host;
}

}  // namespace
