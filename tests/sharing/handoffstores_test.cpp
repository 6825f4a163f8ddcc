/*
 * Checks the handoff token store, rate limiter, request log and pairing codes against a hand-moved
 * clock and an in-memory keychain, so no test sleeps or touches a real secret store. A fake time
 * hands its clock to the object under test, and the test then moves time forward to land exactly
 * on an expiry edge. The scripted keychain counts calls and can refuse them before they reach the
 * in-memory backend. Nothing is shared between tests, but within a test the steps build on each
 * other: most expected waits and write counts depend on the calls before them.
 */
#include "sharing/handoffpairingcodes.h"
#include "sharing/handoffratelimiter.h"
#include "sharing/handoffrequestlog.h"
#include "sharing/handofftokenstore.h"

#include "platform/keychainbackend.h"
#include "text/plususerkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace pellix;
using namespace pellix::sharing;

namespace {

struct FakeTime {
    // The value sits behind a shared pointer that the clock closure captures by copy. Advancing
    // this object therefore moves clocks already handed out, and a clock taken from a temporary,
    // as in FakeTime{}.clock(), outlives it.
    std::shared_ptr<std::atomic<qint64>> ms = std::make_shared<std::atomic<qint64>>(1'700'000'000'000);
    HandoffClock clock() const {
        return [ms = ms] { return ms->load(); };
    }
    void advance(qint64 d) { *ms += d; }
};

// Counts writes and can fail reads or writes, as a locked Secret Service does.
class ScriptedKeychain final : public platform::KeychainBackend {
public:
    platform::KeychainReadResult read(const QString &s, const QString &a) override {
        // Counted before the failure check, so a refused read still counts as an attempt.
        ++reads;
        if (failReads) return {platform::KeychainStatus::failed, {}};
        return inner.read(s, a);
    }
    platform::KeychainStatus write(const QString &s, const QString &a, const QByteArray &d,
                                   platform::KeychainAccessibility acc) override {
        ++writes;
        // Returns before the inner backend is reached, so a refused write leaves the earlier bytes
        // in place.
        if (failWrites) return platform::KeychainStatus::failed;
        return inner.write(s, a, d, acc);
    }
    platform::KeychainStatus remove(const QString &s, const QString &a) override { return inner.remove(s, a); }
    // Goes straight to the inner backend: it works while failReads is set and does not change the
    // read count. It sees the "svc" service only.
    QByteArray stored() { return inner.read("svc", HandoffTokenStore::account).data; }

    platform::InMemoryKeychainBackend inner;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;
};

}  // namespace

// Stored devices carry the hash of their token, not the token, so a changed hash would stop tokens
// already paired from matching.
TEST(HandoffTokenStore, HashIsThePlusUserKey) {
    EXPECT_EQ(HandoffTokenStore::hash("abc"), text::plusUserKey("abc"));
}

TEST(HandoffRateLimiter, WindowEdgesAndWaits) {
    FakeTime time;
    HandoffRateLimiter limiter(120, 60'000, time.clock());
    // All 120 hits fall on the same instant and fill the window exactly; the next one is the first
    // to be refused.
    for (int i = 0; i < 120; ++i) ASSERT_EQ(limiter.hit("a"), std::nullopt) << i;
    time.advance(400);
    EXPECT_EQ(limiter.hit("a"), 60);  // 59.6 s rounded up
    time.advance(1000);
    // 1.4 s have passed since the oldest hit, which leaves 58.6 s, rounded up to 59. Had the
    // refused hit been recorded, the key would still be full when the first 120 expire.
    EXPECT_EQ(limiter.hit("a"), 59);  // the refused hit did not lengthen the wait
    // Keys are counted apart, so a full "a" does not hold back "b".
    EXPECT_EQ(limiter.hit("b"), std::nullopt);
    time.advance(57'800);  // oldest now 59.2 s old
    EXPECT_EQ(limiter.hit("a"), 1);
    time.advance(800);  // exactly one window old: gone
    EXPECT_EQ(limiter.hit("a"), std::nullopt);
}

TEST(HandoffRateLimiter, ZeroLimitAndTheSweep) {
    FakeTime time;
    HandoffRateLimiter none(0, 60'000, time.clock());
    // With a limit of zero there is no earlier hit to wait for, so the whole window is reported:
    // 60,000 ms gives 60, and 1,500 ms below rounds up to 2.
    EXPECT_EQ(none.hit("a"), 60);
    HandoffRateLimiter shortWindow(0, 1'500, time.clock());
    EXPECT_EQ(shortWindow.hit("a"), 2);

    HandoffRateLimiter limiter(5, 60'000, time.clock());
    for (int i = 0; i < 512; ++i) limiter.hit(QString::number(i));
    // 512 keys are still kept without a sweep; the next new key is what sets it off.
    EXPECT_EQ(limiter.keyCount(), 512);
    time.advance(60'000);
    limiter.hit("fresh");  // 513 keys: every idle one goes, the one just hit stays
    EXPECT_EQ(limiter.keyCount(), 1);
    EXPECT_EQ(limiter.hit("fresh"), std::nullopt);
}

TEST(HandoffRequestLog, CapacityAndCallbacks) {
    HandoffRequestLog log(200);
    int changes = 0;
    log.setOnChange([&] {
        ++changes;
        EXPECT_LE(log.snapshot().size(), 200);  // called outside the lock: the log can be read
    });
    // The ids run from 0 to 200, one more than fits, so the oldest, "0", is dropped and "1"
    // becomes the first entry.
    for (int i = 0; i < 201; ++i) log.record({.id = QString::number(i), .status = 200});
    const auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), 200);
    EXPECT_EQ(entries.first().id, "1");
    EXPECT_EQ(entries.last().id, "200");
    EXPECT_EQ(changes, 201);

    HandoffRequestLog empty(0);
    int emptyChanges = 0;
    empty.setOnChange([&] { ++emptyChanges; });
    empty.record({});
    EXPECT_TRUE(empty.snapshot().isEmpty());
    empty.clear();
    // One call for the record and one for the clear: listeners are told even though nothing could
    // be kept.
    EXPECT_EQ(emptyChanges, 2);
}

TEST(HandoffPairingCodes, CodeFormAndNormalising) {
    FakeTime time;
    // Captured by reference, so assigning it picks the number the next regenerate draws.
    std::uint32_t next = 42;
    HandoffPairingCodes codes(300'000, 5, time.clock(), [&] { return next; });
    EXPECT_EQ(codes.redeem("00000042"), HandoffPairingCodes::Redeem::notEnabled());
    // Short draws are padded with zeros to eight digits. Regenerating also switches pairing on,
    // since the redeem just before it was answered with notEnabled.
    EXPECT_EQ(codes.regenerate(), "00000042");
    next = 4'294'967'295u;
    // The draw is reduced modulo 100,000,000: 4,294,967,295 leaves 94,967,295.
    EXPECT_EQ(codes.regenerate(), "94967295");
    // An entry one digit short is refused but does not use up the code, which the next line still
    // redeems.
    EXPECT_EQ(codes.redeem("9496729"), HandoffPairingCodes::Redeem::wrongOrExpired());
    EXPECT_EQ(codes.redeem("9496-7295"), HandoffPairingCodes::Redeem::accepted());
    EXPECT_EQ(codes.redeem("94967295"), HandoffPairingCodes::Redeem::wrongOrExpired());  // used up
    next = 12345678;
    codes.regenerate();
    EXPECT_EQ(codes.redeem(" 1234 5678 "), HandoffPairingCodes::Redeem::accepted());

    codes.regenerate();
    time.advance(299'999);
    ASSERT_TRUE(codes.current());
    EXPECT_EQ(codes.current()->digits, "12345678");
    // The end is exclusive: a code lives through 299,999 ms and is gone at 300,000.
    time.advance(1);
    EXPECT_EQ(codes.current(), std::nullopt);
    EXPECT_EQ(codes.redeem("12345678"), HandoffPairingCodes::Redeem::wrongOrExpired());

    codes.setEnabled(false);
    EXPECT_FALSE(codes.isEnabled());
    // Being switched off is reported ahead of the code having expired.
    EXPECT_EQ(codes.redeem("12345678"), HandoffPairingCodes::Redeem::notEnabled());
}

TEST(HandoffPairingCodes, LockoutSixtyFortySixty) {
    FakeTime time;
    HandoffPairingCodes codes(300'000, 5, time.clock(), [] { return 11112222u; });
    codes.regenerate();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(codes.redeem("00000000"), HandoffPairingCodes::Redeem::wrongOrExpired()) << i;
    // The fifth miss locks for 60 s and also burns the live code, so current() is empty from here
    // on.
    EXPECT_EQ(codes.redeem("00000000"), HandoffPairingCodes::Redeem::lockedOut(60));
    EXPECT_EQ(codes.current(), std::nullopt);
    time.advance(20'500);
    // 20.5 s into the lock 39.5 s remain, rounded up to 40. This attempt does not extend the lock,
    // which ends on time below.
    EXPECT_EQ(codes.redeem("11112222"), HandoffPairingCodes::Redeem::lockedOut(40));  // right digits refused too
    time.advance(39'500);
    EXPECT_EQ(codes.redeem("11112222"), HandoffPairingCodes::Redeem::lockedOut(60));  // burned: locks again
    // A new code lifts the lock as well: no time passes before it is accepted.
    EXPECT_EQ(codes.regenerate(), "11112222");
    EXPECT_EQ(codes.redeem("11112222"), HandoffPairingCodes::Redeem::accepted());

    // An accepted code resets the count.
    codes.regenerate();
    for (int i = 0; i < 4; ++i) codes.redeem("0");
    codes.setEnabled(true);
    EXPECT_EQ(codes.redeem("11112222"), HandoffPairingCodes::Redeem::accepted());
    codes.regenerate();
    // If the four earlier misses still counted, this one would be the fifth and answer lockedOut.
    EXPECT_EQ(codes.redeem("0"), HandoffPairingCodes::Redeem::wrongOrExpired());
}

TEST(HandoffPairingCodes, SecureRandomStaysBelowTheRange) {
    const auto random = HandoffPairingCodes::secureRandom();
    // Draws below 100,000,000 fit eight digits without the modulo step. Reducing full 32-bit
    // values would make codes up to 94,967,295 slightly more likely than the rest.
    for (int i = 0; i < 1000; ++i) EXPECT_LT(random(), 100'000'000u);
}

TEST(HandoffTokenStore, IssueAuthenticateRevokeRemove) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    FakeTime time;
    HandoffTokenStore store(keychain, "svc", time.clock());
    const auto issued = store.issueToken("  Phone  ", "iOS");
    ASSERT_TRUE(issued);
    EXPECT_TRUE(issued->token.startsWith("px_"));
    // The three-character prefix plus 43 characters, the length of 32 bytes in unpadded Base64;
    // the next check rules out the characters that are not URL-safe.
    EXPECT_EQ(issued->token.size(), 46);
    EXPECT_FALSE(issued->token.contains('=') || issued->token.contains('+') || issued->token.contains('/'));
    EXPECT_EQ(issued->device.name, "Phone");
    EXPECT_EQ(issued->device.tokenHash, text::plusUserKey(issued->token));
    EXPECT_FALSE(keychain->stored().contains(issued->token.toUtf8()));

    using K = HandoffTokenStore::AuthResult::Kind;
    EXPECT_EQ(store.authenticate(issued->token).kind, K::valid);
    EXPECT_EQ(store.authenticate(issued->token + "x").kind, K::unknown);
    EXPECT_TRUE(store.revoke(issued->device.id));
    const auto revoked = store.authenticate(issued->token);
    // A revoked device stays in the list, which is how its token can be told apart from an unknown
    // one until remove drops it.
    EXPECT_EQ(revoked.kind, K::revoked);
    const qint64 firstRevoke = *revoked.device->revokedAtMs;
    // Time has to move here, or a second revoke that overwrote the first timestamp would go
    // unnoticed.
    time.advance(5000);
    const int writes = keychain->writes;
    EXPECT_TRUE(store.revoke(issued->device.id));
    EXPECT_EQ(keychain->writes, writes + 1);
    EXPECT_EQ(*store.authenticate(issued->token).device->revokedAtMs, firstRevoke);
    EXPECT_FALSE(store.revoke("nobody"));
    EXPECT_FALSE(store.remove("nobody"));
    EXPECT_EQ(keychain->writes, writes + 1);
    EXPECT_TRUE(store.remove(issued->device.id));
    EXPECT_EQ(store.authenticate(issued->token).kind, K::unknown);

    store.issueToken("x", "y");
    store.removeAll();
    // Removing everything stores an empty array.
    EXPECT_EQ(keychain->stored(), "[]");
    EXPECT_TRUE(store.devices().isEmpty());
}

TEST(HandoffTokenStore, MalformedTokensNeverLoadTheList) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    HandoffTokenStore store(keychain, "svc", FakeTime{}.clock());
    EXPECT_EQ(store.authenticate("ab_" + QString(43, 'a')).kind, HandoffTokenStore::AuthResult::Kind::unknown);
    // 129 bytes with the prefix, one over the longest token that is looked up. The read count of
    // zero also shows that constructing the store loads nothing.
    EXPECT_EQ(store.authenticate("px_" + QString(126, 'a')).kind, HandoffTokenStore::AuthResult::Kind::unknown);
    EXPECT_EQ(keychain->reads, 0);
    store.authenticate("px_" + QString(125, 'a'));  // 128 bytes: looked up
    EXPECT_EQ(keychain->reads, 1);
}

TEST(HandoffTokenStore, NamesPlatformsAndOrder) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    FakeTime time;
    HandoffTokenStore store(keychain, "svc", time.clock());
    EXPECT_EQ(store.issueToken("   ", "p")->device.name, "Device");
    // Trimming comes before the cut to 60; the other way round, the leading space would take up
    // one place and leave 59.
    EXPECT_EQ(store.issueToken(" " + QString(80, 'n'), "p")->device.name, QString(60, 'n'));
    EXPECT_EQ(store.issueToken("n", QString(25, 'p'))->device.platform, QString(20, 'p'));

    // Stored out of order: listed by pairedAt.
    PairedDevice late{"B", "late", "p", QString(64, 'a'), 1'700'000'000'000 + 3'600'000, {}, {}};
    PairedDevice early{"A", "early", "p", QString(64, 'b'), 1'700'000'000'700, {}, {}};
    // Written through the inner backend under a second service name, so the list held by the first
    // store plays no part.
    keychain->inner.write("svc2", HandoffTokenStore::account, HandoffTokenStore::encode({late, early}),
                          platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    HandoffTokenStore reloaded(keychain, "svc2", time.clock());
    const auto listed = reloaded.devices();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, "early");
    // The stored date has no fraction, so the 700 ms are lost on the way through the keychain.
    EXPECT_EQ(listed[0].pairedAtMs, 1'700'000'000'000);  // whole seconds after a reload
    EXPECT_TRUE(HandoffTokenStore::encode({early}).contains("\"pairedAt\":\"2023-11-14T22:13:20Z\""));
}

TEST(HandoffTokenStore, TouchWritesAtMostEveryThirtySeconds) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    FakeTime time;
    HandoffTokenStore store(keychain, "svc", time.clock());
    const auto issued = store.issueToken("d", "p");
    const int writes = keychain->writes;
    store.touch(issued->device.id);
    // Issuing does not count as a use, so the first touch writes at once.
    EXPECT_EQ(keychain->writes, writes + 1);
    time.advance(10'000);
    store.touch(issued->device.id);
    EXPECT_EQ(keychain->writes, writes + 1);
    EXPECT_EQ(store.devices()[0].lastUsedAtMs, time.ms->load());  // memory stays current
    // 31 s after the last write but only 21 s after the last touch: the interval runs from the
    // write, so frequent touches cannot put it off for ever.
    time.advance(21'000);
    store.touch(issued->device.id);
    EXPECT_EQ(keychain->writes, writes + 2);
    store.touch("nobody");
    EXPECT_EQ(keychain->writes, writes + 2);
}

TEST(HandoffTokenStore, AnUnreadableKeychainLosesNoDevice) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    FakeTime time;
    QString token;
    {
        HandoffTokenStore first(keychain, "svc", time.clock());
        first.issueToken("one", "p");
        token = first.issueToken("two", "p")->token;
    }
    keychain->failReads = true;
    HandoffTokenStore store(keychain, "svc", time.clock());
    EXPECT_EQ(store.authenticate(token).kind, HandoffTokenStore::AuthResult::Kind::unknown);
    EXPECT_TRUE(store.devices().isEmpty());
    EXPECT_EQ(store.issueToken("three", "p"), std::nullopt);  // refused, not written over the list
    EXPECT_FALSE(store.revoke("x"));
    EXPECT_FALSE(store.remove("x"));

    keychain->failReads = false;  // the Secret Service unlocked: read again
    // The same store object recovers, so a failed read must not be remembered as an empty list.
    EXPECT_EQ(store.authenticate(token).kind, HandoffTokenStore::AuthResult::Kind::valid);
    ASSERT_TRUE(store.issueToken("three", "p"));
    const auto names = store.devices();
    // The new device joins the two reloaded ones. All three share one pairing time, so ties have
    // to keep the order of issue.
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0].name, "one");
    EXPECT_EQ(names[2].name, "three");
}

// A write the keychain refuses changes nothing, in memory or stored: a revocation that did not
// stick must not hold only until the next start, nor a forgotten device vanish from the list.
TEST(HandoffTokenStore, AFailedWriteLeavesTheListAsItWas) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    HandoffTokenStore store(keychain, "svc", FakeTime{}.clock());
    const auto kept = store.issueToken("kept", "p");
    ASSERT_TRUE(kept);
    // The list as the screen would show it.
    const auto shown = [&] {
        std::string out;
        // The mark makes a revocation that was applied only in memory show up as a changed string.
        for (const PairedDevice &d : store.devices()) out += d.name.toStdString() + (d.isRevoked() ? " (revoked) " : " ");
        return out;
    };
    const std::string before = shown();
    const QByteArray stored = keychain->stored();
    keychain->failWrites = true;

    // All four run against the same store, so a trace left by one would also fail those after it.
    // The removeAll entry returns a fixed false just to fit the table; it is judged by the list
    // and the stored bytes.
    const std::pair<const char *, std::function<bool()>> operations[] = {
        {"issue", [&] { return store.issueToken("lost", "p").has_value(); }},
        {"revoke", [&] { return store.revoke(kept->device.id); }},
        {"remove", [&] { return store.remove(kept->device.id); }},
        {"removeAll", [&] { store.removeAll(); return false; }},
    };
    for (const auto &[name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(operation());
        EXPECT_EQ(shown(), before);
        EXPECT_TRUE(store.authenticate(kept->token).kind == HandoffTokenStore::AuthResult::Kind::valid);
        EXPECT_EQ(keychain->stored().toStdString(), stored.toStdString());
    }
}

TEST(HandoffTokenStore, UndecodableItemReadsAsEmpty) {
    auto keychain = std::make_shared<ScriptedKeychain>();
    // Here the read succeeds and only the content is unusable, unlike a failed read.
    keychain->inner.write("svc", HandoffTokenStore::account, "not json", platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    HandoffTokenStore store(keychain, "svc", FakeTime{}.clock());
    EXPECT_TRUE(store.devices().isEmpty());
}
