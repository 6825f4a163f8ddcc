// The included provider's views as values of one state (the card per problem and the actions
// given, the notice per engine and processor, the meter over its edge states), then their QML
// loaded offscreen: what shows, what a press calls, the notice's sizes, and pictures light and
// dark.
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "includedai/includedaicopy.h"
#include "includedai/includedaiservice.h"
#include "includedaiviews/includedaicontent.h"
#include "includedaiviews/includedaiscreens.h"
#include "platform/clock.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Q_IMPORT_QML_PLUGIN refers to the plugin's symbol, so the linker keeps a statically linked QML
// module. Without these lines the QML loaded further down could not resolve its imports.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_AccountViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_IncludedAIViewsPlugin)

using namespace pellix;
using namespace pellix::includedai;
using namespace pellix::includedaiviews;

namespace {

// Midnight UTC on 1 November falls on the same day in London, because summer time has ended by
// then, so the expected texts can say 1 Nov 2026.
const QDateTime reset = QDateTime(QDate(2026, 11, 1), QTime(0, 0), Qt::UTC);
// Zone and locale are fixed here so that the expected texts do not change with the machine that
// runs the tests.
const IncludedAIDates british{QTimeZone("Europe/London"), QLocale(QStringLiteral("en_GB"))};

// The tests look only at which actions are set, never at what they do, so four empty lambdas are
// enough.
IncludedAIActions allActions() {
    return {[] {}, [] {}, [] {}, [] {}};
}
// The used amount is derived from the other two, so the three always agree: usage(100, 41) has 59
// used. Odd inputs pass straight through, such as usage(1000000, -7) with 1000007 used, which
// leaves the clamping to the meter.
AIUsage usage(qint64 allowance, qint64 remaining, qint64 requests = 4) {
    AIUsage u;
    u.allowanceMicroUsd = allowance;
    u.remainingMicroUsd = remaining;
    u.usedMicroUsd = allowance - remaining;
    u.resetsAt = reset;
    u.requests = requests;
    return u;
}
// A state on the metered engine. With no usage, the load value alone decides what the meter says;
// with a usage, the reading is there to show whatever the load value is.
IncludedAIState server(std::optional<AIUsage> u, UsageLoad load = UsageLoad::idle) {
    IncludedAIState state;
    state.availability = IncludedAIAvailability::available(IncludedAIEngine::creditsProxy);
    state.usage = std::move(u);
    state.usageLoad = load;
    return state;
}
// This engine carries a quota and no usage, so the meter has a line of text to show and no bar.
IncludedAIState apple(std::optional<PCCQuota> quota) {
    IncludedAIState state;
    state.availability = IncludedAIAvailability::available(IncludedAIEngine::privateCloudCompute);
    state.pccQuota = quota;
    return state;
}

// Runs each row through the card twice, once with all the actions and dismissal and once with
// neither, to keep apart what the problem allows and what the owner supplies. A button needs both.
TEST(IncludedAICard, EachProblemWithTheActionsGiven) {
    using P = IncludedAIProblem;
    const QString gauge = QStringLiteral("gauge.with.dots.needle.100percent");
    const QString triangle = QStringLiteral("exclamationmark.triangle.fill");
    // These flags are all that differs between rows. The first picks the identifier and the
    // symbol, the second stands for both the own key and the local model button, and the third for
    // the review button.
    struct Row {
        IncludedAIProblem problem;
        bool used, otherWays, review;
    };
    // Only the two limit problems count as used, and only the missing consent asks for a review.
    // Rows with three false flags are those where neither another way nor the notice would help,
    // so dismissing is all they offer.
    const std::vector<Row> table{
        {P::allowanceUsed(reset), true, true, false}, {P::pccQuotaReached(reset), true, true, false},
        {P::slowDown(90), false, false, false},       {P::buildOff, false, false, false},
        {P::signedOut, false, true, false},           {P::moduleOff, false, true, false},
        {P::notAvailable, false, true, false},        {P::consentNeeded, false, false, true},
        {P::tooLarge, false, false, false},           {P::deviceNotVerified, false, true, false},
        {P::modelUnknown, false, true, false},        {P::offline, false, false, false},
        {P::unavailable, false, false, false},        {P::interrupted, false, false, false},
        {P::rejected, false, false, false},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.problem.description().toStdString());
        // All four actions are given for every row, so a button that is missing here is missing
        // because of the problem. For offline, only dismiss is left.
        const auto card = IncludedAICardContent::of(row.problem, allActions(), true, british);
        EXPECT_EQ(card.identifier, row.used ? u"included.card.used" : u"included.card");
        EXPECT_EQ(card.symbol, row.used ? gauge : triangle);
        EXPECT_EQ(card.title, IncludedAICopy::cardTitle(row.problem));
        EXPECT_EQ(card.offersOtherWays, row.otherWays);
        EXPECT_EQ(card.ownKey, row.otherWays);
        EXPECT_EQ(card.localModel, row.otherWays);
        EXPECT_EQ(card.review, row.review);
        EXPECT_TRUE(card.dismiss);
        // No sign-in button, even where signing in is the problem.
        EXPECT_FALSE(card.toMap().contains(QStringLiteral("signIn")));
        // Without the owner's actions nothing but the header shows.
        const auto bare = IncludedAICardContent::of(row.problem, {}, false, british);
        // This flag follows the problem alone, while the buttons inside the stack also need their
        // action. That is why it stays true here although both buttons are gone.
        EXPECT_EQ(bare.offersOtherWays, row.otherWays) << "the stack is there, empty";
        EXPECT_FALSE(bare.ownKey || bare.localModel || bare.review || bare.dismiss);
    }
    // The dates, formatted for the person's language and zone; none without one.
    EXPECT_EQ(IncludedAICardContent::of(P::allowanceUsed(reset), {}, false, british).body,
              u"This month's Pellix Included allowance is used up. It resets on 1 Nov 2026. Until then you can use your own key or a local model.");
    // Without a date the reset sentence is left out and the next one changes from "Until then" to
    // "Until it resets", so that it does not refer to a date nobody has read.
    EXPECT_EQ(IncludedAICardContent::of(P::allowanceUsed(), {}, false, british).body,
              u"This month's Pellix Included allowance is used up. Until it resets you can use your own key or a local model.");
    EXPECT_EQ(IncludedAICardContent::of(P::pccQuotaReached(reset), {}, false, british).body,
              u"Apple's usage limit for Pellix Included is reached. It resets on 1 Nov 2026. Until then you can use your own key or a local model.");
    // Tokyo is nine hours ahead of UTC, so 20:00 on 31 October is 05:00 on 1 November there. A
    // date formatted in UTC would read 31 Oct and fail.
    const IncludedAIDates tokyo{QTimeZone("Asia/Tokyo"), QLocale(QStringLiteral("en_GB"))};
    const QDateTime lateUTC(QDate(2026, 10, 31), QTime(20, 0), Qt::UTC);
    EXPECT_TRUE(IncludedAICardContent::of(P::allowanceUsed(lateUTC), {}, false, tokyo).body.contains(u"1 Nov 2026"));
    // The wait is given in seconds and shown in whole minutes, not rounded up: 90 seconds come out
    // as 1.
    EXPECT_EQ(IncludedAICardContent::of(P::slowDown(90), {}, false, british).body, u"Too many requests. Wait about 1 minutes and try again.");
    // One action given, one button.
    IncludedAIActions ownKeyOnly;
    // Being signed out allows both other ways, so the local model button is missing below only
    // because its action is not set.
    ownKeyOnly.ownKey = [] {};
    const auto one = IncludedAICardContent::of(P::signedOut, ownKeyOnly, false, british);
    EXPECT_TRUE(one.ownKey);
    EXPECT_FALSE(one.localModel);
}

// usedUpProblem turns a state into the card's problem, or into nothing. It needs an available
// engine and a limit that is really reached, and it picks the date from the hold first and the
// usage second.
TEST(IncludedAICard, AUsedUpStateMakesItsOwnProblem) {
    // Nothing is left and no hold is set, so the date can only come from the usage itself.
    auto used = server(usage(1000000, 0));
    EXPECT_EQ(usedUpProblem(used), IncludedAIProblem::allowanceUsed(reset)) << "the usage's reset date";
    used.usedUpUntil = reset.addDays(3);
    EXPECT_EQ(usedUpProblem(used), IncludedAIProblem::allowanceUsed(reset.addDays(3))) << "the hold's date first";
    // The quota's first flag means the limit is reached and the second that it is close. Only the
    // first makes a problem; being close, as in the next check, does not.
    EXPECT_EQ(usedUpProblem(apple(PCCQuota{true, false, reset})), IncludedAIProblem::pccQuotaReached(reset));
    EXPECT_FALSE(usedUpProblem(apple(PCCQuota{false, true, reset})));
    // One millionth of a dollar left is still something left, so the limit is exactly zero and not
    // a rounded percentage.
    EXPECT_FALSE(usedUpProblem(server(usage(1000000, 1))));
    // The copy keeps its zero remainder and its hold date, and only the availability changes. The
    // empty answer therefore shows that an unavailable provider never reports a used up allowance.
    IncludedAIState signedOut = used;
    signedOut.availability = IncludedAIAvailability::signedOut();
    EXPECT_FALSE(usedUpProblem(signedOut));
}

// The notice is made from the engine and the processor together. Engine and processor change at
// once in the last case, and the paragraphs that must stay the same are compared as well as those
// that must differ.
TEST(IncludedAIConsent, ParagraphsFollowTheEngineAndTheProcessor) {
    // The three texts end up in different places: the first in the notice's version, the name in
    // its sentence, and the retention text at the end of the paragraph on what is kept.
    const IncludedAIProcessor acme{QStringLiteral("acme"), QStringLiteral("Acme AI"), QStringLiteral("Kept 30 days.")};
    const auto none = IncludedAIConsentContent::of(IncludedAIEngine::creditsProxy, std::nullopt);
    EXPECT_FALSE(none.hasProcessor);
    EXPECT_TRUE(none.version.isEmpty()) << "nothing to agree to";
    const auto server = IncludedAIConsentContent::of(IncludedAIEngine::creditsProxy, acme);
    EXPECT_TRUE(server.hasProcessor);
    // The version holds the processor's identifier, so an agreement given for one processor does
    // not match the notice of another.
    EXPECT_EQ(server.version, u"v1:acme");
    EXPECT_TRUE(server.sentence.contains(u"Acme AI"));
    EXPECT_TRUE(server.kept.endsWith(u"to stop abuse. Acme AI, which writes the replies, states its own retention: Kept 30 days."));
    // Here the processor is the engine's own, and the three paragraphs about who receives what and
    // how long it is kept must all read differently.
    const auto pcc = IncludedAIConsentContent::of(IncludedAIEngine::privateCloudCompute, IncludedAIProcessor::apple());
    EXPECT_NE(pcc.sentence, server.sentence);
    EXPECT_NE(pcc.sent, server.sent);
    EXPECT_NE(pcc.kept, server.kept);
    // These two paragraphs do not depend on the engine, so their texts are compared for equality
    // between the two notices.
    EXPECT_EQ(pcc.toMap().value("textOnly"), server.toMap().value("textOnly"));
    EXPECT_EQ(pcc.toMap().value("changeNote"), server.toMap().value("changeNote"));
}

// Each row pairs a state with everything the meter derives from it. The rows sit on both sides of
// each limit, because a wrong comparison shows only at the edge.
TEST(IncludedAIMeter, EveryEdgeOfTheState) {
    using K = IncludedAIMeterContent::Kind;
    // A null text means that the field must be unset or empty. A row without a percentage expects
    // no usage at all, and then its fraction is 0 and its tint is empty too.
    struct Row {
        const char *name;
        IncludedAIState state;
        K kind;
        bool busy;
        const char *warning;
        double fraction;
        const char *tint, *percent, *pill;
        const char *appleLine;
    };
    // A quarter of the allowance is left in this state, so the meter can be absent only because of
    // the availability and not for want of a reading.
    IncludedAIState off = server(usage(1000000, 250000));
    off.availability = IncludedAIAvailability::signedOut();
    // The tint turns to warning at 90% used and to danger once nothing is left; 89% is still
    // accent. Idle without a reading counts as busy, like loading. A failed reload keeps the
    // earlier reading and shows no warning. With an allowance of 0 and 5 left the bar is full, yet
    // it only warns because something remains. With 1500 left of 1000 the used share stops at 0%.
    const std::vector<Row> table{
        {"not available", off, K::none, false, nullptr, 0, "", "", nullptr, nullptr},
        {"idle", server(std::nullopt), K::allowance, true, nullptr, 0, "", "", nullptr, nullptr},
        {"loading", server(std::nullopt, UsageLoad::loading), K::allowance, true, nullptr, 0, "", "", nullptr, nullptr},
        {"offline", server(std::nullopt, UsageLoad::offline), K::allowance, false,
         "Offline. The allowance will show when you are online again.", 0, "", "", nullptr, nullptr},
        {"failed", server(std::nullopt, UsageLoad::failed), K::allowance, false, "Could not read the allowance just now.", 0, "",
         "", nullptr, nullptr},
        {"a later reading failed", server(usage(1000000, 250000), UsageLoad::failed), K::allowance, false, nullptr, 0.75,
         "accent", "75% used, 25% left", nullptr, nullptr},
        {"75%", server(usage(1000000, 250000)), K::allowance, false, nullptr, 0.75, "accent", "75% used, 25% left", nullptr, nullptr},
        // The percentages are the integers: 0.59 in a double times 100 is just over 59.
        {"59%", server(usage(100, 41)), K::allowance, false, nullptr, 0.59, "accent", "59% used, 41% left", nullptr, nullptr},
        {"90%", server(usage(1000000, 100000)), K::allowance, false, nullptr, 0.9, "warning", "90% used, 10% left",
         "Running low: 10% left", nullptr},
        {"89%", server(usage(1000000, 110000)), K::allowance, false, nullptr, 0.89, "accent", "89% used, 11% left", nullptr, nullptr},
        {"0 left", server(usage(1000000, 0)), K::allowance, false, nullptr, 1, "danger", "100% used, 0% left", "Allowance used", nullptr},
        {"below 0", server(usage(1000000, -7)), K::allowance, false, nullptr, 1, "danger", "100% used, 0% left", "Allowance used", nullptr},
        {"allowance 0, 5 left", server(usage(0, 5)), K::allowance, false, nullptr, 1, "warning", "100% used, 0% left",
         "Running low: 0% left", nullptr},
        {"more left than allowed", server(usage(1000, 1500)), K::allowance, false, nullptr, 0, "accent", "0% used, 100% left",
         nullptr, nullptr},
        {"Apple, no quota", apple(std::nullopt), K::apple, false, nullptr, 0, "", "", nullptr, nullptr},
        {"Apple, reached", apple(PCCQuota{true, true, reset}), K::apple, false, nullptr, 0, "", "", nullptr,
         "Apple's usage limit is reached. It resets on 1 Nov 2026."},
        {"Apple, reached, no date", apple(PCCQuota{true, false, std::nullopt}), K::apple, false, nullptr, 0, "", "", nullptr,
         "Apple's usage limit is reached. Try again later."},
        {"Apple, close", apple(PCCQuota{false, true, std::nullopt}), K::apple, false, nullptr, 0, "", "", nullptr,
         "You are close to Apple's usage limit."},
    };
    for (const Row &row : table) {
        SCOPED_TRACE(row.name);
        const auto m = IncludedAIMeterContent::of(row.state, british);
        EXPECT_EQ(m.kind, row.kind);
        EXPECT_EQ(m.busy, row.busy);
        // A null pointer has to be turned into an empty optional by hand, so that a missing
        // warning is told apart from a warning with an empty text.
        EXPECT_EQ(m.warning, row.warning ? std::optional(QString::fromUtf8(row.warning)) : std::nullopt);
        // Whether usage is expected is read from the row's percentage text, so the table needs no
        // extra column for it.
        const bool hasUsage = *row.percent != 0;
        EXPECT_EQ(m.hasUsage, hasUsage);
        // Compared within a few units in the last place, since a share such as 59 of 100 has no
        // exact double.
        EXPECT_DOUBLE_EQ(m.fraction, row.fraction);
        EXPECT_EQ(m.tint, QString::fromUtf8(row.tint));
        EXPECT_EQ(m.percent, QString::fromUtf8(row.percent));
        EXPECT_EQ(m.pillText, row.pill ? QString::fromUtf8(row.pill) : QString());
        // The pill's text and its identifier must come and go together, because the view finds the
        // pill by the identifier.
        EXPECT_EQ(m.pillId.has_value(), row.pill != nullptr);
        EXPECT_EQ(m.appleLine, row.appleLine ? QString::fromUtf8(row.appleLine) : QString());
        // Every usage in the table has the same reset date and the default of 4 requests, so these
        // two texts are the same in all such rows.
        if (hasUsage) {
            EXPECT_EQ(m.resets, u"Resets on 1 Nov 2026");
            EXPECT_EQ(m.replies, u"Replies this month: 4");
        }
    }
    // Once the allowance is used up the label says so in place of the percentages. When it is
    // merely low, the percentages stay and the pill's text is added at the end, and without a
    // reading only the title is left.
    EXPECT_EQ(IncludedAIMeterContent::of(server(usage(1000000, 0)), british).accessibleLabel,
              u"This month's allowance. Allowance used. Resets on 1 Nov 2026");
    EXPECT_EQ(IncludedAIMeterContent::of(server(usage(1000000, 100000)), british).accessibleLabel,
              u"This month's allowance. 90% used, 10% left. Resets on 1 Nov 2026. Running low: 10% left");
    EXPECT_EQ(IncludedAIMeterContent::of(server(std::nullopt), british).accessibleLabel, u"This month's allowance");
    // The identifiers tell the two pills apart, so a test or a screen reader script need not
    // compare texts. The optionals are dereferenced directly because the table has already shown
    // that these states have a pill.
    EXPECT_EQ(*IncludedAIMeterContent::of(server(usage(1000000, 0)), british).pillId, u"included.meter.used");
    EXPECT_EQ(*IncludedAIMeterContent::of(server(usage(1000000, 100000)), british).pillId, u"included.meter.low");
    // Both flags are set in this quota and the line for the reached limit wins, so the close one
    // shows only while the limit is not reached.
    EXPECT_EQ(*IncludedAIMeterContent::of(apple(PCCQuota{true, true, reset}), british).appleLineId, u"included.meter.applelimit");
    EXPECT_EQ(*IncludedAIMeterContent::of(apple(PCCQuota{false, true, reset}), british).appleLineId, u"included.meter.appleclose");
}

// The page over a service with nothing to reach: a build without the provider, and nobody
// signed in.
TEST(IncludedAISettingsPageOfAService, ItsSectionsFollowTheAvailability) {
    // Both passes use the same signed out inputs and differ only in whether the build has the
    // provider, so any difference in the page comes from that one switch.
    for (const bool build : {false, true}) {
        SCOPED_TRACE(build);
        IncludedAIService::Dependencies d;
        d.consent = std::make_shared<InMemoryIncludedAIConsent>();
        d.buildEnabled = build;
        d.inputs = IncludedAIInputs{false, std::nullopt};
        d.clock = std::make_shared<platform::SystemClock>();
        // The dependencies are moved into the service, which is why every pass fills in a new set.
        auto service = IncludedAIService::make(std::move(d));
        IncludedAISettingsPage page(service, {});
        const QVariantMap map = page.page();
        EXPECT_FALSE(map.value("available").toBool());
        // The engine's title is tied to an available engine, so the key itself must be missing and
        // not just empty.
        EXPECT_FALSE(map.contains("engineTitle"));
        EXPECT_EQ(map.value("intro").toString(), IncludedAICopy::intro);
        // Without the provider in the build, the intro alone; signed out, one line more.
        EXPECT_EQ(map.contains("unavailable"), build);
        if (build) EXPECT_EQ(map.value("unavailable").toString(), u"Sign in to Pellix Plus to use Pellix Included.");
        EXPECT_EQ(page.meter().value("kind").toString(), u"none");
        EXPECT_FALSE(page.cardContent());
        // The notice while unavailable is the server's, with nobody named.
        EXPECT_FALSE(page.consentContent().hasProcessor);
        // Opening works even with no processor to name. Agreeing then changes nothing, whatever
        // version is passed in: the notice stays open and no consent is stored. Only declining
        // closes it.
        page.openConsent();
        page.agree(QStringLiteral("v1:anyone"));
        EXPECT_TRUE(page.showConsent()) << "nothing to agree to";
        EXPECT_FALSE(service->state().consented);
        page.decline();
        EXPECT_FALSE(page.showConsent());
    }
}

// ---- The QML, offscreen.

class IncludedAIQml : public ::testing::Test {
protected:
    // The theme and the design module have to be in place before any source is set, since bindings
    // are evaluated while the root is created. The resize mode makes the root follow the window,
    // so the tests set sizes through the view and read the wanted size from the implicit one.
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
    }
    // Loads a view as the new root. Initial properties must be set before the source, because they
    // are applied at creation. Each load replaces the previous root, so items and spies taken from
    // an earlier one must not be used again. The result is null when the QML fails, and the error
    // text is then in the test's output.
    QQuickItem *load(const QString &file, const QVariantMap &properties, QSize size) {
        view.resize(size);
        view.setInitialProperties(properties);
        view.setSource(QUrl(u"qrc:/qt/qml/Pellix/IncludedAIViews/qml/"_qs + file));
        EXPECT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
        view.show();
        return view.rootObject();
    }
    QQuickItem *item(const char *name) const { return test::findItem(view.rootObject(), QString::fromLatin1(name)); }
    // A missing item and a hidden one both count as not showing, so a negative check passes either
    // way. Visibility here includes the parents, so an item inside a hidden stack is not shown.
    bool shows(const char *name) const {
        auto *found = item(name);
        return found && found->isVisible();
    }
    // Sends a real click to the middle of the item in window coordinates, so a disabled button
    // gets no special treatment and the window must be large enough to contain it. A missing item
    // ends only this helper, and the test that called it goes on.
    void press(const char *name) {
        auto *button = item(name);
        ASSERT_TRUE(button) << name;
        QTest::mouseClick(&view, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    }
    // Saves one picture for each colour scheme. The pictures are not compared with anything; only
    // a failed save fails the test.
    void shoot(const QString &name) {
        for (const QString scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(scheme);
            // The screenshot folder comes first, then the data root, then the temporary folder.
            // The folder is created if it is missing, because saving an image does not create it.
            const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
            QDir().mkpath(folder);
            // The window's own colour behind views that draw none (the meter is a form row).
            view.setColor(scheme == u"dark" ? QColor(0x1c, 0x1c, 0x1e) : QColor(Qt::white));
            // Runs the event loop for a moment so that the changed scheme reaches the bindings and
            // is drawn before the window is grabbed.
            QTest::qWait(120);
            EXPECT_TRUE(view.grabWindow().save(QDir(folder).filePath(u"included-"_qs + name + u'-' + scheme + u".png"_qs)));
        }
        // The setting is put back so that the next load in the same test does not start in the
        // dark scheme.
        theme.setColorSchemeSetting(QStringLiteral("system"));
    }
    // Declared before the view and so destroyed after it, which keeps the theme alive for as long
    // as any loaded QML can refer to it.
    design::PelTheme theme{nullptr, nullptr};
    QQuickView view;
};

// The values are checked in the earlier card tests; here the QML must show exactly what the map
// says and pass on each press as its own signal.
TEST_F(IncludedAIQml, TheCardShowsItsValueAndEachButtonCallsOnce) {
    using P = IncludedAIProblem;
    struct Shot {
        IncludedAIProblem problem;
        const char *name;
    };
    // These four cover the different layouts: the gauge with both other ways, the review button,
    // and two cards with dismiss alone, one of them with a computed wait in its text.
    for (const Shot &shot : {Shot{P::allowanceUsed(reset), "card-allowance"}, Shot{P::consentNeeded, "card-consent"},
                             Shot{P::offline, "card-offline"}, Shot{P::slowDown(150), "card-slowdown"}}) {
        SCOPED_TRACE(shot.name);
        const auto card = IncludedAICardContent::of(shot.problem, allActions(), true, british);
        QQuickItem *root = load(QStringLiteral("IncludedAIProblemCard.qml"), {{"card", card.toMap()}}, QSize(420, 10));
        ASSERT_TRUE(root);
        // The load used a height of 10 only because the real one is unknown until the text is laid
        // out at this width. Now the window takes the height the card asks for.
        view.resize(420, int(root->implicitHeight()));
        EXPECT_EQ(root->objectName(), card.identifier);
        EXPECT_EQ(item("included.card.body")->property("text").toString(), card.body);
        EXPECT_EQ(item("included.card.icon")->property("name").toString(), card.symbol);
        EXPECT_EQ(shows("included.card.ownkey"), card.ownKey);
        EXPECT_EQ(shows("included.card.local"), card.localModel);
        EXPECT_EQ(shows("included.card.review"), card.review);
        EXPECT_TRUE(shows("included.card.dismiss"));
        shoot(QString::fromLatin1(shot.name));
    }
    // Each press is one call of its signal.
    const auto card = IncludedAICardContent::of(P::signedOut, allActions(), true, british);
    QQuickItem *root = load(QStringLiteral("IncludedAIProblemCard.qml"), {{"card", card.toMap()}}, QSize(420, 10));
    view.resize(420, int(root->implicitHeight()));
    // The signals are declared in QML and have no C++ member to point to, so the spies name them
    // as strings. They are created after the load because they watch the new root.
    QSignalSpy ownKey(root, SIGNAL(ownKey()));
    QSignalSpy local(root, SIGNAL(localModel()));
    QSignalSpy review(root, SIGNAL(reviewNotice()));
    QSignalSpy dismissed(root, SIGNAL(dismissed()));
    press("included.card.ownkey");
    press("included.card.local");
    press("included.card.dismiss");
    EXPECT_EQ(ownKey.count(), 1);
    EXPECT_EQ(local.count(), 1);
    EXPECT_EQ(dismissed.count(), 1);
    // The review button is hidden for this problem and never pressed, so a count above 0 would
    // mean that another button raises its signal.
    EXPECT_EQ(review.count(), 0);
    EXPECT_FALSE(shows("included.card.review"));

    // moduleOff with nothing given: the header and an empty stack, no button at all.
    const auto bare = IncludedAICardContent::of(P::moduleOff, {}, false, british);
    load(QStringLiteral("IncludedAIProblemCard.qml"), {{"card", bare.toMap()}}, QSize(420, 200));
    EXPECT_TRUE(shows("included.card.otherways"));
    for (const char *button : {"included.card.ownkey", "included.card.local", "included.card.review", "included.card.dismiss"})
        EXPECT_FALSE(shows(button)) << button;
}

TEST_F(IncludedAIQml, TheNoticeWithAndWithoutAProcessor) {
    const IncludedAIProcessor acme{QStringLiteral("acme"), QStringLiteral("Acme AI"), QStringLiteral("Kept 30 days.")};
    // Without one: the warning line, the link, agree disabled, decline works.
    const auto none = IncludedAIConsentContent::of(IncludedAIEngine::creditsProxy, std::nullopt);
    // The window starts smaller than the notice's minimum on purpose, so the implicit size checked
    // below cannot simply be a copy of the window's.
    QQuickItem *root = load(QStringLiteral("IncludedAIConsentView.qml"), {{"consent", none.toMap()}}, QSize(300, 300));
    ASSERT_TRUE(root);
    QSignalSpy agreed(root, SIGNAL(agreed(QString)));
    QSignalSpy declined(root, SIGNAL(declined()));
    QSignalSpy privacy(root, SIGNAL(privacy()));
    EXPECT_TRUE(shows("included.consent.noprocessor"));
    for (const char *paragraph : {"included.consent.sentence", "included.consent.sent", "included.consent.kept",
                                  "included.consent.textonly", "included.consent.change"})
        EXPECT_FALSE(shows(paragraph)) << paragraph;
    EXPECT_TRUE(shows("included.consent.privacy"));
    EXPECT_FALSE(item("included.consent.agree")->isEnabled());
    // Its minimum size, whatever it is given.
    EXPECT_EQ(root->implicitWidth(), 460);
    EXPECT_EQ(root->implicitHeight(), 480);
    // At its minimum size the whole notice fits the window, so the clicks below land on their
    // buttons.
    view.resize(460, 480);
    shoot(QStringLiteral("consent-noprocessor"));
    // The button is disabled, so this click must be swallowed: the agreed count below stays 0
    // while the other two signals each count 1.
    press("included.consent.agree");
    press("included.consent.decline");
    press("included.consent.privacy");
    EXPECT_EQ(agreed.count(), 0);
    EXPECT_EQ(declined.count(), 1);
    EXPECT_EQ(privacy.count(), 1);

    // With one: the paragraphs, agree once per press with the version on screen.
    for (const auto engine : {IncludedAIEngine::creditsProxy, IncludedAIEngine::privateCloudCompute}) {
        const auto content = IncludedAIConsentContent::of(engine, engine == IncludedAIEngine::creditsProxy ? acme : IncludedAIProcessor::apple());
        root = load(QStringLiteral("IncludedAIConsentView.qml"), {{"consent", content.toMap()}}, QSize(1200, 800));
        // The root is new on each pass, so the spy has to be new as well.
        QSignalSpy agreeing(root, SIGNAL(agreed(QString)));
        EXPECT_FALSE(shows("included.consent.noprocessor"));
        EXPECT_EQ(item("included.consent.sentence")->property("text").toString(), content.sentence);
        EXPECT_EQ(item("included.consent.sent")->property("text").toString(), content.sent);
        EXPECT_EQ(item("included.consent.kept")->property("text").toString(), content.kept);
        EXPECT_TRUE(shows("included.consent.textonly"));
        EXPECT_TRUE(shows("included.consent.change"));
        // On a wide window the column stays 560 wide and centred.
        QQuickItem *column = item("included.consent.column");
        // The column has a margin of 20 on each side, so it is itself 520 wide and makes 560 with
        // them.
        EXPECT_EQ(column->width() + 40, 560);
        // Centred in 1200, the 560 wide block starts at 320 and the column at 340. Subtracting the
        // margin gives 320 again, with one pixel allowed for rounding.
        EXPECT_NEAR(column->mapToScene(QPointF(0, 0)).x() - 20, (1200 - 560) / 2.0, 1);
        // The notice does not lock itself after the first press, so two presses give two signals;
        // closing it is left to whoever receives them.
        press("included.consent.agree");
        press("included.consent.agree");
        ASSERT_EQ(agreeing.count(), 2);
        // The signal carries the version of the text on screen, here v1:acme for the first engine,
        // so the receiver can tell which notice was agreed to.
        EXPECT_EQ(agreeing.front().front().toString(), content.version);
        if (engine == IncludedAIEngine::creditsProxy) {
            EXPECT_TRUE(content.kept.endsWith(u"states its own retention: Kept 30 days."));
            // Back to the width of the column, so the picture has no empty space at the sides.
            view.resize(560, 720);
            shoot(QStringLiteral("consent"));
        }
    }
}

TEST_F(IncludedAIQml, TheMeterInItsStates) {
    struct Shot {
        IncludedAIState state;
        const char *name;
    };
    for (const Shot &shot : {Shot{server(usage(1000000, 250000)), "meter-75"}, Shot{server(usage(1000000, 100000)), "meter-10left"},
                             Shot{server(usage(1000000, 0)), "meter-usedup"}}) {
        SCOPED_TRACE(shot.name);
        const auto meter = IncludedAIMeterContent::of(shot.state, british);
        QQuickItem *root = load(QStringLiteral("IncludedAIMeterView.qml"), {{"meter", meter.toMap()}}, QSize(420, 200));
        ASSERT_TRUE(root);
        EXPECT_EQ(item("included.meter.percent")->property("text").toString(), meter.percent);
        // The same double travels through the map to the bar, so an exact comparison is right
        // here.
        EXPECT_EQ(item("included.meter.bar")->property("fraction").toDouble(), meter.fraction);
        // The check on the identifier keeps the optional from being read when it is empty. At 75%
        // both sides are false; in the other two shots the pill must be there and visible.
        EXPECT_EQ(bool(meter.pillId), meter.pillId && shows(meter.pillId->toLatin1().constData()));
        EXPECT_FALSE(shows("included.meter.loading"));
        shoot(QString::fromLatin1(shot.name));
    }
    // Offline without a reading, the warning takes the place of the bar and the percentage.
    load(QStringLiteral("IncludedAIMeterView.qml"), {{"meter", IncludedAIMeterContent::of(server(std::nullopt, UsageLoad::offline), british).toMap()}},
         QSize(420, 200));
    EXPECT_TRUE(shows("included.meter.warning"));
    EXPECT_FALSE(shows("included.meter.bar"));
    EXPECT_FALSE(shows("included.meter.percent"));
    IncludedAIState off = server(usage(1000000, 250000));
    off.availability = IncludedAIAvailability::signedOut();
    QQuickItem *root = load(QStringLiteral("IncludedAIMeterView.qml"), {{"meter", IncludedAIMeterContent::of(off, british).toMap()}},
                            QSize(420, 200));
    // The root item hides itself when the meter's kind is none, even though the window around it
    // is shown, so a form that holds it has nothing to draw.
    EXPECT_FALSE(root->isVisible()) << "nothing at all";
}


}  // namespace
