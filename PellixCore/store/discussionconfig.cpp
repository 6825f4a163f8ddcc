#include "store/discussionconfig.h"

#include "store/customprovider.h"
#include "store/modelcontext.h"
#include "text/json.h"

#include <QHash>
#include <QStringEncoder>

#include <cmath>

namespace pellix::store {

namespace {

std::optional<std::string> strictUtf8(const QString &text) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return std::nullopt;
    return bytes.toStdString();
}

struct Unreadable {};

QString string(const text::Json &v) {
    if (!v.is_string()) throw Unreadable{};
    return QString::fromStdString(v.get<std::string>());
}

// JSON numbers like 12 and 12.0 are the same integer; 12.5 or out-of-range values are not.
qint64 integer(const text::Json &v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) throw Unreadable{};
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return qint64(d);
    }
    throw Unreadable{};
}

QStringList stringArray(const text::Json &v) {
    if (!v.is_array()) throw Unreadable{};
    QStringList out;
    for (const auto &e : v) out << string(e);
    return out;
}

const text::Json &required(const text::Json &o, const char *key) {
    auto it = o.find(key);
    if (it == o.end()) throw Unreadable{};
    return *it;
}

// Absent and null both read as nothing.
const text::Json *optional(const text::Json &o, const char *key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

DiscussionConfig::DiscussionConfig(QString orchestratorProviderId, QString orchestratorModel, qint64 maxTurns,
                                   qint64 userInterventionInterval, QStringList participatingAgentIds,
                                   QList<CustomProviderEntry> customProviders,
                                   std::optional<QStringList> enabledMCPServers, std::optional<QString> playbookRaw,
                                   bool enableConsensusTracking, bool enableVoting, bool enableAutoSummary)
    : orchestratorProviderId(std::move(orchestratorProviderId)),
      orchestratorModel(std::move(orchestratorModel)),
      maxTurns(maxTurns),
      userInterventionInterval(userInterventionInterval),
      participatingAgentIds(std::move(participatingAgentIds)),
      customProviders(std::move(customProviders)),
      enabledMCPServers(std::move(enabledMCPServers)),
      playbookRaw(std::move(playbookRaw)),
      enableConsensusTracking(enableConsensusTracking),
      enableVoting(enableVoting),
      enableAutoSummary(enableAutoSummary) {}

std::optional<QString> DiscussionConfig::toJSON() const {
    bool ok = true;
    auto str = [&](const QString &s) {
        auto u = strictUtf8(s);
        if (!u) ok = false;
        return u.value_or(std::string());
    };
    auto list = [&](const QStringList &l) {
        text::OrderedJson a = text::OrderedJson::array();
        for (const auto &s : l) a.push_back(str(s));
        return a;
    };
    text::OrderedJson o = text::OrderedJson::object();
    o["orchestratorProviderId"] = str(orchestratorProviderId);
    o["orchestratorModel"] = str(orchestratorModel);
    o["maxTurns"] = maxTurns;
    o["userInterventionInterval"] = userInterventionInterval;
    o["participatingAgentIds"] = list(participatingAgentIds);
    text::OrderedJson entries = text::OrderedJson::array();
    for (const auto &e : customProviders) {
        text::OrderedJson entry = text::OrderedJson::object();
        entry["id"] = str(e.id);
        entry["baseURL"] = str(e.baseURL);
        entries.push_back(std::move(entry));
    }
    o["customProviderEntries"] = std::move(entries);
    if (enabledMCPServers) o["enabledMCPServers"] = list(*enabledMCPServers);
    if (playbookRaw) o["playbookRaw"] = str(*playbookRaw);
    if (enableConsensusTracking) o["enableConsensusTracking"] = *enableConsensusTracking;
    if (enableVoting) o["enableVoting"] = *enableVoting;
    if (enableAutoSummary) o["enableAutoSummary"] = *enableAutoSummary;
    if (!ok) return std::nullopt;
    return QString::fromStdString(text::writeCompactJson(o));
}

std::optional<DiscussionConfig> DiscussionConfig::fromJSON(const QString &json) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray bytes = encoder.encode(json);
    if (encoder.hasError()) return std::nullopt;
    const auto parsed = text::parseJson(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const text::Json &o = *parsed;
    try {
        DiscussionConfig c;
        c.orchestratorProviderId = string(required(o, "orchestratorProviderId"));
        c.orchestratorModel = string(required(o, "orchestratorModel"));
        c.maxTurns = integer(required(o, "maxTurns"));
        c.userInterventionInterval = integer(required(o, "userInterventionInterval"));
        c.participatingAgentIds = stringArray(required(o, "participatingAgentIds"));
        const text::Json &entries = required(o, "customProviderEntries");
        if (!entries.is_array()) return std::nullopt;
        for (const auto &e : entries) {
            if (!e.is_object()) return std::nullopt;
            c.customProviders.append({string(required(e, "id")), string(required(e, "baseURL"))});
        }
        if (auto v = optional(o, "enabledMCPServers")) c.enabledMCPServers = stringArray(*v);
        if (auto v = optional(o, "playbookRaw")) c.playbookRaw = string(*v);
        auto flag = [&](const char *key, std::optional<bool> &out) {
            if (auto v = optional(o, key)) {
                if (!v->is_boolean()) throw Unreadable{};
                out = v->get<bool>();
            }
        };
        flag("enableConsensusTracking", c.enableConsensusTracking);
        flag("enableVoting", c.enableVoting);
        flag("enableAutoSummary", c.enableAutoSummary);
        return c;
    } catch (const Unreadable &) {
        return std::nullopt;
    } catch (const text::Json::exception &) {
        return std::nullopt;
    }
}

QList<DiscussionConfig::CustomProviderEntry> DiscussionConfig::resolvedProviders(const QList<LiveProvider> &live) const {
    QHash<QString, QString> current;
    for (const auto &p : live) current.insert(p.id, p.sendableBaseURL);  // a later pair wins
    QList<CustomProviderEntry> out;
    out.reserve(customProviders.size());
    for (const auto &entry : customProviders)
        out.append({entry.id, current.value(entry.id, CustomProvider::turnedOffAddress)});
    return out;
}

QList<DiscussionConfig::CustomProviderEntry> DiscussionConfig::resolvedProviders(ModelContext *context) const {
    if (!context) return customProviders;
    auto providers = context->fetch(FetchDescriptor<CustomProvider>{});
    if (!providers) return customProviders;
    QList<LiveProvider> live;
    for (const auto &p : *providers) live.append({p->id(), p->sendableBaseURL()});
    return resolvedProviders(live);
}

}  // namespace pellix::store
