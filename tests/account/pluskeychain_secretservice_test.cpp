// KeychainPlusStore on a real Secret Service, started by run-with-keyring.sh (a private D-Bus
// session with an unlocked GNOME keyring).
#include "account/pluskeyvaluestore.h"

#include "platform/secretservicekeychainbackend.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::account;

namespace {

// Services of their own keep the test's entries apart. PELLIX_BUNDLE_ID has to be a string
// literal, since it is joined to the suffix at compile time.
const QString serviceA = QStringLiteral(PELLIX_BUNDLE_ID ".plus.test-a");
const QString serviceB = QStringLiteral(PELLIX_BUNDLE_ID ".plus.test-b");

TEST(AccountKeychainSecretService, EdgeListOnTheRealKeychain) {
    auto backend = std::make_shared<platform::SecretServiceKeychainBackend>();
    auto clock = std::make_shared<platform::SystemClock>();
    KeychainPlusStore a(serviceA, backend, clock), alsoA(serviceA, backend, clock), b(serviceB, backend, clock);
    // A real keyring keeps entries between runs. What an aborted run left behind would break the
    // first check for an absent value.
    for (const char *key : {"account.pendingEmail", "multi", "k"}) {
        a.remove(QString::fromLatin1(key));
        b.remove(QString::fromLatin1(key));
    }
    EXPECT_EQ(a.read(u"account.pendingEmail"_qs), PlusStoreRead::none());
    ASSERT_TRUE(a.write(u"account.pendingEmail"_qs, u"a@example.test"_qs));
    EXPECT_EQ(a.get(u"account.pendingEmail"_qs), u"a@example.test"_qs);
    ASSERT_TRUE(a.write(u"account.pendingEmail"_qs, u"b@example.test"_qs));
    EXPECT_EQ(a.get(u"account.pendingEmail"_qs), u"b@example.test"_qs);
    EXPECT_TRUE(a.erase(u"account.pendingEmail"_qs));
    EXPECT_EQ(a.read(u"account.pendingEmail"_qs), PlusStoreRead::none());
    // Erasing an entry that is already gone still reports success.
    EXPECT_TRUE(a.erase(u"account.pendingEmail"_qs));

    // Characters outside ASCII, a joined emoji and mixed line endings must come back unchanged.
    const QString text = u"Zoë 👩‍🚀\nsecond line\r\n\tthird"_qs;
    ASSERT_TRUE(a.write(u"multi"_qs, text));
    EXPECT_EQ(a.get(u"multi"_qs), text);

    a.put(u"k"_qs, u"1"_qs);
    EXPECT_EQ(alsoA.get(u"k"_qs), u"1"_qs);  // one service shared
    EXPECT_EQ(b.get(u"k"_qs), std::nullopt);  // services apart
    // Removes what is left, since the email entry was already erased above.
    for (const char *key : {"multi", "k"}) a.remove(QString::fromLatin1(key));
}

}  // namespace
