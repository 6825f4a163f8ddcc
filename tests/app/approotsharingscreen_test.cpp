// The Share my models sheet in the settings window of the assembled application: the providers
// pane's state follows sharing while it is open; pictures off and on, light and dark.
#include "approottest.h"
#include "support/avahiannouncer.h"
#include "support/freeport.h"

#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"
#include "lan/lantransport.h"

#include "platform/keychainmanager.h"
#include "sharing/handoffidentitystore.h"
#include "sharing/handofftokenstore.h"
#include "store/customprovider.h"
#include "text/json.h"

#include <QTcpServer>
#include <QUrl>

namespace {

using sharingscreens::HandoffSharingModel;

// Adds sharing and its two sheets to the base fixture. The helpers that open something return null
// when it does not open, so a test asserts on the pointer before going on. One port number serves
// as the listener's port and, by default, as the place where both back ends are looked for.
class AppRootSharingScreenTest : public AppRootTest {
protected:
    quint16 port = test::freeLocalPort();

    // Ollama and, unless given, LM Studio are looked for on the listener itself: none there.
    void launch(std::optional<quint16> lmStudioPort = std::nullopt) {
        // Written before the root is made, so that the listener starts on this test's port.
        defaults->setValue(HandoffSharingModel::portKey, int(port));
        auto environment = test::privateEnvironment(defaults);
        environment.keychain = keychain;
        // Looking on the test's own port also keeps out an Ollama or LM Studio that happens to run
        // on the machine, whose models would otherwise turn up in the sheet.
        environment.sharingOllamaPort = port;
        environment.sharingLMStudioPort = lmStudioPort.value_or(port);
        environment.sharingLoopbackOnly = true;
        root = test::makeRoot(std::move(environment));
    }
    // The settings window's panes on Providers; null when they do not open.
    QQuickItem *launchOnProviders(QQmlApplicationEngine &engine, std::optional<quint16> lmStudioPort = std::nullopt) {
        // The root must exist before the window is loaded. The pane is then chosen by name, and
        // its items may appear later, which is why callers poll for them.
        launch(lmStudioPort);
        loadWindow(engine);
        QQuickItem *panes = test::openSettingsPanes(engine);
        if (panes) panes->setProperty("selected", QStringLiteral("Providers"));
        return panes;
    }
    // As launchOnProviders, with the settings window sized for the sheets and sharing on.
    QQuickItem *launchSharingOnProviders(QQmlApplicationEngine &engine, std::optional<quint16> lmStudioPort = std::nullopt) {
        QQuickItem *panes = launchOnProviders(engine, lmStudioPort);
        // Both a missing pane and a window of another type end in null here, before sharing is
        // turned on.
        auto *settingsWindow = panes ? qobject_cast<QQuickWindow *>(panes->window()) : nullptr;
        if (!settingsWindow) return nullptr;
        settingsWindow->resize(900, 760);
        root->sharing()->setOn(true);
        // This cannot be a fatal assertion, as the function returns a pointer. The failure text is
        // recorded here, and the null returned below stops the test at the caller's own assertion.
        EXPECT_TRUE(test::runUntil([&] { return root->sharing()->isOn(); })) << root->sharing()->failureText().toStdString();
        return root->sharing()->isOn() ? panes : nullptr;
    }
    QQuickItem *openOwnServerSheet(QQuickItem *panes) {
        QQuickItem *button = nullptr;
        // The assignment inside the condition is intended: it keeps the button that was found and
        // ends the wait once the pointer is not null.
        if (!test::runUntil([&] { return (button = test::findItem(panes, QStringLiteral("mac-your-own-server"))); })) return nullptr;
        // Emits the button's signal directly, so neither its position nor the focus of the window
        // matters.
        QMetaObject::invokeMethod(button, "clicked");
        QQuickItem *sheet = nullptr;
        test::runUntil([&] {
            sheet = test::findItem(panes, QStringLiteral("your-own-server"));
            return sheet && sheet->isVisible();
        });
        // The result of the wait is not used, so the condition is tested again. A sheet that was
        // never created and one that stayed hidden both come back as null.
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
    QQuickItem *openShareSheet(QQuickItem *panes) {
        // Works for a second opening too. A closed sheet may still exist as a hidden item, so
        // being visible, not being found, is what counts as open.
        QMetaObject::invokeMethod(test::findItem(panes, QStringLiteral("mac-share-models")), "clicked");
        QQuickItem *sheet = nullptr;
        test::runUntil([&] {
            sheet = test::findItem(panes, QStringLiteral("share-my-models"));
            return sheet && sheet->isVisible();
        });
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
    // A device paired through the shown code, as a phone would; its token.
    QByteArray pairDevice(lan::LANTransport &device) {
        // A new code is made for each pairing, and the space it is shown with is taken out before
        // it is sent.
        root->sharing()->regenerateCode();
        network::HttpRequest pair;
        pair.url = QUrl(QStringLiteral("https://127.0.0.1:%1/pellix/v1/pair").arg(port));
        pair.method = "POST";
        pair.body = R"({"code":")" + root->sharing()->codeText().remove(u' ').toUtf8() + R"(","device":"Ada's phone","platform":"iOS"})";
        pair.headers.set("Content-Type", "application/json");
        const auto reply = test::await(device.data(pair));
        EXPECT_EQ(reply.response.status, 200) << reply.body.toStdString();
        const auto json = text::parseJson(reply.body);
        // A reply without a token gives an empty array, which callers assert on. The status was
        // already recorded above.
        return json && json->contains("token") ? QByteArray::fromStdString((*json)["token"].get<std::string>()) : QByteArray();
    }
    // Returns the bare status, so a test can tell an accepted token (200) from an unknown one
    // (401).
    int modelsStatus(lan::LANTransport &device, const QByteArray &token) {
        network::HttpRequest models;
        models.url = QUrl(QStringLiteral("https://127.0.0.1:%1/v1/models").arg(port));
        models.headers.set("Authorization", "Bearer " + token);
        return test::await(device.data(models)).response.status;
    }
    std::vector<std::shared_ptr<store::CustomProvider>> customProviders() {
        // A failed fetch gives an empty list, so the callers' check of the size fails before a row
        // is touched.
        auto all = root->context().fetch(store::FetchDescriptor<store::CustomProvider>{});
        return all ? *all : std::vector<std::shared_ptr<store::CustomProvider>>{};
    }
    // The found row of this kind ("pellix", "ollama", "lmstudio"), as the sheet lists it.
    int foundRow(const QString &kind) {
        // The index is also the end of the row's button name: row 2 has "own-server-found-use-2".
        // Rows can come and go, so the index is looked up again for each use. The first row of the
        // kind wins, and -1 means there is none.
        const QVariantList rows = root->ownServers()->foundServers();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toMap().value("kind") == kind) return i;
        return -1;
    }
};

TEST_F(AppRootSharingScreenTest, TheShareSheetOffAndOnWithADeviceAndItsRequests) {
    QQmlApplicationEngine engine;
    QQuickItem *panes = launchOnProviders(engine);
    ASSERT_TRUE(panes);
    QQuickItem *state = nullptr;
    // The pointer is kept for the whole test and its text read again at each check, which shows
    // whether the pane behind follows while the sheet is open.
    ASSERT_TRUE(test::runUntil([&] { return (state = test::findItem(panes, QStringLiteral("mac-share-models-state"))); }));
    EXPECT_EQ(state->property("text").toString(), "Off");
    auto *settingsWindow = qobject_cast<QQuickWindow *>(panes->window());
    ASSERT_TRUE(settingsWindow);
    // Given more room before any picture is taken, as the sheets are drawn inside this window.
    settingsWindow->resize(900, 760);

    QMetaObject::invokeMethod(test::findItem(panes, QStringLiteral("mac-share-models")), "clicked");
    QQuickItem *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        sheet = test::findItem(panes, QStringLiteral("share-my-models"));
        return sheet && sheet->isVisible();
    }));
    EXPECT_FALSE(test::findItem(panes, QStringLiteral("provider-info-sheet"))->isVisible());
    EXPECT_EQ(test::findItem(sheet, QStringLiteral("share-state"))->property("text").toString(), "Sharing is off.");
    shootBothSchemes(settingsWindow, QStringLiteral("share-my-models-off"), QStringLiteral("share-my-models"));

    // The sheet's switch turns sharing on; the pane behind follows.
    QQuickItem *toggle = test::findItem(sheet, QStringLiteral("share-switch"));
    ASSERT_TRUE(toggle);
    // In Qt Quick Controls, setting "checked" from code does not emit toggled(), which is kept for
    // the user's own action. So the new state is set first and the signal sent after it, as a real
    // press would leave things.
    toggle->setProperty("checked", true);
    QMetaObject::invokeMethod(toggle, "toggled");
    ASSERT_TRUE(test::runUntil([&] { return root->sharing()->isOn(); })) << root->sharing()->failureText().toStdString();
    EXPECT_EQ(state->property("text").toString(), "On");

    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("share-new-code")), "clicked");
    QQuickItem *code = test::findItem(sheet, QStringLiteral("share-code"));
    // Nine characters are a full code such as "1234 5678". Until then the field does not hold one
    // that could be sent.
    ASSERT_TRUE(test::runUntil([&] { return code->property("text").toString().size() == 9; }));
    const QString digits = code->property("text").toString().remove(u' ');
    auto curl = std::make_shared<network::CurlTransport>();
    // Made only now that sharing is on, because the fingerprint to pin is read from the running
    // identity.
    lan::LANTransport device(curl, root->sharing()->fingerprint(), root->sharing()->installId());
    network::HttpRequest pair;
    pair.url = QUrl(QStringLiteral("https://127.0.0.1:%1/pellix/v1/pair").arg(port));
    pair.method = "POST";
    pair.body = R"({"code":")" + digits.toUtf8() + R"(","device":"Ada's phone","platform":"iOS"})";
    pair.headers.set("Content-Type", "application/json");
    EXPECT_EQ(test::await(device.data(pair)).response.status, 200);
    // Both parts are waited for: the device in the list, whose id names the row looked for next,
    // and the log entry of the one request made so far. The picture taken below is meant to show
    // them.
    ASSERT_TRUE(test::runUntil([&] {
        return root->sharing()->deviceList().size() == 1 && root->sharing()->log().size() == 1;
    }));
    EXPECT_TRUE(test::runUntil([&] {
        return test::findItem(sheet, QStringLiteral("share-device-") + root->sharing()->deviceList().front().id) != nullptr;
    }));
    // The field may have words before the fingerprint, so only its end is compared with the short
    // form.
    EXPECT_TRUE(test::findItem(sheet, QStringLiteral("share-fingerprint"))->property("text").toString().endsWith(
        root->sharing()->fingerprintShort()));
    shootBothSchemes(settingsWindow, QStringLiteral("share-my-models-on"), QStringLiteral("share-my-models"));

    root->sharing()->setOn(false);
    // Turned off through the model and not by the sheet's switch: the pane must follow from that
    // side as well.
    EXPECT_TRUE(test::runUntil([&] { return state->property("text").toString() == "Off"; }));
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("share-done")), "clicked");
    EXPECT_TRUE(test::runUntil([&] { return !test::findItem(panes, QStringLiteral("share-models-sheet"))->isVisible(); }));
}

// A stored key that cannot be used is replaced: the sheet says the identity was renewed, and the
// devices paired with the old one are forgotten with it, stored list included.
TEST_F(AppRootSharingScreenTest, ARenewedIdentityIsToldAndItsOldPairingsForgotten) {
    QQmlApplicationEngine engine;
    QQuickItem *panes = launchSharingOnProviders(engine);
    ASSERT_TRUE(panes);
    // Kept from before the key is replaced, to show later that the identity really changed.
    const QString oldPin = root->sharing()->fingerprint();
    auto curl = std::make_shared<network::CurlTransport>();
    lan::LANTransport before(curl, oldPin, root->sharing()->installId());
    const QByteArray token = pairDevice(before);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_TRUE(test::runUntil([&] { return root->sharing()->deviceList().size() == 1; }));
    // The stored key is used when sharing starts, so it is overwritten between this off and the
    // next on.
    root->sharing()->setOn(false);
    // Only the key's entry is overwritten. The list of paired devices stays in the keychain, so
    // finding it empty later is the work of the renewal and not of this write.
    keychain->write(pellix::sharing::HandoffIdentityStore::defaultLabel(), pellix::sharing::HandoffIdentityStore::keyAccount,
                    "not a key", platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    QQuickItem *sheet = openShareSheet(panes);
    ASSERT_TRUE(sheet);
    QQuickItem *toggle = test::findItem(sheet, QStringLiteral("share-switch"));
    toggle->setProperty("checked", true);
    QMetaObject::invokeMethod(toggle, "toggled");
    // Unlike an unavailable keychain, an unusable key does not stop the start: a new identity
    // takes its place.
    ASSERT_TRUE(test::runUntil([&] { return root->sharing()->isOn(); })) << root->sharing()->failureText().toStdString();
    EXPECT_NE(root->sharing()->fingerprint(), oldPin);
    EXPECT_TRUE(root->sharing()->deviceList().isEmpty());
    // Read through a separate store on the same keychain, so that a list emptied only in memory
    // would be noticed.
    const auto stored = pellix::sharing::HandoffTokenStore(keychain, pellix::sharing::HandoffTokenStore::defaultService(),
                                                           [] { return QDateTime::currentMSecsSinceEpoch(); }).devices();
    EXPECT_TRUE(stored.isEmpty());
    // Even with the new pin, the old token is no longer a pairing.
    lan::LANTransport after(curl, root->sharing()->fingerprint(), root->sharing()->installId());
    // The new pin lets the connection itself succeed, so the 401 is about the token. With the old
    // pin the request could fail before the token was looked at.
    EXPECT_EQ(modelsStatus(after, token), 401);
    EXPECT_EQ(root->sharing()->property("identityNotice").toString().toStdString(),
              "This computer's sharing identity could not be kept and was renewed, so its fingerprint changed. "
              "The devices paired before can no longer connect and were forgotten: pair them again.");
    QQuickItem *notice = test::findItem(sheet, QStringLiteral("share-identity-renewed"));
    ASSERT_TRUE(notice);
    // The row appears through a binding, so it is waited for, while the text above is read
    // straight from the model.
    EXPECT_TRUE(test::runUntil([&] { return notice->isVisible(); }));

    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("share-identity-renewed-ok")), "clicked");
    EXPECT_TRUE(test::runUntil([&] { return !notice->isVisible(); }));
    root->sharing()->setOn(false);
}

// With nothing to share the sheet says why and what can be shared; opened again, it lists the
// models of a server that has started meanwhile.
TEST_F(AppRootSharingScreenTest, ModelsToShareSayWhyTheListIsEmptyAndRefreshWhenTheSheetOpens) {
    // Listening from the beginning, so its port can be given at launch and stays the same when it
    // later begins to answer with models.
    test::ScriptedServer lmStudio;  // answers 404 until it "starts"
    QQmlApplicationEngine engine;
    QQuickItem *panes = launchSharingOnProviders(engine, quint16(lmStudio.port()));
    ASSERT_TRUE(panes);
    auto *settingsWindow = qobject_cast<QQuickWindow *>(panes->window());

    QQuickItem *sheet = openShareSheet(panes);
    ASSERT_TRUE(sheet);
    QQuickItem *note = test::findItem(sheet, QStringLiteral("share-models-note"));
    ASSERT_TRUE(note);
    ASSERT_TRUE(test::runUntil([&] { return note->isVisible(); }));
    // The first port is the fixture's own, where launch() looks for Ollama, and the second is the
    // scripted server's. Each arg() fills the lowest marker left, so the order of the two calls
    // matters.
    EXPECT_EQ(note->property("text").toString().toStdString(),
              QStringLiteral("Nothing to share yet. Pellix shares the models of Ollama (port %1) and LM Studio (port %2) while "
                             "they run on this computer, and the local models downloaded in Pellix. Start one of them or "
                             "download a local model, and its models show here.")
                  .arg(port)
                  .arg(lmStudio.port())
                  .toStdString());
    shootBothSchemes(settingsWindow, QStringLiteral("share-my-models-nothing-to-share"), QStringLiteral("share-models-note"));
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("share-done")), "clicked");
    // The sheet must be seen hidden first. Otherwise openShareSheet() could return at once with
    // the one still closing, and nothing would have been opened again.
    ASSERT_TRUE(test::runUntil([&] { return !sheet->isVisible(); }));

    // Changed while the sheet is closed, so it is the opening that must find the model. Other
    // targets still get 404.
    lmStudio.setHandler([](const test::ReceivedRequest &request) {
        if (request.target == "/v1/models")
            return test::Reply::text(200, R"({"object":"list","data":[{"id":"qwen-small","object":"model"}]})",
                                     {{"Content-Type", "application/json"}});
        return test::Reply::text(404, "{}");
    });
    sheet = openShareSheet(panes);
    ASSERT_TRUE(sheet);
    // The row's name is made of the back end, a bar and the model's id, the same kind of key under
    // which a model is shared.
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(sheet, QStringLiteral("share-model-lmStudio|qwen-small")) != nullptr; }));
    EXPECT_TRUE(test::runUntil([&] { return !note->isVisible(); }));
    root->sharing()->setOn(false);
}

TEST_F(AppRootSharingScreenTest, TheOwnServerSheetShowsTheFingerprintToCompareAndThePairedServer) {
    // One process plays both parts here: its sharing model is the server, and its own-server sheet
    // is the client that pairs with it.
    QQmlApplicationEngine engine;
    QQuickItem *panes = launchOnProviders(engine);
    ASSERT_TRUE(panes);
    QQuickItem *button = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (button = test::findItem(panes, QStringLiteral("mac-your-own-server"))); }));
    auto *settingsWindow = qobject_cast<QQuickWindow *>(panes->window());
    ASSERT_TRUE(settingsWindow);
    settingsWindow->resize(900, 760);

    QMetaObject::invokeMethod(button, "clicked");
    QQuickItem *sheet = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        sheet = test::findItem(panes, QStringLiteral("your-own-server"));
        return sheet && sheet->isVisible();
    }));
    EXPECT_FALSE(test::findItem(panes, QStringLiteral("provider-info-sheet"))->isVisible());
    // Visible when discovery is not available. The test beside the private avahi-daemon expects
    // this same item to be hidden.
    EXPECT_TRUE(test::findItem(sheet, QStringLiteral("own-server-discovery"))->isVisible());
    shootBothSchemes(settingsWindow, QStringLiteral("your-own-server-no-discovery"), QStringLiteral("your-own-server"));

    // This computer shares, and the sheet pairs with it by address: first the fingerprint.
    root->sharing()->setOn(true);
    ASSERT_TRUE(test::runUntil([&] { return root->sharing()->isOn(); })) << root->sharing()->failureText().toStdString();
    root->sharing()->setPairingEnabled(true);
    root->sharing()->regenerateCode();
    test::findItem(sheet, QStringLiteral("own-server-address"))->setProperty("text", QStringLiteral("127.0.0.1:%1").arg(port));
    // The code is entered just as it is shown, space included, so the sheet has to cope with the
    // grouping itself.
    test::findItem(sheet, QStringLiteral("own-server-code"))->setProperty("text", root->sharing()->codeText());
    // Checking and pairing are two steps. This one brings up the server's fingerprint for the user
    // to compare, and the device is paired only after the confirming button below.
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-check")), "clicked");
    QQuickItem *fingerprint = test::findItem(sheet, QStringLiteral("own-server-fingerprint"));
    ASSERT_TRUE(test::runUntil([&] { return fingerprint->isVisible(); })) << root->ownServers()->message().toStdString();
    // The client's text must equal the server's character for character, since a person compares
    // the two by eye.
    EXPECT_EQ(fingerprint->property("text").toString(), root->sharing()->fingerprintShort());
    shootBothSchemes(settingsWindow, QStringLiteral("your-own-server-confirm"), QStringLiteral("your-own-server"));
    // The pairing button holds its whole label, with room on both sides of the words.
    {
        QQuickItem *match = test::findItem(sheet, QStringLiteral("own-server-confirm-match"));
        ASSERT_TRUE(match && match->isVisible());
        // Found by class name and exact label, because QQuickText is not a public Qt class that
        // could be cast to.
        QQuickItem *words = test::findShownItem(match, [](QQuickItem *item) {
            return item->inherits("QQuickText") && item->property("text").toString() == u"They match, pair";
        });
        auto *face = match->property("background").value<QQuickItem *>();
        ASSERT_TRUE(words && face);
        // Checked apart from the margins: a label cut short with dots could keep its distance from
        // both edges and still be unreadable.
        EXPECT_FALSE(words->property("truncated").toBool());
        // The button's face is mapped to the scene so that its edges can be compared with the
        // drawn words. With a face from 100 to 260, the words may reach from 106 to 254 at most.
        const QRectF drawn = test::paintedTextRect(words), edge = face->mapRectToScene(QRectF(0, 0, face->width(), face->height()));
        EXPECT_GE(drawn.left() - edge.left(), 6) << "the words start at " << drawn.left() << ", the button at " << edge.left();
        EXPECT_GE(edge.right() - drawn.right(), 6) << "the words end at " << drawn.right() << ", the button at " << edge.right();
    }

    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-confirm-match")), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return root->ownServers()->phase() == "paired"; })) << root->ownServers()->message().toStdString();
    // The id of the paired server ends the name of its forget button, so waiting for that button
    // shows that the row has been built.
    const QString id = root->ownServers()->pairedServersVariant().front().toMap().value("id").toString();
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(sheet, QStringLiteral("own-server-forget-") + id) != nullptr; }));
    shootBothSchemes(settingsWindow, QStringLiteral("your-own-server-paired"), QStringLiteral("your-own-server"));

    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-done")), "clicked");
    EXPECT_TRUE(test::runUntil([&] { return !test::findItem(panes, QStringLiteral("own-server-sheet"))->isVisible(); }));
}

TEST_F(AppRootSharingScreenTest, TheOwnServerSheetAddsLMStudioAsACustomProviderThePaneLists) {
    QQmlApplicationEngine engine;
    QQuickItem *panes = launchOnProviders(engine);
    ASSERT_TRUE(panes);
    QQuickItem *sheet = openOwnServerSheet(panes);
    ASSERT_TRUE(sheet);
    test::findItem(sheet, QStringLiteral("own-server-lmstudio-address"))->setProperty("text", QStringLiteral("192.168.1.30"));
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-lmstudio-add")), "clicked");
    QQuickItem *message = test::findItem(sheet, QStringLiteral("own-server-message"));
    ASSERT_TRUE(test::runUntil([&] { return message->isVisible(); }));
    EXPECT_TRUE(message->property("text").toString().contains("http://192.168.1.30:1234/v1")) << message->property("text").toString().toStdString();
    // Pressed again: still one.
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-lmstudio-add")), "clicked");
    // Read from the store after the second press, so a duplicate would show as two rows. The size
    // is asserted before the row is used.
    const auto rows = customProviders();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->name(), "LM Studio");
    EXPECT_EQ(rows[0]->baseURL(), "http://192.168.1.30:1234/v1");
    // Back on the providers pane, it is listed with the custom providers.
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-done")), "clicked");
    EXPECT_TRUE(test::runUntil([&] {
        // The store and the pane's list model are separate: the row is already saved, and this
        // waits for the list to take it up.
        auto *list = qobject_cast<QAbstractItemModel *>(root->customProviders());
        return list && list->rowCount() == 1;
    }));
}

// Needs the private avahi-daemon of tests/platform/run-with-avahi.sh (its own ctest entry):
// this computer's announcement and other programs' Ollama and LM Studio appear in the sheet.
TEST_F(AppRootSharingScreenTest, TheOwnServerSheetListsWhatTheNetworkAnnouncesAndUsesIt) {
    // Skipped before anything is announced or launched when the variable is not set, since the
    // rows waited for below come from the daemon.
    if (qEnvironmentVariable("PELLIX_AVAHI_INSIDE") != QLatin1String("1"))
        GTEST_SKIP() << "runs beside a private avahi-daemon (AppRootOwnServerDiscovery)";
    // These announce a name, a service type and a port. They are locals of the test, so they last
    // until its end, where the Ollama row must still be listed.
    test::AvahiAnnouncer ollama("Studio Ollama", "_ollama._tcp", 11434);
    test::AvahiAnnouncer lmstudio("Studio LM Studio", "_lmstudio._tcp", 1234);
    QQmlApplicationEngine engine;
    QQuickItem *panes = launchSharingOnProviders(engine);
    ASSERT_TRUE(panes);
    auto *settingsWindow = qobject_cast<QQuickWindow *>(panes->window());
    QQuickItem *sheet = openOwnServerSheet(panes);
    ASSERT_TRUE(sheet);
    // All three kinds are waited for together, and for longer than by default, as the
    // announcements travel through the daemon and arrive in no fixed order.
    ASSERT_TRUE(test::runUntil([&] { return foundRow("pellix") >= 0 && foundRow("ollama") >= 0 && foundRow("lmstudio") >= 0; },
                               std::chrono::seconds(20)));
    EXPECT_FALSE(test::findItem(sheet, QStringLiteral("own-server-discovery"))->isVisible());
    // A copy of the row, so it can still be compared after the list has changed. The install id is
    // what marks the row as this computer's own.
    const QVariantMap mine = root->ownServers()->foundServers().at(foundRow("pellix")).toMap();
    EXPECT_EQ(mine.value("id"), root->sharing()->installId());
    EXPECT_EQ(mine.value("port").toInt(), int(port));
    // Three rows take the indexes 0, 1 and 2, so the button ending in 2 exists once the third row
    // is drawn.
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(sheet, QStringLiteral("own-server-found-use-2")) != nullptr; }));
    shootBothSchemes(settingsWindow, QStringLiteral("your-own-server-found-list"), QStringLiteral("your-own-server"));

    // Use on the Ollama row points Ollama there; Add on LM Studio makes the custom provider;
    // Pair on this computer's row puts its address in the pairing field.
    const QVariantMap ollamaRow = root->ownServers()->foundServers().at(foundRow("ollama")).toMap();
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-found-use-%1").arg(foundRow("ollama"))), "clicked");
    // The press starts work that goes on after the click returns. Reading the keychain before it
    // has settled could miss the new address.
    test::await(root->ownServers()->settled());
    // The Ollama address is kept under the API key service, with "ollama" as the account, so this
    // entry holds a URL.
    const auto stored = keychain->read(platform::KeychainManager::apiKeyService(), QStringLiteral("ollama"));
    // A found host may be a v6 address, which a URL holds in brackets.
    const auto httpAt = [](const QString &host, int port, const QString &path = {}) {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(host);
        url.setPort(port);
        url.setPath(path);
        return url.toString(QUrl::FullyEncoded);
    };
    EXPECT_EQ(QString::fromUtf8(stored.data), httpAt(ollamaRow.value("host").toString(), 11434));
    const QVariantMap lmRow = root->ownServers()->foundServers().at(foundRow("lmstudio")).toMap();
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-found-use-%1").arg(foundRow("lmstudio"))), "clicked");
    const auto rows = customProviders();
    ASSERT_EQ(rows.size(), 1u);
    // The announced host and port become the base URL, with /v1 added as for an address typed by
    // hand.
    EXPECT_EQ(rows[0]->baseURL(), httpAt(lmRow.value("host").toString(), 1234, QStringLiteral("/v1")));
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-found-use-%1").arg(foundRow("pellix"))), "clicked");
    EXPECT_EQ(test::findItem(sheet, QStringLiteral("own-server-address"))->property("text").toString(), mine.value("address").toString());

    // Sharing stops: this computer's row goes.
    root->sharing()->setOn(false);
    // The row goes only after the withdrawn announcement has come back through the daemon, hence
    // the longer wait. The Ollama row has to stay, which shows that the list was not simply
    // emptied.
    EXPECT_TRUE(test::runUntil([&] { return foundRow("pellix") < 0; }, std::chrono::seconds(20)));
    EXPECT_GE(foundRow("ollama"), 0);
    QMetaObject::invokeMethod(test::findItem(sheet, QStringLiteral("own-server-done")), "clicked");
    // Closing the sheet clears the found servers, even though the two announcers are still
    // running.
    EXPECT_TRUE(test::runUntil([&] { return root->ownServers()->foundServers().isEmpty(); }));
}

}  // namespace
