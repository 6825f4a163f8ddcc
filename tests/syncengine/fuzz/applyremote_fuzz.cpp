// The record handler on mutations of a real page: a server, or anyone who can write to it,
// changes clear fields (id, type, key id, stamp, schema version, deletion, tag), the Base64,
// the envelope's bytes, or seals other plaintexts under the right key. Every record is handled
// without a crash and without an error from healthy stores, and ends ignored, stored with a
// status, or applied: a record stored as applied names an entity the library holds.
//
// An input is a list of four-byte edits: <edit> <record> <a> <b>; what follows the last whole
// edit is the text that edits taking text use.
#include "platform/clock.h"
#include "store/modelcontainer.h"
#include "store/pellixschema.h"
#include "sync/syncapi.h"
#include "sync/synckeyring.h"
#include "sync/syncrecordcodec.h"
#include "sync/synctypes.h"
#include "syncengine/syncengine.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/syncstorecontainer.h"
#include "text/syncjson.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

using namespace pellix;
using sync::SyncType;
using text::SyncJSON;

namespace {

const QByteArray k1(32, 'a');
const QByteArray k2(32, 'b');
const QString node = QStringLiteral("linux-111111111111");
constexpr qint64 baseMs = 1'700'000'000'000;

// What one record of the page is built from: the entity id gives the record id, the fields give
// the plaintext that is sealed.
struct Plain {
    SyncType type;
    QString entityId;
    SyncJSON::Object fields;
};

SyncJSON s(const char *v) { return SyncJSON::string(v); }

// The page a device would pull: one record of each kind, a message whose chat is not in the
// page, and a tombstone.
std::vector<Plain> basePlains() {
    // Taken from the list of synced keys rather than written out, so the setting record names a
    // key that the list holds.
    const QString setting = sync::SyncedSettingKeys::all().front();
    return {
        {SyncType::thread, QStringLiteral("T1"), {{"id", s("T1")}, {"title", s("Trip")}, {"createdAt", SyncJSON::integer(baseMs)}}},
        {SyncType::message,
         QStringLiteral("M1"),
         {{"id", s("M1")}, {"threadId", s("T1")}, {"content", s("hello")}, {"roleRaw", s("user")},
          {"createdAt", SyncJSON::integer(baseMs + 1)}}},
        {SyncType::message, QStringLiteral("M2"), {{"id", s("M2")}, {"threadId", s("T2")}, {"content", s("early")}, {"roleRaw", s("assistant")}}},
        {SyncType::prompt, QStringLiteral("P1"), {{"id", s("P1")}, {"title", s("Plan")}, {"content", s("steps")}, {"tags", SyncJSON::array({s("a")})}}},
        {SyncType::memory, QStringLiteral("E1"), {{"id", s("E1")}, {"content", s("likes tea")}, {"importance", SyncJSON::real(0.5)}}},
        {SyncType::persona, QStringLiteral("R1"), {{"id", s("R1")}, {"name", s("Coach")}}},
        {SyncType::agent, QStringLiteral("A1"), {{"id", s("A1")}, {"name", s("Helper")}, {"useTools", SyncJSON::boolean(true)}}},
        {SyncType::kbMeta, QStringLiteral("K1"), {{"id", s("K1")}, {"name", s("Notes")}}},
        {SyncType::setting, setting, {{"key", SyncJSON::string(setting.toStdString())}, {"value", s("x")}}},
    };
}

QString stamp(qint64 ms, int counter = 0) { return sync::Hlc{ms, counter, node}.encode(); }

const sync::SyncKeyring &ring() {
    // Built at the first call and shared from then on. Both keys are in it, so a record renamed
    // from k1 to k2 still finds a key, only not the one it was sealed under.
    static const sync::SyncKeyring r = *sync::SyncKeyring::make(QStringLiteral("k1"), {{QStringLiteral("k1"), k1}, {QStringLiteral("k2"), k2}});
    return r;
}

// Sealed under the key the record names, or k1's when the ring has no such key.
QString seal(const sync::SyncRemoteRecord &r, const QByteArray &plain) {
    const auto named = ring().recordKey(r.keyId);
    const QByteArray key = named ? *named : *ring().recordKey(QStringLiteral("k1"));
    // The record holds its schema version in 64 bits and the codec takes an int. A value outside
    // the int range, as edit 6 can set, is sealed as version 1 instead of being cut down to some
    // other number.
    const int schema = r.schemaVersion >= std::numeric_limits<int>::min() && r.schemaVersion <= std::numeric_limits<int>::max()
                           ? int(r.schemaVersion)
                           : 1;
    auto sealed = sync::SyncRecordCodec::sealToBase64(key, r.id, r.type, schema, r.keyId, r.hlc, plain);
    return sealed ? *sealed : QString();
}

// The three lists run in parallel by slot and keep the same length, as no edit adds or removes a
// record. An edit that swaps two records leaves plains and force in their slots.
struct Page {
    std::vector<sync::SyncRemoteRecord> records;
    std::vector<QByteArray> plains;  // what each record was sealed from
    std::vector<bool> force;
};

Page basePage() {
    Page page;
    int i = 0;
    for (const auto &p : basePlains()) {
        sync::SyncRemoteRecord r;
        r.type = sync::SyncTypes::wire(p.type);
        r.id = sync::SyncRecordIds::forEntity(r.type, p.entityId);
        // Stamps rise by one second from record to record, 1000 ms to 9000 ms after baseMs, so no
        // two records of the unchanged page share one.
        r.hlc = stamp(baseMs + 1000 * ++i);
        r.keyId = QStringLiteral("k1");
        r.etag = QStringLiteral("e%1").arg(i);
        r.version = 1;
        const QByteArray plain = SyncJSON::object(p.fields).canonicalBytes();
        // Sealed after the id, type, stamp and key id are set, because all of them go into the
        // seal. An edit that later changes one of these without sealing again leaves a seal that
        // no longer matches.
        r.ciphertext = seal(r, plain);
        page.records.push_back(r);
        page.plains.push_back(plain);
    }
    // A deletion of a prompt that the page does not otherwise hold, with no ciphertext and
    // therefore no seal.
    sync::SyncRemoteRecord tomb;
    tomb.type = QStringLiteral("prompt");
    tomb.id = sync::SyncRecordIds::forEntity(tomb.type, QStringLiteral("P0"));
    tomb.hlc = stamp(baseMs + 500);
    tomb.keyId = QStringLiteral("k1");
    tomb.etag = QStringLiteral("e0");
    tomb.deleted = true;
    page.records.push_back(tomb);
    // An empty plaintext stands in for the tombstone, so that plains[i] still belongs to
    // records[i].
    page.plains.emplace_back();
    page.force.assign(page.records.size(), false);
    return page;
}

// Reads the fuzzer's bytes in two parts: whole four-byte edits before textAt and the text after
// it. An input of 11 bytes has textAt 8, so two edits and three bytes of text.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t textAt;
    // The next n bytes of the text part, wrapping; empty when there is none.
    QByteArray text(size_t n) {
        QByteArray out;
        const size_t tail = size - std::min(size, textAt);
        if (tail == 0) return out;
        const size_t start = textAt;
        // The cursor carries on from call to call and wraps. With three bytes of text, two calls
        // for two bytes give bytes 0 and 1, then 2 and 0.
        for (size_t k = 0; k < n; ++k) out.append(char(data[start + (cursor++ % tail)]));
        return out;
    }
    size_t cursor = 0;
};

// The low three bits of b choose the kind of JSON value and the whole byte its content. For b = 9
// that is kind 1, the integer 9 times 1,000,000,007; for b = 24 it is kind 0, a string made from
// three bytes of the input's text.
SyncJSON valueFor(uint8_t b, Input &in, const Page &page) {
    switch (b % 8) {
    case 0: return SyncJSON::string(QString::fromUtf8(in.text(b / 8)).toStdString());
    case 1: return SyncJSON::integer(std::int64_t(int8_t(b)) * 1'000'000'007LL);
    case 2: return SyncJSON::boolean(b & 8);
    case 3: return SyncJSON();
    case 4: return SyncJSON::array({SyncJSON::string("x"), SyncJSON::integer(b)});
    case 5: return SyncJSON::object({{"id", SyncJSON::string("nested")}});
    case 6: return SyncJSON::real(double(b) / 3.0);
    default: {
        const auto &other = basePlains()[b % basePlains().size()];
        return SyncJSON::string(other.entityId.toStdString());
    }
    }
}

// Applies one edit in place. Every byte value is a valid choice because op, which and the indexes
// taken from a and b are reduced modulo what they select from; n is not zero, since the page
// starts with ten records and none is removed. Apart from edits 13 and 14, which seal again, the
// clear fields and the envelope change independently of each other.
void edit(Page &page, uint8_t op, uint8_t which, uint8_t a, uint8_t b, Input &in) {
    const size_t n = page.records.size();
    auto &r = page.records[which % n];
    const auto &types = sync::SyncTypes::allCases;
    switch (op % 16) {
    // Two slots can end up with one record id, so the second is judged on the state the first has
    // left.
    case 0: r.id = page.records[a % n].id; break;
    case 1: r.id = QString::fromUtf8(in.text(b % 40)); break;
    case 2:
        // The modulus is one more than the number of types: the extra value selects a type text
        // taken from the input in place of a known one.
        r.type = a % (types.size() + 1) < types.size() ? sync::SyncTypes::wire(types[a % (types.size() + 1)])
                                                       : QString::fromUtf8(in.text(b % 12));
        break;
    case 3: {
        static const char *ids[] = {"k1", "k2", "", "K1", "k3"};
        r.keyId = a < 5 ? QString::fromLatin1(ids[a]) : QString::fromUtf8(in.text(b % 20));
        break;
    }
    case 4: r.hlc = stamp(baseMs + (qint64(int8_t(a)) << (b % 40)), b); break;
    // Read as signed, a moves the stamp forwards or back, and the shift of up to 39 bits gives
    // steps from a millisecond to years. With a = 1 and b = 10 the stamp lies 1024 ms after baseMs
    // and has counter 10.
    case 5: r.hlc = QString::fromUtf8(in.text(a % 60)); break;
    case 6: {
        // Besides small numbers the list holds values that do not fit an int, one just below its
        // minimum and the 64-bit extremes, to reach any narrowing on the way.
        static const qint64 versions[] = {0, 1, 2, -1, std::numeric_limits<qint64>::min(),
                                          qint64(std::numeric_limits<int>::min()) - 1, std::numeric_limits<qint64>::max()};
        r.schemaVersion = versions[a % 7];
        break;
    }
    case 7: r.deleted = !r.deleted; break;
    case 8: r.etag = a & 1 ? page.records[b % n].etag : QString::fromUtf8(in.text(b % 10)); break;
    case 9:
        if (r.ciphertext && !r.ciphertext->isEmpty()) {
            // Characters from the Base64 alphabet and from outside it, with padding and white
            // space. The modulus leaves out the terminating zero of the array.
            static const char chars[] = "AZaz09+/=*- \n";
            (*r.ciphertext)[(a * 256 + b) % r.ciphertext->size()] = QChar::fromLatin1(chars[b % (sizeof chars - 1)]);
        }
        break;
    case 10:
        // An odd a leaves no ciphertext at all, an even one cuts it to a length from zero up to
        // its present size; an absent and an empty envelope are different inputs.
        if (a & 1) r.ciphertext.reset();
        else if (r.ciphertext) r.ciphertext->truncate((a * 256 + b) % (r.ciphertext->size() + 1));
        break;
    case 11: r.ciphertext = QString::fromLatin1(in.text(a)); break;
    case 12:
        if (r.ciphertext) {
            QByteArray bytes = QByteArray::fromBase64(r.ciphertext->toLatin1());
            // The mask b | 1 is never zero, so the chosen byte really changes. The top bit of a
            // then also cuts the envelope short.
            if (!bytes.isEmpty()) bytes[(a * 256 + b) % bytes.size()] = char(bytes[(a * 256 + b) % bytes.size()] ^ (b | 1));
            if (a & 0x80) bytes.truncate(b % (bytes.size() + 1));
            r.ciphertext = QString::fromLatin1(bytes.toBase64());
        }
        break;
    case 13: {
        // Another plaintext under the right key and the record's clear fields.
        auto &plain = page.plains[which % n];
        // A plaintext that is no longer an object, for instance after edit 14, starts over as an
        // empty one. The top bit of b removes the key, otherwise the key gets a value made from b.
        auto parsed = SyncJSON::parse(plain);
        SyncJSON::Object object = parsed && parsed->isObject() ? parsed->asObject() : SyncJSON::Object{};
        static const char *keys[] = {"id", "threadId", "title", "content", "name", "key", "value", "createdAt",
                                     "roleRaw", "tags", "isPinned", "~wp", "unknownField", "branchId"};
        const char *key = keys[a % 14];
        if (b & 0x80) object.erase(key);
        else object.insert_or_assign(key, valueFor(b, in, page));
        // Stored back so that later edits of this slot build on it. The seal uses the clear fields
        // as they stand now, which also makes earlier changes to them valid, and a tombstone
        // sealed here gains a ciphertext.
        plain = SyncJSON::object(object).canonicalBytes();
        r.ciphertext = seal(r, plain);
        break;
    }
    case 14: {
        auto &plain = page.plains[which % n];
        // Raw bytes that need not be JSON or even UTF-8, sealed correctly, so they get past the
        // seal and reach the code that reads the plaintext.
        plain = in.text(a + 1);
        r.ciphertext = seal(r, plain);
        break;
    }
    default:
        // Changes the order in which the records are handled, or whether one is passed as forced;
        // the records themselves stay as they are.
        if (a & 1) std::swap(page.records[which % n], page.records[b % n]);
        else page.force[which % n] = !page.force[which % n];
        break;
    }
}

template <class T>
T wait(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

// In memory where the system has it: the stores sync to disk at every commit.
QString scratch() {
    const QString shm = QStringLiteral("/dev/shm");
    return QDir(shm).exists() ? QDir(shm).filePath(QStringLiteral("pellix-fuzz-XXXXXX")) : QDir::temp().filePath(QStringLiteral("pellix-fuzz-XXXXXX"));
}

// The stores used by all inputs, opened once because opening them for each input would be slow.
// The directory is declared first and so destroyed last, after the databases in it have been
// closed.
struct World {
    QTemporaryDir dir{scratch()};
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<syncstore::SwiftDataSyncGateway> gateway;
    std::shared_ptr<syncstore::SwiftDataSyncStateStore> states;
    std::unique_ptr<SQLite::Database> wiper;
    sync::SyncKeyring ring = ::ring();

    World() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")), store::pellixSchemaV11(), {});
        gateway = std::make_unique<syncstore::SwiftDataSyncGateway>(container, std::make_shared<syncstore::MemorySyncedSettings>(),
                                                                     nullptr);
        states = syncstore::SyncStoreContainer::openStore(dir.filePath(QStringLiteral("sync-state.store")));
        // A second connection to the library file, used for nothing but wiping. It waits up to
        // five seconds for a lock held by the container's own connection.
        wiper = std::make_unique<SQLite::Database>(container->path().toStdString(), SQLite::OPEN_READWRITE);
        wiper->setBusyTimeout(5000);
    }

    // Every input starts from an empty library and sync state.
    void wipe() {
        const auto &entities = container->schema().entities;
        // One transaction for all tables makes the wipe a single commit.
        SQLite::Transaction tx(*wiper);
        for (auto it = entities.rbegin(); it != entities.rend(); ++it)
            wiper->exec(QStringLiteral("DELETE FROM \"%1\"").arg((*it)->name).toStdString());
        tx.commit();
        // Rows left over would let one input decide the outcome of the next, and a finding could
        // not be repeated from its input alone. A store that cannot be cleared therefore ends the
        // run.
        if (!wait(states->clearStatesChecked()) || !wait(states->clearMetaChecked()) || !wait(states->clearConflictsChecked()))
            std::abort();
        // The settings live in memory, outside both files, so they are replaced rather than
        // deleted.
        gateway->setSettings(std::make_shared<syncstore::MemorySyncedSettings>());
    }
};

World &world() {
    static World w;
    return w;
}

// Aborting is what makes the fuzzer keep the current input; the message says which rule was
// broken.
[[noreturn]] void finding(const char *what, const QString &detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.toUtf8().constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object must exist before the world, since waiting on the coroutines runs a
    // Qt event loop. As a static built first, it is also destroyed after the world.
    static QCoreApplication app(*argc, *argv);
    (void)world();
    return 0;
}

// Wipes the stores, builds the page, edits it, hands its records one by one to a new engine and
// then checks the states left behind. Refusing a record is a normal outcome; an error from
// applyRemote, or a state that claims more than the library holds, is a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto &w = world();
    w.wipe();
    Page page = basePage();
    Input in{data, size, size - size % 4};
    // At most 64 edits (256 bytes) are applied. The text still begins after the last whole edit of
    // the input, even when edits beyond the limit are left out.
    for (size_t i = 0; i + 4 <= in.textAt && i < 4 * 64; i += 4) edit(page, data[i], data[i + 1], data[i + 2], data[i + 3], in);

    // There is no feed, as the records are handed over directly. All categories are on and the
    // clock stands one day after baseMs, later than the stamps of the unchanged page.
    syncengine::SyncEngine engine(
        nullptr, *w.states, *w.gateway, [&w] { return std::optional<sync::SyncKeyring>(w.ring); },
        [] { return QSet<sync::SyncCategory>{sync::SyncCategories::allCases.begin(), sync::SyncCategories::allCases.end()}; },
        std::make_shared<platform::TestClock>(baseMs + 86'400'000), syncengine::SyncTexts{QStringLiteral("(conflict)")},
        [](std::stop_token) -> QCoro::Task<void> { co_return; }, [] { return QStringLiteral("linux-000000000000"); });

    for (size_t i = 0; i < page.records.size(); ++i) {
        auto handled = wait(engine.applyRemote(page.records[i], w.ring, page.force[i]));
        if (!handled) finding("a record failed on healthy stores", handled.error().message);
    }
    // Fewer than four bytes hold no whole edit, so the page is the one basePage built. That run
    // checks the page itself: if it did not apply, edited pages would be refused for reasons
    // unrelated to their edits.
    const bool unedited = in.textAt == 0;
    for (const auto &r : page.records) {
        auto state = wait(w.states->stateChecked(r.id));
        if (!state) finding("the state store failed", state.error().message);
        if (unedited) {
            // The page as the server holds it applies: only the early message waits for its chat.
            using Status = syncstore::SyncRecordState::Status;
            const bool early = r.id == sync::SyncRecordIds::forEntity(QStringLiteral("message"), QStringLiteral("M2"));
            // The tombstone must have left a deleted state, the early message a parked one, and
            // the remaining records must be applied with status ok.
            const bool fine = *state && (r.deleted ? (*state)->deleted
                                                   : early ? (*state)->status == Status::parked
                                                           : (*state)->status == Status::ok && (*state)->applied);
            if (!fine)
                finding("the unchanged page did not apply",
                        r.type + QLatin1Char(' ') + r.id +
                            (*state ? QLatin1Char(' ') + syncstore::SyncRecordState::rawValue((*state)->status) + QLatin1Char(' ') + (*state)->lastError.value_or(QString()) : QString()));
        }
        if (!*state) continue;  // ignored
        const auto &st = **state;
        if (st.status != syncstore::SyncRecordState::Status::ok || !st.applied || st.deleted || !st.entityId ||
            st.pendingOp != syncstore::SyncRecordState::Op::none)
            continue;  // stored with a status, kept unapplied, or deleted
        const auto type = sync::SyncTypes::fromRawValue(st.type);
        if (!type) finding("an applied state of no known type", st.type);
        if (*type == SyncType::setting) continue;
        auto local = wait(w.gateway->readChecked(*type, *st.entityId));
        if (!local) finding("the library failed", local.error().message);
        // The rule that matters most here: a live state marked ok and applied with nothing pending
        // stands for an entity in the library. Without the entity, the state would describe
        // something this device does not have.
        if (!*local) finding("a state says applied but the library lacks", st.type + QLatin1Char(' ') + *st.entityId);
    }
    return 0;
}
