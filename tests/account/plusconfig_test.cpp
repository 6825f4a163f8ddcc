// The deployment file, the tier switch and the endpoint: how URLs are built and which belong.
#include "account/plusconfig.h"

#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::account;

namespace {

// Follows the settings from the deployment JSON to the finished request URL. PlusDeployment::parse
// or load reads the file, PlusBuildSwitch decides from the result whether the feature is on,
// PlusConfig::from derives the fixed URLs, and PlusEndpoint picks a base, builds URLs under it and
// tells which URLs belong to it. A refused file gives an error text instead of a deployment, and
// the switch then reads as off. The tests take these stages in that order, mostly as tables of
// input and expected result.
TEST(PlusBuildSwitch, ParseTable) {
    using J = text::Json;
    // Strings are compared without regard to case, after blanks and tabs are trimmed but not
    // newlines: " true\t" is on and "yes\n" is off. Of the words, "on" is not accepted. A number
    // is on when it isn't zero, and 0.5 shows that it is not cut to an integer first. Absent,
    // null, arrays and objects are off, even an array holding true.
    const std::pair<std::optional<J>, bool> cases[] = {
        {std::nullopt, false}, {J(true), true},   {J(false), false},   {J("YES"), true},      {J(" true\t"), true},
        {J("1"), true},        {J("on"), false},  {J("no"), false},    {J("0"), false},       {J(""), false},
        {J("yes\n"), false},   {J(1), true},      {J(2), true},        {J(0), false},         {J(0.5), true},
        {J::array({true}), false}, {J::object({{"a", 1}}), false}, {J(nullptr), false},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(PlusBuildSwitch::parse(value), expected) << (value ? value->dump() : "absent");
    EXPECT_STREQ(PlusBuildSwitch::infoPlistKey, "PellixPlusEnabled");
    EXPECT_STREQ(PlusConfig::emailLinkPathPrefix, "/__/auth/links");
    // In seconds: the five minutes for which fetched flags count as fresh.
    EXPECT_EQ(PlusConfig::flagsTTL, 300);
}

// The complete valid file. Most rows below are this text with one piece swapped, so rewording it
// can make a swap miss its target.
const char *full = R"({"version":1,"PellixPlusEnabled":"yes","accountServer":"https://api.example.test",
  "website":"www.example.test","shareHost":"s.example.test","supportEmail":"help@example.test",
  "auth":{"apiKey":"k","identityToolkit":"https://id.example.test/v1","secureToken":"https://st.example.test/v1",
          "linkDomain":"auth.example.test"},
  "google":{"clientId":"c","authorizationEndpoint":"https://g.example.test/auth","tokenEndpoint":"https://g.example.test/token"}})";

struct DeploymentCase {
    const char *name;
    QByteArray json;
    // Separate from enabled, because a file can be valid and still leave the feature off, as with
    // the switch set to false or no account server given.
    bool parses;
    bool enabled;
    // Read only for rows that don't parse; the others leave it empty.
    QString refusedField;  // named in the diagnostic
};

void PrintTo(const DeploymentCase &c, std::ostream *out) { *out << c.name; }

class Deployment : public ::testing::TestWithParam<DeploymentCase> {};

TEST_P(Deployment, ParsesOrNamesTheRefusedField) {
    const DeploymentCase &c = GetParam();
    const auto parsed = PlusDeployment::parse(c.json);
    // Must be an ASSERT: the code after it reads the error, which exists only when parsing failed.
    ASSERT_EQ(parsed.has_value(), c.parses) << (parsed ? "" : parsed.error().toStdString());
    // Takes the whole parse result, so a failed parse has to come out as off without being
    // unwrapped by the caller.
    EXPECT_EQ(PlusBuildSwitch::isEnabled(parsed), c.enabled);
    if (!parsed) {
        EXPECT_TRUE(parsed.error().contains(c.refusedField)) << parsed.error().toStdString();
        // Never a value of the file.
        EXPECT_FALSE(parsed.error().contains(u"example.test")) << parsed.error().toStdString();
    }
}

// Changes a fresh copy, so rows don't affect each other. Text that isn't found leaves the file as
// it was, and the row would then silently test the full file.
QByteArray replaced(const char *from, const char *to) { return QByteArray(full).replace(from, to); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Deployment,
    ::testing::Values(DeploymentCase{"full", full, true, true, {}},
                      DeploymentCase{"badJson", "{\"version\":1,", false, false, u"JSON"_qs},
                      DeploymentCase{"notObject", "[1]", false, false, u"JSON"_qs},
                      DeploymentCase{"noVersion", R"({"PellixPlusEnabled":true,"accountServer":"https://a.test"})", false,
                                     false, u"version"_qs},
                      DeploymentCase{"switchOff", replaced(R"("yes")", "false"), true, false, {}},
                      DeploymentCase{"noServer", R"({"version":1,"PellixPlusEnabled":true})", true, false, {}},
                      DeploymentCase{"plainHttpServer", replaced("https://api.example.test", "http://api.example.test"),
                                     false, false, u"accountServer"_qs},
                      DeploymentCase{"loopbackHttpServer", replaced("https://api.example.test", "http://127.0.0.1:8080"),
                                     true, true, {}},
                      DeploymentCase{"serverWithUser", replaced("https://api.example.test", "https://u:p@api.example.test"),
                                     false, false, u"accountServer"_qs},
                      DeploymentCase{"httpAuthService", replaced("https://st.example.test", "http://st.example.test"),
                                     false, false, u"auth.secureToken"_qs},
                      DeploymentCase{"websiteWithPath", replaced("www.example.test", "www.example.test/x"), false, false,
                                     u"website"_qs},
                      DeploymentCase{"noAuthSection",
                                     R"({"version":1,"PellixPlusEnabled":1,"accountServer":"https://api.example.test"})",
                                     true, true, {}},
                      DeploymentCase{"authWithoutKey", replaced(R"("apiKey":"k",)", ""), false, false, u"auth.apiKey"_qs},
                      DeploymentCase{"serverNotString", replaced(R"("https://api.example.test")", "5"), false, false,
                                     u"accountServer"_qs}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlusConfigFrom, TheConstantsFollowTheDeployment) {
    const auto d = PlusDeployment::parse(full);
    ASSERT_TRUE(d);
    const PlusConfig config = PlusConfig::from(*d);
    EXPECT_EQ(config.productionBaseURL, QUrl(u"https://api.example.test"_qs));
    EXPECT_EQ(config.authLinkDomain, u"auth.example.test");
    // Both sign-in values come from the auth linkDomain, while the two legal pages below hang off
    // the website host.
    EXPECT_EQ(config.emailLinkContinueURL, u"https://auth.example.test/finishSignIn");
    EXPECT_EQ(config.termsURL, QUrl(u"https://www.example.test/terms"_qs));
    EXPECT_EQ(config.privacyURL, QUrl(u"https://www.example.test/privacy-policy"_qs));
    // The deployment text names no bundle id, so the value stays empty instead of getting a
    // default.
    EXPECT_FALSE(config.iosBundleID);
    // What toJson writes reads back the same.
    const auto again = PlusDeployment::parse(QByteArray::fromStdString(d->toJson().dump()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->auth, d->auth);
    EXPECT_EQ(again->google, d->google);
    EXPECT_EQ(again->accountServer, d->accountServer);
}

TEST(PlusDeploymentFile, TheVariableThenOnlyTheDataRoot) {
    // Created under the data root of the test run, while the env map below names this directory as
    // the root. The load calls therefore see only what this test puts there.
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT")).filePath(u"deploy-XXXXXX"_qs));
    ASSERT_TRUE(dir.isValid());
    const QString named = dir.filePath(u"named.json"_qs);
    const QString inRoot = dir.filePath(u"plus-deployment.json"_qs);
    PlusEnvironment env{{u"PELLIX_DATA_ROOT"_qs, dir.path()}};
    // A missing file is an ordinary state with its own exact text, and the switch reads it as off.
    EXPECT_EQ(PlusDeployment::load(env).error(), u"no deployment file");
    EXPECT_FALSE(PlusBuildSwitch::isEnabled(PlusDeployment::load(env)));
    QFile file(inRoot);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(full);
    // Closing flushes the buffered bytes; without it the load below could read an empty or partial
    // file.
    file.close();
    EXPECT_TRUE(PlusBuildSwitch::isEnabled(PlusDeployment::load(env)));
    // The named file is never created, while the valid one in the root still exists. The error
    // shows that a set variable is final and does not fall back to the root.
    env.insert(QString::fromLatin1(PlusDeployment::fileVariable), named);
    EXPECT_TRUE(PlusDeployment::load(env).error().contains(u"cannot be read"));
}

TEST(PlusEndpoint, ResolveWithAndWithoutOverrides) {
    PlusConfig config;
    config.productionBaseURL = QUrl(u"https://api.example.test"_qs);
    const PlusEndpoint production = PlusEndpoint::production(config);
    EXPECT_TRUE(production.isProduction());
    // An override must be https, or http to a loopback host, and blanks or a newline around it are
    // trimmed. User info, a query, a fragment or another scheme rule it out.
    const std::pair<const char *, bool> overrides[] = {
        {"http://localhost:8080", true}, {"http://127.0.0.1", true},       {"http://[::1]:9", true},
        {"https://dev.example.test", true}, {"  https://dev.example.test\n", true}, {"http://dev.example.test", false},
        {"https://u:p@dev.example.test", false}, {"https://dev.example.test/?q=1", false},
        {"https://dev.example.test/#f", false}, {"ftp://dev.example.test", false}, {"", false}, {"not a url", false}};
    for (const auto &[text, accepted] : overrides) {
        const auto endpoint = PlusEndpoint::resolve(QString::fromUtf8(text), true, config);
        // A refused override is not an error: resolve quietly returns production, which is how
        // acceptance is read here.
        EXPECT_EQ(!endpoint.isProduction(), accepted) << text;
        // With the second argument false even a well-formed override is ignored.
        EXPECT_EQ(PlusEndpoint::resolve(QString::fromUtf8(text), false, config), production) << text;
    }
    EXPECT_EQ(PlusEndpoint::resolve(std::nullopt, true, config), production);
    // The delivered build ignores the variable.
    EXPECT_EQ(PlusEndpoint::current({{u"PELLIX_PLUS_API_BASE_URL"_qs, u"http://localhost:1"_qs}}, config), production);
}

TEST(PlusEndpoint, OwnsComparesSchemeHostAndEffectivePort) {
    const PlusEndpoint e(QUrl(u"https://API.example.test"_qs), true);
    // A missing port stands for the scheme's default, so 443 equals none under https. Host case,
    // path, query and fragment play no part.
    EXPECT_TRUE(e.owns(QUrl(u"https://api.example.test:443/v1/x?y#z"_qs)));
    EXPECT_TRUE(e.owns(QUrl(u"HTTPS://api.example.test/v1"_qs)));
    EXPECT_FALSE(e.owns(QUrl(u"http://api.example.test/v1"_qs)));
    EXPECT_FALSE(e.owns(QUrl(u"https://api.example.test:8443/v1"_qs)));
    EXPECT_FALSE(e.owns(QUrl(u"https://other.example.test/v1"_qs)));
    // The same rule the other way round: here the endpoint spells out port 80 and the URL leaves
    // it off.
    const PlusEndpoint local(QUrl(u"http://127.0.0.1:80"_qs), false);
    EXPECT_TRUE(local.owns(QUrl(u"http://127.0.0.1/v1"_qs)));
}

TEST(PlusEndpoint, EachComponentIsExactlyOneSegment) {
    const PlusEndpoint e(QUrl(u"https://api.example.test"_qs), true);
    // Components are taken as literal text and encoded once. A slash becomes %2F, so "../account"
    // stays one segment and can't climb out of v1, and "100%" becomes 100%25 instead of being read
    // as an escape. Characters that a path segment may hold, such as : @ and &, stay as they are.
    const std::pair<QStringList, const char *> cases[] = {
        {{u"v1"_qs, u"flags"_qs}, "https://api.example.test/v1/flags"},
        {{u"v1"_qs, u"../account"_qs}, "https://api.example.test/v1/..%2Faccount"},
        {{u"a/b"_qs}, "https://api.example.test/a%2Fb"},
        {{u"a?b#c"_qs}, "https://api.example.test/a%3Fb%23c"},
        {{u"100%"_qs}, "https://api.example.test/100%25"},
        {{u"a b"_qs}, "https://api.example.test/a%20b"},
        {{u"é"_qs}, "https://api.example.test/%C3%A9"},
        {{u"a:b@c!$&'()*+,;="_qs}, "https://api.example.test/a:b@c!$&'()*+,;="},
        {{u"..."_qs}, "https://api.example.test/..."},
    };
    for (const auto &[components, expected] : cases) {
        const auto url = e.url(components);
        ASSERT_TRUE(url) << components.join(u'|').toStdString();
        // Compares the encoded bytes, because QUrl's readable form would decode some of the
        // escapes under test.
        EXPECT_EQ(url->toEncoded(), QByteArray(expected));
    }
    // These can't be cured by encoding: dot segments are resolved away even when escaped, and an
    // empty one would leave a double slash. The whole URL is refused instead.
    for (const QString &bad : {QString(), u"."_qs, u".."_qs}) EXPECT_FALSE(e.url({u"v1"_qs, bad})) << bad.toStdString();
    // Under a base with a path, and without doubling its slash.
    EXPECT_EQ(PlusEndpoint(QUrl(u"http://127.0.0.1:9/api/"_qs), false).url({u"v1"_qs})->toEncoded(),
              QByteArray("http://127.0.0.1:9/api/v1"));
}

}  // namespace
