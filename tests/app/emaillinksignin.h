#pragma once

#include "Pellix_Mac/approot.h"
#include "account/plusruntime.h"
#include "accountserverpeer.h"
#include "support/testsupport.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>

namespace pellix::test {

// The root's runtime sends an e-mail link to address and the root opens it. The send's answer is
// awaited as well as the mail: the peer files the mail before it answers, and the runtime takes
// no other account operation, the link's included, while the send is still busy.
inline void openEmailLink(app::AppRoot &root, AccountServerPeer &peer, const QString &address,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto runtime = root.plusHost()->runtime();
    const auto before = peer.mails(address).size();
    runtime->sendEmailLink(address);
    ASSERT_TRUE(runUntil([&] { return peer.mails(address).size() > before && !runtime->state().accountBusy; }, limit));
    root.handleArguments({QString::fromStdString(peer.mails(address).back().at("link").get<std::string>())});
}

}  // namespace pellix::test
