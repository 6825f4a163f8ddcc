/*
 * Checks the text forms used in signing in: reading a WWW-Authenticate header, encoding a form
 * body and making PKCE values. Apart from the random verifiers, fixed input is compared with exact
 * output. The header cases keep apart a missing challenge, a missing parameter and an empty one.
 */
#include "remotemcp/mcpwwwauthenticate.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix::remotemcp;

TEST(MCPWWWAuthenticate, ParsesBearerChallenges) {
    auto c = MCPWWWAuthenticate::parse(QStringLiteral(
        R"(Bearer realm="x", resource_metadata="https://mcp.example.com/.well-known/oauth-protected-resource")"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->resourceMetadata, QUrl("https://mcp.example.com/.well-known/oauth-protected-resource"));

    // A metadata address that is not a usable web URL drops only that field; the challenge itself
    // is still returned, which the `->` relies on.
    EXPECT_FALSE(MCPWWWAuthenticate::parse(QStringLiteral(R"(Bearer resource_metadata="ftp://h/x")"))->resourceMetadata);
    EXPECT_FALSE(MCPWWWAuthenticate::parse(QStringLiteral(R"(Bearer resource_metadata="not a url")"))->resourceMetadata);

    c = MCPWWWAuthenticate::parse(QStringLiteral(R"(bearer error="insufficient_scope", scope="files:read files:write")"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->scopes(), (QStringList{"files:read", "files:write"}));
    EXPECT_TRUE(c->isInsufficientScope());
    // The scheme name matches in any case, as `bearer` above shows, but the error code must match
    // exactly.
    EXPECT_FALSE(MCPWWWAuthenticate::parse(QStringLiteral("Bearer error=Insufficient_Scope"))->isInsufficientScope());

    c = MCPWWWAuthenticate::parse(QStringLiteral(R"(Basic realm="a", Bearer scope="s")"));
    EXPECT_EQ(c->scope, QStringLiteral("s"));
    c = MCPWWWAuthenticate::parse(QStringLiteral(R"(Bearer error="e", Basic realm="a")"));
    EXPECT_EQ(c->error, QStringLiteral("e"));
    EXPECT_FALSE(c->scope);

    c = MCPWWWAuthenticate::parse(QStringLiteral("Bearer"));
    ASSERT_TRUE(c);
    // A bare scheme is a challenge with no parameters, not a missing one; nullopt is for a header
    // without Bearer or no header at all.
    EXPECT_EQ(*c, MCPWWWAuthenticate{});
    EXPECT_FALSE(MCPWWWAuthenticate::parse(QStringLiteral(R"(Basic realm="a")")));
    EXPECT_FALSE(MCPWWWAuthenticate::parse(std::nullopt));

    // Parameter names ignore case, so these two are duplicates, and the first one wins.
    c = MCPWWWAuthenticate::parse(QStringLiteral(R"(Bearer Scope="first", scope="second")"));
    EXPECT_EQ(c->scope, QStringLiteral("first"));
    // Backslash escapes inside quotes are undone, and a quoted value that never closes runs to the
    // end of the header instead of voiding the challenge.
    c = MCPWWWAuthenticate::parse(QStringLiteral(R"(Bearer error_description="say \"hi\"", error="x)"));
    EXPECT_EQ(c->errorDescription, QStringLiteral(R"(say "hi")"));
    EXPECT_EQ(c->error, QStringLiteral("x"));
    c = MCPWWWAuthenticate::parse(QStringLiteral(R"(Bearer error_description="open to the end)"));
    EXPECT_EQ(c->errorDescription, QStringLiteral("open to the end"));
    c = MCPWWWAuthenticate::parse(QStringLiteral("Bearer error=invalid_token,scope=a"));
    EXPECT_EQ(c->error, QStringLiteral("invalid_token"));
    EXPECT_EQ(c->scope, QStringLiteral("a"));
    c = MCPWWWAuthenticate::parse(QStringLiteral("Bearer error="));
    // Present but empty, unlike the nullopt of a parameter that was not sent.
    EXPECT_EQ(c->error, QString());
    c = MCPWWWAuthenticate::parse(QStringLiteral(R"(Bearer scope="  a   b  ")"));
    EXPECT_EQ(c->scopes(), (QStringList{"a", "b"}));
}

TEST(MCPOAuthForm, EncodesEverythingButUnreservedAndLetters) {
    EXPECT_EQ(MCPOAuthForm::encode({{"grant_type", "authorization_code"}, {"redirect_uri", "x:/callback"}}),
              QStringLiteral("grant_type=authorization_code&redirect_uri=x%3A%2Fcallback"));
    // A space becomes %20, not the `+` often seen in forms.
    EXPECT_EQ(MCPOAuthForm::encodeComponent(QStringLiteral("a b=&~._-")), QStringLiteral("a%20b%3D%26~._-"));
    // Letters outside ASCII stay as they are, while a literal `+` must be escaped, since form
    // decoders read it as a space.
    EXPECT_EQ(MCPOAuthForm::encodeComponent(QStringLiteral("é+")), QStringLiteral("é%2B"));
    EXPECT_EQ(MCPOAuthForm::encode({{"a", ""}}), QStringLiteral("a="));
    EXPECT_EQ(MCPOAuthForm::encode({}), QString());
}

TEST(MCPPKCE, MatchesRfc7636AppendixB) {
    EXPECT_EQ(MCPPKCE::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // The bytes fb ff fe split into the six-bit values 62, 63, 63, 62, which are `-`, `_`, `_`,
    // `-` in the URL alphabet, so both characters that differ from plain base64 are covered.
    EXPECT_EQ(MCPPKCE::base64URL(QByteArray::fromHex("fbfffe")), QStringLiteral("-__-"));
    const QString a = MCPPKCE::makeVerifier();
    const QString b = MCPPKCE::makeVerifier();
    // 43 characters are what 32 bytes give in base64 without padding: 256 bits over 6, rounded up.
    EXPECT_EQ(a.size(), 43);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(a).hasMatch());
    EXPECT_EQ(MCPPKCE::randomURLSafe(0), QString());
}
