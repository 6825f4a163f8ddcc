// What the sync models see of a device: the entities of every kind they write, each with its one
// field, as the device's library holds them.
#pragma once

#include "syncenginepeerdevice.h"

#include <sstream>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Kind {
    SyncType type;
    const char *json;  // with "%1" for the id, "%2" for the field's value
    const char *field;
};
const std::vector<Kind> &kinds() {
    static const std::vector<Kind> all{
        {SyncType::prompt, R"({"id":"%1","title":"Plan","content":"%2"})", "content"},
        {SyncType::memory, R"({"id":"%1","content":"%2"})", "content"},
        {SyncType::agent, R"({"id":"%1","name":"%2"})", "name"},
        {SyncType::persona, R"({"id":"%1","name":"%2"})", "name"},
        {SyncType::kbMeta, R"({"id":"%1","name":"%2"})", "name"},
        {SyncType::thread, R"({"id":"%1","title":"%2"})", "title"},
    };
    return all;
}
const Kind &kindOf(SyncType type) {
    for (const auto &k : kinds())
        if (k.type == type) return k;
    static const Kind message{SyncType::message, R"({"id":"%1","threadId":"%3","content":"%2","roleRaw":"user"})", "content"};
    return message;
}

// One entity the model knows: its type, its id, and for a message its chat.
struct Key {
    SyncType type;
    QString id;
    QString chat;  // messages only
    auto operator<=>(const Key &o) const { return std::tie(type, id) <=> std::tie(o.type, o.id); }
    bool operator==(const Key &o) const { return type == o.type && id == o.id; }
    QString recordId() const { return sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(type), id); }
    std::string name() const { return (sync::SyncTypes::wire(type) + QLatin1Char(' ') + id).toStdString(); }
    Key thread() const { return Key{SyncType::thread, chat, {}}; }
};
// What stands: every entity present, with its one field's value.
using View = std::map<Key, QString>;

std::string describe(const View &v) {
    std::ostringstream out;
    for (const auto &[k, value] : v) out << "  " << k.name() << " = " << value.toStdString() << "\n";
    return out.str();
}

// The entities of the model's types a device holds, every one of them (a conflict copy too).
View viewOf(Device &d) {
    View out;
    std::vector<SyncType> types{SyncType::message};
    for (const auto &k : kinds()) types.push_back(k.type);
    for (const SyncType type : types) {
        int offset = 0;
        for (;;) {
            auto page = await(d.gateway->pageChecked(type, offset, 500));
            EXPECT_TRUE(page.has_value());
            if (!page) return out;
            for (const auto &row : page->rows) {
                Key key{type, row.entityId, row.parentEntityId.value_or(QString())};
                out[key] = syncstore::SyncRowRead::string(kindOf(type).field, row.row).value_or(QStringLiteral("(no field)"));
            }
            if (page->end || page->next <= offset) break;
            offset = page->next;
        }
    }
    return out;
}

// The part of a view a change must find as the oracle has it: a chat with its messages, or the
// entity alone.
View partOf(const View &v, const Key &key) {
    View out;
    const QString chat = key.type == SyncType::thread ? key.id : key.type == SyncType::message ? key.chat : QString();
    for (const auto &[k, value] : v) {
        const bool inChat = !chat.isEmpty() && ((k.type == SyncType::thread && k.id == chat) || (k.type == SyncType::message && k.chat == chat));
        if (inChat || (chat.isEmpty() && k == key)) out[k] = value;
    }
    return out;
}

// What a deletion of key takes: a chat with its messages, or the entity alone.
inline View takenBy(const View &v, const Key &key) {
    if (key.type == SyncType::thread) return partOf(v, key);
    View out;
    if (const auto found = v.find(key); found != v.end()) out.insert(*found);
    return out;
}

std::string endWord(const SyncCycleResult &r) {
    switch (r.outcome.kind) {
    case SyncOutcome::Kind::done: return "done";
    case SyncOutcome::Kind::blocked: return "blocked " + rawValue(r.outcome.block).toStdString();
    case SyncOutcome::Kind::retryLater: return "retry later";
    }
    return {};
}

// The seeds one shard of a model runs: the one PELLIX_SYNC_MODEL_SEED names (on the first shard
// alone; none on the others), or perShard of its own.
inline std::vector<std::uint32_t> shardSeeds(int shard, int perShard) {
    std::vector<std::uint32_t> seeds;
    if (const QByteArray one = qgetenv("PELLIX_SYNC_MODEL_SEED"); !one.isEmpty()) {
        if (shard == 0) seeds.push_back(one.toUInt());
        return seeds;
    }
    for (int s = 0; s < perShard; ++s) seeds.push_back(std::uint32_t(shard * perShard + s + 1));
    return seeds;
}

// What one seed's run ended with: empty when it held, else its steps and what went wrong, and a
// line naming that.
struct SeedRun {
    std::string wrong;
    std::string headline;
};

// Every seed runs; each one that fails is named on its own line, the shard's closing line counts
// what the runs did, and the test fails with the first failing seed's steps.
inline void expectEverySeedHolds(const std::vector<std::uint32_t> &seeds, const std::map<std::string, int> &done,
                                 const std::function<SeedRun(std::uint32_t)> &run) {
    int failed = 0;
    std::string first;
    for (const auto seed : seeds) {
        const SeedRun ran = run(seed);
        if (ran.wrong.empty()) continue;
        ++failed;
        std::cout << "[model] seed " << seed << " failed (PELLIX_SYNC_MODEL_SEED=" << seed << ")"
                  << (ran.headline.empty() ? std::string() : ": " + ran.headline) << "\n";
        if (first.empty()) first = ran.wrong;
    }
    std::cout << "[model] " << seeds.size() << " seeds, " << failed << " failed;";
    for (const auto &[what, n] : done) std::cout << " " << n << " " << what;
    std::cout << "\n";
    EXPECT_EQ(failed, 0) << "of " << seeds.size() << " seeds; the first failing one:\n" << first;
}

}  // namespace
