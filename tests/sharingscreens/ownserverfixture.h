/*
 * Puts both sides of a pairing into one process: a sharing model that listens on the loopback
 * address and the view model that pairs with it. SetUp turns sharing on and waits for it before it
 * builds the view model, and TearDown drops the two in the opposite order. Each side has its own
 * defaults and its own secrets; they have the HTTP transport in common and meet at the chosen
 * port. Tests act on one side and look for the effect on the other, or read the stored providers
 * back.
 */
#pragma once

// Your own server's view model beside this computer's own sharing model: its real listener on
// 127.0.0.1 is the other computer.
#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"

#include "lan/lantransport.h"
#include "network/curltransport.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/memorysecrets.h"
#include "support/freeport.h"
#include "support/testsupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellix::test {

using sharingscreens::HandoffSharingModel;
using sharingscreens::YourOwnServerViewModel;

struct OwnServerScreen : ::testing::Test {
    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();
    std::shared_ptr<platform::InMemoryDefaults> sharingDefaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<platform::InMemoryDefaults> deviceDefaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<lan::SavedLANServerStore> servers = std::make_shared<lan::SavedLANServerStore>(deviceDefaults);
    // Serves the pairing and the provider keys alike, so a test finds a server's token under the
    // server's id and the Ollama address under "ollama" in the same map.
    std::shared_ptr<test::MemorySecrets> secrets = std::make_shared<test::MemorySecrets>();
    quint16 port = freeLocalPort();
    std::unique_ptr<HandoffSharingModel> sharing;
    std::unique_ptr<YourOwnServerViewModel> own;
    // Declared before the container, so the folder is removed after the container has been
    // destroyed.
    QTemporaryDir storeDir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    QObject screen;  // stands for the sheet while it shows

    void SetUp() override {
        auto opened = store::ModelContainer::open(storeDir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto made = container->makeContext();
        ASSERT_TRUE(made.has_value());
        context = std::move(*made);
        // Must be stored before sharing is turned on: the tests build addresses from this port and
        // expect the listener there.
        sharingDefaults->setValue(HandoffSharingModel::portKey, int(port));
        HandoffSharingModel::Services s;
        s.keychain = std::make_shared<platform::InMemoryKeychainBackend>();
        s.defaults = sharingDefaults;
        s.transport = curl;
        s.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
        s.ollamaPort = freeLocalPort();  // nothing answers there
        s.lmStudioPort = freeLocalPort();
        s.listenAddress = QHostAddress::LocalHost;
        s.machineName = "Desk";
        sharing = std::make_unique<HandoffSharingModel>(std::move(s));
        sharing->setOn(true);
        ASSERT_TRUE(test::runUntil([&] { return sharing->isOn(); })) << sharing->failureText().toStdString();
        sharing->setPairingEnabled(true);

        YourOwnServerViewModel::Services o;
        o.pairing.transport = curl;
        o.pairing.secrets = secrets;
        o.pairing.servers = servers;
        o.pairing.deviceName = "Laptop";
        o.providerKeys = secrets;
        o.context = context.get();
        own = std::make_unique<YourOwnServerViewModel>(std::move(o));
    }
    void TearDown() override {
        // The view model holds a plain pointer to the context. Members are destroyed in reverse
        // order, so without this reset the context would go first and leave that pointer dangling.
        own.reset();
        sharing.reset();
    }
    // Reads through a second context, not the view model's, so the rows come from the container. A
    // failed fetch gives an empty list.
    std::vector<std::shared_ptr<store::CustomProvider>> storedProviders() {
        auto other = *container->makeContext();
        auto all = other->fetch(store::FetchDescriptor<store::CustomProvider>{});
        return all ? *all : std::vector<std::shared_ptr<store::CustomProvider>>{};
    }
    // Gives the first row of that kind; an empty name matches every name. No match gives an empty
    // map, which callers test with isEmpty().
    QVariantMap found(const QString &kind, const QString &name = {}) {
        for (const QVariant &row : own->foundServers()) {
            const QVariantMap m = row.toMap();
            if (m.value("kind") == kind && (name.isEmpty() || m.value("name") == name)) return m;
        }
        return {};
    }
    // Callers list "failed" beside the phase they hope for, so a failure ends the wait at once and
    // the next check can print its message.
    bool settledIn(std::initializer_list<const char *> phases) {
        return test::runUntil([&] {
            for (const char *p : phases)
                if (own->phase() == QLatin1String(p)) return true;
            return false;
        });
    }
};


}  // namespace pellix::test
