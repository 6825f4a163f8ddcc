// The sync screen's and the lists' decisions, as tables over fixture runtimes.
#include "syncservice/synccopy.h"
#include "syncviews/syncformat.h"
#include "accountviews/pluscopy.h"
#include "syncviews/syncflowmodel.h"
#include "syncviews/synclistsmodel.h"
#include "syncviews/syncphraseshield.h"
#include "viewsupport/secretclipboard.h"
#include "syncviews/syncsettingsentries.h"
#include "syncviews/syncviewmodel.h"

#include "support/qtprinters.h"
#include "syncstates.h"
#include "support/testsupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWindow>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::syncservice;
using namespace pellix::syncviews;
namespace Copy = pellix::syncservice::SyncCopy;

namespace {

using syncviewstest::onState;

// The phrase is made from 32 fixed bytes, so it needs no random source. The caller owns the
// runtime and must declare it before any model built on it, so that the model is destroyed first.
std::unique_ptr<SyncRuntime> runtimeFor(SyncUiState state) {
    return std::make_unique<SyncRuntime>(std::move(state), sync::SyncRecoveryPhrase::generate(QByteArray(32, '\x11')));
}

// Enabled is decided first and gives "on" for all three availabilities. Availability matters only
// while sync is off, and the unavailable text is filled in just for the signedOut and serverOff
// forms.
TEST(SyncScreen, FormByAvailabilityAndEnabled) {
    struct Case { SyncAvailability availability; bool enabled; const char *form; QString unavailable; };
    const std::vector<Case> cases{
        {SyncAvailability::signedOut, false, "signedOut", Copy::signedOut},
        {SyncAvailability::serverOff, false, "serverOff", Copy::serverOff},
        {SyncAvailability::available, false, "off", QString()},
        // Once on, the on sections show whatever availability says.
        {SyncAvailability::signedOut, true, "on", QString()},
        {SyncAvailability::serverOff, true, "on", QString()},
        {SyncAvailability::available, true, "on", QString()},
    };
    for (const auto &c : cases) {
        SyncUiState s;
        s.availability = c.availability;
        s.enabled = c.enabled;
        auto runtime = runtimeFor(s);
        SyncViewModel model(runtime.get());
        EXPECT_EQ(model.form(), QString::fromLatin1(c.form)) << int(c.availability) << c.enabled;
        EXPECT_EQ(model.unavailableText(), c.unavailable) << c.form;
    }
}

// Each row is checked twice, through the free functions statusLook and rowSubtitle and through a
// SyncViewModel on the same state, so the settings row and the screen cannot drift apart. The
// phase picks the look unless availability is serverOff, which overrides it.
TEST(SyncScreen, StatusAndRowSubtitleFollowThePhase) {
    // `look` lists icon, tone, text and spinning in that order. Only the syncing row with the
    // server available spins, and it has neither icon nor tone.
    struct Case { SyncPhase phase; SyncAvailability availability; std::optional<QString> error; SyncStatusLook look; };
    const QString paused = u"pause.circle.fill"_qs, warn = u"warning"_qs, tri = u"exclamationmark.triangle.fill"_qs;
    const std::vector<Case> cases{
        {SyncPhase::idle, SyncAvailability::available, {}, {u"checkmark.circle.fill"_qs, u"success"_qs, Copy::statusIdle}},
        {SyncPhase::syncing, SyncAvailability::available, {}, {QString(), QString(), Copy::statusSyncing, true}},
        {SyncPhase::quotaFull, SyncAvailability::available, {}, {paused, warn, Copy::statusQuota}},
        {SyncPhase::keyChanged, SyncAvailability::available, {}, {paused, warn, Copy::statusKeyChanged}},
        {SyncPhase::signedOutError, SyncAvailability::available, {}, {paused, warn, Copy::statusSignedOut}},
        {SyncPhase::clockWrong, SyncAvailability::available, {}, {paused, warn, Copy::statusClock}},
        {SyncPhase::waitingRetry, SyncAvailability::available, {}, {tri, warn, Copy::statusRetry}},
        {SyncPhase::waitingRetry, SyncAvailability::available, u"retry"_qs, {tri, warn, Copy::statusRetry}},
        // Switched off at the server, told by the flags (a cycle the server refused marks them off),
        // whatever the phase: never "Up to date" or a fault that will pass by itself. A refusal
        // left over from before the flag came back on pauses nothing: the next cycle is on its way.
        {SyncPhase::waitingRetry, SyncAvailability::available, u"module_disabled"_qs, {tri, warn, Copy::statusRetry}},
        {SyncPhase::waitingRetry, SyncAvailability::available, u"serverOff"_qs, {tri, warn, Copy::statusRetry}},
        {SyncPhase::waitingRetry, SyncAvailability::serverOff, u"module_disabled"_qs, {paused, warn, Copy::statusServerOff}},
        {SyncPhase::waitingRetry, SyncAvailability::serverOff, u"retry"_qs, {paused, warn, Copy::statusServerOff}},
        {SyncPhase::waitingRetry, SyncAvailability::serverOff, {}, {paused, warn, Copy::statusServerOff}},
        {SyncPhase::idle, SyncAvailability::serverOff, {}, {paused, warn, Copy::statusServerOff}},
        {SyncPhase::syncing, SyncAvailability::serverOff, {}, {paused, warn, Copy::statusServerOff}},
    };
    for (const auto &c : cases) {
        auto s = onState(c.phase);
        s.availability = c.availability;
        // The error code is set for waitingRetry rows only, and there it must not change the look:
        // "retry", "module_disabled" and no code at all give the same sentence while the server is
        // available.
        s.lastError = c.error;
        EXPECT_EQ(statusLook(s), c.look) << int(c.phase) << c.error.value_or(u"-"_qs).toStdString();
        // The row says what the status line says; "Up to date" only while idle.
        EXPECT_EQ(rowSubtitle(s), c.look.text) << int(c.phase);
        auto runtime = runtimeFor(s);
        SyncViewModel model(runtime.get());
        EXPECT_EQ(model.statusText(), c.look.text);
        EXPECT_EQ(model.rowSubtitleText(), c.look.text);
        EXPECT_EQ(model.statusSpinning(), c.look.spinning);
        // Unlock depends on the phase alone, so keyChanged is the one row that shows it.
        EXPECT_EQ(model.unlockShown(), c.phase == SyncPhase::keyChanged);
    }
    // The table compares against the Copy constants, so two constants with the same text would
    // hide a mix-up. This makes sure that at least these two differ.
    EXPECT_NE(Copy::statusIdle, Copy::statusQuota);
    SyncUiState off;
    off.availability = SyncAvailability::available;
    // A phase left over from when sync was on must not show through once it is off: quotaFull is
    // set, yet the row falls back to the general subtitle.
    off.phase = SyncPhase::quotaFull;
    EXPECT_EQ(rowSubtitle(off), Copy::settingsSubtitle);
}

// Never "Up to date" while a change waits: the count, and while a retry waits, the count with
// it, whatever kept the last cycle from finishing (a refused write, a failure, the server's switch
// just back on, a metered network); only the server's switch still off says nothing else.
TEST(SyncScreen, TheRowCountsTheChangesWaiting) {
    // While idle the count stands alone; the promise to try again belongs to waitingRetry.
    auto idle = onState(SyncPhase::idle);
    idle.pending = 1;
    EXPECT_EQ(rowSubtitle(idle), u"1 change waiting to upload"_qs);
    // Six codes, the missing one included, are crossed with three counts, 18 cases in all. The
    // code is expected to make no difference to the text.
    for (const auto &code : std::vector<std::optional<QString>>{u"unsent"_qs, u"retry"_qs, u"module_disabled"_qs, u"serverOff"_qs,
                                                                 u"wifi_only"_qs, std::nullopt}) {
        auto waiting = onState(SyncPhase::waitingRetry);
        waiting.lastError = code;
        // The sentences are spelled out to pin singular and plural: 1 gives "1 change", 2 gives "2
        // changes". With 0 there is nothing to count and the plain retry status takes over.
        for (const auto &[pending, text] : std::vector<std::pair<int, QString>>{
                 {1, u"1 change waiting to upload. Pellix will try again automatically."_qs},
                 {2, u"2 changes waiting to upload. Pellix will try again automatically."_qs},
                 {0, Copy::statusRetry}}) {
            waiting.pending = pending;
            EXPECT_EQ(rowSubtitle(waiting), text) << code.value_or(u"-"_qs).toStdString() << pending;
            EXPECT_EQ(statusLook(waiting).tone, u"warning"_qs);
            // A copy, so the next count still starts from an available server. Even with 2 pending
            // the server's switch hides the count.
            auto off = waiting;
            off.availability = SyncAvailability::serverOff;
            EXPECT_EQ(rowSubtitle(off), Copy::statusServerOff);
        }
    }
    // The same state with nothing pending goes back to the idle sentence, so the count alone made
    // the difference.
    idle.pending = 0;
    EXPECT_EQ(rowSubtitle(idle), Copy::statusIdle);
}

// The same state is looked at bare, with a zero quota and with every detail filled in. Each
// runtime takes its own copy of `s`, so later changes do not reach the models already made.
TEST(SyncScreen, Details) {
    auto s = onState(SyncPhase::idle);
    auto runtime = runtimeFor(s);
    SyncViewModel none(runtime.get());
    EXPECT_EQ(none.lastSyncText(), Copy::neverSynced);
    EXPECT_EQ(none.pendingText(), Copy::pendingNone);
    EXPECT_FALSE(none.usageShown());
    EXPECT_TRUE(none.usageText().isEmpty());
    EXPECT_FALSE(none.clockWarningShown());
    EXPECT_FALSE(none.aheadWarningShown());
    EXPECT_TRUE(none.replaysText().isEmpty());
    EXPECT_TRUE(none.rotationText().isEmpty());
    EXPECT_EQ(none.conflictsRowTitle(), Copy::conflictsNone);
    EXPECT_FALSE(none.conflictsRowWarning());
    EXPECT_EQ(none.notSyncedRowTitle(), Copy::notSyncedTitle);
    EXPECT_FALSE(none.notSyncedRowWarning());

    // A quota of 0 shows no usage block either.
    s.usage = SyncUsage{500, 0, 3};
    auto zeroQuota = runtimeFor(s);
    EXPECT_FALSE(SyncViewModel(zeroQuota.get()).usageShown());

    s.lastSyncMs = 1'700'000'000'000;
    s.pending = 1;
    s.conflicts = 2;
    s.notSynced = 3;
    // Used is above the quota on purpose: 150,000,000 / 100,000,000 gives the fraction 1.5 checked
    // below.
    s.usage = SyncUsage{150'000'000, 100'000'000, 421};
    s.clockWarning = true;
    s.aheadWarning = true;
    s.replaysIgnored = 4;
    s.rotation = RotationProgress{7};
    auto full = runtimeFor(s);
    SyncViewModel model(full.get());
    // The expected text goes through the same formatter, so the check holds in whatever time zone
    // and locale the test runs.
    EXPECT_EQ(model.lastSyncText(), Copy::lastSync(formatWhen(1'700'000'000'000)));
    EXPECT_EQ(model.pendingText(), Copy::pending(1));
    EXPECT_TRUE(model.usageShown());
    // The raw ratio: the meter keeps its own fill in range.
    EXPECT_DOUBLE_EQ(model.usageFraction(), 1.5);
    EXPECT_EQ(model.usageText(), Copy::usage(formatBytes(150'000'000), formatBytes(100'000'000), 421));
    EXPECT_TRUE(model.clockWarningShown());
    EXPECT_TRUE(model.aheadWarningShown());
    EXPECT_EQ(model.replaysText(), Copy::replays(4));
    EXPECT_EQ(model.rotationText(), Copy::rotateProgress(7));
    EXPECT_EQ(model.conflictsRowTitle(), Copy::conflictsCount(2));
    EXPECT_TRUE(model.conflictsRowWarning());
    EXPECT_EQ(model.notSyncedRowTitle(), Copy::notSyncedCount(3));
    EXPECT_TRUE(model.notSyncedRowWarning());
}

// Here the output itself is pinned, with the locale passed in. The date is built as local time and
// formatted as local time, so 22:13 reads 10:13 PM in any time zone.
TEST(SyncFormat, DatesAndSizes) {
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const qint64 ms = QDateTime(QDate(2023, 11, 14), QTime(22, 13)).toMSecsSinceEpoch();
    EXPECT_EQ(formatWhen(ms, en), u"Nov 14, 2023, 10:13 PM"_qs);
    // Sizes use decimal units: 12,345,678 / 1,000,000 is 12.3 after rounding. 999 stays just under
    // the first step and is given in bytes.
    EXPECT_EQ(formatBytes(12'345'678, en), u"12.3 MB"_qs);
    EXPECT_EQ(formatBytes(999, en), u"999 bytes"_qs);
}

TEST(SyncScreen, SyncNowAndCategories) {
    // The button is off in two cases, a sync already running and a busy runtime. The phases that
    // report a fault leave it on, so the user can still try by hand.
    struct Case { SyncPhase phase; bool busy; bool enabled; };
    const std::vector<Case> cases{
        {SyncPhase::idle, false, true},        {SyncPhase::syncing, false, false}, {SyncPhase::idle, true, false},
        {SyncPhase::quotaFull, false, true},   {SyncPhase::keyChanged, false, true}, {SyncPhase::waitingRetry, false, true},
        {SyncPhase::signedOutError, false, true}, {SyncPhase::clockWrong, false, true},
    };
    for (const auto &c : cases) {
        auto runtime = runtimeFor(onState(c.phase));
        runtime->setBusy(c.busy);
        EXPECT_EQ(SyncViewModel(runtime.get()).syncNowEnabled(), c.enabled) << int(c.phase) << c.busy;
    }

    auto s = onState(SyncPhase::idle);
    s.categories = {sync::SyncCategory::agents};
    auto runtime = runtimeFor(s);
    SyncViewModel model(runtime.get());
    int changes = 0;
    QObject::connect(&model, &SyncViewModel::changed, [&] { ++changes; });
    // All five categories are listed whether on or off, in a fixed order; here just the second,
    // agents, is on.
    auto rows = model.categories();
    ASSERT_EQ(rows.size(), 5);
    const QStringList raws{u"chats"_qs, u"agents"_qs, u"memory"_qs, u"knowledgeBases"_qs, u"settings"_qs};
    for (int i = 0; i < 5; ++i) {
        const auto row = rows[i].toMap();
        EXPECT_EQ(row[u"raw"_qs].toString(), raws[i]);
        EXPECT_EQ(row[u"objectName"_qs].toString(), u"sync.cat."_qs + raws[i]);
        EXPECT_EQ(row[u"on"_qs].toBool(), raws[i] == u"agents"_qs);
        EXPECT_FALSE(row[u"title"_qs].toString().isEmpty());
    }
    // Each call must reach the model's changed signal exactly once and before it returns, since
    // the count of 2 is read without running the event loop.
    runtime->setCategory(u"agents"_qs, false);
    runtime->setCategory(u"memory"_qs, true);
    EXPECT_EQ(changes, 2);
    // The earlier list is a snapshot and does not follow the runtime, so it is fetched again.
    rows = model.categories();
    EXPECT_FALSE(rows[1].toMap()[u"on"_qs].toBool());
    EXPECT_TRUE(rows[2].toMap()[u"on"_qs].toBool());
}

// Asking only opens the dialog, and the runtime is touched when the answer is true. An answer
// counts while its dialog is open, so a second or stray one cannot turn sync off.
TEST(SyncScreen, ConfirmationsRunOnlyOnTheDestructiveButton) {
    auto runtime = runtimeFor(onState(SyncPhase::idle));
    SyncViewModel model(runtime.get());
    EXPECT_FALSE(model.confirmTurnOff());
    model.askTurnOff();
    EXPECT_TRUE(model.confirmTurnOff());
    // Answering no closes the dialog and leaves sync enabled.
    model.answerTurnOff(false);
    EXPECT_FALSE(model.confirmTurnOff());
    EXPECT_TRUE(runtime->state().enabled);
    // Without an open dialog an answer does nothing.
    model.answerTurnOff(true);
    EXPECT_TRUE(runtime->state().enabled);
    model.askTurnOff();
    model.answerTurnOff(true);
    EXPECT_FALSE(model.confirmTurnOff());
    EXPECT_EQ(model.form(), u"off"_qs);
    EXPECT_TRUE(model.bannerShown());
    EXPECT_EQ(model.bannerText(), Copy::turnedOff);

    // The first runtime is off by now, so deleting needs a fresh one that is still on.
    auto other = runtimeFor(onState(SyncPhase::idle));
    SyncViewModel deleting(other.get());
    deleting.askDelete();
    EXPECT_TRUE(deleting.confirmDelete());
    // The two dialogs have separate flags, and opening one must not open the other.
    EXPECT_FALSE(deleting.confirmTurnOff());
    deleting.answerDelete(false);
    EXPECT_TRUE(other->state().enabled);
    deleting.askDelete();
    deleting.answerDelete(true);
    EXPECT_FALSE(other->state().enabled);
    EXPECT_EQ(deleting.bannerText(), Copy::deleted);
}

TEST(SyncScreen, ClosingTheSheetCancelsTheFlow) {
    SyncUiState s;
    s.availability = SyncAvailability::available;
    auto runtime = runtimeFor(s);
    SyncViewModel model(runtime.get());
    EXPECT_FALSE(model.flowShown());
    runtime->startEnable();
    EXPECT_TRUE(model.flowShown());
    // Dismissing the sheet has to reach the runtime as well. If only the view closed, the flow
    // would stay open there and flowShown would bring the sheet back.
    model.flowDismissed();
    EXPECT_FALSE(model.flowShown());
    EXPECT_FALSE(runtime->flow().has_value());
    // No phrase words are left to read once the flow is cancelled.
    EXPECT_TRUE(runtime->phraseWords().isEmpty());
}

// Checks how runtime records become rows, then that dismissing goes through the model to the
// runtime and comes back as a change.
TEST(SyncLists, ConflictsAndProblems) {
    auto runtime = SyncRuntime::makeFixture();
    SyncListsModel lists(runtime.get());
    int conflictChanges = 0;
    QObject::connect(&lists, &SyncListsModel::conflictsChanged, [&] { ++conflictChanges; });
    auto rows = lists.conflicts();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(lists.conflictsEmpty());
    const auto first = rows[0].toMap();
    // The object name ends in the conflict's id, not its place in the list: after 1 is dismissed
    // the remaining row still has id 2.
    EXPECT_EQ(first[u"objectName"_qs].toString(), u"sync.conflict.1"_qs);
    EXPECT_EQ(first[u"text"_qs].toString(), Copy::conflict(syncstore::SyncConflict::Kind::copy, u"Trip to Lisbon"_qs));
    // No platform: the other-device sentence.
    EXPECT_EQ(first[u"from"_qs].toString(), Copy::conflictFrom(std::nullopt));
    // The fixture's first conflict carries the time 0, which is formatted like any other time and
    // not treated as missing.
    EXPECT_EQ(first[u"date"_qs].toString(), formatWhen(0));
    ASSERT_EQ(lists.problems().size(), 1);
    EXPECT_EQ(lists.problems()[0].toMap()[u"text"_qs].toString(),
              Copy::problem(syncstore::SyncRecordState::Status::tooLarge, u"message"_qs));
    EXPECT_FALSE(lists.problemsEmpty());

    lists.dismiss(1);
    rows = lists.conflicts();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap()[u"id"_qs].toLongLong(), 2);
    lists.dismissAll();
    EXPECT_TRUE(lists.conflictsEmpty());
    // One signal for dismiss and one for dismissAll, however many rows the call removes.
    EXPECT_EQ(conflictChanges, 2);

    auto empty = runtimeFor(onState(SyncPhase::idle));
    SyncListsModel none(empty.get());
    EXPECT_TRUE(none.conflictsEmpty());
    EXPECT_TRUE(none.problemsEmpty());
    EXPECT_EQ(none.texts()[u"notSyncedNone"_qs].toString(), u"Not synced: 0"_qs);
}

// With a null runtime the entries must still answer: no row, an empty subtitle, and null instead
// of a screen or list. The second argument then picks the title, the account's "not configured"
// text when true and "not available in this build" when false.
TEST(SyncSettings, WithoutARuntimeNoRowAndThePaneSaysWhy) {
    SyncSettingsEntries tierOn(nullptr, true);
    EXPECT_FALSE(tierOn.showsRow());
    EXPECT_TRUE(tierOn.rowSubtitle().isEmpty());
    EXPECT_EQ(tierOn.makeScreen(&tierOn), nullptr);
    EXPECT_EQ(tierOn.makeLists(&tierOn), nullptr);
    EXPECT_EQ(tierOn.unavailableTitle(), accountviews::PlusCopy::notConfigured);
    EXPECT_EQ(SyncSettingsEntries(nullptr, false).unavailableTitle(), u"Sync is not available in this build"_qs);
}

// Every kind is crossed with every step, including pairs a flow would not normally reach, so
// flowScreen has an answer for each.
TEST(SyncFlow, StepRouting) {
    using K = SyncFlowState::Kind;
    using S = SyncFlowState::Step;
    // No flow at all maps to "working", the same name as a real working step. Later checks use
    // this to see that a flow has ended.
    EXPECT_EQ(flowScreen(std::nullopt), u"working"_qs);
    const std::vector<S> steps{S::choose, S::phrase, S::verify, S::input, S::working, S::result};
    // Columns follow `steps`. Phrase and verify are the same for all kinds. Join and unlock stay
    // on "join" for the other steps, so the typed phrase is not lost while the runtime works;
    // rotate has no category choice, so choose gives "working".
    const std::vector<std::pair<K, std::vector<const char *>>> table{
        {K::enable, {"choose", "phrase", "verify", "working", "working", "working"}},
        {K::rotate, {"working", "phrase", "verify", "working", "working", "working"}},
        {K::join, {"join", "phrase", "verify", "join", "join", "join"}},
        {K::unlock, {"join", "phrase", "verify", "join", "join", "join"}},
    };
    for (const auto &[kind, screens] : table)
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(flowScreen(SyncFlowState(kind, steps[i])), QString::fromLatin1(screens[i])) << int(kind) << " " << i;
}

TEST(SyncFlow, ButtonEnablement) {
    EXPECT_FALSE(chooseEnabled({}));
    EXPECT_TRUE(chooseEnabled({sync::SyncCategory::settings}));
    struct Verify { QStringList typed; bool enabled; };
    // All three fields must hold something besides spaces and tabs. Spaces around a word do not
    // count against it: " a" and "b " pass.
    const std::vector<Verify> verify{
        {{u"a"_qs, u"b"_qs, u"c"_qs}, true},
        {{u"a"_qs, u""_qs, u"c"_qs}, false},
        {{u"a"_qs, u"  \t "_qs, u"c"_qs}, false},
        {{u" a"_qs, u"b "_qs, u"c"_qs}, true},
        // A line break is not blank here.
        {{u"a"_qs, u"\n"_qs, u"c"_qs}, true},
    };
    for (const auto &v : verify) EXPECT_EQ(verifyEnabled(v.typed), v.enabled) << v.typed.join(u'|').toStdString();
    struct Join { QString text; bool busy; bool enabled; };
    // Unlike the verify fields, line breaks count as blank here, so " \n\t \r\n" is refused while
    // "\nword\n" passes. Busy turns the button off even with a word typed.
    const std::vector<Join> join{
        {u""_qs, false, false},       {u" \n\t \r\n"_qs, false, false}, {u"  word  "_qs, false, true},
        {u"word"_qs, true, false},     {u"\nword\n"_qs, false, true},
    };
    for (const auto &j : join) EXPECT_EQ(joinEnabled(j.text, j.busy), j.enabled) << j.text.toStdString() << j.busy;
}

// One SyncFlowModel is kept through a whole enable flow and then a join, while the runtime is
// moved underneath it. The model is read straight after each call, so it has to follow at once.
TEST(SyncFlow, TheScreensFollowTheRuntimesFlow) {
    SyncUiState s;
    s.availability = SyncAvailability::available;
    auto runtime = runtimeFor(s);
    SyncFlowModel flow(runtime.get());
    EXPECT_EQ(flow.screen(), u"working"_qs);
    EXPECT_TRUE(flow.title().isEmpty());
    EXPECT_TRUE(flow.phraseCells().isEmpty());
    runtime->startEnable();
    EXPECT_EQ(flow.screen(), u"choose"_qs);
    EXPECT_EQ(flow.title(), Copy::chooseTitle);
    // The switches start as the flow's categories, all five in order.
    EXPECT_EQ(flow.preselected(), (QStringList{u"chats"_qs, u"agents"_qs, u"memory"_qs, u"knowledgeBases"_qs, u"settings"_qs}));
    const auto switches = flow.categories();
    ASSERT_EQ(switches.size(), 5);
    EXPECT_EQ(switches[3].toMap()[u"objectName"_qs].toString(), u"sync.choose.knowledgeBases"_qs);
    // The model is handed the current choice and does not keep it; the choice reaches the runtime
    // through chooseCategories.
    EXPECT_FALSE(flow.canContinue({}));
    EXPECT_TRUE(flow.canContinue({u"chats"_qs}));
    runtime->chooseCategories(QStringList{u"chats"_qs});
    ASSERT_EQ(flow.screen(), u"phrase"_qs);
    EXPECT_EQ(flow.title(), Copy::phraseTitle);
    const auto cells = flow.phraseCells();
    const QStringList words = runtime->phraseWords();
    ASSERT_EQ(cells.size(), 24);
    EXPECT_EQ(cells[0].toMap()[u"number"_qs].toString(), u"1."_qs);
    EXPECT_EQ(cells[0].toMap()[u"objectName"_qs].toString(), u"sync.phrase.word.1"_qs);
    EXPECT_EQ(cells[23].toMap()[u"objectName"_qs].toString(), u"sync.phrase.word.24"_qs);
    EXPECT_EQ(cells[23].toMap()[u"word"_qs].toString(), words[23]);
    // Numbers and names count from 1 while the list counts from 0, so cell 23 is
    // "sync.phrase.word.24".
    EXPECT_EQ(cells[23].toMap()[u"label"_qs].toString(), Copy::phraseWord(24, words[23]));
    runtime->phraseWritten();
    ASSERT_EQ(flow.screen(), u"verify"_qs);
    EXPECT_EQ(flow.title(), Copy::verifyTitle);
    // The runtime picks which words to ask for, so the positions are read from the flow and not
    // assumed.
    const auto positions = runtime->flow()->checkPositions;
    const auto fields = flow.verifyFields();
    ASSERT_EQ(fields.size(), 3);
    // The object name counts the fields, 1 to 3, while the label gives the word's place in the
    // phrase. Positions start at 0, so a position of 4 asks for word 5.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fields[i].toMap()[u"objectName"_qs].toString(), u"sync.verify.field."_qs + QString::number(i + 1));
        EXPECT_EQ(fields[i].toMap()[u"label"_qs].toString(), Copy::verifyField(positions[std::size_t(i)] + 1));
    }
    EXPECT_TRUE(fields[2].toMap()[u"last"_qs].toBool());
    EXPECT_EQ(flow.verifyConfirmText(), Copy::verifyConfirm);
    EXPECT_TRUE(flow.verifyWrongText().isEmpty());
    // Wrong words leave the flow on verify and only add the error text, so the user can try again.
    runtime->verifyAndConfirm({u"x"_qs, u"y"_qs, u"z"_qs});
    EXPECT_EQ(flow.screen(), u"verify"_qs);
    EXPECT_EQ(flow.verifyWrongText(), Copy::verifyWrong);
    runtime->cancelFlow();
    EXPECT_EQ(flow.screen(), u"working"_qs);

    runtime->startJoin();
    EXPECT_EQ(flow.screen(), u"join"_qs);
    EXPECT_EQ(flow.joinTitle(), Copy::joinTitle);
    EXPECT_EQ(flow.joinActionText(), Copy::joinAction);
    EXPECT_TRUE(flow.canJoin(u" a b "_qs));
    runtime->setBusy(true);
    EXPECT_FALSE(flow.canJoin(u" a b "_qs));
    runtime->setBusy(false);
    EXPECT_TRUE(flow.errorText().isEmpty());
    // The runtime's sentence is shown as it stands, on the same screen.
    auto failed = *runtime->flow();
    failed.error = Copy::errWordUnknown(3);
    runtime->setFlow(failed);
    EXPECT_EQ(flow.errorText(), Copy::errWordUnknown(3));
    EXPECT_EQ(flow.screen(), u"join"_qs);
    runtime->join(u"able baker"_qs);
    // A join flow in its working step would still show "join", as the routing table has it.
    // "working" here therefore means that the flow is over, and the banner tells the result.
    EXPECT_EQ(flow.screen(), u"working"_qs);
    EXPECT_EQ(runtime->bannerText(), Copy::joinedMsg);

    // Unlock shares the join screen but brings its own title, body and action text. It gets a
    // runtime in the keyChanged phase, the one in which the screen offers it.
    auto keyChanged = runtimeFor(onState(SyncPhase::keyChanged));
    SyncFlowModel unlock(keyChanged.get());
    keyChanged->startUnlock();
    EXPECT_EQ(unlock.screen(), u"join"_qs);
    EXPECT_EQ(unlock.joinTitle(), Copy::unlockTitle);
    EXPECT_EQ(unlock.title(), Copy::unlockTitle);
    EXPECT_EQ(unlock.joinBody(), Copy::unlockBody);
    EXPECT_EQ(unlock.joinActionText(), Copy::unlockAction);
}

// Uncovered takes both an active window and an active application; if either is missing, the
// phrase is covered.
TEST(SyncShield, CoveredUnlessTheWindowAndTheApplicationAreActive) {
    struct Case { bool window; Qt::ApplicationState state; bool covered; };
    const std::vector<Case> cases{
        {true, Qt::ApplicationActive, false},    {false, Qt::ApplicationActive, true},
        {true, Qt::ApplicationInactive, true},   {true, Qt::ApplicationHidden, true},
        {true, Qt::ApplicationSuspended, true},  {false, Qt::ApplicationInactive, true},
    };
    for (const auto &c : cases) EXPECT_EQ(phraseCovered(c.window, c.state), c.covered) << c.window << int(c.state);
}

TEST(SyncShield, TheCoverFollowsTheWindowsActivation) {
    QWindow phrase, other;
    phrase.resize(200, 200);
    other.resize(200, 200);
    SyncPhraseShield shield;
    // Without a window the shield starts covered, so the words are not shown before it knows whom
    // to watch.
    EXPECT_TRUE(shield.covered());
    shield.setWindow(&phrase);
    phrase.show();
    other.show();
    phrase.requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return phrase.isActive(); }));
    EXPECT_TRUE(test::runUntil([&] { return !shield.covered(); }));
    // Both windows belong to this process, so the application stays active and the window's part
    // of the rule is tested alone.
    other.requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return other.isActive(); }));
    EXPECT_TRUE(test::runUntil([&] { return shield.covered(); }));
    phrase.requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return phrase.isActive(); }));
    EXPECT_TRUE(test::runUntil([&] { return !shield.covered(); }));

    // A window owned by another counts as active while its owner has the focus, and hears
    // nothing when the focus then leaves both: the cover still comes.
    QWindow owner, owned;
    owner.resize(200, 200);
    owned.resize(200, 200);
    owned.setTransientParent(&owner);
    owner.show();
    owned.show();
    shield.setWindow(&owned);
    owner.requestActivate();
    // The focus must be on the owner itself, so `owned` counts as active purely through its
    // transient parent.
    ASSERT_TRUE(test::runUntil([&] { return QGuiApplication::focusWindow() == &owner && owned.isActive(); }));
    EXPECT_TRUE(test::runUntil([&] { return !shield.covered(); }));
    other.requestActivate();
    // Waits for both windows to have settled, so the next check is about the shield and not about
    // a focus change still on its way.
    ASSERT_TRUE(test::runUntil([&] { return other.isActive() && !owned.isActive(); }));
    EXPECT_TRUE(test::runUntil([&] { return shield.covered(); }));
}

TEST(SyncClipboard, ThePhraseIsASecretClearedAMinuteLaterIfUntouched) {
    // The scheduler collects the clear jobs instead of waiting a minute, and the test runs them by
    // index. Each copy adds one job, so clears[0] belongs to the first copy, clears[1] to the
    // second and so on.
    std::vector<std::function<void()>> clears;
    viewsupport::SecretClipboard::setClearScheduler([&](std::function<void()> job) { clears.push_back(std::move(job)); });
    SyncUiState s;
    s.availability = SyncAvailability::available;
    auto runtime = runtimeFor(s);
    runtime->startEnable();
    runtime->chooseCategories(QStringList{u"chats"_qs});
    SyncFlowModel flow(runtime.get());
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString words = runtime->phraseWords().join(u' ');
    ASSERT_EQ(runtime->phraseWords().size(), 24);

    flow.copyPhrase();
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clipboard->text(), words);
    // Clipboard managers that know this KDE hint can leave a secret out of their history.
    EXPECT_EQ(clipboard->mimeData()->data(u"x-kde-passwordManagerHint"_qs), QByteArray("secret"));
    clears[0]();
    EXPECT_TRUE(clipboard->text().isEmpty());

    // Someone else's copy within the minute stays.
    flow.copyPhrase();
    clipboard->setText(u"mine"_qs);
    // The clear finds other text on the clipboard and leaves it alone.
    clears[1]();
    EXPECT_EQ(clipboard->text(), u"mine"_qs);

    // Two copies: only the second's clear acts.
    flow.copyPhrase();
    flow.copyPhrase();
    // The older job runs while the clipboard holds the very same words, put there by the newer
    // copy. Comparing the text would not be enough: the clear has to know which copy it belongs
    // to.
    clears[2]();
    EXPECT_EQ(clipboard->text(), words);
    clears[3]();
    EXPECT_TRUE(clipboard->text().isEmpty());
    // The scheduler refers to the local `clears`, so it must be taken out before the test returns
    // and the vector is gone.
    viewsupport::SecretClipboard::setClearScheduler({});
}

}  // namespace
