// The servers found on the network: against a private avahi-daemon (run-with-avahi.sh), and
// with no system bus to reach.
#include "sharingscreens/ownserverfixture.h"
#include "support/avahiannouncer.h"


using namespace pellix;
using sharingscreens::YourOwnServerViewModel;
using test::OwnServerScreen;

// Without a daemon to reach (the ctest entry points the system bus at nothing).
TEST(OwnServerNoDiscovery, TheScreenSaysDiscoveryIsUnavailable) {
    YourOwnServerViewModel::Services o;
    YourOwnServerViewModel own(std::move(o));
    QObject screen;
    own.setScreenShown(&screen, true);
    test::spinFor(std::chrono::milliseconds(1000));
    EXPECT_FALSE(own.discoveryAvailable());
    EXPECT_TRUE(own.foundServers().isEmpty());
}

// Against a private avahi-daemon (run-with-avahi.sh): the sharing model announces itself while
// on, other programs announce Ollama and LM Studio, and the screen offers each.
TEST_F(OwnServerScreen, FoundServersAppearWhileShownAndEachCanBeUsed) {
    EXPECT_TRUE(own->foundServers().isEmpty());
    test::AvahiAnnouncer ollama("Studio Ollama", "_ollama._tcp", 11434);
    test::AvahiAnnouncer lmstudio("Studio LM\x07 Studio", "_lmstudio._tcp", 1234);
    test::spinFor(std::chrono::milliseconds(1500));
    EXPECT_TRUE(own->foundServers().isEmpty()) << "nothing is browsed while no screen shows";

    own->setScreenShown(&screen, true);
    ASSERT_TRUE(test::runUntil([&] { return own->discoveryAvailable(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(test::runUntil([&] {
        return !found("pellix").isEmpty() && !found("ollama").isEmpty() && !found("lmstudio").isEmpty();
    }, std::chrono::seconds(20)));
    const QVariantMap mine = found("pellix");
    EXPECT_EQ(mine.value("name"), "Desk");
    EXPECT_EQ(mine.value("port").toInt(), int(port));
    EXPECT_EQ(mine.value("id"), sharing->installId());
    const QVariantMap lm = found("lmstudio");
    EXPECT_FALSE(lm.value("name").toString().contains(QChar(7))) << "control characters are not shown";

    own->useOllamaAt(found("ollama").value("address").toString());
    test::await(own->settled());
    EXPECT_EQ(secrets->values.at("ollama"), "http://" + found("ollama").value("host").toString() + ":11434");
    own->addLMStudioAt(lm.value("address").toString());
    const auto rows = storedProviders();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->baseURL(), "http://" + lm.value("host").toString() + ":1234/v1");

    // Sharing stops: its announcement goes, the others stay.
    sharing->setOn(false);
    EXPECT_TRUE(test::runUntil([&] { return found("pellix").isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(found("ollama").isEmpty());

    own->setScreenShown(&screen, false);
    EXPECT_TRUE(own->foundServers().isEmpty());
    EXPECT_FALSE(own->discoveryAvailable());
}
