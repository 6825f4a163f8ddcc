// scanLocal() over 500 chats of 100 unchanged messages each, already synced, beside its anchor in
// turns in the same run: the same thread and message pages read through the gateway, each row
// hashed, in a plain loop (goal: within 1.5x). Nothing is pending, so the scan writes nothing.
// A fresh device pulling and applying 2,000 sealed prompts, served from memory in pages of 200,
// beside the same work in its fastest form (goal: within 4x): the record key derived once a page,
// each envelope opened with libsodium itself (Base64, XChaCha20-Poly1305) and parsed with
// simdjson, and the rows the pull leaves in the library and the sync state inserted with
// prepared statements, one transaction a file.
// The push of the same 2,000 prompts from a device of their own beside its fastest form (goal:
// within 4x): the pending states read, the prompts read with a step loop, made JSON, hashed,
// sealed with libsodium under their stamps with the key derived once, the PUT bodies written,
// and the state rows updated to written in one transaction.
#include "platform/clock.h"
#include "support/benchchats.h"
#include "support/benchreport.h"
#include "support/memorysyncfeed.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/savedprompt.h"
#include "sync/syncrecordcodec.h"
#include "syncengine/syncengine.h"
#include "syncstore/swiftdatasyncgateway.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncedsettings.h"
#include "syncstore/synclocalrow.h"
#include "syncstore/syncstorecontainer.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <simdjson.h>
#include <sodium.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <numeric>

#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::syncstore;

namespace {

template <class T>
T wait(QCoro::Task<T> &&task) {
    return QCoro::waitFor(std::move(task));
}

// A device on files of its own: its library (filled first when asked), its sync state and its
// engine, syncing one category.
struct Device {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<SwiftDataSyncGateway> gateway;
    std::shared_ptr<SwiftDataSyncStateStore> states;
    std::unique_ptr<syncengine::SyncEngine> engine;

    Device(std::shared_ptr<sync::SyncAPI> api, std::optional<sync::SyncKeyring> keys, sync::SyncCategory category,
           const std::function<void(store::ModelContainer &)> &fill = {}) {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        if (fill) fill(*container);
        gateway = std::make_unique<SwiftDataSyncGateway>(container, std::make_shared<MemorySyncedSettings>(), nullptr);
        states = SyncStoreContainer::openStore(dir.filePath(QStringLiteral("sync-state.store")));
        engine = std::make_unique<syncengine::SyncEngine>(
            std::move(api), *states, *gateway, [keys] { return keys; },
            [category] { return QSet<sync::SyncCategory>{category}; }, std::make_shared<platform::SystemClock>(),
            syncengine::SyncTexts{QStringLiteral("(conflict)")}, [](std::stop_token) -> QCoro::Task<void> { co_return; },
            [] { return QStringLiteral("linux-000000000000"); });
    }
};

// 500 chats of 100 messages. One scan notes everything; marking it synced leaves every later scan
// with nothing to do.
Device &chatsDevice() {
    static Device d(nullptr, std::nullopt, sync::SyncCategory::chats,
                    [](store::ModelContainer &c) { bench::addChats(c, 500, 100); });
    static const bool synced = [] {
        (void)wait(d.engine->scanLocal());
        auto pending = wait(d.states->pending());
        for (auto &s : pending) {
            s.etag = QStringLiteral("e1");
            s.syncedHash = s.pendingHash;
            s.pendingOp = SyncRecordState::Op::none;
            s.pendingHlc.reset();
            s.pendingHash.reset();
        }
        wait(d.states->upsert(std::move(pending)));
        return true;
    }();
    (void)synced;
    return d;
}


// The anchor: the same pages through the gateway, each row hashed with its tree fields, as the
// scan must, with the states of each type read once. Gives the rows hashed.
size_t gatewayPagesHashed(Device &d) {
    size_t hashed = 0;
    for (const auto type : {sync::SyncType::thread, sync::SyncType::message}) {
        auto states = wait(d.states->states(sync::SyncTypes::wire(type)));
        benchmark::DoNotOptimize(states);
        QHash<QString, SyncTreeBoundary::ChatContext> contexts;
        for (int offset = 0;;) {
            auto page = wait(d.gateway->pageChecked(type, offset, 200));
            if (!page) break;
            for (const auto &row : page->rows) {
                SyncRow fields = row.row;
                if (type == sync::SyncType::message && row.parentEntityId) {
                    if (!contexts.contains(*row.parentEntityId))
                        contexts.insert(*row.parentEntityId,
                                        SyncTreeBoundary::chatContext(wait(d.gateway->treeRows(*row.parentEntityId))));
                    const auto &c = contexts[*row.parentEntityId];
                    for (auto &[k, v] : SyncTreeBoundary::outgoingPointers(row, std::nullopt, c.branched, &c.links))
                        fields.insert_or_assign(k, v);
                }
                benchmark::DoNotOptimize(syncengine::SyncEngine::rowHash(fields));
                ++hashed;
            }
            if (page->end) break;
            offset = page->next;
        }
    }
    return hashed;
}

// scanLocal() beside the anchor, in turns, which goes first alternating so a passing load falls on
// both.
void BM_ScanLocalUnchangedBesideGatewayPagesHashed(benchmark::State &st) {
    auto &d = chatsDevice();
    std::vector<double> ours, theirs;
    for (auto _ : st) {
        bool scannedAll = true;
        size_t hashed = 0;
        const auto scan = [&] {
            QElapsedTimer t;
            t.start();
            scannedAll = bool(wait(d.engine->scanLocal()));
            ours.push_back(double(t.nsecsElapsed()) * 1e-9);
        };
        const auto anchor = [&] {
            QElapsedTimer t;
            t.start();
            hashed = gatewayPagesHashed(d);
            theirs.push_back(double(t.nsecsElapsed()) * 1e-9);
        };
        if (ours.size() % 2 == 0) {
            scan();
            anchor();
        } else {
            anchor();
            scan();
        }
        if (!scannedAll) return st.SkipWithError("the scan failed");
        if (hashed != 500 * 101) return st.SkipWithError("the anchor did not hash every row");
        st.SetIterationTime(ours.back());
    }
    if (wait(d.states->pendingCount()) != 0) return st.SkipWithError("the scan found changes");
    bench::report(st, "scan of 500 unchanged chats (goal 1.5x)", "scanLocal", ours, "gateway pages hashed", theirs);
}

}  // namespace

const sync::SyncKeyring &ring() {
    static const sync::SyncKeyring r = sync::SyncKeyring::create(QByteArray(32, 'k'));
    return r;
}

// 2,000 sealed prompts as the feed lists them.
const std::vector<sync::SyncRemoteRecord> &records() {
    static const auto made = [] {
        std::vector<sync::SyncRemoteRecord> out;
        for (int i = 0; i < 2000; ++i) {
            sync::SyncRemoteRecord r;
            r.type = QStringLiteral("prompt");
            const QString id = QStringLiteral("P%1").arg(i);
            r.id = sync::SyncRecordIds::forEntity(r.type, id);
            r.hlc = sync::Hlc{1'700'000'000'000 + i, 0, QStringLiteral("linux-111111111111")}.encode();
            r.keyId = QStringLiteral("k1");
            r.etag = QStringLiteral("e%1").arg(i);
            const QByteArray plain = text::SyncJSON::object({{"id", text::SyncJSON::string(id.toStdString())},
                                                             {"title", text::SyncJSON::string("Plan")},
                                                             {"content", text::SyncJSON::string(std::string(300, 'x'))}})
                                         .canonicalBytes();
            r.ciphertext = *sync::SyncRecordCodec::sealToBase64(*ring().recordKey(r.keyId), r.id, r.type, 1, r.keyId, r.hlc, plain);
            out.push_back(std::move(r));
        }
        return out;
    }();
    return made;
}

// The feed from memory, in the engine's pages: the server's part is left out of both sides.
std::shared_ptr<test::MemorySyncFeed> feed() {
    static const auto f = [] {
        auto made = std::make_shared<test::MemorySyncFeed>();
        made->pages = test::MemorySyncFeed::paged(records(), syncengine::SyncEngine::pageLimit);
        return made;
    }();
    return f;
}

// The pull alone: making the device before it, and closing its files and removing them after it,
// are left out of the time.
void BM_FreshDevicePull(benchmark::State &st) {
    const auto served = feed();
    for (auto _ : st) {
        st.PauseTiming();
        auto device = std::make_unique<Device>(served, ring(), sync::SyncCategory::agents);
        st.ResumeTiming();
        auto pulled = wait(device->engine->pull(ring()));
        st.PauseTiming();
        if (!pulled || *pulled != 2000) st.SkipWithError("the pull failed");
        device.reset();
        st.ResumeTiming();
    }
}

// The rows a pull leaves: per file, each table it adds rows to, with its columns (pk left out)
// and how many rows it adds per record. Taken once from a real pull onto a fresh device.
struct PulledTable {
    QString file;
    QString name;
    std::vector<std::pair<QString, QString>> columns;  // name, declared type
    qint64 added = 0;
};

std::map<QString, qint64> rowCounts(const QString &path) {
    std::map<QString, qint64> out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *tables = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1, &tables, nullptr);
    while (sqlite3_step(tables) == SQLITE_ROW) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(tables, 0)));
        sqlite3_stmt *count = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM \"" + name.toUtf8() + "\"").constData(), -1, &count, nullptr) == SQLITE_OK
            && sqlite3_step(count) == SQLITE_ROW)
            out[name] = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }
    sqlite3_finalize(tables);
    sqlite3_close(db);
    return out;
}

const std::vector<PulledTable> &pulledTables() {
    static const auto made = [] {
        std::vector<PulledTable> out;
        Device device(feed(), ring(), sync::SyncCategory::agents);
        const QStringList files = {device.dir.filePath(QStringLiteral("default.store")),
                                   device.dir.filePath(QStringLiteral("sync-state.store"))};
        std::vector<std::map<QString, qint64>> before;
        for (const QString &f : files) before.push_back(rowCounts(f));
        if (auto pulled = wait(device.engine->pull(ring())); !pulled || *pulled != 2000) std::abort();
        for (size_t i = 0; i < size_t(files.size()); ++i) {
            for (const auto &[name, count] : rowCounts(files[qsizetype(i)])) {
                const qint64 added = count - (before[i].count(name) ? before[i].at(name) : 0);
                if (added <= 0) continue;
                PulledTable t{QFileInfo(files[qsizetype(i)]).fileName(), name, {}, added};
                sqlite3 *db = nullptr;
                sqlite3_open_v2(files[qsizetype(i)].toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
                sqlite3_stmt *info = nullptr;
                sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + name.toUtf8() + "\")").constData(), -1, &info, nullptr);
                while (sqlite3_step(info) == SQLITE_ROW) {
                    const QString column = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info, 1)));
                    if (column == u"pk" && sqlite3_column_int(info, 5) > 0) continue;
                    t.columns.emplace_back(column, QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info, 2))));
                }
                sqlite3_finalize(info);
                sqlite3_close(db);
                out.push_back(std::move(t));
            }
        }
        return out;
    }();
    return made;
}

// The anchors' envelopes, with libsodium itself rather than the product's codec: a version byte,
// the 24-byte nonce and XChaCha20-Poly1305 over the record's routing fields, in Base64.
QByteArray recordAD(const QString &id, const QString &type, const QString &keyId, const QString &hlc) {
    return "pellix-sync-record-v1|" + id.toUtf8() + '|' + type.toUtf8() + "|1|" + keyId.toUtf8() + '|' + hlc.toUtf8();
}

std::optional<QByteArray> sodiumOpen(const QByteArray &key, const QString &id, const QString &type, const QString &keyId,
                                     const QString &hlc, const QString &base64) {
    const QByteArray text = base64.toLatin1();
    QByteArray envelope(text.size(), Qt::Uninitialized);
    size_t length = 0;
    const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(envelope.data()), size_t(envelope.size()), text.constData(), size_t(text.size()),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < 1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES || envelope[0] != 1)
        return std::nullopt;
    const QByteArray ad = recordAD(id, type, keyId, hlc);
    const size_t sealed = length - 1 - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    QByteArray plain(qsizetype(sealed), Qt::Uninitialized);
    unsigned long long plainLength = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(plain.data()), &plainLength, nullptr,
                                                   u(envelope) + 1 + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, sealed, u(ad),
                                                   size_t(ad.size()), u(envelope) + 1, u(key)) != 0)
        return std::nullopt;
    plain.truncate(qsizetype(plainLength));
    return plain;
}

QString sodiumSeal(const QByteArray &key, const QString &id, const QString &type, const QString &keyId, const QString &hlc,
                   const QByteArray &plain) {
    constexpr size_t nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    QByteArray envelope(qsizetype(1 + nonce + size_t(plain.size()) + crypto_aead_xchacha20poly1305_ietf_ABYTES), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(envelope.data());
    out[0] = 1;
    randombytes_buf(out + 1, nonce);
    const QByteArray ad = recordAD(id, type, keyId, hlc);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + 1 + nonce, &length, reinterpret_cast<const unsigned char *>(plain.constData()),
                                               size_t(plain.size()), reinterpret_cast<const unsigned char *>(ad.constData()),
                                               size_t(ad.size()), nullptr, out + 1, reinterpret_cast<const unsigned char *>(key.constData()));
    QByteArray text(qsizetype(sodium_base64_ENCODED_LEN(envelope.size(), sodium_base64_VARIANT_ORIGINAL)), Qt::Uninitialized);
    sodium_bin2base64(text.data(), size_t(text.size()), out, size_t(envelope.size()), sodium_base64_VARIANT_ORIGINAL);
    return QString::fromLatin1(text.constData());
}

// The anchor: the same records opened, parsed and inserted in the fastest ordinary form, into the
// files of a fresh device made before the clock starts (as the pull's is).
double fastestPull() {
    Device device(nullptr, std::nullopt, sync::SyncCategory::agents);
    device.engine.reset();
    device.states.reset();
    device.gateway.reset();
    device.container.reset();
    const auto &tables = pulledTables();
    QElapsedTimer timer;
    timer.start();
    std::map<QString, sqlite3 *> dbs;
    struct Insert {
        const PulledTable *table;
        sqlite3_stmt *statement;
    };
    std::vector<Insert> inserts;
    for (const auto &t : tables) {
        sqlite3 *&db = dbs[t.file];
        if (!db) {
            sqlite3_open(device.dir.filePath(t.file).toUtf8().constData(), &db);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
        QByteArray sql = "INSERT INTO \"" + t.name.toUtf8() + "\" (";
        QByteArray marks;
        for (const auto &[column, type] : t.columns) {
            sql += (marks.isEmpty() ? "\"" : ", \"") + column.toUtf8() + '"';
            marks += marks.isEmpty() ? "?" : ", ?";
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
        inserts.push_back({&t, statement});
    }
    simdjson::ondemand::parser parser;
    const auto &all = records();
    qint64 row = 0;
    for (size_t from = 0; from < all.size(); from += syncengine::SyncEngine::pageLimit) {
        const QByteArray key = *ring().recordKey(all[from].keyId);  // once a page, as the pull does
        for (size_t i = from; i < all.size() && i < from + syncengine::SyncEngine::pageLimit; ++i, ++row) {
            const auto &r = all[i];
            const auto plain = sodiumOpen(key, r.id, r.type, r.keyId, r.hlc, *r.ciphertext);
            if (!plain) std::abort();
            simdjson::padded_string padded(plain->constData(), size_t(plain->size()));
            auto doc = parser.iterate(padded);
            std::map<std::string, std::string> fields;
            for (auto field : doc.get_object()) {
                std::string_view value;
                if (field.value().get_string().get(value) == simdjson::SUCCESS)
                    fields.emplace(std::string(field.unescaped_key().value()), std::string(value));
            }
            const QByteArray id = r.id.toUtf8();
            for (const auto &[table, statement] : inserts) {
                for (qint64 copy = 0; copy < table->added / qint64(all.size()); ++copy) {
                    int at = 1;
                    for (const auto &[column, type] : table->columns) {
                        const auto found = fields.find(column.toStdString());
                        if (found != fields.end()) {
                            sqlite3_bind_text(statement, at, found->second.data(), int(found->second.size()), SQLITE_STATIC);
                        } else if (type == u"INTEGER") {
                            sqlite3_bind_int64(statement, at, row);
                        } else if (type == u"REAL") {
                            sqlite3_bind_double(statement, at, double(row));
                        } else {
                            sqlite3_bind_text(statement, at, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                        }
                        ++at;
                    }
                    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
                    sqlite3_reset(statement);
                }
            }
        }
    }
    for (const auto &i : inserts) sqlite3_finalize(i.statement);
    for (auto &[file, db] : dbs) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

double productPull() {
    auto device = std::make_unique<Device>(feed(), ring(), sync::SyncCategory::agents);
    QElapsedTimer timer;
    timer.start();
    auto pulled = wait(device->engine->pull(ring()));
    const double s = double(timer.nsecsElapsed()) / 1e9;
    if (!pulled || *pulled != 2000) return -1;
    return s;
}

// The pull and its anchor interleaved, each iteration one of each; prints both and their ratio.
void BM_PullBesideFastestForm(benchmark::State &st) {
    for (const auto &t : pulledTables())
        std::printf("the pull adds %lld rows to %s in %s\n", static_cast<long long>(t.added), qPrintable(t.name),
                    qPrintable(t.file));
    std::vector<double> ours, theirs;
    for (auto _ : st) {
        const double a = productPull();
        if (a < 0) return st.SkipWithError("the pull failed");
        const double b = fastestPull();
        ours.push_back(a);
        theirs.push_back(b);
        st.SetIterationTime(a);
    }
    bench::report(st, "fresh device pull of 2,000 records (goal 4x)", "pull", ours, "fastest form", theirs);
}

// A server that takes every write: each PUT body as the transport would write it is kept, and the
// record comes back with a fresh etag.
struct MemoryPushTarget final : sync::SyncAPI {
    std::vector<QByteArray> bodies;
    std::vector<QString> ids;
    QCoro::Task<sync::SyncChangesPage> changes(std::optional<QString>, int, bool, std::stop_token) override { co_return {}; }
    QCoro::Task<std::optional<sync::SyncRemoteRecord>> getRecord(QString, std::stop_token) override { co_return std::nullopt; }
    QCoro::Task<sync::SyncPutResult> putRecord(QString id, sync::SyncRecordWrite write, std::optional<QString>, bool,
                                               std::stop_token) override {
        bodies.push_back(write.json().canonicalBytes());
        ids.push_back(id);
        sync::SyncPutResult put;
        put.record.id = id;
        put.record.type = write.type;
        put.record.hlc = write.hlc;
        put.record.keyId = write.keyId;
        put.record.version = 1;
        put.record.etag = QStringLiteral("e%1").arg(bodies.size());
        put.created = true;
        co_return put;
    }
    QCoro::Task<sync::SyncRemoteRecord> deleteRecord(QString, QString, std::optional<QString>, std::optional<QString>,
                                                     std::stop_token) override {
        throw std::logic_error("no deletes here");
    }
    QCoro::Task<std::optional<sync::SyncKeyBundleRecord>> getKeyBundle(std::stop_token) override { co_return std::nullopt; }
    QCoro::Task<sync::SyncKeyBundleRecord> putKeyBundle(QString, QString, std::optional<QString>, std::stop_token) override {
        throw std::logic_error("no key bundle here");
    }
    QCoro::Task<void> deleteAllSynced(bool, std::stop_token) override { co_return; }
    QCoro::Task<account::PlusAccount> account(std::stop_token) override { throw std::logic_error("not here"); }
};

// A device with 2,000 prompts of its own, scanned, so that all of them wait to be pushed.
std::unique_ptr<Device> promptsDevice(std::shared_ptr<sync::SyncAPI> api) {
    auto device = std::make_unique<Device>(std::move(api), ring(), sync::SyncCategory::agents, [](store::ModelContainer &c) {
        auto ctx = std::move(*c.makeContext());
        const auto start = store::fromMicroseconds(1'700'000'000'000'000);  // the same on every device
        for (int i = 0; i < 2000; ++i)
            ctx->insert(store::SavedPrompt::make(QStringLiteral("P%1").arg(i), QStringLiteral("Plan"),
                                                             QString(300, u'x'), QStringList{}, QString(), qint64(0), std::nullopt,
                                                             start + std::chrono::milliseconds(i)));
        (void)ctx->save();
    });
    if (!wait(device->engine->scanLocal())) std::abort();
    return device;
}

QByteArray jsonString(const QString &text) {
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') out += '\\';
        if (uchar(c) < 0x20) {
            out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            continue;
        }
        out += c;
    }
    return out + '"';
}

// The anchor: the same work in its fastest form, on connections opened before the clock starts
// (as the product's are): the pending states read in push order, the prompts read with a bare
// step loop, each made the JSON object the product sends, hashed (the state keeps the hash of
// what was sent), sealed under its pending stamp with the record key derived once, its PUT body
// written, and each state row updated to written, all in one transaction.
double fastestPush(Device &device, std::vector<QByteArray> &bodies, const QString &watched, QByteArray &watchedPlain) {
    const QString keyId = ring().current();
    sqlite3 *library = nullptr, *states = nullptr;
    sqlite3_open_v2(device.dir.filePath(QStringLiteral("default.store")).toUtf8().constData(), &library, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_open(device.dir.filePath(QStringLiteral("sync-state.store")).toUtf8().constData(), &states);
    QElapsedTimer timer;
    timer.start();
    struct Pending {
        qint64 pk;
        QString recordId;
        QString hlc;
    };
    QHash<QString, Pending> byEntity;
    sqlite3_stmt *pending = nullptr;
    sqlite3_prepare_v2(states,
                       "SELECT pk, recordId, entityId, pendingHlc FROM SyncRecordStateEntity WHERE pendingOp <> 'none' "
                       "ORDER BY updatedAt",
                       -1, &pending, nullptr);
    auto text = [](sqlite3_stmt *q, int c) { return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, c))); };
    while (sqlite3_step(pending) == SQLITE_ROW)
        byEntity.insert(text(pending, 2), Pending{sqlite3_column_int64(pending, 0), text(pending, 1), text(pending, 3)});
    sqlite3_finalize(pending);
    sqlite3_stmt *write = nullptr;
    if (sqlite3_prepare_v2(states,
                           "UPDATE SyncRecordStateEntity SET etag = ?, hlc = ?, keyId = ?, deleted = 0, syncedHash = ?, "
                           "pendingOp = 'none', pendingHlc = NULL, pendingHash = NULL, parkedPlaintext = NULL, status = 'ok', "
                           "lastError = NULL, attempts = 0, updatedAt = ? WHERE pk = ?",
                           -1, &write, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_exec(states, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *read = nullptr;
    sqlite3_prepare_v2(library, "SELECT id, title, content, tags, category, createdAt FROM SavedPrompt",
                       -1, &read, nullptr);
    const QByteArray key = *ring().recordKey(keyId);
    const qint64 at = QDateTime::currentMSecsSinceEpoch();
    qint64 row = 0;
    while (sqlite3_step(read) == SQLITE_ROW) {
        const QString id = text(read, 0);
        const auto found = byEntity.constFind(id);
        if (found == byEntity.constEnd()) continue;
        ++row;
        // The synced members in canonical order; the stored time is in microseconds, the wire's in ms.
        const QByteArray plain = "{\"category\":" + jsonString(text(read, 4)) + ",\"content\":" + jsonString(text(read, 2))
            + ",\"createdAt\":" + QByteArray::number(sqlite3_column_int64(read, 5) / 1000) + ",\"id\":" + jsonString(id)
            + ",\"tags\":" + QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(read, 3))) + ",\"title\":"
            + jsonString(text(read, 1)) + "}";
        if (found->recordId == watched) watchedPlain = plain;
        const QByteArray hash = QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex();
        const auto sealed = sodiumSeal(key, found->recordId, QStringLiteral("prompt"), keyId, found->hlc, plain);
        bodies.push_back("{\"ciphertext\":" + jsonString(sealed) + ",\"hlc\":" + jsonString(found->hlc) + ",\"keyId\":"
                         + jsonString(keyId) + ",\"schemaVersion\":1,\"type\":\"prompt\"}");
        const QByteArray etag = "e" + QByteArray::number(row), hlc = found->hlc.toUtf8(), kid = keyId.toUtf8();
        sqlite3_bind_text(write, 1, etag.constData(), int(etag.size()), SQLITE_STATIC);
        sqlite3_bind_text(write, 2, hlc.constData(), int(hlc.size()), SQLITE_STATIC);
        sqlite3_bind_text(write, 3, kid.constData(), int(kid.size()), SQLITE_STATIC);
        sqlite3_bind_text(write, 4, hash.constData(), int(hash.size()), SQLITE_STATIC);
        sqlite3_bind_int64(write, 5, at);
        sqlite3_bind_int64(write, 6, found->pk);
        if (sqlite3_step(write) != SQLITE_DONE || sqlite3_changes(states) != 1) std::abort();
        sqlite3_reset(write);
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_exec(states, "COMMIT", nullptr, nullptr, nullptr);
    const double s = double(timer.nsecsElapsed()) / 1e9;
    sqlite3_close(states);
    sqlite3_close(library);
    return row == 2000 ? s : -1;
}

// What the product sent for a record, opened again: the anchor must send the same plaintext.
QByteArray openedBody(const QString &recordId, const QByteArray &body) {
    const auto parsed = text::SyncJSON::parse(body);
    if (!parsed || !parsed->isObject()) return {};
    const auto &o = parsed->asObject();
    const auto hlc = syncstore::SyncRowRead::string("hlc", o), keyId = syncstore::SyncRowRead::string("keyId", o),
               sealed = syncstore::SyncRowRead::string("ciphertext", o);
    if (!hlc || !keyId || !sealed || !ring().recordKey(*keyId)) return {};
    const auto plain =
        sync::SyncRecordCodec::openBase64(*ring().recordKey(*keyId), recordId, QStringLiteral("prompt"), 1, *keyId, *hlc, *sealed);
    return plain ? *plain : QByteArray();
}

// The push of 2,000 prompts (passes until none is left) beside its anchor, each on a device made
// and scanned before the clock starts, interleaved. Both must send the same plaintexts and leave
// nothing pending.
void BM_PushBesideFastestForm(benchmark::State &st) {
    std::vector<double> ours, theirs;
    for (auto _ : st) {
        auto target = std::make_shared<MemoryPushTarget>();
        auto device = promptsDevice(target);
        QElapsedTimer timer;
        timer.start();
        for (int pass = 0; pass < 100 && target->bodies.size() < 2000; ++pass)
            if (!wait(device->engine->push(ring()))) return st.SkipWithError("the push failed");
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (target->bodies.size() != 2000 || wait(device->states->pendingCount()) != 0)
            return st.SkipWithError("the push left prompts behind");
        const qint64 written = std::accumulate(target->bodies.begin(), target->bodies.end(), qint64(0),
                                               [](qint64 n, const QByteArray &b) { return n + b.size(); });
        const QByteArray sentFirst = openedBody(target->ids.front(), target->bodies.front());
        device.reset();
        auto fresh = promptsDevice(nullptr);
        std::vector<QByteArray> bodies;
        QByteArray anchorFirst;
        const double anchor = fastestPush(*fresh, bodies, target->ids.front(), anchorFirst);
        if (anchor < 0) return st.SkipWithError("the anchor did not read every prompt");
        if (wait(fresh->states->pendingCount()) != 0) return st.SkipWithError("the anchor left states pending");
        if (sentFirst.isEmpty() || sentFirst != anchorFirst) return st.SkipWithError("the anchor sends other plaintexts");
        theirs.push_back(anchor);
        st.SetIterationTime(ours.back());
        const qint64 anchorWritten = std::accumulate(bodies.begin(), bodies.end(), qint64(0),
                                                     [](qint64 n, const QByteArray &b) { return n + b.size(); });
        st.counters["body_bytes"] = double(written);
        st.counters["anchor_body_bytes"] = double(anchorWritten);
    }
    bench::report(st, "push of 2,000 prompts (goal 4x)", "push", ours, "fastest form", theirs);
}

BENCHMARK(BM_FreshDevicePull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PullBesideFastestForm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_PushBesideFastestForm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_ScanLocalUnchangedBesideGatewayPagesHashed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);
