/*
 * Turns what each agent says in a discussion into a shared list of claims with per-agent stances,
 * by asking a model and reading its line-based answer. processAgentTurn starts analyse, which
 * builds the prompts from the current list, waits for the reply and passes it to applyAnalysis.
 * That edits a copy of the list and hands it to setItems, which signals only a real change.
 * itemsJSON and summaryMarkdown read the list, while decodeItems only returns items, so a restored
 * list takes effect once it is passed to setItems.
 */
#include "discussion/consensustracker.h"

#include "discussion/discussionlog.h"
#include "discussion/discussiontext.h"
#include "text/json.h"
#include "text/textutil.h"

#include <QPointer>
#include <QRegularExpression>

namespace pellix::discussion {

namespace {

// In the order of AgentStance, because rawValue and agentStanceFromRaw convert by position.
// itemsJSON writes these words too, so changing one makes decodeItems drop stored items that use
// the old word.
constexpr std::array<const char *, 4> stanceRaw{"agree", "disagree", "neutral", "unaddressed"};

const QString promptHead = QStringLiteral(
    "You are a consensus analysis engine. You will receive an agent's response from a group discussion and a list of "
    "existing tracked claims.\n\nYour job:\n1. Extract 0-2 NEW distinct claims, proposals, or positions from this "
    "agent's response. Only extract substantive, debatable claims \u2014 not greetings, questions, or filler.\n2. For "
    "each EXISTING claim listed below, determine if this agent's response indicates they agree, disagree, or are "
    "neutral about it. Only output a stance if there is clear evidence in the response.\n\n## Existing Claims\n");
// applyAnalysis looks for the same NEW_CLAIM: and STANCE: prefixes and stance words, so a change
// on one side needs the same change on the other.
const QString promptTail = QStringLiteral(
    "\n\n## Output Format (follow EXACTLY)\nFor new claims (0-2 lines, only if genuinely new):\nNEW_CLAIM: <claim "
    "text>\n\nFor stances on existing claims (only if evidence exists in the response):\nSTANCE: <claim_id> "
    "<agree|disagree|neutral>\n\nIf there are no new claims, output nothing for that section.\nIf there is no clear "
    "stance on an existing claim, do not output a STANCE line for it.\nDo not output anything else. No explanations, "
    "no headers.");

// All or nothing: a missing or non-string field, or one unknown stance word, rejects the whole
// item rather than loading it with a stance lost. An empty stances object is accepted.
std::optional<ConsensusItem> itemFromJson(const text::Json &j) {
    if (!j.is_object()) return std::nullopt;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    auto id = text("id"), claim = text("claim"), raisedBy = text("raisedBy");
    const auto stances = j.find("stances");
    if (!id || !claim || !raisedBy || stances == j.end() || !stances->is_object()) return std::nullopt;
    ConsensusItem item{*id, *claim, *raisedBy, {}};
    for (auto it = stances->begin(); it != stances->end(); ++it) {
        if (!it->is_string()) return std::nullopt;
        const auto stance = agentStanceFromRaw(QString::fromStdString(it->get<std::string>()));
        if (!stance) return std::nullopt;
        item.stances.insert(QString::fromStdString(it.key()), *stance);
    }
    return item;
}

// Holds the tracker weakly across the model call: the discussion may end meanwhile.
QCoro::Task<void> analyse(QPointer<ConsensusTracker> tracker, DiscussionModelServices services, QString agentName,
                          QString content, QStringList allAgentNames, std::stop_token stop) {
    const QString cut = text::graphemePrefix(content, ConsensusTracker::maxTurnLength);
    // The task starts running at once, inside processAgentTurn's call, so the tracker is still
    // alive and needs no check before the first co_await. What the request needs from it is read
    // by then.
    if (tracker->testHookItemsRead) tracker->testHookItemsRead();
    llm::LLMRequest request;
    request.systemPrompt = ConsensusTracker::systemPrompt(tracker->existingClaimsText());
    request.messages.push_back(
        llm::LLMMessage{QStringLiteral("user"), ConsensusTracker::userMessage(agentName, cut), {}, {}, {}, {}});
    request.model = tracker->model();
    request.stream = false;
    const QString providerId = tracker->providerId();
    auto asking = askDiscussionModel(std::move(services), providerId,
                                     customBaseURL(tracker->customProviders(), providerId), tracker->clientOverride,
                                     std::move(request), stop);
    const DiscussionModelReply reply = co_await std::move(asking);
    // Null if the tracker was destroyed during the wait. If it lives, other analyses may have
    // changed its items meanwhile, so no copy of the list is carried across the wait.
    if (!tracker) co_return;
    if (reply.error) {
        qCWarning(lcDiscussion).noquote() << QStringLiteral("[ConsensusTracker] LLM analysis failed: ") + *reply.error;
        co_return;
    }
    tracker->applyAnalysis(reply.text, agentName, allAgentNames);
}

}  // namespace

QString rawValue(AgentStance stance) { return QString::fromLatin1(stanceRaw[size_t(stance)]); }

std::optional<AgentStance> agentStanceFromRaw(const QString &raw) {
    for (size_t i = 0; i < stanceRaw.size(); ++i)
        if (raw == QLatin1String(stanceRaw[i])) return AgentStance(i);
    return std::nullopt;
}

// Neutral counts as addressed and so pulls the figure down: agree, agree, neutral and unaddressed
// give 2 / 3 × 100, about 66.7.
double ConsensusItem::consensusPercentage() const {
    qint64 addressed = 0, agreeing = 0;
    for (AgentStance s : stances) {
        if (s == AgentStance::unaddressed) continue;
        ++addressed;
        if (s == AgentStance::agree) ++agreeing;
    }
    return addressed == 0 ? 0.0 : double(agreeing) / double(addressed) * 100.0;
}

ConsensusTracker::ConsensusTracker(QString providerId, QString model,
                                   QList<store::DiscussionConfig::CustomProviderEntry> customProviders,
                                   DiscussionModelServices services, QObject *parent)
    : QObject(parent),
      m_providerId(std::move(providerId)),
      m_model(std::move(model)),
      m_customProviders(std::move(customProviders)),
      m_services(std::move(services)) {}

void ConsensusTracker::setItems(QList<ConsensusItem> items) {
    if (items == m_items) return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QCoro::Task<void> ConsensusTracker::processAgentTurn(QString agentName, QString content, QStringList allAgentNames,
                                                     std::stop_token stop) {
    // The coroutine is a free function that takes its arguments by value, so its frame does not
    // depend on this object outliving the wait.
    return analyse(QPointer<ConsensusTracker>(this), m_services, std::move(agentName), std::move(content),
                   std::move(allAgentNames), std::move(stop));
}

QString ConsensusTracker::existingClaimsText() const {
    if (m_items.isEmpty()) return QStringLiteral("(No existing claims yet)");
    QStringList lines;
    for (const auto &item : m_items)
        lines << u'[' + item.id + QStringLiteral("] ") + item.claim + QStringLiteral(" (raised by ") + item.raisedBy + u')';
    return lines.join(u'\n');
}

QString ConsensusTracker::systemPrompt(const QString &claimsText) { return promptHead + claimsText + promptTail; }

QString ConsensusTracker::userMessage(const QString &agentName, const QString &content) {
    return QStringLiteral("Agent \"") + agentName + QStringLiteral("\" said:\n\n") + content;
}

void ConsensusTracker::applyAnalysis(const QString &reply, const QString &agentName, const QStringList &allAgentNames) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    QList<ConsensusItem> items = m_items;
    int added = 0;
    for (const QString &raw : reply.split(u'\n')) {
        const QString line = trimSpacesAndTabs(raw);
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1String("NEW_CLAIM:"))) {
            // Skips the line instead of ending the loop, because STANCE lines may still follow.
            // Empty and duplicate claims do not count towards the limit per reply.
            if (added >= maxNewClaimsPerReply || items.size() >= maxItems) continue;
            // 10 is the length of "NEW_CLAIM:". The outer trim removes a blank left at the end
            // when the cut falls just after a space.
            const QString claim = trimSpacesAndTabs(text::graphemePrefix(trimSpacesAndTabs(line.mid(10)), maxClaimLength));
            if (claim.isEmpty()) continue;
            const QString lowered = claim.toLower();
            // Containment in either direction counts as the same claim, ignoring case: with "Use
            // Rust" tracked, "We should use Rust here" is dropped. Claims added earlier in this
            // reply are compared too.
            const bool duplicate = std::any_of(items.begin(), items.end(), [&](const ConsensusItem &item) {
                const QString other = item.claim.toLower();
                return other == lowered || other.contains(lowered) || lowered.contains(other);
            });
            if (duplicate) continue;
            // With the raiser among allAgentNames, a new claim starts at one agree out of one
            // addressed, so it stands at 100% until another agent's stance arrives.
            ConsensusItem item{text::makeUUIDString(), claim, agentName, {}};
            for (const QString &name : allAgentNames)
                item.stances.insert(name, name == agentName ? AgentStance::agree : AgentStance::unaddressed);
            items.append(std::move(item));
            ++added;
        } else if (line.startsWith(QLatin1String("STANCE:"))) {
            // The last word is the stance and the words before it are the id: "STANCE: X1 Agree"
            // gives id "X1" and agree. An ending such as "agree strongly" fails the lookup below
            // and drops the line.
            QStringList pieces = trimSpacesAndTabs(line.mid(7)).split(blanks, Qt::SkipEmptyParts);
            if (pieces.size() < 2) continue;
            const QString word = pieces.takeLast().toLower();
            const auto stance = agentStanceFromRaw(word);
            // A reply may not set unaddressed, so it cannot wipe out a stance given earlier.
            if (!stance || *stance == AgentStance::unaddressed) continue;
            const QString claimId = pieces.join(u' ');
            // An unknown id matches no item and changes nothing. A known one replaces the agent's
            // earlier stance, so the reply applied last counts.
            for (auto &item : items) {
                if (item.id != claimId) continue;
                item.stances.insert(agentName, *stance);
                break;
            }
        }
    }
    setItems(std::move(items));
}

std::optional<QString> ConsensusTracker::itemsJSON() const {
    // nlohmann's objects keep their keys sorted, which is the stored form.
    text::Json array = text::Json::array();
    for (const auto &item : m_items) {
        text::Json stances = text::Json::object();
        for (auto it = item.stances.cbegin(); it != item.stances.cend(); ++it)
            stances[it.key().toStdString()] = rawValue(it.value()).toStdString();
        array.push_back({{"id", item.id.toStdString()},
                         {"claim", item.claim.toStdString()},
                         {"raisedBy", item.raisedBy.toStdString()},
                         {"stances", std::move(stances)}});
    }
    // dump throws on a string that is not valid UTF-8; the caller then gets nothing instead of an
    // exception.
    try {
        return QString::fromStdString(array.dump(2));
    } catch (const text::Json::exception &) {
        return std::nullopt;
    }
}

QString ConsensusTracker::summaryMarkdown() const {
    if (m_items.isEmpty())
        return QStringLiteral("## Consensus Analysis\n\nNo claims were tracked during this discussion.");
    QStringList lines{QStringLiteral("## Consensus Analysis"), QString()};
    for (const auto &item : m_items) {
        const double percentage = item.consensusPercentage();
        // The colour goes by the unrounded figure: 74.6 prints as 75% but is still yellow. A claim
        // with no addressed stance has 0 and shows red with "no responses".
        const QString mark = percentage >= 75   ? QStringLiteral("\U0001F7E2")
                             : percentage >= 50 ? QStringLiteral("\U0001F7E1")
                                                : QStringLiteral("\U0001F534");
        // Three slots, for agree, disagree and neutral. unaddressed is the fourth value and must
        // be skipped, or the index would run past the end.
        qint64 counts[3] = {0, 0, 0};
        for (AgentStance s : item.stances)
            if (s != AgentStance::unaddressed) ++counts[int(s)];
        QStringList parts;
        for (int i = 0; i < 3; ++i)
            if (counts[i] > 0) parts << QString::number(counts[i]) + u' ' + rawValue(AgentStance(i));
        const QString breakdown = parts.isEmpty() ? QStringLiteral("no responses") : parts.join(QStringLiteral(", "));
        // "%.0f", written for every locale alike.
        lines << QStringLiteral("- \"") + item.claim + QStringLiteral("\" \u2014 ") + mark + u' ' +
                     text::formatFixed(percentage, 0) + QStringLiteral("% consensus (") + breakdown + u')';
    }
    return lines.join(u'\n');
}

QList<ConsensusItem> ConsensusTracker::decodeItems(const QString &json) {
    const QByteArray bytes = json.toUtf8();
    const auto parsed = text::readJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_array()) return {};
    QList<ConsensusItem> items;
    for (const auto &element : *parsed)
        if (auto item = itemFromJson(element)) items.append(std::move(*item));
    return items;
}

}  // namespace pellix::discussion
