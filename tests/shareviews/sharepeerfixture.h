/*
 * Holds the test world of the share screens: hand-built review results, a Device that ties a
 * key-value store, registry and service together, and two gtest fixtures on top. A call goes from
 * a model or screen into the Device's ShareService, through ShareAPIClient and its transport, to
 * the peer that the base fixture provides. ShareModels::SetUp must therefore run the base SetUp
 * first and switch sharing on at the peer before it builds `here`. SharePackImport adds a store
 * file and one pack share already created through `here`. The clock and signedInUid are shared
 * state, and the service reads signedInUid anew on every call.
 */
#pragma once

// Share screens over a real share service: the reference account server's shares module and,
// for imports, a real store file.
#include "../account/accountfixture.h"
#include "share/sharedocument.h"
#include "share/shareservice.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "shareviews/shareopenmodel.h"
#include "shareviews/sharepackimportmodel.h"

#include <QTemporaryDir>

#include <sqlite3.h>

namespace pellix::shareviews::peertest {

using namespace pellix::account;
using namespace pellix::share;

inline const QString host = u"share.example.test"_qs;

// Only the title varies, and no review runs over it: the findings stay at their defaults, so the
// service gets the document exactly as built here.
inline ShareReviewResult transcript(const QString &title) {
    ShareReviewResult r;
    r.document.kind = ShareKind::transcript;
    r.document.title = title;
    r.document.createdAt = u"2026-01-02T03:04:05Z"_qs;
    r.document.messages = {ShareMessage{u"user"_qs, std::nullopt, u"Hello"_qs, false},
                           ShareMessage{u"assistant"_qs, std::nullopt, u"Hi"_qs, false}};
    return r;
}

inline SharePackAgent packAgent(const QString &name, std::optional<ShareModelSuggestion> suggestion) {
    SharePackAgent a;
    a.name = name;
    a.systemPrompt = u"You help."_qs;
    a.avatarSystemImage = u"star.fill"_qs;
    a.themeColorHex = u"#FF8800"_qs;
    a.modelSuggestion = std::move(suggestion);
    a.suggestedTools = {u"web_search"_qs};
    return a;
}

// The two agents suggest different providers, so a test can tell a suggestion that is ready from
// one that is not. With one persona and a team, each part of a pack is present.
inline ShareReviewResult packShare() {
    ShareReviewResult r;
    r.document.kind = ShareKind::agentPack;
    r.document.title = u"Team"_qs;
    r.document.createdAt = u"2026-01-02T03:04:05Z"_qs;
    SharePack pack;
    pack.name = u"Team"_qs;
    pack.agents = {packAgent(u"Writer"_qs, ShareModelSuggestion{u"anthropic"_qs, u"claude-x"_qs}),
                   packAgent(u"Critic"_qs, ShareModelSuggestion{u"gemini"_qs, u"gem-1"_qs})};
    pack.personas = {SharePackPersona{u"Kind"_qs, u"Be kind."_qs, u"heart"_qs, u"#00FF00"_qs}};
    pack.team = SharePackTeam{u"Write a story"_qs, 4};
    r.document.pack = pack;
    return r;
}

// One device of the account: its own registry and pending store over its own key-value store.
struct Device {
    // The default gives every Device an empty store of its own, which is how a test gets a link
    // that `here` has no record of. Pass an existing kv to put a second Device over the same
    // records.
    Device(std::shared_ptr<ShareAPI> api, std::shared_ptr<const PlusClock> clock, std::function<std::optional<QString>()> uid,
           const QString &folder, std::shared_ptr<MemoryPlusStore> kv = std::make_shared<MemoryPlusStore>()) {
        // The parameter hides the member, so `this->` is needed; without it the member would stay
        // null. The lines below use the parameter.
        this->kv = kv;
        registry = std::make_shared<ShareRegistry>(kv, clock);
        service = std::make_shared<ShareService>(
            std::move(api), registry, std::make_shared<PendingShareStore>(kv, folder),
            ShareGate{[] { return true; }, [] { return std::optional<bool>(true); }, [uid] { return uid().has_value(); },
                      [] { return PlusClientSupport::implemented(); }},
            []() -> QCoro::Task<void> { co_return; }, uid, clock, ShareRandom::system(), ShareLinks(host));
    }
    std::shared_ptr<MemoryPlusStore> kv;
    std::shared_ptr<ShareRegistry> registry;
    std::shared_ptr<ShareService> service;
};

class ShareModels : public test::AccountPeerTest {
protected:
    // ASSERT_TRUE only leaves this function. The flag and the host must be set before any create.
    // The server's shareHost and the ShareLinks in Device get the same host, so both sides agree
    // on link addresses.
    void SetUp() override {
        AccountPeerTest::SetUp();
        ASSERT_TRUE(peer.control(u"config"_qs, {{"account", {{"flags", {{"sharesEnabled", true}}}}},
                                                {"shares", {{"shareHost", host.toStdString()}}}}));
        // The lambda reads the member at call time, so a test can sign out or switch user by
        // assigning signedInUid, without building a new Device.
        signedInUid = uid;
        here = std::make_unique<Device>(client(), clock, [this] { return signedInUid; }, dir.path() + u"/here"_qs);
    }
    // Over the fixture's connections, or over new ones: curl sends a request again when a reused
    // connection drops, which would turn a dropped create into a replayed one.
    std::shared_ptr<ShareAPIClient> client(bool freshConnections = false) {
        auto own = freshConnections ? std::make_shared<account::URLSessionPlusTransport>(30, std::make_shared<network::CurlTransport>())
                                    : transport;
        // The factory hands out the same transport on every call, so even with freshConnections
        // one client keeps a single transport of its own.
        auto factory = [own] { return std::static_pointer_cast<PlusHTTPTransport>(own); };
        // The last two arguments make retries repeatable and fast: the delay is half its bound
        // instead of random, and the wait returns true at once without sleeping.
        return std::make_shared<ShareAPIClient>(
            PlusEndpoint(peer.baseUrl(), false), tokens, std::move(factory), ShareAPIClient::hostRetryPolicy(),
            QString::fromLatin1(ShareAPIClient::hostClientTag), [](double bound) { return bound / 2; },
            [](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<bool> { co_return true; });
    }
    // Creates with an expiry of 7 days, which the expiry texts in the screen tests rely on. It
    // uses EXPECT because ASSERT needs a void function, so after a failure the caller still gets
    // the outcome.
    ShareCreateOutcome create(ShareService &service, ShareReviewResult r) {
        const auto made = test::await(service.create(std::move(r), 7));
        EXPECT_EQ(made.kind, ShareCreateOutcome::Kind::created);
        return made;
    }
    void setStatus(const QString &id, const char *status) {
        ASSERT_TRUE(peer.control(u"shares/"_qs + id + u"/status"_qs, {{"status", status}}));
    }
    // The code is pasted into the JSON unescaped, so it must hold no quotes or backslashes. For
    // example, `share_limit_reached` gives {"error":{"code":"share_limit_reached","message":"m"}}
    // for the next `count` calls of the route.
    void fail(const std::string &route, int status, const std::string &code, int count = 1) {
        fault({{"route", route}, {"status", status}, {"count", count},
               {"body", R"({"error":{"code":")" + code + R"(","message":"m"}})"}});
    }
    static std::optional<ShareStatus> statusOf(const ShareManageModel &m, const QString &id) {
        for (const auto &row : m.rows())
            if (row.summary.id == id) return row.summary.status;
        return std::nullopt;
    }

    QTemporaryDir dir;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::optional<QString> signedInUid;
    // Declared last so that it is destroyed first, while the folder and the clock it uses still
    // exist.
    std::unique_ptr<Device> here;
};

// The pack import over a real store file.
class SharePackImport : public ShareModels {
protected:
    void SetUp() override {
        ShareModels::SetUp();
        path = dir.filePath(u"default.store"_qs);
        auto c = store::ModelContainer::open(path);
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        made = create(*here->service, packShare());
    }
    // Every call opens the link through a new model, so a test can open it again after an import.
    // The result is returned by value because that model ends with the call.
    ShareOpenResult opened() {
        ShareOpenModel open(here->service, made.link);
        test::await(open.open());
        EXPECT_EQ(open.state().result->which, ShareOpenResult::Case::pack);
        return *open.state().result;
    }
    // The predicate is true only for strings in `ready`; the default empty set makes it false for
    // everything. The set is captured by value because the model outlives this call.
    std::unique_ptr<SharePackImportModel> model(QSet<QString> ready = {}) {
        const ShareOpenResult r = opened();
        return std::make_unique<SharePackImportModel>(r.id, r.pack, r.importedBefore, here->service,
                                                      [ready](const QString &p) { return ready.contains(p); });
    }
    // Reads the file over a connection of its own, so it sees what was committed and not what a
    // context holds in memory. It returns -1 when the query fails, such as for an unknown table,
    // and 0 for an empty one. The name is pasted in because SQL cannot bind a table name.
    qint64 count(const char *table) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt *st = nullptr;
        qint64 n = -1;
        if (sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // one. Finalizing null does nothing.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return n;
    }
    // Changes the file behind the container's back. A write lock held by another connection makes
    // the statement fail, and the EXPECT reports it.
    void exec(const char *sql) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    QString path;
    std::shared_ptr<store::ModelContainer> container;
    // Declared after the container so that it is destroyed before it.
    std::unique_ptr<store::ModelContext> context;
    ShareCreateOutcome made;
};

}  // namespace pellix::shareviews::peertest
