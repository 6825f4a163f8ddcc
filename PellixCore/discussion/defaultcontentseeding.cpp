/*
 * Fills the store with the built-in agents and personas, and later removes surplus copies of them.
 * The template lists serve both halves: seeding inserts rows made from them, and deduplication
 * compares stored rows with them to tell an untouched copy from an edited one. Each kind has its
 * own flag, set only after its rows are saved or found unnecessary, so a failed attempt can be
 * repeated. dedupeAfterImport runs the agent pass, which first waits for work on the doomed agents
 * to stop, and then the persona pass.
 */
#include "discussion/defaultcontentseeding.h"

#include "discussion/agentteampreset.h"
#include "discussion/discussionlog.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/chatthread.h"
#include "store/discussionconfig.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "store/persona.h"

#include <QHash>
#include <QPointer>

#include <algorithm>

namespace pellix::discussion::DefaultContentSeeding {

namespace {

// Nothing means the fetch failed, which callers must keep apart from an empty result: seeding on a
// failed read could insert defaults that are already stored.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> fetchAll(store::ModelContext &context) {
    auto rows = context.fetch(store::FetchDescriptor<T>());
    if (!rows) {
        qCWarning(lcDiscussion).noquote() << "Default content: fetch failed: " + rows.error().message();
        return std::nullopt;
    }
    return std::move(*rows);
}

// Saves the inserts, or takes them back: nothing half-seeded stays pending in the context.
bool saveOrTakeBack(store::ModelContext &context, const std::vector<std::shared_ptr<store::PersistentModel>> &inserted) {
    const auto saved = context.save();
    if (saved) return true;
    qCWarning(lcDiscussion).noquote() << "Default content: save failed: " + saved.error().message();
    for (const auto &model : inserted) context.remove(model);
    return false;
}

// The id, provider and model are not compared, so a copy that differs from the template only in
// those still counts as untouched.
bool matches(const store::AgentProfile &agent, const SeedTemplate &t) {
    return agent.name() == t.name && agent.systemPrompt() == t.systemPrompt && agent.avatarSystemImage() == t.icon &&
           agent.themeColorHex() == t.colorHex;
}

bool matches(const store::Persona &persona, const SeedTemplate &t) {
    return persona.name() == t.name && persona.systemPrompt() == t.systemPrompt && persona.icon() == t.icon &&
           persona.colorHex() == t.colorHex;
}

// Joins the fields of a sort signature. A character not expected in ordinary text keeps the field
// borders distinct, so "ab" + "c" and "a" + "bc" do not compare equal.
const QChar separator(0x0001);

}  // namespace

// Lower-cases the name and turns each run of other characters into one hyphen: "General Assistant"
// gives "default-agent-general-assistant", and "C++ / Rust" gives "default-agent-c-rust". The id
// follows from the name alone, so renaming a template changes its id, and dedupeAgents no longer
// finds rows stored under the old one by id.
QString agentId(const QString &name) {
    QString slug;
    for (const QChar c : name.toLower()) slug += c.isLetterOrNumber() ? c : QChar(u'-');
    return QStringLiteral("default-agent-") + slug.split(u'-', Qt::SkipEmptyParts).join(u'-');
}

QList<SeedTemplate> agentTemplates() {
    QList<SeedTemplate> out;
    QSet<QString> ids;
    const auto add = [&](SeedTemplate t) {
        // The first template with an id wins, so an agent that appears in several teams is seeded
        // once, with the text of the earliest team.
        if (ids.contains(t.id)) return;
        ids.insert(t.id);
        out.append(std::move(t));
    };
    const QString general = QStringLiteral("General Assistant");
    add({agentId(general), general, QStringLiteral("You are a helpful, smart, and concise AI assistant."),
         QStringLiteral("sparkles"), QStringLiteral("#007AFF")});
    for (const auto &preset : AgentTeamPreset::allPresets())
        for (const auto &agent : preset.agents())
            add({agentId(agent.name), agent.name, agent.systemPrompt, agent.avatarSystemImage, agent.themeColorHex});
    return out;
}

QList<SeedTemplate> personaTemplates() {
    QList<SeedTemplate> out;
    for (const auto &p : store::Persona::defaults())
        out.append({p->id(), p->name(), p->systemPrompt(), p->icon(), p->colorHex()});
    return out;
}

qint64 seedAgents(store::ModelContext &context, const QString &providerId, const QString &model, SeedFlagStore &flags,
                  bool forTests) {
    const auto stored = fetchAll<store::AgentProfile>(context);
    if (!stored) return 0;
    const bool alreadySeeded = !forTests && flags.seedFlag(agentsFlagKey);
    const auto decision = store::DefaultAgentSeeding::decide(qint64(stored->size()), alreadySeeded, forTests);
    if (!decision.seed) {
        // The decision may ask for the flag even though nothing is inserted; later calls then see
        // the agents as already seeded.
        if (decision.markSeeded) flags.setSeedFlag(agentsFlagKey);
        return 0;
    }
    std::vector<std::shared_ptr<store::PersistentModel>> inserted;
    for (const auto &t : agentTemplates()) {
        auto agent = store::AgentProfile::make(t.id, t.name, t.systemPrompt, providerId, model, std::nullopt,
                                               std::nullopt, t.icon, t.colorHex, std::nullopt);
        context.insert(agent);
        inserted.push_back(std::move(agent));
    }
    if (!saveOrTakeBack(context, inserted)) return 0;
    // Only after a successful save. Set any earlier, the flag would survive a failed save and
    // later calls could take the agents as seeded.
    if (decision.markSeeded) flags.setSeedFlag(agentsFlagKey);
    return qint64(inserted.size());
}

// Fills gaps by id instead of seeding all or nothing as the agents do: with two of five defaults
// stored, the other three are added. Once the flag is set, a default the user deletes is not
// brought back.
qint64 seedPersonas(store::ModelContext &context, SeedFlagStore &flags) {
    const auto stored = fetchAll<store::Persona>(context);
    if (!stored) return 0;
    if (flags.seedFlag(personasFlagKey)) return 0;
    QSet<QString> present;
    for (const auto &p : *stored) present.insert(p->id());
    std::vector<std::shared_ptr<store::PersistentModel>> inserted;
    for (const auto &t : personaTemplates()) {
        if (present.contains(t.id)) continue;
        auto persona = store::Persona::make(t.id, t.name, t.systemPrompt, t.icon, t.colorHex, true, store::currentDate());
        context.insert(persona);
        inserted.push_back(std::move(persona));
    }
    // With no gap to fill there is nothing to save, but the flag is still set below.
    if (!inserted.empty() && !saveOrTakeBack(context, inserted)) return 0;
    flags.setSeedFlag(personasFlagKey);
    return qint64(inserted.size());
}

QCoro::Task<qint64> dedupeAgents(store::ModelContext &context, QSet<QString> referencedIds, store::OwnedWork &registry) {
    const auto stored = fetchAll<store::AgentProfile>(context);
    if (!stored) co_return 0;
    const QList<SeedTemplate> templates = agentTemplates();
    QHash<QString, qsizetype> byId, byName;
    for (qsizetype i = 0; i < templates.size(); ++i) {
        byId.insert(templates[i].id, i);
        byName.insert(templates[i].name.toLower(), i);
    }
    // Groups in fetch order, by template.
    std::vector<std::vector<std::shared_ptr<store::AgentProfile>>> groups(size_t(templates.size()));
    for (const auto &agent : *stored) {
        // A template id is enough to join a group, even after edits. Without one, the name must
        // match and so must the whole template, which keeps a user's own agent that merely shares
        // a default's name out of the group.
        if (const auto it = byId.constFind(agent->id()); it != byId.cend()) {
            groups[size_t(*it)].push_back(agent);
        } else if (const auto named = byName.constFind(agent->name().toLower());
                   named != byName.cend() && matches(*agent, templates[*named])) {
            groups[size_t(*named)].push_back(agent);
        }
    }

    std::vector<std::shared_ptr<store::AgentProfile>> doomed;
    store::WorkSubjects subjects;
    for (size_t g = 0; g < groups.size(); ++g) {
        auto &group = groups[g];
        if (group.size() < 2) continue;
        const SeedTemplate &t = templates[qsizetype(g)];
        // Breaks ties by content, so that which copy is kept does not hinge on the order of the
        // fetch.
        const auto signature = [](const store::AgentProfile &a) {
            return QStringList{a.systemPrompt(), a.name(), a.themeColorHex(), a.providerId(), a.model(), a.id()}.join(separator);
        };
        // The front copy is the one kept: referenced before unreferenced, then edited before
        // untouched. With A referenced and untouched, B edited and C untouched, A ranks first, B
        // stays because it is edited, and only C goes, provided B and C are unreferenced.
        std::stable_sort(group.begin(), group.end(), [&](const auto &a, const auto &b) {
            const bool ra = referencedIds.contains(a->id()), rb = referencedIds.contains(b->id());
            if (ra != rb) return ra;
            const bool ea = matches(*a, t), eb = matches(*b, t);
            if (ea != eb) return !ea;
            return signature(*a) < signature(*b);
        });
        const QString keptId = group.front()->id();
        for (size_t i = 1; i < group.size(); ++i) {
            const auto &agent = group[i];
            // A referenced copy under another id stays, since a run or discussion still names that
            // id. One that shares the kept id may go, because the kept agent still answers to it.
            if (referencedIds.contains(agent->id()) && agent->id() != keptId) continue;
            // A copy the user edited is never deleted, not even for a referenced untouched one
            // that ranks first: only exact copies of the template go.
            if (!matches(*agent, t)) continue;
            doomed.push_back(agent);
            subjects.insert(store::WorkSubject::agent(agent->id()));
        }
    }
    if (doomed.empty()) co_return 0;

    // Copies may share their id with the kept one, so the objects themselves are removed, once
    // their owners have stopped.
    QPointer<store::ModelContext> guard(&context);
    auto quiescing = registry.cancelAndQuiesce(std::move(subjects));
    co_await std::move(quiescing);
    if (!guard) co_return 0;
    for (const auto &agent : doomed) guard->remove(agent);
    if (const auto saved = guard->save(); !saved)
        qCWarning(lcDiscussion).noquote() << "Default content: save failed: " + saved.error().message();
    co_return qint64(doomed.size());
}

qint64 dedupePersonas(store::ModelContext &context) {
    const auto stored = fetchAll<store::Persona>(context);
    if (!stored) return 0;
    QHash<QString, SeedTemplate> templates;
    for (const auto &t : personaTemplates()) templates.insert(t.id, t);
    QHash<QString, std::vector<std::shared_ptr<store::Persona>>> groups;
    // Remembers ids as first fetched, because a QHash has no dependable order to walk the groups
    // in.
    QStringList order;
    for (const auto &p : *stored) {
        if (!templates.contains(p->id())) continue;
        if (!groups.contains(p->id())) order << p->id();
        groups[p->id()].push_back(p);
    }
    qint64 deleted = 0;
    for (const QString &id : order) {
        auto &group = groups[id];
        if (group.size() < 2) continue;
        const SeedTemplate &t = templates[id];
        const auto signature = [](const store::Persona &p) {
            return QStringList{p.systemPrompt(), p.name(), p.colorHex()}.join(separator);
        };
        // Edited copies rank first, so one edited and two untouched copies lose both untouched
        // ones, while three untouched copies keep the front one.
        std::stable_sort(group.begin(), group.end(), [&](const auto &a, const auto &b) {
            const bool ea = matches(*a, t), eb = matches(*b, t);
            if (ea != eb) return !ea;
            return signature(*a) < signature(*b);
        });
        for (size_t i = 1; i < group.size(); ++i) {
            // Only untouched copies go: two edits under one id are both the user's.
            if (!matches(*group[i], t)) continue;
            context.remove(group[i]);
            ++deleted;
        }
    }
    if (deleted > 0)
        if (const auto saved = context.save(); !saved)
            qCWarning(lcDiscussion).noquote() << "Default content: save failed: " + saved.error().message();
    return deleted;
}

// Collects the agent ids that autonomous runs and discussion threads point at, for dedupeAgents to
// spare. Threads without a discussion config, or with one that does not parse, add nothing.
QSet<QString> referencedAgentIds(store::ModelContext &context) {
    QSet<QString> ids;
    if (auto runs = context.fetch(store::FetchDescriptor<store::AutonomousAgentRun>()))
        for (const auto &run : *runs)
            if (const auto id = run->agentProfileId()) ids.insert(*id);
    if (auto threads = context.fetch(store::FetchDescriptor<store::ChatThread>()))
        for (const auto &thread : *threads)
            if (const auto json = thread->discussionConfigJSON())
                if (const auto config = store::DiscussionConfig::fromJSON(*json))
                    for (const QString &id : config->participatingAgentIds) ids.insert(id);
    return ids;
}

QCoro::Task<void> dedupeAfterImport(store::ModelContext &context, store::OwnedWork &registry) {
    QPointer<store::ModelContext> guard(&context);
    // The referenced ids are gathered before the pass starts, so a reference made while it waits
    // is not taken into account.
    auto deduping = dedupeAgents(context, referencedAgentIds(context), registry);
    co_await std::move(deduping);
    if (guard) dedupePersonas(*guard);
}

}  // namespace pellix::discussion::DefaultContentSeeding
