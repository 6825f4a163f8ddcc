// The run and decision plaintexts: limits, the encode ladder, decode and refusal tables, golden bytes.
#include "worksync/workrunview.h"

#include "work/worktext.h"

#include <gtest/gtest.h>

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

using namespace pellix;
using namespace pellix::worksync;
using text::SyncJSON;
using work::WorkRun;
using work::WorkRunState;

namespace {

const QString runId = QStringLiteral("6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f");
const QString approvalId = QStringLiteral("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21");
const QString digest = QString(64, QLatin1Char('a'));

WorkRun fixedRun() {
    WorkRun run;
    run.id = runId;
    run.projectName = QStringLiteral("Notes");
    run.goal = QStringLiteral("Tidy the notes\nand list them");
    run.state = WorkRunState::waitingApproval;
    run.plan = {QStringLiteral("Read the folder"), QStringLiteral("Write a list")};
    run.steps.push_back({1, QStringLiteral("list_dir"), QStringLiteral("List Docs"), work::WorkStepStatus::done, 1000, {}, {}, {}, {}});
    run.steps.push_back({2, QStringLiteral("write_file"), QStringLiteral("Write Docs/notes.txt"), work::WorkStepStatus::pending, 2000, {}, {}, {}, {}});
    work::WorkChange change;
    change.label = QStringLiteral("Docs/old.txt");
    change.kind = work::WorkChangeKind::modify;
    run.changes.push_back(change);
    work::WorkApproval a;
    a.id = approvalId.toUpper();
    a.stepN = 2;
    a.tool = QStringLiteral("write_file");
    a.title = QStringLiteral("Write Docs/notes.txt");
    a.detail = QStringLiteral("Create Docs/notes.txt (12 bytes)\n\nhello world\n");
    a.digest = digest;
    a.requestedAt = 2000;
    run.approval = a;
    run.createdAt = 500;
    run.updatedAt = 2000;
    return run;
}

QByteArray json(const SyncJSON::Object &o) { return SyncJSON::object(o).canonicalBytes(); }
SyncJSON s(const char *t) { return SyncJSON::string(t); }
SyncJSON::Object baseRecord() {
    return {{"v", SyncJSON::integer(1)}, {"id", s("6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f")}, {"state", s("running")}};
}

WorkDecisionRecord fixedDecision() {
    return {approvalId, runId, 2, QStringLiteral("approve"), digest, 3000, QStringLiteral("linux-0a1b2c3d4e5f")};
}

}  // namespace

TEST(WorkSyncCodec, GoldenBytesOfOneRunAndOneDecision) {
    // Other devices must produce and read exactly these bytes. The approval's detail is its action line only.
    const std::string run =
              R"j({"approval":{"detail":"Create Docs/notes.txt (12 bytes)","digest":")j" + digest.toStdString() +
                  R"j(","id":"0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21","requestedAt":2000,"stepN":2,"title":"Write Docs/notes.txt","tool":"write_file"},)j"
                  R"j("changes":[{"kind":"modify","path":"Docs/old.txt","undone":false}],"createdAt":500,"goal":"Tidy the notes\nand list them",)j"
                  R"j("id":"6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f","origin":"linux","plan":["Read the folder","Write a list"],)j"
                  R"j("project":"Notes","state":"waitingApproval","stepCount":2,"steps":[{"at":1000,"n":1,"status":"done","title":"List Docs","tool":"list_dir"},)j"
                  R"j({"at":2000,"n":2,"status":"pending","title":"Write Docs/notes.txt","tool":"write_file"}],"updatedAt":2000,"v":1})j";
    EXPECT_EQ(WorkSyncCodec::encodeRun(fixedRun()).toStdString(), run);
    const std::string decision =
              R"j({"at":3000,"by":"linux-0a1b2c3d4e5f","decision":"approve","digest":")j" + digest.toStdString() +
                  R"j(","id":"0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21","runId":"6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f","stepN":2,"v":1})j";
    EXPECT_EQ(WorkSyncCodec::encodeDecision(fixedDecision()).toStdString(), decision);
}

TEST(WorkSyncCodec, RoundTripOfTheFixedRunAndDecision) {
    const auto view = WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(fixedRun()), runId.toUpper());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->id, runId);
    EXPECT_EQ(view->state, WorkRunState::waitingApproval);
    EXPECT_TRUE(view->isWaitingForApproval());
    EXPECT_EQ(view->approval->detail, QStringLiteral("Create Docs/notes.txt (12 bytes)"));
    EXPECT_EQ(view->approval->id, approvalId);
    ASSERT_EQ(view->steps.size(), 2u);
    EXPECT_EQ(view->changes.at(0).id(), QStringLiteral("Docs/old.txtmodifyfalse"));
    EXPECT_EQ(WorkSyncCodec::decodeDecision(WorkSyncCodec::encodeDecision(fixedDecision()), approvalId), fixedDecision());
}

TEST(WorkSyncCodec, ApprovalIsWrittenOnlyWhileItWaits) {
    WorkRun run = fixedRun();
    run.approval->resolution = work::WorkApprovalResolution::approved;
    EXPECT_FALSE(WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(run))->approval);
    run = fixedRun();
    run.state = WorkRunState::running;
    EXPECT_FALSE(WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(run))->approval);
}

TEST(WorkSyncCodec, EachFieldAtItsLimitAndOnePast) {
    // Limits count Unicode scalars: an emoji is one, though two UTF-16 units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char *name;
        int limit;
        std::function<void(WorkRun &, const QString &)> set;
        std::function<QString(const WorkRunView &)> get;
    };
    const std::vector<Case> cases = {
        {"project", 80, [](WorkRun &r, const QString &t) { r.projectName = t; }, [](const WorkRunView &v) { return v.project; }},
        {"goal", 2000, [](WorkRun &r, const QString &t) { r.goal = t; }, [](const WorkRunView &v) { return v.goal; }},
        {"plan item", 300, [](WorkRun &r, const QString &t) { r.plan = {t}; }, [](const WorkRunView &v) { return v.plan.value(0); }},
        {"step tool", 64, [](WorkRun &r, const QString &t) { r.steps[0].tool = t; }, [](const WorkRunView &v) { return v.steps[0].tool; }},
        {"step title", 200, [](WorkRun &r, const QString &t) { r.steps[0].title = t; }, [](const WorkRunView &v) { return v.steps[0].title; }},
        {"change path", 300, [](WorkRun &r, const QString &t) { r.changes[0].label = t; }, [](const WorkRunView &v) { return v.changes[0].path; }},
        {"summary", 4000, [](WorkRun &r, const QString &t) { r.summary = t; }, [](const WorkRunView &v) { return v.summary.value_or(QString()); }},
        {"error", 300, [](WorkRun &r, const QString &t) { r.error = t; }, [](const WorkRunView &v) { return v.error.value_or(QString()); }},
        {"approval tool", 64, [](WorkRun &r, const QString &t) { r.approval->tool = t; }, [](const WorkRunView &v) { return v.approval->tool; }},
        {"approval title", 200, [](WorkRun &r, const QString &t) { r.approval->title = t; }, [](const WorkRunView &v) { return v.approval->title; }},
        {"approval detail", 600, [](WorkRun &r, const QString &t) { r.approval->detail = t; }, [](const WorkRunView &v) { return v.approval->detail; }},
    };
    for (const Case &c : cases) {
        for (int extra : {0, 1}) {
            QString text;
            for (int i = 0; i < c.limit + extra; ++i) text += emoji;
            WorkRun run = fixedRun();
            c.set(run, text);
            const auto view = WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(run));
            ASSERT_TRUE(view) << c.name;
            EXPECT_EQ(c.get(*view).toUcs4().size(), c.limit) << c.name << " +" << extra;
        }
    }
}

TEST(WorkSyncCodec, TextsAreCleanedOnTheWayOutAndIn) {
    WorkRun run = fixedRun();
    run.projectName = QStringLiteral("A\r\nB\tC\nD");
    run.goal = QStringLiteral("line one\r\nline\ttwo\x07\u202Eend");
    run.summary = QStringLiteral("\x01\x02\x03");
    run.error = QStringLiteral("token sk-abcdefghijklmnopqrstuvwxyz0123456789 failed");
    const auto view = WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(run));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->project, QStringLiteral("A B C D"));
    EXPECT_EQ(view->goal, QStringLiteral("line one\nline\ttwoend"));
    EXPECT_EQ(view->summary, std::nullopt);  // only control characters
    EXPECT_FALSE(view->error->contains(QStringLiteral("abcdefghijklmnop")));
    EXPECT_TRUE(view->error->contains(QStringLiteral("[redacted]")));

    // A record from another writer is held to the same rules.
    auto o = baseRecord();
    o["project"] = s("X\r\nY");
    o["summary"] = s("\x01\x1b");
    const auto read = WorkSyncCodec::decodeRun(json(o));
    EXPECT_EQ(read->project, QStringLiteral("X Y"));
    EXPECT_EQ(read->summary, std::nullopt);
}

TEST(WorkSyncCodec, EncodeLadder) {
    WorkRun run = fixedRun();
    run.state = WorkRunState::running;
    run.approval.reset();
    run.steps.clear();
    for (int n = 1; n <= 150; ++n)
        run.steps.push_back({n, QStringLiteral("t"), QStringLiteral("s%1").arg(n), work::WorkStepStatus::done, n, {}, {}, {}, {}});
    EXPECT_EQ(WorkSyncCodec::encodeAttempt(run), 1);
    auto view = WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(run));
    ASSERT_EQ(view->steps.size(), 100u);
    EXPECT_EQ(view->steps.front().n, 51);
    EXPECT_EQ(view->steps.back().n, 150);
    EXPECT_EQ(view->stepCount, 150);

    // Wide step titles bring 100 steps near the bound; the summary's length sets the last bytes.
    for (auto &step : run.steps) step.title = QString(188, QChar(0x4E00));
    run.summary = QStringLiteral("x");
    const qsizetype withOne = WorkSyncCodec::encodeRun(run).size();
    ASSERT_EQ(WorkSyncCodec::encodeAttempt(run), 1);
    const qsizetype fill = WorkSyncCodec::maxRunBytes - withOne + 1;
    ASSERT_GT(fill, 1);
    ASSERT_LT(fill, 4000);
    run.summary = QString(fill, QLatin1Char('x'));
    EXPECT_EQ(WorkSyncCodec::encodeRun(run).size(), WorkSyncCodec::maxRunBytes);
    EXPECT_EQ(WorkSyncCodec::encodeAttempt(run), 1);
    run.summary = QString(fill + 1, QLatin1Char('x'));  // a first attempt of 65,537 bytes
    EXPECT_EQ(WorkSyncCodec::encodeAttempt(run), 2);
    view = WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(run));
    EXPECT_EQ(view->steps.size(), 50u);
    EXPECT_EQ(view->steps.front().n, 101);
    EXPECT_EQ(view->stepCount, 150);

    // One step and 100 wide changes are too large: the changes go (attempt 8).
    WorkRun changes = fixedRun();
    changes.steps.resize(1);
    changes.changes.clear();
    for (int i = 0; i < 100; ++i) {
        work::WorkChange c;
        c.label = QString(300, QChar(0x4E00));
        changes.changes.push_back(c);
    }
    EXPECT_EQ(WorkSyncCodec::encodeAttempt(changes), 8);
    view = WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(changes));
    EXPECT_TRUE(view->changes.empty());
    EXPECT_EQ(view->plan.size(), 2);

    // Every cleaned text has a bound, the digest has none: with a long one the plan goes too (attempt 9).
    changes.plan.clear();
    for (int i = 0; i < 20; ++i) changes.plan.push_back(QString(300, QChar(0x4E00)));
    changes.approval->digest = QString(50'000, QLatin1Char('a'));
    EXPECT_EQ(WorkSyncCodec::encodeAttempt(changes), 9);
    EXPECT_LE(WorkSyncCodec::encodeRun(changes).size(), WorkSyncCodec::maxRunBytes);
    EXPECT_TRUE(WorkSyncCodec::decodeRun(WorkSyncCodec::encodeRun(changes))->plan.isEmpty());

    // Past the bound even then: the ninth attempt is returned as it is.
    changes.approval->digest = QString(70'000, QLatin1Char('a'));
    const QByteArray ninth = WorkSyncCodec::encodeRun(changes);
    EXPECT_GT(ninth.size(), WorkSyncCodec::maxRunBytes);
    EXPECT_NE(ninth.indexOf(R"("plan":[])"), -1);
}

TEST(WorkSyncCodec, DecodeTable) {
    struct Case {
        const char *name;
        std::function<void(SyncJSON::Object &)> edit;
        std::function<bool(const WorkRunView &)> holds;
    };
    const std::vector<Case> cases = {
        {"v 2 reads the header only",
         [](auto &o) {
             o["v"] = SyncJSON::integer(2);
             o["project"] = s("P");
             o["plan"] = SyncJSON::array({s("a")});
             o["stepCount"] = SyncJSON::integer(3);
             o["createdAt"] = SyncJSON::integer(7);
         },
         [](const WorkRunView &v) { return v.needsNewerVersion && v.project == "P" && v.plan.isEmpty() && v.stepCount == 0 && v.createdAt == 7; }},
        {"v 0", [](auto &o) { o["v"] = SyncJSON::integer(0); o["plan"] = SyncJSON::array({s("a")}); },
         [](const WorkRunView &v) { return !v.needsNewerVersion && v.plan.size() == 1; }},
        {"v missing", [](auto &o) { o.erase("v"); }, [](const WorkRunView &v) { return !v.needsNewerVersion; }},
        {"v as a string", [](auto &o) { o["v"] = s("2"); }, [](const WorkRunView &v) { return !v.needsNewerVersion; }},
        {"stepCount -5", [](auto &o) { o["stepCount"] = SyncJSON::integer(-5); }, [](const WorkRunView &v) { return v.stepCount == 0; }},
        {"stepCount 5,000,000", [](auto &o) { o["stepCount"] = SyncJSON::integer(5'000'000); }, [](const WorkRunView &v) { return v.stepCount == 1'000'000; }},
        {"stepCount 3.0", [](auto &o) { o["stepCount"] = SyncJSON::real(3.0); }, [](const WorkRunView &v) { return v.stepCount == 3; }},
        {"stepCount 3.5", [](auto &o) { o["stepCount"] = SyncJSON::real(3.5); }, [](const WorkRunView &v) { return v.stepCount == 0; }},
        {"plan of 25 strings and 3 numbers",
         [](auto &o) {
             SyncJSON::Array a;
             for (int i = 0; i < 28; ++i) a.push_back(i % 9 == 4 ? SyncJSON::integer(i) : SyncJSON::string(std::to_string(i)));
             o["plan"] = SyncJSON::array(a);
         },
         [](const WorkRunView &v) { return v.plan.size() == 20 && v.plan[4] == "5" && v.plan[19] == "21"; }},
        {"120 steps, the first 10 with n 0",
         [](auto &o) {
             SyncJSON::Array a;
             for (int i = 0; i < 120; ++i) a.push_back(SyncJSON::object({{"n", SyncJSON::integer(i < 10 ? 0 : i)}}));
             o["steps"] = SyncJSON::array(a);
         },
         [](const WorkRunView &v) { return v.steps.size() == 90 && v.steps.back().n == 99; }},
        {"change without path, change undone as a string",
         [](auto &o) {
             o["changes"] = SyncJSON::array({SyncJSON::object({{"kind", s("create")}}),
                                             SyncJSON::object({{"path", s("a")}, {"undone", s("true")}}),
                                             SyncJSON::object({{"path", s("b")}, {"undone", SyncJSON::boolean(true)}})});
         },
         [](const WorkRunView &v) { return v.changes.size() == 2 && !v.changes[0].undone && v.changes[1].undone; }},
        {"state in another case", [](auto &o) { o["state"] = s("Running"); },
         [](const WorkRunView &v) { return !v.state && v.stateRaw == "Running"; }},
        {"state with a trailing space", [](auto &o) { o["state"] = s("running "); },
         [](const WorkRunView &v) { return !v.state && v.stateRaw == "running "; }},
        {"state running", [](auto &) {}, [](const WorkRunView &v) { return v.state == WorkRunState::running; }},
        {"members of the wrong type count as missing",
         [](auto &o) {
             o["project"] = SyncJSON::integer(1);
             o["createdAt"] = s("1");
             o["finishedAt"] = s("2");
             o["plan"] = s("x");
         },
         [](const WorkRunView &v) { return v.project.isEmpty() && v.createdAt == 0 && !v.finishedAt && v.plan.isEmpty(); }},
    };
    for (const Case &c : cases) {
        auto o = baseRecord();
        c.edit(o);
        const auto view = WorkSyncCodec::decodeRun(json(o));
        ASSERT_TRUE(view) << c.name;
        EXPECT_TRUE(c.holds(*view)) << c.name;
    }
}

TEST(WorkSyncCodec, ApprovalRefusals) {
    const auto approval = [](const char *id, const std::string &digest) {
        return SyncJSON::object({{"id", s(id)}, {"stepN", SyncJSON::integer(2)}, {"digest", SyncJSON::string(digest)}});
    };
    const std::string good(64, 'b');
    std::string upper = good;
    upper[10] = 'B';
    struct Case {
        const char *name;
        SyncJSON value;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"valid", approval("0B7E5C3A-9d21-4f6a-8e3b-7c6d5e4f3a21", good), true},
        {"digest with an upper-case letter", approval("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21", upper), false},
        {"digest of 63", approval("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21", good.substr(1)), false},
        {"id not a UUID", approval("approval-1", good), false},
        {"no stepN", SyncJSON::object({{"id", s("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21")}, {"digest", SyncJSON::string(good)}}), false},
        {"not an object", s("approve"), false},
    };
    for (const Case &c : cases) {
        auto o = baseRecord();
        o["state"] = s("waitingApproval");
        o["approval"] = c.value;
        const auto view = WorkSyncCodec::decodeRun(json(o));
        ASSERT_TRUE(view) << c.name;
        EXPECT_EQ(view->approval.has_value(), c.kept) << c.name;
        EXPECT_EQ(view->isWaitingForApproval(), c.kept) << c.name;
        if (c.kept) EXPECT_EQ(view->approval->id, QStringLiteral("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21"));
    }
}

TEST(WorkSyncCodec, UnreadableRunRecords) {
    auto upper = baseRecord();
    upper["id"] = s("6F1C2A4E-1B2C-4D5E-8F90-0A1B2C3D4E5F");
    EXPECT_EQ(WorkSyncCodec::decodeRun(json(upper), runId)->id, runId);
    EXPECT_FALSE(WorkSyncCodec::decodeRun(json(upper), approvalId));
    auto notUuid = baseRecord();
    notUuid["id"] = s("run-1");
    EXPECT_FALSE(WorkSyncCodec::decodeRun(json(notUuid)));
    EXPECT_FALSE(WorkSyncCodec::decodeRun("[1]"));
    EXPECT_FALSE(WorkSyncCodec::decodeRun("{\"id\":"));
    EXPECT_FALSE(WorkSyncCodec::decodeRun(R"({"id":"6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f","id":"6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f"})"));
    auto big = baseRecord();
    big["pad"] = SyncJSON::string(std::string(65'536, 'x'));
    EXPECT_FALSE(WorkSyncCodec::decodeRun(json(big)));
}

TEST(WorkSyncCodec, DecisionRefusals) {
    const auto base = [] {
        return SyncJSON::object({{"v", SyncJSON::integer(1)}, {"id", s("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21")},
                                 {"runId", s("6F1C2A4E-1B2C-4D5E-8F90-0A1B2C3D4E5F")}, {"stepN", SyncJSON::integer(2)},
                                 {"decision", s("deny")}, {"digest", SyncJSON::string(std::string(64, 'c'))},
                                 {"at", SyncJSON::integer(9)}, {"by", s("linux-0a1b2c3d4e5f")}})
            .asObject();
    };
    const auto good = WorkSyncCodec::decodeDecision(json(base()), approvalId.toUpper());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->runId, runId);
    EXPECT_EQ(good->decision, QStringLiteral("deny"));

    struct Case {
        const char *name;
        std::function<void(SyncJSON::Object &)> edit;
    };
    const std::vector<Case> cases = {
        {"v 2", [](auto &o) { o["v"] = SyncJSON::integer(2); }},
        {"v missing", [](auto &o) { o.erase("v"); }},
        {"Approve", [](auto &o) { o["decision"] = s("Approve"); }},
        {"stepN 0", [](auto &o) { o["stepN"] = SyncJSON::integer(0); }},
        {"digest upper case", [](auto &o) { o["digest"] = SyncJSON::string(std::string(64, 'C')); }},
        {"id upper case", [](auto &o) { o["id"] = s("0B7E5C3A-9D21-4F6A-8E3B-7C6D5E4F3A21"); }},
        {"id of another approval", [](auto &o) { o["id"] = s("11111111-9d21-4f6a-8e3b-7c6d5e4f3a21"); }},
        {"runId not a UUID", [](auto &o) { o["runId"] = s("run"); }},
        {"at missing", [](auto &o) { o.erase("at"); }},
        {"by of 37", [](auto &o) { o["by"] = SyncJSON::string(std::string(37, 'a')); }},
        {"by with a full stop", [](auto &o) { o["by"] = s("linux.1"); }},
        {"by empty", [](auto &o) { o["by"] = s(""); }},
    };
    for (const Case &c : cases) {
        auto o = base();
        c.edit(o);
        EXPECT_FALSE(WorkSyncCodec::decodeDecision(json(o), approvalId)) << c.name;
    }
    auto o = base();
    o["by"] = SyncJSON::string(std::string(36, 'a'));
    EXPECT_TRUE(WorkSyncCodec::decodeDecision(json(o), approvalId));
    o["pad"] = SyncJSON::string(std::string(1025, ' '));
    EXPECT_FALSE(WorkSyncCodec::decodeDecision(json(o), approvalId));
    // 1,024 bytes exactly still reads.
    auto sized = base();
    const int pad = 1024 - int(json(sized).size()) - int(std::string(R"(,"zz":"")").size());
    sized["zz"] = SyncJSON::string(std::string(pad, 'x'));
    ASSERT_EQ(json(sized).size(), 1024);
    EXPECT_TRUE(WorkSyncCodec::decodeDecision(json(sized), approvalId));
}

TEST(WorkSyncCodec, FuzzChecksHoldOverTheSeeds) {
    QFile seeds(QStringLiteral(PELLIX_WORKCODEC_SEEDS));
    ASSERT_TRUE(seeds.open(QIODevice::ReadOnly));
    int n = 0;
    while (!seeds.atEnd()) {
        const QByteArray line = seeds.readLine().trimmed();
        if (line.isEmpty()) continue;
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(line.constData()), size_t(line.size())), 0);
        ++n;
    }
    EXPECT_GE(n, 5);
    // And the golden run, whose decoded view must read back equal from the file form.
    const QByteArray golden = WorkSyncCodec::encodeRun(fixedRun());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(golden.constData()), size_t(golden.size())), 0);
}
