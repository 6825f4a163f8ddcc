/*
 * Puts a prompt to one stored agent, using that agent's provider, model and system prompt, with
 * optional overrides for style and model. perform() first asks the gate, then looks the agent up
 * by id, generates the reply and, on request, stores it as a memory. A refusal by the gate is the
 * only error returned as such; an unknown agent or a failed request becomes the result's text. The
 * exchange is not appended to a chat.
 */
#include "intents/askspecificagentintent.h"

#include "intents/intentenums.h"

#include "store/agentprofile.h"
#include "store/modelcontext.h"

namespace pellix::intents {

namespace {

std::optional<QString> optionalText(const IntentArguments &a, const QString &name) {
    const auto it = a.constFind(name);
    if (it == a.cend()) return std::nullopt;
    return it->toString();
}

QString notFound(const QString &name) { return QStringLiteral("Agent '") + name + QStringLiteral("' not found."); }
QString failed(const QString &why) { return QStringLiteral("Agent request failed: ") + why; }
QString memoryText(const QString &agent, const QString &prompt, const QString &reply) {
    return QStringLiteral("[") + agent + QStringLiteral("] Q: ") + prompt + QStringLiteral("\nA: ") + reply;
}
// The name is lower-cased only in the tag: an agent called Scout is tagged scout, while
// memoryText() keeps [Scout].
QStringList memoryTags(const QString &agent) {
    QStringList tags;
    tags << QStringLiteral("shortcut") << QStringLiteral("agent") << agent.toLower();
    return tags;
}
QString chatCategory() { return QStringLiteral("chat"); }

// Plain copies of the profile's fields, so perform() holds no stored object while it is suspended.
struct Agent {
    QString name, providerId, model, systemPrompt;
};

// The first stored profile with the id, in fetch order; a failed fetch finds none.
std::optional<Agent> agentById(store::ModelContext *context, const QString &id) {
    if (!context) return std::nullopt;
    auto rows = context->fetch(store::FetchDescriptor<store::AgentProfile>());
    if (!rows) return std::nullopt;
    for (const auto &a : *rows)
        if (a->id() == id) return Agent{a->name(), a->providerId(), a->model(), a->systemPrompt()};
    return std::nullopt;
}

}  // namespace

// Without an override, or with one that names no known style, the agent's prompt is returned
// unchanged. A known style is added after a blank line and never replaces the agent's own words.
QString AskSpecificAgentIntent::systemPrompt(const QString &agentPrompt, const std::optional<QString> &styleOverride) {
    if (!styleOverride) return agentPrompt;
    const auto style = responseStyleFromRawValue(*styleOverride);
    if (!style) return agentPrompt;
    return agentPrompt + QStringLiteral("\n\nAdditional instruction: ") + instruction(*style);
}

QCoro::Task<std::expected<IntentResult, IntentError>>
AskSpecificAgentIntent::perform(IntentArguments arguments, Services services, std::stop_token stop) {
    if (services.gate) {
        // Runs before the lookup, so a refused call does not reveal whether the agent exists.
        if (auto refused = services.gate(typeName)) co_return std::unexpected(*refused);
    }
    // An id the agent query did not answer arrives as an entity named by its id.
    const QString agentId = arguments.value(QStringLiteral("agent")).toString();
    const auto agent = agentById(services.context.data(), agentId);
    // The text shows the id, since no profile was found to take a name from.
    if (!agent) co_return IntentResult::failure(notFound(agentId));
    const QString prompt = arguments.value(QStringLiteral("prompt")).toString();
    const QString system = systemPrompt(agent->systemPrompt, optionalText(arguments, QStringLiteral("styleOverride")));
    // The override changes the model alone; the request still goes to the agent's own provider.
    const QString model = optionalText(arguments, QStringLiteral("modelOverride")).value_or(agent->model);
    // No automatic choice and no on-device guard: the agent's provider is asked as it stands.
    // A custom provider's address is resolved by the call the root hands in.
    const QString customBaseURL;
    auto answer = co_await IntentModelAccess::generate(services.model, agent->providerId, model, system, prompt, customBaseURL, stop);
    if (!answer) co_return IntentResult::failure(failed(answer.error().description));
    const QString reply = *answer;
    // The memory is tied to no chat, hence the nullopt, and carries the agent's name. It is
    // awaited before returning, but its outcome is not looked at and the reply is returned either
    // way.
    if (arguments.value(QStringLiteral("saveToMemory")).toBool()) {
        auto storing = IntentModelAccess::storeShortcutMemory(services.memory, memoryText(agent->name, prompt, reply),
                                                              memoryTags(agent->name), chatCategory(), std::nullopt,
                                                              agent->name, services.context, stop);
        co_await std::move(storing);
    }
    co_return IntentResult::same(reply);
}

}  // namespace pellix::intents
