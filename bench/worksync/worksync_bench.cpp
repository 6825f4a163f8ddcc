// Goals: encodeRun plus SHA-256 of a run with 100 steps and 100 changes within 1.5x of the same
// bytes written as a user would write them, nlohmann::json dumped compact (its members sorted by
// their keys' bytes) and OpenSSL's SHA-256, all timed in turn in the same run on the same bytes,
// for titles and paths of one letter repeated and for ones written as a run writes them (words,
// "key: value" and "a == b" forms, a URL, dates; nothing to mask); the same object built as
// SyncJSON in a plain loop, the product's own writer and hash, is printed beside; a run that
// needs all nine attempts within 10x of one write of it.
#include "worksync/workrunview.h"

#include "support/benchreport.h"
#include "work/worktext.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace pellix;
using text::SyncJSON;

namespace {

work::WorkRun bigRun(int titleScalars, int changeScalars) {
    work::WorkRun run;
    run.id = QStringLiteral("6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f");
    run.projectName = QStringLiteral("Notes");
    run.goal = QStringLiteral("Tidy the notes and list them");
    run.state = work::WorkRunState::running;
    for (int i = 0; i < 20; ++i) run.plan.push_back(QStringLiteral("Plan item %1").arg(i));
    for (int n = 1; n <= 100; ++n)
        run.steps.push_back({n, QStringLiteral("write_file"), QString(titleScalars, QLatin1Char('t')), work::WorkStepStatus::done, n, {}, {}, {}, {}});
    for (int i = 0; i < 100; ++i) {
        work::WorkChange c;
        c.label = QStringLiteral("Docs/") + QString(changeScalars, QLatin1Char('c'));
        run.changes.push_back(c);
    }
    run.createdAt = 1;
    run.updatedAt = 2;
    return run;
}

// Titles and paths as a run writes them, each of `scalars` scalars, none holding a credential.
QString prose(int n, int scalars, bool path) {
    const QString title[] = {QStringLiteral("Update the weekly notes for 2024-03-%1 and list the open items").arg(n % 28 + 1, 2, 10, QLatin1Char('0')),
                             QStringLiteral("status: done, owner: Sam, checked that total == sum of rows"),
                             QStringLiteral("Read https://example.com/docs/guide?page=%1 and copy the table").arg(n),
                             QStringLiteral("Rename draft == final copy; priority: high; due 2024-04-02")};
    const QString file[] = {QStringLiteral("Docs/Meetings/2024-03-%1 planning notes/summary of the week.md").arg(n % 28 + 1, 2, 10, QLatin1Char('0')),
                            QStringLiteral("Projects/Website redesign/assets/logo-final-v%1.svg").arg(n % 9 + 1),
                            QStringLiteral("Notes/Reading list/chapter %1 key points.txt").arg(n)};
    QString text;
    for (int i = n; text.size() < scalars; ++i) text += (path ? file[i % 3] : title[i % 4]) + u' ';
    return text.left(scalars);
}

work::WorkRun writtenRun() {
    auto run = bigRun(100, 100);
    for (auto &st : run.steps) st.title = prose(int(st.n), 100, false);
    for (int i = 0; i < int(run.changes.size()); ++i) run.changes[size_t(i)].label = prose(i, 100, true);
    return run;
}

// The same object written by hand from texts already clean, for the anchor.
QByteArray plainLoop(const work::WorkRun &run) {
    SyncJSON::Object o;
    const auto s = [](const QString &t) { return SyncJSON::string(t.toStdString()); };
    o["v"] = SyncJSON::integer(1);
    o["id"] = s(run.id);
    o["origin"] = SyncJSON::string("linux");
    o["project"] = s(run.projectName);
    o["goal"] = s(run.goal);
    o["state"] = SyncJSON::string("running");
    o["createdAt"] = SyncJSON::integer(run.createdAt);
    o["updatedAt"] = SyncJSON::integer(run.updatedAt);
    SyncJSON::Array plan, steps, changes;
    for (const QString &p : run.plan) plan.push_back(s(p));
    for (const auto &st : run.steps)
        steps.push_back(SyncJSON::object({{"n", SyncJSON::integer(st.n)}, {"tool", s(st.tool)}, {"title", s(st.title)},
                                          {"status", SyncJSON::string("done")}, {"at", SyncJSON::integer(st.at)}}));
    for (const auto &c : run.changes)
        changes.push_back(SyncJSON::object({{"path", s(c.label)}, {"kind", SyncJSON::string("create")}, {"undone", SyncJSON::boolean(false)}}));
    o["plan"] = SyncJSON::array(std::move(plan));
    o["steps"] = SyncJSON::array(std::move(steps));
    o["changes"] = SyncJSON::array(std::move(changes));
    o["stepCount"] = SyncJSON::integer(std::int64_t(run.steps.size()));
    if (run.summary) o["summary"] = s(*run.summary);
    if (run.approval) {
        const auto &a = *run.approval;
        o["approval"] = SyncJSON::object({{"id", s(a.id)}, {"stepN", SyncJSON::integer(a.stepN)}, {"tool", s(a.tool)}, {"title", s(a.title)},
                                          {"detail", s(a.detail)}, {"digest", s(a.digest)}, {"requestedAt", SyncJSON::integer(a.requestedAt)}});
    }
    return SyncJSON::object(std::move(o)).canonicalBytes();
}

// The same bytes as a user would write them: nlohmann::json, whose objects keep their members
// sorted by their keys' bytes, dumped without blanks.
QByteArray userPick(const work::WorkRun &run) {
    using nlohmann::json;
    const auto s = [](const QString &t) { return t.toStdString(); };
    json o = {{"v", 1},
              {"id", s(run.id)},
              {"origin", "linux"},
              {"project", s(run.projectName)},
              {"goal", s(run.goal)},
              {"state", "running"},
              {"createdAt", run.createdAt},
              {"updatedAt", run.updatedAt},
              {"stepCount", std::int64_t(run.steps.size())}};
    json plan = json::array(), steps = json::array(), changes = json::array();
    for (const QString &p : run.plan) plan.push_back(s(p));
    for (const auto &st : run.steps)
        steps.push_back({{"n", st.n}, {"tool", s(st.tool)}, {"title", s(st.title)}, {"status", "done"}, {"at", st.at}});
    for (const auto &c : run.changes) changes.push_back({{"path", s(c.label)}, {"kind", "create"}, {"undone", false}});
    o["plan"] = std::move(plan);
    o["steps"] = std::move(steps);
    o["changes"] = std::move(changes);
    if (run.summary) o["summary"] = s(*run.summary);
    if (run.approval) {
        const auto &a = *run.approval;
        o["approval"] = {{"id", s(a.id)},         {"stepN", a.stepN},   {"tool", s(a.tool)},
                         {"title", s(a.title)},   {"detail", s(a.detail)}, {"digest", s(a.digest)},
                         {"requestedAt", a.requestedAt}};
    }
    return QByteArray::fromStdString(o.dump());
}

// OpenSSL's SHA-256 of the bytes, in hex.
QByteArray opensslSha256Hex(const QByteArray &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

// Each iteration times a batch of each side, which goes first in turn, so a passing load falls on
// all; the ratio of the medians is the counter "ratio", its top over the pairs "ratio_max".
// Argument: 0 for titles and paths of one letter, 1 for written ones.
void encodeRunAndHashBesidePlainLoop(benchmark::State &state) {
    const bool written = state.range(0) == 1;
    const auto run = written ? writtenRun() : bigRun(100, 100);
    const QByteArray bytes = worksync::WorkSyncCodec::encodeRun(run);
    if (bytes != plainLoop(run) || bytes != userPick(run)) return state.SkipWithError("the sides write different bytes");
    if (work::WorkText::sha256Hex(bytes) != QString::fromLatin1(opensslSha256Hex(bytes))) return state.SkipWithError("the hashes differ");
    constexpr int batch = 20;
    const auto pass = [&](const std::function<void()> &once) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i) once();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / batch;
    };
    std::vector<double> times[3];
    const std::function<void()> sides[] = {
        [&] { benchmark::DoNotOptimize(work::WorkText::sha256Hex(worksync::WorkSyncCodec::encodeRun(run))); },
        [&] { benchmark::DoNotOptimize(opensslSha256Hex(userPick(run))); },
        [&] { benchmark::DoNotOptimize(work::WorkText::sha256Hex(plainLoop(run))); }};
    for (auto _ : state) {
        const size_t turn = times[0].size();
        for (size_t k = 0; k < 3; ++k) times[(turn + k) % 3].push_back(pass(sides[(turn + k) % 3]));
        state.SetIterationTime(times[0].back());
    }
    state.SetLabel(written ? "written titles and paths" : "titles and paths of one letter");
    const std::string what = std::string("run encode and SHA-256, ") + (written ? "written texts" : "one letter") + " (goal 1.5x)";
    bench::report(state, what.c_str(), "encodeRun", times[0], "nlohmann::json and OpenSSL", times[1]);
    bench::report(state, (what + ", beside the product's SyncJSON in a plain loop").c_str(), "encodeRun", times[0], "plain loop",
                  times[2], "plain_");
}

// Long step titles and change paths push every attempt up to the ninth past the bound.
work::WorkRun nineAttemptRun() {
    auto run = bigRun(200, 290);
    run.steps[99].title = QString(200, QChar(0x4E00));
    for (auto &c : run.changes) c.label = QString(300, QChar(0x4E00));
    run.plan.clear();
    for (int i = 0; i < 20; ++i) run.plan.push_back(QString(300, QChar(0x4E00)));
    run.summary = QString(4000, QChar(0x4E00));
    run.approval.emplace();
    run.state = work::WorkRunState::waitingApproval;
    run.approval->id = QStringLiteral("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21");
    run.approval->digest = QString(40'000, QLatin1Char('a'));
    return run;
}

void allNineAttempts(benchmark::State &state) {
    const auto run = nineAttemptRun();
    state.counters["attempt"] = worksync::WorkSyncCodec::encodeAttempt(run);
    for (auto _ : state) benchmark::DoNotOptimize(worksync::WorkSyncCodec::encodeRun(run));
}

// One write of that whole run, from texts already clean.
void anchorOneWriteOfTheRun(benchmark::State &state) {
    const auto run = nineAttemptRun();
    for (auto _ : state) benchmark::DoNotOptimize(plainLoop(run));
}

}  // namespace

BENCHMARK(encodeRunAndHashBesidePlainLoop)->Arg(0)->Arg(1)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(allNineAttempts);
BENCHMARK(anchorOneWriteOfTheRun);
