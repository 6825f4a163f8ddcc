// The Work exchange through two roots over the reference account server: root A signs in by
// its e-mail link, turns Sync on, shares and runs a project until its write waits; root B, in a
// child process on its own data root and keychain, signs in to the same account, joins Sync,
// follows the run on its settings screens and answers; A's poll, stepped by hand, applies the
// answer inside A's folder.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"

#include "account/pluskeyvaluestore.h"
#include "approotenvironment.h"
#include "commandlines.h"
#include "filekeychain.h"
#include "settingswindow.h"
#include "syncsignin.h"
#include "budget/aiconsentmanager.h"
#include "guisupport/finditem.h"
#include "network/curltransport.h"
#include "platform/keychainmanager.h"
#include "store/agentprofile.h"
#include "store/customprovider.h"
#include "support/manualsleep.h"
#include "sync/syncapi.h"
#include "sync/syncdevicestore.h"
#include "sync/urlsessionbulktransport.h"
#include "syncservice/synchost.h"
#include "testserver/scriptedserver.h"
#include "text/textutil.h"
#include "workruntime/workhost.h"
#include "workviews/workdetail.h"
#include "worksync/worksyncchannel.h"

#include "account/plusruntime.h"
#include "accountserverpeer.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace std::chrono_literals;
using workruntime::WorkRuntime;
using Sent = worksync::WorkDecisionSendResult;
using S = work::WorkRunState;
using text::Json;

namespace {

// The account both roots sign in to: the peer is started with it, A signs in by it, and B gets it
// as the argument of its "signin" command. `peer.mails(address)` is where the test finds the
// links.
const QString address = QStringLiteral("work@example.test");

// Replaces the file's content, and returns true only if the file opened and every byte was
// accepted. The QFile closes when the function returns, which flushes the bytes before another
// reader opens the path.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that can't be opened reads as empty, so a comparison with expected non-empty content
// fails there instead of needing its own check.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One server-sent event. `dump()` without an indent gives a single line, which the format needs
// here: the blank line after it is what ends the event, and a raw line break inside the JSON would
// split the data.
QByteArray sse(const nlohmann::json &j) { return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n"; }

// A streamed chat answer in the chat-completions shape: one delta with the whole text, an empty
// delta that carries the finish reason "stop", then the end marker. The text goes through the JSON
// library, so quotes or line breaks in it are escaped.
QByteArray textEvents(const char *content) {
    return sse({{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}) +
           sse({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}}) + "data: [DONE]\n\n";
}

// The plain reply of the scripted model: the complete event stream as a single chunk, so the run
// gets its text at once.
test::Reply said(const char *content) {
    return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).chunk(textEvents(content)).endChunks();
}

// A model turn that calls `work_write_file` in place of answering. `arguments` is itself JSON
// text, and it is sent as a JSON string, so it is escaped once more here and has to be parsed a
// second time by the reader. The finish reason "tool_calls" tells the client to run the tool and
// ask the model again.
test::Reply writes(const QString &arguments) {
    const std::string args = arguments.toStdString();
    return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
        .chunk(sse({{"choices",
                     {{{"index", 0},
                       {"delta",
                        {{"tool_calls",
                          {{{"index", 0}, {"id", "call_1"}, {"type", "function"},
                            {"function", {{"name", "work_write_file"}, {"arguments", args}}}}}}}}}}}}) +
               sse({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "tool_calls"}}}}}) +
               "data: [DONE]\n\n")
        .endChunks();
}

// Names the folder that B keeps its data and keychain in. It is also the switch for the child
// test: when the variable is unset, as in an ordinary run of the whole suite, that test skips
// itself.
constexpr const char *childFolder = "PELLIX_TEST_WORK_B_FOLDER";
// Carries the base URL of the account server that the parent started, so both processes talk to
// the same one.
constexpr const char *childPeer = "PELLIX_TEST_WORK_B_PEER";

// The JSON library takes `std::string` and not `QString`, so each Qt string passes through here,
// as UTF-8, on its way into an answer or a failure message.
std::string str(const QString &s) { return s.toStdString(); }

// The values of one role of a list model, in its order.
Json column(QObject *object, const QByteArray &role) {
    // A null object or one that is no list model gives an empty array, because `qobject_cast`
    // returns null for both. A caller that expects rows therefore sees an empty list and not a
    // crash.
    Json values = Json::array();
    auto *model = qobject_cast<QAbstractItemModel *>(object);
    if (!model) return values;
    // `roleNames()` maps numbers to names, so this looks the number up by its name; -1 stands for
    // a role the model doesn't have.
    const int key = model->roleNames().key(role, -1);
    for (int row = 0; row < model->rowCount(); ++row) values.push_back(str(model->index(row, 0).data(key).toString()));
    return values;
}

// Computer B: a whole root over its own data root and a keychain kept in a file beside it (so a
// restarted B finds its sign-in and key ring), its window loaded offscreen, driven by commands.
class ComputerB {
public:
    // The environment has to be complete before `makeRoot`, which takes it over. Its clock lambda
    // holds `this` and its sleep function comes from `m_pageSleeps`, so the root depends on
    // members of this object for as long as it lives.
    explicit ComputerB(const QString &folder, const QUrl &peer)
        : m_keychain(std::make_shared<test::FileKeychainBackend>(folder + QStringLiteral("/keychain.json"))) {
        auto environment = test::privateEnvironment(platform::makeUserDefaults());
        environment.keychain = m_keychain;
        environment.plusDeployment = test::AccountServerPeer::deploymentAt(peer);
        environment.monotonicMs = [this] { return m_mono; };
        environment.workPageSleep = m_pageSleeps.function();
        m_root = test::makeRoot(std::move(environment));
    }
    // Lets the root's launch work end before the members are destroyed. The result is dropped on
    // purpose of the cast: a destructor has no way to report that the wait ran out.
    ~ComputerB() {
        if (m_root) (void)test::runUntil([&] { return m_root->isLaunchWorkIdle(); });
    }

    // Splits a line at its first space only, so the argument may hold spaces itself: "row 1
    // waiting for you" becomes the command "row" with the argument "1 waiting for you". Each
    // command gives exactly one JSON object with an "ok" field, which is what the parent's `ASK_B`
    // checks.
    Json handle(const QString &line) {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString arg = line.section(QLatin1Char(' '), 1);
        if (command == u"remote") return remote(arg);
        if (command == u"signin") {
            // This only starts the send and answers at once. The parent learns of the mail from
            // the account server, and the later "link" command waits until the send has ended
            // here.
            m_root->plusHost()->runtime()->sendEmailLink(arg);
            return ok();
        }
        if (command == u"link") return link(arg);
        if (command == u"join") return join(arg);
        if (command == u"account") return account();
        if (command == u"window") return window();
        if (command == u"row") return row(arg);
        if (command == u"open-list") return openList(arg);
        if (command == u"open-run") return openRun(arg);
        if (command == u"approve") return approve();
        if (command == u"page-until") return pageUntil(arg);
        if (command == u"page-tick") {
            // Only a page on screen has a loop waiting.
            const auto pending = m_pageSleeps.pending();
            // `pending` was counted before this call, because the tick ends the waiting sleeps;
            // counted afterwards it would no longer tell whether a loop had been waiting.
            tickPage();
            return Json{{"ok", pending > 0}, {"stack", stackState()}};
        }
        if (command == u"back") return click(QStringLiteral("work-back")) ? ok() : fail("no back button");
        // The argument is an id and a word, for example "<id> gone", so it is split at its first
        // space a second time.
        if (command == u"refresh-until") return refreshUntil(arg.section(QLatin1Char(' '), 0, 0), arg.section(QLatin1Char(' '), 1));
        // An unknown command gets an answer too, so a misspelt one shows up in the parent as a
        // failure with its name and not as a silent wait.
        return fail("unknown command " + str(command));
    }

private:
    static Json ok() { return Json{{"ok", true}}; }
    static Json fail(const std::string &why) { return Json{{"ok", false}, {"error", why}}; }
    WorkRuntime &runtime() const { return *m_root->workRuntime(); }
    // Compares ids without regard to case, since the test holds run ids as A made them while
    // record and row names use lower case. The pointer leads into the runtime's current list, so
    // callers look the view up again on each turn of a wait and don't keep it.
    const worksync::WorkRunView *view(const QString &id) const {
        for (const auto &v : runtime().remote())
            if (v.id.compare(id, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }
    // Null until the "window" command has loaded the QML and the settings window exists. The
    // helpers below build on this null, so a command sent too early gets a failure answer.
    QQuickWindow *settingsWindow() const {
        if (m_engine.rootObjects().isEmpty()) return nullptr;
        return m_engine.rootObjects().front()->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
    }
    // Looks the item up afresh at each call. Pages are pushed and popped and list rows are rebuilt
    // while the test waits, so a pointer kept over a wait could outlive its item.
    QQuickItem *item(const QString &name) const {
        auto *window = settingsWindow();
        return window ? test::findItem(window->contentItem(), name) : nullptr;
    }
    // `isVisible()` on a Quick item also takes its parents into account, so an item inside a
    // hidden page doesn't count as shown.
    bool shows(const QString &name) const {
        auto *found = item(name);
        return found && found->isVisible();
    }
    bool waitShown(const QString &name) { return test::runUntil([&] { return shows(name); }, 20s); }
    // Calls "clicked" by name instead of sending a mouse event, so position and focus don't
    // matter. Within one thread the call is direct: the handlers have run by the time it returns,
    // which `approve()` relies on. False means that the item is absent or has no such member.
    bool click(const QString &name) {
        auto *found = item(name);
        return found && QMetaObject::invokeMethod(found, "clicked");
    }
    // Mainly for failure messages: the parent prints the whole answer when a check fails, and this
    // part tells which page was on top and whether a transition was still going on. It is the
    // string "none" when there is no stack, otherwise an object.
    Json stackState() const {
        auto *stack = item(QStringLiteral("work-stack"));
        if (!stack) return "none";
        auto *current = stack->property("currentItem").value<QObject *>();
        return Json{{"depth", stack->property("depth").toInt()}, {"busy", stack->property("busy").toBool()},
                    {"current", str(current ? current->objectName() : QStringLiteral("none"))}};
    }
    // The object behind the run page, from which the commands read values that the screen may not
    // show as text, such as "rawState". Null when no run page is in the window.
    QObject *page() const {
        auto *run = item(QStringLiteral("work.run"));
        return run ? run->property("page").value<QObject *>() : nullptr;
    }
    QString text(const QString &name) const {
        auto *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    // One turn of the run page's loop: 15 s later, its sleep ends.
    void tickPage() {
        // The clock moves before the sleeps end, so a loop that wakes up already reads the later
        // time. The other way round it would see no time gone by.
        m_mono += 15'000;
        // Walks by index and asks for the size again on each turn, because a woken loop that
        // sleeps again adds a call to this same vector; an iterator could then be invalid.
        for (std::size_t i = 0; i < m_pageSleeps.calls.size(); ++i)
            if (!m_pageSleeps.calls[i]->ended) m_pageSleeps.fire(i);
    }

    // The runtime's views as they stand, before anything is fetched.
    Json remote(const QString &id) {
        // Waits for the view to be there and to need approval, without asking for a refresh.
        // `lastCycleMs` goes back with it so the parent can tell a view read from the file, where
        // it is still 0, from one that a cycle brought.
        const bool waiting = test::runUntil([&] { return view(id) && view(id)->isWaitingForApproval(); }, 20s);
        Json answer = {{"ok", waiting}, {"lastCycleMs", runtime().lastCycleMs()}};
        if (waiting) answer["approval"] = str(view(id)->approval->id);
        return answer;
    }
    Json link(const QString &url) {
        // The send's answer first: the runtime takes no link while the send is busy.
        const auto runtime = m_root->plusHost()->runtime();
        if (!test::runUntil([&] { return !runtime->state().accountBusy; }, 60s)) return fail("the send did not end");
        // The link enters as a command line argument would, so the sign-in takes the application's
        // own route for links and not a shortcut into the account service.
        m_root->handleArguments({url});
        const auto account = m_root->plusHost()->runtime()->accountService();
        if (!test::runUntil([&] { return account->user().has_value(); }, 60s)) return fail("not signed in");
        return Json{{"ok", true}, {"uid", str(account->user()->uid)}};
    }
    // Sync on through the join flow with the account's phrase; the Work host then knows the
    // account, its flag and its key ring.
    Json join(const QString &phrase) {
        // The steps depend on each other: Sync must be available before the flow can start, and
        // the flow must be started before it gets the phrase. If Sync isn't enabled within the
        // limit, the answer carries the flow's own error when there is one, else the banner's
        // text.
        auto &sync = *m_root->syncHost()->runtime();
        if (!test::runUntil([&] { return sync.state().availability == syncservice::SyncAvailability::available; }, 30s))
            return fail("sync not available");
        sync.startJoin();
        sync.join(phrase);
        if (!test::runUntil([&] { return sync.state().enabled; }, 60s))
            return fail("not joined: " + str(sync.flow() && sync.flow()->error ? *sync.flow()->error : sync.bannerText()));
        // Enabled is not taken as proof that the key ring is stored, so the keychain is read until
        // it is there. The restarted B of the test has nothing but that stored copy to go on.
        if (!test::runUntil(
                [&] {
                    return m_root->account()->keychain->read(sync::SyncDeviceStore::serviceName(), QString::fromLatin1(sync::SyncDeviceStore::keyringKey)).status ==
                           platform::KeychainStatus::success;
                },
                20s))
            return fail("no key ring in the keychain");
        return account();
    }
    // The account screen fetches the flags; the Work host then follows the account and its flag.
    Json account() {
        m_root->plusHost()->runtime()->screenAppeared();
        auto *host = m_root->workHost();
        // The flag has three states: unknown, off and on. Comparing with an optional that holds
        // true keeps the wait going while the flag is still unknown, as well as while it is off.
        if (!test::runUntil([&] { return host->snapshot()->uid().has_value() && host->snapshot()->flag() == std::optional<bool>(true); }, 30s))
            return fail("the Work host has no account or flag");
        return ok();
    }
    // The order matters: the QML has to be loaded before there is a settings window to open, and
    // the launch work is over before the panes are opened. Success means that the Work row is on
    // screen, which "row" and "open-list" start from.
    Json window() {
        test::loadAppWindow(m_engine, *m_root);
        if (!test::runUntil([&] { return m_root->isLaunchWorkIdle(); }, 30s)) return fail("the launch work never ended");
        if (!test::openSettingsPanes(m_engine)) return fail("no settings window");
        if (!waitShown(QStringLiteral("work.settings.row"))) return fail("no Work row");
        return ok();
    }
    // The row once it reads as expected, the app brought to the front (a minute apart) meanwhile.
    Json row(const QString &expected) {
        auto *row = item(QStringLiteral("work.settings.row"));
        auto *holder = item(QStringLiteral("work-settings-row-holder"));
        if (!row || !holder) return fail("no Work row");
        const auto subtitle = [&] { return row->property("subtitle").toString(); };
        (void)test::runUntil(
            [&] {
                // One round: look, move the clock by 61 s, bring the app to the front, then give
                // the new text up to 2 s. The rounds repeat for up to 40 s, and the first look
                // means that a row which already reads right causes no refresh.
                if (subtitle() == expected) return true;
                m_mono += 61'000;
                m_root->workHost()->appBecameActive();
                return test::runUntil([&] { return subtitle() == expected; }, 2s);
            },
            40s);
        auto *entries = holder->property("entries").value<QObject *>();
        // "ok" says only that the row exists, even when the expected text never came. The caller
        // has to compare "subtitle" itself, and then sees the text that stood there instead.
        return Json{{"ok", true},
                    {"visible", row->isVisible()},
                    {"title", str(row->property("title").toString())},
                    {"subtitle", str(subtitle())},
                    {"tint", str(entries ? entries->property("rowTint").toString() : QString())}};
    }
    Json openList(const QString &id) {
        // Settings… again if the window was closed meanwhile, as a person would.
        if (!settingsWindow() || !settingsWindow()->isVisible()) test::openSettingsPanes(m_engine);
        // "opened" is called on the holder, as `click()` does for buttons, and the wait below then
        // covers both the screen and the row of this run.
        auto *holder = item(QStringLiteral("work-settings-row-holder"));
        if (!holder || !QMetaObject::invokeMethod(holder, "opened")) return fail("no Work row");
        const QString rowName = QStringLiteral("work-run-row-") + id.toLower();
        if (!waitShown(QStringLiteral("work.screen")) || !waitShown(rowName)) return fail("no row for the run");
        auto *row = item(rowName);
        auto *badge = test::findItem(row, QStringLiteral("work.state"));
        auto *title = test::findItem(row, QStringLiteral("work.run.title"));
        // The list makes its rows' items on a later turn.
        (void)test::runUntil(
            [&] {
                // Done when each run the runtime knows has its item. Running out of the 5 s is no
                // failure here: the answer lists both sides, so a difference shows in the parent.
                for (const auto &v : runtime().remote())
                    if (!item(QStringLiteral("work-run-row-") + v.id)) return false;
                return true;
            },
            5s);
        // `remote` holds the ids the runtime knows, `listed` those that also have a row item. With
        // two runs and one row made, `remote` has two entries and `listed` one.
        Json listed = Json::array(), remote = Json::array();
        for (const auto &v : runtime().remote()) {
            remote.push_back(str(v.id));
            if (item(QStringLiteral("work-run-row-") + v.id)) listed.push_back(str(v.id));
        }
        return Json{{"ok", true},
                    {"listed", listed},
                    {"remote", remote},
                    {"stack", stackState()},
                    {"note", shows(QStringLiteral("work.maconly"))},
                    {"noteText", str(text(QStringLiteral("work.maconly")))},
                    {"empty", shows(QStringLiteral("work.empty"))},
                    {"title", str(title ? title->property("text").toString() : QString())},
                    {"state", str(badge && badge->isVisible() ? badge->property("text").toString() : QString())}};
    }
    // Needs the list on screen, since it presses the run's row there. It answers once the page is
    // current and its model has found the run; read earlier, the goal and the plan could still be
    // empty.
    Json openRun(const QString &id) {
        if (!click(QStringLiteral("work-run-row-") + id.toLower())) return fail("no row for the run");
        if (!waitShown(QStringLiteral("work.run"))) return fail("no run page");
        // The page counts as on screen once the stack's push has ended.
        if (!test::runUntil([&] { return item(QStringLiteral("work.run"))->property("current").toBool(); }, 30s))
            return Json{{"ok", false}, {"error", "the page never became current"}, {"stack", stackState()}};
        auto *p = page();
        if (!p || !test::runUntil([&] { return p->property("exists").toBool(); })) return fail("the page has no run");
        Json answer = {{"ok", true},
                       {"goal", str(p->property("goal").toString())},
                       {"goalShown", shows(QStringLiteral("work.goal"))},
                       {"plan", column(p->property("plan").value<QObject *>(), "line")},
                       {"steps", column(p->property("steps").value<QObject *>(), "title")},
                       {"card", shows(QStringLiteral("work-approval-card"))}};
        // The card's texts are added only while the card is shown. Without it the keys are absent,
        // and the parent's lookups fall back to the defaults they name.
        if (shows(QStringLiteral("work-approval-card"))) {
            answer["cardTitle"] = str(text(QStringLiteral("work.approval.title")));
            answer["cardDetail"] = str(p->property("approvalDetail").toString());
        }
        return answer;
    }
    // Approve on the card: busy at once, then the line that replaces the card.
    Json approve() {
        auto *p = page();
        if (!p || !click(QStringLiteral("work-approve"))) return fail("no Approve button");
        // Has to be read straight after the click, before any wait lets the answer go out. The
        // same property is read again after the sent line is shown, so the parent sees both sides
        // of the change: true, then false.
        const bool busy = p->property("busy").toBool();
        if (!waitShown(QStringLiteral("work.approval.sent"))) return fail("no line after the answer");
        return Json{{"ok", true},
                    {"busy", busy},
                    {"busyAfter", p->property("busy").toBool()},
                    {"line", str(text(QStringLiteral("work.approval.sent")))},
                    {"tone", str(p->property("sentTone").toString())}};
    }
    // The page's own loop, turned until the run reads as asked.
    Json pageUntil(const QString &state) {
        auto *p = page();
        if (!p) return fail("no run page");
        (void)test::runUntil(
            [&] {
                // One round: look, end the page's sleep 15 s later by its clock, then give the
                // refresh up to 1.5 s. Looking first avoids a needless tick when the run already
                // reads as asked.
                if (p->property("rawState").toString() == state) return true;
                tickPage();
                return test::runUntil([&] { return p->property("rawState").toString() == state; }, 1500ms);
            },
            60s);
        // As with "row", "ok" only means that there was a page; the parent compares "state". The
        // sleep counts and "onScreen" are there to explain a failure, for instance a page whose
        // loop had stopped.
        return Json{{"ok", true},
                    {"state", str(p->property("rawState").toString())},
                    {"summary", str(shows(QStringLiteral("work.summary")) ? text(QStringLiteral("work.summary")) : QString())},
                    {"card", shows(QStringLiteral("work-approval-card"))},
                    {"sleeps", m_pageSleeps.calls.size()},
                    {"pending", m_pageSleeps.pending()},
                    {"onScreen", p->property("onScreen").toBool()},
                    {"stack", stackState()}};
    }
    // The list's Refresh button, pressed until the run waits there or has left it.
    Json refreshUntil(const QString &id, const QString &what) {
        const QString rowName = QStringLiteral("work-run-row-") + id.toLower();
        const auto done = [&] {
            // Gone means both: the runtime has dropped the view and the list has dropped its row.
            // Checking one of them would pass while the other still showed the run. Any other word
            // is taken as "waiting".
            if (what == u"gone") return !view(id) && !item(rowName);
            return view(id) && view(id)->isWaitingForApproval() && shows(rowName);
        };
        const bool reached = test::runUntil(
            [&] {
                // Presses Refresh only when the goal isn't reached yet, then waits up to 1 s for
                // the effect, for 40 s in all. The click's own result is not used, so a button
                // that isn't there yet just leads to the next round.
                if (done()) return true;
                click(QStringLiteral("work-refresh"));
                return test::runUntil(done, 1s);
            },
            40s);
        return reached ? ok() : fail("the list never showed it " + str(what));
    }

    // The order of these members is part of the design. Members are destroyed from the last to the
    // first: the QML engine goes before the root it shows, and the root before the clock, the
    // sleeps and the keychain that it was given.
    std::shared_ptr<test::FileKeychainBackend> m_keychain;
    test::ManualSleep m_pageSleeps;
    // B's monotonic time in milliseconds. It stands still except where a command moves it: by 15 s
    // for a page tick and by 61 s for each round of "row". What depends on elapsed time is thereby
    // decided by the test and not by the machine's speed.
    std::int64_t m_mono = 50'000'000;
    std::unique_ptr<app::AppRoot> m_root;
    QQmlApplicationEngine m_engine;
};

// B's root: runs only as the child the test below starts; one command per line.
TEST(AppRootWorkExchangeB, RootInAChildProcess) {
    const QString folder = qEnvironmentVariable(childFolder);
    if (folder.isEmpty()) GTEST_SKIP() << "computer B of AppRootWorkExchange.ARunSharedByTheRootIsAnsweredFromTheOtherRootAndWithdrawnAtSignOut";
    // The same data root at every start, so a restarted B finds its store and views.
    const QString data = folder + QStringLiteral("/data");
    // `mkpath` also succeeds when the folder exists, so the second start of B passes here and
    // finds what the first one left.
    ASSERT_TRUE(QDir().mkpath(data));
    // Replaces the data root that the parent put into the environment, and has to come before
    // `ComputerB` is built, since its root and defaults are made in the constructor.
    qputenv("PELLIX_DATA_ROOT", data.toUtf8());
    test::CommandLines lines;
    ComputerB b(folder, QUrl(qEnvironmentVariable(childPeer)));
    // Besides "quit", the loop ends when no further line is delivered within 10 minutes, so a
    // child whose parent has gone doesn't stay behind for good.
    while (const auto line = lines.next(10min)) {
        if (*line == u"quit") break;
        test::CommandLines::answer(b.handle(*line));
    }
}

// A command to B, and its answer's "ok".
#define ASK_B(answer, command)                                          \
    const Json answer = askB(command);                                  \
    ASSERT_TRUE(answer.value("ok", false)) << str(command) << ": " << answer.dump() << "\n" << b->log()

// Root A lives in this process and B in a child, both on one account server. After `SetUp` both
// are signed in to the same account with Sync on, B's window is loaded, and A has a project-ready
// agent whose model is the scripted server. A's poll advances only through `pollA()`, so the test
// decides when A may notice an answer from B.
class AppRootWorkExchange : public ::testing::Test {
protected:
    void SetUp() override {
        // Fills `uid` and `token`, which the probe and the later comparisons use. The wrapper
        // macro is needed because a fatal failure in a helper ends only the helper; without it
        // `SetUp` would go on with a server that isn't there.
        ASSERT_NO_FATAL_FAILURE(test::startSyncPeer(peer, address, uid, token));
        // A client of its own with the account's token, independent of both roots. What it reads
        // is the state on the server and not what A or B believes, and it keeps working after A
        // has signed out.
        probe = std::make_shared<sync::SyncAPIClient>(
            account::PlusEndpoint(peer.baseUrl(), false), std::make_shared<test::PeerIdToken>(token),
            std::make_shared<sync::URLSessionBulkTransport>(60, std::make_shared<network::CurlTransport>()), QStringLiteral("linux"));
        ASSERT_TRUE(inside.isValid() && outside.isValid() && bFolder.isValid());
        // Starts as "old" so that the later "new" can only come from the approved write. The file
        // in `outside`, a folder that is not part of the project, is there to show that nothing
        // beyond the project was touched.
        ASSERT_TRUE(writeFile(inside.filePath(QStringLiteral("notes.md")), "old\n"));
        ASSERT_TRUE(writeFile(outside.filePath(QStringLiteral("keep.txt")), "outside bytes\n"));

        // A's defaults and keychain live in memory, unlike B's keychain file: A is never restarted
        // in this test, so nothing of it has to last.
        auto environment = test::privateEnvironment(std::make_shared<platform::InMemoryDefaults>());
        environment.keychain = keychain;
        environment.plusDeployment = peer.deployment();
        environment.clock = clock;
        environment.workPollSleep = polls.function();
        environment.monotonicMs = [this] { return mono; };
        root = test::makeRoot(environment);
        ASSERT_NE(root->workHost(), nullptr);
        ASSERT_TRUE(root->workRuntime() && root->workRuntime()->hasChannel()) << "the tier builds the runtime with its channel";

        // Sign-in comes before Sync, which belongs to the account. Turning Sync on yields the
        // phrase that B needs to join.
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        QString phrase;
        ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*root->syncHost()->runtime(), &phrase));

        // B signs in to the same account by its own e-mail link and joins Sync with the phrase.
        startB();
        // A's sign-in already sent a mail to this address, so a link is there before B asks for
        // one. Counting first and waiting for a larger number makes sure that `back()` is B's link
        // and not the one A has used.
        const auto before = peer.mails(address).size();
        ASK_B(asked, QStringLiteral("signin ") + address);
        ASSERT_TRUE(test::runUntil([&] { return peer.mails(address).size() > before; }, 20s));
        ASK_B(signedIn, QStringLiteral("link ") + QString::fromStdString(peer.mails(address).back().at("link").get<std::string>()));
        EXPECT_EQ(signedIn.value("uid", ""), str(uid));
        ASK_B(joined, QStringLiteral("join ") + phrase);
        ASK_B(shown, QStringLiteral("window"));

        // The run below needs three things in A: the consent for model calls, a provider that
        // points to the scripted server, and an agent that names this provider by its id
        // "my-server".
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        root->context().insert(store::CustomProvider::make(QStringLiteral("my-server"), QStringLiteral("Mine"),
                                                           server.url(QStringLiteral("/v1")), true, store::currentDate()));
        agent = store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Writer"), QString(), QStringLiteral("my-server"),
                                          QStringLiteral("served"), true, QStringList{}, QStringLiteral("pencil"),
                                          QStringLiteral("#FF9500"), std::nullopt);
        root->context().insert(agent);
        ASSERT_TRUE(root->context().save().has_value());
    }
    void TearDown() override {
        // Comes first so that a model reply still being held can end, also when the test stopped
        // early. After a fatal failure in `SetUp` this function runs as well, which is why `b` and
        // `root` are checked before use.
        release = true;
        if (b) {
            EXPECT_TRUE(b->stop()) << b->log();
        }
        b.reset();
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }

    // B's root in a new child process, on B's folder (its data root and keychain file).
    void startB() {
        // The old child has to be gone before a new one starts: both use the same store and
        // keychain file in `bFolder`, and two processes at once could overwrite each other's
        // state.
        if (b) {
            EXPECT_TRUE(b->stop()) << b->log();
        }
        b = std::make_unique<test::ChildRoot>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childFolder, bFolder.path());
        environment.insert(childPeer, peer.baseUrl().toString());
        environment.insert(QStringLiteral("PELLIX_DATA_ROOT"), bFolder.filePath(QStringLiteral("process")));
        b->start(QCoreApplication::applicationFilePath(), QStringLiteral("AppRootWorkExchangeB.RootInAChildProcess"), environment);
    }
    Json askB(const QString &command) {
        // An absent answer or one that isn't an object becomes an ordinary failed answer. `ASK_B`
        // can then call `value()` on it, which throws for other JSON types, and print B's log with
        // the message.
        const auto answer = b->send(command);
        if (!answer || !answer->is_object()) return Json{{"ok", false}, {"error", "no answer"}};
        return *answer;
    }
    WorkRuntime &a() const { return *root->workRuntime(); }
    // A run that doesn't exist reads as failed. The waits in this test ask for other states, so
    // they run out for an unknown id instead of passing by accident.
    S stateOf(const QString &id) const { return a().run(id) ? a().run(id)->state : S::failed; }
    // The server's copy of a record, as a third device of the account reads it.
    std::optional<sync::SyncRemoteRecord> serverCopy(const QString &id) { return test::await(probe->getRecord(id.toLower())); }
    // False both for a record the server doesn't have and for a tombstone. Where the difference
    // matters, as after signing out, the test looks at `serverCopy()` itself.
    bool liveOnServer(const QString &id) {
        const auto copy = serverCopy(id);
        return copy && !copy->deleted;
    }

    // A run of A's project whose write of notes.md waits for approval, published.
    QString waitingWrite(const QString &projectId, const QString &folderName, test::Reply finish) {
        // The replies are queued in the order in which the run asks for them: the plan first, then
        // the tool call, then `finish` once the write was approved. All three are queued before
        // the run starts, so no request can come ahead of its reply.
        server.enqueue(said("1. Rewrite the notes"));
        // The path starts with the project folder's name, not with its place on disk. The raw
        // string keeps `\n` as two characters, which the JSON parser turns into a line break, so
        // the file ends up as "new" and a line break.
        server.enqueue(writes(QStringLiteral(R"({"path":"%1/notes.md","content":"new\n"})").arg(folderName)));
        server.enqueue(std::move(finish));
        a().setSelectedProjectId(projectId);
        const auto made = root->workModels()->make(*agent, &root->context());
        a().startRun(QStringLiteral("Rewrite the notes"), made.providerId, made.modelName, made.model);
        // If no run was started the id is empty, `stateOf` reads failed and the waits below run
        // out. They use EXPECT because ASSERT can't be used in a function that returns a value, so
        // callers check `HasFailure()` before they go on.
        const QString id = a().selectedRunId().value_or(QString());
        EXPECT_TRUE(test::runUntil([&] { return stateOf(id) == S::planReady; }, 20s));
        // The run stops at its plan until it is begun, so calling this before `planReady` would
        // come too early. It then goes on to the write and stops a second time, for the approval.
        a().beginRun(id);
        EXPECT_TRUE(test::runUntil([&] { return stateOf(id) == S::waitingApproval; }, 20s));
        EXPECT_TRUE(test::runUntil([&] { return liveOnServer(id); }, 20s));
        return id;
    }
    // Wakes A's active-run poll once and waits for its next sleep (or its end).
    void pollA() {
        // Without a pending sleep there is nothing to wake, and with no call at all `made - 1`
        // below would wrap around.
        ASSERT_TRUE(polls.pending() > 0);
        const auto made = polls.calls.size();
        polls.fire(made - 1);
        // A further entry in `calls` means that the poll has gone through its cycle and sleeps
        // again. The second condition covers a poll that ends with the cycle, as it may when no
        // active run is left, and then never sleeps again.
        ASSERT_TRUE(test::runUntil([&] { return polls.calls.size() > made || !a().isPolling(); }, 20s));
    }

    // The servers, the clock, the keychain and the sleeps are declared before `root`, which uses
    // them, and so are destroyed after it.
    test::AccountServerPeer peer;
    test::ScriptedServer server;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    test::ManualSleep polls;
    std::int64_t mono = 50'000'000;
    // Atomic because the scripted reply reads it in a loop of its own while the test sets it. It
    // stays true after the first run, so nothing is held back later on.
    std::atomic<bool> release{false};
    QTemporaryDir inside, outside, bFolder;
    QString uid, token;
    std::shared_ptr<sync::SyncAPIClient> probe;
    std::shared_ptr<store::AgentProfile> agent;
    std::unique_ptr<app::AppRoot> root;
    std::unique_ptr<test::ChildRoot> b;
};

}  // namespace

// One long story, because each stage needs the state the one before it left: `first` is approved
// online and completes, `second` is answered while the server fails and then completes, `first` is
// deleted, sharing is switched off and on, and A signs out at the end.
TEST_F(AppRootWorkExchange, ARunSharedByTheRootIsAnsweredFromTheOtherRootAndWithdrawnAtSignOut) {
    // The host follows the signed-in account and its flags.
    auto *host = root->workHost();
    ASSERT_TRUE(test::runUntil([&] { return host->snapshot()->uid() == std::optional<QString>(uid); }));
    root->plusHost()->runtime()->screenAppeared();  // the account screen fetches them
    ASSERT_TRUE(test::runUntil([&] { return host->snapshot()->flag() == std::optional<bool>(true); }, 20s));

    // Sharing is on before the run exists, so the run is published as it goes. `waitingWrite`
    // relies on this, since it also waits until the run is live on the server.
    a().setShare(true);
    const auto project = a().createProject(QStringLiteral("Notes"), {inside.path()});
    const QString folderName = project.folders.at(0).name;
    // The run's last answer is held until the root's detail was read while the run goes on.
    bool finished = false;
    // Covers every way out of the test, including a failed ASSERT that returns early; without it
    // the reply's loop would go on waiting for a release that never comes.
    const auto releaseGuard = qScopeGuard([&] { release = true; });
    const QString first = waitingWrite(
        project.id, folderName,
        test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
            .feed([this, &finished]() -> std::optional<QByteArray> {
                while (!release) std::this_thread::sleep_for(10ms);
                // The feed is asked more than once. The first call waits for the release and gives
                // the text, the next finds `finished` set and returns nothing, which ends the
                // body.
                if (finished) return std::nullopt;
                finished = true;
                return textEvents("Rewrote the notes.");
            })
            .endChunks());
    ASSERT_FALSE(HasFailure());

    // B's row counts the run in the warning tint once the app comes to the front; it opens the
    // list and the run's page.
    ASK_B(waiting, QStringLiteral("row 1 waiting for you"));
    EXPECT_TRUE(waiting.value("visible", false));
    EXPECT_EQ(waiting.value("title", ""), "Work Mode");
    EXPECT_EQ(waiting.value("subtitle", ""), "1 waiting for you");
    EXPECT_EQ(waiting.value("tint", ""), "statusWarning");
    ASK_B(list, QStringLiteral("open-list ") + first);
    EXPECT_TRUE(list.value("note", false));
    EXPECT_EQ(list.value("noteText", ""), "These runs are on your other computers. Here you follow them and answer their approvals.");
    // The default in each lookup is the value that fails the check: "empty" falls back to true
    // under EXPECT_FALSE, "note" to false under EXPECT_TRUE. A key B didn't send therefore fails
    // the test too.
    EXPECT_FALSE(list.value("empty", true));
    EXPECT_EQ(list.value("title", ""), "Notes");
    EXPECT_EQ(list.value("state", ""), "Needs your approval");
    ASK_B(page, QStringLiteral("open-run ") + first);
    EXPECT_EQ(page.value("goal", ""), "Rewrite the notes");
    EXPECT_TRUE(page.value("goalShown", false));
    EXPECT_EQ(page.value("plan", Json::array()), Json::array({"1. Rewrite the notes"}));
    EXPECT_FALSE(page.value("steps", Json::array()).empty()) << page.dump();
    ASSERT_TRUE(page.value("card", false)) << page.dump();
    EXPECT_FALSE(page.value("cardTitle", "").empty());
    const std::string detail = page.value("cardDetail", "");
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(detail.find('\n'), std::string::npos) << "one line, and no file content leaves the computer: " << detail;

    // B approves: busy, then the sent line; nothing moves until A's poll cycles.
    ASK_B(approved, QStringLiteral("approve"));
    EXPECT_TRUE(approved.value("busy", false));
    EXPECT_FALSE(approved.value("busyAfter", true));
    EXPECT_EQ(approved.value("line", ""), "Sent. The computer that runs it will carry on shortly.");
    // B's answer is on the server by now, but A's poll is still asleep. A state other than waiting
    // would mean that A had moved on without fetching the answer.
    EXPECT_EQ(stateOf(first), S::waitingApproval);
    ASSERT_NO_FATAL_FAILURE(pollA());
    // Running and not completed, because the model's last reply is still held. That leaves time to
    // check that A's detail pane marks the approval as given from elsewhere.
    ASSERT_TRUE(test::runUntil([&] { return stateOf(first) == S::running; }, 20s));
    auto *pane = qobject_cast<workviews::WorkDetailModel *>(root->mainWindow()->workDetail());
    ASSERT_TRUE(pane);
    EXPECT_TRUE(test::runUntil([&] { return pane->approvedFromPhone(); }));
    release = true;
    ASSERT_TRUE(test::runUntil([&] { return stateOf(first) == S::completed; }, 20s));
    EXPECT_EQ(readFile(inside.filePath(QStringLiteral("notes.md"))), QByteArray("new\n"));
    EXPECT_EQ(readFile(outside.filePath(QStringLiteral("keep.txt"))), QByteArray("outside bytes\n"));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("keep.txt")});
    // Work's own exchange client, on both roots, says which system it is as every other client
    // of the account does: the run's record as it was published, and every request at all.
    const auto published = peer.requests(QStringLiteral("PUT /v1/sync/records/") + first.toLower());
    // Keeps the loop below from passing with nothing to look at.
    EXPECT_FALSE(published.empty());
    for (const auto &request : published)
        EXPECT_TRUE(test::AccountServerPeer::requestId(request).startsWith(u"linux-")) << test::AccountServerPeer::requestId(request).toStdString();
    for (const auto &request : peer.requests()) {
        // Over all requests, of A and B alike, an empty id is accepted, since some requests may
        // carry none; one that has an id must start with the system's name.
        const QString id = test::AccountServerPeer::requestId(request);
        EXPECT_TRUE(id.isEmpty() || id.startsWith(u"linux-")) << request.value("method", "") << " " << request.value("path", "") << ": " << id.toStdString();
    }

    // B's page loop shows the run completed with its summary; the row has nothing waiting.
    ASK_B(completed, QStringLiteral("page-until completed"));
    EXPECT_EQ(completed.value("state", ""), "completed") << completed.dump();
    EXPECT_EQ(completed.value("summary", ""), "Rewrote the notes.");
    EXPECT_FALSE(completed.value("card", true));
    ASK_B(following, QStringLiteral("row Follow runs from your other computers"));
    EXPECT_EQ(following.value("subtitle", ""), "Follow runs from your other computers");
    EXPECT_EQ(following.value("tint", ""), "accentFill");

    // A second run waits and B's list shows it; B restarted on its data root and keychain lists
    // it before any cycle.
    const QString second = waitingWrite(project.id, folderName, said("Rewrote them again."));
    ASSERT_FALSE(HasFailure());
    ASK_B(back, QStringLiteral("back"));
    ASK_B(seen, QStringLiteral("refresh-until ") + second + QStringLiteral(" waiting"));
    // Stops the first B and starts a new process on the same folder. "signin", "link" and "join"
    // aren't sent again: the stored sign-in and key ring have to be enough.
    startB();
    ASK_B(kept, QStringLiteral("remote ") + second);
    // Holds because "remote" is the first command after the restart; "account" and "window" come
    // later. The default of -1 makes an answer without the key fail.
    EXPECT_EQ(kept.value("lastCycleMs", -1), 0) << "listed from the view file, not fetched";
    const QString approval = QString::fromStdString(kept.value("approval", ""));
    ASK_B(again, QStringLiteral("account"));
    ASK_B(shownAgain, QStringLiteral("window"));
    ASK_B(waitingAgain, QStringLiteral("row 1 waiting for you"));
    ASK_B(listAgain, QStringLiteral("open-list ") + second);
    const auto listed = listAgain.value("listed", Json::array());
    // The completed first run is still in B's list next to the second one, so its disappearance
    // further down is due to the deletion and not to the restart.
    EXPECT_NE(std::find(listed.begin(), listed.end(), str(first.toLower())), listed.end()) << listAgain.dump();
    ASK_B(pageAgain, QStringLiteral("open-run ") + second);
    ASSERT_TRUE(pageAgain.value("card", false));

    // B answers while the server fails: saved for later; sent at B's page loop's next refresh
    // once the server is back, and A then goes on.
    Json fault = {{"route", ("PUT /v1/sync/records/" + approval).toStdString()}, {"status", 500}, {"code", "internal_error"}};
    // The fault matches just the PUT of the record named after this approval, which carries B's
    // answer. Other requests still work, so B is not offline as a whole.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), fault));
    ASK_B(queued, QStringLiteral("approve"));
    EXPECT_EQ(queued.value("line", ""), "Saved. It will be sent when you are online.");
    EXPECT_EQ(queued.value("tone", ""), "info");
    ASSERT_TRUE(peer.clearFaults());
    // The fault is gone, but B hasn't retried yet, because its page loop is still asleep. This
    // cycle of A therefore finds no answer, and the run must go on waiting.
    ASSERT_NO_FATAL_FAILURE(pollA());
    EXPECT_EQ(stateOf(second), S::waitingApproval) << "nothing reached the server yet";
    ASK_B(tick, QStringLiteral("page-tick"));
    // The record under the approval's id appears only when B's queued answer has arrived. Waking A
    // before that could make its one cycle miss the answer, and no other cycle would follow by
    // itself.
    ASSERT_TRUE(test::runUntil([&] { return serverCopy(approval).has_value(); }, 20s));
    ASSERT_NO_FATAL_FAILURE(pollA());
    ASSERT_TRUE(test::runUntil([&] { return stateOf(second) == S::completed; }, 20s));

    // A deletes the first run: it leaves B's list.
    a().deleteRun(first);
    ASSERT_TRUE(test::runUntil([&] { return !liveOnServer(first); }, 20s));
    ASK_B(backAgain, QStringLiteral("back"));
    ASK_B(gone, QStringLiteral("refresh-until ") + first + QStringLiteral(" gone"));

    // Sharing off withdraws every run; on again publishes them.
    ASSERT_TRUE(test::runUntil([&] { return liveOnServer(second); }, 20s));
    // Shows the withdrawal on the run that is left, the completed `second`. It was waited for as
    // live just above, so its absence afterwards is a real change.
    a().setShare(false);
    EXPECT_TRUE(test::runUntil([&] { return !liveOnServer(second); }, 20s)) << "no live work_run once sharing is off";
    a().setShare(true);
    ASSERT_TRUE(test::runUntil([&] { return liveOnServer(second); }, 20s));

    // Signing out withdraws A's runs first, then forgets A's ".plus.work" state.
    const QString service = platform::KeychainManager::serviceName(QStringLiteral(".plus.work"));
    // Checked while still signed in, so that the failing reads at the end prove a removal and not
    // that the entry was never written.
    ASSERT_EQ(root->account()->keychain->read(service, worksync::WorkSyncChannel::stateKey).status, platform::KeychainStatus::success);
    root->plusHost()->runtime()->signOut();
    ASSERT_TRUE(test::runUntil([&] { return !root->plusHost()->runtime()->state().user; }, 20s));
    for (const QString &id : {first, second}) {
        const auto copy = serverCopy(id);
        // The record must still exist and be marked deleted. A missing record would also make
        // `liveOnServer` false, but it would not show that a withdrawal was sent. `first` has its
        // tombstone from the deletion, `second`, live again since sharing came back on, gets it
        // from the sign-out.
        ASSERT_TRUE(copy) << id.toStdString();
        EXPECT_TRUE(copy->deleted) << "only a tombstone of " << id.toStdString();
    }
    EXPECT_NE(root->account()->keychain->read(service, worksync::WorkSyncChannel::stateKey).status, platform::KeychainStatus::success);
    EXPECT_NE(root->account()->keychain->read(service, worksync::WorkSyncChannel::clockKey).status, platform::KeychainStatus::success);
}

// Without the account tier nothing of the exchange is built, and Work mode stays available: it
// never depended on an account.
TEST(AppRootWorkWithoutTheTier, WorkIsAvailableWithoutAChannel) {
    // No `plusDeployment` is set here, in contrast to the fixture above, and that is what leaves
    // the account tier out.
    auto root = test::makeRoot(test::privateEnvironment(std::make_shared<platform::InMemoryDefaults>()));
    ASSERT_TRUE(root->workRuntime());
    EXPECT_FALSE(root->workRuntime()->hasChannel());
    EXPECT_TRUE(root->workRuntime()->isAvailable());
    EXPECT_FALSE(root->workHost()->channel());
    EXPECT_EQ(root->workHost()->runtime(), root->workRuntime());
    // Sharing is switched on first, so the refusal below can't be put down to the setting: with no
    // channel an answer is not allowed, whatever the user chose.
    root->workRuntime()->setShare(true);
    EXPECT_EQ(test::await(root->workRuntime()->answer(QStringLiteral("r1"), true)), Sent::notAllowed);
    // Lets the launch work end before `root` is destroyed at the end of the test.
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}
