/*
 * Presents an agent as typed accessors over numbered fields kept by the persistent base class.
 * Each getter and setter pair passes its Field value on, with the C++ type that matches the kind
 * given in description(). Seeding is separate from the class: a plain function turns the agent
 * count and a flag into a decision, and changes nothing itself.
 */
#pragma once

#include "store/persistentmodel.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {

// One configured agent: its prompt, provider and model, tool settings and look.
class AgentProfile final : public PersistentModel {
public:
    // The values count up from 0 and serve as field numbers, so a new field needs an entry at the
    // same position in description().
    enum Field {
        fId,
        fName,
        fSystemPrompt,
        fProviderId,
        fModel,
        fUseTools,
        fEnabledMCPServers,
        fAvatarSystemImage,
        fThemeColorHex,
        fCharacterId,
        // Stays last, so that its value, now 10, equals the number of fields.
        fieldCount
    };

    PELLIX_ENTITY(AgentProfile)
    AgentProfile(const QString &id, const QString &name, const QString &systemPrompt, const QString &providerId,
                 const QString &model, std::optional<bool> useTools,
                 const std::optional<QStringList> &enabledMCPServers, const QString &avatarSystemImage,
                 const QString &themeColorHex, const std::optional<QString> &characterId);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString name() const { return get<QString>(fName); }
    void setName(const QString &v) { set(fName, v); }
    QString systemPrompt() const { return get<QString>(fSystemPrompt); }
    void setSystemPrompt(const QString &v) { set(fSystemPrompt, v); }
    QString providerId() const { return get<QString>(fProviderId); }
    void setProviderId(const QString &v) { set(fProviderId, v); }
    QString model() const { return get<QString>(fModel); }
    void setModel(const QString &v) { set(fModel, v); }
    // Three states: nullopt means nothing was chosen, which is distinct from an explicit false.
    std::optional<bool> useTools() const { return get<std::optional<bool>>(fUseTools); }
    void setUseTools(std::optional<bool> v) { set(fUseTools, v); }
    // An absent list and an empty one are different values, so callers should test for nullopt
    // before reading it.
    std::optional<QStringList> enabledMCPServers() const { return get<std::optional<QStringList>>(fEnabledMCPServers); }
    void setEnabledMCPServers(const std::optional<QStringList> &v) { set(fEnabledMCPServers, v); }
    QString avatarSystemImage() const { return get<QString>(fAvatarSystemImage); }
    void setAvatarSystemImage(const QString &v) { set(fAvatarSystemImage, v); }
    QString themeColorHex() const { return get<QString>(fThemeColorHex); }
    void setThemeColorHex(const QString &v) { set(fThemeColorHex, v); }
    std::optional<QString> characterId() const { return get<std::optional<QString>>(fCharacterId); }
    void setCharacterId(const std::optional<QString> &v) { set(fCharacterId, v); }
};

// Whether the default agents are created in a library, and whether that is recorded.
namespace DefaultAgentSeeding {
inline const QString defaultsKey = QStringLiteral("didSeedDefaultAgents");

struct Decision {
    bool seed = false;
    // Independent of seed: it is also true for a library that already has agents and carries no
    // flag yet.
    bool markSeeded = false;
    friend bool operator==(const Decision &, const Decision &) = default;
};

// Only a count of exactly 0 leads to seeding. An empty library without the flag gives {true,
// true}; with the flag it gives {false, false}, so removed defaults stay removed.
Decision decide(qint64 existingAgentCount, bool alreadySeeded, bool forTests);
}  // namespace DefaultAgentSeeding

}  // namespace pellix::store
