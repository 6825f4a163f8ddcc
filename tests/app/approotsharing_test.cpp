// Model sharing as the root builds it, over a private data root: llama-server stands in for
// Ollama, the sharing listener is bound to 127.0.0.1, and a device pairs through the landed
// client transport over real TLS.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/sharingscreens/sharingmenubarlabel.h"

#include "approotenvironment.h"
#include "lan/lantransport.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "support/freeport.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <QUrlQuery>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

using namespace pellix;
using sharingscreens::HandoffSharingModel;

namespace {

using test::freeLocalPort;

// A completed TCP connect is the whole test: no TLS handshake follows, so this says only whether
// something listens on the port. It blocks the calling thread for up to two seconds.
bool acceptsConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Holds what one test needs, built anew for each test by GoogleTest. The root stays null until
// launch() is called, and sharing() dereferences it unchecked, so a test has to launch before it
// touches sharing.
struct AppRootSharingTest : ::testing::Test {
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    // Shared between the fixture and the root, so a test can make it unavailable under a running
    // root, or read back what was stored.
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();
    quint16 port = freeLocalPort();
    // Declared last and therefore destroyed first, while the defaults, the keychain and the
    // transport above still exist.
    std::unique_ptr<app::AppRoot> root;

    // Preferences that are to count at start-up, such as enabledKey, must be in the defaults
    // before this call. The port is written here for the same reason.
    void launch(quint16 ollamaPort) {
        defaults->setValue(HandoffSharingModel::portKey, int(port));
        auto environment = test::privateEnvironment(defaults);
        environment.keychain = keychain;
        environment.sharingOllamaPort = ollamaPort;
        environment.sharingLMStudioPort = freeLocalPort();  // nothing answers there
        environment.sharingLoopbackOnly = true;
        root = test::makeRoot(std::move(environment));
    }
    void TearDown() override {
        // The root is null when a test stopped at a failed assertion before launch(). Otherwise
        // the launch work is waited for, so that it does not run on into the destruction of the
        // root.
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    HandoffSharingModel &sharing() { return *root->sharing(); }

    // Waits until the start has settled, in either direction: a failed start returns true as well,
    // and false means that the wait ran out. Callers therefore check isOn() or serverState()
    // afterwards.
    bool turnOn() {
        sharing().setOn(true);
        return test::runUntil([&] { return sharing().state() != HandoffSharingModel::ServerState::off &&
                                           sharing().state() != HandoffSharingModel::ServerState::starting; });
    }

    // The path is appended straight after the port, so it must begin with a slash. Without a token
    // the request carries no Authorization header, as from a device that has not paired yet.
    network::HttpRequest request(const QString &path, const QByteArray &method = "GET", const QByteArray &body = {},
                                 const QByteArray &token = {}) const {
        network::HttpRequest r;
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port) + path);
        r.method = method;
        r.body = body;
        r.idleTimeout = std::chrono::seconds(60);
        if (!body.isEmpty()) r.headers.set("Content-Type", "application/json");
        if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token);
        return r;
    }

    // Pairs a device through the shown code; its token.
    QByteArray pair(lan::LANTransport &device) {
        // The code is shown in two groups but sent as bare digits: "1234 5678" goes out as
        // "12345678".
        sharing().regenerateCode();
        const QString code = sharing().codeText().remove(u' ');
        const auto paired = test::await(device.data(
            request("/pellix/v1/pair", "POST", R"({"code":")" + code.toUtf8() + R"(","device":"Phone","platform":"iOS"})")));
        // A fatal assertion cannot be used in a function that returns a value. A refusal is
        // recorded here, and the empty token returned below lets the caller stop.
        EXPECT_EQ(paired.response.status, 200) << paired.body.toStdString();
        const auto json = text::parseJson(paired.body);
        if (!json || !json->contains("token")) return {};
        return QByteArray::fromStdString((*json)["token"].get<std::string>());
    }
};

}  // namespace

// Follows one device from pairing to being forgotten. The steps build on each other: the token
// from pairing serves every later request, and the id is read from the list while the device is
// still in it.
TEST_F(AppRootSharingTest, SharesAModelWithAPairedDeviceUntilRevokedOrForgotten) {
    test::LlamaServerPeer ollama;
    // The peer has to run before launch(), because its port goes into the environment the root is
    // built from.
    ASSERT_TRUE(ollama.start()) << ollama.errorString().toStdString();
    const QString model = ollama.modelName();
    launch(ollama.port());

    // Off until the user turns it on: nothing listens.
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(sharing().isOn());
    EXPECT_FALSE(acceptsConnections(port));

    QStringList states;
    // Connected before sharing is turned on, so that the passing "starting" state is caught.
    // Repeated signals for an unchanged state add nothing to the list.
    QObject::connect(&sharing(), &HandoffSharingModel::changed, [&] {
        if (states.isEmpty() || states.last() != sharing().serverState()) states << sharing().serverState();
    });
    ASSERT_TRUE(turnOn());
    ASSERT_TRUE(sharing().isOn()) << sharing().failureText().toStdString();
    // Must hold before the order is compared: indexOf() gives -1 for a missing entry, and -1 would
    // count as coming before "on".
    ASSERT_TRUE(states.contains("starting"));
    EXPECT_LT(states.indexOf("starting"), states.indexOf("on"));
    EXPECT_EQ(sharing().port(), port);
    EXPECT_TRUE(defaults->value(HandoffSharingModel::enabledKey).toBool());
    const QString fingerprint = sharing().fingerprint();
    ASSERT_EQ(fingerprint.size(), 43);
    // The short form is the first 16 characters in four groups of four: "abcdefghijklmnop..."
    // becomes "abcd efgh ijkl mnop".
    EXPECT_EQ(sharing().fingerprintShort(), fingerprint.left(4) + ' ' + fingerprint.mid(4, 4) + ' ' + fingerprint.mid(8, 4) +
                                                ' ' + fingerprint.mid(12, 4));

    // The back ends' models, none shared yet.
    const QString key = "ollama|" + model;
    // The wait ends only when the model is listed and not shared. A model that was shared from the
    // start would keep the condition false until the time ran out.
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto &m : sharing().shareable())
            if (m.id() == key) return !m.isShared;
        return false;
    }));

    // Pairing: the code as "1234 5678", the pair details with the pin and the install id.
    sharing().setPairingEnabled(true);
    sharing().regenerateCode();
    const QString shown = sharing().codeText();
    // Four digits, a space and four digits. The length is asserted because the next line indexes
    // into the text.
    ASSERT_EQ(shown.size(), 9);
    EXPECT_EQ(shown[4], u' ');
    EXPECT_GT(sharing().codeSecondsLeft(), 290);
    const QString installId = sharing().installId();
    const QUrl link(sharing().pairingPayload());
    EXPECT_EQ(link.scheme(), "pellix");
    const QUrlQuery details(link);
    // FullyDecoded undoes any percent-encoding in the link, so the plain values are compared.
    EXPECT_EQ(details.queryItemValue("fingerprint", QUrl::FullyDecoded), fingerprint);
    EXPECT_EQ(details.queryItemValue("id", QUrl::FullyDecoded), installId);
    EXPECT_EQ(details.queryItemValue("code", QUrl::FullyDecoded), QString(shown).remove(u' '));
    EXPECT_EQ(details.queryItemValue("port", QUrl::FullyDecoded), QString::number(port));
    EXPECT_EQ(details.queryItemValue("addresses", QUrl::FullyDecoded), "127.0.0.1");

    lan::LANTransport device(curl, fingerprint, installId);
    const QByteArray token = pair(device);
    ASSERT_FALSE(token.isEmpty());
    // The reply reaches the device over the network, which does not promise that the model's list
    // has been updated by then, so the list is waited for.
    ASSERT_TRUE(test::runUntil([&] { return sharing().deviceList().size() == 1; }));
    EXPECT_EQ(sharing().deviceList().front().name, "Phone");
    // A used code is replaced by a new one.
    EXPECT_FALSE(sharing().codeText().isEmpty());
    EXPECT_NE(sharing().codeText(), shown);

    // Pairing switched off: no code is taken.
    sharing().setPairingEnabled(false);
    EXPECT_FALSE(defaults->value(HandoffSharingModel::pairingEnabledKey).toBool());
    EXPECT_EQ(test::await(device.data(request("/pellix/v1/pair", "POST", R"({"code":"00000000"})"))).response.status, 404);
    sharing().setPairingEnabled(true);

    // A model switched on is listed at once.
    const auto listed = [&] {
        // Each call sends a new request, so the result is what the server lists at that moment. An
        // unreadable reply gives an empty list; the positive check after the switch shows that the
        // request itself works.
        const auto reply = test::await(device.data(request("/v1/models", "GET", {}, token)));
        QStringList ids;
        if (const auto json = text::parseJson(reply.body); json && json->contains("data"))
            for (const auto &row : (*json)["data"]) ids << QString::fromStdString(row["id"].get<std::string>());
        return ids;
    };
    EXPECT_FALSE(listed().contains(model));
    sharing().setModelShared(key, true);
    // The stored key names the back end as well ("ollama|" and the model), while the list sent to
    // devices holds the bare model name.
    EXPECT_EQ(defaults->value(HandoffSharingModel::sharedModelKeysKey).toStringList(), QStringList{key});
    EXPECT_TRUE(listed().contains(model));

    // Asked, it answers; the log is published newest first, on the main thread.
    bool logOnMain = true;
    // Connected without a receiver object, the lambda runs directly in whichever thread emits the
    // signal. That is what makes the thread comparison meaningful.
    QObject::connect(&sharing(), &HandoffSharingModel::logChanged,
                     [&] { logOnMain = logOnMain && QThread::currentThread() == qApp->thread(); });
    const auto answered = test::await(device.data(request(
        "/v1/chat/completions", "POST",
        R"({"model":")" + model.toUtf8() + R"(","max_tokens":4,"messages":[{"role":"user","content":"hi"}]})", token)));
    EXPECT_EQ(answered.response.status, 200) << answered.body.toStdString();
    ASSERT_TRUE(test::runUntil([&] {
        return !sharing().log().isEmpty() && sharing().log().front().path == "/v1/chat/completions";
    }));
    EXPECT_TRUE(logOnMain);
    EXPECT_EQ(sharing().log().front().model, std::optional<QString>(model));
    // With the newest first, back() is the oldest entry: the pairing, the first request this
    // listener received.
    EXPECT_EQ(sharing().log().back().path, "/pellix/v1/pair");

    // Revoked: its next request is refused as revoked; forgotten: as unknown.
    const QString id = sharing().deviceList().front().id;
    EXPECT_TRUE(test::await(sharing().revoke(id)));
    EXPECT_TRUE(sharing().deviceList().front().isRevoked());
    // The same token gets two different refusals. A revoked device is still on the list, so it is
    // recognised and gets 403; once forgotten, nothing matches the token and it gets 401.
    EXPECT_EQ(test::await(device.data(request("/v1/models", "GET", {}, token))).response.status, 403);
    EXPECT_TRUE(test::await(sharing().forget(id)));
    EXPECT_TRUE(sharing().deviceList().isEmpty());
    EXPECT_EQ(test::await(device.data(request("/v1/models", "GET", {}, token))).response.status, 401);

    // Turned off: the port refuses connections, and the pair details are gone.
    sharing().setOn(false);
    // Nothing is waited for here: sharing must have stopped by the time setOn(false) returns.
    EXPECT_FALSE(sharing().isOn());
    EXPECT_FALSE(acceptsConnections(port));
    EXPECT_TRUE(sharing().pairingPayload().isEmpty());
    EXPECT_FALSE(defaults->value(HandoffSharingModel::enabledKey).toBool());
}

TEST_F(AppRootSharingTest, KeychainFailuresAreShownAndResetChangesTheIdentity) {
    launch(freeLocalPort());
    // No keychain: no identity, and nothing listens.
    keychain->setAvailable(false);
    ASSERT_TRUE(turnOn());
    EXPECT_EQ(sharing().serverState(), "failed");
    EXPECT_TRUE(sharing().failureText().startsWith("Sharing needs a secure identity")) << sharing().failureText().toStdString();
    EXPECT_EQ(sharing().statusText(), sharing().failureText());
    EXPECT_FALSE(acceptsConnections(port));

    keychain->setAvailable(true);
    // Back to off first. From the old "failed" state the wait in turnOn() could end at once,
    // before the new attempt had a result.
    sharing().setOn(false);
    ASSERT_TRUE(turnOn());
    ASSERT_TRUE(sharing().isOn()) << sharing().failureText().toStdString();
    const QString oldPin = sharing().fingerprint();
    const QString installId = sharing().installId();
    lan::LANTransport device(curl, oldPin, installId);
    const QByteArray token = pair(device);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return sharing().deviceList().size() == 1; }));
    const QString id = sharing().deviceList().front().id;

    // A revocation or a forgetting that could not be written changes nothing, now or after a
    // restart, and the screen says which failed.
    keychain->setAvailable(false);
    EXPECT_FALSE(test::await(sharing().revoke(id)));
    EXPECT_EQ(sharing().deviceError().toStdString(),
              "The device could not be revoked: the list of paired devices could not be saved. Unlock your keychain and try again.");
    ASSERT_EQ(sharing().deviceList().size(), 1);
    EXPECT_FALSE(sharing().deviceList().front().isRevoked());
    // The list on the screen and the server's own check have to agree: after the failed revocation
    // the token must still be accepted.
    EXPECT_EQ(test::await(device.data(request("/v1/models", "GET", {}, token))).response.status, 200);
    EXPECT_FALSE(test::await(sharing().forget(id)));
    EXPECT_EQ(sharing().deviceError().toStdString(),
              "The device could not be forgotten: the list of paired devices could not be saved. Unlock your keychain and try again.");
    EXPECT_EQ(sharing().deviceList().size(), 1);
    EXPECT_EQ(test::await(device.data(request("/v1/models", "GET", {}, token))).response.status, 200);
    keychain->setAvailable(true);
    // What a restart would read: the device, not revoked.
    const auto stored = pellix::sharing::HandoffTokenStore(keychain, pellix::sharing::HandoffTokenStore::defaultService(), [] {
                            return QDateTime::currentMSecsSinceEpoch();
                        }).devices();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_FALSE(stored.front().isRevoked());

    // Reset: a new fingerprint, no devices, and the old pin no longer fits.
    test::await(sharing().resetIdentity());
    ASSERT_TRUE(test::runUntil([&] { return sharing().isOn(); }));
    EXPECT_NE(sharing().fingerprint(), oldPin);
    EXPECT_TRUE(sharing().deviceList().isEmpty());
    // Asks the running listener with the old pin. The exact result matters, because it tells a
    // changed identity from a server that could not be reached.
    const auto check = test::await(lan::checkServerIdentity("127.0.0.1", port, oldPin, installId, {},
                                                            std::chrono::seconds(10), {}));
    EXPECT_EQ(check, lan::ServerIdentityCheck::pinMismatch);
}

TEST_F(AppRootSharingTest, TheLaunchPreferenceStartsSharingOnlyWhenLeftOn) {
    // Nothing in this test calls setOn(true), so only this stored preference can start sharing.
    defaults->setValue(HandoffSharingModel::enabledKey, true);
    launch(freeLocalPort());
    // The tray's label follows the state.
    QStringList tips;
    // Built before sharing is waited for, so the first tip recorded is the one for the state
    // before it is on.
    sharingscreens::SharingMenuBarLabel label(&sharing(), [&](const QIcon &, const QString &tip) { tips << tip; });
    ASSERT_TRUE(test::runUntil([&] { return sharing().isOn(); })) << sharing().failureText().toStdString();
    EXPECT_TRUE(acceptsConnections(port));
    EXPECT_EQ(label.symbolName(), "dot.radiowaves.left.and.right");
    sharing().setOn(false);
    // The exact list also rules out repeats: passing through "starting" must not report a second
    // "Pellix".
    EXPECT_EQ(tips, (QStringList{"Pellix", "Pellix, sharing models on this network", "Pellix"}));
    EXPECT_EQ(label.symbolName(), "sparkles");
    EXPECT_FALSE(acceptsConnections(port));
    // A stored port out of range: the default one.
    defaults->setValue(HandoffSharingModel::portKey, 70000);
    // 70000 is above 65535, the highest TCP port. The value is read from the defaults without a
    // relaunch.
    EXPECT_EQ(sharing().port(), 11500);
    // Data-bound text is cleaned before the screen shows it.
    EXPECT_EQ(HandoffSharingModel::displayText(QStringLiteral("Ph\u0007o\u202Ene\n") + QString(200, u'x')).size(), 120);
    // The bell is a control character, and U+202E would turn round the direction of the text after
    // it. Both are dropped and the letters stay in order.
    EXPECT_TRUE(HandoffSharingModel::displayText(QStringLiteral("Ph\u0007o\u202Ene")) == "Phone");
}
