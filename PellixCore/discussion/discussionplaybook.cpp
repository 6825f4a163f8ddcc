/*
 * Supplies everything that distinguishes one discussion format from another: display data, the
 * role text added to each agent's prompt, the sections asked of the summary, and the speaking
 * order. A zero-based position ties these together: the position that receives a role in
 * `systemPromptOverlay` is the one `nextSpeaker` schedules for it, so the two must split the
 * agents in the same way. The functions keep no state between calls; turn number and last speaker
 * come from the caller. Playbooks travel through JSON as their raw strings.
 */
#include "discussion/discussionplaybook.h"

#include <QStringList>

namespace pellix::discussion {

namespace {

// The texts are plain UTF-16 literals rather than QString so that the whole table can be
// constexpr.
struct Row {
    const char16_t *raw;
    const char16_t *name;
    const char16_t *icon;
    const char16_t *description;
    AgentCountRange range;
};

// Rows are found by the enum's numeric value, so their order must match the enumerators. Inserting
// or moving a row without the same change in the enum would give playbooks each other's names, raw
// strings and ranges. The raw string is also the JSON form: once changed, it no longer matches
// data written before.
constexpr std::array<Row, 6> rows{{
    {u"freeDiscussion", u"Free Discussion", u"\U0001F4AC", u"Open-ended discussion with no assigned roles or turn order", {2, 6}},
    {u"devilsAdvocate", u"Devil's Advocate", u"\U0001F608", u"One agent challenges every proposal to stress-test ideas", {3, 6}},
    {u"sixThinkingHats", u"Six Thinking Hats", u"\U0001F3A9", u"Each agent wears a de Bono thinking hat for structured parallel thinking", {3, 6}},
    {u"redTeamBlueTeam", u"Red Team / Blue Team", u"\u2694\uFE0F", u"Agents split into attackers and defenders to battle-test a proposal", {4, 6}},
    {u"swotAnalysis", u"SWOT Analysis", u"\U0001F4CA", u"Four agents each focus on Strengths, Weaknesses, Opportunities, or Threats", {4, 4}},
    {u"socraticDialogue", u"Socratic Dialogue", u"\U0001F3DB\uFE0F", u"One agent asks probing questions while others defend their reasoning", {3, 6}},
}};

// There is no bounds check; the value must be one of the six playbooks that have a row.
const Row &row(DiscussionPlaybook p) { return rows[size_t(p)]; }
QString str(const char16_t *s) { return QString::fromUtf16(s); }

const QString devilsAdvocateRole = QStringLiteral(
    "[ROLE: DEVIL'S ADVOCATE]\nYou are the Devil's Advocate. Your role is to challenge every proposal, find weaknesses, "
    "and argue the opposite position. Be constructive but relentless in finding flaws. Never agree easily. Question "
    "assumptions, point out logical gaps, and stress-test every argument presented by other participants.");
// Goes to everyone but position 0, so the others expect the challenges and answer them instead of
// giving way.
const QString devilsAdvocateNote = QStringLiteral(
    "[NOTE: DEVIL'S ADVOCATE IN PLAY]\nThe first participant in this discussion is playing Devil's Advocate and will "
    "challenge your ideas. Defend your positions with evidence and well-reasoned arguments. Do not take the challenges "
    "personally \u2014 they exist to strengthen the group's thinking.");
const QString socraticRole = QStringLiteral(
    "[ROLE: SOCRATIC QUESTIONER]\nYou ONLY ask probing questions. Never make statements or assertions. Challenge "
    "assumptions with questions. Ask 'why?', 'how do you know?', 'what if the opposite were true?', 'what evidence "
    "supports that?'. Your goal is to deepen understanding through inquiry, not to provide answers.");
const QString socraticNote = QStringLiteral(
    "[NOTE: SOCRATIC DIALOGUE IN PLAY]\nThe first participant is the Socratic Questioner and will only ask probing "
    "questions. You must defend your positions with evidence and reasoning. Answer questions thoroughly and be prepared "
    "for follow-up challenges. The questioning is designed to strengthen your thinking.");
const QString redTeamRole = QStringLiteral(
    "[ROLE: \U0001F534 RED TEAM \u2014 ATTACKER]\nYou are on the RED TEAM. Your job is to attack, criticize, and find "
    "vulnerabilities in the proposal. Look for logical flaws, missing edge cases, security risks, scalability issues, "
    "and any reason the proposal might fail. Be thorough and aggressive in your analysis.");
const QString blueTeamRole = QStringLiteral(
    "[ROLE: \U0001F535 BLUE TEAM \u2014 DEFENDER]\nYou are on the BLUE TEAM. Your job is to defend, strengthen, and "
    "justify the proposal. Counter Red Team attacks with evidence, propose mitigations for identified risks, and "
    "highlight the proposal's strengths. Stand your ground.");
// For positions beyond the four quadrants; the agent still gets a role text, but no quadrant to
// argue.
const QString swotObserver = QStringLiteral("[ROLE: OBSERVER]\nObserve the SWOT discussion and contribute when prompted.");
const QString hatsObserver = QStringLiteral("[ROLE: OBSERVER]\nObserve the discussion and contribute when prompted.");
// Ends with a blank line because the bullet list of hats is appended directly to it.
const QString multiHatHeader = QStringLiteral(
    "[ROLE: MULTI-HAT THINKER]\nYou are responsible for the following thinking perspectives. Cycle through them and "
    "clearly label which hat you are wearing when you speak.\n\n");

// Gives the hat text for position `i` among `n` agents. With six or more, each of the first six
// wears one hat and the rest observe. With fewer, the six hats are dealt out in turn so that none
// is left unworn.
QString hatsOverlay(qint64 i, qint64 n) {
    const auto &hats = thinkingHats();
    if (n >= 6) {
        if (i > 5) return hatsObserver;
        const ThinkingHat &hat = hats[size_t(i)];
        return QStringLiteral("[ROLE: ") + hat.emoji + u' ' + hat.name.toUpper() + QStringLiteral("]\n") + hat.focus +
               QStringLiteral("\nStay strictly in character as the ") + hat.name +
               QStringLiteral(". Do not switch perspectives.");
    }
    // "h modulo n" needs at least one participant.
    if (n < 1) return {};
    QStringList lines;
    // Hat `h` goes to position `h % n`. With 4 agents, position 0 gets hats 0 and 4 (White and
    // Green), position 1 gets 1 and 5 (Red and Blue), position 2 gets Black and position 3 gets
    // Yellow. With one agent, position 0 gets all six.
    for (qint64 h = 0; h < 6; ++h)
        if (h % n == i) lines << QStringLiteral("\u2022 ") + hats[size_t(h)].emoji + u' ' + hats[size_t(h)].name +
                                     QStringLiteral(": ") + hats[size_t(h)].focus;
    // Happens when the position is not below the number of agents, for instance position 4 of 4:
    // no remainder matches it, and a header without hats would make no sense.
    if (lines.isEmpty()) return {};
    return multiHatHeader + lines.join(u'\n');
}

}  // namespace

QString rawValue(DiscussionPlaybook playbook) { return str(row(playbook).raw); }

// The match is exact and case-sensitive; unknown text gives no value instead of a default
// playbook.
std::optional<DiscussionPlaybook> discussionPlaybookFromRaw(const QString &raw) {
    for (DiscussionPlaybook p : allDiscussionPlaybooks)
        if (raw == str(row(p).raw)) return p;
    return std::nullopt;
}

QString name(DiscussionPlaybook playbook) { return str(row(playbook).name); }
QString icon(DiscussionPlaybook playbook) { return str(row(playbook).icon); }
QString description(DiscussionPlaybook playbook) { return str(row(playbook).description); }
// The range is advice only: the functions below also accept counts outside it and have their own
// handling for very small groups.
AgentCountRange recommendedAgentCount(DiscussionPlaybook playbook) { return row(playbook).range; }

// The order is significant: a hat's index decides which position wears it. The array is built on
// first use and lives until the program ends, so callers may keep the reference.
const std::array<ThinkingHat, 6> &thinkingHats() {
    static const std::array<ThinkingHat, 6> hats{{
        {QStringLiteral("\u26AA"), QStringLiteral("White Hat"),
         QStringLiteral("Focus ONLY on facts, data, and information. What do we know? What do we need to find out? No "
                        "opinions or interpretations \u2014 just verifiable facts.")},
        {QStringLiteral("\U0001F534"), QStringLiteral("Red Hat"),
         QStringLiteral("Focus on feelings, intuitions, and gut reactions. No need to justify your feelings \u2014 just "
                        "express how you feel about the topic honestly and openly.")},
        {QStringLiteral("\u26AB"), QStringLiteral("Black Hat"),
         QStringLiteral("Focus on risks, dangers, and what could go wrong. Be cautious and critical. Find problems, "
                        "difficulties, and reasons why something might not work.")},
        {QStringLiteral("\U0001F7E1"), QStringLiteral("Yellow Hat"),
         QStringLiteral("Focus on value, benefits, and optimism. What are the positives? Why could this work? Find the "
                        "logical reasons for hope and advantage.")},
        {QStringLiteral("\U0001F7E2"), QStringLiteral("Green Hat"),
         QStringLiteral("Focus on new ideas, alternatives, and creative solutions. Think outside the box. Propose "
                        "unconventional approaches and explore possibilities without judgment.")},
        {QStringLiteral("\U0001F535"), QStringLiteral("Blue Hat"),
         QStringLiteral("Focus on organizing the discussion. Summarize what each hat has said, manage the thinking "
                        "process, and identify next steps and action items.")},
    }};
    return hats;
}

// The index is the agent's position, so position 0 argues strengths and position 3 threats.
const std::array<SwotQuadrant, 4> &swotQuadrants() {
    static const std::array<SwotQuadrant, 4> quadrants{{
        {QStringLiteral("STRENGTHS"),
         QStringLiteral("Focus exclusively on internal STRENGTHS. What advantages does the subject have? What does it do "
                        "well? What relevant resources does it possess? What do others see as strengths?")},
        {QStringLiteral("WEAKNESSES"),
         QStringLiteral("Focus exclusively on internal WEAKNESSES. What could be improved? What is done poorly? What "
                        "should be avoided? Where are the resource gaps?")},
        {QStringLiteral("OPPORTUNITIES"),
         QStringLiteral("Focus exclusively on external OPPORTUNITIES. What trends could be exploited? What openings "
                        "exist? How can strengths be turned into opportunities? What changes in the environment create "
                        "openings?")},
        {QStringLiteral("THREATS"),
         QStringLiteral("Focus exclusively on external THREATS. What obstacles exist? What are competitors doing? Are "
                        "requirements or standards changing? Could any weaknesses seriously threaten the venture?")},
    }};
    return quadrants;
}

// Returns the text that gives the agent at `position` its role, or an empty string when the
// playbook assigns none. Only the team split and the hats depend on `totalAgents`; the other
// playbooks go by position alone.
QString systemPromptOverlay(DiscussionPlaybook playbook, qint64 position, const QString &, qint64 totalAgents) {
    // A position below 0 holds no role (and would index the tables below).
    if (position < 0) return {};
    switch (playbook) {
    case DiscussionPlaybook::freeDiscussion:
        return {};
    case DiscussionPlaybook::devilsAdvocate:
        return position == 0 ? devilsAdvocateRole : devilsAdvocateNote;
    case DiscussionPlaybook::socraticDialogue:
        return position == 0 ? socraticRole : socraticNote;
    case DiscussionPlaybook::redTeamBlueTeam:
        // Integer division gives the odd agent to the Blue Team: of 5 agents, positions 0 and 1
        // attack and 2 to 4 defend. `nextSpeaker` computes the same half and must change along
        // with this.
        return position < totalAgents / 2 ? redTeamRole : blueTeamRole;
    case DiscussionPlaybook::swotAnalysis:
        // Also keeps the index within the four quadrants.
        if (position > 3) return swotObserver;
        return QStringLiteral("[ROLE: SWOT \u2014 ") + swotQuadrants()[size_t(position)].quadrant + QStringLiteral("]\n") +
               swotQuadrants()[size_t(position)].focus +
               QStringLiteral("\nStay strictly focused on your quadrant. Do not drift into other SWOT categories. Be "
                              "thorough and specific in your analysis.");
    case DiscussionPlaybook::sixThinkingHats:
        return hatsOverlay(position, totalAgents);
    }
    // Reached only by a value that matches none of the cases above.
    return {};
}

// Returns the headings the summary should follow, chosen to fit the roles handed out during the
// discussion; an empty string leaves the summary without extra structure.
QString summaryPromptOverlay(DiscussionPlaybook playbook) {
    switch (playbook) {
    case DiscussionPlaybook::freeDiscussion:
        return {};
    case DiscussionPlaybook::devilsAdvocate:
        return QStringLiteral(
            "Include the following sections in your summary:\n## Challenges Raised\nList every challenge or criticism "
            "the Devil's Advocate raised, grouped by topic.\n\n## Arguments That Survived Scrutiny\nHighlight proposals "
            "and arguments that withstood the Devil's Advocate's challenges, explaining why they held up.\n\n## "
            "Unresolved Weaknesses\nNote any criticisms that were not adequately addressed by the group.");
    // This is a presentation order, with Blue first, and differs from the order in
    // `thinkingHats()`, which assigns the hats to agents.
    case DiscussionPlaybook::sixThinkingHats:
        return QStringLiteral(
            "Organize the summary by hat color in the following order:\n\n"
            "## \U0001F535 Blue Hat \u2014 Process & Organization\nSummarize the process observations and facilitation notes.\n\n"
            "## \u26AA White Hat \u2014 Facts & Data\nList all factual information and data points raised.\n\n"
            "## \U0001F534 Red Hat \u2014 Emotions & Intuition\nCapture the feelings, intuitions, and gut reactions expressed.\n\n"
            "## \u26AB Black Hat \u2014 Risks & Caution\nDocument risks, dangers, and potential problems identified.\n\n"
            "## \U0001F7E1 Yellow Hat \u2014 Benefits & Optimism\nHighlight the benefits, positives, and optimistic viewpoints.\n\n"
            "## \U0001F7E2 Green Hat \u2014 Creative Ideas\nList creative ideas, alternatives, and novel solutions proposed.");
    case DiscussionPlaybook::redTeamBlueTeam:
        return QStringLiteral(
            "Structure the summary as a Red Team vs Blue Team report:\n\n"
            "## \U0001F534 Red Team Findings\nList all attacks, criticisms, and vulnerabilities identified by the Red Team.\n\n"
            "## \U0001F535 Blue Team Defenses\nList the defenses, justifications, and strengthening arguments from the Blue Team.\n\n"
            "## Outcome Assessment\nFor each Red Team attack, note whether the Blue Team successfully defended against it. "
            "Identify the strongest attacks and the strongest defenses.\n\n"
            "## Final Verdict\nProvide an overall assessment of whether the proposal survived the adversarial review.");
    case DiscussionPlaybook::swotAnalysis:
        return QStringLiteral(
            "Present the summary as a SWOT matrix:\n\n"
            "## \U0001F4AA Strengths (Internal, Positive)\nList all strengths identified.\n\n"
            "## \u26A0\uFE0F Weaknesses (Internal, Negative)\nList all weaknesses identified.\n\n"
            "## \U0001F680 Opportunities (External, Positive)\nList all opportunities identified.\n\n"
            "## \U0001F329\uFE0F Threats (External, Negative)\nList all threats identified.\n\n"
            "## Strategic Recommendations\nBased on the SWOT analysis, provide actionable recommendations that leverage "
            "strengths, address weaknesses, capitalize on opportunities, and mitigate threats.");
    case DiscussionPlaybook::socraticDialogue:
        return QStringLiteral(
            "Include the following sections in your summary:\n\n"
            "## Key Questions Asked\nList the most probing and impactful questions raised by the Socratic questioner.\n\n"
            "## How They Were Answered\nFor each key question, summarize the response and whether it adequately "
            "addressed the challenge.\n\n"
            "## Assumptions Uncovered\nNote any hidden assumptions that were revealed through the questioning process.\n\n"
            "## Conclusions Reached\nSummarize the conclusions the group arrived at through the dialectical process.");
    }
    return {};
}

// Picks the position that speaks at turn `t`, counted from 0, among `n` agents; `last` is the
// position that spoke before, if any. No value means the playbook prescribes no speaker. The
// result is a valid position as long as `t` is not negative, since a remainder takes the sign of
// its dividend.
std::optional<qint64> nextSpeaker(DiscussionPlaybook playbook, qint64 n, qint64 t, std::optional<qint64> last) {
    if (n <= 0) return std::nullopt;
    switch (playbook) {
    case DiscussionPlaybook::freeDiscussion:
        return std::nullopt;
    case DiscussionPlaybook::devilsAdvocate:
    case DiscussionPlaybook::socraticDialogue:
        // A lone agent has nobody to alternate with, and `n - 1` would be a division by zero
        // below.
        if (n == 1) return std::nullopt;
        // Position 0 answers after every other speaker, so the rule follows who really spoke last
        // and not whether the turn number is odd.
        if (last && *last != 0) return 0;
        // The others take turns between the replies of position 0, hence the halved turn number.
        // With 4 agents and each pick carried out, the order is 1, 0, 2, 0, 3, 0, 1. The
        // discussion therefore opens with a participant and not with the questioner.
        return 1 + (t / 2) % (n - 1);
    case DiscussionPlaybook::sixThinkingHats:
        // Observers beyond the sixth position get turns as well, unlike in the SWOT rotation.
        return t % n;
    case DiscussionPlaybook::redTeamBlueTeam: {
        // With one agent the red half would be empty and the remainder below would divide by zero.
        if (n == 1) return std::nullopt;
        const qint64 half = n / 2;
        // Even turns belong to Red and odd ones to Blue, each team rotating on its own. With 5
        // agents the order is 0, 2, 1, 3, 0, 4, 1, 2, so members of the smaller team speak more
        // often.
        if (t % 2 == 0) return (t / 2) % half;
        return half + (t / 2) % (n - half);
    }
    case DiscussionPlaybook::swotAnalysis:
        // Observers from position 4 on are never scheduled: with 6 agents, turn 4 returns to
        // position 0. Fewer than four agents simply rotate among themselves.
        return t % std::min<qint64>(n, 4);
    }
    return std::nullopt;
}

void to_json(nlohmann::json &j, DiscussionPlaybook playbook) { j = rawValue(playbook).toStdString(); }

// Throws instead of falling back to a default. A value that is not a string already fails in
// `get`, and an unknown string fails below; in both cases `playbook` keeps its old value.
void from_json(const nlohmann::json &j, DiscussionPlaybook &playbook) {
    const auto parsed = discussionPlaybookFromRaw(QString::fromStdString(j.get<std::string>()));
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown discussion playbook", &j);
    playbook = *parsed;
}

}  // namespace pellix::discussion
