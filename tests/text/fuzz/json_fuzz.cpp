// libFuzzer target: any text either reads as a value within the depth and size limits or is
// refused with a reason; what is read is written back and reads as the same value, and no walk
// of it recurses without end.
#include "text/json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace pellix::text;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Containers inside each other at the deepest point (a scalar alone is 0), without recursion.
int depthOf(const Json &root) {
    int deepest = 0;
    std::vector<std::pair<const Json *, int>> todo{{&root, 0}};
    while (!todo.empty()) {
        const auto [v, depth] = todo.back();
        todo.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json &e : *v) todo.push_back({&e, depth + 1});
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks a depth limit, so inputs reach it without being huge.
    const int maxDepth = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const JsonReadLimits limits{.maxDepth = maxDepth, .maxBytes = 1u << 20};

    std::string error;
    const auto read = readJson(text, &error, limits);
    const auto ordered = readOrderedJson(text, nullptr, limits);
    if (read.has_value() != ordered.has_value()) fail("the two readers disagree");
    if (!read) {
        if (error.empty()) fail("a refusal without a reason");
        // Well-formed text within the size limit is only refused for its depth.
        if (Json::accept(text) && error.find("nested deeper") == std::string::npos) fail("good JSON refused");
        return 0;
    }
    if (depthOf(*read) > maxDepth) fail("a value deeper than the limit");
    const std::string written = writeCompactJson(*read);
    const auto again = readJson(written, nullptr, limits);
    if (!again) fail("written text does not read back");
    if (*again != *read) fail("written text reads as another value");
    return 0;
}
