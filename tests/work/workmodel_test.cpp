/*
 * Checks the model side of Work Mode without a network: a scripted client plays back stream
 * events, and the tests look at the action, failure or request that LLMWorkModel makes of them.
 * Plan text goes through parsePlan, streamed replies through nextAction, and the run's trace
 * through buildRequest. The last two tests cover the tool schemas and the note an approval card
 * shows when it leaves something out.
 */
#include "support/qtprinters.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"
#include "work/worklimits.h"
#include "work/workmodel.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::work;
using pellix::test::ScriptedLLMClient;

namespace {

// Puts the given calls into one stream event. Several calls in one event are separate calls, while
// single calls in successive events are pieces that the model joins.
llm::LLMEvent calls(std::vector<llm::LLMToolCall> c) {
    llm::LLMEvent e;
    e.extra().toolCalls = std::move(c);
    return e;
}

// Runs one whole turn: the events are followed by a stop, so the reply ends and await() returns. A
// reply that the model refuses would surface here as an exception.
WorkAction actionOf(std::vector<llm::LLMEvent> events) {
    auto client = std::make_shared<ScriptedLLMClient>();
    events.push_back(ScriptedLLMClient::stop());
    client->replies.push_back({events, nullptr, false});
    LLMWorkModel model(QStringLiteral("p"), QStringLiteral("m"), client, QStringLiteral("key"), QString());
    return pellix::test::await(model.nextAction(QStringLiteral("g"), {}, {QStringLiteral("A")}, {}, {}));
}

bool isUUID(const QString &s) {
    // A shape check that is enough to tell a generated id from an empty or passed-through one: 36
    // characters, no lowercase letters and a dash after the first eight.
    return s.size() == 36 && s == s.toUpper() && s[8] == u'-';
}

TEST(WorkPlanParsing, MarkersHeadingsCutsAndBounds) {
    struct Case {
        QString text;
        QStringList steps;
    };
    QString many;
    // Twenty-five numbered lines, of which the parser must keep the first twenty, so s21 to s25
    // are dropped without an error.
    for (int i = 1; i <= 25; ++i) many += QString::number(i) + QStringLiteral(". s") + QString::number(i) + u'\n';
    QStringList twenty;
    for (int i = 1; i <= 20; ++i) twenty << QStringLiteral("s") + QString::number(i);
    // Plan: is dropped as an opening heading, but Then this: and Last: end in a colon too and
    // stay, because they come after a first step. The line breaks include CRLF and U+2028. A
    // marker with no text after it, such as 3., yields no step, tabs inside a step become spaces,
    // and 400 characters are cut to 300.
    const std::vector<Case> cases{
        {QStringLiteral("Plan:\n1. Read the README\r\n2) Update the title\u2028- Check links"),
         {QStringLiteral("Read the README"), QStringLiteral("Update the title"), QStringLiteral("Check links")}},
        {QStringLiteral("\u2022 First\nThen this:\n3. Last:"), {QStringLiteral("First"), QStringLiteral("Then this:"), QStringLiteral("Last:")}},
        {many, twenty},
        {QStringLiteral("3.\n \t \n\n"), {}},
        {QStringLiteral("\u00a0* \tspaced\tout\u3000"), {QStringLiteral("spaced out")}},
        {QStringLiteral("1. ") + QString(400, u'x'), {QString(300, u'x')}},
    };
    for (const auto &c : cases) EXPECT_EQ(LLMWorkModel::parsePlan(c.text), c.steps) << c.text.toStdString();
}

TEST(WorkReplyAction, ToolCallsTextAndTheirGaps) {
    using A = WorkAction;
    EXPECT_EQ(actionOf({ScriptedLLMClient::text(QStringLiteral("\n  All done. \u2029"))}), A::finish(QStringLiteral("All done.")));
    // A reply with neither text nor calls still finishes the run, with a fixed sentence in place
    // of the summary.
    EXPECT_EQ(actionOf({}), A::finish(WorkModelCopy::noSummary));
    // One call streamed in three pieces: the name, then the arguments in two parts.
    EXPECT_EQ(actionOf({calls({{QStringLiteral("c9"), QStringLiteral("work_read"), {}}}),
                        calls({{{}, QStringLiteral("_file"), QStringLiteral("{\"path\":")}}),
                        calls({{{}, {}, QStringLiteral("\"A/x\"}")}}), ScriptedLLMClient::text(QStringLiteral(" Reading. "))}),
              A::tool(QStringLiteral("c9"), WorkTools::readFile, QStringLiteral("{\"path\":\"A/x\"}"), QStringLiteral("Reading.")));
    // Two calls: only the first; an empty first name passes to the second.
    EXPECT_EQ(actionOf({calls({{QStringLiteral("1"), WorkTools::listDir, QStringLiteral("{}")},
                               {QStringLiteral("2"), WorkTools::search, QStringLiteral("{}")}})}),
              A::tool(QStringLiteral("1"), WorkTools::listDir, QStringLiteral("{}"), std::nullopt));
    EXPECT_EQ(actionOf({calls({{QStringLiteral("1"), {}, QStringLiteral("{}")},
                               {QStringLiteral("2"), WorkTools::search, QStringLiteral("{\"query\":\"q\"}")}})}),
              A::tool(QStringLiteral("2"), WorkTools::search, QStringLiteral("{\"query\":\"q\"}"), std::nullopt));
    // Neither an id nor arguments were streamed. The action still needs both, since the id ties a
    // result to its call and the arguments are parsed as JSON, so a fresh id and an empty object
    // are filled in.
    const A filled = actionOf({calls({{{}, WorkTools::listDir, {}}})});
    EXPECT_TRUE(isUUID(filled.id)) << filled.id.toStdString();
    EXPECT_EQ(filled.argsJSON, QStringLiteral("{}"));
}

TEST(WorkReplyAction, AReplyPastItsCapFailsAndAFailureNoticeIsNoSummary) {
    // A stream that never ends: the cap ends it.
    auto client = std::make_shared<ScriptedLLMClient>();
    // The last flag keeps the stream open after its scripted events, so the test can push more
    // through client->held.
    client->replies.push_back({{}, nullptr, true});
    LLMWorkModel model(QStringLiteral("p"), QStringLiteral("m"), client, {}, {});
    auto task = model.nextAction(QStringLiteral("g"), {}, {}, {}, {});
    // The request is made asynchronously. Indexing held before the client has registered the
    // stream would read past its end.
    ASSERT_TRUE(pellix::test::runUntil([&] { return client->held.size() == 1; }));
    const QString chunk(1024, u'x');
    // 300 chunks of 1,024 characters make 307,200 characters of text, which is past the cap on a
    // reply's text although no stop has arrived.
    for (int i = 0; i < 300; ++i) client->held[0].send(ScriptedLLMClient::text(chunk));
    try {
        pellix::test::await(std::move(task));
        ADD_FAILURE() << "an endless reply must fail";
    } catch (const WorkModelFailure &f) {
        EXPECT_EQ(f.message(), QStringLiteral("The assistant's reply was too long."));
    }
    EXPECT_FALSE(client->held[0].send(ScriptedLLMClient::text(chunk))) << "the reply stream was dropped";
    // The transport is asked to cut the reply off at a few MiB, not at its own 256 MiB.
    ASSERT_EQ(client->requests.size(), 1u);
    EXPECT_EQ(client->requests[0].maxReplyBytes, WorkModelLimits::replyBytes);
    EXPECT_LE(WorkModelLimits::replyBytes, 16 * 1024 * 1024);

    // The same for one call's arguments.
    client->replies.push_back({{}, nullptr, true});
    auto second = model.nextAction(QStringLiteral("g"), {}, {}, {}, {});
    ASSERT_TRUE(pellix::test::runUntil([&] { return client->held.size() == 2; }));
    client->held[1].send(calls({{QStringLiteral("c"), WorkTools::writeFile, QStringLiteral("{\"content\":\"")}}));
    const QString big(512 * 1024, u'y');
    // Nine pieces of 524,288 characters make about 4.7 million characters of arguments for one
    // call. They count towards a cap even though the reply holds no text.
    for (int i = 0; i < 9; ++i) client->held[1].send(calls({{{}, {}, big}}));
    EXPECT_THROW(pellix::test::await(std::move(second)), WorkModelFailure);

    // The text looks like any other reply; the flag alone marks it as written by the client.
    // Without that check the run would finish with a connection error as its summary.
    llm::LLMEvent notice = ScriptedLLMClient::text(QStringLiteral("Could not connect to the server."));
    notice.isFailureNotice = true;
    client->replies.push_back({{notice, ScriptedLLMClient::stop()}, nullptr, false});
    try {
        pellix::test::await(model.nextAction(QStringLiteral("g"), {}, {}, {}, {}));
        ADD_FAILURE() << "a failure the client wrote is not the model's summary";
    } catch (const WorkModelFailure &f) {
        EXPECT_EQ(f.message(), QStringLiteral("Could not connect to the server."));
    }
}

TEST(WorkRequest, TheTraceReplaysAsToolTurnsWithEarlierResultsShortened) {
    // The same guard goes into buildRequest and into the expected strings below, so fenced results
    // can be compared character for character.
    const PromptGuard guard{QStringLiteral("0123456789abcdef0123456789abcdef"), 60000};
    const QString longResult = QString(3500, u'r');
    std::vector<WorkTraceItem> trace;
    // Steps 5 to 1 are added in reverse. The loop below expects step n at messages 2n-1 and 2n, so
    // buildRequest has to put them in order by number and not by position in the trace.
    for (int n = 5; n >= 1; --n) trace.push_back({n, WorkTools::readFile, QStringLiteral("{}"), std::nullopt, longResult, std::nullopt});
    // Step 6 carries both a long result and a message. The message must win, and it goes out as it
    // is, without the guard's fence.
    trace.push_back({6, WorkTools::writeFile, QStringLiteral("{\"path\":\"A/x\"}"), QStringLiteral("why"), longResult,
                     QStringLiteral("{\"error\": \"declined\"}")});
    // Step 7 has no outcome yet. It still gets a tool result, marked pending, so that each call in
    // the replay is followed by an answer.
    trace.push_back({7, WorkTools::listDir, QStringLiteral("{}"), std::nullopt, std::nullopt, std::nullopt});
    const auto r = LLMWorkModel::buildRequest(QStringLiteral("goal"), {QStringLiteral("one"), QStringLiteral("two")},
                                              {QStringLiteral("A"), QStringLiteral("B")}, trace, QStringLiteral("m"), QString(), guard);
    EXPECT_TRUE(r.systemPrompt->startsWith(QStringLiteral("You are a careful assistant")));
    EXPECT_TRUE(r.systemPrompt->contains(QStringLiteral("Folder is one of: A, B. You cannot")));
    EXPECT_FALSE(r.systemPrompt->startsWith(QStringLiteral("\n")));
    EXPECT_TRUE(r.systemPrompt->endsWith(guard.preamble()));
    EXPECT_EQ(r.messages[0].content, QStringLiteral("Goal:\ngoal\n\nThe plan the user saw and agreed to:\n1. one\n2. two"));
    // One message for the goal and plan, then a call and a result for each of the seven steps: 1 +
    // 2 * 7 = 15.
    ASSERT_EQ(r.messages.size(), 15u);
    for (int n = 1; n <= 7; ++n) {
        const auto &call = r.messages[2 * n - 1];
        const auto &result = r.messages[2 * n];
        EXPECT_EQ(call.role, QStringLiteral("assistant"));
        ASSERT_TRUE(call.toolCalls && call.toolCalls->size() == 1);
        EXPECT_EQ(call.toolCalls->at(0).id, QStringLiteral("step-") + QString::number(n));
        EXPECT_EQ(result.toolCallId, QStringLiteral("step-") + QString::number(n));
        const bool shortened = result.content.contains(QStringLiteral("\n[earlier result shortened]"));
        // The results of steps 1 to 4 are 3,500 characters long and get cut. Step 5 is just as
        // long but recent, so message 10 holds it in full.
        EXPECT_EQ(shortened, n <= 4) << n;  // steps 5 to 7 are the recent ones
    }
    EXPECT_EQ(r.messages[10].content, guard.wrapToolResult(WorkTools::readFile, longResult));
    EXPECT_EQ(r.messages[11].content, QStringLiteral("why"));
    EXPECT_EQ(r.messages[12].content, QStringLiteral("{\"error\": \"declined\"}")) << "the message, unfenced";
    EXPECT_EQ(r.messages[12].toolName, WorkTools::writeFile);
    EXPECT_EQ(r.messages[14].content, QStringLiteral("{\"status\": \"pending\"}"));
    ASSERT_TRUE(r.tools);
    EXPECT_EQ(r.tools->size(), 7u);
    EXPECT_FALSE(r.generation);
    EXPECT_FALSE(r.promptCache);

    const auto withPrompt = LLMWorkModel::buildRequest(QStringLiteral("g"), {}, {QStringLiteral("A")}, {}, QStringLiteral("m"),
                                                       QStringLiteral("Be brief."), guard);
    // A custom prompt goes before the built-in one with a blank line between them. With an empty
    // prompt, as above, that blank line must be missing too.
    EXPECT_TRUE(withPrompt.systemPrompt->startsWith(QStringLiteral("Be brief.\n\nYou are a careful")));
    EXPECT_TRUE(withPrompt.messages[0].content.endsWith(QStringLiteral("agreed to:\n")));
}

TEST(WorkToolSchemas, SevenToolsWithTheirParameterTypes) {
    const auto tools = WorkToolDefinitions::all();
    QStringList names;
    for (const auto &t : tools) names << t.function.name;
    // The order counts as well as the names: the checks below pick tools by index, so a reordered
    // list would make them look at another tool's schema.
    EXPECT_EQ(names, WorkTools::all());
    const auto &edit = *tools[4].function.parameters;
    EXPECT_EQ(edit["properties"]["all"]["type"], "boolean");
    EXPECT_EQ(edit["properties"]["find"]["type"], "string");
    // The all flag has a type but is not required, so an edit that leaves it out is still valid.
    EXPECT_EQ(edit["required"], (llm::AnyValue{"path", "find", "replace"}));
    EXPECT_EQ((*tools[1].function.parameters)["properties"]["offset"]["type"], "integer");
    EXPECT_TRUE((*tools[0].function.parameters)["required"].empty());
}

TEST(WorkApprovalTruncationNote, LongContentLongEditsAndEveryMatch) {
    const auto write = [](int n) {
        return QStringLiteral("{\"content\":\"") + QString(n, u'a') + QStringLiteral("\"}");
    };
    // 440 characters still fit on the card and need no note; 441 is the first length that does.
    EXPECT_FALSE(WorkApprovalTruncation::note(WorkTools::writeFile, write(440)));
    EXPECT_EQ(WorkApprovalTruncation::note(WorkTools::writeFile, write(441)),
              QStringLiteral("The card shows only the first part. The whole file (441 bytes) is written when you approve, so "
                             "read the file name and size, not just the start."));
    EXPECT_EQ(WorkApprovalTruncation::note(WorkTools::editFile, QStringLiteral("{\"find\":\"a\",\"replace\":\"b\",\"all\":true}")),
              QStringLiteral("Every match in the file is replaced, not just the first."));
    // When both reasons apply, the two sentences are joined, the one about length first. A find
    // text of 201 characters is enough to count as long.
    EXPECT_EQ(WorkApprovalTruncation::note(WorkTools::editFile,
                                           QStringLiteral("{\"find\":\"") + QString(201, u'f') + QStringLiteral("\",\"all\":true}")),
              QStringLiteral("The find or replace text is longer than the card shows. Every match in the file is replaced, not "
                             "just the first."));
    EXPECT_FALSE(WorkApprovalTruncation::note(WorkTools::readFile, write(900)));
    EXPECT_FALSE(WorkApprovalTruncation::note(WorkTools::writeFile, QStringLiteral("not json")));
    // Read as the tool reads them: a doubled key is refused there, so the card warns of nothing
    // that would never be written.
    EXPECT_FALSE(WorkApprovalTruncation::note(WorkTools::writeFile, QStringLiteral("{\"content\":\"short\",\"content\":\"") +
                                                                        QString(900, u'a') + QStringLiteral("\"}")));
    // Here all is a string and not a boolean, so the arguments do not fit the schema and no
    // warning about every match is given.
    EXPECT_FALSE(WorkApprovalTruncation::note(WorkTools::editFile, QStringLiteral("{\"find\":\"a\",\"all\":\"true\"}")));
}

}  // namespace
