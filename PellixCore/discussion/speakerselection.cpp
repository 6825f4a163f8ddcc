/*
 * Reduces a stored thread to plain values, turns these into a prompt and maps the model's
 * free-text reply back to a roster index. selectionSnapshot() reads the store first; from then on
 * askForNextSpeaker() and its helpers work on the snapshot alone, so the store is not touched
 * while the model call is pending. The reply is cleaned before it is matched, since the matching
 * compares lower-case names. With a roster that is not empty a choice comes out even when the
 * reply names nobody.
 */
#include "discussion/speakerselection.h"

#include "discussion/consensustracker.h"
#include "discussion/discussionlog.h"
#include "discussion/discussiontranscript.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelliveness.h"
#include "text/textutil.h"

#include <QStringList>

#include <algorithm>

namespace pellix::discussion {

// Looks up each agent again by its id and takes name and prompt from the live object, so a pointer
// to a deleted agent adds nothing to the roster.
SelectionSnapshot selectionSnapshot(const store::ChatThread &thread, const QList<std::shared_ptr<store::AgentProfile>> &agents,
                                    store::ModelContext &context) {
    SelectionSnapshot s;
    for (const auto &agent : agents) {
        if (!agent) continue;
        const auto live = store::liveModel<store::AgentProfile>(context, agent->id());
        if (!live) continue;
        s.roster.append({live->id(), live->name(), text::graphemePrefix(live->systemPrompt(), 100)});
    }
    // Seeds the roster names with 0 so that agents who have not spoken still show as "0 turns" in
    // the prompt. The count is keyed by name, so two participants with the same name share one.
    for (const auto &entry : std::as_const(s.roster)) s.participation.insert(entry.name, 0);
    auto messages = thread.messages();
    // Counts over the whole thread, not just the recent messages. operator[] inserts a missing
    // name at 0, which is how a departed agent gets its entry.
    for (const auto &m : messages)
        if (m->roleRaw() == QLatin1String("assistant"))
            if (const auto agent = m->agentName()) ++s.participation[*agent];

    for (const auto &m : newestMessages(messages, 8)) {
        const bool user = m->roleRaw() == QLatin1String("user");
        const auto agent = m->agentName();
        // An orchestrator message without an agent is marked as a note here and dropped later by
        // selectionMessages(); one that carries an agent name counts as that agent's reply.
        s.recentMessages.append({user ? QStringLiteral("user") : QStringLiteral("assistant"),
                                 agent.value_or(user ? QStringLiteral("User") : QStringLiteral("System")), m->content().trimmed(),
                                 m->providerType() == QStringLiteral("orchestrator") && !agent});
    }
    return s;
}

bool hasFewerTurns(const SelectionSnapshot::RosterEntry &a, const SelectionSnapshot::RosterEntry &b,
                   const QHash<QString, qint64> &participation) {
    return participation.value(a.name, 0) < participation.value(b.name, 0);
}

double averageConsensus(const ConsensusTracker *tracker) {
    // An empty list must leave here, as the mean below divides by the number of items.
    if (!tracker || tracker->items().isEmpty()) return 0;
    double sum = 0;
    for (const auto &item : tracker->items()) sum += item.consensusPercentage();
    return sum / double(tracker->items().size());
}

QString selectionInstruction(const SelectionSnapshot &s) {
    QStringList roster, names, participation;
    for (const auto &entry : s.roster) {
        roster << QStringLiteral("- ") + entry.name + QStringLiteral(": ") + entry.summary;
        names << entry.name;
    }
    // QHash has no defined order, so the participation list may come out in another order than the
    // roster.
    for (auto it = s.participation.cbegin(); it != s.participation.cend(); ++it)
        participation << it.key() + QStringLiteral(": ") + QString::number(it.value()) + QStringLiteral(" turns");
    return QStringLiteral("You are a discussion orchestrator. Choose the NEXT SPEAKER from this list:\n") + roster.join(u'\n') +
           QStringLiteral("\n\nParticipation so far: ") + participation.join(QStringLiteral(", ")) +
           QStringLiteral("\n\nRules:\n1. Favor agents who have spoken less\n2. Pick whoever has the most relevant expertise for "
                          "the current topic\n3. If a user just spoke, pick whoever should respond to their point\n4. Don't "
                          "alternate predictably\n\nRespond with ONLY one name from this list: ") +
           names.join(QStringLiteral(", ")) + QStringLiteral("\nNothing else \u2014 just the name.");
}

// Empty texts and notes are dropped before the cut to six, so they do not use up places: of eight
// messages with one note and one empty text, the other six all stay. With three dropped, five
// remain, and older messages are not fetched to fill the gap.
std::vector<llm::LLMMessage> selectionMessages(const SelectionSnapshot &s) {
    std::vector<llm::LLMMessage> out;
    for (const auto &m : s.recentMessages) {
        if (m.text.isEmpty() || m.isOrchestratorNote) continue;
        // Every agent shares the role "assistant", so the speaker's name goes into the text to
        // tell them apart.
        out.push_back({m.role, u'[' + m.speaker + QStringLiteral("]: ") + m.text, {}, {}, {}, {}});
    }
    // The size test keeps end() - 6 inside the vector; the erase removes from the front, so the
    // newest six stay.
    if (out.size() > 6) out.erase(out.begin(), out.end() - 6);
    // The list ends on a user turn that asks for the choice: llama.cpp's templates refuse two
    // assistant turns at the end, and one would be read as a reply to continue.
    QStringList names;
    for (const auto &entry : s.roster) names << entry.name;
    const QString ask = QStringLiteral("Who speaks next? Respond with ONLY one name from this list: ") +
                        names.join(QStringLiteral(", "));
    // A closing user message takes the question into its own text, which avoids two user turns in
    // a row.
    if (!out.empty() && out.back().role == QLatin1String("user")) out.back().content += QStringLiteral("\n\n") + ask;
    else out.push_back({QStringLiteral("user"), ask, {}, {}, {}, {}});
    return out;
}

QString cleanSelectionAnswer(const QString &reply) {
    QString answer = reply.trimmed();
    answer.remove(QStringLiteral("**"));
    answer.remove(u'"');
    return answer.toLower();
}

// Expects an answer already cleaned by cleanSelectionAnswer(). The exact pass has to run first:
// with the roster Ann, Annabel the answer "annabel" picks index 1, while the containment pass
// alone would stop at Ann.
std::optional<qsizetype> pickRosterEntry(const QString &answer, const SelectionSnapshot &s) {
    if (s.roster.isEmpty()) return std::nullopt;
    for (qsizetype i = 0; i < s.roster.size(); ++i)
        if (s.roster[i].name.toLower() == answer) return i;
    for (qsizetype i = 0; i < s.roster.size(); ++i) {
        const QString name = s.roster[i].name.toLower();
        if (!name.isEmpty() && answer.contains(name)) return i;
    }
    std::vector<qsizetype> order(size_t(s.roster.size()));
    for (qsizetype i = 0; i < s.roster.size(); ++i) order[size_t(i)] = i;
    // The stable sort keeps roster order among equal counts: turns of 2, 0, 0 give index 1.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return hasFewerTurns(s.roster[a], s.roster[b], s.participation); });
    return order.front();
}

// The parameters are taken by value because the coroutine outlives the call that started it;
// snapshot is read again after the wait, so it is not moved into the request.
QCoro::Task<SpeakerChoice> askForNextSpeaker(DiscussionModelServices services, QString providerId,
                                             std::optional<QString> baseURL,
                                             std::shared_ptr<llm::LLMClient> clientOverride, QString model,
                                             SelectionSnapshot snapshot, std::stop_token stop) {
    llm::LLMRequest request;
    request.systemPrompt = selectionInstruction(snapshot);
    request.messages = selectionMessages(snapshot);
    request.model = model;
    request.stream = false;
    auto asking = askDiscussionModel(std::move(services), providerId, std::move(baseURL), std::move(clientOverride),
                                     std::move(request), stop, selectionReplyLimit);
    const DiscussionModelReply reply = co_await std::move(asking);
    SpeakerChoice choice;
    choice.error = reply.error;
    choice.refused = reply.refused;
    if (reply.error)
        qCWarning(lcDiscussion).noquote() << QStringLiteral("[GroupChat] Speaker selection failed: ") + *reply.error;
    // Runs after a failure too. An empty text contains no name, so the pick then falls to the
    // agent with the fewest turns.
    choice.rosterIndex = pickRosterEntry(cleanSelectionAnswer(reply.text), snapshot);
    co_return choice;
}

}  // namespace pellix::discussion
