// A seeded model of three devices over the reference account server, which between any two steps
// serves stored earlier versions of any record again, keeps records out of its feed for a while
// and lists them later (so changes arrive late and out of order), and serves a record in a form
// no device can open (under a key id none holds, a schema version none reads, a type none knows),
// stamped ten years ahead. The users add, edit, delete and restore records of every kind, also
// concurrently: both change a record before either syncs, or one changes it over the version it
// still holds while a later one stands, made since by others (a restore of a deletion, the
// outcome of two concurrent changes, an older build's write), on a device that was offline all
// the while. Clocks are hours apart, one device days behind; an older build writes records with
// no version field, or with the one it read carried on (then also stamped below the version it
// was made over), now and then twice in one millisecond, and deletions with no seal, also over a
// change a device has not sent yet; engines restart, a sync-state store loses its last commits,
// and a device changes the key while the server serves earlier versions again, the others taking
// the new key from the bundle. The oracle is what the users did: each version is known with the
// version its device showed when it was made, so two versions are concurrent exactly when neither
// was made over the other. Of two concurrent changes a message's deletion wins over its edit, and
// otherwise the later stamp; an edit that loses to an edit is kept as one conflict copy under the
// id every device derives, a deletion that loses to an edit is listed as restored. A write over a
// deletion (a restore, a chat kept over it by a device holding messages not sent) supersedes that
// deletion and what its writer held, nothing more: a version the deletion took that its writer
// never held, and another device holds, contests with it; one the server serves again that its
// writer has not met when it writes may be kept as a copy there. Users change messages of a chat deleted
// elsewhere, add to it and rename it before their device met the deletion, delete a chat as they
// see it (messages they have not met are hidden with it), and restore what their device held
// when it took the deletion, also chats and messages while another device is away. A device never
// goes back to a version that one it held supersedes, never ends a cycle done with a change
// unsent, and after the replays stop every device holds what the users did, with nothing pending.
// PELLIX_SYNC_MODEL_SEED replays one seed alone.
#include "syncenginerows.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

#include <array>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace {

// A conflict copy's field: the loser's, with the copy's suffix where the kind names itself by it.
QString copiedValue(SyncType type, const QString &value) {
    switch (type) {
    case SyncType::agent:
    case SyncType::persona:
    case SyncType::kbMeta:
    case SyncType::thread: return value + QStringLiteral("(conflict)");
    default: return value;
    }
}

// One version of an entity as the users made it.
struct Version {
    enum class Made { never, user, chatDeletion, restore, olderBuild, copy, merged, kept };
    std::optional<QString> value;   // what a device shows; none: absent
    std::optional<sync::Hlc> stamp;  // as its writer stamped it; none where the model cannot tell
    Made made = Made::never;
    int device = -1;  // the user's device, for a user's change
    int parent = -1;  // the version it was made over
    std::set<int> over;  // every version it supersedes, itself too
    std::vector<int> settles;  // what settles a contest: the two versions it settles
    bool saysNothing = false;  // an older build's edit that carries no version field
    // A chat kept over its deletion as its device held it: no write of its keeper's, so a version
    // written over the deletion and what it held supersedes it.
    bool keptAsHeld = false;
};

// Two concurrent versions of one entity: the tip, and a rival made on a device that had not met
// the tip, over a version the tip supersedes; merged stands for what wins, superseding both.
struct Contest {
    int tip = 0;
    int rival = 0;
    int merged = 0;
    std::optional<Key> copy;  // two edits: the loser's copy
    // One side an older build's edit that says nothing: known by its whole stamp, it is met as a
    // rival only where it meets a change waiting, so the copy is made there and nowhere else.
    bool copyMayNotBeMade = false;
    std::optional<SyncConflict::Kind> listed;  // the conflict it lists
    // The rival is concurrent with versions beside the tip too (made since the one it was made
    // over, before the tip): met first where the rival waits, one of them would settle with it
    // first. Any earlier version served again can bring one back (a device holding it writes it
    // again over the replay), so the server serves none of the record again until it is over.
    bool chained = false;
    std::set<int> chainServed;  // versions beside the tip the rival may have met first
};

// Every version of one entity, with the one that stands (the tip).
struct Line {
    std::vector<Version> versions;
    int tip = 0;
    std::optional<Contest> contest;
    bool mayNotBeMade = false;  // a copy no device may make (see Contest)
    const Version &at() const { return versions[size_t(tip)]; }
};

// The milliseconds of a write a version member names: packed with its counter, or alone.
std::int64_t entryMs(std::int64_t n) { return n >= 1'000'000'000'000'000LL ? n / 100'000 : n; }

// Per writer, the milliseconds of its last write a version's member says it covers.
std::map<QString, std::int64_t> coveredBy(const text::SyncJSON::Object &plain) {
    std::map<QString, std::int64_t> out;
    const auto member = plain.find("supersedes");
    if (member == plain.end() || !member->second.isObject()) return out;
    const auto &object = member->second.asObject();
    const auto writes = object.find("writes");
    if (writes == object.end() || !writes->second.isObject()) return out;
    for (const auto &[node, n] : writes->second.asObject())
        if (n.kind() == text::SyncJSON::Kind::integer) out[QString::fromStdString(node)] = entryMs(n.asInt());
    return out;
}

// The version the server serves of a record, opened with every key the account had.
struct Current {
    bool deleted = false;
    std::optional<QString> value;
    QString stamp;
    QString etag;
    QString keyId;
    std::map<QString, std::int64_t> covers;  // what its member covers; empty where it names none
};

// A version the server stored, as its versions control lists it.
struct Stored {
    int version = 0;
    QString hlc;
    QString keyId;
    bool deleted = false;
};


// A sync-state store's log: where each commit in it ends (frames of the log's own generation
// only), and the salts that name the generation.
struct LogCommits {
    QByteArray salts;
    std::vector<qint64> ends;
};
std::optional<LogCommits> commitsIn(const QString &statePath) {
    QFile log(statePath + QStringLiteral("-wal"));
    if (!log.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray all = log.readAll();
    if (all.size() < 32) return std::nullopt;
    const auto word = [&](qint64 at) { return qFromBigEndian<quint32>(all.constData() + at); };
    LogCommits out{all.mid(16, 8), {}};
    const qint64 frame = 24 + qint64(word(8));
    for (qint64 at = 32; at + frame <= all.size() && all.mid(at + 8, 8) == out.salts; at += frame)
        if (word(at + 4) != 0) out.ends.push_back(at + frame);
    return out;
}
QByteArray digestOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

class ModelRun;
ModelRun *tracing = nullptr;  // the run whose steps take the judgement's verdicts

class ModelRun {
public:
    static constexpr int devices = 3;
    static constexpr int steps = 44;

    ModelRun(std::uint32_t seed, test::AccountServerPeer &peer, std::map<std::string, int> &done)
        : m_seed(seed), m_peer(peer), m_done(done), m_rng(seed) {}
    ~ModelRun() {
        if (tracing != this) return;
        tracing = nullptr;
        qInstallMessageHandler(nullptr);
    }
    // Empty when it held, else the steps and what went wrong after them.
    std::string run();
    const std::string &failure() const { return m_failure; }
    const std::map<QString, Key> &records() const { return m_byRecord; }
    void trace(const std::string &line) { m_log << "      | " << line << "\n"; }

private:
    // A commit of a device's sync-state store to cut back to: its log as the commit left it and
    // the database file the log lays over (a checkpoint since moved later commits into the file,
    // and then no cut reaches back there), with what the device might hold of each entity then.
    struct StateMark {
        Device::LogMark log;
        QByteArray file;
        std::map<Key, std::set<int>> holds;
    };

    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_rng)); }
    static char who(int i) { return "ABC"[i]; }
    QString fresh() { return QStringLiteral("v%1.").arg(++m_counter); }  // no value begins another
    int pending(Device &d) { return await(d.states->pendingCount()); }
    void note(int i) { await(m_dev[size_t(i)]->engine->noteLocalChanges()); }
    bool online(int i) const { return m_offline[size_t(i)] == 0; }
    int anyOnline() {
        std::vector<int> up;
        for (int i = 0; i < devices; ++i)
            if (online(i)) up.push_back(i);
        return up[size_t(pick(int(up.size())))];
    }
    // The stamp the device gave its last change of k, or holds it under.
    std::optional<sync::Hlc> stampOf(int i, const Key &k) {
        const auto st = m_dev[size_t(i)]->state(k.type, k.id);
        if (!st) return std::nullopt;
        const auto text = st->pendingOp != SyncRecordState::Op::none && st->pendingHlc ? st->pendingHlc : st->hlc;
        return text ? sync::Hlc::parse(*text) : std::nullopt;
    }
    void write(int i, const Key &k, const QString &value);
    View oracle() const;
    bool closedUnderItsChat(const Key &k) const;
    std::string describeVersion(const Key &k, int v) const;
    std::string describeState(int i, const Key &k);
    void expectPending(int i, const Key &k, const char *what);
    void know(const Key &k);
    int append(const Key &k, Version v);
    int addRival(const Key &k, Version v);
    std::set<int> unheldBy(const Key &k, int w) const;
    std::optional<int> newestOf(const Key &k, const std::set<int> &among) const;
    std::optional<int> oneOf(const Key &k, const std::set<int> &held) const;
    std::set<int> contentHeld(int j, const Key &k) const;
    // What a write over a deletion contests with, where the oracle knows.
    struct Contested {
        bool known = false;
        std::optional<int> rival;
    };
    Contested contestedOver(const Key &k, int writer, int w) const;
    bool mayWriteOver(const Key &k, int writer, int w) const { return contestedOver(k, writer, w).known; }
    std::optional<int> servedUnmet(const Key &k, int writer, int w);
    bool metAfterAsTheModelCannotTell(const Key &k, int writer, int w);
    int writeOver(const Key &k, int writer, int w, Version v);
    void cycle(int i);
    void look(int i);
    void observe(int i);
    void keptOver(int i, const View &before, const std::map<Key, std::set<int>> &heldBefore);
    void metDeletionFirst(int i);
    void settle();
    bool heldOverBoth(int i, const Key &k, const Contest &c);
    std::optional<Current> current(const Key &k);
    std::vector<Stored> stored(const Key &k);
    bool serves(const Key &k, int v, const Current &now) const;
    bool covers(const Key &k, int v, const Current &now) const;
    bool behindAnywhere(const Key &k) const;
    bool besideADeletionAgain(const Key &k, std::optional<int> writer) const;
    bool besideTwo(const Key &k, int writer, int w) const;
    std::optional<bool> mayChange(int i, const Key &k, bool deletes);
    bool mayRival(int i, const Key &k, int over, bool deletes);
    bool mayTouchChatOf(int i, const Key &k);
    bool unsentIn(const Key &k);
    std::optional<bool> mayDeleteChat(int i, const Key &k, int over);
    void change(int i, const Key &k, bool deletes, bool concurrent);
    void contest(const Key &k, int rival);
    std::vector<int> heldUnder(int i, const Key &k) const;
    bool restore(int i, const std::optional<Key> &only = std::nullopt);
    bool restoreWhileAway();
    bool restoreBesideItsChatsDeletion();
    bool olderBuildWrites();
    void serveAgain();
    std::optional<int> besideChain(const Key &k) const;
    void servedInChain(const Key &k, int beside);
    void mayKeepCopy(const Key &k, const QString &value, const sync::Hlc &stamp);
    bool onlyDeletionsBeside(const Key &k) const;
    bool supersededAsStands(const Key &k, const QString &hlc) const;
    bool deletionBeats(const Key &k, int d, int e) const;
    void servedBesideDeletions(const Key &k);
    void forge(const std::vector<Key> &known);
    void takeMark(int i);
    bool cutBack(int i);
    bool putBundle();
    void takeKey(int i);
    void rotate(int r);
    void stopLying();
    void endState();

    std::uint32_t m_seed;
    test::AccountServerPeer &m_peer;
    std::map<std::string, int> &m_done;
    std::mt19937 m_rng;
    std::ostringstream m_log;
    std::string m_failure;
    std::vector<std::unique_ptr<Device>> m_dev;
    View m_shown[devices];  // what each device showed when last looked at
    SyncCycleResult m_last[devices];
    int m_counter = 0;
    qint64 m_serverMs = 0;  // the server's clock as the model keeps it
    std::map<Key, Line> m_lines;
    std::map<QString, Key> m_byRecord;
    // The versions each device may hold of each entity, as far as what it showed tells.
    std::map<std::pair<int, Key>, std::set<int>> m_holds;
    // What each deletion the users made took (a chat with its messages), by its version.
    std::map<std::pair<Key, int>, View> m_deletedAs;
    // What each device held of each entity just before it last took a deletion of it.
    std::map<std::pair<int, Key>, std::set<int>> m_heldBefore;
    std::vector<std::pair<QString, std::optional<SyncConflict::Kind>>> m_contests;
    std::set<QString> m_copyMayNotBeMade;  // records of such contests, by record id
    // Conflicts listed, or not, as the order the devices met the versions in decides: one no
    // device may list, and one a device may list once beyond those the contests expect.
    std::set<std::pair<QString, SyncConflict::Kind>> m_mayNotBeListed, m_mayBeListed;
    std::set<QString> m_heldBack;  // records the server keeps out of its feed
    std::array<int, devices> m_offline{};  // steps each device stays offline
    // Records the server serves in a form no device opens, with the tag it serves them under.
    std::map<QString, QString> m_forged;
    // Every key the account had, for reading what the server serves.
    sync::SyncKeyring m_keys = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    // A cycle may stop for a key the device lacks: the server served a record under a key id
    // none holds, or the key changed (the bundle under the new key, or, once a ring keeps the new
    // key alone, a version under the old one served again).
    bool m_keysMayLack = false;
    std::optional<sync::SyncKeyring> m_bundleRing;  // what the bundle holds, once the key changed
    int m_rotateAt = -1;
    std::optional<StateMark> m_mark[devices];
    // Records whose sync state a cut put behind what the device shows, each with whether every
    // version it shows since is one this device made: the device cannot tell its user's change
    // from what it had taken until its next sync has read the feed again.
    std::map<Key, bool> m_behind[devices];
    // Of those, the ones it held nothing of at the commit it went back to: their state is gone.
    std::set<Key> m_madeSince[devices];
    // Of those, the ones it held live at that commit and holds another's deletion of since: its
    // library has the row gone, which it cannot tell from its user's deletion, so it deletes the
    // record as its own, and that deletion yields to the one served. Each with the version it
    // held then (none where the model cannot tell which).
    std::map<Key, std::optional<int>> m_deletesAgain[devices];
    // Such a deletion, once written: the deletion it yielded to, the deletion as a version (none
    // where the model cannot tell what it was made over) and its stamp. It stays a rival of a
    // write over the one it yielded to made where it was never met.
    struct DeletedAgain {
        int stood = 0;
        std::optional<int> version;
        sync::Hlc at;
    };
    std::map<Key, DeletedAgain> m_deletedAgain;
};

void ModelRun::write(int i, const Key &k, const QString &value) {
    auto row = text::SyncJSON::parse(QString::fromUtf8(kindOf(k.type).json).replace(QLatin1String("%1"), k.id).replace(QLatin1String("%2"), value).replace(QLatin1String("%3"), k.chat));
    const auto applied = await(m_dev[size_t(i)]->gateway->apply(k.type, row->asObject(), {}));
    if (applied != SyncApplyResult::applied) m_failure = "the library refused " + k.name();
}

View ModelRun::oracle() const {
    View out;
    for (const auto &[k, line] : m_lines)
        if (line.at().value && !closedUnderItsChat(k)) out[k] = *line.at().value;
    return out;
}

// A message whose chat stands deleted is hidden with it (closed), and back with its restore.
bool ModelRun::closedUnderItsChat(const Key &k) const {
    if (k.type != SyncType::message) return false;
    const auto chat = m_lines.find(k.thread());
    return chat != m_lines.end() && !chat->second.at().value;
}

std::string ModelRun::describeVersion(const Key &k, int v) const {
    const Version &version = m_lines.at(k).versions[size_t(v)];
    std::ostringstream out;
    out << "#" << v << " " << (version.value ? version.value->toStdString() : std::string("(none)"));
    if (version.device >= 0) out << " by " << who(version.device);
    if (version.made == Version::Made::olderBuild) out << " by an older build";
    if (version.made == Version::Made::restore) out << " (restore)";
    if (version.made == Version::Made::kept) out << " (kept over its deletion)";
    if (version.stamp) out << " at " << version.stamp->encode().toStdString();
    return out.str();
}

// What device i's sync state says of k.
std::string ModelRun::describeState(int i, const Key &k) {
    const auto st = m_dev[size_t(i)]->state(k.type, k.id);
    if (!st) return "no state";
    std::ostringstream out;
    out << (st->deleted ? "deleted" : "live") << " at " << st->hlc.value_or(QStringLiteral("-")).toStdString() << " under "
        << st->keyId.value_or(QStringLiteral("-")).toStdString() << ", " << SyncRecordState::rawValue(st->status).toStdString()
        << (st->applied ? "" : ", not applied") << ", pending " << int(st->pendingOp) << " "
        << st->pendingHlc.value_or(QStringLiteral("-")).toStdString();
    return out.str();
}

// A change the user just made is one the device sends or counts as waiting: its scan stamped it.
void ModelRun::expectPending(int i, const Key &k, const char *what) {
    const auto st = m_dev[size_t(i)]->state(k.type, k.id);
    const bool deletes = std::string_view(what) == "deletion";
    if (st && st->pendingOp == (deletes ? SyncRecordState::Op::remove : SyncRecordState::Op::upsert)) return;
    // A deletion of a record that never reached the server leaves nothing to send.
    if (!st && deletes) {
        std::optional<sync::SyncRemoteRecord> got;
        try {
            got = await(m_dev[0]->api->getRecord(k.recordId()));
        } catch (const account::PlusAPIError &) {
        }
        if (!got) return;
    }
    m_failure = std::string(1, who(i)) + "'s " + what + " of " + k.name() + " is neither sent nor waiting: its state " + describeState(i, k);
}

// An entity new to the model: no device holds any version of it yet.
void ModelRun::know(const Key &k) {
    Line line;
    line.versions.push_back(Version{std::nullopt, std::nullopt, Version::Made::never, -1, -1, {0}, {}});
    m_lines[k] = std::move(line);
    m_byRecord[k.recordId()] = k;
    for (int i = 0; i < devices; ++i) m_holds[{i, k}] = {0};
}

// A version made over its parent, now the one that stands.
int ModelRun::append(const Key &k, Version v) {
    Line &line = m_lines.at(k);
    const int id = int(line.versions.size());
    if (v.parent >= 0) v.over = line.versions[size_t(v.parent)].over;
    v.over.insert(id);
    line.versions.push_back(std::move(v));
    line.tip = id;
    return id;
}

// A version made over its parent, concurrent with the tip (and with whatever the tip supersedes
// that it does not): the two contest.
int ModelRun::addRival(const Key &k, Version v) {
    Line &line = m_lines.at(k);
    const int tip = line.tip;
    v.over = line.versions[size_t(v.parent)].over;
    const int rival = int(line.versions.size());
    v.over.insert(rival);
    line.versions.push_back(std::move(v));
    line.tip = tip;
    contest(k, rival);
    return rival;
}

// The live versions of k's deletion that stands whose content a writer holding w never held. A
// write over the deletion names the deletion's own write by its writer's entry, which covers that
// writer's earlier versions too: one of those is superseded with it.
std::set<int> ModelRun::unheldBy(const Key &k, int w) const {
    const Line &line = m_lines.at(k);
    const auto &own = line.at().stamp;
    std::set<int> out;
    for (const int x : line.at().over) {
        const Version &v = line.versions[size_t(x)];
        if (!v.value || line.versions[size_t(w)].over.contains(x)) continue;
        if (own && v.stamp && v.stamp->node == own->node && *v.stamp < *own) continue;
        out.insert(x);
    }
    return out;
}

// Of the versions a device may hold, the one it holds as far as anything shows: the only one, or
// of several that show alike, the newest (a write over a deletion made holding either brings back
// the same, and contests, if at all, with one that shows alike).
std::optional<int> ModelRun::oneOf(const Key &k, const std::set<int> &held) const {
    if (held.size() == 1) return *held.begin();
    const Line &line = m_lines.at(k);
    if (held.empty() || std::any_of(held.begin(), held.end(), [&](int v) { return line.versions[size_t(v)].value != line.versions[size_t(*held.begin())].value; }))
        return std::nullopt;
    return newestOf(k, held);
}

// The one version among these that supersedes every other; none where there is no such one.
std::optional<int> ModelRun::newestOf(const Key &k, const std::set<int> &among) const {
    const Line &line = m_lines.at(k);
    for (const int x : among)
        if (std::all_of(among.begin(), among.end(), [&](int y) { return line.versions[size_t(x)].over.contains(y); })) return x;
    return std::nullopt;
}

// The live versions of k whose content device j may hold while the deletion stands: what it
// holds, not having met the deletion, or what its holding of the deletion keeps. A deletion its
// own user made is held nowhere for Restore.
std::set<int> ModelRun::contentHeld(int j, const Key &k) const {
    const Line &line = m_lines.at(k);
    const auto &holds = m_holds.at({j, k});
    if (std::all_of(holds.begin(), holds.end(), [&](int v) { return line.versions[size_t(v)].value.has_value(); })) return holds;
    // Holding a deletion of it, whichever: what its holding keeps.
    if (std::any_of(holds.begin(), holds.end(), [&](int v) { return line.versions[size_t(v)].value.has_value(); })) return {-1};
    if (const auto before = m_heldBefore.find({j, k}); before != m_heldBefore.end() && !oneOf(k, before->second)) return {-1};
    const auto held = heldUnder(j, k);
    return std::set<int>(held.begin(), held.end());
}

// What a write over the deletion of k that stands, by device writer holding w, contests with: the
// newest version the deletion took whose content its writer never held and another device holds
// live, not having met the deletion (none where no device holds any: nothing is left to keep
// beside it). A device that took the deletion keeps what its holding keeps for Restore under the
// write, which does not supersede it: no contest there. Unknown (false) where what the devices
// hold cannot tell, or no one version is the newest.
ModelRun::Contested ModelRun::contestedOver(const Key &k, int writer, int w) const {
    const Line &line = m_lines.at(k);
    const Version &deletion = line.at();
    if (line.contest || deletion.value || !deletion.over.contains(w) || !line.versions[size_t(w)].value) return {};
    const auto unheld = unheldBy(k, w);
    std::set<int> kept;
    for (int j = 0; j < devices; ++j) {
        if (j == writer) continue;
        const auto &holds = m_holds.at({j, k});
        const auto live = std::count_if(holds.begin(), holds.end(), [&](int v) { return line.versions[size_t(v)].value.has_value(); });
        if (live == 0) continue;
        if (live != std::ptrdiff_t(holds.size())) return {};
        const auto &held = holds;
        const auto inside = std::count_if(held.begin(), held.end(), [&](int v) { return unheld.contains(v); });
        if (inside != 0 && inside != std::ptrdiff_t(held.size())) return {};
        if (inside != 0) kept.insert(held.begin(), held.end());
    }
    if (kept.empty()) return {true, std::nullopt};
    const auto newest = newestOf(k, kept);
    return {newest.has_value(), newest};
}

// A write over the deletion of k that stands, by device writer bringing back w as it held it (a
// restore, a chat kept over it): it supersedes that deletion (and the deletions it was made over)
// and what its writer held, nothing more. A version the deletion took that its writer never held
// stays concurrent with the write, where a device holds it: the devices end with both, the newer
// standing and the other kept as a loser, listed.
int ModelRun::writeOver(const Key &k, int writer, int w, Version v) {
    Line &line = m_lines.at(k);
    const auto [known, rival] = contestedOver(k, writer, w);
    const auto inFeed = rival ? std::nullopt : servedUnmet(k, writer, w);
    if (!known || besideTwo(k, writer, w)) {
        m_failure = "the model cannot tell what a write over " + k.name() + " contests with";
        return line.tip;
    }
    // A deletion written again after a cut, beside the one written over: the write supersedes it
    // only where its writer met it.
    std::optional<int> again;
    if (const auto found = m_deletedAgain.find(k); found != m_deletedAgain.end()) {
        if (found->second.stood == line.tip) {
            if (besideADeletionAgain(k, writer)) again = found->second.version;
            else if (found->second.version) v.over.insert(*found->second.version);
        }
        m_deletedAgain.erase(found);
    }
    v.value = line.versions[size_t(w)].value;
    v.parent = line.tip;
    // What the deletion took that its writer never held stays concurrent with the write, held or
    // not: served again, it contests with it.
    const auto unheld = unheldBy(k, w);
    for (const int x : line.at().over)
        if (!unheld.contains(x)) v.over.insert(x);
    v.over.insert(line.versions[size_t(w)].over.begin(), line.versions[size_t(w)].over.end());
    const int id = int(line.versions.size());
    v.over.insert(id);
    line.versions.push_back(std::move(v));
    line.tip = id;
    if (rival) {
        const Version &deletion = line.versions[size_t(line.versions[size_t(id)].parent)];
        const Version &unheld = line.versions[size_t(*rival)];
        const bool sameWriter = deletion.stamp && unheld.stamp && deletion.stamp->node == unheld.stamp->node;
        m_log << "    (over " << describeVersion(k, line.versions[size_t(id)].parent) << ", not over " << describeVersion(k, *rival)
              << ", which its writer never held" << (sameWriter ? "; the deletion's own writer made it" : "") << ")\n";
        if (sameWriter) ++m_done["writes over a deletion beside a version its own writer made"];
        ++m_done["writes over a deletion beside a version their writer never held"];
        contest(k, *rival);
    } else if (again) {
        m_log << "    (over " << describeVersion(k, line.versions[size_t(id)].parent) << ", not over " << describeVersion(k, *again)
              << ", which its writer never met)\n";
        ++m_done["writes over a deletion beside a deletion written again after a cut"];
        contest(k, *again);
    } else if (inFeed) {
        // Its writer meets it after the write, unless the server serves another version first:
        // the write stands by its later stamp, and the version may be kept as a copy there, listed.
        const Version &x = line.versions[size_t(*inFeed)];
        if (!x.stamp || !line.versions[size_t(id)].stamp || !(*x.stamp < *line.versions[size_t(id)].stamp)) {
            m_failure = "the model cannot tell how " + describeVersion(k, *inFeed) + ", served again, stands to a write over " + k.name();
            return id;
        }
        m_log << "    (the server may serve " << describeVersion(k, *inFeed) << " again before the write goes out, which its writer never held: it may be kept as a copy)\n";
        ++m_done["writes over a deletion with a version their writer never held served again, not met"];
        mayKeepCopy(k, *x.value, *x.stamp);
    }
    return id;
}

// A version the deletion of k that stands took, which a write over it by writer holding w would
// not be over, that the server serves now (served again before the write) and writer has not met,
// or that is the last the server had written, served again once the replays stop: met after the
// write, before it went out, it is concurrent with it.
std::optional<int> ModelRun::servedUnmet(const Key &k, int writer, int w) {
    const auto now = current(k);
    if (!now) return std::nullopt;
    const auto unheld = unheldBy(k, w);
    const auto st = m_dev[size_t(writer)]->state(k.type, k.id);
    if (!now->deleted && (!st || st->etag != std::optional<QString>(now->etag)))  // met already, it was a replay there
        for (const int x : unheld)
            if (serves(k, x, *now)) return x;
    const auto versions = stored(k);
    if (versions.empty() || versions.back().deleted || versions.back().hlc == now->stamp) return std::nullopt;
    const Line &line = m_lines.at(k);
    for (const int x : unheld)
        if (line.versions[size_t(x)].stamp && line.versions[size_t(x)].stamp->encode() == versions.back().hlc) return x;
    return std::nullopt;
}

// Whether such a version, met after a write over the deletion of k by writer, would contest with
// it other than as writeOver follows: beside another contest, or where it may win by its stamp
// (what stands would then turn on whether the writer met it before the server served another).
bool ModelRun::metAfterAsTheModelCannotTell(const Key &k, int writer, int w) {
    const auto x = servedUnmet(k, writer, w);
    if (!x) return false;
    const auto rival = contestedOver(k, writer, w).rival;
    if (rival) return *rival != *x;
    if (besideADeletionAgain(k, writer)) return true;
    const auto &stamp = m_lines.at(k).versions[size_t(*x)].stamp;
    // The write is stamped after the writer's clock and after every stamp its clock met, as its
    // engine holds them (or keeps them, where it has not loaded them since it started).
    Device &d = *m_dev[size_t(writer)];
    std::pair<std::int64_t, std::int64_t> met;
    if (const auto *hlc = d.engine->hlcClock()) {
        met = hlc->state();
    } else {
        const auto ms = await(d.states->metaChecked(syncstore::SyncMetaKey::hlcL));
        const auto counter = await(d.states->metaChecked(syncstore::SyncMetaKey::hlcC));
        if (!ms || !*ms || !counter || !*counter) return true;
        met = {(**ms).toLongLong(), (**counter).toLongLong()};
    }
    const std::pair<std::int64_t, std::int64_t> below = met.first >= d.clock->nowMs() ? met : std::pair<std::int64_t, std::int64_t>{d.clock->nowMs(), -1};
    return !stamp || std::pair{stamp->ms, stamp->counter} > below;
}

void ModelRun::look(int i) { m_shown[i] = viewOf(*m_dev[size_t(i)]); }

// What device i shows now narrows the versions it may hold: one that shows this and supersedes
// one it held. None left: it went back to a version older than one it had.
void ModelRun::observe(int i) {
    const View &view = m_shown[i];
    for (const auto &[k, value] : view)
        if (!m_lines.contains(k)) {
            m_failure = std::string(1, who(i)) + " holds " + k.name() + " = " + value.toStdString() +
                        ", which no user made (a copy of a version no rival of another)";
            return;
        }
    for (const auto &[k, line] : m_lines) {
        const auto shown = view.find(k);
        const std::optional<QString> state = shown == view.end() ? std::nullopt : std::optional<QString>(shown->second);
        auto &held = m_holds[{i, k}];
        std::set<int> next;
        for (int v = 0; v < int(line.versions.size()); ++v) {
            if (line.versions[size_t(v)].value != state) continue;
            for (const int u : held)
                if (line.versions[size_t(v)].over.contains(u)) {
                    next.insert(v);
                    break;
                }
        }
        // A message hidden with its chat (closed) holds, out of sight, the version it held or a
        // live one met since; one not closed holds its own deletion, or was never met here.
        if (!state && k.type == SyncType::message && !view.contains(k.thread())) {
            const auto st = m_dev[size_t(i)]->state(k.type, k.id);
            if (st && st->status == SyncRecordState::Status::closed) {
                for (int v = 0; v < int(line.versions.size()); ++v)
                    if (line.versions[size_t(v)].value &&
                        std::any_of(held.begin(), held.end(), [&](int u) { return line.versions[size_t(v)].over.contains(u); }))
                        next.insert(v);
                held.insert(next.begin(), next.end());
                continue;
            }
            if (next.empty()) continue;
        }
        if (next.empty()) {
            std::ostringstream out;
            out << who(i) << " went back on " << k.name() << ": it shows " << (state ? state->toStdString() : std::string("none"));
            std::string as;
            for (int v = 0; v < int(line.versions.size()); ++v)
                if (line.versions[size_t(v)].value == state && line.versions[size_t(v)].made != Version::Made::merged)
                    as += (as.empty() ? " (as " : ", ") + describeVersion(k, v);
            out << (as.empty() ? std::string() : as + ")") << " after holding";
            for (const int u : held) out << " " << describeVersion(k, u);
            out << "; its state " << describeState(i, k) << "; the versions:";
            for (int v = 0; v < int(line.versions.size()); ++v) out << "\n    " << describeVersion(k, v);
            m_failure = out.str();
            return;
        }
        held = std::move(next);
    }
}

// A write over a deletion contests with a version the deletion took that its writer never held,
// where a device holds that live; that device may meet the deletion before the write reaches the
// server, and then holds the version for Restore under the write: where no other device holds it
// live, the two never meet as a pair, the write stands and no copy is made.
void ModelRun::metDeletionFirst(int i) {
    for (auto &[k, line] : m_lines) {
        if (!line.contest) continue;
        const Contest &c = *line.contest;
        const Version &tip = line.versions[size_t(c.tip)];
        if ((tip.made != Version::Made::restore && tip.made != Version::Made::kept) || tip.parent < 0) continue;
        const Version &deletion = line.versions[size_t(tip.parent)];
        if (deletion.value || !deletion.over.contains(c.rival)) continue;
        const auto &held = m_holds.at({i, k});
        if (held.empty() || !std::all_of(held.begin(), held.end(), [&](int v) { return !line.versions[size_t(v)].value && line.versions[size_t(v)].over.contains(tip.parent); }))
            continue;
        bool liveElsewhere = false;
        for (int j = 0; j < devices; ++j) {
            const auto &h = m_holds.at({j, k});
            liveElsewhere = liveElsewhere || (j != i && h.contains(c.rival));
        }
        const auto before = m_heldBefore.find({i, k});
        if (liveElsewhere || before == m_heldBefore.end() || !before->second.contains(c.rival)) continue;
        m_log << "  (" << who(i) << " met the deletion of " << k.name() << " before " << describeVersion(k, c.tip) << ": it holds "
              << describeVersion(k, c.rival) << " for Restore)\n";
        if (c.copy) {
            m_lines.at(*c.copy).mayNotBeMade = true;
            m_copyMayNotBeMade.insert(k.recordId());
        }
        if (c.listed) m_mayNotBeListed.insert({k.recordId(), *c.listed});
        line.tip = c.tip;
        line.contest.reset();
    }
}

// A chat device i showed before its cycle and shows still, whose deletion it met there while it
// held messages not yet sent: it kept the chat, written over the deletion, and lists it as
// restored. Whether its messages went out before it met the deletion (then they are hidden with
// the chat) is the timing's to say; its state tells which: live over the deletion (the chat as
// held), or the deletion held with a new write of the chat waiting over it.
void ModelRun::keptOver(int i, const View &before, const std::map<Key, std::set<int>> &heldBefore) {
    for (auto &[k, line] : m_lines) {
        if (k.type != SyncType::thread || !before.contains(k) || !m_shown[i].contains(k)) continue;
        auto w = oneOf(k, heldBefore.at(k));
        if (!w || !line.versions[size_t(*w)].value) continue;
        // A chat kept elsewhere over its deletion, not over what this device held, contests with
        // that: where the deletion was made over it, this device may meet the deletion first and
        // keep the chat too, written anew. (A change of its own the deletion was not made over
        // goes out over the deletion as it is, the rival still.)
        const auto keptElsewhere = line.contest ? line.versions[size_t(line.contest->tip)] : Version{};
        const bool besideAKeep = line.contest && line.contest->rival == *w && keptElsewhere.made == Version::Made::kept &&
                                 keptElsewhere.parent >= 0 && line.versions[size_t(keptElsewhere.parent)].over.contains(*w);
        if (line.contest && !besideAKeep) continue;
        // The deletion it met: the one that stands, or the one a chat kept elsewhere stands over.
        int deletion = besideAKeep ? line.versions[size_t(line.contest->tip)].parent : line.tip;
        if (!besideAKeep && line.at().value)
            for (const int x : line.at().over)
                if (line.versions[size_t(x)].made == Version::Made::kept && !line.versions[size_t(*w)].over.contains(x))
                    deletion = line.versions[size_t(x)].parent;
        const auto st = m_dev[size_t(i)]->state(k.type, k.id);
        if (!st || !st->hlc) continue;
        const auto version = sync::SyncVersion::read(st->unknownFields, *st->hlc);
        if (!version) continue;
        // The deletion it met may have been written over since on a device it has not met: then
        // it is the newest deletion the standing version was made over, with what this device held.
        const auto metHere = [&](int x) {
            const Version &e = line.versions[size_t(x)];
            return !e.value && e.stamp && version->covers(*e.stamp);
        };
        bool overSince = false;
        if (!besideAKeep && !metHere(deletion)) {
            // What it held among the versions of that content: one its state was written over.
            std::set<int> metHeld;
            for (const int h : heldBefore.at(k))
                if (const auto &stamp = line.versions[size_t(h)].stamp; stamp && version->covers(*stamp)) metHeld.insert(h);
            const auto held = oneOf(k, metHeld);
            if (held && line.at().over.contains(*held))
                for (const int x : line.at().over)
                    if (x != line.tip && metHere(x) && !line.versions[size_t(*held)].over.contains(x)) {
                        deletion = x;
                        overSince = true;
                        w = held;
                    }
        }
        const Version &d = line.versions[size_t(deletion)];
        if (d.value || !d.stamp || line.versions[size_t(*w)].over.contains(deletion)) continue;
        if (!version->covers(*d.stamp)) continue;
        const bool anew = st->deleted && st->pendingOp == SyncRecordState::Op::upsert && st->pendingHlc;
        if (st->deleted && !anew) continue;
        // Its own write, showing what it held: not a version written over the deletion elsewhere
        // and taken here.
        const auto written = sync::Hlc::parse(st->pendingOp != SyncRecordState::Op::none && st->pendingHlc ? *st->pendingHlc : *st->hlc);
        if (!written || written->node != m_dev[size_t(i)]->node || line.versions[size_t(*w)].value != m_shown[i].at(k)) continue;
        if (deletion == line.tip && !mayWriteOver(k, i, *w)) {
            std::ostringstream out;
            out << who(i) << " kept " << k.name() << " over its deletion, where the model cannot tell what it held: "
                << describeVersion(k, *w) << ";";
            for (int j = 0; j < devices; ++j) {
                out << " " << who(j) << " holds";
                for (const int v : contentHeld(j, k)) out << " #" << v;
                out << ";";
            }
            for (int v = 0; v < int(line.versions.size()); ++v) out << " " << describeVersion(k, v) << ";";
            m_failure = out.str();
            return;
        }
        m_log << "  (" << who(i) << " keeps " << k.name() << " over its deletion" << (anew ? ", written anew" : "") << ")\n";
        ++m_done["chats kept over their deletion"];
        m_contests.emplace_back(k.recordId(), SyncConflict::Kind::restored);
        const auto stamp = written;
        if (deletion == line.tip) {
            Version keep{std::nullopt, stamp, Version::Made::kept, i, -1, {}, {}};
            keep.keptAsHeld = !anew;
            m_holds[{i, k}] = {writeOver(k, i, *w, std::move(keep))};
            continue;
        }
        // Kept here too over a deletion another device kept the chat over: as held, it is
        // superseded by any version written over the deletion and what it held; written anew,
        // it is a write of this device's, concurrent with what stands. Kept where the other keep
        // was not made over what this device held, it is a write over the deletion and that, and
        // contests with the other keep in its place.
        if (overSince) {
            // As held, superseded by what stands, written over the deletion and what it held.
            ++m_done["chats kept over a deletion written over since"];
            if (!anew) continue;
        } else {
            ++m_done["chats kept over their deletion on a second device"];
        }
        if (besideAKeep) {
            const Contest was = *line.contest;
            line.tip = was.tip;
            line.contest.reset();
            if (const auto entry = std::find(m_contests.rbegin(), m_contests.rend(), std::pair{k.recordId(), was.listed}); entry != m_contests.rend())
                m_contests.erase(std::next(entry).base());
            if (was.copy) {
                bool shown = false;
                for (int j = 0; j < devices; ++j) shown = shown || m_shown[j].contains(*was.copy);
                if (shown) {
                    m_lines.at(*was.copy).mayNotBeMade = true;
                    m_copyMayNotBeMade.insert(k.recordId());
                } else {
                    m_byRecord.erase(was.copy->recordId());
                    m_lines.erase(*was.copy);
                }
            }
            ++m_done["chats kept over their deletion beside a keep not over what they held"];
        } else if (!anew) {
            continue;
        }
        Version kept{line.versions[size_t(*w)].value, stamp, Version::Made::kept, i, deletion, line.versions[size_t(*w)].over, {}};
        kept.keptAsHeld = !anew;
        for (const int x : d.over)
            if (!line.versions[size_t(x)].value) kept.over.insert(x);
        const int id = int(line.versions.size());
        kept.over.insert(id);
        // The other keep as its device held it, all of which this one was written over, is
        // superseded by it: they contest only where the other keep was a write of its own.
        const bool coversOther = besideAKeep && line.at().keptAsHeld &&
                                 std::ranges::all_of(line.at().over, [&](int x) { return x == line.tip || kept.over.contains(x); });
        if (coversOther) kept.over.insert(line.tip);
        line.versions.push_back(std::move(kept));
        m_holds[{i, k}] = {id};
        if (coversOther) {
            line.tip = id;
            ++m_done["chats kept over their deletion over a keep as its device held it"];
            continue;
        }
        contest(k, id);
        if (!m_failure.empty()) return;
    }
}

bool ModelRun::heldOverBoth(int i, const Key &k, const Contest &c) {
    const auto st = m_dev[size_t(i)]->state(k.type, k.id);
    if (!st || !st->hlc) return false;
    const auto version = sync::SyncVersion::read(st->unknownFields, *st->hlc);
    if (!version) return true;  // written before versions were kept: what it shows is all there is
    for (const int side : {c.tip, c.rival}) {
        const auto &stamp = m_lines.at(k).versions[size_t(side)].stamp;
        if (stamp && !version->covers(*stamp) && !version->listsUnsealed(stamp->encode())) return false;
    }
    return true;
}

// A contest is over once every device shows what wins and the loser's copy, and holds what
// supersedes both.
void ModelRun::settle() {
    for (auto &[k, line] : m_lines) {
        if (!line.contest) continue;
        const Contest &c = *line.contest;
        const auto &wins = line.versions[size_t(c.merged)].value;
        bool everywhere = true;
        for (int i = 0; i < devices && everywhere; ++i) {
            const auto shown = m_shown[i].find(k);
            if ((shown == m_shown[i].end() ? std::nullopt : std::optional<QString>(shown->second)) != wins) everywhere = false;
            if (c.copy && !c.copyMayNotBeMade && !m_shown[i].contains(*c.copy)) everywhere = false;
            // What a device shows does not tell one deletion from another: its state says which
            // writes the version it holds supersedes.
            if (everywhere && !heldOverBoth(i, k, c)) everywhere = false;
        }
        if (!everywhere) continue;
        // One that shows nothing may not have met the record at all (a copy it never pulled).
        for (int i = 0; i < devices; ++i) {
            auto &held = m_holds[{i, k}];
            held = !wins && held.contains(0) ? std::set<int>{0, c.merged} : std::set<int>{c.merged};
        }
        m_log << "  the two versions of " << k.name() << " met everywhere\n";
        line.contest.reset();
    }
}

void ModelRun::cycle(int i) {
    if (!online(i)) return;
    Device &d = *m_dev[size_t(i)];
    const View before = m_shown[i];
    const auto result = d.cycle();
    m_last[i] = result;
    const int left = pending(d);
    m_log << "  " << who(i) << " syncs: " << endWord(result) << ", pulled " << result.pulled << ", pushed " << result.pushed << ", "
          << left << " pending\n";
    if (result.outcome.kind == SyncOutcome::Kind::blocked) {
        // Stopped for a key it lacks: the key changed (its user then enters the recovery phrase
        // and the device takes the ring the bundle holds), or a record came under one it lacks.
        if (result.outcome.block != SyncBlock::keyChanged || !m_keysMayLack) m_failure = "a cycle was blocked";
        else if (m_bundleRing && !d.ring->has(m_bundleRing->current())) takeKey(i);
    }
    if (result.outcome.kind == SyncOutcome::Kind::done && left != 0) {
        m_failure = std::string("up to date with ") + std::to_string(left) + " pending on " + who(i) + ":";
        for (const auto &st : await(d.states->pending())) {
            const auto found = m_byRecord.find(st.recordId);
            m_failure += " " + (found == m_byRecord.end() ? st.recordId.toStdString() : found->second.name() + ", " + describeState(i, found->second)) + ";";
        }
    }
    if (!m_failure.empty()) return;
    std::map<Key, std::set<int>> heldBefore;
    for (const auto &[k, line] : m_lines) heldBefore[k] = m_holds.at({i, k});
    look(i);
    keptOver(i, before, heldBefore);
    if (!m_failure.empty()) return;
    observe(i);
    if (!m_failure.empty()) return;
    // What it held of each entity a deletion this cycle took from it.
    for (const auto &[k, value] : before)
        if (!m_shown[i].contains(k) && m_lines.contains(k)) m_heldBefore[{i, k}] = heldBefore.at(k);
    metDeletionFirst(i);
    settle();
    if (result.outcome.kind != SyncOutcome::Kind::done) return;
    // Read the feed again and applied it: its state is what it shows. Its own change whose
    // stamp went with the cut before the change went out was stamped again when the device met
    // it: no device ever holds the first stamp, so the change is known by the one it went out under.
    for (const auto &[k, own] : m_behind[i]) {
        Line &line = m_lines.at(k);
        Version &tip = line.versions[size_t(line.tip)];
        if (!own || tip.device != i || !tip.stamp || line.contest) continue;
        const QString lost = tip.stamp->encode();
        const auto onServer = stored(k);
        if (std::any_of(onServer.begin(), onServer.end(), [&](const Stored &s) { return s.hlc == lost; })) continue;
        if (const auto sent = stampOf(i, k)) tip.stamp = sent;
    }
    for (const auto &[k, then] : m_deletesAgain[i]) {
        Line &line = m_lines.at(k);
        const auto st = d.state(k.type, k.id);
        if (!st || !st->deleted || !st->hlc || line.at().value || line.contest) continue;
        const auto version = sync::SyncVersion::read(st->unknownFields, *st->hlc);
        const auto own = version ? version->writes().find(d.node) : std::map<QString, std::int64_t>::const_iterator();
        if (!version || own == version->writes().end()) continue;
        const sync::Hlc at{own->second / sync::SyncVersion::counterSpan, own->second % sync::SyncVersion::counterSpan, d.node};
        // Its entry names a write the deletion that stands was made over: the cut left the taking,
        // and it wrote nothing.
        const auto &over = line.at().over;
        if (std::any_of(over.begin(), over.end(), [&](int x) {
                const auto &stamp = line.versions[size_t(x)].stamp;
                return stamp && stamp->node == d.node && !(*stamp < at);
            }))
            continue;
        DeletedAgain again{line.tip, std::nullopt, at};
        if (then) {
            // Made over what it held then, concurrent with the deletion it yielded to.
            Version made{std::nullopt, at, Version::Made::user, i, *then, line.versions[size_t(*then)].over, {}};
            again.version = int(line.versions.size());
            made.over.insert(*again.version);
            line.versions.push_back(std::move(made));
        }
        m_deletedAgain[k] = again;
        // The cut lost the taking, and with it what the device held for Restore: its own
        // deletion holds nothing.
        m_heldBefore.erase({i, k});
        m_log << "  (" << who(i) << " deleted " << k.name() << " again as its own: "
              << (again.version ? describeVersion(k, *again.version) : at.encode().toStdString()) << ", which yields to "
              << describeVersion(k, line.tip) << ")\n";
    }
    m_deletesAgain[i].clear();
    m_behind[i].clear();
    m_madeSince[i].clear();
    // Once none of its records is on an older key, the device keeps the current key alone (as
    // the sync service trims the ring) and syncs again.
    if (d.ring->keyIds().size() > 1) {
        const auto older = await(d.states->onOlderKeyChecked(d.ring->current()));
        if (older && older->empty()) {
            d.ring = d.ring->withOnlyCurrent();
            m_log << "  " << who(i) << " keeps the new key alone\n";
            cycle(i);
            return;
        }
    }
    if (!m_mark[i] && pick(2) == 0) takeMark(i);
}

// The version the server serves of k; none where it is one no device opens.
std::optional<Current> ModelRun::current(const Key &k) {
    std::optional<sync::SyncRemoteRecord> got;
    try {
        got = await(m_dev[0]->api->getRecord(k.recordId()));
    } catch (const account::PlusAPIError &) {
        return std::nullopt;
    }
    if (!got) return std::nullopt;
    Current out{got->deleted, std::nullopt, got->hlc, got->etag, got->keyId, {}};
    if (!got->ciphertext || got->ciphertext->isEmpty()) {
        if (got->deleted) return out;
        return std::nullopt;
    }
    const auto key = m_keys.recordKey(got->keyId);
    if (!key) return std::nullopt;
    const auto opened =
        got->deleted ? sync::SyncRecordCodec::openDeletionBase64(*key, got->id, got->keyId, got->hlc, *got->ciphertext)
                     : sync::SyncRecordCodec::openBase64(*key, got->id, got->type, int(got->schemaVersion), got->keyId, got->hlc, *got->ciphertext);
    if (!opened) return std::nullopt;
    if (opened->isEmpty()) return out;
    const auto plain = text::SyncJSON::parse(*opened);
    if (!plain || !plain->isObject()) return std::nullopt;
    if (!got->deleted) out.value = syncstore::SyncRowRead::string(kindOf(k.type).field, plain->asObject());
    out.covers = coveredBy(plain->asObject());
    return out;
}

std::vector<Stored> ModelRun::stored(const Key &k) {
    std::vector<Stored> out;
    const auto answer = m_peer.controlGet(QStringLiteral("sync/versions?id=") + QString::fromLatin1(QUrl::toPercentEncoding(k.recordId())));
    if (!answer || !answer->contains("versions")) return out;
    for (const auto &v : answer->at("versions"))
        out.push_back(Stored{v.at("version").get<int>(), QString::fromStdString(v.at("hlc").get<std::string>()),
                             QString::fromStdString(v.at("keyId").get<std::string>()), v.at("deleted").get<bool>()});
    return out;
}

// Whether the server serves version v of k as it stands: its stamp and its value, and for what
// settled a contest, what its member says covers both sides (the winner's own version, under the
// same stamp, does not).
bool ModelRun::serves(const Key &k, int v, const Current &now) const {
    const Version &version = m_lines.at(k).versions[size_t(v)];
    if (now.deleted == version.value.has_value() || (version.value && now.value != version.value)) return false;
    if (!version.stamp) return version.made == Version::Made::copy;
    return now.stamp == version.stamp->encode() && (version.made != Version::Made::merged || covers(k, v, now));
}
bool ModelRun::covers(const Key &k, int v, const Current &now) const {
    const Version &version = m_lines.at(k).versions[size_t(v)];
    if (version.made == Version::Made::merged) {
        for (const int side : version.settles)
            if (!covers(k, side, now)) return false;
        return true;
    }
    if (!version.stamp) return false;
    // An older build's deletion says nothing of what it took: no member names it.
    if (version.made == Version::Made::olderBuild && !version.value) return false;
    const auto entry = now.covers.find(version.stamp->node);
    return entry != now.covers.end() && entry->second >= version.stamp->ms;
}

// Whether a deletion a device wrote again as its own after a cut stands beside the deletion of k
// that stands (the one it yielded to), and a write over that deletion by writer (by any device not
// having met it, where none is named) would not be over it. A write over a deletion supersedes
// that deletion and what its writer held, nothing more: it contests with the deletion written
// again.
bool ModelRun::besideADeletionAgain(const Key &k, std::optional<int> writer) const {
    const auto again = m_deletedAgain.find(k);
    if (again == m_deletedAgain.end()) return false;
    if (m_lines.at(k).tip != again->second.stood) return false;
    if (!writer) return true;
    const auto st = m_dev[size_t(*writer)]->state(k.type, k.id);
    const auto version = st && st->hlc ? sync::SyncVersion::read(st->unknownFields, *st->hlc) : std::nullopt;
    return !version || !version->covers(again->second.at);
}

// Whether a write over the deletion of k by writer, holding w, would contest with two versions,
// or with a deletion written again that the model knows no version of: one contest at a time
// does not follow it.
bool ModelRun::besideTwo(const Key &k, int writer, int w) const {
    if (!besideADeletionAgain(k, writer)) return false;
    return !m_deletedAgain.at(k).version || contestedOver(k, writer, w).rival.has_value();
}

bool ModelRun::behindAnywhere(const Key &k) const {
    for (int i = 0; i < devices; ++i)
        if (m_behind[i].contains(k)) return true;
    return false;
}

// Whether device i's user may change k, and how: over the tip (false), or over an earlier version
// while a later one this device has not met stands (true: concurrent with every version made since
// the one it holds); none where the oracle cannot know the outcome.
std::optional<bool> ModelRun::mayChange(int i, const Key &k, bool deletes) {
    const Line &line = m_lines.at(k);
    if (!m_shown[i].contains(k)) return std::nullopt;
    // A record whose state a cut put behind what a device shows: no change but its own user's of
    // what it made itself, over what it shows, until it synced (else its own earlier versions,
    // met again, and another's change cannot be told apart).
    for (int j = 0; j < devices; ++j)
        if (const auto behind = m_behind[j].find(k); behind != m_behind[j].end() && (j != i || !behind->second)) return std::nullopt;
    // Its own write over a deletion, taken back by the cut, leaves the state holding that deletion
    // again with nothing waiting: a deletion of what it shows has nothing to send (the server
    // holds a deletion), and whether its next scan first sent the write cannot be told.
    if (deletes && m_behind[i].contains(k))
        if (const auto st = m_dev[size_t(i)]->state(k.type, k.id); st && st->deleted && st->pendingOp == SyncRecordState::Op::none)
            return std::nullopt;
    if (k.type == SyncType::message && !mayTouchChatOf(i, k)) return std::nullopt;
    // Which of two versions that show alike a device holds cannot be told.
    const auto &held = m_holds.at({i, k});
    if (held.size() != 1) return std::nullopt;
    const int over = *held.begin();
    // A record this device made since the commit a cut went back to has no state left: its
    // deletion leaves nothing the device could know to send until it synced.
    if (deletes && m_madeSince[i].contains(k)) return std::nullopt;
    if (deletes && k.type == SyncType::thread) return mayDeleteChat(i, k, over);
    // A device that met a side of an open contest holds that side or what settles both, which
    // show alike until it settled.
    if (over == line.tip) return line.contest ? std::nullopt : std::optional<bool>(false);
    if (m_behind[i].contains(k) || !mayRival(i, k, over, deletes)) return std::nullopt;
    // A chat renamed where its deletion, made elsewhere, has not arrived: the deletion wins, held
    // for Restore with the rename, unless a device holding messages not sent keeps the chat over
    // it as it went out before or after it met the deletion; so only where none holds any (and
    // none is made while the two contest).
    if (k.type == SyncType::thread && !line.at().value && unsentIn(k)) return std::nullopt;
    return true;
}

// Whether device i's change of k, over the version `over` it holds, may be concurrent with the
// tip (and every version since `over`) with an outcome the oracle knows.
bool ModelRun::mayRival(int i, const Key &k, int over, bool deletes) {
    const Line &line = m_lines.at(k);
    const Version &tip = line.at();
    if (!tip.stamp || !tip.over.contains(over) || !line.versions[size_t(over)].value) return false;
    // An older build's edit that says nothing is known by its stamp: a deletion of a message or a
    // chat beside it wins where a device meets the two as a pair, and loses by its earlier stamp
    // where the device holding it meets the edit alone, and writes that again over both.
    if (tip.saysNothing && deletes && (k.type == SyncType::message || k.type == SyncType::thread)) return false;
    if (tip.device == i && tip.made != Version::Made::merged) return false;  // it holds what it made
    // An edit that beats a deletion supersedes the deletion's own write and what its writer held,
    // not a version (nor an earlier deletion) the deletion's history holds that it never held, nor
    // a deletion written again beside it after a cut: that one would contest with it next, which
    // one contest at a time does not follow.
    if (!deletes && !tip.value && k.type != SyncType::message && k.type != SyncType::thread) {
        if (besideADeletionAgain(k, std::nullopt)) return false;
        for (const int x : tip.over) {
            const Version &v = line.versions[size_t(x)];
            if (x == line.tip || v.made == Version::Made::never || v.made == Version::Made::merged || line.versions[size_t(over)].over.contains(x)) continue;
            if (tip.stamp && v.stamp && v.stamp->node == tip.stamp->node && *v.stamp < *tip.stamp) continue;
            return false;
        }
    }
    if (line.contest && (!line.versions[size_t(line.contest->tip)].over.contains(over) ||
                         !line.versions[size_t(line.contest->rival)].over.contains(over)))
        return false;
    // A change over the version the tip was made over is concurrent with the tip alone. One over
    // an earlier version is concurrent with every version since, and settles with the tip only
    // where it meets the tip first: while the server serves the tip as it stands.
    // An older build's deletion without a seal is known by what it took on each device: a change
    // concurrent with it is one only where every other device took it over what it was made over
    // (one that took it over nothing orders a later write by its stamp).
    if (tip.made == Version::Made::olderBuild && !tip.value)
        for (int j = 0; j < devices; ++j) {
            if (j == i) continue;
            const auto before = m_heldBefore.find({j, k});
            if (m_holds.at({j, k}) != std::set<int>{line.tip} || before == m_heldBefore.end() || before->second != std::set<int>{tip.parent})
                return false;
        }
    const bool sibling = !line.contest && tip.parent == over && (tip.made == Version::Made::user || tip.made == Version::Made::olderBuild);
    if (sibling) return true;
    const auto now = current(k);
    return now && serves(k, line.tip, *now);
}

// Whether device i's user may change a message of a chat it shows: one standing, or one deleted
// elsewhere whose deletion has not reached this device (a change not sent when it does keeps the
// chat over it, written over what this device holds of it; one sent is hidden with the chat).
bool ModelRun::mayTouchChatOf(int i, const Key &k) {
    const Key chat = k.thread();
    if (!m_shown[i].contains(chat)) return false;
    if (m_lines.at(chat).at().value) return true;
    const auto held = oneOf(chat, m_holds.at({i, chat}));
    return held && mayWriteOver(chat, i, *held);
}

// Whether a device holds a change of a message of chat k not sent yet.
bool ModelRun::unsentIn(const Key &k) {
    for (const auto &[kk, line] : m_lines) {
        if (kk.type != SyncType::message || kk.chat != k.id) continue;
        for (const auto &d : m_dev)
            if (const auto st = d->state(kk.type, kk.id); st && st->pendingOp == SyncRecordState::Op::upsert) return true;
    }
    return false;
}

// Whether device i's user may delete chat k, held as `over`, with its messages as it shows them:
// over what stands (false), or over the version before a rename it has not met (true, concurrent
// with it; none holds messages not sent, which would keep the chat over the deletion). A message
// it shows over an earlier version than stands is deleted concurrent with what stands; one it has
// not met is not taken, and is hidden with the chat.
std::optional<bool> ModelRun::mayDeleteChat(int i, const Key &k, int over) {
    const Line &line = m_lines.at(k);
    if (line.contest || !line.versions[size_t(over)].value) return std::nullopt;
    bool concurrent = false;
    if (over != line.tip) {
        const Version &tip = line.at();
        if (m_behind[i].contains(k) || !tip.value || !tip.stamp || tip.parent != over || tip.made != Version::Made::user ||
            tip.device == i || unsentIn(k))
            return std::nullopt;
        concurrent = true;
    }
    for (const auto &[kk, other] : m_lines) {
        if (kk.type != SyncType::message || kk.chat != k.id) continue;
        if (other.contest || behindAnywhere(kk)) return std::nullopt;
        if (!m_shown[i].contains(kk)) continue;
        const auto &held = m_holds.at({i, kk});
        if (held.size() != 1 || (*held.begin() != other.tip && !mayRival(i, kk, *held.begin(), true))) return std::nullopt;
    }
    return concurrent;
}

void ModelRun::change(int i, const Key &k, bool deletes, bool concurrent) {
    Device &d = *m_dev[size_t(i)];
    const int over = *m_holds.at({i, k}).begin();
    m_log << "  " << who(i) << (deletes ? " deletes " : " edits ") << k.name();
    if (deletes && k.type == SyncType::thread) {
        // What this user sees of it: each version it shows, whether or not it is what stands.
        const View took = partOf(m_shown[i], k);
        for (const auto &[kk, value] : took) {
            if (kk.type == SyncType::message) {
                EXPECT_EQ(await(d.gateway->deleteEntity(kk.type, kk.id)), SyncDeleteResult::gone);
            }
        }
        EXPECT_EQ(await(d.gateway->deleteEntity(k.type, k.id)), SyncDeleteResult::gone);
        note(i);
        m_log << " with its messages" << (concurrent ? ", not having met " + describeVersion(k, m_lines.at(k).tip) : std::string()) << "\n";
        ++m_done["deletions"];
        if (concurrent) ++m_done["chat deletions beside a rename"];
        if (partOf(oracle(), k) != took) ++m_done["chats deleted as their user sees part of them"];
        for (const auto &[kk, value] : took) {
            if (m_failure.empty()) expectPending(i, kk, "deletion");
            Line &line = m_lines.at(kk);
            const int held = *m_holds.at({i, kk}).begin();
            m_heldBefore.erase({i, kk});
            if (kk == k) m_deletedAs[{k, int(line.versions.size())}] = took;
            Version made{std::nullopt, stampOf(i, kk), Version::Made::chatDeletion, i, held, {}, {}};
            if (held == line.tip) {
                m_holds[{i, kk}] = {append(kk, std::move(made))};
                continue;
            }
            if (kk != k) m_log << "    (" << kk.name() << " over " << describeVersion(kk, held) << ", not having met " << describeVersion(kk, line.tip) << ")\n";
            m_holds[{i, kk}] = {addRival(kk, std::move(made))};
        }
        return;
    }
    if (k.type == SyncType::message && !m_lines.at(k.thread()).at().value) ++m_done["changes to messages of a chat deleted elsewhere"];
    if (k.type == SyncType::thread && concurrent && !m_lines.at(k).at().value) ++m_done["chat renames beside its deletion"];
    if (deletes) m_heldBefore.erase({i, k});  // its own deletion is held nowhere for Restore
    std::optional<QString> value;
    if (deletes) {
        EXPECT_EQ(await(d.gateway->deleteEntity(k.type, k.id)), SyncDeleteResult::gone);
    } else {
        value = fresh();
        write(i, k, *value);
    }
    note(i);
    if (value) m_log << " to " << value->toStdString();
    m_log << (concurrent ? ", not having met " + describeVersion(k, m_lines.at(k).tip) : std::string()) << "\n";
    ++m_done[deletes ? "deletions" : "edits"];
    expectPending(i, k, deletes ? "deletion" : "edit");
    Version made{value, stampOf(i, k), Version::Made::user, i, over, {}, {}};
    if (!concurrent) {
        const int id = append(k, std::move(made));
        m_holds[{i, k}] = {id};
        if (deletes) m_deletedAs[{k, id}] = View{{k, *m_lines.at(k).versions[size_t(over)].value}};
        return;
    }
    ++m_done["concurrent changes"];
    const Version &tip = m_lines.at(k).at();
    if (tip.parent != over || m_lines.at(k).contest) {
        switch (tip.made) {
        case Version::Made::restore: ++m_done["changes concurrent with a restore"]; break;
        case Version::Made::merged: ++m_done["changes concurrent with a settled contest"]; break;
        case Version::Made::olderBuild: ++m_done["changes concurrent with an older build's write"]; break;
        default: ++m_done["changes over an earlier version"]; break;
        }
    } else if (tip.made == Version::Made::olderBuild) {
        ++m_done["changes concurrent with an older build's write"];
    }
    if (k.type == SyncType::message && deletes != !tip.value) ++m_done["message edits against deletions"];
    m_holds[{i, k}] = {addRival(k, std::move(made))};
}

// The rival and the tip: a message's deletion wins over its edit, otherwise the later stamp; of
// two edits the loser is kept as a copy under the id derived from its stamp, and an edit that
// wins over a deletion stands as restored.
void ModelRun::contest(const Key &k, int rival) {
    Line &line = m_lines.at(k);
    const int tip = line.tip;
    const Version &a = line.versions[size_t(tip)];
    const Version &b = line.versions[size_t(rival)];
    if (!a.stamp || !b.stamp) {
        if (m_failure.empty()) m_failure = "no stamp for " + describeVersion(k, a.stamp ? rival : tip);
        return;
    }
    bool rivalWins = *a.stamp < *b.stamp;
    const bool deletionWins = k.type == SyncType::message || k.type == SyncType::thread;
    if (deletionWins && a.value.has_value() != b.value.has_value()) rivalWins = !b.value;
    const Version &winner = rivalWins ? b : a;
    const Version &loser = rivalWins ? a : b;
    Contest c;
    c.tip = tip;
    c.rival = rival;
    // Beside the tip: a version it supersedes that the rival does not, nor the other way round.
    const auto beside = [&](int v) { return v != tip && !b.over.contains(v) && !line.versions[size_t(v)].over.contains(rival); };
    for (const int v : a.over) c.chained = c.chained || beside(v);
    if (winner.value && loser.value && *winner.value == *loser.value) {
        // The same content on both sides: one version with both histories, nothing kept beside.
        m_log << "    (" << describeVersion(k, tip) << " and " << describeVersion(k, rival) << " say the same)\n";
    } else if (winner.value && loser.value) {
        const QString copyId = sync::SyncRecordIds::conflictCopy(k.recordId(), *loser.stamp);
        const Key copy{k.type, copyId, k.type == SyncType::message ? k.chat : QString()};
        const QString copied = copiedValue(k.type, *loser.value);
        if (m_lines.contains(copy)) {
            m_failure = "a second copy under " + copy.name();
            return;
        }
        know(copy);
        append(copy, Version{copied, std::nullopt, Version::Made::copy, -1, 0, {}, {}});
        c.copy = copy;
        c.copyMayNotBeMade = a.saysNothing || b.saysNothing;
        m_lines.at(copy).mayNotBeMade = c.copyMayNotBeMade;
        if (c.copyMayNotBeMade) m_copyMayNotBeMade.insert(k.recordId());
        c.listed = SyncConflict::Kind::copy;
        m_log << "    (" << describeVersion(k, rivalWins ? rival : tip) << " wins; the copy " << copy.name() << " = "
              << copied.toStdString() << ")\n";
    } else if (winner.value) {
        c.listed = SyncConflict::Kind::restored;
        // An older build's edit that says nothing is newer by its later stamp to a device that
        // holds the deletion: none may meet the two as a pair, and none lists it.
        if (a.saysNothing || b.saysNothing) m_mayNotBeListed.insert({k.recordId(), SyncConflict::Kind::restored});
        m_log << "    (the edit " << describeVersion(k, rivalWins ? rival : tip) << " wins over the deletion)\n";
    } else {
        m_log << "    (the deletion " << describeVersion(k, rivalWins ? rival : tip) << " wins)\n";
    }
    Version merged{winner.value, winner.stamp, Version::Made::merged, -1, -1, {}, {tip, rival}};
    merged.over = a.over;
    merged.over.insert(b.over.begin(), b.over.end());
    // An older build's edit that says nothing, against a deletion: a device holding the deletion
    // takes the edit by its later stamp before it meets the two settled.
    std::optional<Version> byStamp;
    const Version &unsaid = a.saysNothing ? a : b;
    if ((a.saysNothing || b.saysNothing) && a.value.has_value() != b.value.has_value() && unsaid.value && winner.value != unsaid.value)
        byStamp = Version{unsaid.value, unsaid.stamp, Version::Made::merged, -1, -1, merged.over, {tip, rival}};
    const std::optional<QString> parentValue = b.parent >= 0 ? line.versions[size_t(b.parent)].value : std::nullopt;
    const auto winnerTook = m_deletedAs.find({k, rivalWins ? rival : tip});
    std::optional<View> tookByWinner;
    if (winnerTook != m_deletedAs.end()) tookByWinner = winnerTook->second;
    // a and b go with the push below: what is read of them after it is kept first.
    const bool rivalIsEdit = b.value.has_value();
    const auto tipOver = a.over;
    const auto rivalOver = b.over;
    if (byStamp) {
        const int first = int(line.versions.size());
        byStamp->over.insert(first);
        line.versions.push_back(std::move(*byStamp));
        merged.over.insert(first);
    }
    const int id = int(line.versions.size());
    merged.over.insert(id);
    line.versions.push_back(std::move(merged));
    line.tip = id;
    c.merged = id;
    // What a deletion that wins takes on a device that still showed the version both were made over.
    // (a chat's deletion that wins takes what it took, its messages with it).
    if (!line.versions[size_t(id)].value) {
        if (tookByWinner) m_deletedAs[{k, id}] = *tookByWinner;
        else if (parentValue) m_deletedAs[{k, id}] = View{{k, *parentValue}};
    }
    m_contests.emplace_back(k.recordId(), c.listed);
    // A deletion concurrent with both sides of an open contest of two edits: where the losing
    // edit waits, it may meet the deletion before the edit that beats it, and is then held for
    // Restore there; no device meets the two edits as a pair, so no copy of it is made.
    if (line.contest && line.contest->copy && !rivalIsEdit) {
        m_lines.at(*line.contest->copy).mayNotBeMade = true;
        m_mayNotBeListed.insert({k.recordId(), SyncConflict::Kind::copy});
    }
    // An edit concurrent with a deletion beside the tip (a restore's, or a settled pair's) may
    // meet that deletion first, on a device that holds it and cannot open the tip yet: that device
    // lists its deletion restored, as it would had the tip never been made.
    if (rivalIsEdit)
        for (const int v : tipOver)
            if (v != tip && !rivalOver.contains(v) && !line.versions[size_t(v)].over.contains(rival) && !line.versions[size_t(v)].value &&
                line.versions[size_t(v)].made != Version::Made::never)
                m_mayBeListed.insert({k.recordId(), SyncConflict::Kind::restored});
    line.contest = c;
}

// What device i held of k as content when it took the deletion that stands, as its holding
// keeps it: the version it held then, or, where that deletion won over a concurrent edit that i
// met only later, that edit, held for Restore in its place. Each with the value it brings back.
std::vector<int> ModelRun::heldUnder(int i, const Key &k) const {
    const auto before = m_heldBefore.find({i, k});
    if (before == m_heldBefore.end()) return {};
    const auto one = oneOf(k, before->second);
    if (!one) return {};
    const Line &line = m_lines.at(k);
    const int u = *one;
    std::vector<int> out{u};
    for (const int x : line.at().over) {
        const Version &v = line.versions[size_t(x)];
        if (v.made != Version::Made::merged || v.value || v.settles.size() != 2) continue;
        for (const int side : v.settles)
            if (side != u && line.versions[size_t(side)].value && line.versions[size_t(side)].over.contains(u)) out.push_back(side);
    }
    return out;
}

// The user of device i restores a deletion listed to them, one not followed by any other change,
// of what it held as content when it took it (of a chat, and of each message the chat's deletion
// took). Each comes back as its holding kept it, written over the deletion: it supersedes that
// deletion and what this device held, nothing more (a version the deletion took that it never
// held contests with the restore). A message may be restored while its chat's deletion, made
// elsewhere, has not reached this device.
bool ModelRun::restore(int i, const std::optional<Key> &only) {
    Device &d = *m_dev[size_t(i)];
    std::vector<std::pair<Key, int>> restorable;
    const auto writable = [&](const Key &kk) {
        const auto held = heldUnder(i, kk);
        return !held.empty() && std::all_of(held.begin(), held.end(), [&](int w) {
                   return mayWriteOver(kk, i, w) && !besideTwo(kk, i, w) && !metAfterAsTheModelCannotTell(kk, i, w);
               });
    };
    for (const auto &h : await(d.states->heldDeletions())) {
        const auto found = m_byRecord.find(h.recordId);
        if (found == m_byRecord.end() || (only && found->second != *only)) continue;
        const Key &k = found->second;
        const Line &line = m_lines.at(k);
        const auto took = m_deletedAs.find({k, line.tip});
        if (line.contest || took == m_deletedAs.end()) continue;
        if (k.type == SyncType::message && (!m_shown[i].contains(k.thread()) || m_lines.at(k.thread()).contest)) continue;
        bool clean = true;
        for (const auto &[kk, value] : took->second)
            clean = clean && !m_lines.at(kk).contest && !m_lines.at(kk).at().value && !behindAnywhere(kk) &&
                    m_holds.at({i, kk}) == std::set<int>{m_lines.at(kk).tip} && writable(kk);
        if (clean) restorable.emplace_back(k, line.tip);
    }
    if (restorable.empty()) return false;
    const auto [k, deletion] = restorable[size_t(pick(int(restorable.size())))];
    const View took = m_deletedAs.at({k, deletion});
    m_log << "  " << who(i) << " restores " << k.name() << "\n";
    ++m_done["restores"];
    if (k.type == SyncType::message && !m_lines.at(k.thread()).at().value) ++m_done["message restores beside their chat's deletion"];
    for (const auto &[kk, value] : took)
        if (heldUnder(i, kk).front() != m_lines.at(kk).versions[size_t(m_lines.at(kk).tip)].parent) {
            ++m_done["restores of other than the deleting user saw"];
            break;
        }
    const auto restored = await(d.engine->restoreHeld(k.recordId()));
    if (!restored || !*restored) {
        m_failure = "the restore of " + k.name() + " failed";
        return true;
    }
    note(i);
    look(i);
    for (const auto &[kk, value] : took) {
        const auto shown = m_shown[i].find(kk);
        const std::optional<QString> back = shown == m_shown[i].end() ? std::nullopt : std::optional<QString>(shown->second);
        const auto held = heldUnder(i, kk);
        const auto w = std::find_if(held.begin(), held.end(), [&](int v) { return m_lines.at(kk).versions[size_t(v)].value == back; });
        if (w == held.end()) {
            std::ostringstream out;
            out << "the restore of " << k.name() << " brought back " << kk.name() << " = " << (back ? back->toStdString() : "(none)")
                << ", where " << who(i) << " held";
            for (const int v : held) out << " " << describeVersion(kk, v);
            m_failure = out.str();
            return true;
        }
        if (m_failure.empty()) expectPending(i, kk, "restore");
        m_holds[{i, kk}] = {writeOver(kk, i, *w, Version{std::nullopt, stampOf(i, kk), Version::Made::restore, i, -1, {}, {}})};
    }
    if (m_failure.empty()) observe(i);
    return true;
}

// While a device is offline holding a message's deletion for Restore, another user deletes the
// message's chat and syncs, and the one away restores the message: it holds a message not sent
// when it meets the chat's deletion, which keeps the chat over it.
bool ModelRun::restoreBesideItsChatsDeletion() {
    int away = -1;
    for (int i = 0; i < devices; ++i)
        if (!online(i)) away = i;
    if (away < 0) return false;
    std::set<QString> held;
    for (const auto &h : await(m_dev[size_t(away)]->states->heldDeletions())) held.insert(h.recordId);
    std::vector<std::pair<Key, int>> open;
    for (const auto &[k, line] : m_lines) {
        if (k.type != SyncType::message || line.at().value || !held.contains(k.recordId()) || !m_lines.at(k.thread()).at().value) continue;
        for (int j = 0; j < devices; ++j)
            if (j != away && online(j) && mayChange(j, k.thread(), true) == std::optional<bool>(false)) open.emplace_back(k, j);
    }
    if (open.empty()) return false;
    const auto [k, deleter] = open[size_t(pick(int(open.size())))];
    change(deleter, k.thread(), true, false);
    look(deleter);
    cycle(deleter);
    if (!m_failure.empty()) return true;
    if (restore(away, k) && m_failure.empty()) ++m_done["messages restored while away beside their chat's deletion"];
    return true;
}

// While a device is offline, one user deletes a record it holds as it stands and syncs, another
// takes the deletion and restores it, and syncs: the one offline then holds what was deleted and
// restored, and its user may change it (concurrent with both).
bool ModelRun::restoreWhileAway() {
    int away = -1;
    for (int i = 0; i < devices; ++i)
        if (!online(i)) away = i;
    if (away < 0) return false;
    const int deleter = (away + 1 + pick(2)) % devices;
    const int restorer = 3 - away - deleter;
    // A chat with every message the one away holds as it stands.
    const auto heldAsItStands = [&](const Key &k) {
        for (const auto &[kk, line] : m_lines)
            if ((kk == k || (k.type == SyncType::thread && kk.type == SyncType::message && kk.chat == k.id)) &&
                m_holds.at({away, kk}) != std::set<int>{line.tip})
                return false;
        return true;
    };
    std::vector<Key> open;
    for (const auto &[k, line] : m_lines)
        if (heldAsItStands(k) && mayChange(deleter, k, true) == std::optional<bool>(false)) open.push_back(k);
    if (open.empty()) return false;
    const Key k = open[size_t(pick(int(open.size())))];
    change(deleter, k, true, false);
    look(deleter);
    cycle(deleter);
    cycle(restorer);
    if (!m_failure.empty()) return true;
    if (!restore(restorer, k) || !m_failure.empty()) return true;
    if (k.type == SyncType::thread || k.type == SyncType::message) ++m_done["chats or messages restored while a device is away"];
    cycle(restorer);
    return true;
}

// An older build edits or deletes a record as the server has it: over the version that stands, or
// over the one a user's change not yet sent was made over (then concurrent with that change).
// Stamped after every stamp of the record; or, where it carries on the version field it read
// (which says what it was made over), also below the version it was made over. Now and then it
// writes again in the same millisecond (its counter 1). An older build that says nothing, stamped
// below what it was made over, is left out: nothing tells its write from an older one served
// again, so no device can know it is newer. A device takes each write before the server may serve
// anything over it: nothing here holds it to write it again.
const QString olderNode = QStringLiteral("linux-0123456789ab");

bool ModelRun::olderBuildWrites() {
    struct Over {
        Key k;
        int over;
        bool concurrent;
        bool heldEverywhere;  // every device but the one whose change waits holds the version written over
    };
    std::vector<Over> open;
    for (const auto &[k, line] : m_lines) {
        // Not while a contest waits (made over one side, it would be concurrent with the other and
        // settle with whichever it meets first), nor over a record kept out of the feed (no device
        // may take it before the server serves something over it), nor one a cut put behind.
        if (line.contest || m_heldBack.contains(k.recordId()) || behindAnywhere(k)) continue;
        const Version &tip = line.at();
        const auto now = current(k);
        if (!now || now->deleted) continue;
        const auto heldWithin = [&](int v, int except) {
            for (int i = 0; i < devices; ++i)
                if (i != except)
                    for (const int u : m_holds.at({i, k}))
                        if (!line.versions[size_t(v)].over.contains(u)) return false;
            return true;
        };
        const auto heldBy = [&](int v, int except) {
            for (int i = 0; i < devices; ++i)
                if (i != except && m_holds.at({i, k}) != std::set<int>{v}) return false;
            return true;
        };
        if (serves(k, line.tip, *now) && heldWithin(line.tip, -1)) open.push_back(Over{k, line.tip, false, heldBy(line.tip, -1)});
        else if (tip.made == Version::Made::user && tip.parent >= 0 && serves(k, tip.parent, *now) &&
                 m_holds.at({tip.device, k}) == std::set<int>{line.tip} && heldWithin(tip.parent, tip.device)) {
            // Concurrent only while the change waits to be sent: one the server had and lost
            // to a replay is no longer a change of that device's, and a write that says nothing
            // orders against it by stamp.
            const auto st = m_dev[size_t(tip.device)]->state(k.type, k.id);
            if (st && st->pendingOp != SyncRecordState::Op::none)
                open.push_back(Over{k, tip.parent, true, heldBy(tip.parent, tip.device)});
        }
    }
    if (open.empty()) return false;
    const Over chosen = open[size_t(pick(int(open.size())))];
    const Key k = chosen.k;
    auto served = ServedCopy::of(*m_dev[0], k, m_keys);
    if (!served || served->value() != m_lines.at(k).versions[size_t(chosen.over)].value) return false;
    // It seals under the key it read under, so only under the account's current key: one the
    // account moved on from may be gone from every device once its write lands.
    if (served->record.keyId != (m_bundleRing ? m_bundleRing->current() : QStringLiteral("k1"))) return false;
    const bool deletes = k.type != SyncType::thread && pick(3) == 0;
    // A write that says nothing is known by its whole stamp: a device that never held the version
    // it was written over meets that version, served again, as a rival stamped before it (the
    // later stamp wins, the other kept as a copy). Such a write is made only where every device
    // holds what it was written over; elsewhere it carries on the version field it read.
    const bool keeps = !deletes && served->carriesVersionField() && (pick(2) == 0 || !chosen.heldEverywhere);
    // A deletion without a seal is known by what each device took it over: one that held less
    // than the version it was made over takes it over that, and meets that version later as a
    // rival. So it too is made only where every device holds what it was made over.
    if ((deletes || !keeps) && !chosen.heldEverywhere) return false;
    // Nor one that says nothing beside a deletion of a message or a chat not sent (see mayRival).
    if (!deletes && !keeps && chosen.concurrent && !m_lines.at(k).at().value && (k.type == SyncType::message || k.type == SyncType::thread))
        return false;
    // Below what it was made over only where the field it carries on names that very version.
    // Not over a version under its own node's stamp (a copy of one of its writes): the field it
    // carries on names that stamp, which covers every write of its below it.
    const bool below = keeps && served->describesItself() && sync::Hlc::parse(served->record.hlc).value_or(sync::Hlc{}).node != olderNode &&
                       pick(2) == 0;
    const auto overStamp = sync::Hlc::parse(served->record.hlc).value_or(sync::Hlc{});
    std::int64_t ms = std::max<std::int64_t>(m_serverMs, overStamp.ms);
    for (const auto &v : m_lines.at(k).versions)
        if (v.stamp) ms = std::max(ms, v.stamp->ms);
    if (below) ms = overStamp.ms - 1 - pick(3 * 86'400'000);
    else ++ms;
    sync::Hlc stamp{ms, 0, olderNode};
    int over = chosen.over;
    for (int write = 0; write < 2; ++write) {
        const std::optional<QString> value = deletes && write == 0 ? std::nullopt : std::optional<QString>(fresh());
        if (!served->olderBuildWrites(*m_dev[0], value, stamp, keeps)) {
            m_failure = "the older build's write of " + k.name() + " was refused";
            return true;
        }
        m_log << "  an older build " << (value ? "edits " : "deletes ") << k.name() << (value ? " to " + value->toStdString() : std::string())
              << " at " << stamp.encode().toStdString() << (keeps ? ", the version field it read carried on" : "")
              << (chosen.concurrent ? ", not having met " + describeVersion(k, m_lines.at(k).tip) : std::string()) << "\n";
        ++m_done["older build's changes"];
        Version made{value, stamp, Version::Made::olderBuild, -1, over, {}, {}};
        made.saysNothing = value.has_value() && !keeps;
        if (chosen.concurrent) {
            ++m_done["older build's changes concurrent with one unsent"];
            addRival(k, std::move(made));
        } else {
            over = append(k, std::move(made));
            if (!value) m_deletedAs[{k, over}] = View{{k, *m_lines.at(k).versions[size_t(m_lines.at(k).versions[size_t(over)].parent)].value}};
        }
        cycle(anyOnline());
        if (!m_failure.empty() || chosen.concurrent || !value || pick(3) != 0) return true;
        // Again in the same millisecond, over what it wrote.
        served = ServedCopy::of(*m_dev[0], k, m_keys);
        const auto now = current(k);
        if (!served || !now || !serves(k, over, *now) || m_lines.at(k).contest) return true;
        stamp.counter = 1;
        ++m_done["older build's writes in one millisecond"];
    }
    return true;
}

// Any stored earlier version of any record served again, any number of times; a record kept out
// of the feed, or one kept out listed again, after what came since; a record served in a form no
// device opens. Never a record a cut put behind on a device (until it synced, it cannot tell what
// it made from what it took), nor one whose rival waits concurrent with versions beside the tip.
void ModelRun::serveAgain() {
    std::vector<Key> known;
    for (const auto &[k, line] : m_lines)
        if (!behindAnywhere(k)) known.push_back(k);
    if (known.empty()) return;
    for (int r = pick(3); r > 0; --r) {
        const Key &k = known[size_t(pick(int(known.size())))];
        const auto versions = stored(k);
        const Line &line = m_lines.at(k);
        const auto chain = line.contest && line.contest->chained ? besideChain(k) : std::nullopt;
        const bool besideDeletions = line.contest && line.contest->chained && !chain && onlyDeletionsBeside(k);
        if (versions.size() < 2 || (line.contest && line.contest->chained && !chain && !besideDeletions)) continue;
        const Stored &chosen = versions[size_t(pick(int(versions.size()) - 1))];
        if (!supersededAsStands(k, chosen.hlc)) continue;
        const int version = chosen.version;
        if (!m_peer.control(QStringLiteral("sync/replay"), {{"id", k.recordId().toStdString()}, {"version", version}})) {
            m_failure = "the replay control failed";
            return;
        }
        m_log << "  the server serves " << k.name() << " v" << version << " again\n";
        ++m_done["replays"];
        if (chain) servedInChain(k, *chain);
        if (besideDeletions) servedBesideDeletions(k);
        // A chat's deletion served again is met as new by a device that met nothing written over
        // it; one holding messages not yet sent keeps the chat over it and lists it as restored,
        // as it would had no one written over it: the two are one to that device.
        if (k.type == SyncType::thread)
            for (const auto &v : versions)
                if (v.version == version)
                    for (const Version &made : line.versions)
                        if (!made.value && made.stamp && made.stamp->encode() == v.hlc) m_mayBeListed.insert({k.recordId(), SyncConflict::Kind::restored});
    }
    if (pick(8) == 0) forge(known);
    if (pick(6) == 0) {
        const Key &k = known[size_t(pick(int(known.size())))];
        if (m_heldBack.insert(k.recordId()).second) {
            (void)m_peer.control(QStringLiteral("sync/hold"), {{"recordId", k.recordId().toStdString()}});
            m_log << "  the server keeps " << k.name() << " out of its feed\n";
            ++m_done["records kept out"];
        }
    }
    if (!m_heldBack.empty() && pick(4) == 0) {
        auto it = m_heldBack.begin();
        std::advance(it, pick(int(m_heldBack.size())));
        (void)m_peer.control(QStringLiteral("sync/release"), {{"recordId", it->toStdString()}});
        m_log << "  the server lists " << m_byRecord.at(*it).name() << " again\n";
        m_heldBack.erase(it);
    }
}

// Whether what stands (and an open contest's rival) supersedes the stored version of k under
// this stamp. One it does not is a version a write over a deletion never held, which the deletion
// took: served again, it contests with that write on a device holding it, and is a replay to one
// holding the deletion, as the order the devices sync in decides; the model serves none such. Nor
// one the rival of such a write was made over: until the writer's device met the rival, it is a
// rival of its own there.
bool ModelRun::supersededAsStands(const Key &k, const QString &hlc) const {
    const Line &line = m_lines.at(k);
    for (int v = 0; v < int(line.versions.size()); ++v) {
        if (!line.versions[size_t(v)].stamp || line.versions[size_t(v)].stamp->encode() != hlc) continue;
        if (!line.contest) {
            if (!line.at().over.contains(v)) return false;
            continue;
        }
        const Contest &c = *line.contest;
        const bool underRival = line.versions[size_t(c.rival)].over.contains(v);
        if (underRival ? v != c.rival && !line.versions[size_t(c.tip)].over.contains(v) : !line.at().over.contains(v)) return false;
    }
    return true;
}

// Of a chained contest of edits, the one version beside the tip the rival is concurrent with too,
// where there is one, the tip made over it: none where the outcome of meeting them in any order
// is more than the oracle follows.
std::optional<int> ModelRun::besideChain(const Key &k) const {
    const Line &line = m_lines.at(k);
    const Contest &c = *line.contest;
    const Version &tip = line.versions[size_t(c.tip)];
    const Version &rival = line.versions[size_t(c.rival)];
    if (!tip.value || !rival.value || !tip.stamp || !rival.stamp || tip.made != Version::Made::user || rival.made != Version::Made::user)
        return std::nullopt;
    std::vector<int> beside;
    for (const int v : tip.over)
        if (v != c.tip && !rival.over.contains(v) && !line.versions[size_t(v)].over.contains(c.rival)) beside.push_back(v);
    if (beside.size() != 1 || tip.parent != beside.front()) return std::nullopt;
    const Version &x = line.versions[size_t(beside.front())];
    if (!x.value || !x.stamp || x.made != Version::Made::user || *x.value == *rival.value) return std::nullopt;
    return beside.front();
}

// A version beside the tip of a chained contest served again: the rival's device may meet it
// before the tip and settle with it first. Where it wins over the rival that device holds its
// content over both, which the tip supersedes (its own write was made over it); where it loses,
// it is kept as a copy there, listed. Neither turns what stands in the end.
void ModelRun::servedInChain(const Key &k, int beside) {
    Line &line = m_lines.at(k);
    Contest &c = *line.contest;
    if (!c.chainServed.insert(beside).second) return;
    ++m_done["replays during chained contests"];
    const Version &x = line.versions[size_t(beside)];
    const Version &rival = line.versions[size_t(c.rival)];
    if (!x.value || !x.stamp || !rival.value || !rival.stamp || *x.value == *rival.value) return;
    // The two settled where they met: the winner's content over both, which the tip supersedes.
    const bool besideWins = *rival.stamp < *x.stamp;
    const Version &winner = besideWins ? x : rival;
    Version first{winner.value, winner.stamp, Version::Made::merged, -1, -1, x.over, {beside, c.rival}};
    first.over.insert(rival.over.begin(), rival.over.end());
    const QString copyOf = *x.value;
    const sync::Hlc besideStamp = *x.stamp;
    const int id = int(line.versions.size());
    first.over.insert(id);
    line.versions.push_back(std::move(first));
    line.versions[size_t(c.merged)].over.insert(id);
    // The loser of the two kept as a copy there (the rival's, where it loses to the version beside:
    // stamps need not follow the order the versions were made in).
    const QString loserValue = besideWins ? *line.versions[size_t(c.rival)].value : copyOf;
    const sync::Hlc loserStamp = besideWins ? *line.versions[size_t(c.rival)].stamp : besideStamp;
    mayKeepCopy(k, loserValue, loserStamp);
}

// A copy of k's loser (its value, its stamp) that one device may make where it met the two as a
// pair, listed there, as the order the devices sync in decides.
void ModelRun::mayKeepCopy(const Key &k, const QString &value, const sync::Hlc &stamp) {
    const Key copy{k.type, sync::SyncRecordIds::conflictCopy(k.recordId(), stamp), k.type == SyncType::message ? k.chat : QString()};
    if (m_lines.contains(copy)) return;
    know(copy);
    append(copy, Version{copiedValue(k.type, value), std::nullopt, Version::Made::copy, -1, 0, {}, {}});
    m_lines.at(copy).mayNotBeMade = true;
    m_mayBeListed.insert({k.recordId(), SyncConflict::Kind::copy});
}

// Of a chained contest, whether every version beside the tip is a deletion (the tip a write over
// it: a restore, a chat kept), the rival an edit.
bool ModelRun::onlyDeletionsBeside(const Key &k) const {
    const Line &line = m_lines.at(k);
    const Contest &c = *line.contest;
    const Version &tip = line.versions[size_t(c.tip)];
    const Version &rival = line.versions[size_t(c.rival)];
    if (!tip.value || !rival.value || !rival.stamp) return false;
    const bool rivalWins = line.versions[size_t(c.merged)].value == rival.value;
    for (const int v : tip.over) {
        if (v == c.tip || rival.over.contains(v) || line.versions[size_t(v)].over.contains(c.rival)) continue;
        if (line.versions[size_t(v)].value || !line.versions[size_t(v)].stamp) return false;
        // Where the deletion beats the rival there, the rival is held for Restore under the write
        // over the deletion, which does not supersede it: the write stands, so the rival must not
        // be what wins the contest.
        if (rivalWins && deletionBeats(k, v, c.rival)) return false;
    }
    return true;
}

// Whether deletion d beats the concurrent edit e where a device meets the two as a pair.
bool ModelRun::deletionBeats(const Key &k, int d, int e) const {
    const Line &line = m_lines.at(k);
    return k.type == SyncType::message || k.type == SyncType::thread || *line.versions[size_t(e)].stamp < *line.versions[size_t(d)].stamp;
}

// A deletion beside a chained contest's tip served again: the rival's device may meet it before
// the write over it and settle the two there (for a message or a chat the deletion wins, holding
// the rival for Restore; otherwise the later stamp, the deletion listed restored where it loses),
// before the write over the deletion reaches it. What stands in the end is the contest's outcome.
void ModelRun::servedBesideDeletions(const Key &k) {
    Line &line = m_lines.at(k);
    Contest &c = *line.contest;
    std::vector<int> beside;
    for (const int v : line.versions[size_t(c.tip)].over)
        if (v != c.tip && !line.versions[size_t(c.rival)].over.contains(v) && !line.versions[size_t(v)].over.contains(c.rival) &&
            c.chainServed.insert(v).second)
            beside.push_back(v);
    for (const int x : beside) {
        ++m_done["replays during chained contests"];
        const Version &d = line.versions[size_t(x)];
        const Version &rival = line.versions[size_t(c.rival)];
        const bool deletionWins = deletionBeats(k, x, c.rival);
        // The rival held for Restore there, the write over the deletion stands beside it: the two
        // never meet as a pair on that device, so no copy need be made.
        if (deletionWins && c.copy) {
            c.copyMayNotBeMade = true;
            m_lines.at(*c.copy).mayNotBeMade = true;
            m_copyMayNotBeMade.insert(k.recordId());
        }
        Version first{deletionWins ? std::nullopt : rival.value, deletionWins ? d.stamp : rival.stamp, Version::Made::merged, -1, -1, d.over, {x, c.rival}};
        first.over.insert(rival.over.begin(), rival.over.end());
        const int id = int(line.versions.size());
        first.over.insert(id);
        line.versions.push_back(std::move(first));
        line.versions[size_t(c.merged)].over.insert(id);
        if (!deletionWins) m_mayBeListed.insert({k.recordId(), SyncConflict::Kind::restored});
    }
}

// The server serves a live record's version as it stands in a form no device opens: under a key
// id none holds, with a schema version none reads, or as a type none knows; stamped ten years
// ahead or behind, or with its own stamp. It is no version a user made: it stands until a device
// writes over it or the server serves the record as written again (at the latest when the replays
// stop). Only live versions: a sealed deletion's seal binds its stamp and key (served otherwise, it
// is refused, as the table of cases below checks), and an unsealed one is the server's word alone,
// so one with a forged stamp cannot be told from a deletion the server made up.
void ModelRun::forge(const std::vector<Key> &known) {
    const Key &k = known[size_t(pick(int(known.size())))];
    std::optional<sync::SyncRemoteRecord> got;
    try {
        got = await(m_dev[0]->api->getRecord(k.recordId()));
    } catch (const account::PlusAPIError &) {
        return;
    }
    if (!got || got->deleted) return;
    // A chained contest's tip no device opens: the rival's device takes its tag and writes the
    // rival over it, which a device holding a version beside the tip then meets first, as after
    // a replay.
    const Line &chained = m_lines.at(k);
    const auto chain = chained.contest && chained.contest->chained ? besideChain(k) : std::nullopt;
    const bool besideDeletions = chained.contest && chained.contest->chained && !chain && onlyDeletionsBeside(k);
    if (chained.contest && chained.contest->chained && !chain && !besideDeletions) return;
    const int form = pick(3);
    const int moved = pick(3);  // its own stamp, ten years ahead, ten years behind
    // A restore contested by a change that waits: its device takes the tag of the restore it
    // never opened and writes over it, so the server no longer holds the restore, and a device
    // that holds the deletion, never having met the restore, settles that change with the
    // deletion first. The restore supersedes the deletion and what its writer held, not the
    // change: the two end as any two concurrent versions do.
    bool contested = false;
    if (const Line &line = m_lines.at(k); line.contest && line.versions[size_t(line.contest->tip)].made == Version::Made::restore)
        for (const auto &d : m_dev)
            if (const auto st = d->state(k.type, k.id); st && st->pendingOp != SyncRecordState::Op::none) contested = true;
    const std::string id = k.recordId().toStdString();
    bool done = true;
    if (form == 0) done = m_peer.control(QStringLiteral("sync/alter"), {{"id", id}, {"field", "keyId"}, {"value", "k9"}}).has_value();
    if (form == 1) done = m_peer.control(QStringLiteral("sync/alter"), {{"id", id}, {"field", "schemaVersion"}, {"value", 2}}).has_value();
    if (form == 2) done = m_peer.control(QStringLiteral("sync/alter"), {{"id", id}, {"field", "type"}, {"value", "note"}}).has_value();
    auto stamp = sync::Hlc::parse(got->hlc).value_or(sync::Hlc{});
    stamp.ms += (moved == 1 ? 1 : -1) * 10 * 365 * 86'400'000LL;
    if (moved != 0) done = done && m_peer.control(QStringLiteral("sync/alter"), {{"id", id}, {"field", "hlc"}, {"value", stamp.encode().toStdString()}});
    try {
        got = await(m_dev[0]->api->getRecord(k.recordId()));
    } catch (const account::PlusAPIError &) {
        got.reset();
    }
    if (!done || !got) {
        m_failure = "the alter control failed";
        return;
    }
    m_forged[k.recordId()] = got->etag;
    if (form == 0) m_keysMayLack = true;
    const char *forms[] = {"under a key id no device holds", "with a schema version no device reads", "as a type no device knows"};
    const char *stamps[] = {"", ", stamped ten years ahead", ", stamped ten years behind"};
    m_log << "  the server serves " << k.name() << " " << forms[form] << stamps[moved] << "\n";
    ++m_done["records served in a form no device opens"];
    if (contested) ++m_done["restores a waiting change contests served in a form no device opens"];
    if (chain) servedInChain(k, *chain);
    if (besideDeletions) servedBesideDeletions(k);
}

// A mark at the commit device i's sync-state store last made.
void ModelRun::takeMark(int i) {
    const Device &d = *m_dev[size_t(i)];
    const auto log = commitsIn(d.statePath());
    if (!log || log->ends.empty()) return;
    StateMark mark{Device::LogMark{log->ends.back(), log->salts}, digestOf(d.statePath()), {}};
    for (const auto &[k, line] : m_lines) mark.holds[k] = m_holds.at({i, k});
    m_mark[i] = std::move(mark);
}

// A power cut that lost the last commits of device i's sync-state store (the library kept all it
// wrote): cut back to its mark or a commit since. What it shows stays. Each record it shows
// another version of since the mark is behind on it until its next sync has read the feed again;
// until then the users leave it alone, and the server serves it as it stands. Left out where
// such a record is not what stands, or is not what the server serves of one another device made:
// the change it then finds in its library (what it took since) is one it cannot tell from its
// user's own.
bool ModelRun::cutBack(int i) {
    if (!m_mark[i]) return false;
    const StateMark mark = *m_mark[i];
    Device &d = *m_dev[size_t(i)];
    const auto log = commitsIn(d.statePath());
    if (!log || log->salts != mark.log.salts || digestOf(d.statePath()) != mark.file) {
        m_mark[i].reset();
        return false;
    }
    std::map<Key, bool> behind;
    std::set<Key> madeSince;
    std::map<Key, std::optional<int>> deletesAgain;
    for (const auto &[k, line] : m_lines) {
        const auto was = mark.holds.find(k);
        const std::set<int> then = was == mark.holds.end() ? std::set<int>{0} : was->second;
        const auto &now = m_holds.at({i, k});
        if (now == then) continue;
        // Its own only where every version it met since the mark is its user's: an edit made over
        // another's version it took since leaves, once the cut lost that taking, what no device
        // tells from an edit made without meeting it.
        bool own = true;
        for (const int v : now)
            for (const int u : line.versions[size_t(v)].over) {
                if (std::any_of(then.begin(), then.end(), [&](int t) { return line.versions[size_t(t)].over.contains(u); })) continue;
                const Version &version = line.versions[size_t(u)];
                own = own && version.device == i &&
                      (version.made == Version::Made::user || version.made == Version::Made::restore || version.made == Version::Made::chatDeletion);
            }
        if (line.contest || now != std::set<int>{line.tip}) return false;
        // Its own restore of the very version it held at the mark, not sent yet, leaves its
        // library as the state cut back holds it: nothing tells it the restore happened (and the
        // model cannot tell which commit since the mark the cut lands on, so it leaves them all).
        const Version &tip = line.versions[size_t(line.tip)];
        const bool invisible = own && tip.made == Version::Made::restore &&
                               std::any_of(then.begin(), then.end(), [&](int v) { return line.versions[size_t(v)].value == tip.value; });
        // A record it made since the mark and then deleted may keep neither a state nor a row
        // after the cut: nothing tells it the deletion happened (as with one deleted after a cut),
        // and its own earlier version served again reads as one another device made.
        const bool deletedUnseen = own && then == std::set<int>{0} && !tip.value;
        if (!own || invisible || deletedUnseen) {
            const auto served = current(k);
            if (!served || !serves(k, line.tip, *served)) return false;
        }
        behind[k] = own;
        if (then == std::set<int>{0}) madeSince.insert(k);
        if (!own && !line.at().value && std::all_of(then.begin(), then.end(), [&](int v) { return line.versions[size_t(v)].value.has_value(); }))
            deletesAgain[k] = oneOf(k, then);
    }
    std::vector<qint64> after;
    for (const qint64 end : log->ends)
        if (end > mark.log.length) after.push_back(end);
    if (after.empty()) return false;
    const int to = pick(int(after.size()));
    m_mark[i].reset();
    const bool failedBefore = ::testing::Test::HasFatalFailure();
    std::set<std::pair<QString, SyncConflict::Kind>> listedBefore;
    for (const auto &c : await(d.states->conflicts())) listedBefore.insert({c.recordId, c.kind});
    d.cutStateBackTo(Device::LogMark{to == 0 ? mark.log.length : after[size_t(to - 1)], mark.log.salts});
    if (!failedBefore && ::testing::Test::HasFatalFailure()) {
        m_failure = "the cut failed";
        return true;
    }
    // A listing the lost commits made goes with them: the copy it names stands, and nothing left
    // on the device says it was listed.
    for (const auto &c : await(d.states->conflicts())) listedBefore.erase({c.recordId, c.kind});
    m_mayNotBeListed.insert(listedBefore.begin(), listedBefore.end());
    m_madeSince[i].insert(madeSince.begin(), madeSince.end());
    m_deletesAgain[i].insert(deletesAgain.begin(), deletesAgain.end());
    for (const auto &[k, own] : behind) {
        m_behind[i][k] = own;
        if (m_heldBack.erase(k.recordId())) (void)m_peer.control(QStringLiteral("sync/release"), {{"recordId", k.recordId().toStdString()}});
    }
    m_log << "  " << who(i) << "'s sync state loses its last " << after.size() - size_t(to) << " of " << after.size()
          << " commits since its mark; " << behind.size() << " records behind what it shows\n";
    ++m_done["lost state commits"];
    return true;
}

// Device i's user enters the recovery phrase: the device takes the ring the bundle holds and, as
// the sync service does on joining again, fetches the records that waited for a key.
void ModelRun::takeKey(int i) {
    Device &d = *m_dev[size_t(i)];
    d.ring = m_bundleRing;
    m_log << "  " << who(i) << "'s user enters the recovery phrase: " << who(i) << " takes the new key\n";
    std::vector<SyncType> types(sync::SyncTypes::allCases.begin(), sync::SyncTypes::allCases.end());
    if (!await(d.engine->fetchUnapplied(types))) m_failure = std::string("the records waiting for the key on ") + who(i) + " were not fetched";
}

bool ModelRun::putBundle() {
    try {
        const auto bundle = await(m_dev[0]->api->getKeyBundle());
        (void)await(m_dev[0]->api->putKeyBundle(m_bundleRing->current(), QStringLiteral("AQIE"), bundle ? std::optional(bundle->etag) : std::nullopt));
    } catch (const account::PlusAPIError &) {
        return false;
    }
    return true;
}

// Device r changes the key, as the sync service does: the new key current in its ring and the
// bundle under it, the records it holds sealed again under it, then a cycle, again while some are
// left (the server serving earlier versions again meanwhile), and once none is, its ring and the
// bundle keep the new key alone. The others take the key from the bundle once a cycle says it
// changed, and keep it alone once none of their records is under the old one.
void ModelRun::rotate(int r) {
    Device &d = *m_dev[size_t(r)];
    m_log << "  " << who(r) << " changes the key\n";
    ++m_done["key changes"];
    m_keysMayLack = true;
    d.ring = d.ring->rotated(QStringLiteral("k2"), k2Key);
    m_bundleRing = d.ring;
    if (!putBundle()) {
        m_failure = "the new bundle was refused";
        return;
    }
    for (int pass = 0; pass < 5 && m_failure.empty(); ++pass) {
        const auto moved = await(d.engine->migrateToCurrentKey());
        m_log << "  " << who(r) << " seals its records again: " << (moved ? std::to_string(*moved) : std::string("failed")) << " not moved\n";
        serveAgain();
        if (!m_failure.empty()) return;
        cycle(r);
        const auto older = await(d.states->onOlderKeyChecked(QStringLiteral("k2")));
        if (moved && *moved == 0 && older && older->empty()) {
            d.ring = d.ring->withOnlyCurrent();
            m_bundleRing = d.ring;
            if (!putBundle()) m_failure = "the bundle of the new key alone was refused";
            return;
        }
    }
}

// The replays stop: the server lists what it kept out, and serves each record it serves in a
// form some device cannot open (forged, or an earlier version under the old key a device no
// longer holds) as last written.
void ModelRun::stopLying() {
    m_log << "  the replays stop\n";
    for (int i = 0; i < devices; ++i)
        if (m_bundleRing && !m_dev[size_t(i)]->ring->has(m_bundleRing->current())) takeKey(i);
    for (const QString &id : m_heldBack) (void)m_peer.control(QStringLiteral("sync/release"), {{"recordId", id.toStdString()}});
    m_heldBack.clear();
    for (const auto &[k, line] : m_lines) {
        std::optional<sync::SyncRemoteRecord> got;
        try {
            got = await(m_dev[0]->api->getRecord(k.recordId()));
        } catch (const account::PlusAPIError &) {
            continue;
        }
        if (!got) continue;
        const auto forged = m_forged.find(k.recordId());
        const bool forgedNow = forged != m_forged.end() && forged->second == got->etag;
        bool opened = !forgedNow;
        for (const auto &d : m_dev) opened = opened && (got->keyId.isEmpty() || d->ring->has(got->keyId));
        const auto versions = stored(k);
        // A forged form keeps the stamp and key id of what it replaced: it is written back all the same.
        if (opened || versions.empty() || (!forgedNow && versions.back().hlc == got->hlc && versions.back().keyId == got->keyId))
            continue;
        (void)m_peer.control(QStringLiteral("sync/replay"), {{"id", k.recordId().toStdString()}, {"version", versions.back().version}});
        // Served again, the last version written may be one beside a chained contest's tip, which
        // the rival's device then meets first.
        if (line.contest && line.contest->chained) {
            const Line &chain = line;
            for (const int x : std::set<int>(chain.versions[size_t(chain.contest->tip)].over))
                if (x != chain.contest->tip && !chain.versions[size_t(chain.contest->rival)].over.contains(x) &&
                    !chain.versions[size_t(x)].over.contains(chain.contest->rival))
                    servedInChain(k, x);
            if (onlyDeletionsBeside(k)) servedBesideDeletions(k);
        }
        m_log << "  the server serves " << k.name() << " as last written (v" << versions.back().version << ")\n";
    }
}

// PELLIX_SYNC_MODEL_TRACE puts each verdict of the judgement in the run's steps, records named.
void traceVerdict(QtMsgType, const QMessageLogContext &context, const QString &message) {
    if (!tracing || qstrcmp(context.category, "pellix.sync.judgement") != 0) return;
    QString line = message;
    for (const auto &[id, k] : tracing->records()) line.replace(id, QString::fromStdString(k.name()));
    tracing->trace(line.toStdString());
}

std::string ModelRun::run() {
    if (!qgetenv("PELLIX_SYNC_MODEL_TRACE").isEmpty()) {
        tracing = this;
        QLoggingCategory::setFilterRules(QStringLiteral("pellix.sync.judgement.debug=true"));
        qInstallMessageHandler(traceVerdict);
    }
    auto user = m_peer.control(QStringLiteral("users"), {{"email", "model" + std::to_string(m_seed) + "@example.test"}});
    if (!user) return "no account";
    const QString token = QString::fromStdString(user->at("idToken").get<std::string>());
    const char *names[devices] = {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"};
    for (int i = 0; i < devices; ++i) m_dev.push_back(std::make_unique<Device>(QString::fromLatin1(names[i]), m_peer.baseUrl(), token));
    (void)await(m_dev[0]->api->putKeyBundle(QStringLiteral("k1"), QStringLiteral("AQID"), std::nullopt));
    // Clocks up to 11 hours each way of the server's, one of them a day to three days behind. The
    // stamps name the copies, whose ids order the records each step picks from: the run follows
    // the clock the model sets, from one fixed start, so a seed does the same in every run, or from
    // PELLIX_SYNC_MODEL_START (a sweep outside the suite varies it).
    constexpr qint64 fixedStart = 1'798'960'092'437;
    const QByteArray given = qgetenv("PELLIX_SYNC_MODEL_START");
    const qint64 start = given.isEmpty() ? fixedStart : given.toLongLong();
    m_serverMs = start;
    const int behind = pick(devices);
    m_log << "seed " << m_seed << " (PELLIX_SYNC_MODEL_START=" << start << "):";
    for (int i = 0; i < devices; ++i) {
        const qint64 apart = i == behind ? -qint64(24 * 60 + pick(2 * 24 * 60)) * 60'000 - pick(60'000)
                                         : qint64(pick(2 * 11 * 60) - 11 * 60) * 60'000 + pick(60'000);
        m_dev[size_t(i)]->clock->setMs(start + apart);
        m_log << " " << who(i) << " " << apart / 60'000 << " min";
    }
    m_log << " from the server\n";
    // Half the runs change the key on the way.
    if (pick(2) == 0) m_rotateAt = 8 + pick(steps - 16);

    // Every device begins with one of each kind and a chat with two messages, all synced; the
    // entities are named for the seed so no other run's replays reach them.
    const QString tag = QStringLiteral("s%1-").arg(m_seed);
    std::vector<Key> made;
    for (const auto &k : kinds()) {
        const Key key{k.type, tag + sync::SyncTypes::wire(k.type), {}};
        made.push_back(key);
        if (k.type == SyncType::thread)
            for (int m = 0; m < 2; ++m) made.push_back(Key{SyncType::message, key.id + QStringLiteral("-m%1").arg(m), key.id});
    }
    for (const Key &k : made) {
        know(k);
        const QString value = fresh();
        write(0, k, value);
        m_lines.at(k).versions.push_back(Version{value, std::nullopt, Version::Made::user, 0, 0, {0, 1}, {}});
        m_lines.at(k).tip = 1;
        m_holds[{0, k}] = {1};
    }
    note(0);
    for (const Key &k : made) m_lines.at(k).versions[1].stamp = stampOf(0, k);
    for (int i = 0; i < devices; ++i) look(i);
    for (int i = 0; i < devices && m_failure.empty(); ++i) cycle(i);
    for (int i = 1; i < devices; ++i)
        if (m_shown[i] != oracle()) return m_log.str() + "the first sync did not reach " + who(i) + "\n";

    for (int step = 0; step < steps && m_failure.empty(); ++step) {
        serveAgain();
        qint64 moved = 0;
        for (auto &d : m_dev) {
            const int ms = pick(5000);
            d->clock->advance(std::chrono::milliseconds(ms));
            moved = std::max<qint64>(moved, ms);
        }
        m_serverMs += moved;
        // Now and then a device goes offline for a while: its user goes on, it does not sync.
        for (int &left : m_offline) left = std::max(0, left - 1);
        if (pick(10) == 0 && std::count(m_offline.begin(), m_offline.end(), 0) == devices) {
            const int away = pick(devices);
            m_offline[size_t(away)] = 5 + pick(14);
            m_log << "  " << who(away) << " goes offline for " << m_offline[size_t(away)] << " steps\n";
            ++m_done["offline spells"];
        }
        if (step == m_rotateAt) {
            rotate(anyOnline());
            continue;
        }
        // The user of a device offline goes on now and then, over what it still holds.
        int i = pick(devices);
        for (int j = 0; j < devices; ++j)
            if (!online(j) && pick(3) == 0) i = j;
        const int what = pick(22);
        if (what < 5 || !m_failure.empty()) {
            cycle(i);
            continue;
        }
        if (what == 5) {
            // A power cut, on a device with a commit to cut back to, or a restart.
            bool cut = false;
            if (pick(4) != 0)
                for (int j = 0; j < devices && !cut; ++j) cut = cutBack((i + j) % devices);
            if (cut) continue;
            m_log << "  " << who(i) << " restarts\n";
            ++m_done["restarts"];
            m_dev[size_t(i)]->restart();
            m_mark[i].reset();  // its store closed: the log went into the file
            continue;
        }
        if (what == 6) {
            if (!olderBuildWrites()) cycle(i);
            continue;
        }
        if (what <= 9) {
            if (pick(3) == 0 && restoreWhileAway()) continue;
            if (pick(3) == 0 && restoreBesideItsChatsDeletion()) continue;
            if (!restore(i)) cycle(i);
            else if (m_failure.empty() && pick(2) == 0) cycle(i);
            continue;
        }
        if (what <= 11) {
            // A message added to a chat this user sees: one that stands, or one deleted elsewhere
            // whose deletion has not reached this device (kept over it where the message has
            // not gone out when it does, hidden with the chat where it has).
            std::vector<Key> chats;
            for (const auto &[k, line] : m_lines)
                if (k.type == SyncType::thread && m_shown[i].contains(k) && (line.at().value || mayTouchChatOf(i, Key{SyncType::message, {}, k.id})))
                    chats.push_back(k);
            if (chats.empty()) {
                cycle(i);
                continue;
            }
            const Key chat = chats[size_t(pick(int(chats.size())))];
            const Key msg{SyncType::message, chat.id + QStringLiteral("-m%1").arg(++m_counter), chat.id};
            const QString value = fresh();
            write(i, msg, value);
            note(i);
            m_log << "  " << who(i) << " adds " << msg.name() << " = " << value.toStdString() << "\n";
            ++m_done["additions"];
            if (!m_lines.at(chat).at().value) ++m_done["messages added to a chat deleted elsewhere"];
            know(msg);
            expectPending(i, msg, "message");
            m_holds[{i, msg}] = {append(msg, Version{value, stampOf(i, msg), Version::Made::user, i, 0, {}, {}})};
            look(i);
            if (pick(2) == 0) cycle(i);
            continue;
        }
        // Change what this user sees, as they see it.
        const bool deletes = what >= 18;
        std::vector<std::pair<Key, bool>> open;
        for (const auto &[k, line] : m_lines)
            if (const auto concurrent = mayChange(i, k, deletes)) open.emplace_back(k, *concurrent);
        if (open.empty()) {
            cycle(i);
            continue;
        }
        // Half the time a change concurrent with one it has not met, where there is one.
        std::vector<std::pair<Key, bool>> concurrentOnes;
        for (const auto &o : open)
            if (o.second) concurrentOnes.push_back(o);
        if (!concurrentOnes.empty() && pick(2) == 0) open = std::move(concurrentOnes);
        const auto [k, concurrent] = open[size_t(pick(int(open.size())))];
        change(i, k, deletes, concurrent);
        if (!m_failure.empty()) break;
        look(i);
        if (pick(2) == 0) cycle(i);
    }
    if (!m_failure.empty()) return m_log.str() + m_failure + "\n";

    // The replays stop, every device is online, and the server serves what was written; all sync
    // until none has anything to send.
    m_offline.fill(0);
    stopLying();
    for (int round = 0; round < 4 && m_failure.empty(); ++round)
        for (int i = 0; i < devices && m_failure.empty(); ++i) cycle(i);
    if (m_failure.empty()) endState();
    return m_failure.empty() ? std::string() : m_log.str() + m_failure + "\n";
}

// What each device holds against what the users did, what waits, and the conflicts listed
// against the concurrent changes.
void ModelRun::endState() {
    std::ostringstream end;
    View wanted = oracle();
    std::map<std::pair<QString, SyncConflict::Kind>, int> expected;
    for (const auto &[recordId, kind] : m_contests)
        if (kind) ++expected[{recordId, *kind}];
    for (const auto &[k, line] : m_lines) {
        if (!line.mayNotBeMade) continue;
        // Made on one device, it reaches every other; made on none, it is listed nowhere.
        bool anywhere = false;
        for (int i = 0; i < devices; ++i) anywhere = anywhere || m_shown[i].contains(k);
        if (!anywhere) wanted.erase(k);
    }
    std::map<std::pair<QString, SyncConflict::Kind>, int> listedAnywhere;
    for (int i = 0; i < devices; ++i) {
        Device &d = *m_dev[size_t(i)];
        const View &held = m_shown[i];
        if (held != wanted) {
            for (const auto &[k, line] : m_lines) {
                const auto h = held.find(k);
                const auto o = wanted.find(k);
                if ((h == held.end()) == (o == wanted.end()) && (h == held.end() || h->second == o->second)) continue;
                end << who(i) << " holds " << k.name() << " = " << (h == held.end() ? std::string("(none)") : h->second.toStdString())
                    << " for " << (o == wanted.end() ? std::string("(none)") : o->second.toStdString()) << ":";
                for (int v = 0; v < int(line.versions.size()); ++v) end << " " << describeVersion(k, v) << ";";
                end << " its state " << describeState(i, k) << "\n";
            }
            for (const auto &[k, value] : held)
                if (!m_lines.contains(k)) end << who(i) << " holds " << k.name() << " = " << value.toStdString() << ", which no user made\n";
        }
        if (const int left = pending(d)) end << who(i) << " has " << left << " pending\n";
        if (m_last[i].outcome.kind != SyncOutcome::Kind::done) end << who(i) << "'s last cycle ended " << endWord(m_last[i]) << "\n";
        std::map<std::pair<QString, SyncConflict::Kind>, int> listed;
        for (const auto &c : await(d.states->conflicts())) ++listed[{c.recordId, c.kind}];
        for (const auto &[what, n] : listed) {
            listedAnywhere[what] += n;
            if (n > expected[what] + (m_mayBeListed.contains(what) ? 1 : 0)) {
                const auto found = m_byRecord.find(what.first);
                end << who(i) << " lists " << n << " conflicts (" << SyncConflict::rawValue(what.second).toStdString() << ") of "
                    << (found == m_byRecord.end() ? what.first.toStdString() : found->second.name()) << " for " << expected[what]
                    << " concurrent changes:";
                if (found != m_byRecord.end())
                    for (int v = 0; v < int(m_lines.at(found->second).versions.size()); ++v) end << " " << describeVersion(found->second, v) << ";";
                end << "\n";
            }
        }
    }
    // A contest of a message hidden with its chat may never be met as a pair: a version closed
    // under the chat's deletion is settled with nothing.
    const auto hidden = [&](const QString &recordId) {
        const auto k = m_byRecord.find(recordId);
        return k != m_byRecord.end() && closedUnderItsChat(k->second);
    };
    for (const auto &[what, n] : expected)
        if (listedAnywhere[what] < 1 && !m_copyMayNotBeMade.contains(what.first) && !m_mayNotBeListed.contains(what) && !hidden(what.first)) end << "no device lists the conflict (" << SyncConflict::rawValue(what.second).toStdString() << ") of " << m_byRecord.at(what.first).name() << "\n";
    m_failure = end.str();
}

class SyncEngineModel : public ::testing::TestWithParam<int> {
protected:
    static constexpr int seedsPerShard = 40;
    void SetUp() override {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
    }
    SeedRun runSeed(std::uint32_t seed) {
        ModelRun model(seed, peer, done);
        std::string wrong = model.run();
        return SeedRun{std::move(wrong), model.failure().substr(0, model.failure().find('\n'))};
    }
    test::AccountServerPeer peer;
    std::map<std::string, int> done;  // what the runs did, for the shard's closing line
};

TEST_P(SyncEngineModel, EveryDeviceEndsWithWhatTheUsersDidWhateverTheServerServesAgain) {
    std::vector<std::uint32_t> seeds = shardSeeds(GetParam(), seedsPerShard);
    if (seeds.empty()) GTEST_SKIP() << "one seed given, run by the first shard";
    expectEverySeedHolds(seeds, done, [&](std::uint32_t seed) { return runSeed(seed); });
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncEngineModel, ::testing::Range(0, 10));

// The item tables: one record of each kind, and for a message its chat, made on A and synced.
struct Served {
    SyncType type;
    bool deletes = false;  // the change is a deletion, not an edit
    bool editFirst = false;
    bool stampedBefore = false;  // a deletion stamped before the version it meets
};
std::string servedName(const ::testing::TestParamInfo<Served> &info) {
    const QString wire = sync::SyncTypes::wire(info.param.type);
    return wire.toStdString() + (info.param.deletes ? "_Deleted" : "_Edited") + (info.param.editFirst ? "_EditedFirst" : "") +
           (info.param.stampedBefore ? "_StampedBefore" : "");
}

class SyncEngineServedOver : public SyncEnginePeer, public ::testing::WithParamInterface<Served> {
protected:
    Key key() const {
        const SyncType type = GetParam().type;
        if (type == SyncType::message) return {type, QStringLiteral("c-m"), QStringLiteral("c")};
        return {type, QStringLiteral("r"), {}};
    }
    void write(Device &d, const Key &k, const QString &value) {
        auto row = text::SyncJSON::parse(QString::fromUtf8(kindOf(k.type).json).replace(QLatin1String("%1"), k.id).replace(QLatin1String("%2"), value).replace(QLatin1String("%3"), k.chat));
        ASSERT_EQ(await(d.gateway->apply(k.type, row->asObject(), {})), SyncApplyResult::applied);
    }
    void make(const QString &value) {
        const Key k = key();
        if (k.type == SyncType::message) ASSERT_NO_FATAL_FAILURE(write(*a, Key{SyncType::thread, k.chat, {}}, QStringLiteral("Trip")));
        ASSERT_NO_FATAL_FAILURE(write(*a, k, value));
        ASSERT_EQ(endWord(a->cycle()), "done");
        ASSERT_EQ(endWord(b->cycle()), "done");
    }
    std::string holds(Device &d) {
        const View v = viewOf(d);
        const auto found = v.find(key());
        return found == v.end() ? "(none)" : found->second.toStdString();
    }
    // Both sync a few times; what each holds, the entities beside it, and what waits.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            a->cycle();
            b->cycle();
        }
    }
    void expectBoth(const std::string &expected) {
        for (Device *d : {a.get(), b.get()}) {
            const char who = d == a.get() ? 'A' : 'B';
            EXPECT_EQ(holds(*d), expected) << who;
            const size_t entities = (expected == "(none)" ? 0 : 1) + (key().type == SyncType::message ? 1 : 0);
            EXPECT_EQ(viewOf(*d).size(), entities) << who << " holds another entity (a conflict copy)";
            EXPECT_EQ(await(d->states->conflicts()).size(), 0u) << who;
            EXPECT_EQ(await(d->states->pendingCount()), 0) << who;
        }
    }
    // A deletion no device sealed, as an older build writes one, stamped moved from the version d
    // holds; its stamp.
    sync::Hlc unsealedDeletion(Device &d, qint64 moved) {
        const auto live = d.state(key().type, key().id);
        EXPECT_TRUE(live && live->hlc);
        auto deletedAt = live && live->hlc ? *sync::Hlc::parse(*live->hlc) : sync::Hlc{};
        deletedAt.ms += moved;
        deletedAt.node = QStringLiteral("linux-0123456789ab");
        hostile("tombstone", {{"uid", uid.toStdString()}, {"id", key().recordId().toStdString()},
                              {"type", sync::SyncTypes::wire(key().type).toStdString()}, {"hlc", deletedAt.encode().toStdString()}});
        return deletedAt;
    }
    void replayVersionBeforeLast() {
        const auto versions = peer.storedVersions(key().recordId());
        ASSERT_GE(versions.size(), 2u);
        hostile("replay", {{"id", key().recordId().toStdString()}, {"version", versions[versions.size() - 2]}});
    }
};

// A changes or deletes the record and syncs; the server then serves the version before A's again,
// under the tag B holds. A holds the newer one and writes it again: B ends with A's change.
using AChangeServedOver = SyncEngineServedOver;
TEST_P(AChangeServedOver, ReachesTheOtherDevice) {
    ASSERT_NO_FATAL_FAILURE(make(QStringLiteral("one")));
    if (GetParam().deletes) {
        ASSERT_EQ(await(a->gateway->deleteEntity(key().type, key().id)), SyncDeleteResult::gone);
    } else {
        ASSERT_NO_FATAL_FAILURE(write(*a, key(), QStringLiteral("two")));
    }
    EXPECT_EQ(endWord(a->cycle()), "done");
    ASSERT_NO_FATAL_FAILURE(replayVersionBeforeLast());
    settle();
    expectBoth(GetParam().deletes ? "(none)" : "two");
}
INSTANTIATE_TEST_SUITE_P(Items, AChangeServedOver,
                         ::testing::Values(Served{SyncType::prompt}, Served{SyncType::memory}, Served{SyncType::thread},
                                           Served{SyncType::message}, Served{SyncType::prompt, true},
                                           Served{SyncType::memory, true}, Served{SyncType::thread, true},
                                           Served{SyncType::message, true}),
                         servedName);

// v1 synced, A's v2 pulled by B, B's v3 waiting; the server serves v1 again. v1 is older than what
// both devices saw: never a rival, no copy of it anywhere, and v3 stands on both.
using AReplacedVersionServedAgain = SyncEngineServedOver;
TEST_P(AReplacedVersionServedAgain, IsNoConflictCopy) {
    ASSERT_NO_FATAL_FAILURE(make(QStringLiteral("version one")));
    ASSERT_NO_FATAL_FAILURE(write(*a, key(), QStringLiteral("version two")));
    EXPECT_EQ(endWord(a->cycle()), "done");
    EXPECT_EQ(endWord(b->cycle()), "done");
    ASSERT_NO_FATAL_FAILURE(write(*b, key(), QStringLiteral("version three")));
    const auto versions = peer.storedVersions(key().recordId());
    ASSERT_GE(versions.size(), 2u);
    hostile("replay", {{"id", key().recordId().toStdString()}, {"version", versions.front()}});
    settle();
    expectBoth("version three");
}
INSTANTIATE_TEST_SUITE_P(Items, AReplacedVersionServedAgain,
                         ::testing::Values(Served{SyncType::prompt}, Served{SyncType::memory}, Served{SyncType::thread},
                                           Served{SyncType::message}, Served{SyncType::agent}, Served{SyncType::persona},
                                           Served{SyncType::kbMeta}),
                         servedName);

// A deletion no device sealed, stamped before the live version both hold, meets an edit on A made
// before or after A met it. Never met by that version, it is no replay: concurrent with it (its
// writer's clock may have run behind). A prompt's or a memory's edit stands on both, the deletion
// listed as restored on A alone; a message's edit made over the deletion reaches B, one waiting
// when the deletion comes yields to it on both.
using AnOlderDeletion = SyncEngineServedOver;
TEST_P(AnOlderDeletion, TakesItsTagAndTheEditGoesOverIt) {
    ASSERT_NO_FATAL_FAILURE(make(QStringLiteral("one")));
    const auto live = a->state(key().type, key().id);
    ASSERT_TRUE(live && live->hlc);
    auto before = *sync::Hlc::parse(*live->hlc);
    before.ms -= 60'000;
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", key().recordId().toStdString()},
                          {"type", sync::SyncTypes::wire(key().type).toStdString()}, {"hlc", before.encode().toStdString()}});
    if (GetParam().editFirst) ASSERT_NO_FATAL_FAILURE(write(*a, key(), QStringLiteral("two")));
    const auto met = a->cycle();
    if (!GetParam().editFirst) ASSERT_NO_FATAL_FAILURE(write(*a, key(), QStringLiteral("two")));
    (void)met;
    settle();
    EXPECT_EQ(endWord(a->cycle()), "done");
    if (key().type == SyncType::message) {
        expectBoth(GetParam().editFirst ? "(none)" : "two");
        return;
    }
    for (Device *d : {a.get(), b.get()}) {
        const std::string who = d->node.toStdString();
        EXPECT_EQ(holds(*d), "two") << who;
        EXPECT_EQ(viewOf(*d).size(), 1u) << who << " holds another entity (a conflict copy)";
        const auto listed = await(d->states->conflicts());
        ASSERT_EQ(listed.size(), d == a.get() ? 1u : 0u) << who;
        if (!listed.empty()) EXPECT_EQ(listed.front().kind, SyncConflict::Kind::restored) << who;
        EXPECT_EQ(await(d->states->pendingCount()), 0) << who;
    }
}
// A deletion no device sealed, met on B before B held anything of the record, then the version the
// server held before it served again. Stamped after that version, the deletion was made over it:
// it stands on B as on A, which held the version. Stamped before, neither was met by the other
// (no replay): concurrent, a prompt's version stands on both by its stamp, a message's deletion
// beats it on both.
using AnUnsealedDeletionMetFirst = SyncEngineServedOver;
TEST_P(AnUnsealedDeletionMetFirst, EndsAsOnTheDeviceThatHeldTheVersion) {
    const Key k = key();
    if (k.type == SyncType::message) {
        ASSERT_NO_FATAL_FAILURE(write(*a, Key{SyncType::thread, k.chat, {}}, QStringLiteral("Trip")));
        ASSERT_EQ(endWord(a->cycle()), "done");
        ASSERT_EQ(endWord(b->cycle()), "done");
    }
    ASSERT_NO_FATAL_FAILURE(write(*a, k, QStringLiteral("one")));
    ASSERT_EQ(endWord(a->cycle()), "done");
    unsealedDeletion(*a, GetParam().stampedBefore ? -60'000 : 60'000);
    ASSERT_EQ(endWord(b->cycle()), "done");
    ASSERT_EQ(holds(*b), "(none)");
    ASSERT_NO_FATAL_FAILURE(replayVersionBeforeLast());
    settle();
    const std::string stands = GetParam().stampedBefore && k.type != SyncType::message ? "one" : "(none)";
    for (Device *d : {a.get(), b.get()}) {
        EXPECT_EQ(holds(*d), stands) << d->node.toStdString();
        EXPECT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
        EXPECT_EQ(await(d->states->pendingCount()), 0) << d->node.toStdString();
    }
}
INSTANTIATE_TEST_SUITE_P(Items, AnUnsealedDeletionMetFirst,
                         ::testing::Values(Served{SyncType::message, true}, Served{SyncType::prompt, true},
                                           Served{SyncType::persona, true}, Served{SyncType::message, true, false, true},
                                           Served{SyncType::prompt, true, false, true}),
                         servedName);

// A deletion no device sealed, stamped ahead of every clock, reaches B over the version before
// A's last edit (B never met that edit) and A over the edit; A's user restores it. The restore lists
// the deletion and covers what it took on B: B takes it, and neither writes its side again.
using ARestoreOfAnUnsealedDeletionTakenOverAnother = SyncEngineServedOver;
TEST_P(ARestoreOfAnUnsealedDeletionTakenOverAnother, ReachesTheDeviceThatTookIt) {
    const Key k = key();
    ASSERT_NO_FATAL_FAILURE(make(QStringLiteral("one")));
    ASSERT_NO_FATAL_FAILURE(write(*a, k, QStringLiteral("two")));
    ASSERT_EQ(endWord(a->cycle()), "done");
    unsealedDeletion(*a, 60'000);
    for (Device *d : {a.get(), b.get()}) {
        ASSERT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
        ASSERT_EQ(holds(*d), "(none)") << d->node.toStdString();
    }
    ASSERT_EQ(await(a->engine->restoreHeld(k.recordId())), (std::expected<bool, SyncEngineError>(true)));
    settle();
    expectBoth("two");
    for (Device *d : {a.get(), b.get()}) EXPECT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
    const auto written = peer.storedVersions(k.recordId()).size();
    settle();
    EXPECT_EQ(peer.storedVersions(k.recordId()).size(), written) << "a side is written again round after round";
}
INSTANTIATE_TEST_SUITE_P(Items, ARestoreOfAnUnsealedDeletionTakenOverAnother,
                         ::testing::Values(Served{SyncType::message, true}, Served{SyncType::prompt, true},
                                           Served{SyncType::memory, true}),
                         servedName);

// A deletion no device sealed, made over the version both hold a minute after it, reaches A;
// the server then serves that version again, and B's user edits it and B sends the edit over the
// replay, its clock hours ahead (the edit stamped after the deletion) or behind. B meets the
// deletion after its edit went out: each device sees the two concurrent, the deletion of a message
// beats the edit, otherwise the later stamp stands; both end the same, and neither writes its side
// again round after round.
using AnUnsealedDeletionMetAfterAnEditSentOverAReplay = SyncEngineServedOver;
TEST_P(AnUnsealedDeletionMetAfterAnEditSentOverAReplay, EndsTheSameOnBothDevices) {
    const Key k = key();
    ASSERT_NO_FATAL_FAILURE(make(QStringLiteral("one")));
    const sync::Hlc deletedAt = unsealedDeletion(*a, 60'000);
    ASSERT_EQ(endWord(a->cycle()), "done");
    ASSERT_EQ(holds(*a), "(none)");
    ASSERT_NO_FATAL_FAILURE(replayVersionBeforeLast());
    const bool editLater = GetParam().stampedBefore;
    b->clock->advance(std::chrono::milliseconds(qint64(editLater ? 7 : -7) * 3'600'000));
    ASSERT_NO_FATAL_FAILURE(write(*b, k, QStringLiteral("two")));
    ASSERT_EQ(endWord(b->cycle()), "done");
    ASSERT_EQ(holds(*b), "two");
    const auto edit = b->state(k.type, k.id);
    ASSERT_TRUE(edit && edit->hlc);
    ASSERT_EQ(deletedAt < *sync::Hlc::parse(*edit->hlc), editLater);
    settle();
    const std::string stands = k.type == SyncType::message || !editLater ? "(none)" : "two";
    for (Device *d : {a.get(), b.get()}) {
        EXPECT_EQ(holds(*d), stands) << d->node.toStdString();
        EXPECT_EQ(endWord(d->cycle()), "done") << d->node.toStdString();
        EXPECT_EQ(await(d->states->pendingCount()), 0) << d->node.toStdString();
    }
    const auto written = peer.storedVersions(k.recordId()).size();
    settle();
    EXPECT_EQ(peer.storedVersions(k.recordId()).size(), written) << "a side is written again round after round";
}
INSTANTIATE_TEST_SUITE_P(Items, AnUnsealedDeletionMetAfterAnEditSentOverAReplay,
                         ::testing::Values(Served{SyncType::message, true, false, true}, Served{SyncType::message, true},
                                           Served{SyncType::prompt, true, false, true}, Served{SyncType::prompt, true}),
                         servedName);

// A deletion no device sealed, stamped far ahead, held on both; B restores it and its user deletes
// the prompt again with a true clock. A, holding the deletion from far ahead, meets the true one
// (older by its stamp): it takes its tag, and A's Restore then goes over it and reaches B.
class ARestoreOverADeletionFromFarAhead : public SyncEnginePeer, public ::testing::WithParamInterface<qint64> {};
TEST_P(ARestoreOverADeletionFromFarAhead, ReachesTheOtherDevice) {
    a->addPrompt(QStringLiteral("p"), QStringLiteral("one"));
    ASSERT_EQ(endWord(a->cycle()), "done");
    ASSERT_EQ(endWord(b->cycle()), "done");
    const QString id = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p"));
    const QString ahead = sync::Hlc{a->clock->nowMs() + GetParam(), 0, QStringLiteral("ios-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", id.toStdString()}, {"type", "prompt"}, {"hlc", ahead.toStdString()}});
    ASSERT_EQ(endWord(a->cycle()), "done");
    ASSERT_EQ(endWord(b->cycle()), "done");
    ASSERT_FALSE(a->prompt(QStringLiteral("p")));
    ASSERT_EQ(await(b->engine->restoreHeld(id)), (std::expected<bool, SyncEngineError>(true)));
    ASSERT_EQ(endWord(b->cycle()), "done");
    b->clock->advance(std::chrono::milliseconds(1000));
    b->dropPrompt(QStringLiteral("p"));
    ASSERT_EQ(endWord(b->cycle()), "done");
    a->clock->advance(std::chrono::milliseconds(2000));
    ASSERT_EQ(endWord(a->cycle()), "done");
    ASSERT_EQ(await(a->engine->restoreHeld(id)), (std::expected<bool, SyncEngineError>(true)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(endWord(a->cycle()), "done");
        EXPECT_EQ(endWord(b->cycle()), "done");
    }
    EXPECT_EQ(a->promptContent(QStringLiteral("p")), QStringLiteral("one"));
    EXPECT_EQ(b->promptContent(QStringLiteral("p")), QStringLiteral("one"));
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(b->states->pendingCount()), 0);
}
INSTANTIATE_TEST_SUITE_P(Items, ARestoreOverADeletionFromFarAhead, ::testing::Values(qint64(20) * 3'600'000, qint64(3) * 86'400'000),
                         [](const auto &info) { return info.param < 86'400'000 ? std::string("TwentyHoursAhead") : std::string("ThreeDaysAhead"); });

INSTANTIATE_TEST_SUITE_P(Items, AnOlderDeletion,
                         ::testing::Values(Served{SyncType::prompt, false, false}, Served{SyncType::prompt, false, true},
                                           Served{SyncType::memory, false, false}, Served{SyncType::memory, false, true},
                                           Served{SyncType::message, false, false}, Served{SyncType::message, false, true}),
                         servedName);

// Known faults, one scenario a row, over A and B (and C where it names one) on one account: each
// ends as its users left it.
class SyncEngineCase : public SyncEngineRows {
public:
    using Run = void (SyncEngineCase::*)();

    // The next cycle meets a deletion of p it cannot verify: refused (counted as unverified where
    // asked), p kept and nothing held.
    static void expectRefused(std::initializer_list<Device *> devices, bool counted = true) {
        for (Device *d : devices) {
            const auto met = d->cycle();
            if (counted) EXPECT_GE(met.unverified, 1) << d->node.toStdString();
            EXPECT_EQ(valueOf(*d, prompt("p")), "keep") << d->node.toStdString();
            EXPECT_FALSE(holdsDeletionOf(*d, prompt("p"))) << d->node.toStdString();
        }
    }

    void editWhileAReSendIsPushed();
    void restoredChat(bool eachDevice, bool servedAgain);
    void restoredChatDeletedOnA() { restoredChat(false, false); }
    void restoredChatOneDeletedOnEach() { restoredChat(true, false); }
    void restoredChatDeletedOnAServedAgain() { restoredChat(false, true); }
    void restoredChatOneDeletedOnEachServedAgain() { restoredChat(true, true); }
    void restoredChatDaysBehind(bool elsewhere, bool metAfter);
    void restoredChatDaysBehindOverAMessageDeletedElsewhere() { restoredChatDaysBehind(true, false); }
    void restoredChatDaysBehindOverAMessageDeletedElsewhereMetAfter() { restoredChatDaysBehind(true, true); }
    void restoredChatDaysBehindOverAMessageDeletedThereMetAfter() { restoredChatDaysBehind(false, true); }
    void chatRestoredOverAHiddenMessageDeletion();
    void restoredChatMeetsItsMessagesDeletion(bool restoreSentFirst);
    void restoredChatMeetsItsMessagesDeletionUnsent() { restoredChatMeetsItsMessagesDeletion(false); }
    void restoredChatMeetsItsMessagesDeletionSent() { restoredChatMeetsItsMessagesDeletion(true); }
    void restoredChatMeetsItsMessageServedAgain(bool editedAfter);
    void messageAddedAfterARestoreTheServerHid();
    void restoredChatMeetsItsMessageServedAgainUnchanged() { restoredChatMeetsItsMessageServedAgain(false); }
    void restoredChatMeetsItsMessageServedAgainEdited() { restoredChatMeetsItsMessageServedAgain(true); }
    void restoredOnBMetFirstOnA();
    void restoredChatsMessageMetFirst(bool deletedAfter);
    void restoredChatsMessageMetFirstDeletedAfter() { restoredChatsMessageMetFirst(true); }
    void restoredChatsMessageMetFirstEditedAfter() { restoredChatsMessageMetFirst(false); }
    void restoredChatsMessageServedOverWhileItWaits();
    void sealedDeletionMovedOntoAnotherRecord();
    void sealedDeletionServedWithAnotherStamp();
    void sealedDeletionUnderAnUnknownKey();
    void unsealedDeletionFarAheadWrittenAgain();
    void messageAddedToAChatDeletedElsewhere();
    void keyChangeDuringAReplay();
    void threeDevicesOneDaysBehind();
    void olderBuildBesideNewOnes(bool keepsVersionField);
    void olderBuildWithNoVersionField() { olderBuildBesideNewOnes(false); }
    void olderBuildKeepingTheVersionField() { olderBuildBesideNewOnes(true); }
};

// A server restored from a backup serves every prompt's earlier version, so A writes each of its
// own again; its user edits them all while the first is pushed, over a slow connection (the
// rows not yet pushed are read again after the pause). Every edit reaches B.
void SyncEngineCase::editWhileAReSendIsPushed() {
    const std::vector<Key> prompts{prompt("p0"), prompt("p1"), prompt("p2"), prompt("p3")};
    for (const Key &k : prompts) put(*a, k, QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    for (const Key &k : prompts) put(*a, k, QStringLiteral("two"));
    settle({a.get(), b.get()}, 1);
    for (const Key &k : prompts) ASSERT_NO_FATAL_FAILURE(replayBeforeLast(k));
    bool edited = false;
    a->onPace = [&]() -> QCoro::Task<void> {
        if (!edited) {
            edited = true;
            for (const Key &k : prompts) put(*a, k, QStringLiteral("three"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * SyncEngine::pushSaveHoldMs));
        }
        co_return;
    };
    a->cycle();
    a->onPace = {};
    ASSERT_TRUE(edited);
    note(*a);
    settle({a.get(), b.get()});
    for (const Key &k : prompts) {
        EXPECT_EQ(valueOf(*a, k), "three") << k.name();
        EXPECT_EQ(valueOf(*b, k), "three") << k.name();
    }
    expectUpToDate({a.get(), b.get()});
}

// A chat with messages deleted one by one before it (on A and taken by B, or one on each
// device), with or without their live versions served again after; the chat then deleted on A
// and restored on B comes back with the messages it took and none deleted before.
void SyncEngineCase::restoredChat(bool eachDevice, bool servedAgain) {
    makeChat(*a, 3);
    settle({a.get(), b.get()}, 1);
    drop(*a, message(1));
    note(*a);
    a->cycle();
    if (servedAgain) {
        ASSERT_NO_FATAL_FAILURE(replayBeforeLast(message(1)));
    }
    settle({b.get(), a.get()}, 1);
    if (eachDevice) {
        drop(*b, message(2));
        note(*b);
        b->cycle();
        if (servedAgain) {
            ASSERT_NO_FATAL_FAILURE(replayBeforeLast(message(2)));
        }
        settle({a.get(), b.get()}, 1);
    }
    settle({a.get(), b.get()}, 1);
    ASSERT_NO_FATAL_FAILURE(chatDeletedOnARestoredOnB());
    settle({b.get(), a.get()});
    View left{{chat(), QStringLiteral("Trip")}, {message(0), QStringLiteral("m0")}};
    if (!eachDevice) left[message(2)] = QStringLiteral("m2");
    EXPECT_EQ(describe(chatOf(*b)), describe(left)) << "B";
    EXPECT_EQ(describe(chatOf(*a)), describe(left)) << "A";
    expectUpToDate({a.get(), b.get()});
}

// A chat made on B; its message deleted on its own (on C, or on A), then the chat deleted on A,
// whose clock runs days behind. B meets the message's deletion before the chat's, or after it
// (served again, so the chat's holding took the message): B's restore of the chat leaves it out.
void SyncEngineCase::restoredChatDaysBehind(bool elsewhere, bool metAfter) {
    Device c(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
    a->clock->setMs(b->clock->nowMs() - 3 * 86'400'000LL);
    makeChat(*b, 3);
    settle({b.get(), a.get(), &c}, 1);
    Device &deleter = elsewhere ? c : *a;
    drop(deleter, message(1));
    note(deleter);
    deleter.cycle();
    if (!metAfter) b->cycle();
    a->cycle();
    ASSERT_FALSE(chatOf(*a).contains(message(1)));
    dropChat(*a);
    note(*a);
    a->cycle();
    if (metAfter) {
        const auto versions = peer.storedVersions(message(1).recordId());
        ASSERT_FALSE(versions.empty());
        hostile("replay", {{"id", message(1).recordId().toStdString()}, {"version", versions.back()}});
    }
    b->cycle();
    ASSERT_TRUE(chatOf(*b).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*b, chat()));
    settle({b.get(), a.get(), &c});
    const View left{{chat(), QStringLiteral("Trip")}, {message(0), QStringLiteral("m0")}, {message(2), QStringLiteral("m2")}};
    for (Device *d : {a.get(), b.get(), &c}) EXPECT_EQ(describe(chatOf(*d)), describe(left)) << d->node.toStdString();
    expectUpToDate({a.get(), b.get(), &c});
}

// B deletes the chat; the server serves the message's live version again after its deletion, so
// A meets the chat's deletion alone and holds the chat with its message; A restores the chat and
// B syncs first. The restore, written over the deletion it undoes, stands with its message.
void SyncEngineCase::chatRestoredOverAHiddenMessageDeletion() {
    makeChat(*a, 1);
    settle({a.get(), b.get()}, 1);
    dropChat(*b);
    note(*b);
    b->cycle();
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(message(0)));
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    settle({b.get(), a.get()});
    const View whole{{chat(), QStringLiteral("Trip")}, {message(0), QStringLiteral("m0")}};
    EXPECT_EQ(describe(chatOf(*a)), describe(whole)) << "A";
    EXPECT_EQ(describe(chatOf(*b)), describe(whole)) << "B";
    expectUpToDate({a.get(), b.get()});
}

// A deletes the chat and B restores it, but the server keeps the chat out of A's feed; B's user
// then adds a message, which A meets under the chat it holds deleted and closes. Once A meets
// the restore the message comes back with its chat.
void SyncEngineCase::messageAddedAfterARestoreTheServerHid() {
    makeChat(*a, 1);
    settle({a.get(), b.get()}, 1);
    ASSERT_NO_FATAL_FAILURE(chatDeletedOnARestoredOnB());
    hostile("hold", {{"recordId", chat().recordId().toStdString()}});
    b->cycle();
    put(*b, message(5), QStringLiteral("late"));
    note(*b);
    b->cycle();
    settle({a.get()}, 2);
    ASSERT_TRUE(chatOf(*a).empty());
    hostile("release", {{"recordId", chat().recordId().toStdString()}});
    settle({a.get(), b.get()});
    const View whole{{chat(), QStringLiteral("Trip")}, {message(0), QStringLiteral("m0")}, {message(5), QStringLiteral("late")}};
    EXPECT_EQ(describe(chatOf(*a)), describe(whole)) << "A";
    EXPECT_EQ(describe(chatOf(*b)), describe(whole)) << "B";
    expectUpToDate({a.get(), b.get()});
}

// An older build edits a chat's message; a replay of the version before makes C write the older
// build's version again (now saying what it supersedes), and B deletes the chat. The server hides
// the message's deletion from A, which holds the message hidden with the chat, and A restores the
// chat. While that restore waits to go out, A meets the message's version once more, written again
// by C under another tag; then, after A's user edited the message or not, the message's deletion
// is served again. The restore goes out over both, and the message stands as A's user left it.
void SyncEngineCase::restoredChatMeetsItsMessageServedAgain(bool editedAfter) {
    Device c(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
    const QString id = message(0).recordId();
    const auto serve = [&](int version) { hostile("replay", {{"id", id.toStdString()}, {"version", version}}); };
    makeChat(*a, 1);
    settle({a.get(), b.get(), &c}, 1);
    auto served = ServedCopy::of(*a, message(0));
    ASSERT_TRUE(served);
    ASSERT_TRUE(served->olderBuildWrites(*a, QStringLiteral("old build"), sync::Hlc{a->clock->nowMs() + 1000, 0, QStringLiteral("linux-0123456789ab")}));
    settle({a.get(), b.get(), &c}, 1);
    const int first = peer.storedVersions(id).front();
    const int olderBuilds = peer.storedVersions(id).back();
    serve(first);
    c.cycle();
    settle({a.get(), b.get()}, 1);
    const int writtenAgain = peer.storedVersions(id).back();
    ASSERT_NE(writtenAgain, olderBuilds) << "C wrote the older build's version again";
    dropChat(*b);
    note(*b);
    b->cycle();
    const int deletion = peer.storedVersions(id).back();
    serve(writtenAgain);
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    // C has not met the chat's deletion yet: the server keeps the chat out of its feed.
    serve(olderBuilds);
    hostile("hold", {{"recordId", chat().recordId().toStdString()}});
    c.cycle();
    hostile("release", {{"recordId", chat().recordId().toStdString()}});
    a->cycle();
    if (editedAfter) {
        put(*a, message(0), QStringLiteral("edited"));
        note(*a);
    }
    serve(deletion);
    settle({a.get(), b.get(), &c});
    const View whole{{chat(), QStringLiteral("Trip")}, {message(0), editedAfter ? QStringLiteral("edited") : QStringLiteral("old build")}};
    for (Device *d : {a.get(), b.get(), &c}) EXPECT_EQ(describe(chatOf(*d)), describe(whole)) << d->node.toStdString();
    expectUpToDate({a.get(), b.get(), &c});
}

// As above with two messages, and the server then serves each message's own deletion again, before
// A's restore went out or after B met it. That deletion went with the chat's, which the restore undoes: neither device
// lists a conflict for it, and the message stands on both.
void SyncEngineCase::restoredChatMeetsItsMessagesDeletion(bool restoreSentFirst) {
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    dropChat(*b);
    note(*b);
    b->cycle();
    for (int n = 0; n < 2; ++n) ASSERT_NO_FATAL_FAILURE(replayBeforeLast(message(n)));
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty());
    ASSERT_NO_FATAL_FAILURE(restore(*a, chat()));
    // Sent first, it meets B's deletions held on B before the server serves them again to A.
    if (restoreSentFirst) {
        a->cycle();
        b->cycle();
    }
    // Each message's versions: its live one, then B's deletion.
    for (int n = 0; n < 2; ++n) {
        const auto versions = peer.storedVersions(message(n).recordId());
        ASSERT_GE(versions.size(), 2u);
        hostile("replay", {{"id", message(n).recordId().toStdString()}, {"version", versions[1]}});
    }
    settle({a.get(), b.get()});
    const View whole{{chat(), QStringLiteral("Trip")}, {message(0), QStringLiteral("m0")}, {message(1), QStringLiteral("m1")}};
    for (Device *d : {a.get(), b.get()}) {
        EXPECT_EQ(describe(chatOf(*d)), describe(whole)) << d->node.toStdString();
        for (const auto &c : await(d->states->conflicts()))
            ADD_FAILURE() << d->node.toStdString() << " lists a " << SyncConflict::rawValue(c.kind).toStdString() << " conflict of "
                          << c.recordId.toStdString();
    }
    expectUpToDate({a.get(), b.get()});
}

// A deletes a chat of two messages and B restores it; the server serves the chat's deletion
// again, so A meets the messages' restores before the chat's and they wait for the chat.
void SyncEngineCase::restoredOnBMetFirstOnA() {
    makeChat(*a, 2);
    settle({a.get(), b.get()}, 1);
    ASSERT_NO_FATAL_FAILURE(chatDeletedOnARestoredOnB());
    b->cycle();
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(chat()));
    a->cycle();
    ASSERT_TRUE(chatOf(*a).empty()) << "the message waits for its chat";
}

// Once the chat is back on A, A's user deletes the message, or edits it: both devices end with
// what A's user did.
void SyncEngineCase::restoredChatsMessageMetFirst(bool deletedAfter) {
    ASSERT_NO_FATAL_FAILURE(restoredOnBMetFirstOnA());
    settle({b.get(), a.get()});
    View left{{chat(), QStringLiteral("Trip")}, {message(0), QStringLiteral("m0")}, {message(1), QStringLiteral("m1")}};
    ASSERT_EQ(describe(chatOf(*a)), describe(left));
    if (deletedAfter) {
        drop(*a, message(0));
        left.erase(message(0));
    } else {
        put(*a, message(0), QStringLiteral("edited"));
        left[message(0)] = QStringLiteral("edited");
    }
    note(*a);
    settle({a.get(), b.get()});
    for (Device *d : {a.get(), b.get()}) EXPECT_EQ(describe(chatOf(*d)), describe(left)) << d->node.toStdString();
    expectUpToDate({a.get(), b.get()});
}

// While the message's restore waits on A for the chat, B's user deletes the message
// (kept out of the feed) and the server then serves A's first deletion of it again, older than
// both. B holds a deletion and so writes nothing again; A, whose waiting restore supersedes that
// deletion, writes the restore again once it is applied, and so meets B's deletion.
void SyncEngineCase::restoredChatsMessageServedOverWhileItWaits() {
    ASSERT_NO_FATAL_FAILURE(restoredOnBMetFirstOnA());
    const QString id = message(0).recordId();
    const int firstDeletion = peer.storedVersions(id)[1];
    hostile("hold", {{"recordId", id.toStdString()}});
    drop(*b, message(0));
    note(*b);
    b->cycle();
    hostile("replay", {{"id", id.toStdString()}, {"version", firstDeletion}});
    hostile("release", {{"recordId", id.toStdString()}});
    settle({a.get(), b.get()});
    const View left{{chat(), QStringLiteral("Trip")}, {message(1), QStringLiteral("m1")}};
    for (Device *d : {a.get(), b.get()}) EXPECT_EQ(describe(chatOf(*d)), describe(left)) << d->node.toStdString();
    expectUpToDate({a.get(), b.get()});
}

// B's sealed deletion of q listed by the server under p's id: its seal names another record, so
// it is refused as unverified and p stays on both.
void SyncEngineCase::sealedDeletionMovedOntoAnotherRecord() {
    put(*a, prompt("p"), QStringLiteral("keep"));
    put(*a, prompt("q"), QStringLiteral("gone"));
    settle({a.get(), b.get()}, 1);
    drop(*b, prompt("q"));
    note(*b);
    settle({b.get(), a.get()}, 1);
    hostile("alter", {{"id", prompt("q").recordId().toStdString()}, {"field", "id"}, {"value", prompt("p").recordId().toStdString()}});
    expectRefused({a.get(), b.get()});
}

// B deletes p, A restores it; the server serves B's sealed deletion again with a stamp after the
// restore. The seal does not cover that stamp: refused as unverified, p stays on both.
void SyncEngineCase::sealedDeletionServedWithAnotherStamp() {
    put(*a, prompt("p"), QStringLiteral("keep"));
    settle({a.get(), b.get()}, 1);
    drop(*b, prompt("p"));
    note(*b);
    settle({b.get(), a.get()}, 1);
    ASSERT_NO_FATAL_FAILURE(restore(*a, prompt("p")));
    settle({a.get(), b.get()}, 1);
    ASSERT_EQ(valueOf(*b, prompt("p")), "keep");
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(prompt("p")));
    const QString later = sync::Hlc{a->clock->nowMs() + 60'000, 0, b->node}.encode();
    hostile("alter", {{"id", prompt("p").recordId().toStdString()}, {"field", "hlc"}, {"value", later.toStdString()}});
    expectRefused({a.get(), b.get()});
}

// B's sealed deletion of p served under a key id A does not have: refused, p stays on A; the
// record waits as unverified, or for the key as a record under an unknown key does.
void SyncEngineCase::sealedDeletionUnderAnUnknownKey() {
    put(*a, prompt("p"), QStringLiteral("keep"));
    settle({a.get(), b.get()}, 1);
    drop(*b, prompt("p"));
    note(*b);
    b->cycle();
    hostile("alter", {{"id", prompt("p").recordId().toStdString()}, {"field", "keyId"}, {"value", "k9"}});
    expectRefused({a.get()}, false);
    const auto state = a->state(SyncType::prompt, QStringLiteral("p"));
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->status == SyncRecordState::Status::unverified || state->status == SyncRecordState::Status::unreadableKey)
        << SyncRecordState::rawValue(state->status).toStdString();
}

// A deletion no device sealed, stamped three days ahead, held on both at the clock's bound; the
// live version served again makes A write the deletion again: unsealed, as it holds it, so B's
// clock does not jump to A's bound and B still warns of it.
void SyncEngineCase::unsealedDeletionFarAheadWrittenAgain() {
    put(*a, prompt("p"), QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    const QString ahead = sync::Hlc{a->clock->nowMs() + 3 * 86'400'000LL, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    hostile("tombstone", {{"uid", uid.toStdString()}, {"id", prompt("p").recordId().toStdString()}, {"type", "prompt"}, {"hlc", ahead.toStdString()}});
    EXPECT_TRUE(a->cycle().stampedAhead);
    EXPECT_TRUE(b->cycle().stampedAhead);
    ASSERT_EQ(valueOf(*b, prompt("p")), "(none)");
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(prompt("p")));
    a->cycle();
    const qint64 before = std::max<qint64>(b->engine->hlcClock()->state().first, b->clock->nowMs());
    const auto met = b->cycle();
    EXPECT_TRUE(met.stampedAhead);
    EXPECT_LE(b->engine->hlcClock()->state().first, before + 60'000) << "B's clock took A's bound";
    const auto served = await(a->api->getRecord(prompt("p").recordId()));
    ASSERT_TRUE(served && served->deleted);
    EXPECT_FALSE(served->ciphertext) << "written again under a seal";
    EXPECT_EQ(valueOf(*a, prompt("p")), "(none)");
    EXPECT_EQ(valueOf(*b, prompt("p")), "(none)");
}

// A deletes the chat; B, its clock later, adds a message to it and syncs first. The message met
// on A under the chat's deletion ends closed: nothing parked, nothing pending, each cycle done.
void SyncEngineCase::messageAddedToAChatDeletedElsewhere() {
    makeChat(*a, 1);
    settle({a.get(), b.get()}, 1);
    dropChat(*a);
    note(*a);
    b->clock->setMs(a->clock->nowMs() + 60'000);
    put(*b, message(5), QStringLiteral("late"));
    note(*b);
    b->cycle();
    settle({a.get(), b.get()});
    const auto state = a->state(SyncType::message, message(5).id);
    ASSERT_TRUE(state);
    EXPECT_NE(SyncRecordState::rawValue(state->status).toStdString(), "parked");
    EXPECT_TRUE(state->deleted);
    EXPECT_EQ(describe(chatOf(*a)), describe(chatOf(*b)));
    expectUpToDate({a.get(), b.get()});
}

// A edits p and syncs before B meets it; the server serves the version before again, and a key
// change on A moves p to the new key: the newer version still reaches B.
void SyncEngineCase::keyChangeDuringAReplay() {
    put(*a, prompt("p"), QStringLiteral("one"));
    settle({a.get(), b.get()}, 1);
    put(*a, prompt("p"), QStringLiteral("two"));
    a->cycle();
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(prompt("p")));
    a->ring = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k1"), k1Key}, {QStringLiteral("k2"), k2Key}});
    b->ring = a->ring;
    ASSERT_TRUE(await(a->engine->migrateToCurrentKey()).has_value());
    settle({b.get(), a.get()});
    EXPECT_EQ(valueOf(*a, prompt("p")), "two");
    EXPECT_EQ(valueOf(*b, prompt("p")), "two");
    expectUpToDate({a.get(), b.get()});
}

// A on time, B an hour ahead, C three days behind: C edits p after B's edit and deletes q after
// meeting it; both changes reach every device, with no copy and nothing pending.
void SyncEngineCase::threeDevicesOneDaysBehind() {
    Device c(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
    b->clock->setMs(a->clock->nowMs() + 3'600'000);
    c.clock->setMs(a->clock->nowMs() - 3 * 86'400'000LL);
    put(*a, prompt("p"), QStringLiteral("one"));
    put(*a, prompt("q"), QStringLiteral("kept"));
    settle({a.get(), b.get(), &c}, 1);
    put(*b, prompt("p"), QStringLiteral("two"));
    note(*b);
    settle({b.get(), &c}, 1);
    ASSERT_EQ(valueOf(c, prompt("p")), "two");
    put(c, prompt("p"), QStringLiteral("three"));
    drop(c, prompt("q"));
    note(c);
    settle({&c, a.get(), b.get()});
    const View wanted{{prompt("p"), QStringLiteral("three")}};
    for (Device *d : {a.get(), b.get(), &c}) {
        EXPECT_EQ(describe(viewOf(*d)), describe(wanted)) << d->node.toStdString();
        EXPECT_TRUE(await(d->states->conflicts()).empty()) << d->node.toStdString();
    }
    expectUpToDate({a.get(), b.get(), &c});
}

// An older build edits p (its record with no version field, or with the one it read kept as
// it keeps any member it does not know) and deletes q (no seal) beside the new devices'
// records; C, two days behind, edits p after the older build's version, and B
// restores q. The server serving the older build's version again changes nothing: C's edit and
// B's restore reach every device.
void SyncEngineCase::olderBuildBesideNewOnes(bool keepsVersionField) {
    Device c(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
    c.clock->setMs(a->clock->nowMs() - 2 * 86'400'000LL);
    put(*a, prompt("p"), QStringLiteral("one"));
    put(*a, prompt("q"), QStringLiteral("two"));
    settle({a.get(), b.get(), &c}, 1);
    const sync::Hlc older{QDateTime::currentMSecsSinceEpoch(), 0, QStringLiteral("linux-0123456789ab")};
    for (const Key &k : {prompt("p"), prompt("q")}) {
        auto served = ServedCopy::of(*a, k);
        ASSERT_TRUE(served) << k.name();
        const auto value = k == prompt("p") ? std::optional<QString>(QStringLiteral("old build")) : std::nullopt;
        ASSERT_TRUE(served->olderBuildWrites(*a, value, older, keepsVersionField)) << k.name();
    }
    settle({a.get(), b.get(), &c}, 1);
    ASSERT_EQ(valueOf(c, prompt("p")), "old build");
    ASSERT_TRUE(holdsDeletionOf(*b, prompt("q")));
    put(c, prompt("p"), QStringLiteral("after"));
    note(c);
    c.cycle();
    ASSERT_NO_FATAL_FAILURE(restore(*b, prompt("q")));
    b->cycle();
    ASSERT_NO_FATAL_FAILURE(replayBeforeLast(prompt("p")));
    settle({a.get(), b.get(), &c});
    const View wanted{{prompt("p"), QStringLiteral("after")}, {prompt("q"), QStringLiteral("two")}};
    for (Device *d : {a.get(), b.get(), &c}) EXPECT_EQ(describe(viewOf(*d)), describe(wanted)) << d->node.toStdString();
    expectUpToDate({a.get(), b.get(), &c});
}

struct Case {
    const char *name;
    SyncEngineCase::Run run;
};
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }
class SyncEngineCases : public SyncEngineCase, public ::testing::WithParamInterface<Case> {};
TEST_P(SyncEngineCases, EndAsTheUsersLeftThem) { (this->*GetParam().run)(); }
INSTANTIATE_TEST_SUITE_P(
    Faults, SyncEngineCases,
    ::testing::Values(
        Case{"AnEditWhileAReSendIsPushedReachesTheOtherDevice", &SyncEngineCase::editWhileAReSendIsPushed},
        Case{"ARestoredChatLeavesAMessageDeletedBeforeOnA", &SyncEngineCase::restoredChatDeletedOnA},
        Case{"ARestoredChatLeavesAMessageDeletedBeforeOnEachDevice", &SyncEngineCase::restoredChatOneDeletedOnEach},
        Case{"ARestoredChatLeavesAMessageDeletedBeforeOnAServedAgain", &SyncEngineCase::restoredChatDeletedOnAServedAgain},
        Case{"ARestoredChatLeavesAMessageDeletedBeforeOnEachDeviceServedAgain", &SyncEngineCase::restoredChatOneDeletedOnEachServedAgain},
        Case{"AChatDeletedDaysBehindRestoredLeavesAMessageDeletedBeforeElsewhere",
             &SyncEngineCase::restoredChatDaysBehindOverAMessageDeletedElsewhere},
        Case{"AChatDeletedDaysBehindRestoredLeavesAMessageDeletedBeforeElsewhereMetAfterIt",
             &SyncEngineCase::restoredChatDaysBehindOverAMessageDeletedElsewhereMetAfter},
        Case{"AChatDeletedDaysBehindRestoredLeavesAMessageDeletedBeforeThereMetAfterIt",
             &SyncEngineCase::restoredChatDaysBehindOverAMessageDeletedThereMetAfter},
        Case{"AChatRestoredOverAMessageDeletionTheServerHidKeepsTheMessage", &SyncEngineCase::chatRestoredOverAHiddenMessageDeletion},
        Case{"ARestoredChatMeetsItsMessagesDeletionBeforeItGoesOut", &SyncEngineCase::restoredChatMeetsItsMessagesDeletionUnsent},
        Case{"ARestoredChatMeetsItsMessagesDeletionAfterItWentOut", &SyncEngineCase::restoredChatMeetsItsMessagesDeletionSent},
        Case{"AMessageAddedAfterARestoreTheServerHidComesBackWithTheChat", &SyncEngineCase::messageAddedAfterARestoreTheServerHid},
        Case{"ARestoredChatMeetsItsMessageServedAgainWhileTheRestoreWaits", &SyncEngineCase::restoredChatMeetsItsMessageServedAgainUnchanged},
        Case{"ARestoredChatMeetsItsMessageServedAgainAndIsEditedWhileTheRestoreWaits",
             &SyncEngineCase::restoredChatMeetsItsMessageServedAgainEdited},
        Case{"ARestoredChatsMessageMetBeforeTheChatIsDeletedAfterEverywhere", &SyncEngineCase::restoredChatsMessageMetFirstDeletedAfter},
        Case{"ARestoredChatsMessageMetBeforeTheChatIsEditedAfterEverywhere", &SyncEngineCase::restoredChatsMessageMetFirstEditedAfter},
        Case{"ARestoredChatsMessageServedOverWhileItWaitsForTheChatIsWrittenAgain",
             &SyncEngineCase::restoredChatsMessageServedOverWhileItWaits},
        Case{"ASealedDeletionMovedOntoAnotherRecordDeletesNothing", &SyncEngineCase::sealedDeletionMovedOntoAnotherRecord},
        Case{"ASealedDeletionServedWithAnotherStampDeletesNothing", &SyncEngineCase::sealedDeletionServedWithAnotherStamp},
        Case{"ASealedDeletionUnderAnUnknownKeyDeletesNothing", &SyncEngineCase::sealedDeletionUnderAnUnknownKey},
        Case{"AnUnsealedDeletionFarAheadWrittenAgainStaysUnsealed", &SyncEngineCase::unsealedDeletionFarAheadWrittenAgain},
        Case{"AMessageAddedToAChatDeletedElsewhereEndsClosed", &SyncEngineCase::messageAddedToAChatDeletedElsewhere},
        Case{"AKeyChangeDuringAReplayLeavesNoNewerVersionUnsent", &SyncEngineCase::keyChangeDuringAReplay},
        Case{"ThreeDevicesOneDaysBehindKeepEveryChange", &SyncEngineCase::threeDevicesOneDaysBehind},
        Case{"AnOlderBuildsRecordsWithNoVersionFieldBesideNewOnes", &SyncEngineCase::olderBuildWithNoVersionField},
        Case{"AnOlderBuildsRecordsKeepingTheVersionFieldBesideNewOnes", &SyncEngineCase::olderBuildKeepingTheVersionField}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
