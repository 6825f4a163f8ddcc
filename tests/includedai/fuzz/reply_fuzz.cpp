// libFuzzer target: the line framer and the reply's event reader over arbitrary bytes.
#include "includedaifuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pellix::includedai::fuzz::replyBytes(data, size);
    return 0;
}
