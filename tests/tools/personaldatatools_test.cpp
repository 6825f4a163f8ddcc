// Calendars, reminders and contacts against files made here: .ics files as another calendar
// program writes them, vCards as address books export them.
#include "platform/defaults.h"
#include "support/testsupport.h"
#include "tooltestsupport.h"
#include "text/json.h"
#include "tools/builtincalendartools.h"
#include "tools/builtintools.h"
#include "tools/personaldataaccess.h"
#include "tools/vcard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::text::Json;
using pellix::test::await;
using pellix::tools::test::parsed;
using pellix::tools::test::put;

namespace {

// Runs the tools the way a caller does, through the registry with JSON arguments, over files in a
// temporary folder. The access object and the tools share one defaults object, so a test can
// change a folder or a stored consent between two calls and the next call sees it. Members are
// initialised in the order declared, which is why defaults comes before access, and access before
// tools.
class PersonalDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so nothing is written when
        // there is no temporary folder.
        ASSERT_TRUE(root.isValid());
        // The three folder settings point into the temporary folder, so calls read and write there
        // and not in the folders of whoever runs the tests.
        defaults->setValue(BuiltInPersonalDataTools::eventsFolderKey, root.filePath("calendars"));
        defaults->setValue(BuiltInPersonalDataTools::remindersFolderKey, root.filePath("reminders"));
        defaults->setValue(BuiltInPersonalDataTools::contactsFolderKey, root.filePath("contacts"));
        // Makes both calendars and its subfolder work. The reminders folder is left out on purpose
        // of this list, so the reminders test also depends on the tool creating it.
        QDir(root.path()).mkpath("calendars/work");
        QDir(root.path()).mkpath("contacts");
        BuiltInTools::Options options{BuiltInFileTools(root.filePath("AIFiles")), nullptr};
        // Has to be set before install, which receives the options as they are at that moment.
        options.personalData = tools;
        BuiltInTools::install(registry, options);
    }
    // Stores the consent directly instead of going through the question, which would be refused
    // because answer is false.
    void grantAll() {
        for (auto kind : {PersonalDataKind::events, PersonalDataKind::reminders, PersonalDataKind::contacts})
            access->setStatus(kind, PersonalDataStatus::fullAccess);
    }
    // Waits for the tool call to finish and returns its raw text. Tests that compare this text
    // directly also fix the order of the fields and the escaping.
    QString call(const char *name, const Json &arguments) {
        return await(registry.executeToolCall(name, QString::fromStdString(arguments.dump()), {})).result;
    }

    QTemporaryDir root;
    std::shared_ptr<pellix::platform::InMemoryDefaults> defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    // Holds each kind the question was put for, in order, so a test can tell a stored refusal from
    // a repeated question.
    std::vector<PersonalDataKind> asked;
    bool answer = false;
    // The callback captures the fixture and reads answer when a question is put, not when the
    // access object is built.
    std::shared_ptr<PersonalDataAccess> access = std::make_shared<PersonalDataAccess>(
        defaults, [this](PersonalDataKind kind, std::stop_token) -> QCoro::Task<bool> {
            asked.push_back(kind);
            co_return bool(answer);
        });
    std::shared_ptr<BuiltInPersonalDataTools> tools = std::make_shared<BuiltInPersonalDataTools>(defaults, access);
    ToolRegistry registry{nullptr};
};

const QString calendarRefused =
    "{\"error\": \"Calendar access is not authorized. Enable it in Settings → Privacy & Data → Calendars.\"}";

}  // namespace

TEST_F(PersonalDataTest, ConsentIsAskedOnceAndRemembered) {
    const Json event = {{"title", "Standup"}, {"startDate", "2026-07-10T09:00:00Z"}, {"endDate", "2026-07-10T09:15:00Z"}};
    // The first call puts the question and stores the refusal. The query after it gets the same
    // text from the stored refusal, without a second question.
    EXPECT_EQ(call("mcp_create_event", event), calendarRefused);
    EXPECT_EQ(call("mcp_query_calendar", {{"startDate", "2026-07-10T00:00:00Z"}, {"endDate", "2026-07-11T00:00:00Z"}}),
              calendarRefused);
    EXPECT_EQ(call("mcp_create_reminder", {{"title", "Call"}}),
              "{\"error\": \"Reminders access is not authorized. Enable it in Settings → Privacy & Data → Reminders.\"}");
    // Contacts differ from the other kinds: the call that puts the question reports that access
    // was not granted, and only the next one, finding the stored refusal, points to Settings.
    EXPECT_EQ(call("mcp_search_contacts", {{"name", "Ann"}}), "{\"error\": \"Contacts access was not granted.\"}");
    EXPECT_EQ(call("mcp_search_contacts", {{"name", "Ann"}}),
              "{\"error\": \"Contacts access is not authorized. Enable it in Settings → Privacy & Data → Contacts.\"}");
    // One question per kind, the refusal stored.
    EXPECT_EQ(asked, (std::vector{PersonalDataKind::events, PersonalDataKind::reminders, PersonalDataKind::contacts}));
    EXPECT_EQ(defaults->stringValue("tools.access.calendars"), "denied");
    // The refused event left no file behind.
    EXPECT_TRUE(QDir(root.filePath("calendars")).entryList({"*.ics"}, QDir::Files).isEmpty());

    // Write-only access is no access, and nobody is asked.
    defaults->setValue("tools.access.calendars", "writeOnly");
    EXPECT_EQ(call("mcp_query_calendar", {{"startDate", "2026-07-10T00:00:00Z"}, {"endDate", "2026-07-11T00:00:00Z"}}),
              calendarRefused);
    // Limited contacts access searches.
    defaults->setValue("tools.access.contacts", "limited");
    // The contacts folder exists but is empty, so a search that is let through gives an empty list
    // and not an error.
    EXPECT_EQ(call("mcp_search_contacts", {{"name", "Ann"}}), "{\"contacts\":[]}");
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(PersonalDataTest, ConcurrentCallsShareOneQuestionAndAFailedOneDecidesNothing) {
    // Keeps the question open until set() is called, so that the second caller arrives while the
    // first is still waiting.
    pellix::async::AsyncEvent answered;
    int questions = 0;
    bool fail = true;
    // A separate access object over the same defaults. Its callback captures the local variables
    // by reference, so they must outlive every question.
    PersonalDataAccess waiting(defaults, [&](PersonalDataKind, std::stop_token) -> QCoro::Task<bool> {
        ++questions;
        co_await answered.wait();
        if (fail) throw std::runtime_error("no notification service");
        co_return true;
    });
    std::optional<bool> a, b;
    // The coroutine reaches its captures through the lambda object, so the lambda needs a name
    // that lives as long as the task. Calling a temporary lambda would leave the suspended
    // coroutine with dangling captures.
    auto first = [&]() -> QCoro::Task<void> { a = co_await waiting.hasFullAccess(PersonalDataKind::events); };
    auto second = [&]() -> QCoro::Task<void> { b = co_await waiting.hasFullAccess(PersonalDataKind::events); };
    auto t1 = first();
    auto t2 = second();
    // Gives the event loop time for a second question to show up, if there were one, before the
    // count is checked.
    pellix::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(questions, 1);
    answered.set();
    ASSERT_TRUE(pellix::test::runUntil([&] { return a && b; }));
    // The exception reaches neither caller: both get false, while the stored status stays
    // undecided.
    EXPECT_FALSE(*a);
    EXPECT_FALSE(*b);
    EXPECT_EQ(waiting.status(PersonalDataKind::events), PersonalDataStatus::notDetermined);  // asked again next time
    fail = false;
    // Since the failure stored nothing, this call asks again, which brings the count to 2. The
    // event was set earlier and is not set again, so the new question goes straight through to its
    // answer.
    EXPECT_TRUE(await(waiting.hasFullAccess(PersonalDataKind::events)));
    EXPECT_EQ(questions, 2);
}

TEST_F(PersonalDataTest, DatesAreStrictISO8601) {
    struct Case {
        const char *text;
        const char *utc;  // nullptr: refused
    };
    // Each accepted row names the same instant: 17:00 at +02:00 is 15:00Z, and 10:30 at -0430 plus
    // four and a half hours is 15:00Z as well. The offset may be written with or without a colon.
    // 30 February is refused, not rolled over into March.
    const std::vector<Case> cases = {
        {"2026-07-10T15:00:00Z", "2026-07-10T15:00:00Z"},
        {"2026-07-10T17:00:00+02:00", "2026-07-10T15:00:00Z"},
        {"2026-07-10T10:30:00-0430", "2026-07-10T15:00:00Z"},
        {"2026-07-10T15:00:00.5Z", nullptr},  // fractions
        {"2026-07-10T15:00:00", nullptr},     // no zone
        {"2026-07-10T15:00Z", nullptr},       // no seconds
        {"2026-02-30T15:00:00Z", nullptr},
        {"2026-07-10 15:00:00Z", nullptr},
        {"2026-07-10T25:00:00Z", nullptr},
    };
    for (const Case &c : cases) {
        const auto moment = BuiltInPersonalDataTools::parseISO8601(c.text);
        // A refused text becomes an empty optional, so accepted and refused rows go through one
        // comparison.
        const std::optional<QString> utc = moment ? std::optional(BuiltInPersonalDataTools::formatISO8601(*moment)) : std::nullopt;
        EXPECT_EQ(utc, c.utc ? std::optional<QString>(c.utc) : std::nullopt) << c.text;
    }
    grantAll();
    // Even a fraction of zero is refused. The example time in this message differs from the one in
    // the query's message below, so the two texts cannot be merged.
    EXPECT_EQ(call("mcp_create_event", {{"title", "x"}, {"startDate", "2026-07-10T15:00:00.000Z"}, {"endDate", "2026-07-10T16:00:00Z"}}),
              "{\"error\": \"startDate and endDate must be ISO 8601 (e.g. 2026-07-10T15:00:00Z)\"}");
    EXPECT_EQ(call("mcp_query_calendar", {{"startDate", "2026-07-10"}, {"endDate", "2026-07-11T00:00:00Z"}}),
              "{\"error\": \"startDate and endDate must be ISO 8601 (e.g. 2026-07-10T00:00:00Z)\"}");
    // An absent argument has its own message, separate from one that is present but malformed.
    EXPECT_EQ(call("mcp_create_event", {{"title", "x"}}), "{\"error\": \"Missing title, startDate, or endDate\"}");
    EXPECT_EQ(call("mcp_query_calendar", {{"startDate", "2026-07-10T00:00:00Z"}}),
              "{\"error\": \"Missing startDate or endDate\"}");
    EXPECT_EQ(call("mcp_create_reminder", Json::object()), "{\"error\": \"Missing title\"}");
    EXPECT_EQ(call("mcp_search_contacts", Json::object()), "{\"error\": \"Missing name\"}");
}

TEST_F(PersonalDataTest, EventsAreWrittenAndQueriedWithRepeatsZonesAndChangedOccurrences) {
    grantAll();
    // A calendar from another program: a zone of its own, a weekly series with one date left
    // out and one occurrence moved, and an event outside the range.
    put(root.filePath("calendars/work/team.ics"), R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Example//Calendar//EN
BEGIN:VTIMEZONE
TZID:Europe/Paris
BEGIN:STANDARD
DTSTART:19701025T030000
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
BEGIN:DAYLIGHT
DTSTART:19700329T020000
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
END:VTIMEZONE
BEGIN:VEVENT
UID:weekly-1
DTSTAMP:20260101T000000Z
DTSTART;TZID=Europe/Paris:20260701T100000
DTEND;TZID=Europe/Paris:20260701T110000
RRULE:FREQ=WEEKLY;COUNT=5
EXDATE;TZID=Europe/Paris:20260708T100000
SUMMARY:Planning\, weekly
DESCRIPTION:Room 4\nBring notes
END:VEVENT
BEGIN:VEVENT
UID:weekly-1
RECURRENCE-ID;TZID=Europe/Paris:20260715T100000
DTSTAMP:20260101T000000Z
DTSTART;TZID=Europe/Paris:20260715T140000
DTEND;TZID=Europe/Paris:20260715T150000
SUMMARY:Planning (moved)
END:VEVENT
BEGIN:VEVENT
UID:later
DTSTAMP:20260101T000000Z
DTSTART:20260901T080000Z
DTEND:20260901T090000Z
SUMMARY:Later
END:VEVENT
END:VCALENDAR
)");
    // This file cannot be parsed. It lies beside the good ones, so the queries below also show
    // that one bad file does not spoil the rest.
    put(root.filePath("calendars/broken.ics"), "BEGIN:VCALENDAR\nthis is not a calendar");

    // The slash in the title is there for the escaping check on the raw text, and the +02:00
    // offset for the conversion to UTC.
    const Json created = parsed(call("mcp_create_event", {{"title", "Dentist/checkup"},
                                                         {"startDate", "2026-07-09T17:30:00+02:00"},
                                                         {"endDate", "2026-07-09T18:00:00+02:00"}}));
    EXPECT_EQ(created["status"], "created");
    EXPECT_EQ(created["title"], "Dentist/checkup");
    const QString id = QString::fromStdString(created["eventId"].get<std::string>());
    EXPECT_EQ(id, id.toUpper());
    // New events go directly into the configured folder, one file named after the event id. The
    // query also finds team.ics one level down in work, so reading goes into subfolders.
    const QString file = root.filePath("calendars/" + id + ".ics");
    ASSERT_TRUE(QFile::exists(file));
    // Neither the group nor others may read the file.
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const QString raw = call("mcp_query_calendar", {{"startDate", "2026-07-01T00:00:00Z"}, {"endDate", "2026-08-01T00:00:00Z"}});
    // Has to look at the raw text: parsing turns the escaped slash back into a plain one and would
    // hide the difference.
    EXPECT_TRUE(raw.contains("Dentist\\/checkup")) << raw.toStdString();  // the plain writer
    auto row = [](const char *title, const char *start, const char *end, const char *notes) {
        return Json{{"title", title}, {"start", start}, {"end", end}, {"notes", notes}};
    };
    // The weekly series starts on 1 July with COUNT=5, giving 1, 8, 15, 22 and 29 July. EXDATE
    // removes the 8th but does not lengthen the series to 5 August, and the event with
    // RECURRENCE-ID replaces the 15th. Paris is two hours ahead in July, so 10:00 becomes 08:00Z
    // and the moved 14:00 becomes 12:00Z. The rows are ordered by start across files, which puts
    // the dentist between two events from team.ics.
    const Json expected = Json::array({
        row("Planning, weekly", "2026-07-01T08:00:00Z", "2026-07-01T09:00:00Z", "Room 4\nBring notes"),
        row("Dentist/checkup", "2026-07-09T15:30:00Z", "2026-07-09T16:00:00Z", ""),  // no notes: empty
        row("Planning (moved)", "2026-07-15T12:00:00Z", "2026-07-15T13:00:00Z", ""),
        row("Planning, weekly", "2026-07-22T08:00:00Z", "2026-07-22T09:00:00Z", "Room 4\nBring notes"),
        row("Planning, weekly", "2026-07-29T08:00:00Z", "2026-07-29T09:00:00Z", "Room 4\nBring notes"),
    });
    EXPECT_EQ(parsed(raw)["events"], expected) << raw.toStdString();

    // The range closes before the series begins; no match is an empty list, not an error.
    EXPECT_EQ(call("mcp_query_calendar", {{"startDate", "2026-06-01T00:00:00Z"}, {"endDate", "2026-06-30T00:00:00Z"}}),
              "{\"events\":[]}");
    // An end before the start is not refused here.
    EXPECT_EQ(parsed(call("mcp_create_event", {{"title", "Backwards"}, {"startDate", "2026-07-10T10:00:00Z"},
                                               {"endDate", "2026-07-10T09:00:00Z"}}))["status"],
              "created");

    // A folder that cannot be written to is reported.
    defaults->setValue(BuiltInPersonalDataTools::eventsFolderKey, root.filePath("calendars/work/team.ics"));
    // The folder setting now names an ordinary file, so no event can be stored under it. Only the
    // start of the message is checked, leaving the reason after it free to vary.
    EXPECT_TRUE(parsed(call("mcp_create_event", {{"title", "x"}, {"startDate", "2026-07-10T10:00:00Z"},
                                                 {"endDate", "2026-07-10T11:00:00Z"}}))["error"]
                    .get<std::string>()
                    .starts_with("Failed to create event: "));
}

TEST_F(PersonalDataTest, RemindersKeepTheirDueMinuteOrNone) {
    grantAll();
    EXPECT_EQ(call("mcp_create_reminder", {{"title", "Pay rent"}, {"dueDate", "2026-07-31T09:45:30Z"}, {"notes", "by transfer"}}),
              "{\"status\":\"created\",\"title\":\"Pay rent\"}");
    // A due date that cannot be read does not refuse the reminder, unlike a bad date for an event:
    // it is created without one.
    EXPECT_EQ(call("mcp_create_reminder", {{"title", "Someday"}, {"dueDate", "next week"}}),
              "{\"status\":\"created\",\"title\":\"Someday\"}");
    QDir dir(root.filePath("reminders"));
    QStringList texts;
    for (const QString &name : dir.entryList({"*.ics"}, QDir::Files)) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        texts << QString::fromUtf8(f.readAll());
    }
    ASSERT_EQ(texts.size(), 2);
    // The files are told apart by their text, so the order of the directory listing does not
    // matter. value(0) gives an empty string when nothing matches, so the checks below fail
    // instead of reading out of range.
    const QString withDue = texts.filter("Pay rent").value(0), without = texts.filter("Someday").value(0);
    EXPECT_TRUE(withDue.contains("BEGIN:VTODO"));
    EXPECT_TRUE(withDue.contains("DESCRIPTION:by transfer"));
    // The user's own clock, to the minute, with no zone attached.
    const QString local = QDateTime(QDate(2026, 7, 31), QTime(9, 45, 30), Qt::UTC).toLocalTime().toString("yyyyMMdd'T'HHmm");
    // The seconds are cut to 00: on a clock two hours ahead of UTC, 09:45:30Z gives
    // DUE:20260731T114500. The colon right after DUE rules out a zone parameter, and the line end
    // right after the seconds rules out a trailing Z.
    EXPECT_TRUE(withDue.contains("DUE:" + local + "00\r\n")) << withDue.toStdString();
    EXPECT_FALSE(without.contains("DUE"));
}

TEST(VCardParser, FoldedGroupedEscapedAndOldCards) {
    // The first card ends its lines with CRLF and the others with LF, so both have to be accepted
    // in one file. The last card has no END line.
    const QByteArray file = "BEGIN:VCARD\r\n"
                            "VERSION:3.0\r\n"
                            "N:O'Neil;Ann Marie;;Dr.;\r\n"
                            "FN:Dr. Ann Marie O'Neil\r\n"
                            "item1.TEL;TYPE=CELL:+44 20 7946\r\n"
                            " 0000\r\n"
                            "EMAIL;TYPE=\"work:main\":ann@example.org\r\n"
                            "NOTE:semi\\; colon\\, comma\r\n"
                            "END:VCARD\r\n"
                            "BEGIN:VCARD\n"
                            "VERSION:4.0\n"
                            "FN:José\n"
                            "N:;José;;;\n"
                            "TEL;VALUE=uri:tel:+1-555-0100\n"
                            "TEL:+1-555-0101\n"
                            "EMAIL:jose@example.org\n"
                            "END:VCARD\n"
                            "BEGIN:VCARD\n"
                            "FN:Only Formatted\n"
                            "END:VCARD\n"
                            "BEGIN:VCARD\n"
                            "FN:unterminated";
    const auto cards = parseVCards(file);
    // Four cards begin but three are returned: the unterminated one is dropped without losing
    // those before it.
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].familyName, "O'Neil");
    EXPECT_EQ(cards[0].givenName, "Ann Marie");
    // Built from the given and family names of N, so the "Dr." found in both N and FN does not
    // appear.
    EXPECT_EQ(cards[0].displayName(), "Ann Marie O'Neil");
    // The folded line is joined by removing the line break and the one space after it, so 7946 and
    // 0000 meet without a gap. The item1 group prefix does not hide the property.
    EXPECT_EQ(cards[0].phones, QStringList{"+44 20 79460000"});
    // The colon inside the quoted TYPE value does not end the parameters; the address starts after
    // the next one.
    EXPECT_EQ(cards[0].emails, QStringList{"ann@example.org"});
    EXPECT_EQ(cards[1].displayName(), "José");  // no family name, no trailing space
    // The uri form loses its tel: prefix, so both numbers come out in the same shape.
    EXPECT_EQ(cards[1].phones, QStringList({"+1-555-0100", "+1-555-0101"}));
    // Without an N line the name falls back to FN.
    EXPECT_EQ(cards[2].displayName(), "Only Formatted");

    struct Match {
        const char *query;
        bool ann, jose;
    };
    // Every word of the query has to begin some word of the name, in whatever order and ignoring
    // case and accents. So "Marie Ann" finds Ann Marie and "jose" finds José, while "nn" fails
    // because it only occurs inside Ann, and "ann smith" fails on its second word. An empty query
    // matches nobody.
    for (const Match &m : std::vector<Match>{{"ann", true, false}, {"ANN o'n", true, false}, {"jose", false, true},
                                             {"Marie Ann", true, false}, {"nn", false, false}, {"", false, false},
                                             {"ann smith", false, false}}) {
        EXPECT_EQ(cards[0].matchesName(m.query), m.ann) << m.query;
        EXPECT_EQ(cards[1].matchesName(m.query), m.jose) << m.query;
    }
}

TEST_F(PersonalDataTest, ContactSearchReturnsAtMostTenInFileOrder) {
    grantAll();
    // Twenty-five cards, Tester00 to Tester24 with numbers from 1000 up, are more than the limit
    // of ten.
    QByteArray many;
    for (int i = 0; i < 25; ++i)
        many += QStringLiteral("BEGIN:VCARD\nVERSION:3.0\nN:Tester%1;Pat;;;\nTEL:+1 555 %2\nEND:VCARD\n")
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .arg(1000 + i)
                    .toUtf8();
    // Written before a-one.vcf, though its cards are expected after that file's: the order follows
    // the file names, not the order of creation.
    put(root.filePath("contacts/b-many.vcf"), many);
    put(root.filePath("contacts/a-one.vcf"),
        "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Pat;;;\nEMAIL:pat/doe@example.org\nEND:VCARD\n");
    // Holds a card that would match, but the file is not a .vcf, so Hidden must not turn up.
    put(root.filePath("contacts/notes.txt"), "BEGIN:VCARD\nN:Hidden;Pat;;;\nEND:VCARD\n");

    const QString raw = call("mcp_search_contacts", {{"name", "pat"}});
    const Json found = parsed(raw)["contacts"];
    ASSERT_EQ(found.size(), 10u);
    // A card without phones or emails still has the field, as an empty array.
    EXPECT_EQ(found[0], Json({{"name", "Pat Doe"}, {"phones", Json::array()}, {"emails", {"pat/doe@example.org"}}}));
    EXPECT_TRUE(raw.contains("pat\\/doe")) << raw.toStdString();
    EXPECT_EQ(found[1], Json({{"name", "Pat Tester00"}, {"phones", {"+1 555 1000"}}, {"emails", Json::array()}}));
    // Pat Doe takes the first of the ten places, so the last one goes to the ninth card of the
    // other file, Tester08.
    EXPECT_EQ(found[9]["name"], "Pat Tester08");
    EXPECT_EQ(call("mcp_search_contacts", {{"name", "Nobody"}}), "{\"contacts\":[]}");
}

namespace {
// The process's zone for one test; put back after, since the decimal-comma run shares the process.
class LocalZone {
public:
    // qgetenv gives an empty value both for an unset variable and for one set to nothing, so
    // whether TZ was set is kept separately. Both are read before the variable is overwritten.
    explicit LocalZone(const char *zone) : m_previous(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // Makes the C library take up the new TZ value, so it has to come after the variable is
        // set.
        tzset();
    }
    ~LocalZone() {
        if (m_had) qputenv("TZ", m_previous);
        else qunsetenv("TZ");
        // Needed after restoring as well, or later tests in this process could go on with the old
        // zone.
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_had;
};
}  // namespace

// The last query runs from 09:00Z to 21:00Z on 11 July. The floating event ends exactly at 09:00Z
// and the first all-day event begins at 22:00Z, so the list is empty: an event that merely touches
// the start of the range is not in it.
TEST_F(PersonalDataTest, FloatingAndAllDayTimesAreOnTheUsersClock) {
    grantAll();
    // Needs a name: an unnamed object would be destroyed at the end of this statement and put the
    // old zone back before the query.
    const LocalZone berlin("Europe/Berlin");  // two hours ahead of UTC in July
    put(root.filePath("calendars/home.ics"), "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example//EN\n"
                                             "BEGIN:VEVENT\nUID:f\nDTSTAMP:20260101T000000Z\n"
                                             "DTSTART:20260711T100000\nDTEND:20260711T110000\nSUMMARY:Floating\nEND:VEVENT\n"
                                             "BEGIN:VEVENT\nUID:d\nDTSTAMP:20260101T000000Z\n"
                                             "DTSTART;VALUE=DATE:20260712\nSUMMARY:One day\nEND:VEVENT\n"
                                             "BEGIN:VEVENT\nUID:w\nDTSTAMP:20260101T000000Z\nDTSTART;VALUE=DATE:20260713\n"
                                             "DTEND;VALUE=DATE:20260716\nSUMMARY:Three days\nEND:VEVENT\n"
                                             "END:VCALENDAR\n");
    // In UTC this range runs from 22:00 on 10 July to 22:00 on 13 July.
    const Json events = parsed(call("mcp_query_calendar", {{"startDate", "2026-07-11T00:00:00+02:00"},
                                                           {"endDate", "2026-07-14T00:00:00+02:00"}}))["events"];
    ASSERT_EQ(events.size(), 3u) << events.dump();
    // The file gives 10:00 with no zone, which is read on the Berlin clock and so becomes 08:00Z.
    EXPECT_EQ(events[0]["start"], "2026-07-11T08:00:00Z");
    EXPECT_EQ(events[0]["end"], "2026-07-11T09:00:00Z");
    // An all-day event with no DTEND lasts one day, from local midnight to local midnight: 12 July
    // in Berlin starts at 22:00Z on the 11th.
    EXPECT_EQ(events[1]["start"], "2026-07-11T22:00:00Z");
    EXPECT_EQ(events[1]["end"], "2026-07-12T22:00:00Z");
    // DTEND is the first day no longer included, so 13 to 16 July covers three days. The event
    // runs past the end of the queried range and is still returned with its full length, not cut
    // at 22:00Z on the 13th.
    EXPECT_EQ(events[2]["start"], "2026-07-12T22:00:00Z");
    EXPECT_EQ(events[2]["end"], "2026-07-15T22:00:00Z");
    // The range is the caller's, not widened: the floating hour is outside 09:00Z onwards.
    EXPECT_EQ(parsed(call("mcp_query_calendar", {{"startDate", "2026-07-11T09:00:00Z"},
                                                  {"endDate", "2026-07-11T21:00:00Z"}}))["events"],
              Json::array());
}
