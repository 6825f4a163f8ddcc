#pragma once

#include "discussion/discussionmodel.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::store {
class AgentProfile;
class ChatThread;
class ModelContext;
}  // namespace pellix::store

namespace pellix::discussion {

class ConsensusTracker;

// What the orchestrator's model sees when it chooses who speaks next: plain values read from the
// store on the main thread.
struct SelectionSnapshot {
    struct RosterEntry {
        QString id;
        QString name;
        QString summary;  // the first 100 characters of the system prompt
    };
    struct RecentMessage {
        QString role;     // "user" or "assistant"
        QString speaker;  // the agent, else "User" or "System"
        QString text;     // trimmed, whole
        bool isOrchestratorNote = false;
    };
    QHash<QString, qint64> participation;  // replies so far by agent name
    QList<RosterEntry> roster;             // the live participants, in configured order
    QList<RecentMessage> recentMessages;   // the last eight, oldest first
};

// The roster leaves out agents that are gone; their replies still count under their names.
// The caller checks the thread is still there.
SelectionSnapshot selectionSnapshot(const store::ChatThread &thread, const QList<std::shared_ptr<store::AgentProfile>> &agents,
                                    store::ModelContext &context);
bool hasFewerTurns(const SelectionSnapshot::RosterEntry &a, const SelectionSnapshot::RosterEntry &b,
                   const QHash<QString, qint64> &participation);
// The mean agreement over the tracked claims; 0 without any (or without a tracker).
double averageConsensus(const ConsensusTracker *tracker);

// The selection prompt and at most six recent messages.
QString selectionInstruction(const SelectionSnapshot &snapshot);
std::vector<llm::LLMMessage> selectionMessages(const SelectionSnapshot &snapshot);
// Trimmed, without "**" and double quotes, in lower case.
QString cleanSelectionAnswer(const QString &reply);
// The roster entry the answer names: exactly, else the first contained in it (in roster order),
// else the least-spoken one. A participant without a name is never matched by name: every
// answer contains the empty text. Nothing for an empty roster.
std::optional<qsizetype> pickRosterEntry(const QString &answer, const SelectionSnapshot &snapshot);

// One name is asked for; a reply longer than this is not read further.
inline constexpr qint64 selectionReplyLimit = 200;

struct SpeakerChoice {
    std::optional<qsizetype> rosterIndex;  // nothing: the rotation decides
    std::optional<QString> error;          // the call was refused or failed
    bool refused = false;                  // consent or the monthly cap said no
};
// Asks the orchestrator's model (past consent and the monthly cap) and picks from the roster.
// A refused or failed call still picks, from whatever text arrived.
QCoro::Task<SpeakerChoice> askForNextSpeaker(DiscussionModelServices services, QString providerId,
                                             std::optional<QString> baseURL,
                                             std::shared_ptr<llm::LLMClient> clientOverride, QString model,
                                             SelectionSnapshot snapshot, std::stop_token stop = {});

}  // namespace pellix::discussion
