// Against a real avahi-daemon that run-with-avahi.sh starts in namespaces of its own
// (Avahi.*), and with no daemon reachable (NoAvahi.*).
#include "platform/servicediscovery.h"

#include "support/avahiannouncer.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using pellix::platform::ServiceDiscovery;

namespace {

const ServiceDiscovery::Found *findNamed(const ServiceDiscovery &d, const QString &type, const QString &name) {
    for (const auto &f : d.found())
        if (f.type == type && f.name == name) return &f;
    return nullptr;
}


}  // namespace

TEST(Avahi, FindsWhatOthersAnnounceAndLosesItWhenTheyStop) {
    ServiceDiscovery browser;
    browser.startBrowsing({QStringLiteral("_ollama._tcp"), QStringLiteral("_lmstudio._tcp")});
    ASSERT_TRUE(pellix::test::runUntil([&] { return browser.isAvailable(); }, 10s));

    auto ollama = std::make_unique<pellix::test::AvahiAnnouncer>(QStringLiteral("Desk Ollama"), QStringLiteral("_ollama._tcp"), 11434);
    pellix::test::AvahiAnnouncer lmstudio(QStringLiteral("Desk LM Studio"), QStringLiteral("_lmstudio._tcp"), 1234, QStringList{QStringLiteral("v=2")});
    pellix::test::AvahiAnnouncer other(QStringLiteral("Printer"), QStringLiteral("_ipp._tcp"), 631);
    ASSERT_TRUE(pellix::test::runUntil([&] {
        return findNamed(browser, QStringLiteral("_ollama._tcp"), QStringLiteral("Desk Ollama")) &&
               findNamed(browser, QStringLiteral("_lmstudio._tcp"), QStringLiteral("Desk LM Studio"));
    }, 15s));
    const auto *lm = findNamed(browser, QStringLiteral("_lmstudio._tcp"), QStringLiteral("Desk LM Studio"));
    EXPECT_EQ(lm->port, 1234);
    EXPECT_EQ(lm->txt.value(QStringLiteral("v")), QStringLiteral("2"));
    EXPECT_FALSE(lm->address.isEmpty());
    EXPECT_FALSE(lm->host.isEmpty());
    pellix::test::spinFor(1s);
    // Seen on one link over one family: listed once; a type nobody asked for is not listed.
    EXPECT_EQ(browser.found().size(), 2);

    ollama.reset();
    EXPECT_TRUE(pellix::test::runUntil(
        [&] { return !findNamed(browser, QStringLiteral("_ollama._tcp"), QStringLiteral("Desk Ollama")); }, 15s));
    EXPECT_TRUE(findNamed(browser, QStringLiteral("_lmstudio._tcp"), QStringLiteral("Desk LM Studio")));

    browser.stopBrowsing();
    EXPECT_TRUE(browser.found().isEmpty());
    EXPECT_FALSE(browser.isAvailable());
}

TEST(Avahi, PublishesWithItsTxtUntilUnpublishedAndTakesAnotherNameWhenTaken) {
    const QString type = QStringLiteral("_pellix-models._tcp");
    pellix::test::AvahiAnnouncer squatter(QStringLiteral("Workstation"), type, 9999);
    ServiceDiscovery browser;
    browser.startBrowsing({type});
    ASSERT_TRUE(pellix::test::runUntil([&] { return findNamed(browser, type, QStringLiteral("Workstation")); }, 15s));

    ServiceDiscovery publisher;
    publisher.publish(QStringLiteral("Workstation"), type, 11500, {QStringLiteral("v=1"), QStringLiteral("id=ABC")});
    ASSERT_TRUE(pellix::test::runUntil([&] { return !publisher.publishedName().isEmpty(); }, 15s));
    const QString name = publisher.publishedName();
    EXPECT_NE(name, QStringLiteral("Workstation"));
    EXPECT_TRUE(name.startsWith(QStringLiteral("Workstation")));
    ASSERT_TRUE(pellix::test::runUntil([&] { return findNamed(browser, type, name); }, 15s));
    const auto *mine = findNamed(browser, type, name);
    EXPECT_EQ(mine->port, 11500);
    EXPECT_EQ(mine->txt.value(QStringLiteral("v")), QStringLiteral("1"));
    EXPECT_EQ(mine->txt.value(QStringLiteral("id")), QStringLiteral("ABC"));

    // A new port replaces the announcement.
    publisher.publish(QStringLiteral("Workstation"), type, 11501, {QStringLiteral("v=1"), QStringLiteral("id=ABC")});
    EXPECT_TRUE(pellix::test::runUntil([&] {
        const auto *f = findNamed(browser, type, publisher.publishedName());
        return f && f->port == 11501;
    }, 15s));

    publisher.unpublish();
    EXPECT_TRUE(pellix::test::runUntil([&] {
        for (const auto &f : browser.found())
            if (f.port == 11500 || f.port == 11501) return false;
        return true;
    }, 15s));
    EXPECT_TRUE(findNamed(browser, type, QStringLiteral("Workstation")));
}

TEST(Avahi, ALongNameIsCutToOneLabel) {
    const QString type = QStringLiteral("_pellix-models._tcp");
    ServiceDiscovery browser;
    browser.startBrowsing({type});
    ServiceDiscovery publisher;
    const QString longName = QString(70, QChar(0x00E9));  // two bytes each
    publisher.publish(longName, type, 11502, {QStringLiteral("v=1")});
    ASSERT_TRUE(pellix::test::runUntil([&] { return !publisher.publishedName().isEmpty(); }, 15s));
    EXPECT_EQ(publisher.publishedName(), QString(31, QChar(0x00E9)));
    EXPECT_TRUE(pellix::test::runUntil([&] { return findNamed(browser, type, publisher.publishedName()); }, 15s));
}

TEST(NoAvahi, BrowsingAndPublishingSayUnavailableAndFindNothing) {
    ServiceDiscovery browser;
    browser.startBrowsing({QStringLiteral("_ollama._tcp")});
    ServiceDiscovery publisher;
    publisher.publish(QStringLiteral("Workstation"), QStringLiteral("_pellix-models._tcp"), 11500, {QStringLiteral("v=1")});
    pellix::test::spinFor(1500ms);
    EXPECT_FALSE(browser.isAvailable());
    EXPECT_TRUE(browser.isBrowsing());
    EXPECT_TRUE(browser.found().isEmpty());
    EXPECT_FALSE(publisher.isAvailable());
    EXPECT_TRUE(publisher.publishedName().isEmpty());
}
