// The account tier's help texts, as goldens for both platforms.
#include "chatviews/policycopy.h"

#include <gtest/gtest.h>

using pellix::chatviews::PolicyCopy;

namespace {

// The computer's text is compared whole, so any change of wording, punctuation or line break fails
// here and has to be made in both places. The phone's text is checked only where it differs, by a
// fragment and by its ending.
TEST(PlusPolicyCopy, AccountOnThisComputerNamesNoAppleSignIn) {
    // The adjacent literals join with nothing between them, so each piece must carry its own space
    // at the break. The comparison is on UTF-8 bytes, which covers the "›" signs as well.
    EXPECT_EQ(PolicyCopy::plusAccount(PolicyCopy::Platform::mac).toStdString(),
              "Pellix Plus (optional account)\nAn account is optional and only needed for Plus. Everything else in Pellix "
              "works without one, and nothing you already have is removed or limited. Sign in with Google, or a link "
              "emailed to you; there is no password.\n\nWhat goes where: signing in sends your sign-in details to "
              "Firebase (Google) to log you in. There is no analytics. Plus features are listed on the Plus screen with "
              "what is and is not in this version yet.\n\nDeleting your account (Settings › Pellix Plus › Delete my "
              "Pellix account) removes what Pellix's server holds for it and deletes the login.");
    const QString phone = PolicyCopy::plusAccount(PolicyCopy::Platform::iPhone);
    EXPECT_TRUE(phone.contains(u"Sign in with Apple, Google, or a link emailed to you; there is no password."));
    EXPECT_TRUE(phone.endsWith(u"removes Sign in with Apple from it if you used that, and deletes the login."));
}

// The two platforms keep the key in different stores, a keyring here and the Keychain on the
// phone, and the texts must not swap them.
TEST(PlusPolicyCopy, SyncOnThisComputerAndOnTheIPhone) {
    EXPECT_EQ(PolicyCopy::plusSync(PolicyCopy::Platform::mac).toStdString(),
              "Settings › Sync. Turn it on, choose what to sync, and write down the 24-word recovery "
              "phrase: it is shown once and it is the only way to add another device (there is no cloud shortcut for "
              "the key). Your data is encrypted on the device before it leaves; the server stores unreadable data and "
              "the ids, kinds, sizes and times of items. If two devices change the same item, the newer change wins "
              "and the other version is kept as a \"conflict copy\". Provider keys, attachments, images, documents and "
              "knowledge-base files are never synced.\n\nOn this computer: the key that unlocks your synced data is "
              "kept in this computer's keyring only, so a new device always needs the recovery phrase. The recovery "
              "phrase is never stored by Pellix and cannot be recovered if you lose every device and the paper copy."
              "\n\nOn this computer, the recovery phrase window cannot be kept out of screen recordings or screen "
              "sharing, so do not record or share your screen while the words are showing.");
    // The phone's text ends with the sentence about the paper copy. The computer's goes on after
    // it with a warning about screen recording, so the ending checked below tells the two apart.
    const QString phone = PolicyCopy::plusSync(PolicyCopy::Platform::iPhone);
    EXPECT_TRUE(phone.contains(u"Plus sync works alongside the free iCloud mirror"));
    EXPECT_TRUE(phone.contains(u"On this iPhone or iPad: the key that unlocks your synced data is kept in the Keychain "
                               u"of this device only (never in iCloud Keychain)"));
    EXPECT_TRUE(phone.endsWith(u"if you lose every device and the paper copy."));
}

}  // namespace

// The hosts and the abuse address are passed in, not fixed in the text, so made-up values must
// turn up in the right sentences: the first host as the server, the second as the browser viewer.
TEST(PlusPolicyCopy, SharesNameThisComputerItsKeyringAndTheDeploymentsHosts) {
    const QString mac = PolicyCopy::plusShares(PolicyCopy::Platform::mac, u"api.example.test"_qs, u"s.example.test"_qs,
                                               u"abuse@example.test"_qs);
    const QString phone = PolicyCopy::plusShares(PolicyCopy::Platform::iPhone, u"api.example.test"_qs,
                                                 u"s.example.test"_qs, u"abuse@example.test"_qs);
    EXPECT_TRUE(mac.startsWith(u"Share links (Plus)\nShare a conversation"_qs));
    // Fragments are enough here, since the aim is the words that depend on platform or arguments.
    // Streaming the piece names the missing one when a check fails.
    for (const char *piece : {"encrypted on this computer with", "from this computer's keyring.", "in its menu",
                              "Pellix's server (api.example.test) receives", "browser viewer (s.example.test), and not",
                              "e-mail abuse@example.test with the link"})
        EXPECT_TRUE(mac.contains(QString::fromUtf8(piece))) << piece;
    // The counterparts of the first three pieces above: device for computer, Keychain for keyring,
    // and the Export menu for the conversation's own menu.
    for (const char *piece : {"encrypted on this device with", "from this device's Keychain.", "in the Export menu"})
        EXPECT_TRUE(phone.contains(QString::fromUtf8(piece))) << piece;
    // The search is case-sensitive, so it catches the product name but not a lower-case word such
    // as "machine".
    EXPECT_FALSE(mac.contains(u"Mac"_qs));
    // The tip is the same on both platforms, so checking the ending of one covers the other.
    EXPECT_EQ(PolicyCopy::tipShares(PolicyCopy::Platform::mac), PolicyCopy::tipShares(PolicyCopy::Platform::iPhone));
    EXPECT_TRUE(PolicyCopy::tipShares(PolicyCopy::Platform::mac).endsWith(u"Settings › Share Links › Open a share link."_qs));
}
