/*
 * Turns a normalized pack into stored agents and personas, and writes the lines that tell the user
 * what the pack asked for. preview fills in one agent's settings, and importPack runs it again for
 * each selected agent, builds all entities, then inserts and saves them together. The risk lines
 * come from the pack's flags, ignored keys and file suggestions alone; they neither depend on the
 * selection nor change what is imported.
 */
#include "share/sharepackimporter.h"

#include "providerdefaults/modeldefaults.h"
#include "store/agentprofile.h"
#include "store/modelcontext.h"
#include "store/persona.h"
#include "text/textutil.h"

#include <QDateTime>

namespace pellix::share {

// useSuggestedModels keeps its default of false, so selecting everything still does not accept the
// pack's models.
SharePackSelection SharePackSelection::all(const ShareNormalizedPack &pack) {
    SharePackSelection s;
    for (int i = 0; i < pack.agents.size(); ++i) s.agents.insert(i);
    for (int i = 0; i < pack.personas.size(); ++i) s.personas.insert(i);
    return s;
}

namespace SharePackImporter {

// Each call makes a new id. importPack calls this itself, so the id in a preview shown earlier is
// not the one it works with.
AgentPackPreview preview(const ShareNormalizedAgent &agent, bool useSuggestedModel, const ProviderReady &providerReady) {
    AgentPackPreview p;
    p.providerId = QStringLiteral("openai");
    p.model = providers::ModelDefaults::standard(p.providerId);
    // Provider and model change together or not at all, so a suggested model is never paired with
    // the default provider. Testing providerReady first matters because calling an empty
    // std::function throws; without a callback the defaults stay.
    if (useSuggestedModel && agent.modelSuggestion && providerReady && providerReady(agent.modelSuggestion->provider)) {
        p.providerId = agent.modelSuggestion->provider;
        p.model = agent.modelSuggestion->model;
    }
    p.id = text::makeUUIDString();
    p.name = agent.name;
    p.systemPrompt = agent.systemPrompt;
    p.promptCharacterCount = int(text::graphemeCount(agent.systemPrompt));
    p.webAddressCount = AgentPackService::countWebAddresses(agent.systemPrompt);
    // Recorded even when the suggestion was not taken, so the preview can show what the pack
    // wanted.
    if (agent.modelSuggestion) {
        p.suggestedProviderId = agent.modelSuggestion->provider;
        p.suggestedModel = agent.modelSuggestion->model;
    }
    // This only notes the request; the names of the tools are not copied into the preview.
    if (!agent.suggestedTools.isEmpty()) p.toolsRequested = true;
    p.avatarSystemImage = agent.avatarSystemImage;
    p.themeColorHex = agent.themeColorHex;
    return p;
}

// Everything is built before the first insert, so the context is touched only once the full set
// exists.
std::expected<SharePackImportResult, store::StoreError> importPack(const ShareNormalizedPack &pack,
                                                                   const SharePackSelection &selection,
                                                                   store::ModelContext &context,
                                                                   const ProviderReady &providerReady) {
    QList<std::shared_ptr<store::AgentProfile>> profiles;
    // Walking the pack rather than the set keeps the pack's order, which a QSet does not have, and
    // positions outside the pack are ignored.
    for (int i = 0; i < pack.agents.size(); ++i)
        if (selection.agents.contains(i))
            profiles.append(AgentPackService::makeProfile(preview(pack.agents[i], selection.useSuggestedModels, providerReady)));
    QList<std::shared_ptr<store::Persona>> personas;
    // Taken once, so all personas of one import carry the same time.
    const store::Date now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    for (int i = 0; i < pack.personas.size(); ++i) {
        if (!selection.personas.contains(i)) continue;
        const ShareNormalizedPersona &p = pack.personas[i];
        personas.append(store::Persona::make(text::makeUUIDString(), p.name, p.systemPrompt, p.icon, p.colorHex, false, now));
    }
    for (const auto &profile : profiles) context.insert(profile);
    for (const auto &persona : personas) context.insert(persona);
    auto saved = context.save();
    if (!saved) {
        // Nothing of the pack may ride along with a later save.
        for (const auto &profile : profiles) context.remove(profile);
        for (const auto &persona : personas) context.remove(persona);
        return std::unexpected(saved.error());
    }
    // Counts and ids are read from the lists built above, so they cover this import only, in pack
    // order.
    SharePackImportResult result;
    result.agentsAdded = int(profiles.size());
    result.personasAdded = int(personas.size());
    for (const auto &profile : profiles) result.agentIDs << profile->id();
    for (const auto &persona : personas) result.personaIDs << persona->id();
    return result;
}

}  // namespace SharePackImporter

namespace SharePackRiskSummary {

namespace {

// Keys are matched exactly, case included, and different spellings share one description. A key
// not in the table becomes "other settings".
QString describe(const QString &key) {
    static const QList<std::pair<QStringList, QString>> table{
        {{u"useTools"_qs, u"tools"_qs}, u"tool access"_qs},
        {{u"enabledMCPServers"_qs, u"mcpServers"_qs}, u"MCP servers"_qs},
        {{u"customProviderBaseURL"_qs, u"baseURL"_qs, u"baseUrl"_qs}, u"a custom provider address"_qs},
        {{u"customProviderName"_qs, u"providerId"_qs}, u"a provider"_qs},
        {{u"apiKey"_qs}, u"an API key"_qs},
        {{u"autoApprove"_qs, u"approvals"_qs}, u"approval settings"_qs},
        {{u"headers"_qs, u"env"_qs}, u"HTTP headers or environment variables"_qs},
    };
    for (const auto &[keys, description] : table)
        if (keys.contains(key)) return description;
    return QStringLiteral("other settings");
}

}  // namespace

// The order of the checks is the order of the lines, whatever order the flags have in the pack.
QList<AgentPackPreview::Line> lines(const ShareNormalizedPack &pack) {
    using S = AgentPackPreview::Severity;
    QList<AgentPackPreview::Line> out;
    // The first value is the list size before the append, so lines are numbered 0, 1, 2 without
    // gaps.
    const auto add = [&](S severity, QString text) { out.append({int(out.size()), severity, std::move(text)}); };
    const auto flagged = [&](const char *flag) { return pack.riskFlags.contains(QString::fromLatin1(flag)); };
    if (flagged("override_instructions"))
        add(S::caution, u"Some instructions try to override earlier instructions, reveal prompts or hide things from you."_qs);
    if (flagged("tool_instructions"))
        add(S::caution, u"Some instructions talk about running commands or tools, or acting without asking. No tool is turned on by this pack."_qs);
    if (flagged("sensitive_data"))
        add(S::caution, u"The text contains something that looks like personal data or a key, such as an email address, a phone number or a token."_qs);
    if (flagged("urls")) add(S::caution, u"The instructions contain web addresses. Nothing is opened for you."_qs);
    if (flagged("hidden_characters")) add(S::info, u"Invisible or direction-changing characters were found and removed."_qs);
    if (flagged("asks_for_tools"))
        add(S::held, u"The pack lists tools it would like. None are enabled; you can turn tools on later in an agent's settings, and each tool call still asks first."_qs);
    if (flagged("model_suggestion"))
        add(S::held, u"The pack suggests specific models. Nothing changes unless you tick \u201CUse the suggested models\u201D."_qs);
    QStringList descriptions;
    bool other = false;
    // Several keys can lead to one description, so it is listed once: "apiKey", "baseURL" and
    // "baseUrl" give "Ignored: an API key, a custom provider address". The entry "(other)" is a
    // marker, not a key, and gets its own line below.
    for (const QString &key : pack.ignoredKeys) {
        if (key == u"(other)") {
            other = true;
            continue;
        }
        const QString d = describe(key);
        if (!descriptions.contains(d)) descriptions << d;
    }
    if (!descriptions.isEmpty())
        add(S::held, u"Ignored: "_qs + descriptions.join(u", "_qs) +
                         u". The pack asked for these; they were not read and nothing was set up."_qs);
    if (other) add(S::info, u"Some fields in the pack are not used by this version of Pellix and were ignored."_qs);
    for (const QString &file : pack.fileSuggestions) add(S::held, u"The file also suggests (not applied): "_qs + file);
    // Added for every pack, so the result is never empty, even without flags.
    add(S::info, u"Nothing in this pack turns on tools, changes approvals or adds a provider."_qs);
    return out;
}

}  // namespace SharePackRiskSummary

}  // namespace pellix::share
