#include "Pellix_Mac/settings/privacysettingsviewmodel.h"
#include "budget/includedconsentgate.h"
#include "platform/clock.h"

#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::settings;
using tools::PersonalDataKind;
using tools::PersonalDataStatus;

namespace {

class PrivacyAccessTest : public ::testing::Test {
protected:
    QVariantMap row(const QString &id) const {
        for (const auto &r : privacy.personalDataAccess())
            if (r.toMap().value("id") == id) return r.toMap();
        return {};
    }

    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    budget::AIConsentManager consent{defaults, [](const QString &) { return false; },
                                     std::make_shared<budget::NoIncludedConsentGate>(),
                                     std::make_shared<platform::TestClock>()};
    PrivacySettingsViewModel privacy{&consent, defaults};
    // What the tools read: the same defaults through their own access check.
    tools::PersonalDataAccess toolsAccess{defaults, {}};
};

}  // namespace

TEST_F(PrivacyAccessTest, EachRowShowsTheStoredAnswer) {
    QStringList titles;
    for (const auto &r : privacy.personalDataAccess()) titles.append(r.toMap().value("title").toString());
    EXPECT_EQ(titles, (QStringList{"Calendars", "Reminders", "Contacts"}));

    struct Case {
        const char *stored;  // nullptr: nothing stored
        const char *state;
        bool allowed;
    };
    const Case cases[] = {{nullptr, "Not asked", false},        {"fullAccess", "Allowed", true},
                          {"limited", "Allowed", true},         {"denied", "Not allowed", false},
                          {"restricted", "Not allowed", false}, {"writeOnly", "Not allowed", false},
                          {"garbage", "Not asked", false}};
    for (const auto &c : cases) {
        for (const char *id : {"calendars", "reminders", "contacts"}) {
            const QString key = QStringLiteral("tools.access.") + QLatin1String(id);
            if (c.stored) defaults->setValue(key, QString::fromLatin1(c.stored));
            else defaults->remove(key);
            const auto r = row(QString::fromLatin1(id));
            EXPECT_EQ(r.value("state").toString(), QLatin1String(c.state)) << id << " " << (c.stored ? c.stored : "-");
            EXPECT_EQ(r.value("allowed").toBool(), c.allowed) << id << " " << (c.stored ? c.stored : "-");
        }
    }
}

TEST_F(PrivacyAccessTest, TheSwitchChangesWhatTheToolsRead) {
    QSignalSpy changed(&privacy, &PrivacySettingsViewModel::changed);
    defaults->setValue("tools.access.calendars", QStringLiteral("denied"));

    privacy.setPersonalDataAllowed("calendars", true);
    EXPECT_EQ(defaults->stringValue("tools.access.calendars"), "fullAccess");
    EXPECT_EQ(toolsAccess.status(PersonalDataKind::events), PersonalDataStatus::fullAccess);
    EXPECT_EQ(row("calendars").value("state").toString(), "Allowed");
    EXPECT_EQ(changed.count(), 1);

    privacy.setPersonalDataAllowed("calendars", false);
    EXPECT_EQ(toolsAccess.status(PersonalDataKind::events), PersonalDataStatus::denied);
    EXPECT_EQ(row("calendars").value("state").toString(), "Not allowed");

    // Not asked yet: turning it off is an answer too, so the tools will not ask.
    privacy.setPersonalDataAllowed("reminders", false);
    EXPECT_EQ(toolsAccess.status(PersonalDataKind::reminders), PersonalDataStatus::denied);
    privacy.setPersonalDataAllowed("contacts", true);
    EXPECT_EQ(toolsAccess.status(PersonalDataKind::contacts), PersonalDataStatus::fullAccess);
    EXPECT_EQ(changed.count(), 4);

    // Already allowed stays as answered; an unknown row changes nothing.
    defaults->setValue("tools.access.contacts", QStringLiteral("limited"));
    privacy.setPersonalDataAllowed("contacts", true);
    EXPECT_EQ(defaults->stringValue("tools.access.contacts"), "limited");
    privacy.setPersonalDataAllowed("photos", true);
    EXPECT_FALSE(defaults->contains("tools.access.photos"));
    EXPECT_EQ(changed.count(), 4);
}
