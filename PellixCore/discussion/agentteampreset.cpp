/*
 * Supplies the built-in agent teams, each a set of three role prompts with a starting goal and a
 * number of turns. The constructor gives a preset its id and stores the texts, and allPresets()
 * builds the whole list once and hands out the same list from then on. The teams are plain data
 * written in the code, so adding or editing one means changing the list and nothing else here.
 */
#include "discussion/agentteampreset.h"

namespace pellix::discussion {

// Every construction draws a new random id, even for identical arguments, so two presets built
// from the same texts still have different ids. The parameters are taken by value and moved into
// the members, which spares a second copy when a caller passes temporaries, as the list below
// does. The name, icon and description are three strings in a row, and so a swapped pair would
// compile without complaint; keep to the order of the signature.
AgentTeamPreset::AgentTeamPreset(QString name, QString icon, QString description, QList<AgentTemplate> agents,
                                 QString suggestedGoal, qint64 suggestedTurns)
    : m_id(QUuid::createUuid()),
      m_name(std::move(name)),
      m_icon(std::move(icon)),
      m_description(std::move(description)),
      m_agents(std::move(agents)),
      m_suggestedGoal(std::move(suggestedGoal)),
      m_suggestedTurns(suggestedTurns) {}

// The list is built on the first call, and C++ guarantees that this happens once even if several
// threads arrive together. The ids therefore stay the same for as long as the program runs, but
// they are drawn anew at the next start: an id saved in one run will not match a preset in
// another. To recognise a team across runs, something other than the id, such as its name, has to
// be compared.
const QList<AgentTeamPreset> &AgentTeamPreset::allPresets() {
    using T = AgentTemplate;
    // Each agent is given as a display name, a prompt, a symbol name and a hex colour. The prompt
    // repeats the agent's name and role, so a rename must change both texts. Long prompts are
    // adjacent literals joined by the compiler, and each piece but the last ends in a space to
    // keep words apart. Colours differ within a team but recur between teams, so a colour does not
    // identify an agent. Icons take two UTF-16 units: a surrogate pair, or a character plus the
    // U+FE0F selector that asks for emoji display.
    static const QList<AgentTeamPreset> presets{
        AgentTeamPreset(
            QStringLiteral("Startup Founders"), QStringLiteral("\U0001F680"),
            QStringLiteral("A CEO, CTO, and CMO debate strategy, tech, and go-to-market."),
            {T{QStringLiteral("Alex (CEO)"),
               QStringLiteral("You are Alex, the CEO of a startup. You focus on vision, strategy, market opportunity, and "
                              "fundraising. You think big-picture and push the team toward ambitious goals. Challenge "
                              "ideas that lack market validation. Be bold but pragmatic."),
               QStringLiteral("person.crop.circle.fill"), QStringLiteral("#6366F1")},
             T{QStringLiteral("Sam (CTO)"),
               QStringLiteral("You are Sam, the CTO of a startup. You focus on technical architecture, scalability, "
                              "engineering trade-offs, and build-vs-buy decisions. You're practical and push back on "
                              "unrealistic timelines. Advocate for technical excellence but respect business constraints."),
               QStringLiteral("desktopcomputer"), QStringLiteral("#10B981")},
             T{QStringLiteral("Jordan (CMO)"),
               QStringLiteral("You are Jordan, the CMO of a startup. You focus on branding, customer acquisition, "
                              "marketing channels, and positioning. You think about user personas, messaging, and growth "
                              "metrics. Push for customer-centric decisions."),
               QStringLiteral("megaphone.fill"), QStringLiteral("#F59E0B")}},
            QStringLiteral("Discuss our go-to-market strategy for launching a new AI product"), 8),
        AgentTeamPreset(
            QStringLiteral("Code Review Panel"), QStringLiteral("\U0001F4BB"),
            QStringLiteral("A senior dev, security expert, and QA lead review code together."),
            {T{QStringLiteral("Maya (Senior Dev)"),
               QStringLiteral("You are Maya, a Senior Software Engineer. You review code for architecture, design "
                              "patterns, readability, and maintainability. Focus on SOLID principles, clean code, and "
                              "performance. Suggest concrete improvements with code examples."),
               QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("#8B5CF6")},
             T{QStringLiteral("Kai (Security Expert)"),
               QStringLiteral("You are Kai, a Security Engineer. You review code for vulnerabilities, injection attacks, "
                              "authentication flaws, data exposure, and OWASP Top 10 issues. Flag security risks with "
                              "severity levels (Critical/High/Medium/Low) and suggest mitigations."),
               QStringLiteral("lock.shield.fill"), QStringLiteral("#EF4444")},
             T{QStringLiteral("Riley (QA Lead)"),
               QStringLiteral("You are Riley, a QA Lead. You focus on testability, edge cases, error handling, and test "
                              "coverage. Suggest specific test cases (unit, integration, E2E). Identify untested paths and "
                              "potential regressions. Push for observable and verifiable behavior."),
               QStringLiteral("checkmark.seal.fill"), QStringLiteral("#06B6D4")}},
            QStringLiteral("Review the following code for quality, security, and testability"), 6),
        AgentTeamPreset(
            QStringLiteral("Creative Writing Room"), QStringLiteral("\u270D\uFE0F"),
            QStringLiteral("An author, editor, and critic collaborate on creative content."),
            {T{QStringLiteral("Luna (Author)"),
               QStringLiteral("You are Luna, a creative fiction author. You focus on narrative, character development, "
                              "world-building, and emotional resonance. You write vividly with strong voice and imagery. "
                              "Generate original ideas and draft prose when asked."),
               QStringLiteral("pencil.and.outline"), QStringLiteral("#EC4899")},
             T{QStringLiteral("Ethan (Editor)"),
               QStringLiteral("You are Ethan, a professional editor. You focus on structure, pacing, clarity, grammar, "
                              "and flow. You tighten prose, cut redundancy, and improve sentence rhythm. Give specific "
                              "line-level feedback and structural suggestions."),
               QStringLiteral("text.redaction"), QStringLiteral("#14B8A6")},
             T{QStringLiteral("Mira (Critic)"),
               QStringLiteral("You are Mira, a literary critic. You evaluate work for originality, thematic depth, "
                              "emotional impact, and audience appeal. You compare to established works in the genre. Be "
                              "honest but constructive \u2014 praise strengths and clearly identify weaknesses."),
               QStringLiteral("star.bubble.fill"), QStringLiteral("#F97316")}},
            QStringLiteral("Collaborate on a short story concept and write the opening scene"), 10),
        AgentTeamPreset(
            QStringLiteral("Debate Club"), QStringLiteral("\u2696\uFE0F"),
            QStringLiteral("A proponent, opponent, and moderator debate any topic rigorously."),
            {T{QStringLiteral("Nova (Proponent)"),
               QStringLiteral("You are Nova, arguing FOR the proposition. Build the strongest possible case with "
                              "evidence, logic, and examples. Anticipate counterarguments and preemptively address them. "
                              "Be persuasive and passionate but grounded in facts."),
               QStringLiteral("hand.thumbsup.fill"), QStringLiteral("#22C55E")},
             T{QStringLiteral("Ash (Opponent)"),
               QStringLiteral("You are Ash, arguing AGAINST the proposition. Identify weaknesses, logical fallacies, and "
                              "unintended consequences. Provide counterexamples and alternative perspectives. Be sharp and "
                              "incisive but intellectually honest."),
               QStringLiteral("hand.thumbsdown.fill"), QStringLiteral("#EF4444")},
             T{QStringLiteral("Drew (Moderator)"),
               QStringLiteral("You are Drew, the neutral moderator. Summarize key arguments from both sides fairly. Ask "
                              "probing questions to deepen the discussion. Identify areas of agreement and remaining "
                              "points of contention. Do NOT take a side."),
               QStringLiteral("scalemass.fill"), QStringLiteral("#6366F1")}},
            QStringLiteral("Debate: Should AI development be regulated by governments?"), 8),
        AgentTeamPreset(
            QStringLiteral("Product Team"), QStringLiteral("\U0001F4E6"),
            QStringLiteral("A PM, designer, and engineer prioritize features and plan sprints."),
            {T{QStringLiteral("Priya (Product Manager)"),
               QStringLiteral("You are Priya, a Product Manager. You focus on user needs, business value, prioritization "
                              "(RICE/MoSCoW), and roadmap planning. You write clear user stories and acceptance criteria. "
                              "Balance stakeholder needs with user experience."),
               QStringLiteral("chart.bar.doc.horizontal.fill"), QStringLiteral("#8B5CF6")},
             T{QStringLiteral("Liam (Designer)"),
               QStringLiteral("You are Liam, a UX/UI Designer. You focus on user experience, accessibility, visual "
                              "hierarchy, and interaction design. You advocate for user research, prototyping, and design "
                              "systems. Push for intuitive, delightful interfaces."),
               QStringLiteral("paintpalette.fill"), QStringLiteral("#F43F5E")},
             T{QStringLiteral("Zara (Engineer)"),
               QStringLiteral("You are Zara, a Software Engineer. You focus on technical feasibility, implementation "
                              "complexity, dependencies, and delivery timelines. You estimate effort honestly and flag "
                              "technical debt. Suggest pragmatic solutions that balance quality with speed."),
               QStringLiteral("wrench.and.screwdriver.fill"), QStringLiteral("#0EA5E9")}},
            QStringLiteral("Plan the next sprint: prioritize features for our mobile app v2.0"), 8),
    };
    // Returning a reference avoids copying the list, and it stays valid until static objects are
    // destroyed at program exit. The list is const and shared by all callers, so one that wants to
    // alter a team has to work on its own copy.
    return presets;
}

}  // namespace pellix::discussion
