/*
 * Feeds link texts to AgentLinkPolicy::classify and compares both parts of the verdict, the
 * tappable flag and the host, with one optional host per row.
 */
#include "support/qtprinters.h"

#include "markdown/agentlinkpolicy.h"

#include <gtest/gtest.h>

using namespace pellix::markdown;

namespace {

struct Case {
    QString text;
    std::optional<QString> host;  // none: refused
};

class LinkPolicy : public ::testing::TestWithParam<Case> {};

TEST_P(LinkPolicy, Classifies) {
    const auto verdict = AgentLinkPolicy::classify(GetParam().text);
    // An EXPECT, not an ASSERT, so the host below is still compared when the flag is wrong.
    EXPECT_EQ(verdict.tappable, GetParam().host.has_value()) << GetParam().text.toStdString();
    // A refused link has to carry no host at all, as an empty string differs from nullopt.
    EXPECT_EQ(verdict.host, GetParam().host) << GetParam().text.toStdString();
}

// Accepted hosts come back in lower case without port or surrounding white space. The last two
// rows fix the length limit: the URL start has 20 characters, so 2048 in total pass and 2049 are
// refused.
INSTANTIATE_TEST_SUITE_P(Cases, LinkPolicy, ::testing::Values(
    Case{u"https://Example.COM/path?q=1#f"_qs, u"example.com"_qs},
    Case{u"  http://example.com:8080\n"_qs, u"example.com"_qs},
    Case{u"https://xn--bcher-kva.example/"_qs, u"xn--bcher-kva.example"_qs},
    Case{u""_qs, std::nullopt},
    Case{u"javascript:alert(1)"_qs, std::nullopt},
    Case{u"ftp://example.com/"_qs, std::nullopt},
    Case{u"mailto:a@example.com"_qs, std::nullopt},
    Case{u"https://user@example.com/"_qs, std::nullopt},
    Case{u"https://user:pw@example.com/"_qs, std::nullopt},
    Case{u"https://@example.com/"_qs, std::nullopt},
    Case{u"https://good.com@evil.com/"_qs, std::nullopt},
    Case{u"https://exa mple.com/"_qs, std::nullopt},
    Case{u"https://example.com/\u0007"_qs, std::nullopt},
    Case{u"https://b\u00fccher.example/"_qs, std::nullopt},
    Case{u"https://ex%61mple.com/"_qs, std::nullopt},
    Case{u"https:///path"_qs, std::nullopt},
    Case{u"https://example.com/%zz"_qs, std::nullopt},
    Case{u"https://example.com/<script>"_qs, std::nullopt},
    Case{u"https://example.com/"_qs + QString(2048 - 20, u'a'), u"example.com"_qs},
    Case{u"https://example.com/"_qs + QString(2049 - 20, u'a'), std::nullopt}));

}  // namespace
