// What the rows of known faults share: one record of a kind written and deleted as a user does,
// a chat with its messages, devices synced in turn, restores, and an older build's writes.
#pragma once

#include "syncenginemodelview.h"

#include <algorithm>

namespace {

// A live record as the server holds it, opened: what an older build reads before it writes.
struct ServedCopy {
    Key key;
    sync::SyncRemoteRecord record;
    QByteArray recordKey;
    text::SyncJSON plain;

    static std::optional<ServedCopy> of(Device &via, const Key &k) { return of(via, k, *via.ring); }
    static std::optional<ServedCopy> of(Device &via, const Key &k, const sync::SyncKeyring &keys) {
        std::optional<sync::SyncRemoteRecord> got;
        try {
            got = await(via.api->getRecord(k.recordId()));
        } catch (const account::PlusAPIError &) {
            return std::nullopt;
        }
        if (!got || got->deleted || !got->ciphertext) return std::nullopt;
        const auto key = keys.recordKey(got->keyId);
        if (!key) return std::nullopt;
        const auto opened = sync::SyncRecordCodec::openBase64(*key, got->id, got->type, int(got->schemaVersion), got->keyId, got->hlc,
                                                              *got->ciphertext);
        if (!opened) return std::nullopt;
        auto plain = text::SyncJSON::parse(*opened);
        if (!plain || !plain->isObject()) return std::nullopt;
        return ServedCopy{k, *got, *key, std::move(*plain)};
    }
    std::optional<QString> value() const { return syncstore::SyncRowRead::string(kindOf(key.type).field, plain.asObject()); }
    bool carriesVersionField() const { return plain.asObject().contains("supersedes"); }
    // Whether the version field it carries describes this very version (not one an older build
    // carried on unread).
    bool describesItself() const {
        const auto member = plain.asObject().find("supersedes");
        if (member == plain.asObject().end() || !member->second.isObject()) return false;
        const auto at = member->second.asObject().find("hlc");
        return at != member->second.asObject().end() && at->second.kind() == text::SyncJSON::Kind::string &&
               QString::fromStdString(at->second.asString()) == record.hlc;
    }
    // Written over this version as an older build writes: the record's members kept, the version
    // field too as it read it where it keeps members it does not know (else none), its field set
    // to value; with no value, a deletion with no seal. False when the server refused it.
    bool olderBuildWrites(Device &via, const std::optional<QString> &value, const sync::Hlc &stamp, bool keepsVersionField = false) const {
        try {
            if (!value) {
                (void)await(via.api->deleteRecord(record.id, stamp.encode(), record.etag, sync::SyncTypes::wire(key.type)));
                return true;
            }
            auto members = plain.asObject();
            if (!keepsVersionField) members.erase("supersedes");
            members[kindOf(key.type).field] = text::SyncJSON::string(value->toStdString());
            const auto sealed = sync::SyncRecordCodec::sealToBase64(recordKey, record.id, record.type, int(record.schemaVersion), record.keyId,
                                                                    stamp.encode(), text::SyncJSON::object(std::move(members)).canonicalBytes());
            if (!sealed) return false;
            (void)await(via.api->putRecord(
                record.id, sync::SyncRecordWrite{record.type, stamp.encode(), record.keyId, record.schemaVersion, *sealed}, record.etag, false));
        } catch (const account::PlusAPIError &) {
            return false;
        }
        return true;
    }
};

// Two devices on one account (and more where a row makes them), their users' changes, and what
// each row checks at its end.
class SyncEngineRows : public SyncEnginePeer {
public:
    static Key prompt(const char *id) { return {SyncType::prompt, QString::fromLatin1(id), {}}; }
    static Key chat() { return {SyncType::thread, QStringLiteral("c"), {}}; }
    static Key message(int n) { return {SyncType::message, QStringLiteral("c-m%1").arg(n), QStringLiteral("c")}; }
    void put(Device &d, const Key &k, const QString &value) {
        auto row = text::SyncJSON::parse(QString::fromUtf8(kindOf(k.type).json).replace(QLatin1String("%1"), k.id).replace(QLatin1String("%2"), value).replace(QLatin1String("%3"), k.chat));
        EXPECT_EQ(await(d.gateway->apply(k.type, row->asObject(), {})), SyncApplyResult::applied) << k.name();
    }
    void drop(Device &d, const Key &k) { EXPECT_EQ(await(d.gateway->deleteEntity(k.type, k.id)), SyncDeleteResult::gone) << k.name(); }
    // A chat deleted as its user deletes it: its messages, then the chat.
    void dropChat(Device &d) {
        for (const auto &[k, value] : chatOf(d))
            if (k.type == SyncType::message) drop(d, k);
        drop(d, chat());
    }
    void makeChat(Device &d, int messages) {
        put(d, chat(), QStringLiteral("Trip"));
        for (int n = 0; n < messages; ++n) put(d, message(n), QStringLiteral("m%1").arg(n));
    }
    static void note(Device &d) { await(d.engine->noteLocalChanges()); }
    static View chatOf(Device &d) { return partOf(viewOf(d), chat()); }
    static std::string valueOf(Device &d, const Key &k) {
        const View v = viewOf(d);
        const auto found = v.find(k);
        return found == v.end() ? "(none)" : found->second.toStdString();
    }
    static bool holdsDeletionOf(Device &d, const Key &k) {
        for (const auto &h : await(d.states->heldDeletions()))
            if (h.recordId == k.recordId()) return true;
        return false;
    }
    static void settle(std::initializer_list<Device *> devices, int rounds = 3) {
        for (int r = 0; r < rounds; ++r)
            for (Device *d : devices) d->cycle();
    }
    // Nothing waits, and the next cycle says so.
    static void expectUpToDate(std::initializer_list<Device *> devices) {
        for (Device *d : devices) {
            EXPECT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
            EXPECT_EQ(await(d->states->pendingCount()), 0) << d->node.toStdString();
        }
    }
    void replayBeforeLast(const Key &k) {
        const auto versions = peer.storedVersions(k.recordId());
        ASSERT_GE(versions.size(), 2u) << k.name();
        hostile("replay", {{"id", k.recordId().toStdString()}, {"version", versions[versions.size() - 2]}});
    }
    static void restore(Device &d, const Key &k) {
        ASSERT_EQ(await(d.engine->restoreHeld(k.recordId())), (std::expected<bool, SyncEngineError>(true))) << k.name();
    }
    // A deletes the chat as its user does, B takes the deletion and its user restores the chat.
    void chatDeletedOnARestoredOnB() {
        dropChat(*a);
        note(*a);
        settle({a.get(), b.get()}, 1);
        ASSERT_TRUE(chatOf(*b).empty());
        restore(*b, chat());
    }

    // A third device on the account, synced only where a row says.
    Device &third() {
        if (!c) c = std::make_unique<Device>(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
        return *c;
    }
    static qint64 latest(std::initializer_list<Device *> devices) {
        qint64 out = 0;
        for (Device *d : devices) out = std::max({out, d->clock->nowMs(), qint64(d->engine->hlcClock()->state().first)});
        return out;
    }
    static sync::Hlc stampOf(Device &d, const Key &k) {
        const auto st = d.state(k.type, k.id);
        EXPECT_TRUE(st && st->hlc) << k.name();
        return st && st->hlc ? sync::Hlc::parse(*st->hlc).value_or(sync::Hlc{}) : sync::Hlc{};
    }
    // The value the server's current version of k opens to, as an older build reads it.
    static std::optional<QString> servedValue(Device &via, const Key &k) {
        const auto served = ServedCopy::of(via, k);
        return served ? served->value() : std::nullopt;
    }
    void serve(const Key &k, int version) { hostile("replay", {{"id", k.recordId().toStdString()}, {"version", version}}); }
    void alter(const Key &k, const char *field, const text::Json &value) {
        hostile("alter", {{"id", k.recordId().toStdString()}, {"field", field}, {"value", value}});
    }
    // What a device holds, in words, one line each: the entities under the keys named, any
    // other as a conflict copy by its kind and value, the conflicts it lists, what it holds for
    // Restore of the keys named (the values that would come back), and what waits.
    static std::string standing(Device &d, const std::vector<Key> &keys) {
        const auto named = [&](const QString &recordId) -> std::optional<Key> {
            for (const Key &k : keys)
                if (k.recordId() == recordId) return k;
            return std::nullopt;
        };
        std::vector<std::string> lines;
        for (const auto &[k, value] : viewOf(d)) {
            if (std::find(keys.begin(), keys.end(), k) != keys.end()) lines.push_back(k.name() + " = " + value.toStdString());
            else lines.push_back("copy " + sync::SyncTypes::wire(k.type).toStdString() + " = " + value.toStdString());
        }
        for (const auto &conflict : await(d.states->conflicts())) {
            const auto k = named(conflict.recordId);
            lines.push_back("conflict " + SyncConflict::rawValue(conflict.kind).toStdString() + " " +
                            (k ? k->name() : conflict.recordId.toStdString()));
        }
        for (const auto &held : await(d.states->heldDeletions())) {
            const auto k = named(held.recordId);
            if (!k) continue;
            std::string values;
            const auto parsed = text::SyncJSON::parse(held.content);
            const auto *rows = parsed ? (*parsed)["rows"] : nullptr;
            if (rows && rows->arrayValue())
                for (const auto &entry : *rows->arrayValue()) {
                    const auto *row = entry["row"];
                    const auto *wire = entry["type"];
                    const auto kind = wire && wire->kind() == text::SyncJSON::Kind::string
                                          ? sync::SyncTypes::fromRawValue(QString::fromStdString(wire->asString()))
                                          : std::nullopt;
                    if (!kind || !row || !row->objectValue()) continue;
                    values += (values.empty() ? "" : ", ") +
                              syncstore::SyncRowRead::string(kindOf(*kind).field, *row->objectValue()).value_or(QStringLiteral("?")).toStdString();
                }
            lines.push_back("held " + k->name() + ": " + values);
        }
        lines.push_back("pending " + std::to_string(await(d.states->pendingCount())));
        return inWords(std::move(lines));
    }
    static std::string inWords(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto &line : lines) out += line + "\n";
        return out;
    }
    // Every device synced until nothing moves, then as each is expected, its next cycle done.
    static void expectEnd(std::initializer_list<std::pair<Device *, std::vector<std::string>>> wanted, const std::vector<Key> &keys) {
        std::vector<Device *> devices;
        for (const auto &[d, want] : wanted) devices.push_back(d);
        for (int round = 0; round < 3; ++round)
            for (Device *d : devices) d->cycle();
        for (auto [d, want] : wanted) {
            want.push_back("pending 0");
            EXPECT_EQ(standing(*d, keys), inWords(std::move(want))) << d->node.toStdString();
        }
        for (Device *d : devices) EXPECT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
    }

    std::unique_ptr<Device> c;
};

// A value of k in words, as standing() gives it.
[[maybe_unused]] std::string is(const Key &k, const char *value) { return k.name() + " = " + value; }
[[maybe_unused]] std::string held(const Key &k, const char *values) { return "held " + k.name() + ": " + values; }
[[maybe_unused]] std::string listed(const char *kind, const Key &k) { return std::string("conflict ") + kind + " " + k.name(); }
[[maybe_unused]] std::string copyOf(SyncType type, const char *value) { return "copy " + sync::SyncTypes::wire(type).toStdString() + " = " + value; }

}  // namespace
