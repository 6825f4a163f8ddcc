// decodeRun (with and without a record id) and decodeDecision over any bytes: no crash, every
// text within its limit, and a decoded view in the file form reads back equal.
#include "worksync/workrunview.h"

#include <cstdint>
#include <cstdlib>

using namespace pellix::worksync;

namespace {

// Uses abort, not assert, so a broken rule still stops the fuzzer in a build with NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

// Counts code points, not UTF-16 units: 80 emoji have size() 160 but count as 80 here, just inside
// the project limit.
qsizetype scalars(const QString &s) { return s.toUcs4().size(); }

void checkView(const WorkRunView &v) {
    check(scalars(v.project) <= 80 && scalars(v.goal) <= 2000 && scalars(v.stateRaw) <= 32);
    check(v.plan.size() <= 20 && v.steps.size() <= 100 && v.changes.size() <= 100);
    for (const QString &p : v.plan) check(scalars(p) <= 300);
    for (const auto &s : v.steps) check(s.n >= 1 && scalars(s.tool) <= 64 && scalars(s.title) <= 200 && scalars(s.status) <= 16);
    for (const auto &c : v.changes) check(scalars(c.path) <= 300 && scalars(c.kind) <= 16);
    // An optional that is set must hold text, so an empty summary or error has to decode as
    // nullopt.
    check(!v.summary || (scalars(*v.summary) <= 4000 && !v.summary->isEmpty()));
    check(!v.error || (scalars(*v.error) <= 300 && !v.error->isEmpty()));
    check(v.stepCount >= 0 && v.stepCount <= 1'000'000);
    if (v.approval) check(scalars(v.approval->tool) <= 64 && scalars(v.approval->title) <= 200 && scalars(v.approval->detail) <= 600 &&
                          v.approval->digest.size() == 64);
    // The file form leaves the format flag out (it writes "v" 1).
    auto again = WorkSyncCodec::decodeRun(WorkSyncCodec::viewFileJSON(v).canonicalBytes());
    check(again.has_value());
    // Copied across before the compare, or a view with the flag set would fail the equality
    // although its content came back whole.
    again->needsNewerVersion = v.needsNewerVersion;
    check(*again == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto v = WorkSyncCodec::decodeRun(bytes)) checkView(*v);
    // The caller's record id must win over whatever id the bytes carry.
    if (const auto v = WorkSyncCodec::decodeRun(bytes, QStringLiteral("6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f"))) {
        check(v->id == QStringLiteral("6f1c2a4e-1b2c-4d5e-8f90-0a1b2c3d4e5f"));
        checkView(*v);
    }
    if (const auto d = WorkSyncCodec::decodeDecision(bytes, QStringLiteral("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21"))) {
        check(d->decision == QStringLiteral("approve") || d->decision == QStringLiteral("deny"));
        check(d->stepN >= 1 && d->digest.size() == 64);
        // Both sides are optionals and d is set, so a second decode that gives nullopt aborts here
        // as well as one that gives other values.
        check(WorkSyncCodec::decodeDecision(WorkSyncCodec::encodeDecision(*d), d->id) == d);
    }
    return 0;
}
