// libFuzzer target on the strict canonical-JSON reader: what it reads writes back to bytes that
// read to an equal value (and write the same bytes again); a refusal's offset lies inside the input.
#include "text/syncjson.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using pellix::text::SyncJSON;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Equal as values, with NaN impossible here (the reader never makes one) and -0.0 kept apart by
// the written bytes anyway.
bool same(const SyncJSON &a, const SyncJSON &b) { return a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto v = SyncJSON::parse(input);
    if (!v) {
        if (v.error().offset > size) fail("refusal offset past the input");
        return 0;
    }
    const std::string written = v->canonicalString();
    const auto back = SyncJSON::parse(written);
    if (!back) fail("canonical text does not read back");
    if (!same(*v, *back)) fail("canonical text reads to another value");
    if (back->canonicalString() != written) fail("writing is no fixpoint");
    return 0;
}
