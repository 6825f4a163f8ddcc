/*
 * Checks the path a preference takes between a settings store and a backup's map of key to text.
 * The parameterised cases run once over memory and once over an INI file: they write through
 * `defaults`, apply restored maps through a PortableSettings on that same store, and compare
 * snapshots taken by reread(). The plain tests need no such store and pin the text of numbers, the
 * in-memory settings and the rule for which restored embedding settings wait for activation.
 */
#include "backup/portablesettings.h"

#include "platform/defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pellix::backup {
namespace {

using platform::Defaults;

// The same cases over memory and over the INI file the app keeps (read back after a sync, where
// every value has become text).
class PortableSettingsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        if (GetParam()) {
            file = std::make_shared<platform::SettingsDefaults>(dir.filePath(QStringLiteral("settings.ini")));
            // Both pointers share one store. `file` keeps the concrete type for sync() and stays
            // null in the memory run, which is how reread() tells the two apart.
            defaults = file;
        } else {
            defaults = std::make_shared<platform::InMemoryDefaults>();
        }
    }
    // What a fresh read of the file gives.
    PortableSettings reread() {
        if (!file) return PortableSettings(defaults);
        // Pending values reach the file before a second store opens the same path, so the snapshot
        // is of what was written.
        file->sync();
        return PortableSettings(std::make_shared<platform::SettingsDefaults>(dir.filePath(QStringLiteral("settings.ini"))));
    }

    // Declared first and so destroyed last: the stores let go of settings.ini before the directory
    // is removed.
    QTemporaryDir dir;
    std::shared_ptr<platform::SettingsDefaults> file;
    std::shared_ptr<Defaults> defaults;
};

TEST_P(PortableSettingsTest, snapshotHoldsOnlyTheSetPortableKeysInTheirTextForms) {
    defaults->setValue(QStringLiteral("memoryAutoStore"), false);
    defaults->setValue(QStringLiteral("notPortable"), QStringLiteral("x"));
    EXPECT_EQ(reread().snapshot(), (BackupPrefs{{"memoryAutoStore", "false"}}));

    defaults->setValue(QStringLiteral("memorySimilarityThreshold"), 0.8);
    defaults->setValue(QStringLiteral("voiceModeEnabled"), true);
    defaults->setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
    defaults->setValue(QStringLiteral("embeddingCustomBaseURL"), QStringLiteral("http://127.0.0.1:8080/v1"));
    EXPECT_EQ(reread().snapshot(), (BackupPrefs{{"memoryAutoStore", "false"},
                                                {"memorySimilarityThreshold", "0.8"},
                                                {"voiceModeEnabled", "true"},
                                                {"appTheme", "dark"},
                                                {"embeddingCustomBaseURL", "http://127.0.0.1:8080/v1"}}));
    // A whole number keeps its fraction digit, "1.0" rather than "1", also after the trip through
    // the file.
    defaults->setValue(QStringLiteral("memorySimilarityThreshold"), 1.0);
    EXPECT_EQ(reread().snapshot().value(QStringLiteral("memorySimilarityThreshold")), "1.0");
}

TEST_P(PortableSettingsTest, mergeNeverOverwritesAndReplaceNeverClears) {
    defaults->setValue(QStringLiteral("appTheme"), QStringLiteral("light"));
    defaults->setValue(QStringLiteral("memoryAutoStore"), true);
    // One key the device holds (kept as "light"), one it lacks (written) and one that is not
    // portable (dropped).
    const BackupPrefs restored{{"appTheme", "dark"}, {"voiceModeEnabled", "true"}, {"notPortable", "1"}};
    PortableSettings(defaults).apply(restored, false);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("appTheme")), "light");
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("voiceModeEnabled")));
    EXPECT_FALSE(defaults->contains(QStringLiteral("notPortable")));

    PortableSettings(defaults).apply({{"appTheme", "dark"}, {"voiceModeEnabled", "false"}}, true);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("appTheme")), "dark");
    // The fallback is true, so a missing key would fail here; a stored false is needed.
    EXPECT_FALSE(defaults->boolValue(QStringLiteral("voiceModeEnabled"), true));
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("memoryAutoStore")));
    EXPECT_EQ(reread().snapshot(), (BackupPrefs{{"appTheme", "dark"}, {"voiceModeEnabled", "false"},
                                                {"memoryAutoStore", "true"}}));
}

TEST_P(PortableSettingsTest, valuesOfTheWrongFormAreSkipped) {
    defaults->setValue(QStringLiteral("memoryAutoStore"), true);
    defaults->setValue(QStringLiteral("memorySimilarityThreshold"), 0.7);
    for (const char *text : {"TRUE", "yes", "1", "", " false"}) {
        PortableSettings(defaults).apply({{"memoryAutoStore", QString::fromLatin1(text)}}, true);
        EXPECT_TRUE(defaults->boolValue(QStringLiteral("memoryAutoStore"))) << text;
    }
    // "0,5" has a decimal comma and "1e999" overflows a double; like the infinities, nan and
    // padded text they leave the 0.7 in place.
    for (const char *text : {" 0.5", "0.5 ", "abc", "inf", "-inf", "nan", "", "0,5", "1e999"}) {
        PortableSettings(defaults).apply({{"memorySimilarityThreshold", QString::fromLatin1(text)}}, true);
        EXPECT_EQ(defaults->doubleValue(QStringLiteral("memorySimilarityThreshold")), 0.7) << text;
    }
    PortableSettings(defaults).apply({{"memorySimilarityThreshold", "0.5"}}, true);
    EXPECT_EQ(reread().snapshot().value(QStringLiteral("memorySimilarityThreshold")), "0.5");
}

INSTANTIATE_TEST_SUITE_P(Stores, PortableSettingsTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "settingsFile" : "memory"; });

TEST(PortableSettingsNumbers, shortestTextThatReadsBackTheSame) {
    // 0.1 + 0.2 is not the double nearest 0.3, so it takes 17 digits to read back the same. Whole
    // values gain ".0", the exponent form does not.
    const std::pair<double, const char *> cases[] = {
        {0.8, "0.8"}, {1.0, "1.0"}, {0.0, "0.0"}, {-2.0, "-2.0"}, {0.1 + 0.2, "0.30000000000000004"}, {1e300, "1e+300"},
    };
    for (const auto &[value, text] : cases) {
        EXPECT_EQ(PortableSettings::numberText(value), text);
        EXPECT_EQ(PortableSettings::parseNumber(QString::fromLatin1(text)), value);
    }
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(PortableSettings::parseNumber(PortableSettings::numberText(tiny)), tiny);
}

TEST(InMemoryBackupSettings, keepsTextUncheckedButOnlyPortableKeys) {
    InMemoryBackupSettings settings({{"appTheme", "light"}});
    // The bad threshold "abc" is stored, where PortableSettings would skip it; the merge keeps
    // "light" and drops the key "other".
    settings.apply({{"memorySimilarityThreshold", "abc"}, {"appTheme", "dark"}, {"other", "x"}}, false);
    EXPECT_EQ(settings.snapshot(), (BackupPrefs{{"appTheme", "light"}, {"memorySimilarityThreshold", "abc"}}));
    settings.apply({{"appTheme", "dark"}}, true);
    EXPECT_EQ(settings.snapshot().value(QStringLiteral("appTheme")), "dark");
}

TEST(RestoredPrefs, onlyOutsideEmbeddingSettingsWaitForActivation) {
    struct Case {
        BackupPrefs restored;
        BackupPrefs kept;
        qint64 acting;
    };
    // Matching is case-sensitive ("OpenAI" counts 0), blank text counts as unset, and a key the
    // device already holds is not counted: "custom" beside a kept "local" gives 0.
    const Case cases[] = {
        {{}, {}, 0},
        {{{"embeddingProvider", "custom"}}, {}, 1},
        {{{"embeddingProvider", "openai"}}, {}, 1},
        {{{"embeddingProvider", "OpenAI"}}, {}, 0},
        {{{"embeddingProvider", "custom"}}, {{"embeddingProvider", "local"}}, 0},
        {{{"embeddingProvider", "local"}, {"embeddingCustomModel", ""}}, {}, 0},
        {{{"embeddingProvider", "local"}, {"embeddingCustomModel", "nomic"}}, {}, 1},
        {{{"embeddingCustomBaseURL", " \t "}}, {}, 0},
        {{{"embeddingCustomProviderId", " p "}}, {}, 1},
        {{{"embeddingOpenAIModel", "text-embedding-3-large"}, {"appTheme", "dark"}}, {}, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(RestoredPrefs::actingCount(c.restored, c.kept), c.acting);

    const BackupPrefs all{{"embeddingProvider", "openai"}, {"embeddingCustomProviderId", "p"},
                          {"embeddingCustomModel", "m"},  {"embeddingCustomBaseURL", "u"},
                          {"embeddingOpenAIModel", "e"},  {"appTheme", "dark"}};
    EXPECT_EQ(RestoredPrefs::applicable(all, true), all);
    // Without activation four keys are held back: the provider, its id, the custom model and the
    // address. embeddingOpenAIModel and the theme go through.
    EXPECT_EQ(RestoredPrefs::applicable(all, false), (BackupPrefs{{"embeddingOpenAIModel", "e"}, {"appTheme", "dark"}}));
}

}  // namespace
}  // namespace pellix::backup
