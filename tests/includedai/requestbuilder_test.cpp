/*
 * Checks the request builder by feeding it small conversations and comparing what comes out. The
 * helpers at the top make the messages, the limits and the character count that the tests share.
 * One table drives build(), which fits a request to an AILimits and records in a set of notes what
 * it had to shorten or leave out. Later tests cover the temperature and reply tokens, cuts between
 * grapheme clusters, buildForDevice(), which applies no size limits, and the line that shows the
 * notes to the reader. Lengths are counted in grapheme clusters, so expected sizes must be worked
 * out in those and not in UTF-16 units.
 */
#include "includedai/includedairequestbuilder.h"
#include "support/qtprinters.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

using namespace pellix::includedai;
using pellix::llm::LLMAttachment;
using pellix::llm::LLMMessage;
using pellix::llm::LLMRequest;
using Note = IncludedAIRequestNote;

namespace {

LLMMessage msg(const QString &role, const QString &content) {
    LLMMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// Takes the message by value, so the caller's copy stays without an attachment. Just the MIME type
// is filled in, and that is enough for the builder to tell an image from a PDF.
LLMMessage withAttachment(LLMMessage m, const QString &mime) {
    LLMAttachment a;
    a.mimeType = mime;
    m.attachments = std::vector<LLMAttachment>{a};
    return m;
}

// Leaves the generation settings untouched, so a test that wants a temperature or a token count
// sets r.generation afterwards.
LLMRequest request(std::optional<QString> system, std::vector<LLMMessage> messages) {
    LLMRequest r;
    r.systemPrompt = std::move(system);
    r.messages = std::move(messages);
    return r;
}

// The values go into AILimits by position: total input characters, number of messages, characters
// per message, reply tokens, body bytes. The third and the last are fixed at their default values,
// so a row can vary the other three.
AILimits limits(qint64 input, qint64 count = 64, qint64 output = 2048) { return AILimits{input, count, 32000, output, 256000}; }

// Each text is the message's own index and even indexes belong to the user, so a test can tell
// from the content which messages survived: with 70 messages, a first text of "6" means that 0 to
// 5 were dropped.
std::vector<LLMMessage> shortMessages(int n) {
    std::vector<LLMMessage> out;
    for (int i = 0; i < n; ++i) out.push_back(msg(i % 2 ? "assistant" : "user", QString::number(i)));
    return out;
}

// Counts as the limits do: an emoji with its skin tone is one character here although
// QString::size() gives four.
qsizetype chars(const QString &s) { return pellix::text::graphemeCount(s); }

// The blank line at its start belongs to the sentence. It is expected even when the message has no
// text of its own, so an empty message with an image is sent as exactly this string.
const QString imageSentence = QStringLiteral("\n\n[An image was attached but is not available to this model.]");

TEST(IncludedAIRequestBuilder, EdgeCases) {
    struct Row {
        const char *name;
        LLMRequest request;
        AILimits limits;
        std::vector<AIChatMessage> expected;  // empty: checked by `check`
        IncludedAIRequestNoteSet notes;
        // Runs in addition to the comparison with `expected`, and may be null. Rows use it where
        // writing out 64 messages would hide the point.
        std::function<void(const AIChatRequest &)> check;
    };
    // One character past the 16000 that a system prompt may have. Its neighbour row uses exactly
    // 16000, so together they pin the edge.
    const QString x16001(16001, u'x');
    std::vector<LLMMessage> seventy = shortMessages(70);
    LLMMessage tool = msg("tool", "ok");
    tool.toolName = QStringLiteral("search");
    // Has no tool name, so its header falls back to the word "tool".
    LLMMessage anonymousTool = msg("tool", "ok");
    // Empty text from the assistant: it has nothing to send, and the row that uses it expects it
    // to be left out without a note.
    LLMMessage toolCallsOnly = msg("assistant", "");
    // The rows also fix the order of the cuts. A 50000 character message is first cut to 32000,
    // then to the 4000 that a 16000 character system text leaves of a total of 20000. Three
    // messages of 25000 make 75000, so the oldest goes whole and 50000 remain, with a different
    // note from a shortened text. A system text that fills the total gives up one character, 1999
    // of 2000, so that the last message keeps at least its first.
    const std::vector<Row> rows = {
        {"empty request", request(std::nullopt, {}), AILimits::defaults(), {{"user", " "}}, {}, nullptr},
        {"blank system prompt leaves every slot to messages", request(" \n ", shortMessages(70)), AILimits::defaults(), {}, {Note::olderMessagesLeftOut},
         [](const AIChatRequest &r) {
             // The blank system prompt takes no slot, so 64 of the 70 messages fit and the first
             // kept is number 70 − 64 = 6.
             ASSERT_EQ(r.messages.size(), 64u);
             EXPECT_EQ(r.messages.front().content, u"6");
         }},
        {"system of 16001 cut to 16000", request(x16001, {msg("user", "hi")}), AILimits::defaults(),
         {{"system", QString(16000, u'x')}, {"user", "hi"}}, {Note::messageShortened}, nullptr},
        {"system of 16000 whole", request(QString(16000, u'x'), {msg("user", "hi")}), AILimits::defaults(),
         {{"system", QString(16000, u'x')}, {"user", "hi"}}, {}, nullptr},
        {"70 messages and a system prompt keep the newest 63", request("S", seventy), AILimits::defaults(), {}, {Note::olderMessagesLeftOut},
         [](const AIChatRequest &r) {
             // The system prompt counts as one of the 64, which leaves 63 places: 70 − 63 = 7 is
             // the first message kept and 69 the last.
             ASSERT_EQ(r.messages.size(), 64u);
             EXPECT_EQ(r.messages[0], (AIChatMessage{"system", "S"}));
             EXPECT_EQ(r.messages[1].content, u"7");
             EXPECT_EQ(r.messages.back().content, u"69");
         }},
        {"maxMessages 1 with a system prompt", request("S", shortMessages(3)), limits(60000, 1), {{"system", "S"}, {"user", "2"}},
         {Note::olderMessagesLeftOut}, nullptr},
        {"tool results", request(std::nullopt, {tool, anonymousTool}), AILimits::defaults(),
         {{"user", "[Tool Result: search]\nok"}, {"user", "[Tool Result: tool]\nok"}}, {}, nullptr},
        {"blank and tool-call-only messages left out", request(std::nullopt, {msg("user", "a"), toolCallsOnly, msg("user", " \n")}),
         AILimits::defaults(), {{"user", "a"}}, {}, nullptr},
        {"unknown roles speak as the person", request(std::nullopt, {msg("narrator", "n"), msg("system", "s")}), AILimits::defaults(),
         {{"user", "n"}, {"system", "s"}}, {}, nullptr},
        {"empty last message with an image", request(std::nullopt, {withAttachment(msg("user", ""), "image/png")}), AILimits::defaults(),
         {{"user", imageSentence}}, {Note::imagesNotSent}, nullptr},
        {"image sentence after the trimmed text", request(std::nullopt, {withAttachment(msg("user", " look \n"), "image/png")}),
         AILimits::defaults(), {{"user", "look" + imageSentence}}, {Note::imagesNotSent}, nullptr},
        {"a PDF alone changes nothing", request(std::nullopt, {withAttachment(msg("user", " doc "), "application/pdf")}),
         AILimits::defaults(), {{"user", " doc "}}, {}, nullptr},
        {"an image on an earlier message", request(std::nullopt, {withAttachment(msg("user", "a"), "image/png"), msg("user", "b")}),
         AILimits::defaults(), {{"user", "a"}, {"user", "b"}}, {}, nullptr},
        {"an image on the assistant's last message", request(std::nullopt, {withAttachment(msg("assistant", "a"), "image/png")}),
         AILimits::defaults(), {{"assistant", "a"}}, {}, nullptr},
        {"the MIME prefix is case-sensitive", request(std::nullopt, {withAttachment(msg("user", "a"), "Image/PNG")}),
         AILimits::defaults(), {{"user", "a"}}, {}, nullptr},
        {"a message of 40000 cut to 32000", request(std::nullopt, {msg("user", QString(40000, u'm'))}), AILimits::defaults(),
         {{"user", QString(32000, u'm')}}, {Note::messageShortened}, nullptr},
        {"cut to the message length, then to the total", request(QString(16000, u's'), {msg("user", QString(50000, u'm'))}), limits(20000),
         {{"system", QString(16000, u's')}, {"user", QString(4000, u'm')}}, {Note::messageShortened}, nullptr},
        {"three of 25000: the oldest dropped",
         request(std::nullopt, {msg("user", QString(25000, u'a')), msg("user", QString(25000, u'b')), msg("user", QString(25000, u'c'))}),
         AILimits::defaults(), {{"user", QString(25000, u'b')}, {"user", QString(25000, u'c')}}, {Note::olderMessagesLeftOut}, nullptr},
        {"system text over the total is cut to leave one character", request(QString(3000, u's'), {msg("user", "hello")}), limits(2000),
         {{"system", QString(1999, u's')}, {"user", "h"}}, {Note::messageShortened},
         nullptr},
        {"system text of exactly the total", request(QString(2000, u's'), {msg("user", "hello")}), limits(2000),
         {{"system", QString(1999, u's')}, {"user", "h"}}, {Note::messageShortened}, nullptr},
        {"a total of one leaves no room for a system text", request("sys", {msg("user", "hello")}), limits(1), {{"user", "h"}},
         {Note::messageShortened}, nullptr},
    };
    for (const Row &row : rows) {
        const auto built = IncludedAIRequestBuilder::build(row.request, row.limits);
        // An empty list means "not compared" here, so a row can't use it to demand that nothing is
        // sent. Even the empty request is expected to yield one user message holding a space.
        if (!row.expected.empty()) {
            EXPECT_EQ(built.request.messages, row.expected) << row.name;
        }
        if (row.check) row.check(built.request);
        EXPECT_EQ(built.notes, row.notes) << row.name;
        // Holds for every row, whatever else it tests: the system text and the messages together
        // stay within the input limit, and within 60000 even if a row were to set a higher one.
        qsizetype total = 0;
        for (const auto &m : built.request.messages) total += chars(m.content);
        EXPECT_LE(total, std::min<qint64>(row.limits.maxInputChars, 60000)) << row.name;
    }
}

TEST(IncludedAIRequestBuilder, TemperatureAndReplyTokens) {
    struct Row {
        std::optional<double> temperature;
        std::optional<qint64> maxTokens;
        // False leaves the generation settings off the request altogether, which must give the
        // same defaults as settings whose members are unset.
        bool settings;
        AILimits limits;
        std::optional<double> sentTemperature;
        int sentTokens;
    };
    // Temperatures are held to 0 to 2, and NaN, which no comparison would catch, becomes 0.
    // Without a token count 1024 is sent; a given count is raised to at least 1 and lowered to the
    // limit's reply tokens, so 5000 becomes 2048, and 1500 under a limit of 500 becomes 500.
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, false, AILimits::defaults(), std::nullopt, 1024},
        {3.5, std::nullopt, true, AILimits::defaults(), 2.0, 1024},
        {-1, std::nullopt, true, AILimits::defaults(), 0.0, 1024},
        {std::nan(""), std::nullopt, true, AILimits::defaults(), 0.0, 1024},
        {0.7, 0, true, AILimits::defaults(), 0.7, 1},
        {std::nullopt, 5000, true, AILimits::defaults(), std::nullopt, 2048},
        {std::nullopt, 1500, true, limits(60000, 64, 500), std::nullopt, 500},
        {std::nullopt, -4, true, AILimits::defaults(), std::nullopt, 1},
    };
    for (const Row &row : rows) {
        LLMRequest r = request(std::nullopt, {msg("user", "q")});
        if (row.settings) r.generation = pellix::llm::GenerationParams{row.temperature, std::nullopt, row.maxTokens, std::nullopt};
        const auto built = IncludedAIRequestBuilder::build(r, row.limits);
        // Exact comparison of doubles is fine here, since a value is either passed through
        // unchanged or replaced by 0 or 2.
        EXPECT_EQ(built.request.temperature, row.sentTemperature);
        EXPECT_EQ(built.request.maxTokens, row.sentTokens);
    }
}

TEST(IncludedAIRequestBuilder, CutsNeverSplitAGraphemeCluster) {
    const QString thumb = QStringLiteral("👍🏽");                // emoji with a skin-tone modifier
    const QString accented = QStringLiteral("e\u0301\u0323");  // e with two combining marks
    const QString family = QStringLiteral("👨‍👩‍👧");
    // The three kinds differ in their length in code units, so a cut made by units or code points
    // would miss the expected place.
    const QString text = (thumb + accented + family).repeated(15000);  // 45000 clusters
    const auto built = IncludedAIRequestBuilder::build(request(std::nullopt, {msg("user", text)}), AILimits::defaults());
    const QString &sent = built.request.messages.at(0).content;
    EXPECT_EQ(chars(sent), 32000);
    // The cut text has to be a plain prefix: nothing is appended to show that it was shortened.
    EXPECT_TRUE(text.startsWith(sent));
    // 32000 = 3 × 10666 + 2, hence the accented letter, whose two combining marks must both still
    // be there.
    EXPECT_TRUE(sent.endsWith(accented));  // cluster 32000 is the second of a triple
    EXPECT_EQ(built.notes, IncludedAIRequestNoteSet{Note::messageShortened});

    // Ten thumbs use 10 of the 13 characters, so three whole families are left for the message.
    const auto totalCut = IncludedAIRequestBuilder::build(request(thumb.repeated(10), {msg("user", family.repeated(50))}), limits(13));
    EXPECT_EQ(totalCut.request.messages.at(1).content, family.repeated(3));
    // The system text alone passes the total of 8. It is cut to 7 so that the message "a" keeps
    // the last place.
    const auto systemCut = IncludedAIRequestBuilder::build(request(accented.repeated(20), {msg("user", "a")}), limits(8));
    EXPECT_EQ(systemCut.request.messages.at(0).content, accented.repeated(7));
}

// Every size here is past a limit that build() would apply: 20000 characters of system text, 71
// messages, 40000 characters in the last one. All of it must come through, and the image is the
// one thing noted.
TEST(IncludedAIRequestBuilder, ForTheDevice) {
    LLMRequest r = request(QString(20000, u's'), shortMessages(70));
    r.messages.push_back(withAttachment(msg("user", QString(40000, u'x')), "image/jpeg"));
    r.generation = pellix::llm::GenerationParams{9.0, std::nullopt, 99999, std::nullopt};
    const auto device = IncludedAIRequestBuilder::buildForDevice(r);
    EXPECT_EQ(device.system, QString(20000, u's'));
    EXPECT_EQ(device.messages.size(), 71u);
    EXPECT_EQ(device.messages.back().content, QString(40000, u'x') + imageSentence);
    EXPECT_EQ(device.notes, IncludedAIRequestNoteSet{Note::imagesNotSent});
    // The range of 0 to 2 still holds for the device, while the token count below passes through
    // with no upper limit.
    EXPECT_EQ(device.temperature, 2.0);
    EXPECT_EQ(device.maxTokens, 99999);

    const auto empty = IncludedAIRequestBuilder::buildForDevice(request(" ", {}));
    // A blank system prompt becomes no value, not an empty string. Unlike build(), this path adds
    // no placeholder message and no default of 1024 tokens.
    EXPECT_FALSE(empty.system);
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_FALSE(empty.maxTokens);
}

TEST(IncludedAIRequestBuilder, NotesAndTheirLine) {
    // Walks allCases(), so a newly listed note is checked for a raw value that reads back to
    // itself.
    for (const auto note : IncludedAIRequestNotes::allCases())
        EXPECT_EQ(IncludedAIRequestNotes::fromRawValue(IncludedAIRequestNotes::rawValue(note)), note);
    EXPECT_FALSE(IncludedAIRequestNotes::fromRawValue("ImagesNotSent"));
    // With no notes there is no line at all, so a caller can tell "nothing to show" from an empty
    // text.
    EXPECT_FALSE(IncludedAIRequestBuilder::noteLine({}, IncludedAIRequestBuilder::noteText));
    // The notes are given with the image first but come out with the older messages first: the
    // order doesn't depend on how the caller lists them. Each stands between asterisks on its own
    // line, and the blank line at the end sets them off from the reply.
    EXPECT_EQ(IncludedAIRequestBuilder::noteLine({Note::imagesNotSent, Note::olderMessagesLeftOut}, IncludedAIRequestBuilder::noteText),
              QStringLiteral("*Older messages were left out of this request to fit Pellix Included's size limit.*\n"
                             "*Pellix Included reads text only, so the image was not sent and this reply cannot see it.*\n\n"));
    // The wording comes from the function passed in; noteLine() adds just the asterisks and the
    // line breaks.
    EXPECT_EQ(IncludedAIRequestBuilder::noteLine({Note::messageShortened}, [](Note) { return QStringLiteral("t"); }), u"*t*\n\n");
}

}  // namespace
