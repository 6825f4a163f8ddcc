// The share screens' decisions over a real share service and the reference account server: what
// the list, the open screen, the report sheet, the pack review and the entry points show.
#include "shareviews/shareentrypoints.h"
#include "shareviews/sharemanagescreen.h"
#include "shareviews/shareopenscreen.h"
#include "shareviews/sharepackimportscreen.h"
#include "shareviews/sharerelativedate.h"
#include "shareviews/sharereportsheet.h"
#include "shareviews/sharesystem.h"

#include "sharepeerfixture.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace pellix;
using namespace pellix::share;
using namespace pellix::shareviews;

namespace {

using namespace pellix::shareviews::peertest;

// The relative expiry is in the user's language (the decimal-comma run is German).
void expectExpiry(const QString &shown) {
    // The words before the date are English in every run, so they can be checked everywhere. The
    // exact text holds for English only; its 7 days come from ShareModels::create.
    EXPECT_TRUE(shown.startsWith(u"Stops working "_qs)) << shown.toStdString();
    if (QLocale().language() == QLocale::English) EXPECT_EQ(shown, u"Stops working in 7 days"_qs);
}

// An unknown id gives an empty map, whose values read as false and as empty text. A check for
// false therefore means something only beside another check that proves the row exists.
QVariantMap rowOf(const ShareManageScreen &screen, const QString &id) {
    for (const auto &v : screen.rows())
        if (v.toMap().value(u"id"_qs) == id) return v.toMap();
    return {};
}

class ShareScreens : public ShareModels {
protected:
    void SetUp() override {
        ShareModels::SetUp();
        // This scheduler drops the callback it is given, so work put off for later never runs and
        // cannot disturb what the tests read from the clipboard.
        ShareSystem::setClearScheduler([](std::function<void()>) {});
    }
    // The screen starts its work on the next turn: wait for it to start, then to end.
    void settle(ShareManageScreen &screen) {
        using Load = ShareManageModel::Load;
        (void)test::runUntil([&] { return screen.model().load() == Load::loading || screen.model().busyID(); },
                             std::chrono::milliseconds(2000));
        // Both waits are needed. Right after a call nothing is loading yet, so this condition
        // alone would hold at once. The first wait ignores its answer, because short work may
        // start and end before it is seen.
        ASSERT_TRUE(test::runUntil([&] { return screen.model().load() != ShareManageModel::Load::loading && !screen.model().busyID(); }));
    }
};

TEST(ShareRelativeDate, NamedFormsInLongStyle) {
    // A fixed moment and a fixed locale keep the texts independent of the machine's clock and
    // language.
    const QDateTime now = QDateTime::fromString(u"2026-03-10T12:00:00Z"_qs, Qt::ISODate);
    const QLocale en(u"en_GB"_qs);
    // One day either way has a name of its own, while two days or more are counted. The unit grows
    // with the distance: 7 days are still days, but 90 days read as 3 months.
    const struct {
        qint64 seconds;
        const char *text;
    } cases[] = {
        {86400, "tomorrow"}, {-86400, "yesterday"}, {3 * 86400, "in 3 days"}, {7 * 86400, "in 7 days"},
        {-2 * 86400, "2 days ago"}, {3 * 3600, "in 3 hours"}, {90 * 86400, "in 3 months"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shareRelativeDate(now.addSecs(c.seconds), now, en), QString::fromLatin1(c.text)) << c.seconds;
}

// Four links cover the cases a row must tell apart: active with a local record, active without
// one, hidden and revoked.
TEST_F(ShareScreens, RowsShowTheirButtonsByStatusAndRecord) {
    const auto mine = create(*here->service, transcript(u"Mine <b>bold</b>"_qs));
    const auto hidden = create(*here->service, transcript(u"Hidden"_qs));
    const auto revoked = create(*here->service, transcript(u"Revoked"_qs));
    // The same account on a second device with its own store. The server lists this link for both,
    // but only `other` has the record with its title and key.
    Device other(client(), clock, [this] { return signedInUid; }, dir.path() + u"/other"_qs);
    const auto elsewhere = create(*other.service, transcript(u"Elsewhere"_qs));
    // The status is changed at the server after the create, so the rows must show what the list
    // request returns and not what was known when the link was made.
    setStatus(hidden.record.id, "hidden");
    setStatus(revoked.record.id, "revoked");
    // Gives this link a count of one, to check the singular; the link from the other device stays
    // at "0 times".
    test::await(here->service->open(mine.link));  // one view

    ShareManageScreen screen(here->service, nullptr);
    // The row says loading before refresh has been called, so the first opening does not flash an
    // empty list.
    EXPECT_EQ(screen.loadRow().value(u"id"_qs), u"share.manage.loading"_qs) << "first opening";
    screen.refresh();
    settle(screen);
    EXPECT_FALSE(screen.loadRow().value(u"shown"_qs).toBool()) << "rows and no load row";

    const QVariantMap m = rowOf(screen, mine.record.id);
    EXPECT_EQ(m.value(u"title"_qs), u"Mine <b>bold</b>"_qs) << "drawn as typed";
    EXPECT_EQ(m.value(u"pillStatus"_qs), u"success"_qs);
    expectExpiry(m.value(u"pillText"_qs).toString());
    EXPECT_EQ(m.value(u"viewsText"_qs), u"Opened 1 time"_qs);
    EXPECT_EQ(m.value(u"kindText"_qs), u"Conversation"_qs);
    // Copy needs both an active link and a local record, since the key is in that record only. The
    // hint marks a link without a record. Revoke is there for every status but revoked, even for a
    // hidden link. A null title skips a check made above.
    const struct {
        QString id;
        const char *title, *pill;
        bool hint, copy, revoke;
    } cases[] = {
        {mine.record.id, nullptr, "success", false, true, true},
        {elsewhere.record.id, "Link created on another device", "success", true, false, true},
        {hidden.record.id, "Hidden", "warning", false, false, true},
        {revoked.record.id, "Revoked", "danger", false, false, false},
    };
    for (const auto &c : cases) {
        const QVariantMap row = rowOf(screen, c.id);
        if (c.title) EXPECT_EQ(row.value(u"title"_qs), QString::fromLatin1(c.title));
        EXPECT_EQ(row.value(u"pillStatus"_qs), QString::fromLatin1(c.pill)) << c.title;
        EXPECT_EQ(row.value(u"hintShown"_qs).toBool(), c.hint) << c.title;
        EXPECT_EQ(row.value(u"copyShown"_qs).toBool(), c.copy) << c.title;
        EXPECT_EQ(row.value(u"revokeShown"_qs).toBool(), c.revoke) << c.title;
    }
    EXPECT_EQ(rowOf(screen, elsewhere.record.id).value(u"viewsText"_qs), u"Opened 0 times"_qs);
    EXPECT_EQ(rowOf(screen, hidden.record.id).value(u"pillText"_qs), u"Hidden pending review. E-mail support if you think this is a mistake."_qs);

    // Copy puts the local record's link on the clipboard; a row without one copies nothing.
    screen.copy(mine.record.id);
    // The key stands after the `#`, in the part of the address that a browser does not send to the
    // server.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"https://share.example.test/s/"_qs + mine.record.id + u"#k="_qs + mine.record.key);
    screen.copy(elsewhere.record.id);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"https://share.example.test/s/"_qs + mine.record.id + u"#k="_qs + mine.record.key);
}

// Revoking takes two steps: askRevoke only notes the id and opens the question, and confirmRevoke
// starts the request.
TEST_F(ShareScreens, RevokeAsksFirstAndOnlyItsRowIsBusy) {
    const auto first = create(*here->service, transcript(u"First"_qs));
    const auto second = create(*here->service, transcript(u"Second"_qs));
    ShareManageScreen screen(here->service, nullptr);
    screen.refresh();
    settle(screen);

    screen.askRevoke(first.record.id);
    EXPECT_TRUE(screen.confirming());
    screen.cancelRevoke();
    EXPECT_FALSE(screen.confirming());
    // Gives a request sent by mistake time to reach the peer before its log is read.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(peer.requests(u"DELETE /v1/shares/"_qs + first.record.id).empty()) << "Cancel sends nothing";

    screen.askRevoke(second.record.id);
    EXPECT_EQ(screen.confirmingID(), second.record.id);
    screen.confirmRevoke();
    EXPECT_FALSE(screen.confirming()) << "closed at once";
    // confirmRevoke closes the question at once, but the work starts on a later turn. The checks
    // below must run in this window, after the row becomes busy and before settle waits for the
    // end.
    ASSERT_TRUE(test::runUntil([&] { return screen.model().busyID().has_value(); }));
    EXPECT_FALSE(rowOf(screen, second.record.id).value(u"revokeEnabled"_qs).toBool());
    EXPECT_TRUE(rowOf(screen, first.record.id).value(u"revokeEnabled"_qs).toBool());
    // Retry is off for the whole screen while one row is busy, although the other rows keep their
    // revoke button.
    EXPECT_FALSE(screen.retryEnabled());
    settle(screen);
    EXPECT_EQ(screen.noticeStatus(), u"success"_qs);
    EXPECT_EQ(screen.noticeText(), u"Link revoked."_qs);
    // The revoked row stays in the list; only its button goes.
    EXPECT_FALSE(rowOf(screen, second.record.id).value(u"revokeShown"_qs).toBool());
    screen.dismissNotice();
    EXPECT_FALSE(screen.noticeShown());

    // With the server gone the refresh fails, but the rows of the last good load stay under the
    // warning. Both are counted, the revoked one included.
    peer.stop();
    screen.refresh();
    settle(screen);
    EXPECT_EQ(screen.loadRow().value(u"id"_qs), u"share.manage.offline"_qs);
    EXPECT_EQ(screen.loadRow().value(u"status"_qs), u"warning"_qs);
    EXPECT_EQ(screen.rows().size(), 2) << "still listed under the warning";
}

// Four screens, one for each way to start: no link, blank text, a real link, and a link without a
// service.
TEST_F(ShareScreens, TheOpenScreenOpensOnShowingAndOffersAReportOnlyWhereThereIsOne) {
    // U+202E makes the text after it run from right to left, so a title holding it could be
    // displayed as something else.
    const auto made = create(*here->service, transcript(u"Talk\u202Eevil"_qs));
    ShareOpenScreen blank(here->service, std::nullopt, {});
    blank.appeared();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(blank.resultCase(), u"none"_qs) << "nothing to open";
    EXPECT_FALSE(blank.canOpen());

    // Blank text is not the same as no text: it was handed over, so the screen tries to open it
    // and reports an error. No share is known then, so there is no id to report.
    ShareOpenScreen blanks(here->service, u"   "_qs, {});
    blanks.appeared();
    ASSERT_TRUE(test::runUntil([&] { return blanks.resultCase() == u"error"_qs; }));
    EXPECT_EQ(blanks.errorText(), u"This is not a Pellix share link."_qs);
    EXPECT_TRUE(blanks.reportID().isEmpty());

    ShareOpenScreen given(here->service, made.link, {});
    given.appeared();
    // Waits for loading first, to show that the screen passes through it and does not jump
    // straight to the result.
    EXPECT_TRUE(test::runUntil([&] { return given.resultCase() == u"loading"_qs; }));
    ASSERT_TRUE(test::runUntil([&] { return given.resultCase() == u"conversation"_qs; }));
    EXPECT_EQ(given.title(), u"Talkevil"_qs) << "the reversing mark is not drawn";
    EXPECT_EQ(given.kindLine(), u"Shared conversation"_qs);
    EXPECT_EQ(given.countText(), u"2 messages"_qs);
    expectExpiry(given.expiryText());
    EXPECT_EQ(given.link(), made.link);
    EXPECT_EQ(given.reportID(), made.record.id);
    // A view may report that it appeared more than once, such as on coming back to it. The peer's
    // log must still hold a single GET, because each open counts as a view.
    given.appeared();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.requests(u"GET /v1/shares/"_qs + made.record.id).size(), 1u) << "shown again, not opened again";

    // The link itself is good, so the error must blame the build and not the link. Without a
    // service there is also nothing to report through, and no sheet is made.
    ShareOpenScreen none(nullptr, made.link, {});
    none.appeared();
    ASSERT_TRUE(test::runUntil([&] { return none.resultCase() == u"error"_qs; }));
    EXPECT_EQ(none.errorText(), u"This version cannot open share links. Open it in your browser instead."_qs);
    EXPECT_EQ(none.makeReportSheet(made.record.id, nullptr), nullptr);
}

TEST_F(ShareScreens, TheReportSheetKeepsFiveHundredCharactersAndSendsNoKey) {
    const auto made = create(*here->service, transcript(u"Talk"_qs));
    ShareScreenServices services;
    // The address travels with the services through the open screen into the sheet's hint.
    services.supportEmail = u"help@example.test"_qs;
    ShareOpenScreen open(here->service, made.link, services);
    open.appeared();
    ASSERT_TRUE(test::runUntil([&] { return open.resultCase() == u"conversation"_qs; }));
    // Made without a parent, so the test owns the sheet and has to delete it.
    std::unique_ptr<QObject> made1(open.makeReportSheet(made.record.id, nullptr));
    auto *sheet = qobject_cast<ShareReportSheet *>(made1.get());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->reason(), u"other"_qs);
    EXPECT_EQ(sheet->reasons().last().toMap().value(u"title"_qs), u"Something else"_qs);
    // The hint is meant to be passed on, so it names the share by its path and leaves out the part
    // with the key.
    EXPECT_TRUE(sheet->takedownHint().endsWith(u"/s/"_qs + made.record.id)) << sheet->takedownHint().toStdString();
    EXPECT_FALSE(sheet->takedownHint().contains(u"#k"_qs));
    EXPECT_TRUE(sheet->takedownHint().contains(u"help@example.test"_qs));

    sheet->setDetails(QString(600, u'a'));
    EXPECT_EQ(sheet->details().size(), 500);
    // Appends to text already at the limit, as typing does, while the case above is one long
    // paste.
    sheet->setDetails(sheet->details() + u"b"_qs);
    EXPECT_EQ(sheet->details(), QString(500, u'a')) << "a 501st character is taken away again";
    // Three emoji of two UTF-16 units each and two joiners of one make 8 units. The limit counts
    // what a reader sees as one character, so 501 families are cut to 500, which is 4000 units,
    // and no family is split.
    const QString family = u"\U0001F469\u200D\U0001F469\u200D\U0001F467"_qs;  // one character of five scalars
    QString emoji;
    for (int i = 0; i < 501; ++i) emoji += family;
    sheet->setDetails(emoji);
    EXPECT_EQ(sheet->details().size(), 500 * family.size());

    // The details carry the full link: the server gets the reason and the details, never the key.
    sheet->setDetails(u"see "_qs + made.link);
    sheet->setReason(u"malware"_qs);
    sheet->send();
    ASSERT_TRUE(test::runUntil([&] { return sheet->stage() == u"done"_qs; }));
    EXPECT_EQ(sheet->sentence(), u"Thank you. Your report was received."_qs);
    const auto reports = peer.controlGet(u"shares/reports"_qs);
    ASSERT_TRUE(reports && reports->size() == 1);
    EXPECT_EQ((*reports)[0].at("reason").get<std::string>(), "malware");
    // The rest of the details must arrive: taking the key out may not throw away what the user
    // wrote.
    EXPECT_NE((*reports)[0].at("details").get<std::string>().find("see "), std::string::npos);
    // Searches the whole stored report, so the key would be found in any field and not just in the
    // details.
    EXPECT_EQ((*reports)[0].dump().find(made.record.key.toStdString()), std::string::npos);

    // A fresh sheet starts over.
    std::unique_ptr<QObject> made2(open.makeReportSheet(made.record.id, nullptr));
    auto *again = qobject_cast<ShareReportSheet *>(made2.get());
    EXPECT_EQ(again->stage(), u"idle"_qs);
    EXPECT_EQ(again->reason(), u"other"_qs);
    EXPECT_TRUE(again->details().isEmpty());
    again->send();
    ASSERT_TRUE(test::runUntil([&] { return again->stage() == u"done"_qs; }));
    const auto second = peer.controlGet(u"shares/reports"_qs);
    // Reports are listed in the order they came in, so the new one is at index 1.
    ASSERT_TRUE(second && second->size() == 2);
    EXPECT_TRUE((*second)[1].at("details").is_null()) << "empty details are sent as none";
}

TEST_F(SharePackImport, TheReviewShowsThePackAsTypedAndNumbersFromZero) {
    ShareScreenServices services;
    // The screen writes through this context but does not own it; the fixture keeps it alive for
    // longer than the screens.
    services.context = context.get();
    ShareOpenScreen open(here->service, made.link, services);
    open.appeared();
    ASSERT_TRUE(test::runUntil([&] { return open.resultCase() == u"pack"_qs; }));
    EXPECT_EQ(open.packHeading(), u"Agent pack: Team"_qs);
    // Called only once the result is a pack, since the pack screen is built from that result.
    std::unique_ptr<QObject> owned(open.makePackScreen(nullptr));
    auto *screen = qobject_cast<SharePackImportScreen *>(owned.get());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->heading(), u"Agent pack: Team"_qs);
    EXPECT_EQ(screen->teamGoal(), u"Write a story"_qs);
    ASSERT_EQ(screen->agents().size(), 2);
    const QVariantMap writer = screen->agents()[0].toMap();
    // This index is what setAgent takes. Agents and personas are numbered separately, so
    // setAgent(0) and setPersona(0) mean different things.
    EXPECT_EQ(writer.value(u"index"_qs), 0);
    EXPECT_EQ(writer.value(u"modelNote"_qs), u"Suggests anthropic: claude-x"_qs);
    EXPECT_EQ(writer.value(u"toolsNote"_qs), u"Asks for tools (not turned on): web_search"_qs);
    EXPECT_EQ(writer.value(u"addLabel"_qs), u"Add Writer"_qs);
    EXPECT_EQ(screen->personas()[0].toMap().value(u"index"_qs), 0) << "personas count again from 0";
    // Suggested models are on offer but off until the user asks for them, just as the suggested
    // tools are.
    EXPECT_TRUE(screen->offersModels());
    EXPECT_FALSE(screen->useModels());
    EXPECT_TRUE(screen->addEnabled());
    EXPECT_FALSE(screen->nothingHint());
    EXPECT_FALSE(screen->riskLines().isEmpty());

    // Two agents and one persona are the whole pack, so after these three calls nothing is chosen:
    // the hint appears and Add is disabled.
    screen->setAgent(0, false);
    screen->setAgent(1, false);
    screen->setPersona(0, false);
    EXPECT_TRUE(screen->nothingHint());
    EXPECT_FALSE(screen->addEnabled());
    screen->setAgent(1, true);
    // The import is done when add returns, so the stage is checked without a wait. Only Critic was
    // chosen again, which makes 1 agent and 0 personas.
    screen->add();
    EXPECT_EQ(screen->stage(), u"done"_qs);
    EXPECT_EQ(screen->doneText(), u"Added 1 agent and 0 personas. Tools are off for imported agents; you can turn them on in each agent's settings, as for any agent."_qs);
    EXPECT_FALSE(screen->nothingHint());
    // Counted in the file over a separate connection, so the agent was really saved and not just
    // held by the context.
    EXPECT_EQ(count("AgentProfile"), 1);
}

TEST_F(ShareScreens, EntryPointsFollowTheHostAndEachLinkGetsItsSheet) {
    // The host starts without a service, as it is before install is called.
    auto host = std::make_shared<ShareHost>(true, peertest::host);
    ShareEntryPoints entries(host, {});
    EXPECT_FALSE(entries.available());
    EXPECT_EQ(entries.makeManageScreen(nullptr), nullptr);
    EXPECT_EQ(entries.unavailableTitle(), u"Share links are not available in this build"_qs);

    // A link before any service still gets its sheet, over no service.
    const auto made = create(*here->service, transcript(u"Talk"_qs));
    ASSERT_TRUE(host->receive(QUrl(made.link)));
    ASSERT_TRUE(entries.incoming());
    // The link is not lost when it comes before the service: a sheet is made at once and can at
    // least show why it cannot open it.
    EXPECT_FALSE(entries.incoming()->model().service());
    // A QPointer turns null if the replaced sheet is deleted. The comparison below then still
    // holds, where a plain pointer could dangle or match a new sheet at the same address.
    QPointer<ShareOpenScreen> first = entries.incoming();

    int changes = 0;
    QObject::connect(&entries, &ShareEntryPoints::changed, [&] { ++changes; });
    host->install(here->service);
    EXPECT_TRUE(entries.available());
    // At least one signal is required; how many install sends is left open.
    EXPECT_GE(changes, 1);
    std::unique_ptr<QObject> manage(entries.makeManageScreen(nullptr));
    EXPECT_TRUE(qobject_cast<ShareManageScreen *>(manage.get()));

    // A second link replaces the first; Done clears the host; the same text again shows again.
    ASSERT_TRUE(host->receive(QUrl(made.link)));
    ASSERT_TRUE(entries.incoming());
    EXPECT_NE(entries.incoming(), first.data());
    // The new sheet is built after install, so unlike the first it has the service and can open
    // the link.
    EXPECT_TRUE(entries.incoming()->model().service());
    EXPECT_EQ(entries.incoming()->text(), made.link);
    // Closing clears the link in the host as well as the sheet, and the host is then ready to take
    // the same link again.
    entries.incomingClosed();
    EXPECT_FALSE(host->incomingLink());
    EXPECT_FALSE(entries.incoming());
    ASSERT_TRUE(host->receive(QUrl(made.link)));
    EXPECT_TRUE(entries.incoming());
}

}  // namespace
