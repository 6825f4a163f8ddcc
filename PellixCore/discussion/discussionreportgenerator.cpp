/*
 * Builds a report from a discussion thread through one model call, then offers it for memory and
 * PDF. The messages become text blocks and per-agent counts; the counts go into the system prompt,
 * and the newest blocks that fit go into the user message. The reply is first read as strict JSON
 * and, if that fails, searched for headings and list lines. The counts also bypass the model and
 * are written straight into the result. Saving decisions and drawing the PDF work on a finished
 * report and need no earlier call on the same object.
 */
#include "discussion/discussionreportgenerator.h"

#include "chat/contextwindow.h"
#include "context/contextplanner.h"
#include "context/contexterrors.h"
#include "discussion/discussionlog.h"
#include "discussion/discussiontext.h"
#include "export/discussionreportpdf.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "text/json.h"
#include "text/textutil.h"

#include <algorithm>
#include <exception>

namespace pellix::discussion {

namespace {

// systemPrompt finds the places to fill by position: the first PARTICIPANTS and STATS each stand
// alone on a line, and the second PARTICIPANTS is the last one in the text. An edit must keep that
// order and add no later PARTICIPANTS. The schema asks for no generatedAt, because decodeReply
// stamps the time itself.
const QString promptTemplate = QStringLiteral(
    "You are a professional report generator. Analyze the following group discussion and produce a structured report "
    "in JSON format.\n\n## Participants\nPARTICIPANTS\n\n## Participation Stats\nSTATS\n\n## Required JSON Schema\n"
    "Respond with ONLY a JSON object matching this exact schema (no markdown, no code fences):\n{\n"
    "  \"executiveSummary\": \"2-3 paragraph summary of the entire discussion\",\n"
    "  \"keyPoints\": [\n    {\"point\": \"description of key point\", \"raisedBy\": \"agent name who raised it\"}\n  ],\n"
    "  \"decisions\": [\"decision 1\", \"decision 2\"],\n"
    "  \"actionItems\": [\n    {\"item\": \"action item description\", \"assignee\": \"responsible agent/person\"}\n  ],\n"
    "  \"agentContributions\": [\n    {\"agentName\": \"name\", \"summary\": \"1-2 sentence summary of their "
    "contributions\", \"messageCount\": 5}\n  ]\n}\n\nRules:\n- executiveSummary should be 2-3 substantial paragraphs\n"
    "- Include 3-7 key points\n- Include any concrete decisions made (can be empty array if none)\n"
    "- Include actionable next steps with assignees (can be empty array if none)\n"
    "- Include a contribution summary for EACH participant: PARTICIPANTS\n"
    "- Use the actual message counts from the stats provided\n"
    "- Output ONLY valid JSON \u2014 no markdown fences, no explanation text");

// Differs from DiscussionReport::fromJSON in two ways: the time comes from the now argument, and
// the message counts come from the counts argument. One bad element rejects the whole reply, with
// a short reason left in error for the log; on success error is not touched.
std::optional<DiscussionReport> decodeReply(const QString &text, QString *error, const QHash<QString, qint64> &counts,
                                            store::Date now) {
    const QByteArray bytes = text.toUtf8();
    std::string why;
    const auto parsed = text::readJson(std::string_view(bytes.constData(), size_t(bytes.size())), &why);
    if (!parsed) {
        *error = QString::fromStdString(why);
        return std::nullopt;
    }
    // Every key of the reply is required, each of its own type.
    const auto fail = [&](const char *what) {
        *error = QString::fromLatin1(what);
        return std::nullopt;
    };
    const text::Json &j = *parsed;
    if (!j.is_object()) return fail("the reply is not a JSON object");
    const auto str = [](const text::Json &o, const char *key) -> std::optional<QString> {
        const auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto arr = [](const text::Json &o, const char *key) -> const text::Json * {
        const auto it = o.find(key);
        return it != o.end() && it->is_array() ? &*it : nullptr;
    };
    DiscussionReport report;
    const auto summary = str(j, "executiveSummary");
    const text::Json *points = arr(j, "keyPoints"), *decisions = arr(j, "decisions"), *actions = arr(j, "actionItems"),
                     *contributions = arr(j, "agentContributions");
    if (!summary || !points || !decisions || !actions || !contributions) return fail("a key is missing or of another type");
    report.executiveSummary = *summary;
    for (const auto &p : *points) {
        auto point = p.is_object() ? str(p, "point") : std::nullopt, by = p.is_object() ? str(p, "raisedBy") : std::nullopt;
        if (!point || !by) return fail("a key point is incomplete");
        report.keyPoints.append({*point, *by});
    }
    for (const auto &d : *decisions) {
        if (!d.is_string()) return fail("a decision is not a string");
        report.decisions.append(QString::fromStdString(d.get<std::string>()));
    }
    for (const auto &a : *actions) {
        auto item = a.is_object() ? str(a, "item") : std::nullopt, who = a.is_object() ? str(a, "assignee") : std::nullopt;
        if (!item || !who) return fail("an action item is incomplete");
        report.actionItems.append({*item, *who});
    }
    for (const auto &c : *contributions) {
        auto name = c.is_object() ? str(c, "agentName") : std::nullopt;
        auto what = c.is_object() ? str(c, "summary") : std::nullopt;
        // contains() must come before the subscript, since operator[] on a const JSON object
        // requires the key to exist. The number is checked for its type and then dropped, yet a
        // reply that gives it as the string "5" is still rejected.
        const bool counted = c.is_object() && c.contains("messageCount") && c["messageCount"].is_number_integer();
        if (!name || !what || !counted) return fail("an agent contribution is incomplete");
        // The thread's own count, not the model's: 0 for a name the thread never had.
        report.agentContributions.append({*name, *what, counts.value(*name, 0)});
    }
    report.generatedAt = now;
    return report;
}

}  // namespace

// The memory may be null: reports work without it, and saveDecisions then returns at once.
DiscussionReportGenerator::DiscussionReportGenerator(DiscussionModelServices services,
                                                     std::shared_ptr<chat::LongTermMemory> memory, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_memory(std::move(memory)) {}

// Both fields are stored before either signal goes out, so a slot for one signal reads the
// matching value of the other. Going from "Generating report with AI..." to "Parsing report..."
// emits progressChanged alone.
void DiscussionReportGenerator::setState(bool generating, const QString &progress) {
    const bool generatingChanged = generating != m_isGenerating, progressChanged_ = progress != m_progress;
    m_isGenerating = generating;
    m_progress = progress;
    if (generatingChanged) Q_EMIT isGeneratingChanged();
    if (progressChanged_) Q_EMIT progressChanged();
}

DiscussionReportGenerator::Transcript DiscussionReportGenerator::transcript(const store::ChatThread &thread,
                                                                            const QStringList &agents) {
    auto messages = thread.messages();
    // The stable sort keeps messages with equal timestamps in the order the thread returned them.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    Transcript out;
    // Starting each agent at 0 lets one who never spoke still show up in the stats.
    for (const QString &name : agents) out.messageCounts.insert(name, 0);
    for (const auto &m : messages) {
        const QString role = m->roleRaw();
        const auto agent = m->agentName();
        // Counted before the filters below, so an agent's empty message adds to the count but
        // leaves no block. A name outside the agents list gets its own entry, which means the
        // counts can hold more names than the list.
        if (role == QLatin1String("assistant") && agent) ++out.messageCounts[*agent];

        const QString content = m->content().trimmed();
        if (content.isEmpty()) continue;
        // Orchestrator messages that carry no agent name stay out of the transcript; those with a
        // name are kept.
        if (m->providerType() == QStringLiteral("orchestrator") && !agent) continue;
        const bool spoken = role == QLatin1String("system") || role == QLatin1String("assistant") || role == QLatin1String("tool");
        // A system, assistant or tool message without an agent name is labelled System; a message
        // with any other role is labelled User, even if it has an agent name.
        const QString speaker = spoken ? agent.value_or(QStringLiteral("System")) : QStringLiteral("User");
        // Cutting by grapheme keeps an emoji or accented letter whole. The sizes compared next are
        // in UTF-16 units, which works because a prefix that dropped anything is shorter. A
        // message of 1600 characters becomes its first 1500 and "...".
        QString kept = text::graphemePrefix(content, maxMessageLength);
        if (kept.size() < content.size()) kept += QStringLiteral("...");
        out.blocks << u'[' + speaker + QStringLiteral("]: ") + kept + QStringLiteral("\n\n");
    }
    return out;
}

// The stats follow QHash order, which is unspecified, so the same discussion can list its agents
// in a different order from one run to the next.
QString DiscussionReportGenerator::systemPrompt(const QStringList &agents, const QHash<QString, qint64> &counts) {
    const QString participants = agents.join(QStringLiteral(", "));
    QStringList stats;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        stats << it.key() + QStringLiteral(": ") + QString::number(it.value()) + QStringLiteral(" messages");
    // Assembled piece by piece, so a name that reads like a placeholder stays a name.
    const QString &t = promptTemplate;
    // Searching with the line breaks finds the placeholders that stand alone on a line; the + 1
    // steps over the leading break to the word itself. The 12 and 5 used below are the lengths of
    // PARTICIPANTS and STATS, so a renamed placeholder needs new numbers there.
    const qsizetype p1 = t.indexOf(QLatin1String("\nPARTICIPANTS\n")) + 1, s1 = t.indexOf(QLatin1String("\nSTATS\n")) + 1,
                    p2 = t.lastIndexOf(QLatin1String("PARTICIPANTS"));
    return t.first(p1) + participants + t.mid(p1 + 12, s1 - p1 - 12) + stats.join(QStringLiteral(", ")) +
           t.mid(s1 + 5, p2 - s1 - 5) + participants + t.mid(p2 + 12);
}

// generateReport also calls this with an empty transcript to measure what the fixed wording costs.
QString DiscussionReportGenerator::userMessage(const QString &transcript) {
    return QStringLiteral("## Discussion Transcript\n\n") + transcript + QStringLiteral("\n\nGenerate the structured report JSON:");
}

// Walks back from the newest block and stops at the first that does not fit, so the kept blocks
// are an unbroken run even when a smaller, older one would have fitted. With costs 40, 30, 50 from
// oldest to newest and a budget of 85, the last two make 80 and the first would make 120, so one
// message is reported as left out. No blocks give an empty text without the notice.
QString DiscussionReportGenerator::fittedTranscript(const QStringList &blocks, qint64 budgetTokens) {
    qint64 used = 0;
    qsizetype first = blocks.size();
    while (first > 0) {
        const qint64 cost = context::TokenEstimator::text(blocks[first - 1]);
        if (used + cost > budgetTokens) break;
        used += cost;
        --first;
    }
    QString out;
    if (first > 0)
        out = QStringLiteral("[%1 earlier messages left out to fit the model's context window]\n\n").arg(first);
    for (qsizetype i = first; i < blocks.size(); ++i) out += blocks[i];
    return out;
}

// The parameters are taken by value so that the coroutine owns them while it is suspended. A null
// thread gives an empty transcript and a count of 0 for each agent.
QCoro::Task<DiscussionReport> DiscussionReportGenerator::generateReport(
    std::shared_ptr<store::ChatThread> thread, QStringList agents, QString providerId, QString model,
    QList<store::DiscussionConfig::CustomProviderEntry> customProviders, std::stop_token stop) {
    // The generator may be destroyed while the model call is running. After the co_await, members
    // are reached through this pointer only; parseReport is static, so the report is still built
    // and returned.
    QPointer<DiscussionReportGenerator> self(this);
    const Transcript built = thread ? transcript(*thread, agents) : Transcript{{}, {}};
    QHash<QString, qint64> counts = built.messageCounts;
    // Has an effect only for a null thread, where no counts were collected; otherwise each value
    // is put back unchanged.
    for (const QString &name : agents) counts.insert(name, counts.value(name, 0));
    setState(true, QStringLiteral("Generating report with AI..."));

    llm::LLMRequest request;
    request.systemPrompt = systemPrompt(agents, counts);
    // A long discussion is cut to what the model can take, newest kept.
    const qint64 window = chat::defaultContextWindow(providerId, model, model, nullptr);
    // Reserves room for the fixed wording of the user message plus 64 tokens. The system prompt,
    // which grows with the number of agents, is handed to the budget on the next line.
    const qint64 overhead = context::TokenEstimator::text(userMessage(QString())) + 64;
    // The result can be negative when the window is small; it is raised to 0 below, which leaves
    // little more than the notice of omitted messages.
    const qint64 budget = context::ContextBudget::of(window, std::nullopt, request.systemPrompt).inputBudget() - overhead;
    request.messages.push_back(llm::LLMMessage{QStringLiteral("user"),
                                               userMessage(fittedTranscript(built.blocks, std::max<qint64>(budget, 0))),
                                               {}, {}, {}, {}});
    request.model = model;
    request.stream = false;

    auto asking = askDiscussionModel(m_services, providerId, customBaseURL(customProviders, providerId), nullptr,
                                     std::move(request), stop);
    const DiscussionModelReply reply = co_await std::move(asking);
    if (reply.error)
        qCWarning(lcDiscussion).noquote() << QStringLiteral("[DiscussionReport] LLM call failed: ") + *reply.error;
    // Set before the state changes, so a slot run by setState already reads the outcome of this
    // call. An error takes precedence over a refusal, and a normal answer clears the earlier
    // reason. An answer that arrives but is not valid JSON does not count as a failure here.
    if (self)
        self->m_lastFailure = reply.error ? reply.error
                              : reply.refused ? std::optional<QString>(QStringLiteral("The model call was refused."))
                                              : std::nullopt;
    if (self) self->setState(true, QStringLiteral("Parsing report..."));
    // A failed or refused call takes the same path. If its text is empty, the report has an empty
    // summary and one standard contribution line per agent.
    DiscussionReport report = parseReport(reply.text, agents, counts, store::currentDate());
    // isGeneratingChanged goes out before the awaiting caller has the report, so a slot must not
    // expect to find it yet.
    if (self) self->setState(false, QString());
    co_return report;
}

// Tries the reply as JSON first and falls back to picking lines out of its text, so it returns a
// report for any input. On the JSON path the contributions are those the model listed; on the
// fallback path there is one for each name in agents.
DiscussionReport DiscussionReportGenerator::parseReport(const QString &reply, const QStringList &agents,
                                                        const QHash<QString, qint64> &counts, store::Date now) {
    const QString trimmed = reply.trimmed();
    QString body = trimmed;
    // The longer fence is tested first, because the bare one matches it too and would leave the
    // word json in front of the object. Fences are removed only at the very start and end, so a
    // reply with a sentence before its JSON goes to the fallback.
    if (body.startsWith(QLatin1String("```json"))) body = body.mid(7);
    else if (body.startsWith(QLatin1String("```"))) body = body.mid(3);
    if (body.endsWith(QLatin1String("```"))) body.chop(3);
    body = body.trimmed();

    QString error;
    if (auto report = decodeReply(body, &error, counts, now)) return std::move(*report);
    qCWarning(lcDiscussion).noquote() << QStringLiteral("[DiscussionReport] JSON parse failed: ") + error +
                                             QStringLiteral(", falling back to text extraction");
    DiscussionReport report;
    // Uses the text with its fences still in place. Without a heading that mentions "executive",
    // the first 2000 characters of the reply serve as the summary.
    report.executiveSummary = extractSection(trimmed, QStringLiteral("executive")).value_or(text::graphemePrefix(trimmed, 2000));
    for (const QString &line : extractList(trimmed, QStringLiteral("key point")))
        report.keyPoints.append({line, QStringLiteral("Multiple participants")});
    report.decisions = extractList(trimmed, QStringLiteral("decision"));
    for (const QString &line : extractList(trimmed, QStringLiteral("action")))
        report.actionItems.append({line, QStringLiteral("Unassigned")});
    for (const QString &name : agents)
        report.agentContributions.append({name, QStringLiteral("Participated in the discussion."), counts.value(name, 0)});
    report.generatedAt = now;
    return report;
}

// Collects the non-empty lines under a heading that mentions the keyword; nothing if there is no
// such heading or no text below it.
std::optional<QString> DiscussionReportGenerator::extractSection(const QString &text, const QString &keyword) {
    const QString key = keyword.toLower();
    bool inside = false;
    QStringList collected;
    for (const QString &line : text.split(u'\n')) {
        // A heading is a line with the keyword in any letter case and a # or colon anywhere in it,
        // so "## Key Points" and "Key points:" both match "key point". The line itself is dropped,
        // including words after the colon. This test runs before the end test, so a second
        // matching heading keeps the section open.
        if (line.toLower().contains(key) && (line.contains(u'#') || line.contains(u':'))) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.startsWith(u'#') || (line.startsWith(QLatin1String("**")) && line.endsWith(QLatin1String("**")))) break;
        const QString kept = trimSpacesAndTabs(line);
        if (!kept.isEmpty()) collected << kept;
    }
    if (collected.isEmpty()) return std::nullopt;
    return collected.join(u'\n');
}

// Each line of the section becomes one item, whether or not it had a bullet or number.
QStringList DiscussionReportGenerator::extractList(const QString &text, const QString &keyword) {
    QStringList out;
    const auto section = extractSection(text, keyword);
    if (!section) return out;
    for (const QString &line : section->split(u'\n'))
        if (QString item = cleanListItem(line); !item.isEmpty()) out << item;
    return out;
}

// Strips one marker of each kind in turn, so "- 1. Ship it" becomes "1. Ship it" and then "Ship
// it".
QString DiscussionReportGenerator::cleanListItem(const QString &line) {
    QString s = trimSpacesAndTabs(line);
    if (s.startsWith(QLatin1String("- "))) s = s.mid(2);
    if (s.startsWith(QStringLiteral("\u2022 "))) s = s.mid(2);
    const qsizetype dot = s.indexOf(u'.');
    // The dot may be at index 2 at most, which covers "9. " and "12. " but not "100. ". The space
    // after it is required, so "3.5 percent" stays whole, and the size check keeps the index in
    // range for a bare "1.". The characters before the dot are not checked: "a. Draft" becomes
    // "Draft".
    if (dot >= 0 && dot <= 2 && dot + 1 < s.size() && s[dot + 1] == u' ') s = s.mid(dot + 2);
    return trimSpacesAndTabs(s);
}

QCoro::Task<void> DiscussionReportGenerator::saveDecisions(DiscussionReport report, std::shared_ptr<store::ChatThread> thread,
                                                           QPointer<store::ModelContext> context, std::stop_token stop) {
    if (report.decisions.isEmpty() || !thread || !m_memory) co_return;
    if (thread->useMemory() == false) co_return;
    // The title and id are read once, so the stored decisions all name the same thread title even
    // if it is renamed between two stores.
    const QString title = thread->title();
    const QString threadId = thread->id();
    // The local copy keeps the memory alive across the awaits. No member is used after this line,
    // so the loop does not depend on the generator still existing.
    auto memory = m_memory;
    // Read once before the first store: a clear of every memory meanwhile drops the rest.
    const qint64 epoch = memory->clearEpoch();
    qsizetype filed = 0;
    for (const QString &decision : std::as_const(report.decisions)) {
        // Counts attempts, not successes: a decision whose store fails still uses one of the 20
        // places, while blank ones use none. The stop token is checked again before each decision.
        if (filed >= maxSavedDecisions || stop.stop_requested()) break;
        const QString trimmed = decision.trimmed();
        if (trimmed.isEmpty()) continue;
        ++filed;
        chat::MemoryStoreRequest request;
        request.text = QStringLiteral("Decision (from \u201C") + title + QStringLiteral("\u201D): ") +
                       text::graphemePrefix(trimmed, maxDecisionLength);
        request.threadId = threadId;
        request.category = QStringLiteral("decision");
        request.importance = 0.8;
        request.unlessClearedSince = epoch;
        std::exception_ptr failure;
        try {
            auto storing = memory->storeWithDedup(std::move(request), context, stop);
            co_await std::move(storing);
        } catch (...) {
            // A failure is logged below and the loop goes on, so one decision that cannot be
            // stored does not hold back the others.
            failure = std::current_exception();
        }
        if (failure) qCWarning(lcDiscussion).noquote() << "[DiscussionReport] Decision not stored: " + context::describeError(failure);
    }
}

std::optional<QString> DiscussionReportGenerator::renderPDF(const DiscussionReport &report, const QString &threadTitle,
                                                            const QStringList &participants,
                                                            const std::optional<QList<ConsensusItem>> &consensusItems) const {
    exports::DiscussionReportPDF::Document doc;
    doc.threadTitle = threadTitle;
    doc.participants = participants;
    doc.generatedAt = report.generatedAt;
    doc.executiveSummary = report.executiveSummary;
    for (const auto &k : report.keyPoints) doc.keyPoints.append({k.point, k.raisedBy});
    doc.decisions = report.decisions;
    for (const auto &a : report.actionItems) doc.actionItems.append({a.item, a.assignee});
    for (const auto &c : report.agentContributions) doc.contributions.append({c.agentName, c.summary, c.messageCount});
    if (consensusItems) {
        // Keeps two cases apart for the renderer: no consensus data at all leaves the field unset,
        // while an empty list sets it to an empty list.
        doc.consensus.emplace();
        for (const auto &item : *consensusItems) {
            QStringList stances;
            // The stances are flattened into one line of the form "name: stance | name: stance".
            for (auto it = item.stances.cbegin(); it != item.stances.cend(); ++it)
                stances << it.key() + QStringLiteral(": ") + rawValue(it.value());
            doc.consensus->append({item.claim, item.raisedBy, stances.join(QStringLiteral(" | "))});
        }
    }
    return exports::DiscussionReportPDF::render(doc);
}

}  // namespace pellix::discussion
