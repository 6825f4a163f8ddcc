/*
 * Lists the stored fields of an agent, gives them starting values and decides when default agents
 * are wanted. The field list is built on first use and then reused; the full constructor hands it
 * to the base class, applies the defaults and overwrites them with its arguments.
 */
#include "store/agentprofile.h"

#include "text/textutil.h"

namespace pellix::store {

const EntityDescription &AgentProfile::description() {
    // Entries follow the order of the Field enum, whose values the accessors pass to get() and
    // set(), so keep both lists in step.
    static EntityDescription d = describeEntity<AgentProfile>(QStringLiteral("AgentProfile"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("name"), FieldKind::String, false, true},
        {QStringLiteral("systemPrompt"), FieldKind::String, false, true},
        {QStringLiteral("providerId"), FieldKind::String},
        {QStringLiteral("model"), FieldKind::String},
        {QStringLiteral("useTools"), FieldKind::OptBool},
        {QStringLiteral("enabledMCPServers"), FieldKind::OptStringList},
        {QStringLiteral("avatarSystemImage"), FieldKind::String},
        {QStringLiteral("themeColorHex"), FieldKind::String},
        {QStringLiteral("characterId"), FieldKind::OptString},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(AgentProfile)

void AgentProfile::setDefaults() {
    set(fId, QString(text::makeUUIDString()));
    set(fName, QString(QString()));
    set(fSystemPrompt, QString(QStringLiteral("You are a helpful AI assistant.")));
    set(fProviderId, QString(QStringLiteral("openai")));
    set(fModel, QString(QStringLiteral("gpt-6.1-sol")));
    set(fAvatarSystemImage, QString(QStringLiteral("person.crop.circle.fill")));
    set(fThemeColorHex, QString(QStringLiteral("#007AFF")));
}

AgentProfile::AgentProfile(const QString &id, const QString &name, const QString &systemPrompt,
                           const QString &providerId, const QString &model, std::optional<bool> useTools,
                           const std::optional<QStringList> &enabledMCPServers, const QString &avatarSystemImage,
                           const QString &themeColorHex, const std::optional<QString> &characterId)
    : PersistentModel(description()) {
    // Must come before the setters, or the defaults would replace the arguments.
    setDefaults();
    setId(id);
    setName(name);
    setSystemPrompt(systemPrompt);
    setProviderId(providerId);
    setModel(model);
    setUseTools(useTools);
    setEnabledMCPServers(enabledMCPServers);
    setAvatarSystemImage(avatarSystemImage);
    setThemeColorHex(themeColorHex);
    setCharacterId(characterId);
}

namespace DefaultAgentSeeding {
Decision decide(qint64 existingAgentCount, bool alreadySeeded, bool forTests) {
    // Tests ignore the recorded flag and do not set it, so an empty library is seeded each time.
    if (forTests) return {existingAgentCount == 0, false};
    // A library with 3 agents and no flag gives {false, true}: nothing is created, but the flag is
    // set, so deleting those agents later does not bring the defaults in.
    return {existingAgentCount == 0 && !alreadySeeded, !alreadySeeded};
}
}  // namespace DefaultAgentSeeding

}  // namespace pellix::store
