/*
 * Checks how settings travel as text: a value that is not acceptable leaves the stored one alone,
 * and a read gives text or nothing. The user-defaults tests keep hold of the InMemoryDefaults they
 * pass in, so they can compare what was really stored with what read() answers. The last test
 * shows the memory variant checking keys on write but not values.
 */
#include "platform/defaults.h"
#include "syncstore/syncedsettings.h"

#include <gtest/gtest.h>

using namespace pellix::syncstore;

namespace {
const QString theme = QStringLiteral("appTheme");
const QString autoStore = QStringLiteral("memoryAutoStore");
const QString threshold = QStringLiteral("memorySimilarityThreshold");
}  // namespace

TEST(UserDefaultsSyncedSettings, ThemeAndFlagsTakeOnlyTheirWords) {
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    UserDefaultsSyncedSettings settings(defaults);
    EXPECT_EQ(settings.read(theme), std::nullopt);
    settings.write(theme, QStringLiteral("dark"));
    // Matching is exact in case, and the empty string is no reset: after all three writes "dark"
    // must still be there.
    for (const char *refused : {"Dark", "blue", ""}) settings.write(theme, QString::fromLatin1(refused));
    EXPECT_EQ(settings.read(theme), QStringLiteral("dark"));
    EXPECT_EQ(defaults->value(theme).toString(), QStringLiteral("dark"));

    settings.write(autoStore, QStringLiteral("false"));
    for (const char *refused : {"TRUE", "1", "yes"}) settings.write(autoStore, QString::fromLatin1(refused));
    EXPECT_EQ(settings.read(autoStore), QStringLiteral("false"));
    // The flag is stored as a real bool, and read() turns it back into the word "false".
    EXPECT_EQ(defaults->value(autoStore).typeId(), QMetaType::Bool);
}

TEST(UserDefaultsSyncedSettings, ThresholdTexts) {
    struct Case {
        const char *written;
        std::optional<const char *> read;
    };
    // Accepted numbers are parsed and written anew, so "1" reads "1.0" and "4.5e-1" reads "0.45".
    // Both ends of 0 to 1 are allowed, and minus zero loses its sign.
    const Case cases[] = {{"1", "1.0"},   {"0.45", "0.45"}, {"0", "0.0"},   {"-0", "0.0"},   {"1.5", std::nullopt},
                          {"-0.1", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {" 0.5", std::nullopt},
                          {"0.5 ", std::nullopt}, {"4.5e-1", "0.45"}, {"", std::nullopt}};
    for (const auto &c : cases) {
        // New defaults for each case: nullopt then means refused, not left over from the case
        // before.
        auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
        UserDefaultsSyncedSettings settings(defaults);
        settings.write(threshold, QString::fromLatin1(c.written));
        const auto read = settings.read(threshold);
        if (c.read)
            EXPECT_EQ(read, QString::fromLatin1(*c.read)) << c.written;
        else
            EXPECT_EQ(read, std::nullopt) << c.written;
    }
}

TEST(UserDefaultsSyncedSettings, KeysThatDoNotSyncAreNeitherReadNorWritten) {
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    // Planted directly in the defaults, so the nullopt below comes from the key, not from a
    // missing value.
    defaults->setValue(QStringLiteral("voiceModeEnabled"), QStringLiteral("true"));
    UserDefaultsSyncedSettings settings(defaults);
    EXPECT_EQ(settings.read(QStringLiteral("voiceModeEnabled")), std::nullopt);
    settings.write(QStringLiteral("voiceModeEnabled"), QStringLiteral("false"));
    EXPECT_EQ(defaults->value(QStringLiteral("voiceModeEnabled")).toString(), QStringLiteral("true"));
    defaults->setValue(theme, 5);  // not a string
    EXPECT_EQ(settings.read(theme), std::nullopt);
}

TEST(MemorySyncedSettings, KeepsWhatItIsGivenUnchecked) {
    MemorySyncedSettings settings({{QStringLiteral("other"), QStringLiteral("x")}});
    EXPECT_EQ(settings.read(QStringLiteral("other")), QStringLiteral("x"));
    settings.write(QStringLiteral("other"), QStringLiteral("y"));
    EXPECT_EQ(settings.read(QStringLiteral("other")), QStringLiteral("x"));
    settings.write(theme, QStringLiteral("purple"));
    EXPECT_EQ(settings.read(theme), QStringLiteral("purple"));
}
