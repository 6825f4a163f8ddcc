// The two export formats on small hand-written records: which messages are kept, how they are
// counted, their ids and times.
#include "chatimport/chatarchivereader.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace pellix::chatimport;
using pellix::text::Json;

namespace {

// Feeds literal JSON records to the static parsers of ChatArchiveReader and checks what comes
// back, with no store or importer involved. A record becomes an ImportedConversation, whose kept
// texts are compared in order as one list, while what was left out is checked through separate
// counters for branches, attachments and skipped messages. Rules with many variants are tables of
// named cases, and the name is printed on failure. The later tests check the date, hash and
// trimming functions directly, since ids and times are built from them. The tests share no mutable
// state, so their order does not matter.
Json json(const char *text) { return Json::parse(text); }

// The expectation does not stop the test, so a failed parse is reported and an empty conversation
// is returned rather than an empty optional being dereferenced. Tests that expect a refusal call
// parseChatGPT themselves.
ImportedConversation chatgpt(const char *text) {
    auto c = ChatArchiveReader::parseChatGPT(json(text));
    EXPECT_TRUE(c.has_value());
    return c.value_or(ImportedConversation{});
}

// Comparing the whole list checks order and count as well as wording, so an extra or repeated
// message fails too.
QStringList texts(const ImportedConversation &c) {
    QStringList out;
    for (const auto &m : c.messages) out << m.text;
    return out;
}

// Root, user U, two answers A1 (time a1) and A2 (time a2) under U.
std::string branchTree(const char *currentNode, double a1, double a2, const char *k1 = "a1", const char *k2 = "a2") {
    // A null currentNode leaves the key out of the record altogether, which is a different case
    // from naming a node that does not exist.
    std::string current = currentNode ? std::string(R"("current_node": ")") + currentNode + "\"," : "";
    // The key serves as both the node's key and its message id. Both answers name u as parent and
    // have no children, so each is a leaf the parser could choose.
    auto answer = [](const char *key, const char *text, double t) {
        return std::string("\"") + key + R"(": {"parent": "u", "children": [], "message": {"id": ")" + key +
               R"(", "author": {"role": "assistant"}, "create_time": )" + QString::number(t).toStdString() +
               R"(, "content": {"content_type": "text", "parts": [")" + text + R"("]}}})";
    };
    // k1 is listed first among the children and in the mapping, and always carries the text A1.
    // Swapping the keys therefore changes how they sort without changing which answer comes first.
    return "{" + current + R"("mapping": {"root": {"children": ["u"]}, "u": {"parent": "root", "children": [")" + k1 +
           "\", \"" + k2 + R"("], "message": {"id": "u", "author": {"role": "user"}, "content": {"content_type": "text", "parts": ["Q"]}}},)" +
           answer(k1, "A1", a1) + "," + answer(k2, "A2", a2) + "}}";
}

TEST(ChatGPTFormat, ChoosesTheLeafAndCountsTheBranch) {
    struct Case {
        const char *name;
        std::string record;
        QStringList expected;
    };
    // The first case gives A1 the later time (200 against 100), so A2 can win only through
    // current_node. In the second, "gone" matches no node and the choice falls back to the newest
    // leaf, A2 at 200. In the last, both times are 100 and key "b" beats "a", which selects A1.
    const std::vector<Case> cases{
        {"current node", branchTree("a2", 200, 100), {"Q", "A2"}},
        {"current node not in the mapping", branchTree("gone", 100, 200), {"Q", "A2"}},
        {"newest leaf by time", branchTree(nullptr, 300, 200), {"Q", "A1"}},
        {"equal times: the greater key", branchTree(nullptr, 100, 100, "b", "a"), {"Q", "A1"}},
    };
    for (const Case &c : cases) {
        const auto parsed = ChatArchiveReader::parseChatGPT(Json::parse(c.record));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(texts(*parsed), c.expected) << c.name;
        // The fork under U counts once whichever answer is chosen: it is the branch point that is
        // counted.
        EXPECT_EQ(parsed->branchPointsSkipped, 1) << c.name;
    }
}

TEST(ChatGPTFormat, EmptyMappingSelfParentAndMissingMapping) {
    // An empty mapping is still a valid conversation, with no messages and all counters at zero.
    // Its own create_time is kept, and without one createdAt is 0 because there is no message to
    // take a time from.
    const auto empty = chatgpt(R"({"mapping": {}, "create_time": 50})");
    EXPECT_TRUE(empty.messages.isEmpty());
    EXPECT_EQ(empty.createdAt, 50);
    EXPECT_EQ(empty.branchPointsSkipped + empty.attachmentsNotImported + empty.messagesSkipped, 0);
    EXPECT_EQ(chatgpt(R"({"mapping": {}})").createdAt, 0);

    // The node is its own parent, so following parent links without remembering visited nodes
    // would never end. The message must also come out exactly once.
    const auto self = chatgpt(R"({"mapping": {"n": {"parent": "n", "children": [],
        "message": {"id": "x", "author": {"role": "user"}, "content": {"content_type": "text", "parts": ["hi"]}}}}})");
    EXPECT_EQ(texts(self), QStringList{"hi"});

    // A mapping of the wrong type and a missing mapping both refuse the record, unlike the empty
    // object above, which is accepted.
    EXPECT_FALSE(ChatArchiveReader::parseChatGPT(json(R"({"mapping": []})")));
    EXPECT_FALSE(ChatArchiveReader::parseChatGPT(json(R"({"title": "x"})")));
}

// One message on a one-node path, described by its JSON; what comes out.
struct MessageCase {
    const char *name;
    const char *message;
    QStringList texts;
    // Messages left out and counted. A system message and one without content are left out with
    // this still at 0.
    qint64 skipped;
    // Counted apart from skipped: an image with no text beside it adds 1 here and 0 there, so the
    // same loss is not reported twice.
    qint64 attachments;
};

TEST(ChatGPTFormat, RolesHiddenToolAndContentTypes) {
    // The recipient matters as well as the role: an assistant message to "browser" is skipped,
    // while "all" is kept. A transcription with words becomes text, but an empty one counts as an
    // attachment. The code case uses the raw string delimiter j because its JSON contains a
    // closing parenthesis followed by a quote, which would end a plain raw string early.
    const std::vector<MessageCase> cases{
        {"system dropped uncounted", R"({"author": {"role": "system"}, "content": {"content_type": "text", "parts": ["s"]}})", {}, 0, 0},
        {"tool role skipped", R"({"author": {"role": "tool"}, "content": {"content_type": "text", "parts": ["t"]}})", {}, 1, 0},
        {"to a tool", R"({"author": {"role": "assistant"}, "recipient": "browser", "content": {"content_type": "text", "parts": ["t"]}})", {}, 1, 0},
        {"to all", R"({"author": {"role": "assistant"}, "recipient": "all", "content": {"content_type": "text", "parts": ["t"]}})", {"t"}, 0, 0},
        {"hidden", R"({"author": {"role": "user"}, "metadata": {"is_visually_hidden_from_conversation": true}, "content": {"content_type": "text", "parts": ["h"]}})", {}, 1, 0},
        {"image and text", R"({"author": {"role": "user"}, "content": {"content_type": "multimodal_text", "parts": [{"content_type": "image_asset_pointer"}, "look at this"]}})", {"look at this"}, 0, 1},
        {"image alone", R"({"author": {"role": "user"}, "content": {"content_type": "multimodal_text", "parts": [{"content_type": "image_asset_pointer"}]}})", {}, 0, 1},
        {"audio transcription", R"({"author": {"role": "user"}, "content": {"content_type": "multimodal_text", "parts": [{"content_type": "audio_transcription", "text": "hello"}]}})", {"hello"}, 0, 0},
        {"empty transcription", R"({"author": {"role": "user"}, "content": {"content_type": "multimodal_text", "parts": [{"content_type": "audio_transcription", "text": ""}]}})", {}, 0, 1},
        {"code", R"j({"author": {"role": "assistant"}, "content": {"content_type": "code", "language": "python", "text": "print(1)"}})j", {"```python\nprint(1)\n```"}, 0, 0},
        {"code of unknown language", R"({"author": {"role": "assistant"}, "content": {"content_type": "code", "language": "unknown", "text": "x"}})", {"```\nx\n```"}, 0, 0},
        {"other content type", R"({"author": {"role": "assistant"}, "content": {"content_type": "tether_browsing_display"}})", {}, 1, 0},
        {"blank text", R"({"author": {"role": "user"}, "content": {"content_type": "text", "parts": ["  \n "]}})", {}, 1, 0},
        {"no content", R"({"author": {"role": "user"}})", {}, 0, 0},
        {"number parts ignored", R"({"author": {"role": "user"}, "content": {"content_type": "text", "parts": [5, "a"]}})", {"a"}, 0, 0},
    };
    for (const MessageCase &c : cases) {
        // The node has neither parent nor siblings, so path selection cannot affect the outcome.
        // The three closing braces end the node, the mapping and the record.
        const std::string record = std::string(R"({"mapping": {"n": {"children": [], "message": )") + c.message + "}}}";
        const auto parsed = ChatArchiveReader::parseChatGPT(Json::parse(record));
        // Stops here on a failed parse, because the lines below dereference the result.
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(texts(*parsed), c.texts) << c.name;
        EXPECT_EQ(parsed->messagesSkipped, c.skipped) << c.name;
        EXPECT_EQ(parsed->attachmentsNotImported, c.attachments) << c.name;
    }
}

TEST(ChatGPTFormat, TimesIdsAndModel) {
    // Three kept messages timed 100, 100 and none.
    const auto c = chatgpt(R"({"mapping": {
        "r": {"children": ["a"], "message": {"id": "m1", "author": {"role": "user"}, "create_time": 100, "content": {"content_type": "text", "parts": ["1"]}}},
        "a": {"parent": "r", "children": ["b"], "message": {"author": {"role": "assistant"}, "create_time": 100, "metadata": {"model_slug": "gpt-4o"}, "content": {"content_type": "text", "parts": ["2"]}}},
        "b": {"parent": "a", "children": [], "message": {"id": "m3", "author": {"role": "user"}, "create_time": "5", "content": {"content_type": "text", "parts": ["3"]}}}}})");
    // Guards the indexing below. The third message's create_time is the string "5", which is not
    // accepted as a number, so it counts as having no time.
    ASSERT_EQ(c.messages.size(), 3);
    EXPECT_DOUBLE_EQ(*c.messages[0].createdAt, 100);
    // Times must rise strictly along the path: the second 100 becomes 100.001, and the untimed
    // third message takes the previous time plus a millisecond, 100.002. The tolerance allows for
    // these fractions not being exact in binary.
    EXPECT_NEAR(*c.messages[1].createdAt, 100.001, 1e-9);
    EXPECT_NEAR(*c.messages[2].createdAt, 100.002, 1e-9);
    EXPECT_EQ(c.messages[1].id, "chatgpt-a");  // no id: the node's key
    EXPECT_EQ(c.messages[1].model, "gpt-4o");
    EXPECT_EQ(c.createdAt, 100);  // no own time: the first message's
    // The id uses the record's own time, absent here and so 0, although createdAt was filled with
    // 100 from the first message. Likewise the hash is not taken from the fallback title "Imported
    // chat".
    EXPECT_EQ(c.id, "chatgpt-t0-5381");
    EXPECT_EQ(c.title, "Imported chat");

    // A first message without a time keeps none; the next keeps its own.
    const auto d = chatgpt(R"({"mapping": {
        "r": {"children": ["a"], "message": {"author": {"role": "user"}, "content": {"content_type": "text", "parts": ["1"]}}},
        "a": {"parent": "r", "children": [], "message": {"author": {"role": "assistant"}, "create_time": 7, "content": {"content_type": "text", "parts": ["2"]}}}}})");
    EXPECT_FALSE(d.messages[0].createdAt);
    EXPECT_EQ(d.messages[1].createdAt, 7);

    // An explicit id takes the place of the time and title hash, and conversation_id wins when
    // both are present. With neither, the seconds lose their fraction, so 12.9 gives t12.
    EXPECT_EQ(chatgpt(R"({"mapping": {}, "id": "x", "title": " T "})").id, "chatgpt-x");
    EXPECT_EQ(chatgpt(R"({"mapping": {}, "id": "x", "conversation_id": "y"})").id, "chatgpt-y");
    EXPECT_EQ(chatgpt(R"({"mapping": {}, "title": "ab", "create_time": 12.9})").id,
              QStringLiteral("chatgpt-t12-%1").arg(ChatArchiveReader::stableHash("ab")));
    // A time past 2^63 seconds still gives an id.
    EXPECT_TRUE(chatgpt(R"({"mapping": {}, "create_time": 1e30})").id.startsWith("chatgpt-t1"));
}

TEST(ClaudeFormat, RolesTextsAttachmentsAndIds) {
    // Text blocks are joined by a newline, and role stands in for a missing sender. When content
    // holds no text block, as with the lone tool_use, the message's own text field is used. The
    // bare 5 is not an object and is passed over without being counted.
    const auto c = ChatArchiveReader::parseClaude(json(R"({"chat_messages": [
        {"sender": "human", "content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]},
        {"role": "user", "text": "from role"},
        {"sender": "system", "text": "s"},
        5,
        {"sender": "assistant", "content": [{"type": "tool_use", "text": "no"}], "text": "hi"},
        {"sender": "human", "attachments": [{}, {}], "files": []},
        {"sender": "human", "uuid": "own", "text": "x", "files": [{}]}]})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(texts(*c), (QStringList{"a\nb", "from role", "hi", "x"}));
    EXPECT_EQ(c->messages[0].roleRaw, "user");
    EXPECT_EQ(c->messages[1].roleRaw, "user");
    EXPECT_EQ(c->messages[2].roleRaw, "assistant");
    // Without a uuid the id is made from the conversation's uuid and a position. The conversation
    // has none either, which leaves nothing between the two dashes.
    EXPECT_EQ(c->messages[0].id, "claude--0");
    EXPECT_EQ(c->messages[1].id, "claude--1");
    EXPECT_EQ(c->messages[3].id, "claude-own");
    // Here the two formats differ: a system message is counted as skipped, and a message with
    // nothing but attachments counts both as skipped and by its attachments. The attachment total
    // is two entries in attachments plus one in files, the latter from a message that is kept.
    EXPECT_EQ(c->messagesSkipped, 2);  // the system message and the attachment-only one
    EXPECT_EQ(c->attachmentsNotImported, 3);
    EXPECT_EQ(c->branchPointsSkipped, 0);
    EXPECT_EQ(c->title, "Imported chat");
    EXPECT_EQ(c->id, "claude-t0-5381");
    EXPECT_FALSE(c->messages[0].model);
    EXPECT_FALSE(ChatArchiveReader::parseClaude(json(R"({"chat_messages": {}})")));
}

TEST(ClaudeFormat, TheFixture) {
    // PELLIX_CHATIMPORT_FIXTURES must be a string literal macro set by the build, as it is joined
    // to the file name at compile time.
    QFile file(QStringLiteral(PELLIX_CHATIMPORT_FIXTURES "/claude.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto c = ChatArchiveReader::parseClaude(Json::parse(file.readAll().toStdString())[0]);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, "claude-k-1");
    EXPECT_EQ(c->title, "Recipes");
    EXPECT_EQ(c->source, ImportSource::claude);
    EXPECT_EQ(texts(*c), (QStringList{"Soup?", "Leek and potato."}));
    // Equal times are moved a millisecond apart.
    EXPECT_NEAR(*c->messages[1].createdAt - *c->messages[0].createdAt, 0.001, 1e-6);
    // Doubles of this size are about 2.4e-7 apart, so a tolerance much below 1e-6 could fail on
    // rounding alone.
    EXPECT_NEAR(c->createdAt, 1709288430.123, 1e-6);
}

TEST(ChatImportDates, ParseDateForms) {
    struct Case {
        const char *text;
        std::optional<double> seconds;
    };
    const double base = 1709288430;  // 2024-03-01T10:20:30Z
    // An offset is subtracted to reach UTC, so +02:00 takes off 7200 seconds, and fractions are
    // kept to the millisecond. Times before 1970 are valid and negative, which is why failure is
    // an empty optional and not a special number. A time without a zone is refused rather than
    // read as local time, as are a space in place of T, a day that does not exist and a dot with
    // no digits.
    const std::vector<Case> cases{
        {"2024-03-01T10:20:30Z", base},
        {"2024-03-01T10:20:30.125Z", base + 0.125},
        {"2024-03-01T10:20:30.5+02:00", base + 0.5 - 7200},
        {"2024-03-01T10:20:30.123456Z", base + 0.123},
        {"2024-03-01T10:20:30.123456+00:00", base + 0.123},
        {"1969-12-31T23:59:59Z", -1},
        {"2024-03-01T10:20:30", std::nullopt},
        {"2024-03-01", std::nullopt},
        {"2024-03-01 10:20:30Z", std::nullopt},
        {"2024-02-30T10:20:30Z", std::nullopt},
        {"2024-03-01T10:20:30.", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = ChatArchiveReader::parseDate(QString::fromUtf8(c.text));
        // Agreement on presence comes first, so the comparison below can dereference both
        // optionals.
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-6) << c.text;
        }
    }
}

// A time must be a JSON number greater than zero. Numeric strings, booleans, null and absent keys
// all give no date, so callers fall back as they do for a missing time.
TEST(ChatImportDates, TheSecondsRule) {
    const Json o = json(R"({"zero": 0, "negative": -5, "text": "1700000000", "flag": true, "good": 1.5, "nan": null})");
    for (const char *key : {"zero", "negative", "text", "flag", "nan", "missing"})
        EXPECT_FALSE(ChatArchiveReader::secondsDate(key, o)) << key;
    EXPECT_EQ(ChatArchiveReader::secondsDate("good", o), 1.5);
}

TEST(ChatImportValues, SourcesHashAndTrim) {
    EXPECT_EQ(importSourceFromRaw("chatgpt"), ImportSource::chatgpt);
    // Raw names match by exact case.
    EXPECT_FALSE(importSourceFromRaw("ChatGPT"));
    EXPECT_EQ(folder(ImportSource::claude), "Imported from Claude");
    EXPECT_EQ(allImportSources(), (QList<ImportSource>{ImportSource::chatgpt, ImportSource::claude}));
    EXPECT_EQ(ChatArchiveReader::stableHash(""), 5381u);
    // Each step multiplies by 33 and adds the character: 5381 * 33 + 97 = 177670. Ids of
    // conversations without their own id contain this hash, so changing it would make a repeated
    // import treat them as new.
    EXPECT_EQ(ChatArchiveReader::stableHash("a"), 5381u * 33u + 97u);
    // Trimming covers the Unicode line separator, the no-break space and the next-line control as
    // well as ASCII blanks.
    EXPECT_EQ(ChatArchiveReader::trimmed(QString::fromUtf16(u"\u2028\u00A0 x \u0085\t")), "x");
    EXPECT_EQ(ImportError::unsafeArchive("r").errorDescription(),
              "This archive was refused because it looks unsafe (r). Nothing was imported.");
}

}  // namespace
