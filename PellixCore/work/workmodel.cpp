/*
 * Turns a goal and the recorded steps into chat requests, and the streamed replies into a plan or
 * a next action. Both entry points build a request with a fresh guard, pass it through the
 * optional gate, collect the stream into one reply and interpret that. No conversation is kept
 * between calls: each next-step request is rebuilt from the trace, so the caller must hand over
 * the steps so far each time. The tool definitions offered to the model and the warning for
 * approval cards are also built here.
 */
#include "work/workmodel.h"

#include "network/urlerror.h"
#include "text/textutil.h"
#include "work/worklimits.h"
#include "work/worktext.h"
#include "work/worktoolarguments.h"

#include <QRegularExpression>

#include <map>

namespace pellix::work {

namespace {

constexpr qsizetype kPlanListingChars = 6000;
// Applies to the results of steps older than the last kRecentSteps; the recent ones go to the
// guard unshortened.
constexpr qsizetype kEarlierResultChars = 3000;
constexpr int kToolResultLimit = 60000;
constexpr int kRecentSteps = 3;

// Two sentences of this text are relied on by action(): one tool per turn, because it takes only
// the first named call, and plain text ending the run, because a reply without a call becomes the
// summary. Changing either side alone would make the model's behaviour and its reading drift
// apart.
QString baseInstruction(const QStringList &folderNames) {
    return QStringLiteral(
               "You are a careful assistant that works on files in folders the user chose. You act by calling exactly "
               "ONE tool per turn and you will see its result before you choose the next step. Paths look like "
               "Folder/sub/file.txt where Folder is one of: ") +
           folderNames.join(QStringLiteral(", ")) +
           QStringLiteral(
               ". You cannot run commands, open links or reach the internet, and you cannot use any path outside those "
               "folders. Reading is automatic. Writing, editing, moving and deleting files each need the user's "
               "approval, so do only what the goal needs and keep changes small. Never touch files that hold secrets. "
               "When the goal is done, or cannot be done with these tools, reply in plain text with a short summary of "
               "what you did; that ends the run. Do not ask the user questions: nobody is watching every step.");
}

// Added to the plan request only. If it were also in the step requests, the model would be told
// not to call tools while tools are offered.
const QString &planInstruction() {
    static const QString text = QStringLiteral(
        "Right now write the PLAN only: 3 to 8 short numbered steps saying what you will look at and what you expect "
        "to change. No tool calls yet.");
    return text;
}

// Empty parts are dropped first, so a missing system prompt leaves no blank gap at the top. The
// guard's preamble is appended in every case, since the wrapped blocks in the messages come from
// the same guard.
QString systemText(const QStringList &parts, const PromptGuard &guard) {
    QStringList kept;
    for (const auto &p : parts)
        if (!p.isEmpty()) kept << p;
    return kept.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + guard.preamble();
}

// Tab is named apart because Unicode files it under control characters, not under space
// separators. Line breaks don't count as blank here.
bool isBlank(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }
bool isBlankOrBreak(char32_t c) {
    return isBlank(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Works on whole scalars, so a character stored as a surrogate pair is tested once and never
// split. If everything is dropped, the two ends meet and the result is empty.
QString trimmed(const QString &s, bool (*drop)(char32_t)) {
    const auto scalars = s.toUcs4();
    qsizetype b = 0, e = scalars.size();
    while (b < e && drop(scalars[b])) ++b;
    while (e > b && drop(scalars[e - 1])) --e;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()) + b, e - b);
}

// Called once per request, so the preamble and all wrapped blocks of one request share a boundary.
PromptGuard newGuard() { return PromptGuard{PromptGuard::makeBoundary(), kToolResultLimit}; }

// The JSON type follows from the parameter's name: "all" is a boolean, "offset" an integer and the
// rest strings. A new parameter of another type needs its own case here, or the model is told to
// send a string.
llm::AnyValue parameters(const std::vector<std::pair<const char *, const char *>> &params,
                         const std::vector<const char *> &required) {
    llm::AnyValue properties = llm::AnyValue::object();
    for (const auto &[name, description] : params) {
        const std::string n = name;
        const char *type = n == "all" ? "boolean" : (n == "offset" ? "integer" : "string");
        properties[n] = llm::AnyValue{{"type", type}, {"description", description}};
    }
    llm::AnyValue req = llm::AnyValue::array();
    for (const char *r : required) req.push_back(r);
    return llm::AnyValue{{"type", "object"}, {"properties", properties}, {"required", req}};
}

llm::LLMTool tool(const QString &name, const char *description,
                  const std::vector<std::pair<const char *, const char *>> &params,
                  const std::vector<const char *> &required) {
    llm::LLMTool t;
    t.function.name = name;
    t.function.description = QString::fromUtf8(description);
    t.function.parameters = parameters(params, required);
    return t;
}

// The caps are in bytes while QString::size() counts UTF-16 units: "é" is one unit but two bytes.
std::int64_t utf8Bytes(const QString &s) { return s.toUtf8().size(); }

}  // namespace

LLMWorkModel::LLMWorkModel(QString providerId, QString model, std::shared_ptr<llm::LLMClient> client, QString apiKey,
                           QString systemPrompt, Gate gate)
    : m_providerId(std::move(providerId)),
      m_model(std::move(model)),
      m_client(std::move(client)),
      m_apiKey(std::move(apiKey)),
      m_systemPrompt(std::move(systemPrompt)),
      m_gate(std::move(gate)) {}

// The listing is wrapped as untrusted because file names are not the user's words, while the goal
// goes in as it is. No tools are set on this request, in line with the plan instruction.
llm::LLMRequest LLMWorkModel::buildPlanRequest(const QString &goal, const QStringList &folderNames,
                                               const QString &rootListing, const QString &model,
                                               const QString &systemPrompt, const PromptGuard &guardRail) {
    llm::LLMRequest r;
    r.systemPrompt = systemText({systemPrompt, baseInstruction(folderNames), planInstruction()}, guardRail);
    llm::LLMMessage user;
    user.role = QStringLiteral("user");
    user.content = QStringLiteral("Goal:\n") + goal + QStringLiteral("\n\nTop of the folders (names only):\n") +
                   guardRail.wrap(rootListing, UntrustedKind::file(), QStringLiteral("folder listing"), kPlanListingChars);
    r.messages.push_back(std::move(user));
    r.model = model;
    r.stream = true;
    return r;
}

// Replays the run as a conversation: goal and plan first, then for each step an assistant message
// with the call and a tool message with its outcome. The plan is numbered from 1, matching the
// bare steps that parsePlan returns without their own markers.
llm::LLMRequest LLMWorkModel::buildRequest(const QString &goal, const QStringList &plan, const QStringList &folderNames,
                                           const std::vector<WorkTraceItem> &trace, const QString &model,
                                           const QString &systemPrompt, const PromptGuard &guardRail) {
    llm::LLMRequest r;
    r.systemPrompt = systemText({systemPrompt, baseInstruction(folderNames)}, guardRail);
    QStringList numbered;
    for (qsizetype i = 0; i < plan.size(); ++i) numbered << QString::number(i + 1) + QStringLiteral(". ") + plan[i];
    llm::LLMMessage first;
    first.role = QStringLiteral("user");
    first.content =
        QStringLiteral("Goal:\n") + goal + QStringLiteral("\n\nThe plan the user saw and agreed to:\n") + numbered.join(u'\n');
    r.messages.push_back(std::move(first));

    std::vector<WorkTraceItem> sorted = trace;
    // The model must see the steps in the order of their numbers, whatever order the trace came
    // in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.n < b.n; });
    std::vector<std::int64_t> recent;
    // Comparing sizes before subtracting keeps the unsigned index from wrapping. With 5 steps it
    // starts at index 2 and takes the last three; with 2 steps it starts at 0 and takes both.
    for (size_t i = sorted.size() > kRecentSteps ? sorted.size() - kRecentSteps : 0; i < sorted.size(); ++i)
        recent.push_back(sorted[i].n);
    for (const auto &item : sorted) {
        // Ties the call to its result in the two messages below. It is derived from the step
        // number because the trace doesn't carry the model's own call id, so step numbers must be
        // distinct.
        const QString callId = QStringLiteral("step-") + QString::number(item.n);
        llm::LLMMessage assistant;
        assistant.role = QStringLiteral("assistant");
        assistant.content = item.note.value_or(QString());
        assistant.toolCalls = std::vector<llm::LLMToolCall>{{callId, item.tool, item.argsJSON}};
        r.messages.push_back(std::move(assistant));

        llm::LLMMessage result;
        result.role = QStringLiteral("tool");
        result.toolCallId = callId;
        result.toolName = item.tool;
        // The app's message wins even if a result is recorded. It is sent without the guard's
        // wrapping, so text from files or from the model must not be put in it.
        if (item.appMessage) {
            result.content = *item.appMessage;
        } else if (item.resultJSON) {
            QString body = *item.resultJSON;
            const bool isRecent = std::find(recent.begin(), recent.end(), item.n) != recent.end();
            // Cuts at the limit and one past it differ only if the body is longer than the limit:
            // 3000 characters stay whole, 3001 are shortened and marked. The marker goes in before
            // wrapping, so it stays next to the text it describes.
            if (!isRecent && WorkText::cut(body, kEarlierResultChars + 1) != WorkText::cut(body, kEarlierResultChars))
                body = WorkText::cut(body, kEarlierResultChars) + QStringLiteral("\n[earlier result shortened]");
            result.content = guardRail.wrapToolResult(item.tool, body);
        } else {
            // Chat APIs commonly reject a tool call that has no answer, so a step without an
            // outcome still gets one.
            result.content = QStringLiteral("{\"status\": \"pending\"}");
        }
        r.messages.push_back(std::move(result));
    }
    r.model = model;
    r.stream = true;
    r.tools = WorkToolDefinitions::all();
    return r;
}

// Fragments of calls are gathered in a table while the text grows in the reply. The caps are
// tested as each piece arrives, so an endless stream fails early instead of at its end. The stream
// and stop token are taken by value, which keeps them alive in the coroutine across its
// suspensions.
QCoro::Task<LLMWorkModel::Reply> LLMWorkModel::collect(async::AsyncStream<llm::LLMEvent> stream, std::stop_token stop) {
    Reply reply;
    std::int64_t textBytes = 0;
    std::map<qint64, llm::LLMToolCall> table;
    std::map<qint64, std::int64_t> callBytes;
    QString failureNotice;
    while (true) {
        auto next = stream.next(stop);
        std::optional<llm::LLMEvent> event;
        bool cutOff = false;
        try {
            event = co_await std::move(next);
        } catch (const network::URLError &e) {
            // The transport's cap on the reply: the same failure as the limits below.
            if (e.cause() != network::URLErrorCause::bodyTooLarge && e.cause() != network::URLErrorCause::lineTooLong) throw;
            cutOff = true;
        }
        if (cutOff) throw WorkModelFailure(WorkModelCopy::tooLong);
        // Tested before the missing event below: a stream that ends because of the stop would
        // otherwise pass for a finished reply.
        if (stop.stop_requested()) throw WorkModelCancelled();
        if (!event) break;
        if (const auto &calls = event->toolCalls()) {
            for (size_t i = 0; i < calls->size(); ++i) {
                const auto &call = (*calls)[i];
                // A call's position in the event's list is its key, so later fragments at that
                // position extend the same call. The ordered map then yields the calls by
                // position.
                const auto key = qint64(i);
                auto found = table.find(key);
                if (found == table.end()) {
                    table.emplace(key, call);
                } else {
                    // The first non-empty id is kept, while name and arguments are appended:
                    // fragments {"path": and "A/b.txt"} become {"path":"A/b.txt"}. One fragment of
                    // arguments need not be valid JSON.
                    if (found->second.id.isEmpty()) found->second.id = call.id;
                    found->second.name += call.name;
                    found->second.arguments += call.arguments;
                }
                // The total is kept per call and includes the name, so two calls may each come up
                // to the limit; exactly the limit still passes.
                callBytes[key] += utf8Bytes(call.name) + utf8Bytes(call.arguments);
                if (callBytes[key] > WorkModelLimits::callBytes) throw WorkModelFailure(WorkModelCopy::tooLong);
            }
        }
        if (!event->tokenDelta.isEmpty()) {
            textBytes += utf8Bytes(event->tokenDelta);
            if (textBytes > WorkModelLimits::replyTextBytes) throw WorkModelFailure(WorkModelCopy::tooLong);
            // A failure the client wrote as reply text is no answer of the model's.
            (event->isFailureNotice ? failureNotice : reply.text) += event->tokenDelta;
        }
        // Comes after the event's text and calls were taken in, so content carried by the stopping
        // event counts too.
        if (event->isStop) break;
    }
    // A failure notice overrides everything else: text or calls received before it are discarded,
    // so a half-finished call is never acted on.
    if (!failureNotice.isEmpty()) throw WorkModelFailure(failureNotice);
    for (auto &[key, call] : table) reply.calls.push_back(std::move(call));
    co_return reply;
}

QCoro::Task<LLMWorkModel::Reply> LLMWorkModel::call(llm::LLMRequest request, std::stop_token stop) {
    // Holds the gate's turn until this coroutine ends. Releasing it after the request is sent
    // would let the turn go while the reply is still streaming.
    std::shared_ptr<void> turn;
    if (m_gate) {
        auto gate = m_gate(m_providerId, stop);
        turn = co_await std::move(gate);
    }
    // Waiting for the turn can take a while, so a stop that came meanwhile is honoured before any
    // request goes out.
    if (stop.stop_requested()) throw WorkModelCancelled();
    // When the transport hits this cap it raises a URLError, which collect() turns into the "too
    // long" failure.
    request.maxReplyBytes = WorkModelLimits::replyBytes;
    auto events = m_client->stream(request, m_apiKey);
    auto reading = collect(std::move(events), stop);
    Reply reply = co_await std::move(reading);
    co_return reply;
}

// Only the reply's text is used; a tool call the model makes at this point is ignored. The result
// may be an empty list.
QCoro::Task<QStringList> LLMWorkModel::makePlan(QString goal, QStringList folderNames, QString rootListing,
                                                std::stop_token stop) {
    auto calling = call(buildPlanRequest(goal, folderNames, rootListing, m_model, m_systemPrompt, newGuard()), stop);
    const Reply reply = co_await std::move(calling);
    co_return parsePlan(reply.text);
}

QCoro::Task<WorkAction> LLMWorkModel::nextAction(QString goal, QStringList plan, QStringList folderNames,
                                                 std::vector<WorkTraceItem> trace, std::stop_token stop) {
    auto calling = call(buildRequest(goal, plan, folderNames, trace, m_model, m_systemPrompt, newGuard()), stop);
    const Reply reply = co_await std::move(calling);
    co_return action(reply);
}

// Takes one step per line, without its number or bullet: "1. Read notes" and "- Read notes" both
// give "Read notes". Returns an empty list when no line is usable.
QStringList LLMWorkModel::parsePlan(const QString &text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    static const QRegularExpression marker(QStringLiteral("^(\\d+[\\.\\)]|[-*\u2022])\\s*"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QStringList steps;
    for (const QString &piece : text.split(breaks, Qt::SkipEmptyParts)) {
        QString lineText = trimmed(piece, isBlank);
        if (lineText.isEmpty()) continue;
        const auto m = marker.match(lineText);
        // An unmarked line ending in a colon is skipped as an introduction, but only before the
        // first step: "Here is the plan:" at the top goes, while the same line after a step is
        // kept as a step.
        if (m.hasMatch()) lineText = lineText.mid(m.capturedLength());
        else if (steps.isEmpty() && lineText.endsWith(u':')) continue;
        const QString step = WorkText::line(lineText, WorkLimits::planLineChars);
        if (!step.isEmpty()) steps << step;
        if (steps.size() >= WorkLimits::planLines) break;
    }
    return steps;
}

// The first call with a name decides, and later ones are dropped, so one reply never leads to two
// steps. An empty id gets a new UUID, and empty arguments become {} so that they still parse as an
// object. The name is not compared with the known tools here. Without a named call the text is the
// summary, or a fixed sentence when it is blank.
WorkAction LLMWorkModel::action(const Reply &reply) {
    const QString text = trimmed(reply.text, isBlankOrBreak);
    for (const auto &call : reply.calls) {
        if (call.name.isEmpty()) continue;
        return WorkAction::tool(call.id.isEmpty() ? text::makeUUIDString() : call.id, call.name,
                                call.arguments.isEmpty() ? QStringLiteral("{}") : call.arguments,
                                text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    }
    return WorkAction::finish(text.isEmpty() ? WorkModelCopy::noSummary : text);
}

namespace WorkToolDefinitions {

// The parameter names are the keys the model will send, so they must match those the argument
// reader looks up, such as "find", "replace" and "all" in note() below. The "200 KB" is plain text
// standing beside WorkLimits::readBytes; change both together.
std::vector<llm::LLMTool> all() {
    return {
        tool(WorkTools::listDir,
             "List the files and folders in a directory. Use an empty path to list the project's folders.",
             {{"path", "Folder/sub/dir"}}, {}),
        tool(WorkTools::readFile, "Read a text file (up to about 200 KB; use offset to continue).",
             {{"path", "Folder/sub/file.txt"}, {"offset", "byte offset to start at"}}, {"path"}),
        tool(WorkTools::search, "Find lines containing a text (case-insensitive) in a folder or file.",
             {{"query", "text to find"}, {"path", "Folder/sub (optional)"}}, {"query"}),
        tool(WorkTools::writeFile, "Create a file or replace its whole content. The user must approve.",
             {{"path", "Folder/sub/file.txt"}, {"content", "the full new text"}}, {"path", "content"}),
        tool(WorkTools::editFile, "Replace exact text inside a file. The user must approve.",
             {{"path", "Folder/sub/file.txt"},
              {"find", "exact text to replace"},
              {"replace", "new text"},
              {"all", "true to replace every occurrence"}},
             {"path", "find", "replace"}),
        tool(WorkTools::deleteFile, "Delete one file (a copy is kept so the user can undo). The user must approve.",
             {{"path", "Folder/sub/file.txt"}}, {"path"}),
        tool(WorkTools::moveFile, "Move or rename one file; the destination must not exist. The user must approve.",
             {{"from", "Folder/sub/old.txt"}, {"to", "Folder/sub/new.txt"}}, {"from", "to"}),
    };
}

}  // namespace WorkToolDefinitions

namespace WorkApprovalTruncation {

// Gives no note when the arguments can't be read, when the card shows them in full, or for tools
// other than write and edit.
std::optional<QString> note(const QString &tool, const QString &argsJSON) {
    // The tools' own reader: a card never describes arguments that would be written otherwise.
    const auto args = WorkToolArguments::read(tool, argsJSON);
    if (!args) return std::nullopt;
    const auto scalars = [](const QString &s) { return std::int64_t(s.toUcs4().size()); };
    if (tool == WorkTools::writeFile) {
        const QString content = args->string("content");
        // The cut is counted in scalars but the size in the sentence in bytes. Exactly 440 scalars
        // gives no note, 441 does. The number has to match how much the card displays.
        if (scalars(content) <= 440) return std::nullopt;
        return QStringLiteral("The card shows only the first part. The whole file (") +
               WorkText::size(content.toUtf8().size()) +
               QStringLiteral(") is written when you approve, so read the file name and size, not just the start.");
    }
    if (tool == WorkTools::editFile) {
        // The two warnings are independent: a 201-scalar replacement with "all" set gives both
        // sentences, joined by a space.
        QStringList sentences;
        if (scalars(args->string("find")) > 200 || scalars(args->string("replace")) > 200)
            sentences << QStringLiteral("The find or replace text is longer than the card shows.");
        if (args->boolean("all")) sentences << QStringLiteral("Every match in the file is replaced, not just the first.");
        if (sentences.isEmpty()) return std::nullopt;
        return sentences.join(u' ');
    }
    return std::nullopt;
}

}  // namespace WorkApprovalTruncation

}  // namespace pellix::work
