#pragma once

#include "Pellix_Mac/approot.h"
#include "accountserverpeer.h"
#include "emaillinksignin.h"
#include "account/plusruntime.h"
#include "support/testsupport.h"
#include "syncservice/synchost.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

// How the sync and Work app tests start: the account server with sync on and one user, the root
// signed in by the e-mail link, and sync turned on through the runtime's own flow.
namespace pellix::test {

inline void startSyncPeer(AccountServerPeer &peer, const QString &address, QString &uid, QString &token,
                          nlohmann::json flags = {{"syncEnabled", true}}) {
    ASSERT_TRUE(peer.start({{"account", {{"flags", std::move(flags)}}}})) << peer.errorString().toStdString();
    auto user = peer.control(QStringLiteral("users"), {{"email", address.toStdString()}});
    ASSERT_TRUE(user);
    uid = QString::fromStdString(user->at("uid").get<std::string>());
    token = QString::fromStdString(user->at("idToken").get<std::string>());
}

inline void signInByEmail(app::AppRoot &root, AccountServerPeer &peer, const QString &address) {
    ASSERT_NO_FATAL_FAILURE(openEmailLink(root, peer, address));
}

// phrase: where the recovery phrase goes, for another computer joining the account.
inline void turnOnSync(syncservice::SyncRuntime &sync, QString *phrase = nullptr) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(runUntil([&] { return sync.state().availability == syncservice::SyncAvailability::available; }, untilTestTimeout()));
    sync.startEnable();
    ASSERT_TRUE(runUntil([&] { return sync.flow() && sync.flow()->step == syncservice::SyncFlowState::Step::choose; }, untilTestTimeout()));
    sync.phraseWritten();
    const auto words = sync.phraseWords();
    if (phrase) *phrase = words.join(QLatin1Char(' '));
    QStringList typed;
    for (int p : sync.flow()->checkPositions) typed << words.at(p);
    sync.verifyAndConfirm(typed);
    ASSERT_TRUE(runUntil([&] { return sync.state().enabled; }, untilTestTimeout()));
}

// "Sync now" on a root, to the end of its cycle.
inline bool syncNow(syncservice::SyncRuntime &sync) {
    using namespace std::chrono_literals;
    const auto before = sync.state().lastSyncMs;
    spinFor(5ms);  // the stamp of this cycle's end differs from the last one's
    sync.syncNow();
    return runUntil(
        [&] {
            const auto &s = sync.state();
            return s.phase == syncservice::SyncPhase::idle && s.lastSyncMs && s.lastSyncMs != before;
        },
        untilTestTimeout());
}

}  // namespace pellix::test
