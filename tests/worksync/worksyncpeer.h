/*
 * Sets up two sync channels that talk to one started account server under a single user. setUpPeer
 * has to succeed first: it starts the server, obtains the user's token, and gives both devices the
 * same key ring and test clock. A test then feeds runs in through a device's note, drives the
 * exchange with cycle or flush, and reads the outcome from the device's stores, the server's
 * request log or the probe client. The channels call back into their devices through closures, so
 * teardown waits for the channels to end before the devices are destroyed.
 */
#pragma once

// The Work exchange against the reference account server: two devices on one account, R runs
// and shares, F follows; the peer's request log is the evidence of what was sent.
#include "worksync/worksyncchannel.h"

#include "async/runon.h"
#include "sync/syncrecordcodec.h"
#include "sync/urlsessionbulktransport.h"
#include "work/worktext.h"

#include "accountserverpeer.h"
#include "network/curltransport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>

namespace pellix::worksync::peertest {

using sync::SyncKeyring;
using text::Json;
using work::WorkRun;
using work::WorkRunState;

// Ignores both arguments and answers with the stored token, so a client built on it presents the
// same user for the whole test.
struct FixedToken final : account::PlusIdTokenProvider {
    QString token;
    QCoro::Task<QString> idToken(bool, std::stop_token) override {
        QString t = token;
        co_return t;
    }
};

// Random UUID in lower case without braces, 36 characters long.
inline QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// One device: its own client, key-value store, view store and channel, and the run ids it owns.
struct Device {
    std::shared_ptr<sync::SyncAPIClient> api;
    std::shared_ptr<account::MemoryPlusStore> kv = std::make_shared<account::MemoryPlusStore>();
    std::shared_ptr<MemoryWorkViewStore> views = std::make_shared<MemoryWorkViewStore>();
    std::shared_ptr<WorkSyncChannel> channel;
    // The channel reaches these switches, and keyring below, through closures that read the member
    // at call time, so a test can flip one after make without building a new channel.
    bool enabled = true, sharing = true, canWrite = true;
    std::optional<SyncKeyring> keyring;
    std::map<QString, WorkRun> runs;
    std::vector<WorkDecisionRecord> handled;

    // Set api before calling this, because it is passed to the channel here. The closures capture
    // this, so a Device must stay at its address and outlive its channel; a copied or moved Device
    // would leave the channel calling into the old one.
    void make(std::shared_ptr<const platform::Clock> clock) {
        channel = std::make_shared<WorkSyncChannel>(
            api, [this] { return keyring; }, [this] { return enabled; }, [this] { return sharing; }, [this] { return canWrite; },
            kv, views, WorkSyncChannel::platformTag, std::move(clock));
        // The handlers take the place of a run engine: a decision is only recorded in handled and
        // changes no run, and the lookups answer from runs, with nullopt for an unknown id.
        channel->setHandlers(
            [this](WorkDecisionRecord d) -> QCoro::Task<void> {
                handled.push_back(d);
                co_return;
            },
            [this]() -> QCoro::Task<QSet<QString>> {
                QSet<QString> ids;
                for (const auto &[id, r] : runs) ids.insert(id);
                co_return ids;
            },
            [this](QString id) -> QCoro::Task<std::optional<WorkRun>> {
                const auto it = runs.find(id);
                co_return it == runs.end() ? std::nullopt : std::optional<WorkRun>(it->second);
            });
    }
    // The run is stored before the channel hears of it, so a lookup made from within noteRun
    // already finds the new version.
    void note(const WorkRun &run) {
        runs[run.id] = run;
        channel->noteRun(run);
    }
    WorkSyncCycleResult cycle() { return test::await(channel->runCycle()); }
    void flush(bool force = false) { test::await(channel->flush(force)); }
};

// The peer, the account's key ring and the two devices R (runs and shares) and F (follows).
struct PeerHarness {
    // A channel's closures call into its device: work a test left running on it (a cycle a
    // runtime started) ends before the devices go, against the peer still running.
    ~PeerHarness() {
        for (Device *d : {&R, &F}) {
            // Once the device's own reference is dropped, only unfinished work can keep the
            // channel alive, so an expired weak pointer means that work has ended. For a channel
            // that was never made the pointer is empty and counts as expired at once.
            const std::weak_ptr<WorkSyncChannel> channel = d->channel;
            d->channel.reset();
            if (!test::runUntil([&] { return channel.expired(); }, std::chrono::seconds(60)))
                ADD_FAILURE() << "work on a device's channel never ended";
        }
    }

    // A failed ASSERT leaves only this function, so a caller has to check for fatal failures
    // itself, as WorkSyncPeer::SetUp does.
    void setUpPeer() {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
        const auto user = peer.control(QStringLiteral("users"), {{"email", "work@example.test"}});
        ASSERT_TRUE(user);
        token = QString::fromStdString(user->at("idToken").get<std::string>());
        keyring = SyncKeyring::create();
        // The order matters: apiClient copies token, and make passes the finished client on, so
        // token must be filled before this loop.
        for (Device *d : {&R, &F}) {
            d->api = apiClient();
            d->keyring = keyring;
            d->make(wall);
        }
        probe = apiClient();
    }

    std::shared_ptr<sync::SyncAPIClient> apiClient() {
        auto tokens = std::make_shared<FixedToken>();
        tokens->token = token;
        return std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), tokens,
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
    }

    // The Marker words are distinctive, so a search through the logged requests can tell whether a
    // given field was sent in readable form. Both times come from the test clock, not the system
    // clock.
    WorkRun makeRun(WorkRunState state = WorkRunState::running) {
        WorkRun run;
        run.id = newId();
        run.projectName = QStringLiteral("MarkerProjectQ7");
        run.goal = QStringLiteral("MarkerGoalZ3 tidy the notes");
        run.plan = {QStringLiteral("MarkerPlanK9 read"), QStringLiteral("write")};
        run.state = state;
        run.createdAt = wall->nowMs();
        run.updatedAt = wall->nowMs();
        work::WorkChange change;
        change.label = QStringLiteral("Docs/MarkerFileW4.txt");
        run.changes.push_back(change);
        run.steps.push_back({1, QStringLiteral("list_dir"), QStringLiteral("List"), work::WorkStepStatus::done, run.createdAt, {}, {}, {}, {}});
        return run;
    }

    WorkRun waitingRun() {
        WorkRun run = makeRun(WorkRunState::waitingApproval);
        work::WorkApproval a;
        a.id = newId();
        a.stepN = 2;
        a.tool = QStringLiteral("write_file");
        a.title = QStringLiteral("Write Docs/notes.txt");
        a.detail = QStringLiteral("Create Docs/notes.txt (12 bytes)\n\nMarkerContentV2");
        a.argsJSON = QStringLiteral("{}");
        // The digest covers the run id, approval id, step number, tool and arguments, so it is
        // computed after those are set. Changing one of them later without recomputing leaves a
        // digest that no longer matches; title and detail are not part of it.
        a.digest = work::WorkApprovalDigest::compute(run.id, a.id, a.stepN, a.tool, a.argsJSON);
        a.requestedAt = run.updatedAt;
        run.approval = a;
        return run;
    }

    Json puts(const QString &id) { return peer.requests(QStringLiteral("PUT /v1/sync/records/") + id); }
    // HTTP header names are case-insensitive, hence the comparison. The first match wins, and
    // nullopt tells a missing header from one with an empty value.
    std::optional<QString> header(const Json &request, const char *name) {
        for (const auto &pair : request.at("headers"))
            if (QString::fromStdString(pair[0].get<std::string>()).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return QString::fromStdString(pair[1].get<std::string>());
        return std::nullopt;
    }
    std::optional<sync::SyncRemoteRecord> serverCopy(const QString &id) { return test::await(probe->getRecord(id)); }
    // Adds the route to a copy of the fault description, replacing a "route" member if the caller
    // gave one.
    void fault(const QString &route, const Json &f) {
        Json body = f;
        body["route"] = route.toStdString();
        ASSERT_TRUE(peer.control(QStringLiteral("faults"), body));
    }

    // Declared first and therefore destroyed last, so the clients in R, F and probe are gone
    // before the server object is.
    test::AccountServerPeer peer;
    QString token;
    std::shared_ptr<platform::TestClock> wall = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::optional<SyncKeyring> keyring;
    Device R, F;
    // A client of the same account for looking at and meddling with the server's copies.
    std::shared_ptr<sync::SyncAPIClient> probe;
};

class WorkSyncPeer : public ::testing::Test, public PeerHarness {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(setUpPeer()); }
};

}  // namespace pellix::worksync::peertest

