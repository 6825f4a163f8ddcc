// A deletion no device wrote, through two roots over the reference account server: root A signs
// in and turns Sync on; root B, in a child process on its own data root, signs in to the same
// account and joins. The server then lists a tombstone for A's chat, stamped now or ahead: both
// roots lose the chat, both list it as deleted on another device, and Restore on A brings it
// back on both, also with B's clock and the server's apart from A's.
#include "Pellix_Mac/approot.h"

#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "commandlines.h"
#include "syncsignin.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "sync/hlc.h"
#include "sync/syncrecordcodec.h"
#include "syncservice/synchost.h"
#include "syncviews/syncviewmodel.h"
#include "text/textutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace pellix;
using namespace std::chrono_literals;
using text::Json;

namespace {

const QString address = QStringLiteral("deleted@example.test");
constexpr const char *childFolder = "PELLIX_TEST_DELETION_B_FOLDER";
constexpr const char *childClockAhead = "PELLIX_TEST_DELETION_B_CLOCK_AHEAD_MS";

// The system clock set that far ahead (behind, when negative).
class ClockAhead final : public platform::Clock {
public:
    explicit ClockAhead(qint64 aheadMs) : m_aheadMs(aheadMs) {}
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch() + m_aheadMs; }

private:
    qint64 m_aheadMs;
};

std::string str(const QString &s) { return s.toStdString(); }

// Every chat of a root with its messages' texts, read afresh from the file.
std::map<QString, QStringList> chatsOf(app::AppRoot &root) {
    std::map<QString, QStringList> out;
    auto ctx = std::move(*root.context().container()->makeContext());
    auto threads = ctx->fetch(store::FetchDescriptor<store::ChatThread>());
    if (!threads) return out;
    for (const auto &t : *threads) {
        QStringList texts;
        for (const auto &m : t->allMessages()) texts << m->content();
        texts.sort();
        out[t->id() + QLatin1Char('|') + t->title()] = texts;
    }
    return out;
}

Json chatsJson(app::AppRoot &root) {
    Json chats = Json::object();
    for (const auto &[key, texts] : chatsOf(root)) {
        Json list = Json::array();
        for (const auto &t : texts) list.push_back(str(t));
        chats[str(key)] = list;
    }
    return chats;
}

Json deletedJson(const syncservice::SyncRuntime &sync) {
    Json list = Json::array();
    for (const auto &held : sync.deletedElsewhere())
        list.push_back(Json{{"recordId", str(held.recordId)}, {"label", str(held.label)}, {"platform", str(held.platform.value_or(QString()))}});
    return list;
}

using test::syncNow;

// Root B, driven by commands.
class DeviceB {
public:
    DeviceB(const QUrl &peer, qint64 clockAheadMs) {
        auto environment = test::privateEnvironment();
        environment.plusDeployment = test::AccountServerPeer::deploymentAt(peer);
        if (clockAheadMs != 0) environment.clock = std::make_shared<ClockAhead>(clockAheadMs);
        m_root = test::makeRoot(std::move(environment));
    }
    ~DeviceB() { (void)test::runUntil([&] { return m_root->isLaunchWorkIdle(); }); }

    Json handle(const QString &line) {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString arg = line.section(QLatin1Char(' '), 1);
        auto &sync = *m_root->syncHost()->runtime();
        if (command == u"signin") {
            m_root->plusHost()->runtime()->sendEmailLink(arg);
            return ok();
        }
        if (command == u"link") {
            const auto runtime = m_root->plusHost()->runtime();
            if (!test::runUntil([&] { return !runtime->state().accountBusy; }, 60s)) return fail("the send did not end");
            m_root->handleArguments({arg});
            if (!test::runUntil([&] { return runtime->accountService()->user().has_value(); }, 60s)) return fail("not signed in");
            return ok();
        }
        if (command == u"join") {
            if (!test::runUntil([&] { return sync.state().availability == syncservice::SyncAvailability::available; }, 30s))
                return fail("sync not available");
            sync.startJoin();
            sync.join(arg);
            if (!test::runUntil([&] { return sync.state().enabled; }, 60s)) return fail("not joined");
            return ok();
        }
        if (command == u"sync") return syncNow(sync) ? ok() : fail("the cycle did not end");
        if (command == u"chats") return Json{{"ok", true}, {"chats", chatsJson(*m_root)}};
        if (command == u"deleted") {
            // The list once it holds that many, read as the pane reads it when it appears.
            const std::size_t count = arg.toUInt();
            sync.screenAppeared();
            const bool listed = test::runUntil([&] { return sync.deletedElsewhere().size() == count; }, 20s);
            return Json{{"ok", listed}, {"deleted", deletedJson(sync)}};
        }
        return fail("unknown command " + str(command));
    }

private:
    static Json ok() { return Json{{"ok", true}}; }
    static Json fail(const std::string &why) { return Json{{"ok", false}, {"error", why}}; }
    std::unique_ptr<app::AppRoot> m_root;
};

}  // namespace

TEST(AppRootSyncDeletionB, RootInAChildProcess) {
    const QString folder = qEnvironmentVariable(childFolder);
    if (folder.isEmpty()) GTEST_SKIP() << "root B of AppRootSyncDeletion.AForgedDeletionIsListedOnBothRootsAndRestoredFromOne";
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/data")));
    qputenv("PELLIX_DATA_ROOT", (folder + QStringLiteral("/data")).toUtf8());
    test::CommandLines lines;
    DeviceB b(QUrl(qEnvironmentVariable("PELLIX_TEST_DELETION_B_PEER")), qEnvironmentVariable(childClockAhead).toLongLong());
    while (const auto line = lines.next(10min)) {
        if (*line == u"quit") break;
        test::CommandLines::answer(b.handle(*line));
    }
}

#define ASK_B(answer, command)                                   \
    const Json answer = askB(command);                           \
    ASSERT_TRUE(answer.value("ok", false)) << str(command) << ": " << answer.dump() << "\n" << b.log()

// Root A, signed in over the reference account server, with Sync on.
class AppRootSyncRootA : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        root = test::makeRoot(std::move(environment));
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*sync(), &phrase));
        // Turning Sync on starts its first cycle: "Sync now" asked while that one runs waits for it,
        // so a case's first syncNow must not end with it.
        ASSERT_TRUE(test::runUntil(
            [&] { return sync()->state().phase == syncservice::SyncPhase::idle && sync()->state().lastSyncMs.has_value(); },
            test::untilTestTimeout()));
    }
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    syncservice::SyncRuntime *sync() const { return root->syncHost()->runtime(); }

    test::AccountServerPeer peer;
    QString uid, token, phrase;
    std::unique_ptr<app::AppRoot> root;
};

class AppRootSyncDeletion : public AppRootSyncRootA {
protected:
    void SetUp() override {
        AppRootSyncRootA::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(bFolder.isValid());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(childFolder, bFolder.path());
        env.insert(QStringLiteral("PELLIX_TEST_DELETION_B_PEER"), peer.baseUrl().toString());
        env.insert(QString::fromLatin1(childClockAhead), QString::number(bClockAheadMs()));
        b.start(QCoreApplication::applicationFilePath(), QStringLiteral("AppRootSyncDeletionB.RootInAChildProcess"), env);
    }
    void TearDown() override {
        EXPECT_TRUE(b.stop()) << b.log();
        AppRootSyncRootA::TearDown();
    }
    void deleteElsewhereThenRestore(qint64 aheadMs);
    // How far B's clock runs ahead of A's.
    virtual qint64 bClockAheadMs() const { return 0; }
    Json askB(const QString &command) {
        const auto answer = b.send(command);
        if (!answer || !answer->is_object()) return Json{{"ok", false}, {"error", "no answer"}};
        return *answer;
    }

    QTemporaryDir bFolder;
    test::ChildRoot b;
};

// The forged deletion stamped that long after now, listed on both roots and restored from A.
void AppRootSyncDeletion::deleteElsewhereThenRestore(qint64 aheadMs) {
    // A chat of two messages, made on A and sent.
    auto thread = store::ChatThread::make();
    const QString threadId = text::makeUUIDString();
    thread->setId(threadId);
    thread->setTitle(QStringLiteral("Trip"));
    root->context().insert(thread);
    for (const char *said : {"Lisbon in May?", "Porto first."}) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, QString::fromUtf8(said), store::currentDate());
        thread->appendMessage(m);
        root->context().insert(m);
    }
    ASSERT_TRUE(root->context().save().has_value());
    const QString recordId = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), threadId);
    // A cycle begins with a scan: the chat goes out with it.
    ASSERT_TRUE(syncNow(*sync()));
    ASSERT_FALSE(peer.requests(QStringLiteral("PUT /v1/sync/records/") + recordId).empty());
    const auto made = chatsOf(*root);
    const QString key = threadId + QStringLiteral("|Trip");
    ASSERT_EQ(made.at(key), (QStringList{QStringLiteral("Lisbon in May?"), QStringLiteral("Porto first.")}));

    // B signs in to the same account and joins; the chat reaches it.
    const auto mails = peer.mails(address).size();
    ASK_B(asked, QStringLiteral("signin ") + address);
    ASSERT_TRUE(test::runUntil([&] { return peer.mails(address).size() > mails; }, test::untilTestTimeout()));
    ASK_B(signedIn, QStringLiteral("link ") + QString::fromStdString(peer.mails(address).back().at("link").get<std::string>()));
    ASK_B(joined, QStringLiteral("join ") + phrase);
    ASK_B(pulled, QStringLiteral("sync"));
    ASK_B(before, QStringLiteral("chats"));
    ASSERT_TRUE(before["chats"].contains(str(key))) << before.dump();
    ASSERT_EQ(before["chats"][str(key)].size(), 2u);

    // The server lists a deletion of the chat that neither device made.
    const QString stamp = sync::Hlc{QDateTime::currentMSecsSinceEpoch() + aheadMs, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    ASSERT_TRUE(peer.control(QStringLiteral("sync/tombstone"),
                             {{"uid", str(uid)}, {"id", str(recordId)}, {"type", "thread"}, {"hlc", str(stamp)}}));
    ASSERT_TRUE(syncNow(*sync()));
    ASK_B(cycled, QStringLiteral("sync"));

    // The pane says what it met: a deletion stamped far ahead, not another device's clock.
    syncviews::SyncViewModel pane(sync());
    const bool farAhead = aheadMs > sync::HlcClock::maxFutureSkewMs;
    EXPECT_TRUE(test::runUntil([&] { return pane.aheadWarningShown() == farAhead; }, test::untilTestTimeout())) << "far ahead: " << farAhead;
    EXPECT_FALSE(pane.clockWarningShown());
    EXPECT_TRUE(pane.texts().value(QStringLiteral("aheadWarning")).toString().contains(QLatin1String("stamped far ahead")));

    // Gone from both, and listed on both as deleted on another device.
    EXPECT_FALSE(chatsOf(*root).contains(key));
    ASK_B(goneOnB, QStringLiteral("chats"));
    EXPECT_FALSE(goneOnB["chats"].contains(str(key))) << goneOnB.dump();
    sync()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return sync()->deletedElsewhere().size() == 1; }, test::untilTestTimeout()));
    EXPECT_EQ(sync()->deletedElsewhere()[0].recordId, recordId);
    EXPECT_EQ(sync()->deletedElsewhere()[0].label, QStringLiteral("Trip"));
    EXPECT_EQ(sync()->deletedElsewhere()[0].platform, std::optional<QString>(QStringLiteral("ios")));
    ASK_B(listedOnB, QStringLiteral("deleted 1"));
    ASSERT_EQ(listedOnB["deleted"].size(), 1u) << listedOnB.dump();
    EXPECT_EQ(listedOnB["deleted"][0]["recordId"], str(recordId));
    EXPECT_EQ(listedOnB["deleted"][0]["label"], "Trip");

    // Restore on A: the chat and its messages are back here, sent again, and back on B.
    sync()->restoreDeleted(recordId);
    ASSERT_TRUE(test::runUntil([&] { return chatsOf(*root).contains(key) && sync()->deletedElsewhere().empty(); }, test::untilTestTimeout()));
    EXPECT_EQ(chatsOf(*root), made);
    ASSERT_TRUE(syncNow(*sync()));
    EXPECT_EQ(sync()->state().pending, 0);
    ASK_B(restored, QStringLiteral("sync"));
    ASK_B(backOnB, QStringLiteral("chats"));
    ASSERT_TRUE(backOnB["chats"].contains(str(key))) << backOnB.dump();
    EXPECT_EQ(backOnB["chats"][str(key)], (Json{"Lisbon in May?", "Porto first."}));
    ASK_B(noLongerListed, QStringLiteral("deleted 0"));
    EXPECT_TRUE(noLongerListed["deleted"].empty()) << noLongerListed.dump();

    // And it stays: another round on each changes nothing, and the two agree. The warning is
    // gone with what caused it.
    ASSERT_TRUE(syncNow(*sync()));
    EXPECT_EQ(chatsOf(*root), made);
    ASK_B(again, QStringLiteral("sync"));
    ASK_B(atTheEnd, QStringLiteral("chats"));
    EXPECT_EQ(atTheEnd["chats"], chatsJson(*root));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(syncNow(*sync()));
        EXPECT_FALSE(pane.aheadWarningShown()) << "cycle " << i << " after the restore";
        EXPECT_FALSE(pane.clockWarningShown());
    }

    // The user deletes the chat on A. The server then serves its own earlier versions of the chat
    // again (the forged deletion, the restore, the first version, the user's deletion): it never
    // comes back, empty or whole, on either root.
    {
        auto &ctx = root->context();
        auto threads = ctx.fetch(store::FetchDescriptor<store::ChatThread>(store::Predicate::equal(QStringLiteral("id"), threadId)));
        ASSERT_TRUE(threads && threads->size() == 1);
        for (const auto &m : threads->front()->allMessages()) ctx.remove(m);
        ctx.remove(threads->front());
        ASSERT_TRUE(ctx.save().has_value());
    }
    ASSERT_TRUE(test::runUntil([&] { return syncNow(*sync()) && sync()->state().pending == 0; }, test::untilTestTimeout()));
    EXPECT_FALSE(chatsOf(*root).contains(key));
    ASK_B(deletedOnA, QStringLiteral("sync"));
    ASK_B(goneAgainOnB, QStringLiteral("chats"));
    EXPECT_FALSE(goneAgainOnB["chats"].contains(str(key))) << goneAgainOnB.dump();
    const auto versions = peer.storedVersions(recordId);
    ASSERT_GE(versions.size(), 4u);
    // Each after the first, the first, then each again but the last: the restore served last.
    std::vector<int> served(versions.begin() + 1, versions.end());
    served.push_back(versions.front());
    served.insert(served.end(), versions.begin() + 1, versions.end() - 1);
    for (std::size_t i = 0; i < served.size(); ++i) {
        ASSERT_TRUE(peer.control(QStringLiteral("sync/replay"), {{"id", str(recordId)}, {"version", served[i]}}));
        ASSERT_TRUE(syncNow(*sync()));
        ASK_B(replayed, QStringLiteral("sync"));
        ASK_B(onB, QStringLiteral("chats"));
        const bool backOnA = chatsOf(*root).contains(key), backOnB = onB["chats"].contains(str(key));
        EXPECT_FALSE(backOnA) << "A, after version " << served[i] << " (step " << i << ")";
        EXPECT_FALSE(backOnB) << "B, after version " << served[i] << " (step " << i << "): " << onB.dump();
        if (backOnA || backOnB) break;
    }
}

TEST_F(AppRootSyncDeletion, AForgedDeletionIsListedOnBothRootsAndRestoredFromOne) { deleteElsewhereThenRestore(0); }

// The server chooses a tombstone's stamp, however far ahead: a Restore wins on both roots.
class AppRootSyncDeletionAhead : public AppRootSyncDeletion, public ::testing::WithParamInterface<qint64> {};

TEST_P(AppRootSyncDeletionAhead, ARestoreWinsOnBothRootsWhateverTheDeletionsStamp) { deleteElsewhereThenRestore(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stamps, AppRootSyncDeletionAhead,
                         ::testing::Values(qint64(1000), qint64(2) * 86'400'000, qint64(3653) * 86'400'000),
                         [](const ::testing::TestParamInfo<qint64> &info) {
                             return std::string(info.index == 0 ? "OneSecond" : info.index == 1 ? "TwoDays" : "TenYears");
                         });

// B's clock a minute ahead of A's or behind it, and the server's half a minute behind A's.
class AppRootSyncDeletionClocksApart : public AppRootSyncDeletion,
                                       public ::testing::WithParamInterface<std::tuple<qint64, qint64>> {
protected:
    qint64 bClockAheadMs() const override { return std::get<0>(GetParam()); }
};

TEST_P(AppRootSyncDeletionClocksApart, ARestoreWinsOnBothRootsWhateverTheirClocks) {
    ASSERT_TRUE(peer.control(QStringLiteral("clock"), {{"offsetMs", -30'000}}));
    deleteElsewhereThenRestore(std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Clocks, AppRootSyncDeletionClocksApart,
                         ::testing::Combine(::testing::Values(qint64(60'000), qint64(-60'000)),
                                            ::testing::Values(qint64(1000), qint64(2) * 86'400'000, qint64(3653) * 86'400'000)),
                         [](const auto &info) {
                             const qint64 ahead = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param) > 0 ? "BAMinuteAhead" : "BAMinuteBehind") + "_DeletionAhead" +
                                    (ahead == 1000 ? "OneSecond" : ahead == 2 * 86'400'000LL ? "TwoDays" : "TenYears");
                         });

// Root A alone, for a deletion the server lists of one message of a chat.
class AppRootSyncMessageDeletion : public AppRootSyncRootA {
protected:
    std::optional<QString> attachmentsOf(const QString &messageId) {
        auto ctx = std::move(*root->context().container()->makeContext());
        auto rows = ctx->fetch(store::FetchDescriptor<store::ChatMessage>(store::Predicate::equal(QStringLiteral("id"), messageId)));
        if (!rows || rows->empty()) return std::nullopt;
        return rows->front()->attachmentsJSON();
    }
};

// Listed under its chat's title with its own text below, the message comes back into its chat
// with Restore on the screen, attachments and all, and is sent again.
TEST_F(AppRootSyncMessageDeletion, AForgedDeletionOfOneMessageIsListedUnderItsChatAndRestoredIntoIt) {
    auto thread = store::ChatThread::make();
    const QString threadId = text::makeUUIDString();
    thread->setId(threadId);
    thread->setTitle(QStringLiteral("Trip"));
    root->context().insert(thread);
    QStringList ids;
    for (const char *said : {"Lisbon in May?", "Porto first."}) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, QString::fromUtf8(said), store::currentDate());
        if (!ids.isEmpty())
            m->setAttachments({store::ChatAttachment::make(QStringLiteral("route.png"), QStringLiteral("image/png"),
                                                           QStringLiteral("iVBORw0KGgo="))});
        thread->appendMessage(m);
        root->context().insert(m);
        ids << m->id();
    }
    ASSERT_TRUE(root->context().save().has_value());
    const auto attachments = attachmentsOf(ids[1]);
    ASSERT_TRUE(attachments);
    ASSERT_TRUE(syncNow(*sync()));
    const auto made = chatsOf(*root);
    const QString key = threadId + QStringLiteral("|Trip");

    const QString recordId = sync::SyncRecordIds::forEntity(QStringLiteral("message"), ids[1]);
    const QString stamp = sync::Hlc{QDateTime::currentMSecsSinceEpoch() + 1000, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    ASSERT_TRUE(peer.control(QStringLiteral("sync/tombstone"),
                             {{"uid", str(uid)}, {"id", str(recordId)}, {"type", "message"}, {"hlc", str(stamp)}}));
    // A cycle the save began may end first, before the deletion was listed: sync until it is met.
    ASSERT_TRUE(test::runUntil([&] { return syncNow(*sync()) && chatsOf(*root).at(key) == QStringList{QStringLiteral("Lisbon in May?")}; },
                               test::untilTestTimeout()));

    // The screen's row: the chat's title, the message's text, and Restore.
    syncviews::SyncViewModel screen(sync());
    sync()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return screen.deletedElsewhere().size() == 1; }, test::untilTestTimeout())) << "the deletion is not listed";
    const auto row = screen.deletedElsewhere()[0].toMap();
    EXPECT_EQ(row.value(QStringLiteral("recordId")).toString(), recordId);
    EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QStringLiteral("Trip"));
    EXPECT_EQ(row.value(QStringLiteral("detail")).toString(), QStringLiteral("Porto first."));

    screen.restore(recordId);
    ASSERT_TRUE(test::runUntil([&] { return chatsOf(*root) == made && screen.deletedElsewhere().isEmpty(); }, test::untilTestTimeout()));
    EXPECT_EQ(attachmentsOf(ids[1]), attachments);
    EXPECT_TRUE(test::runUntil([&] { return syncNow(*sync()) && sync()->state().pending == 0; }, test::untilTestTimeout()));
    EXPECT_EQ(chatsOf(*root), made);
    EXPECT_EQ(attachmentsOf(ids[1]), attachments);
}

// A chat whose three pictures are past what is kept for restoring: its row on the screen says
// some of its messages come back without their attachments, and Restore brings back the chat
// with the two pictures kept.
TEST_F(AppRootSyncMessageDeletion, AChatHeldPastTheBoundSaysOnTheScreenWhatComesBackWithoutAttachments) {
    auto thread = store::ChatThread::make();
    const QString threadId = text::makeUUIDString();
    thread->setId(threadId);
    thread->setTitle(QStringLiteral("Photos"));
    root->context().insert(thread);
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, QStringLiteral("Photo %1").arg(i),
                                          store::currentDate());
        m->setAttachments({store::ChatAttachment::make(QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"),
                                                       QString(22 * 1024 * 1024, QLatin1Char('A')))});
        thread->appendMessage(m);
        root->context().insert(m);
        ids << m->id();
    }
    ASSERT_TRUE(root->context().save().has_value());
    // A cycle the save began may end before the chat was pushed: the deletion is forged over the
    // server's own version, so sync until a cycle ends with nothing left to push.
    ASSERT_TRUE(syncNow(*sync()));
    ASSERT_TRUE(test::runUntil([&] { return syncNow(*sync()) && sync()->state().pending == 0; }, test::untilTestTimeout()));

    std::map<QString, std::optional<QString>> pictures;
    for (const auto &id : ids) pictures[id] = attachmentsOf(id);

    const QString recordId = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), threadId);
    const QString stamp = sync::Hlc{QDateTime::currentMSecsSinceEpoch() + 1000, 0, QStringLiteral("ios-ffffffffffff")}.encode();
    ASSERT_TRUE(peer.control(QStringLiteral("sync/tombstone"),
                             {{"uid", str(uid)}, {"id", str(recordId)}, {"type", "thread"}, {"hlc", str(stamp)}}));
    ASSERT_TRUE(test::runUntil([&] { return syncNow(*sync()) && !chatsOf(*root).contains(threadId + QStringLiteral("|Photos")); }, test::untilTestTimeout()))
        << "phase " << int(sync()->state().phase) << ", error " << sync()->state().lastError.value_or(QString()).toStdString()
        << ", pending " << sync()->state().pending << ", chats " << [&] { QStringList k; for (const auto &[key, t] : chatsOf(*root)) k << key + QString::number(t.size()); return k.join(u',').toStdString(); }()
        << ", listed " << sync()->deletedElsewhere().size() << ", replays " << sync()->state().replaysIgnored;

    syncviews::SyncViewModel screen(sync());
    sync()->screenAppeared();
    ASSERT_TRUE(test::runUntil([&] { return screen.deletedElsewhere().size() == 1; }, test::untilTestTimeout())) << "the deletion is not listed";
    const auto row = screen.deletedElsewhere()[0].toMap();
    EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QStringLiteral("Photos"));
    EXPECT_EQ(row.value(QStringLiteral("note")).toString(),
              QStringLiteral("Some of its messages come back without their attachments: they were too large to keep."));

    screen.restore(recordId);
    ASSERT_TRUE(test::runUntil([&] { return chatsOf(*root).contains(threadId + QStringLiteral("|Photos")); }, test::untilTestTimeout()));
    // The chat's messages come back after the chat itself.
    EXPECT_TRUE(test::runUntil([&] { return chatsOf(*root)[threadId + QStringLiteral("|Photos")].size() == 3; }, test::untilTestTimeout()));
    int withPicture = 0;
    QStringList back;
    for (const auto &id : ids) {
        const auto now = attachmentsOf(id);
        back << QString::number(now ? now->size() : -1);
        withPicture += now && *now == pictures[id] ? 1 : 0;
    }
    EXPECT_EQ(withPicture, 2) << "attachments' sizes after the restore: " << back.join(u',').toStdString() << " of "
                              << (pictures.begin()->second ? pictures.begin()->second->size() : -1);
}
