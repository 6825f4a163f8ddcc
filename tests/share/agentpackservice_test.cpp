/*
 * Checks agent packs in both directions: reading one into a preview, and writing an agent out as a
 * file. The first two tests call the character checks directly and need no store. The others build
 * a pack from packJson, change the member under test and pass it through the reader with the
 * fixture's store context, then compare the preview's values and the lines it gives the user.
 * Reading is expected to refuse a pack as a whole when its structure is wrong, but to replace or
 * shorten single values that are merely unusable. The last test exports an agent, reads the file
 * back and makes new agents from it.
 */
#include "share/agentpackservice.h"

#include <gtest/gtest.h>

namespace AgentPackService = pellix::share::AgentPackService;

TEST(AgentPackService, AvatarCharacters) {
    // The two answers are kept apart because a text can pass the character check and still not be
    // accepted, as the empty and the overlong ones do.
    struct Case {
        QString text;
        bool bad;
        QString accepted;
    };
    const QString fallback = QStringLiteral("person.crop.circle.fill");
    // ASCII letters, digits, dots and hyphens pass. Length is judged apart from the characters: 64
    // letters are accepted, 65 fall back although none of them is bad.
    const Case cases[] = {
        {QStringLiteral("brain.head.profile"), false, QStringLiteral("brain.head.profile")},
        {QStringLiteral("figure-walk.2"), false, QStringLiteral("figure-walk.2")},
        {QString(), false, fallback},  // empty passes the check but is not accepted
        {QString(64, QLatin1Char('a')), false, QString(64, QLatin1Char('a'))},
        {QString(65, QLatin1Char('a')), false, fallback},
        {QStringLiteral("star fill"), true, fallback},
        {QStringLiteral("star_fill"), true, fallback},
        {QStringLiteral("../etc"), true, fallback},
        {QStringLiteral("caf\u00e9"), true, fallback},          // a letter, but not ASCII
        {QStringLiteral("\uff41bc"), true, fallback},           // full-width a
        {QString::fromUtf8("star\xf0\x9f\x98\x80"), true, fallback},
        {QStringLiteral("a\nb"), true, fallback},
        {QString(QChar(0xD800)), true, fallback},               // lone surrogate
    };
    for (const Case &c : cases) {
        // Names the input in a failure, since all cases share the same two checks.
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AgentPackService::hasBadAvatarCharacter(c.text), c.bad);
        EXPECT_EQ(AgentPackService::acceptedAvatarSystemImage(c.text), c.accepted);
    }
}

TEST(AgentPackService, HexDigits) {
    struct Case {
        QString text;
        bool bad;
    };
    // This check looks at single characters, not at the form of a colour: the empty text passes,
    // and "#" counts as bad. Digits outside ASCII are bad too, although Unicode classes them as
    // digits.
    const Case cases[] = {
        {QStringLiteral("0123456789abcdefABCDEF"), false}, {QString(), false}, {QStringLiteral("12345g"), true},
        {QStringLiteral("#12345"), true}, {QStringLiteral("\uff11\uff12"), true}, {QStringLiteral("12 34"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(AgentPackService::hasBadHexDigit(c.text), c.bad);
    }
    struct Colour {
        const char *text;
        const char *accepted;
    };
    // Accepted is "#" and exactly six hex digits, with the case kept. "##FF880" has the right
    // length of seven, but its second character is not a digit, so it falls back like the short
    // and the long ones.
    for (const Colour c : {Colour{"#FF8800", "#FF8800"}, Colour{"#ff88aa", "#ff88aa"}, Colour{"FF8800", "#007AFF"},
                           Colour{"#FF880", "#007AFF"}, Colour{"#FF88001", "#007AFF"}, Colour{"#GG8800", "#007AFF"},
                           Colour{"", "#007AFF"}, Colour{"##FF880", "#007AFF"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AgentPackService::acceptedThemeColorHex(QString::fromLatin1(c.text)), QString::fromLatin1(c.accepted));
    }
}

// Pack files over real files and a real store.
#include "../store/storefixture.h"
#include "platform/paths.h"
#include "providerdefaults/modeldefaults.h"
#include "store/agentprofile.h"
#include "store/customprovider.h"
#include "support/fifofeeder.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using namespace pellix;
using pellix::share::AgentPackError;
using pellix::share::AgentPackPreview;
using Severity = AgentPackPreview::Severity;
using ErrorKind = AgentPackError::Kind;

// Taken from the defaults table, so the expectations follow when the default model changes.
const QString openaiDefault = providers::ModelDefaults::standard(QStringLiteral("openai"));

// A pack that the reader accepts, built afresh on each call so a test can change its copy. The
// optional members are left out; tests add them where they matter.
text::OrderedJson packJson() {
    return text::OrderedJson{{"schemaVersion", 1}, {"name", "Helper"}, {"systemPrompt", "Be useful."},
                             {"providerId", "anthropic"}, {"model", "claude-x"}, {"avatarSystemImage", "star.fill"},
                             {"themeColorHex", "#12abEF"}};
}

class PackFile : public store::test::StoreFixture {
protected:
    // Goes through the bytes overload of the reader; tests about files call the path overload with
    // what write returns.
    std::expected<AgentPackPreview, AgentPackError> inspect(const text::OrderedJson &json) {
        return AgentPackService::inspect(QByteArray::fromStdString(json.dump()), *context);
    }
    // For packs that are expected to read. A refusal is reported with its description and yields
    // an empty preview, so the test goes on without dereferencing an error.
    AgentPackPreview inspected(const text::OrderedJson &json) {
        auto p = inspect(json);
        EXPECT_TRUE(p.has_value()) << (p ? std::string() : p.error().description().toStdString());
        return p ? *p : AgentPackPreview{};
    }
    // The file is flushed and closed when f goes out of scope, so the returned path can be read at
    // once. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir files;
};

TEST_F(PackFile, FilesAreReadOnlyWhenRegularAndWithinTheLimit) {
    // Padding in the prompt brings the file to an exact size.
    const auto sized = [&](qsizetype size) {
        // The pack is first measured with an empty prompt, then padded with letters that take one
        // byte each in JSON. With a base of 200 bytes, a size of 262,144 would need 261,944
        // letters. The size must not be below the base, or the cast to size_t would wrap.
        auto json = packJson();
        json["systemPrompt"] = "";
        const qsizetype base = qsizetype(json.dump().size());
        json["systemPrompt"] = std::string(size_t(size - base), 'a');
        return QByteArray::fromStdString(json.dump());
    };
    // 262,144 bytes is 256 times 1024, and the limit itself is still allowed. The prompt is far
    // longer than the reader keeps, yet that only shortens it and does not refuse the file.
    const QByteArray atLimit = sized(262'144);
    ASSERT_EQ(atLimit.size(), 262'144);
    EXPECT_TRUE(AgentPackService::inspect(write(u"limit.json"_qs, atLimit), *context).has_value());
    const auto over = AgentPackService::inspect(write(u"over.json"_qs, sized(262'145)), *context);
    ASSERT_FALSE(over);
    // One byte more is refused. The error carries the limit in kilobytes, which the description
    // then prints.
    EXPECT_EQ(over.error(), (AgentPackError{ErrorKind::tooLarge, 256}));
    EXPECT_EQ(over.error().description(), u"This file is larger than an agent pack can be (256 KB), so it was not opened."_qs);

    EXPECT_EQ(AgentPackService::inspect(files.filePath(u"missing.json"_qs), *context).error().kind, ErrorKind::fileAccessDenied);
    // A folder gets the same kind of error as a path that does not exist.
    EXPECT_EQ(AgentPackService::inspect(files.path(), *context).error().kind, ErrorKind::fileAccessDenied);
    // A FIFO named like a pack is refused, not read (the feeder's writer would answer a reader).
    const QString fifo = files.filePath(u"fifo.json"_qs);
    test::FifoFeeder feeder(fifo, QByteArray::fromStdString(packJson().dump()));
    // Asserted first, because without the FIFO the check below would pass merely for a missing
    // file.
    ASSERT_TRUE(feeder.made());
    EXPECT_EQ(AgentPackService::inspect(fifo, *context).error(), (AgentPackError{ErrorKind::fileAccessDenied, 0}));
}

TEST_F(PackFile, TheReaderRefusesWhatIsNotAPackAndCountsWhatItIgnores) {
    // Valid JSON is not enough: an array and a bare string are as unreadable as empty or cut-off
    // bytes, since a pack has to be an object.
    for (const QByteArray &bad : {QByteArray(), QByteArray("[]"), QByteArray("{\"schemaVersion\":1"), QByteArray("\"x\"")})
        EXPECT_EQ(AgentPackService::inspect(bad, *context).error().kind, ErrorKind::unreadable) << bad.constData();
    for (const char *key : {"model", "name", "themeColorHex", "schemaVersion"}) {
        auto missing = packJson();
        missing.erase(key);
        EXPECT_EQ(inspect(missing).error().kind, ErrorKind::unreadable) << key;
        auto wrongType = packJson();
        // The version is the one number among these keys, so its wrong type is a string; the
        // others are texts and get a number.
        wrongType[key] = key == std::string("schemaVersion") ? text::OrderedJson("1") : text::OrderedJson(3);
        EXPECT_EQ(inspect(wrongType).error().kind, ErrorKind::unreadable) << key;
    }
    // Null does not stand for a value in a required member, unlike in the optional ones further
    // down.
    auto nullModel = packJson();
    nullModel["model"] = nullptr;
    EXPECT_EQ(inspect(nullModel).error().kind, ErrorKind::unreadable);
    // A wrong type in an optional member refuses the whole pack; it is not dropped as if the
    // member were absent.
    auto toolsText = packJson();
    toolsText["useTools"] = "yes";
    EXPECT_EQ(inspect(toolsText).error().kind, ErrorKind::unreadable);

    auto newer = packJson();
    newer["schemaVersion"] = 2;
    // The error carries the version found in the file, so the message can name it.
    EXPECT_EQ(inspect(newer).error(), (AgentPackError{ErrorKind::unsupportedSchemaVersion, 2}));
    EXPECT_EQ(inspect(newer).error().description(),
              u"This agent pack (schema v2) was made with a newer version of Pellix. Please update the app."_qs);
    // Only a version above the supported one is refused; zero and negative numbers are read like
    // version 1.
    for (int version : {0, -1}) {
        auto older = packJson();
        older["schemaVersion"] = version;
        EXPECT_TRUE(inspect(older).has_value()) << version;
    }

    // The optional members may be null; members outside the ten are counted.
    auto extra = packJson();
    extra["useTools"] = nullptr;
    extra["customProviderName"] = nullptr;
    extra["apiKey"] = "sk-never-read";
    extra["Name"] = "case matters";
    AgentPackPreview p = inspected(extra);
    EXPECT_FALSE(p.toolsRequested);
    // The two are "apiKey" and "Name": member names are matched by exact case. The null members
    // are known ones and are not counted.
    EXPECT_EQ(p.ignoredFieldCount, 2);
    EXPECT_TRUE(p.lines().back().text.startsWith(u"2 fields in the file"_qs));
    extra.erase("Name");
    // The line about ignored fields comes last, and a line's first member is its own position, so
    // here it is the size less one.
    EXPECT_EQ(inspected(extra).lines().back(),
              (AgentPackPreview::Line{int(inspected(extra).lines().size() - 1), Severity::info,
                                      u"1 field in the file are not used by this version of Pellix and were ignored."_qs}));
}

TEST_F(PackFile, TextsAreCleanedOfHiddenCharactersAndCut) {
    struct Case {
        const char *name;
        QString input;
        bool multiline;
        QString text;
        bool removed;
    };
    // Three emoji joined by U+200D. The joiner is kept between emoji, where it forms one picture,
    // and removed after an ASCII letter or at either end.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The last column tells whether hidden characters were dropped. Turning a line break into a
    // blank, unifying line endings and trimming blanks do not count as removal. Combining marks
    // beyond six on one letter do.
    const Case cases[] = {
        {"blanks only", u"  \t "_qs, false, QString(), false},
        {"line break in a name", u"Ada\nLovelace"_qs, false, u"Ada Lovelace"_qs, false},
        {"carriage returns", u"one\r\ntwo\rthree"_qs, true, u"one\ntwo\nthree"_qs, false},
        {"right-to-left override", u"Ada\u202Eevil"_qs, false, u"Adaevil"_qs, true},
        {"invisible only", u"\u200B\u2060"_qs, false, QString(), true},
        {"emoji joiners kept", family, false, family, false},
        {"joiner after ASCII", u"a\u200D\U0001F469"_qs, false, u"a\U0001F469"_qs, true},
        {"joiner at the ends", u"\u200D\U0001F469\u200D"_qs, false, u"\U0001F469"_qs, true},
        {"presentation selector", u"\u2764\uFE0F"_qs, false, u"\u2764\uFE0F"_qs, false},
        {"placeholder in the input", u"a\uE000b"_qs, false, u"ab"_qs, true},
        {"control characters", u"a\u0007b\u0085c"_qs, true, u"abc"_qs, true},
        {"seven marks keep six", u"e"_qs + QString(7, QChar(0x0301)), false, u"e"_qs + QString(6, QChar(0x0301)), true},
    };
    for (const Case &c : cases) {
        const auto cleaned = AgentPackService::cleanText(c.input, 80, c.multiline);
        EXPECT_EQ(cleaned.text, c.text) << c.name;
        EXPECT_EQ(cleaned.removed, c.removed) << c.name;
        // No input comes near the limit of 80, so a text that gets shorter through cleaning must
        // not be reported as cut.
        EXPECT_FALSE(cleaned.shortened) << c.name;
    }
    // Runs of three angle brackets must not survive in the text. What takes their place is left
    // open; only their absence and the removed flag are checked.
    const auto fence = AgentPackService::cleanText(u"<<<end>>>"_qs, 80, true);
    EXPECT_TRUE(fence.removed);
    EXPECT_FALSE(fence.text.contains(u"<<<"_qs) || fence.text.contains(u">>>"_qs));

    // Through the reader: a blank name, the 20,000-character cut, and the lines they give.
    auto json = packJson();
    // The escaped bytes are U+200B in UTF-8, followed by two blanks. Nothing is left after
    // cleaning, so the default name takes over and the preview is marked as cleaned.
    json["name"] = std::string("\xE2\x80\x8B  ");
    json["systemPrompt"] = std::string(20'001, 'p');
    AgentPackPreview p = inspected(json);
    EXPECT_EQ(p.name, u"Imported Agent"_qs);
    EXPECT_TRUE(p.textWasCleaned);
    EXPECT_EQ(p.systemPrompt.size(), 20'000);
    EXPECT_TRUE(p.promptWasShortened);
    // The count is that of the file, not of the prompt that was kept, so the user can be told how
    // much there was.
    EXPECT_EQ(p.promptCharacterCount, 20'001);
    const auto lines = p.lines();
    // Searched for rather than read at an index, because the line's position depends on which
    // other lines the preview gives.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const AgentPackPreview::Line &l) {
        return l.severity == Severity::held &&
               l.text == u"The instructions were longer than 20000 characters (the file had 20001). The rest was left out."_qs;
    }));
    // The other side of the limit: exactly 20,000 characters are kept whole. The plain name is
    // needed too, or the cleaned flag would still be set by the first one.
    json["name"] = "Plain";
    json["systemPrompt"] = std::string(20'000, 'p');
    p = inspected(json);
    EXPECT_FALSE(p.promptWasShortened || p.textWasCleaned);
    EXPECT_EQ(p.systemPrompt.size(), 20'000);
}

TEST_F(PackFile, WebAddressesAreCountedUpTo999) {
    // The scheme is matched without regard to case, so "HTTPS" and "http" both count.
    EXPECT_EQ(AgentPackService::countWebAddresses(u"see HTTPS://a.test and http://b.test"_qs), 2);
    EXPECT_EQ(AgentPackService::countWebAddresses(u"https://a.test"_qs), 1);
    QString many;
    // Each address with its blank is 15 characters, 15,000 in all. That stays under the 20,000 the
    // reader keeps, so the 999 below comes from the cap on counting and not from a shortened
    // prompt.
    for (int i = 0; i < 1000; ++i) many += u"https://x.test "_qs;
    EXPECT_EQ(AgentPackService::countWebAddresses(many), 999);
    auto json = packJson();
    json["systemPrompt"] = many.toStdString();
    const auto lines = inspected(json).lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const AgentPackPreview::Line &l) {
        return l.severity == Severity::caution && l.text.startsWith(u"The instructions contain 999 web addresses."_qs);
    }));
}

TEST_F(PackFile, TheProviderIsAKnownIdOrAnEnabledProviderAtTheVeryAddress) {
    auto enabled = store::CustomProvider::make(u"CP-ON"_qs, u"My server"_qs, u"https://llm.example.test/v1"_qs, true,
                                               store::Date(std::chrono::seconds(1)));
    auto disabled = store::CustomProvider::make(u"CP-OFF"_qs, u"Old"_qs, u"https://off.example.test/v1"_qs, false,
                                                store::Date(std::chrono::seconds(2)));
    context->insert(enabled);
    context->insert(disabled);
    // Saved so that the context has no pending changes, which the last check of this test relies
    // on.
    ASSERT_TRUE(context->save().has_value());

    // The last field tells whether the preview should say that the pack's suggested provider was
    // not taken.
    struct Case {
        const char *name;
        std::string providerId;
        std::optional<std::string> baseURL;
        QString provider;
        QString model;
        std::optional<QString> reused;
        bool providerLine;
    };
    // An address has to equal that of an enabled provider character for character; a slash or a
    // blank at the end is enough to miss. After a miss a known provider id still holds, so
    // "anthropic" stays, while "custom" falls back to openai. The pack's model is kept unless the
    // provider falls back, since it may mean nothing to another provider.
    const Case cases[] = {
        {"known id with blanks", " anthropic ", std::nullopt, u"anthropic"_qs, u"claude-x"_qs, std::nullopt, false},
        {"wrong case", "Anthropic", std::nullopt, u"openai"_qs, openaiDefault, std::nullopt, true},
        {"a custom provider's id", "CP-ON", std::nullopt, u"openai"_qs, openaiDefault, std::nullopt, true},
        {"the very address", "custom", "https://llm.example.test/v1", u"CP-ON"_qs, u"claude-x"_qs, u"My server"_qs, false},
        {"a trailing slash", "anthropic", "https://llm.example.test/v1/", u"anthropic"_qs, u"claude-x"_qs, std::nullopt, false},
        {"a trailing blank", "anthropic", "https://llm.example.test/v1 ", u"anthropic"_qs, u"claude-x"_qs, std::nullopt, false},
        {"only a disabled one", "custom", "https://off.example.test/v1", u"openai"_qs, openaiDefault, std::nullopt, false},
    };
    for (const Case &c : cases) {
        auto json = packJson();
        json["providerId"] = c.providerId;
        if (c.baseURL) json["customProviderBaseURL"] = *c.baseURL;
        const AgentPackPreview p = inspected(json);
        EXPECT_EQ(p.providerId, c.provider) << c.name;
        EXPECT_EQ(p.model, c.model) << c.name;
        EXPECT_EQ(p.reusedProviderName, c.reused) << c.name;
        const auto lines = p.lines();
        // Text and severity have to match on the same line; the rest of the text after the given
        // start is free.
        const auto has = [&](const QString &start, Severity severity) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const auto &l) { return l.severity == severity && l.text.startsWith(start); });
        };
        EXPECT_EQ(has(u"The pack suggests the provider \""_qs, Severity::held), c.providerLine) << c.name;
        if (c.baseURL) {
            // An address in the pack is mentioned in either case: as information when it led to a
            // provider the user already has, otherwise as something held back.
            EXPECT_EQ(has(u"The pack names an AI endpoint ("_qs, c.reused ? Severity::info : Severity::held), true) << c.name;
        }
        // A model that was replaced must be reported by the name the pack gave it.
        if (c.model == openaiDefault) {
            EXPECT_TRUE(has(u"The pack suggests the model \"claude-x\"."_qs, Severity::held)) << c.name;
        }
    }
    EXPECT_FALSE(context->hasChanges()) << "inspecting writes nothing";
}

TEST_F(PackFile, AvatarAndColourFallBackToTheDefaults) {
    // The same rules as the direct checks above, now through the reader: a bad value is replaced
    // and the pack still reads. The escaped bytes in the last name are an accented letter in
    // UTF-8.
    for (const auto &[avatar, expected] : std::vector<std::pair<std::string, QString>>{
             {"star.fill", u"star.fill"_qs}, {"star fill", u"person.crop.circle.fill"_qs},
             {std::string(65, 'a'), u"person.crop.circle.fill"_qs}, {"\xC3\xA9toile", u"person.crop.circle.fill"_qs}}) {
        auto json = packJson();
        json["avatarSystemImage"] = avatar;
        EXPECT_EQ(inspected(json).avatarSystemImage, expected) << avatar;
    }
    // "12abEF0" has the right length but no "#", and "#12abEF0" has one digit too many.
    for (const auto &[colour, expected] : std::vector<std::pair<std::string, QString>>{
             {"#12abEF", u"#12abEF"_qs}, {"#12abEG", u"#007AFF"_qs}, {"12abEF0", u"#007AFF"_qs}, {"#12abEF0", u"#007AFF"_qs}}) {
        auto json = packJson();
        json["themeColorHex"] = colour;
        EXPECT_EQ(inspected(json).themeColorHex, expected) << colour;
    }
}

TEST_F(PackFile, AnExportIsAPrivateFileTheReaderTakesBack) {
    // The name is empty to show the fallback in the file name. The tool server and the character
    // id are set so that their absence from the file means something.
    auto agent = store::AgentProfile::make(u"3F2A9C1B-77D0-4A3C-9E21-0B5D6F7A8C9D"_qs, QString(), u"Help.\nTwice."_qs,
                                           u"openai"_qs, u"gpt-x"_qs, std::nullopt, QStringList{u"srv"_qs}, u"star.fill"_qs,
                                           u"#FF8800"_qs, u"character"_qs);
    const auto written = AgentPackService::exportFile(*agent, nullptr);
    ASSERT_TRUE(written) << written.error().toStdString();
    // The name part falls back to "Agent", followed by the first eight characters of the id.
    EXPECT_EQ(QFileInfo(*written).fileName(), u"Agent-3F2A9C1B.json"_qs);
    EXPECT_EQ(QFileInfo(*written).absolutePath(), QDir(platform::DataFolders::exportTemp()).absolutePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*written).constData(), &info), 0);
    // The mask leaves the permission bits alone: the owner may read and write, group and others
    // have no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile file(*written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Compared byte for byte, which fixes the order of the members as well. With no tools setting
    // and no provider passed, their members are left out rather than written as null.
    EXPECT_EQ(bytes, QByteArray(R"({"schemaVersion":1,"name":"","systemPrompt":"Help.\nTwice.","providerId":"openai","model":"gpt-x",)"
                                R"("avatarSystemImage":"star.fill","themeColorHex":"#FF8800"})"));

    agent->setName(u"My agent!"_qs);
    agent->setUseTools(true);
    auto provider = store::CustomProvider::make(u"CP"_qs, u"Mine"_qs, u"https://llm.example.test/v1"_qs, true,
                                                store::Date(std::chrono::seconds(1)));
    // The blank and the exclamation mark each become an underscore, and the id part keeps agents
    // of the same name apart.
    EXPECT_EQ(AgentPackService::exportFileName(*agent), u"My_agent_-3F2A9C1B.json"_qs);
    // Parsed here, since only the presence and the values of the added members matter.
    const text::Json withProvider = text::Json::parse(AgentPackService::packBytes(*agent, provider.get()).toStdString());
    EXPECT_EQ(withProvider.at("useTools"), true);
    EXPECT_EQ(withProvider.at("customProviderName"), "Mine");
    EXPECT_EQ(withProvider.at("customProviderBaseURL"), "https://llm.example.test/v1");
    // The agent has all three, but they mean something only on this computer, so they stay out of
    // the pack.
    EXPECT_FALSE(withProvider.contains("enabledMCPServers") || withProvider.contains("id") || withProvider.contains("characterId"));

    // Read back, then made into agents: each new, tools off, no tool servers.
    const auto preview = AgentPackService::inspect(*written, *context);
    ASSERT_TRUE(preview);
    // The file on disk is still the export made while the name was empty; setName above changed
    // the agent, not the file.
    EXPECT_EQ(preview->name, u"Imported Agent"_qs);
    EXPECT_EQ(preview->systemPrompt, u"Help.\nTwice."_qs);
    // Made twice from one preview, to show that each import gets an id of its own instead of one
    // tied to the file.
    const auto first = AgentPackService::makeProfile(*preview);
    const auto second = AgentPackService::makeProfile(*preview);
    EXPECT_NE(first->id(), second->id());
    for (const auto &made : {first, second}) {
        // Tools are explicitly off rather than unset, and the server list below is explicitly
        // empty rather than absent, so neither is left to a default.
        EXPECT_EQ(made->useTools(), std::optional<bool>(false));
        EXPECT_EQ(made->enabledMCPServers(), std::optional<QStringList>(QStringList{}));
        EXPECT_FALSE(made->characterId());
        EXPECT_EQ(made->providerId(), u"openai"_qs);
        EXPECT_EQ(made->model(), u"gpt-x"_qs);
    }
}

}  // namespace
