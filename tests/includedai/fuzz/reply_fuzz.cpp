// libFuzzer target: the line framer and the reply's event reader over arbitrary bytes, and the
// hand reader of the common event shape against the general JSON reader.
#include "includedaifuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pellix::includedai::fuzz::replyBytes(data, size);
    pellix::includedai::fuzz::chunkReaders(data, size);
    return 0;
}
