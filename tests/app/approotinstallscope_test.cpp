// Two data roots of one user over one Secret Service, signed in to one account on the reference
// account server: the account tier's keychain items belong to the data root that made them. A
// second data root stays out of Sync until its user joins with the phrase, and so does a data
// root copied elsewhere, while one reached by another name stays the install it was; items an
// earlier build kept under their bare names stay with the data root whose own state (sync, the
// cloud agents) shows it made them.
#include "Pellix_Mac/approot.h"

#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "Pellix_Mac/approotcloudagents.h"
#include "Pellix_Mac/signin/firebaseauthgateway.h"
#include "cloudagents/agentlocalstore.h"
#include "platform/installidentity.h"
#include "platform/installscopedkeychainbackend.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "sync/syncdevicestore.h"
#include "syncservice/synchost.h"
#include "syncservice/syncservice.h"
#include "syncsignin.h"
#include "syncstore/swiftdatasyncstatestore.h"
#include "syncstore/syncrecordstate.h"
#include "syncstore/syncstorecontainer.h"
#include "text/textutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

const QString address = QStringLiteral("installs@example.test");

// The user's one Secret Service, which every data root reaches: it remembers the names of the
// items it holds, so that the test can see under which name each is kept.
class SharedKeychain final : public platform::KeychainBackend {
public:
    platform::KeychainReadResult read(const QString &service, const QString &account) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_reads[service];
        }
        return m_items.read(service, account);
    }
    platform::KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                                   platform::KeychainAccessibility accessible) override {
        const auto status = m_items.write(service, account, data, accessible);
        std::lock_guard lock(m_mutex);
        if (status == platform::KeychainStatus::success) m_names.insert({service, account});
        return status;
    }
    platform::KeychainStatus remove(const QString &service, const QString &account) override {
        const auto status = m_items.remove(service, account);
        std::lock_guard lock(m_mutex);
        m_names.erase({service, account});
        return status;
    }

    std::set<std::pair<QString, QString>> names() const {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    int reads(const QString &service) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_reads.find(service);
        return it == m_reads.end() ? 0 : it->second;
    }
    bool holdsBare(const QString &service, const char *account) {
        return m_items.read(service, QString::fromLatin1(account)).status == platform::KeychainStatus::success;
    }
    // Whether any item of the service is kept under a name that begins with this account's.
    bool holdsAny(const QString &service, const char *account) const {
        for (const auto &[s, a] : names())
            if (s == service && a.startsWith(QLatin1String(account))) return true;
        return false;
    }

private:
    platform::InMemoryKeychainBackend m_items;
    mutable std::mutex m_mutex;
    std::set<std::pair<QString, QString>> m_names;
    std::map<QString, int> m_reads;
};

// Whether the root's store holds a chat of that title (or, with prefix, one that begins so).
bool holdsChat(app::AppRoot &root, const QString &title, bool prefix = false) {
    auto ctx = std::move(*root.context().container()->makeContext());
    auto threads = ctx->fetch(store::FetchDescriptor<store::ChatThread>());
    if (!threads) return false;
    for (const auto &t : *threads)
        if (prefix ? t->title().startsWith(title) : t->title() == title) return true;
    return false;
}

// The node id the sync state of the data root kept at PELLIX_DATA_ROOT holds; empty for none.
QString storedNodeId() {
    auto store = syncstore::SyncStoreContainer::openStore(syncstore::SyncStoreContainer::defaultURL());
    return test::await(store->meta(syncstore::SyncMetaKey::nodeId)).value_or(QString());
}

// The agents' new-results notices go nowhere: nothing is posted on a bus.
struct SilentNotifier final : cloudagents::AgentsNotifying {
    QCoro::Task<void> somethingNew() override { co_return; }
};

using test::syncNow;

// Whether Sync is on once the service has read this device's state afresh.
bool syncIsOnAfterReload(syncservice::SyncRuntime &sync) {
    return test::await(sync.onService<bool>([](syncservice::SyncService &service) -> QCoro::Task<bool> {
        auto reloading = service.reload();
        co_await std::move(reloading);
        co_return service.current().enabled;
    }));
}

class AppRootInstallScope : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token, flags));
        ASSERT_TRUE(first.isValid() && second.isValid());
    }
    void TearDown() override {
        close();
        qputenv("PELLIX_DATA_ROOT", original);
    }

    // A root over the data root given; the one before is closed first (the data folders follow
    // the variable, so two roots never run at once here).
    void open(const QTemporaryDir &dataRoot) { open(dataRoot.path()); }
    void open(const QString &dataRoot) {
        close();
        qputenv("PELLIX_DATA_ROOT", dataRoot.toUtf8());
        authReadsBefore = keychain->reads(signin::FirebaseAuthGateway::keychainService());
        auto environment = test::privateEnvironment();
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.agentsNotifier = std::make_shared<SilentNotifier>();
        root = test::makeRoot(std::move(environment));
    }
    void close() {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
        root.reset();
    }
    syncservice::SyncRuntime &sync() const { return *root->syncHost()->runtime(); }
    std::optional<account::AccountUser> user() const { return root->plusHost()->runtime()->accountService()->user(); }

    // Root A on the first data root: signed in, Sync on, a chat sent; the ring kept.
    void startFirstWithAChat() {
        open(first);
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_TRUE(test::runUntil([&] { return user().has_value(); }, test::untilTestTimeout()));
        ASSERT_NO_FATAL_FAILURE(test::turnOnSync(sync(), &phrase));
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Trip"));
        root->context().insert(thread);
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, QStringLiteral("Lisbon in May?"),
                                          store::currentDate());
        thread->appendMessage(m);
        root->context().insert(m);
        ASSERT_TRUE(root->context().save().has_value());
        ASSERT_TRUE(syncNow(sync()));
        ASSERT_TRUE(test::runUntil([&] { return keychain->holdsAny(sync::SyncDeviceStore::serviceName(), sync::SyncDeviceStore::keyringKey); }, test::untilTestTimeout()));
    }

    // A root just opened: once it has looked for its stored user, whether it found one.
    bool signedInAtLaunch() {
        const QString auth = signin::FirebaseAuthGateway::keychainService();
        EXPECT_TRUE(test::runUntil([&] { return keychain->reads(auth) > authReadsBefore; }, test::untilTestTimeout()));
        return test::runUntil([&] { return user().has_value(); }, 2s);
    }

    // Signed in by the e-mail link unless the root found a sign-in of its own; Sync available.
    void signInUnlessSignedIn() {
        if (!user()) {
            ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
            ASSERT_TRUE(test::runUntil([&] { return user().has_value(); }, test::untilTestTimeout()));
        }
        ASSERT_TRUE(test::runUntil([&] { return sync().state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
    }

    // Sync turned on as a computer new to the account does it: asked for the phrase, then joined.
    void join() {
        sync().startEnable();
        ASSERT_TRUE(test::runUntil([&] { return !sync().busy() && (sync().flow() || !sync().bannerText().isEmpty()); }, test::untilTestTimeout()));
        ASSERT_TRUE(sync().flow()) << sync().bannerText().toStdString();
        ASSERT_EQ(sync().flow()->kind, syncservice::SyncFlowState::Kind::join) << "Sync was not asked to join";
        ASSERT_EQ(sync().flow()->step, syncservice::SyncFlowState::Step::input);
        sync().join(phrase);
        ASSERT_TRUE(test::runUntil([&] { return sync().state().enabled; }, test::untilTestTimeout()))
            << (sync().flow() && sync().flow()->error ? sync().flow()->error->toStdString() : sync().bannerText().toStdString());
    }

    // The chat of that title renamed in the open root and saved.
    void renameChat(const QString &from, const QString &to) {
        auto threads = root->context().fetch(store::FetchDescriptor<store::ChatThread>());
        ASSERT_TRUE(threads);
        for (const auto &t : *threads)
            if (t->title() == from) t->setTitle(to);
        ASSERT_TRUE(root->context().save().has_value());
        ASSERT_TRUE(holdsChat(*root, to));
    }

    // The first data root as a build before this one left it: every item of its install under
    // its bare name, and no install file.
    void setFirstBackAsTheBuildBefore() {
        close();
        qputenv("PELLIX_DATA_ROOT", first.path().toUtf8());
        const QString identityFile = platform::InstallIdentity::defaultPath();
        ASSERT_TRUE(identityFile.startsWith(first.path()));
        const auto identity = platform::InstallIdentity::load(identityFile);
        ASSERT_TRUE(identity);
        int moved = 0;
        for (const auto &[service, account] : keychain->names()) {
            const auto bare = platform::InstallScopedKeychainBackend::bareAccount(account, identity->id);
            if (!bare) continue;
            const auto item = keychain->read(service, account);
            ASSERT_EQ(keychain->write(service, *bare, item.data, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
                      platform::KeychainStatus::success);
            ASSERT_EQ(keychain->remove(service, account), platform::KeychainStatus::success);
            ++moved;
        }
        ASSERT_GT(moved, 0);
        ASSERT_TRUE(QFile::remove(identityFile));
    }

    // The second data root: not signed in by what the first one keeps; signed in by its own
    // e-mail link, Sync stays off and nothing of the account's chats arrives.
    void secondStaysOut() {
        open(second);
        EXPECT_FALSE(signedInAtLaunch()) << "signed in with the first data root's sign-in";
        if (!user()) {
            ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
            ASSERT_TRUE(test::runUntil([&] { return user().has_value(); }, test::untilTestTimeout()));
        }
        EXPECT_EQ(user()->uid, uid);
        ASSERT_TRUE(test::runUntil([&] { return sync().state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
        EXPECT_FALSE(syncIsOnAfterReload(sync())) << "Sync turned on without the join";
        sync().syncNow();
        test::spinFor(500ms);
        EXPECT_TRUE(test::runUntil([&] { return sync().state().phase == syncservice::SyncPhase::idle; }, test::untilTestTimeout()));
        EXPECT_FALSE(holdsChat(*root, QStringLiteral("Trip"))) << "the account's chats arrived without the join";
    }

    const QByteArray original = qgetenv("PELLIX_DATA_ROOT");
    nlohmann::json flags = {{"syncEnabled", true}};  // the account's, as the peer serves them
    test::AccountServerPeer peer;
    QString uid, token, phrase;
    QTemporaryDir first{QDir(QString::fromUtf8(original)).filePath(QStringLiteral("first-XXXXXX"))};
    QTemporaryDir second{QDir(QString::fromUtf8(original)).filePath(QStringLiteral("second-XXXXXX"))};
    std::shared_ptr<SharedKeychain> keychain = std::make_shared<SharedKeychain>();
    std::unique_ptr<app::AppRoot> root;
    int authReadsBefore = 0;
};

TEST_F(AppRootInstallScope, ASecondDataRootJoinsOnlyWhenItsUserDoes) {
    ASSERT_NO_FATAL_FAILURE(startFirstWithAChat());
    ASSERT_NO_FATAL_FAILURE(secondStaysOut());

    // Joined with the phrase, as any other computer of the account.
    sync().startJoin();
    sync().join(phrase);
    ASSERT_TRUE(test::runUntil([&] { return sync().state().enabled; }, test::untilTestTimeout()))
        << (sync().flow() && sync().flow()->error ? sync().flow()->error->toStdString() : sync().bannerText().toStdString());
    EXPECT_TRUE(test::runUntil([&] { return holdsChat(*root, QStringLiteral("Trip")); }, test::untilTestTimeout()));

    // The first data root is still signed in and in Sync, with nothing asked.
    open(first);
    EXPECT_TRUE(test::runUntil([&] { return user().has_value(); }, test::untilTestTimeout()));
    ASSERT_TRUE(test::runUntil([&] { return sync().state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
    EXPECT_TRUE(syncIsOnAfterReload(sync()));
    EXPECT_TRUE(syncNow(sync()));
    EXPECT_FALSE(sync().state().lastError) << sync().state().lastError->toStdString();
}

// The build before kept every item under its bare name. The first data root's items are set
// back so, with its install file gone: as an install of that build left them.
TEST_F(AppRootInstallScope, ItemsUnderTheirBareNamesStayWithTheDataRootThatMadeThem) {
    ASSERT_NO_FATAL_FAILURE(startFirstWithAChat());
    ASSERT_NO_FATAL_FAILURE(setFirstBackAsTheBuildBefore());
    ASSERT_TRUE(keychain->holdsBare(sync::SyncDeviceStore::serviceName(), sync::SyncDeviceStore::keyringKey));

    // A data root without sync state of its own never takes them, even signed in to the account.
    ASSERT_NO_FATAL_FAILURE(secondStaysOut());
    close();
    EXPECT_TRUE(keychain->holdsBare(sync::SyncDeviceStore::serviceName(), sync::SyncDeviceStore::keyringKey));
    EXPECT_TRUE(keychain->holdsBare(signin::FirebaseAuthGateway::keychainService(), signin::FirebaseAuthGateway::userAccount));

    // The data root that made them finds them: signed in and in Sync, with nothing asked; they
    // are its own from then on, and nothing is left under the bare names.
    open(first);
    EXPECT_TRUE(signedInAtLaunch()) << "the sign-in was lost";
    ASSERT_TRUE(test::runUntil([&] { return sync().state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
    EXPECT_TRUE(syncIsOnAfterReload(sync())) << "Sync was lost";
    EXPECT_TRUE(syncNow(sync()));
    EXPECT_FALSE(sync().state().lastError) << sync().state().lastError->toStdString();
    EXPECT_TRUE(holdsChat(*root, QStringLiteral("Trip")));
    close();
    EXPECT_FALSE(keychain->holdsBare(sync::SyncDeviceStore::serviceName(), sync::SyncDeviceStore::keyringKey));
    EXPECT_FALSE(keychain->holdsBare(signin::FirebaseAuthGateway::keychainService(), signin::FirebaseAuthGateway::userAccount));
    open(first);
    EXPECT_TRUE(signedInAtLaunch());
    ASSERT_TRUE(test::runUntil([&] { return sync().state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
    EXPECT_TRUE(syncIsOnAfterReload(sync()));
}

// A data root copied with its sync state, install file and all, is another computer: it joins
// with the phrase as one, so an edit made in the copy and a later one made in the original meet
// as two devices' edits and both stay, on both.
TEST_F(AppRootInstallScope, ACopiedDataRootJoinsAsAComputerOfItsOwnAndKeepsBothEdits) {
    ASSERT_NO_FATAL_FAILURE(startFirstWithAChat());
    close();
    QTemporaryDir copy{QDir(QString::fromUtf8(original)).filePath(QStringLiteral("copy-XXXXXX"))};
    ASSERT_TRUE(copy.isValid());
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), first.path() + QStringLiteral("/."), copy.path()}), 0);

    open(copy);
    EXPECT_FALSE(signedInAtLaunch()) << "the copy is signed in with the original's sign-in";
    ASSERT_NO_FATAL_FAILURE(signInUnlessSignedIn());
    if (!syncIsOnAfterReload(sync())) {
        ASSERT_NO_FATAL_FAILURE(join());
    }
    ASSERT_NO_FATAL_FAILURE(renameChat(QStringLiteral("Trip"), QStringLiteral("Trip to Porto")));
    ASSERT_TRUE(syncNow(sync()));
    EXPECT_FALSE(sync().state().lastError) << sync().state().lastError->toStdString();

    // The original, edited later, meets the copy's edit: its own wins and the copy's is kept beside.
    open(first);
    EXPECT_TRUE(signedInAtLaunch());
    ASSERT_NO_FATAL_FAILURE(signInUnlessSignedIn());
    EXPECT_TRUE(syncIsOnAfterReload(sync()));
    ASSERT_NO_FATAL_FAILURE(renameChat(QStringLiteral("Trip"), QStringLiteral("Trip to Lisbon")));
    ASSERT_TRUE(syncNow(sync()));
    EXPECT_TRUE(holdsChat(*root, QStringLiteral("Trip to Lisbon")));
    EXPECT_TRUE(holdsChat(*root, QStringLiteral("Trip to Porto"), true)) << "the copy's edit is lost";
    EXPECT_GE(sync().state().conflicts, 1);
    ASSERT_TRUE(syncNow(sync()));  // the copy kept here goes out, if the last cycle left it

    open(copy);
    ASSERT_TRUE(test::runUntil([&] { return sync().state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
    ASSERT_TRUE(syncNow(sync()));
    EXPECT_TRUE(holdsChat(*root, QStringLiteral("Trip to Lisbon")));
    EXPECT_TRUE(holdsChat(*root, QStringLiteral("Trip to Porto"), true));
}

// A data root reached by another name is the same install: through a link, a path with "..",
// a bind mount, and moved within its file system it stays signed in and in Sync with nothing
// asked, under the node id it had.
TEST_F(AppRootInstallScope, ADataRootUnderAnotherNameKeepsItsInstall) {
    ASSERT_NO_FATAL_FAILURE(startFirstWithAChat());
    close();
    const QString nodeBefore = storedNodeId();
    ASSERT_FALSE(nodeBefore.isEmpty());
    const QString moved = second.filePath(QStringLiteral("moved"));
    const QString bound = second.filePath(QStringLiteral("bound"));
    bool mounted = false;
    const auto back = qScopeGuard([&] {
        close();
        if (mounted) QProcess::execute(QStringLiteral("umount"), {bound});
        if (QFileInfo::exists(moved)) QDir().rename(moved, first.path());
    });

    struct Case {
        const char *name;
        std::function<QString()> reach;  // the data root's name; empty to skip
    };
    const Case cases[] = {
        {"a link", [&] {
             const QString link = second.filePath(QStringLiteral("link"));
             return QFile::link(first.path(), link) ? link : QString();
         }},
        {"a path through ..", [&] {
             const QFileInfo info(first.path());
             return info.absolutePath() + QStringLiteral("/../") + QFileInfo(info.absolutePath()).fileName() + QLatin1Char('/') + info.fileName();
         }},
        {"a bind mount", [&] {
             mounted = QDir().mkpath(bound) && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), first.path(), bound}) == 0;
             return mounted ? bound : QString();
         }},
        {"its own path after the bind mount", [&] { return first.path(); }},
        {"moved within its file system", [&] {
             if (mounted) mounted = QProcess::execute(QStringLiteral("umount"), {bound}) != 0;
             return QDir().rename(first.path(), moved) ? moved : QString();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = c.reach();
        if (name.isEmpty()) {
            std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
            continue;
        }
        open(name);
        EXPECT_TRUE(signedInAtLaunch()) << "signed out";
        ASSERT_TRUE(test::runUntil([&] { return sync().state().availability == syncservice::SyncAvailability::available; }, test::untilTestTimeout()));
        EXPECT_TRUE(syncIsOnAfterReload(sync())) << "Sync asks to join again";
        EXPECT_TRUE(syncNow(sync()));
        EXPECT_FALSE(sync().state().lastError) << sync().state().lastError->toStdString();
        EXPECT_TRUE(holdsChat(*root, QStringLiteral("Trip")));
        close();
        EXPECT_EQ(storedNodeId().toStdString(), nodeBefore.toStdString()) << "a new sync node id";
    }
}

class AppRootInstallScopeAgents : public AppRootInstallScope {
protected:
    AppRootInstallScopeAgents() { flags = {{"syncEnabled", true}, {"agentsEnabled", true}}; }
};

// A data root of the build before that never ran Sync but used the cloud agents: its sign-in,
// the agents' key ring and so every sealed result stay with it.
TEST_F(AppRootInstallScopeAgents, ADataRootWithAgentsButNoSyncKeepsItsSignInAndRing) {
    open(first);
    ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
    ASSERT_TRUE(test::runUntil([&] { return user().has_value(); }, test::untilTestTimeout()));
    cloudagents::AgentsHost &host = *root->cloudAgents()->host;
    ASSERT_TRUE(test::runUntil([&] { return host.snapshot()->uid().has_value(); }, test::untilTestTimeout()));
    EXPECT_TRUE(test::await(host.runBackgroundPoll()));
    cloudagents::AgentsRuntime &agents = *host.runtime();
    ASSERT_TRUE(test::runUntil([&] { return agents.availability() == cloudagents::AgentsAvailability::needsConsent; }, test::untilTestTimeout()));
    agents.acceptConsent();
    ASSERT_TRUE(test::runUntil([&] { return !agents.busy() && agents.availability() == cloudagents::AgentsAvailability::available; }, test::untilTestTimeout()));
    ASSERT_TRUE(test::runUntil([&] { return agents.state().lastRefreshMs && !agents.state().loading; }, test::untilTestTimeout()));
    const cloudagents::AgentJobDraft digest{QStringLiteral("Digest"), QStringLiteral("Summarise the news"),
                                            {cloudagents::AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt,
                                             QStringLiteral("Europe/Berlin")},
                                            {cloudagents::AgentTool::webSearch}, true};
    const cloudagents::AgentJobSave saved = test::await(agents.saveJob(std::nullopt, digest));
    ASSERT_EQ(saved.kind, cloudagents::AgentJobSave::Kind::saved);
    const QString jobId = saved.job->id;
    ASSERT_TRUE(peer.control(QStringLiteral("agents/run"), {{"uid", uid.toStdString()}, {"jobId", jobId.toStdString()}, {"text", "The news"}}));
    EXPECT_TRUE(test::await(host.runBackgroundPoll()));
    const auto device = test::await(host.service()->thisDeviceId());
    ASSERT_TRUE(device);
    ASSERT_FALSE(syncstore::SyncStoreContainer::holdsNodeId(syncstore::SyncStoreContainer::defaultURL()));
    ASSERT_NO_FATAL_FAILURE(setFirstBackAsTheBuildBefore());

    open(first);
    EXPECT_TRUE(signedInAtLaunch()) << "the sign-in was lost";
    cloudagents::AgentsHost &after = *root->cloudAgents()->host;
    EXPECT_EQ(test::await(after.service()->thisDeviceId()), device) << "the agents made a new key ring";
    const QList<cloudagents::AgentRunRow> rows = test::await(after.runtime()->runRows(jobId));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].hasResult);
    EXPECT_EQ(test::await(after.runtime()->openResult(rows[0].runId)).kind, cloudagents::AgentResultOpen::Kind::ok)
        << "the sealed result no longer opens";
}

}  // namespace
