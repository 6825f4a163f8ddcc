// Your own server's view model pairing with this computer's own sharing model: its real
// listener on 127.0.0.1 is the other computer.
#include "sharingscreens/ownserverfixture.h"

using namespace pellix;
using sharingscreens::HandoffSharingModel;
using sharingscreens::YourOwnServerViewModel;

using test::OwnServerScreen;

// Checks each step on both sides: the row the device keeps, the device the sharing side lists, and
// that forgetting the server also makes its token worthless there.
TEST_F(OwnServerScreen, PairsByTheDetailsAndForgetUnpairsAtTheOtherComputer) {
    sharing->regenerateCode();
    own->pairWithLink(sharing->pairingPayload());
    ASSERT_TRUE(settledIn({"paired", "failed"}));
    ASSERT_EQ(own->phase(), "paired") << own->message().toStdString();
    EXPECT_EQ(own->message(), "Paired with Desk.");
    ASSERT_EQ(own->pairedServersVariant().size(), 1);
    const QVariantMap row = own->pairedServersVariant().front().toMap();
    EXPECT_EQ(row.value("name").toString(), "Desk");
    EXPECT_EQ(row.value("address").toString(), QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_EQ(row.value("fingerprint").toString(), sharing->fingerprintShort());
    // The sharing side is polled because its list may be updated after the view model already says
    // "paired". The assertion also guards front() on the next line.
    ASSERT_TRUE(test::runUntil([&] { return sharing->deviceList().size() == 1; }));
    EXPECT_EQ(sharing->deviceList().front().name, "Laptop");

    const QString id = row.value("id").toString();
    const QString token = secrets->values.at(id);
    // A copy, like the token above, because forgetServer removes the originals and the same
    // request is sent once more afterwards.
    const auto saved = *servers->server(id);
    lan::LANTransport pinned(curl, saved.spkiSHA256, saved.installId);
    network::HttpRequest list;
    list.url = QUrl(saved.baseURL + "/v1/models");
    list.headers.set("Authorization", "Bearer " + token.toLatin1());
    // The accepted request is the baseline: when the same one gets 401 at the end, the withdrawn
    // token is the reason and not a badly built request.
    EXPECT_EQ(test::await(pinned.data(list)).response.status, 200);

    own->forgetServer(id);
    test::await(own->settled());
    EXPECT_TRUE(own->pairedServersVariant().isEmpty());
    EXPECT_TRUE(own->message().isEmpty()) << own->message().toStdString();
    EXPECT_FALSE(secrets->values.contains(id));
    // The other computer drops the device in its own time, so the 401 is checked only after its
    // list is empty.
    ASSERT_TRUE(test::runUntil([&] { return sharing->deviceList().isEmpty(); }));
    EXPECT_EQ(test::await(pinned.data(list)).response.status, 401);
}

// With a typed address the fingerprint is not known beforehand, so the code is held back until the
// user has compared the two.
TEST_F(OwnServerScreen, ByAddressTheCodeWaitsForTheFingerprintToBeConfirmed) {
    sharing->regenerateCode();
    const QString code = sharing->codeText();
    own->checkAddress(QStringLiteral("127.0.0.1:%1").arg(port), code);
    ASSERT_TRUE(settledIn({"confirm", "failed"}));
    ASSERT_EQ(own->phase(), "confirm") << own->message().toStdString();
    EXPECT_EQ(own->offeredFingerprint(), sharing->fingerprintShort());
    // Gives a request sent too early time to show up in the log; checking at once could miss it.
    // The unchanged code shows that it was not used up either.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(sharing->log().isEmpty());  // not one request yet
    EXPECT_EQ(sharing->codeText(), code);

    // Cancelled: nothing is sent; asked again and confirmed: paired.
    own->cancelPairing();
    EXPECT_EQ(own->phase(), "idle");
    // Confirming after a cancel must do nothing, since no check is waiting any more; the phase
    // stays "idle".
    own->confirmFingerprint();
    EXPECT_EQ(own->phase(), "idle");
    // The same code still works, because the cancelled attempt never sent it.
    own->checkAddress(QStringLiteral("127.0.0.1:%1").arg(port), code);
    ASSERT_TRUE(settledIn({"confirm", "failed"}));
    own->confirmFingerprint();
    ASSERT_TRUE(settledIn({"paired", "failed"}));
    EXPECT_EQ(own->phase(), "paired") << own->message().toStdString();
    EXPECT_TRUE(test::runUntil([&] { return sharing->deviceList().size() == 1; }));
}

// The rows are an empty address, a path, a user name, a port above 65535 and a code of four digits
// where the others have eight. The phase is read without waiting, so the refusal has to happen
// within the call.
TEST_F(OwnServerScreen, TypedInputThatCannotBeUsedIsRefusedBeforeAnyConnection) {
    const struct {
        const char *address;
        const char *code;
    } cases[] = {
        {"", "12345678"},
        {"desk.local/path", "12345678"},
        {"user@desk.local", "12345678"},
        {"desk.local:99999", "12345678"},
        {"127.0.0.1", "1234"},
    };
    for (const auto &c : cases) {
        own->checkAddress(c.address, c.code);
        EXPECT_EQ(own->phase(), "failed") << c.address << " " << c.code;
        EXPECT_FALSE(own->message().isEmpty());
    }
    // The code has the right length, but a web link is not a pairing link, so it is refused as
    // well.
    own->pairWithLink("https://example.com/?code=12345678");
    EXPECT_EQ(own->phase(), "failed");
    EXPECT_TRUE(sharing->log().isEmpty());
}

// Offering a link only stores it as pending. A link with a bad code is turned down at once, and a
// good one still leads to no request and no device.
TEST_F(OwnServerScreen, AnOutsideLinkWaitsForTheUserAndOllamaTakesATypedAddress) {
    sharing->regenerateCode();
    const QString link = sharing->pairingPayload();
    EXPECT_FALSE(own->offerLink("pellix://pair?code=1"));
    EXPECT_TRUE(own->offerLink(link));
    EXPECT_EQ(own->pendingLink(), link);
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(sharing->deviceList().isEmpty());
    EXPECT_TRUE(sharing->log().isEmpty());

    own->useOllamaAt("192.168.1.20");
    test::await(own->settled());
    EXPECT_EQ(secrets->values.at("ollama"), "http://192.168.1.20:11434");
    own->useOllamaAt("http://studio.local:8080");
    test::await(own->settled());
    EXPECT_EQ(secrets->values.at("ollama"), "http://studio.local:8080");
    // Both saves have settled by now, and neither wrote to the secrets on the main thread.
    EXPECT_EQ(secrets->mainThreadWrites, 0);
    // An address with a path is refused within the call, and the value saved before it stays.
    own->useOllamaAt("studio.local/evil");
    EXPECT_EQ(own->phase(), "failed");
    EXPECT_EQ(secrets->values.at("ollama"), "http://studio.local:8080");
}

TEST_F(OwnServerScreen, LMStudioByAddressBecomesOneCustomProvider) {
    own->addLMStudioAt("192.168.1.30");
    ASSERT_EQ(own->phase(), "idle") << own->message().toStdString();
    own->addLMStudioAt("http://192.168.1.30:1234/");
    own->addLMStudioAt("studio.local:4321");
    own->addLMStudioAt("studio.local/v1/../evil");
    EXPECT_EQ(own->phase(), "failed");
    const auto rows = storedProviders();
    ASSERT_EQ(rows.size(), 2u) << "the same address again adds nothing";
    EXPECT_EQ(rows[0]->name(), "LM Studio");
    EXPECT_EQ(rows[0]->baseURL(), "http://192.168.1.30:1234/v1");
    EXPECT_EQ(rows[1]->baseURL(), "http://studio.local:4321/v1");
    EXPECT_TRUE(rows[0]->isEnabled());
}

