// libFuzzer target on the share reader: no crash, and a tree that reads, written canonically,
// reads again to the same opened share.
#include "share/sharejson.h"
#include "share/sharereader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::share;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto opened = ShareReader::read(input);
    if (!opened) return 0;
    const auto tree = ShareJSONParser::parse(input, ShareLimits::maxDepth, ShareLimits::maxNodes);
    if (!tree) {
        std::fprintf(stderr, "read a share whose JSON does not parse\n");
        std::abort();
    }
    QByteArray written;
    tree->write(written);
    const auto again = ShareReader::read(written);
    if (!again || !(*again == *opened)) {
        std::fprintf(stderr, "canonical bytes read to another share\n");
        std::abort();
    }
    return 0;
}
