/*
 * Turns a chat thread, a discussion report or a set of agents and personas into one
 * ShareReviewSource, with a kind, a default title and the content that kind needs. The builders
 * share a few helpers that trim, clip or validate single values and keep no state between calls.
 * Names, report texts and thread titles are cut by UTF-8 bytes here, while message bodies, system
 * prompts and the pack's own name pass through at full length. A report travels in two forms, as a
 * structured decision and as notes rendered from that same clipped decision.
 */
#include "share/sharesources.h"

#include "discussion/discussionreport.h"
#include "share/sharereader.h"
#include "store/agentnames.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/persona.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace pellix::share::ShareSources {

namespace {

const QString orchestrator = QStringLiteral("Orchestrator");

// Trimming comes before clipping, so leading blanks do not use up the byte budget. Callers that
// need a name supply their own fallback with value_or.
std::optional<QString> cleanedName(const std::optional<QString> &name) {
    if (!name) return std::nullopt;
    const QString trimmed = ShareReader::trimmedText(*name);
    if (trimmed.isEmpty()) return std::nullopt;
    QString clipped = byteClipped(trimmed, ShareLimits::maxNameBytes);
    // Non-empty text can still clip to nothing, when its first grapheme cluster alone is larger
    // than the limit.
    if (clipped.isEmpty()) return std::nullopt;
    return clipped;
}

// Unlike cleanedName this may return an empty string, for a title that is blank.
QString cleanedTitle(const QString &title) {
    return byteClipped(ShareReader::trimmedText(title), ShareLimits::maxTitleBytes);
}

// A malformed colour is dropped rather than replaced; an accepted one is upper-cased so that equal
// colours are spelled alike.
std::optional<QString> validColour(const QString &hex) {
    if (!ShareReader::isColorHex(hex)) return std::nullopt;
    return hex.toUpper();
}

std::optional<QString> validSymbol(const QString &name) {
    if (!ShareReader::isSymbolName(name)) return std::nullopt;
    return name;
}

}  // namespace

// Walks cluster by cluster and stops at the first one that does not fit. With maxBytes 4, "ab€"
// counts 1, 2, then 5 bytes, so "ab" is returned and the euro sign is not split. The result can be
// shorter than the limit, or empty.
QString byteClipped(const QString &text, qsizetype maxBytes) {
    if (text.toUtf8().size() <= maxBytes) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    qsizetype start = 0;
    // The finder returns -1 once it has no further boundary, which ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        // Encoding just the newest cluster keeps the cost linear; measuring the whole prefix each
        // time would not.
        bytes += QStringView(text).mid(start, end - start).toUtf8().size();
        if (bytes > maxBytes) break;
        // The index counts UTF-16 units, which is what left() expects, while bytes counts UTF-8;
        // the two must not be mixed.
        kept = end;
        start = end;
    }
    return text.left(kept);
}

const QStringList &suggestableProviders() {
    static const QStringList providers{QStringLiteral("openai"), QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                       QStringLiteral("openrouter")};
    return providers;
}

ShareReviewSource transcript(const store::ChatThread &thread) {
    store::MessageList messages = thread.messages();
    // The stable sort keeps messages with the same creation time in the order the thread gave
    // them.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    ShareReviewSource source;
    source.kind = ShareKind::transcript;
    source.defaultTitle = cleanedTitle(thread.title());
    for (const auto &message : messages) {
        // A stored role that is not recognised is shared as a user message instead of being
        // dropped.
        const store::MessageRole role = store::messageRoleFromRaw(message->roleRaw()).value_or(store::MessageRole::user);
        // A compaction summary stands for older messages; tool results are never shared.
        if (message->compactionJSON() || role == store::MessageRole::tool) continue;
        // Trimming serves this test alone; the content appended below keeps its original
        // whitespace.
        if (ShareReader::trimmedText(message->content()).isEmpty()) continue;
        QString sharedRole;
        std::optional<QString> name;
        switch (role) {
        case store::MessageRole::user:
            sharedRole = QStringLiteral("user");
            break;
        case store::MessageRole::assistant:
            // The orchestrator's turns are stored as assistant messages but shared as system ones
            // under a fixed name. A message without a provider compares unequal and stays an
            // assistant message.
            if (message->providerType() == std::optional<QString>(QStringLiteral("orchestrator"))) {
                sharedRole = QStringLiteral("system");
                name = orchestrator;
            } else {
                sharedRole = QStringLiteral("assistant");
                // An agent without a usable name stays unnamed, whereas a system message falls
                // back to the orchestrator's name.
                name = cleanedName(store::shownAgentName(message->agentName()));
            }
            break;
        case store::MessageRole::system:
            sharedRole = QStringLiteral("system");
            name = cleanedName(message->agentName()).value_or(orchestrator);
            break;
        // Tool messages were skipped above; the case is here so the switch covers the role.
        case store::MessageRole::tool:
            break;
        }
        // Attachments are reduced to their count. The second cleanedName pass trims a blank that
        // clipping may have left at the end of the name.
        source.messages.append(ShareSourceMessage{message->id(), sharedRole, cleanedName(name), message->content(),
                                                  static_cast<int>(message->attachments().size())});
    }
    return source;
}

std::optional<ShareReviewSource> decision(const store::ChatThread &thread) {
    const std::optional<QString> json = thread.reportDataJSON();
    if (!json) return std::nullopt;
    const auto report = discussion::DiscussionReport::fromJSON(*json);
    if (!report) return std::nullopt;
    return decision(*report, thread.title());
}

// Each list keeps its leading items in report order and drops those beyond its limit, and each
// kept text is clipped separately, so one long entry cannot push out the others.
ShareReviewSource decision(const discussion::DiscussionReport &report, const QString &title) {
    using namespace ShareLimits;
    ShareDecision d;
    d.executiveSummary = byteClipped(report.executiveSummary, maxSummaryBytes);
    for (qsizetype i = 0; i < std::min<qsizetype>(report.decisions.size(), maxDecisionItems); ++i)
        d.decisions.append(byteClipped(report.decisions[i], maxDecisionItemBytes));
    for (qsizetype i = 0; i < std::min<qsizetype>(report.keyPoints.size(), maxDecisionItems); ++i)
        d.keyPoints.append(ShareKeyPoint{byteClipped(report.keyPoints[i].point, maxDecisionItemBytes),
                                         byteClipped(report.keyPoints[i].raisedBy, maxNameBytes)});
    for (qsizetype i = 0; i < std::min<qsizetype>(report.actionItems.size(), maxDecisionItems); ++i)
        d.actionItems.append(ShareActionItem{byteClipped(report.actionItems[i].item, maxDecisionItemBytes),
                                             byteClipped(report.actionItems[i].assignee, maxNameBytes)});
    for (qsizetype i = 0; i < std::min<qsizetype>(report.agentContributions.size(), maxParticipants); ++i)
        d.participants.append(byteClipped(report.agentContributions[i].agentName, maxNameBytes));

    ShareReviewSource source;
    source.kind = ShareKind::decision;
    // The prefix is added before clipping and so counts towards the title limit: a long thread
    // title loses its own tail, not the prefix.
    source.defaultTitle = cleanedTitle(QStringLiteral("Decision: ") + title);
    // The notes must be rendered before the next line moves d away.
    source.defaultNotes = markdown(d);
    source.decision = std::move(d);
    return source;
}

// The summary line is always written, but a section with no items is left out together with its
// heading. The empty strings in the list become blank lines when joined.
QString markdown(const ShareDecision &decision) {
    QStringList lines{QStringLiteral("## Decision record"), QString(), QStringLiteral("**Summary.** ") + decision.executiveSummary};
    if (!decision.decisions.isEmpty()) {
        lines << QString() << QStringLiteral("### Decisions");
        for (const QString &d : decision.decisions) lines << QStringLiteral("- ") + d;
    }
    if (!decision.keyPoints.isEmpty()) {
        lines << QString() << QStringLiteral("### Key points");
        for (const ShareKeyPoint &k : decision.keyPoints)
            lines << QStringLiteral("- ") + k.point + QStringLiteral(" (") + k.raisedBy + u')';
    }
    if (!decision.actionItems.isEmpty()) {
        lines << QString() << QStringLiteral("### Action items");
        for (const ShareActionItem &a : decision.actionItems)
            lines << QStringLiteral("- ") + a.item + QStringLiteral(" (") + a.assignee + u')';
    }
    const QString text = lines.join(u'\n');
    if (text.toUtf8().size() <= ShareLimits::maxNotesBytes) return text;
    const QString ending = QStringLiteral("\n(continues in the app)");
    // Room for the ending is taken off the limit first. It is 23 bytes in UTF-8, so the body may
    // use maxNotesBytes minus 23 and the joined text stays within the limit.
    return byteClipped(text, ShareLimits::maxNotesBytes - ending.toUtf8().size()) + ending;
}

// The name is used unchanged both as the pack's name and as the default title. Agents and personas
// keep their given order, and entries past the limits are left out.
ShareReviewSource agentPack(const QList<std::shared_ptr<store::AgentProfile>> &agents,
                            const QList<std::shared_ptr<store::Persona>> &personas, const QString &name) {
    SharePackSource pack;
    pack.name = name;
    for (const auto &agent : agents) {
        if (pack.agents.size() >= ShareLimits::maxAgents) break;
        SharePackAgent a;
        a.name = cleanedName(agent->name()).value_or(QStringLiteral("Agent"));
        a.systemPrompt = agent->systemPrompt();
        a.avatarSystemImage = validSymbol(agent->avatarSystemImage());
        a.themeColorHex = validColour(agent->themeColorHex());
        // Provider and model are suggested together or not at all: an unlisted provider or an
        // invalid model id leaves the suggestion unset, and the agent is still added.
        if (suggestableProviders().contains(agent->providerId()) && ShareReader::isModelId(agent->model()))
            a.modelSuggestion = ShareModelSuggestion{agent->providerId(), agent->model()};
        pack.agents.append(std::move(a));
    }
    for (const auto &persona : personas) {
        // The limit counts personas already added, so a skipped built-in one does not use up a
        // place.
        if (pack.personas.size() >= ShareLimits::maxPersonas) break;
        if (persona->isBuiltIn()) continue;  // built-in personas are never shared
        SharePackPersona p;
        p.name = cleanedName(persona->name()).value_or(QStringLiteral("Persona"));
        p.systemPrompt = persona->systemPrompt();
        p.icon = validSymbol(persona->icon());
        p.colorHex = validColour(persona->colorHex());
        pack.personas.append(std::move(p));
    }
    ShareReviewSource source;
    source.kind = ShareKind::agentPack;
    source.defaultTitle = name;
    source.pack = std::move(pack);
    return source;
}

}  // namespace pellix::share::ShareSources
