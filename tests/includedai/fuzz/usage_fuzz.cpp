// libFuzzer target: the usage conversion and the failure builder over arbitrary bytes.
#include "includedaifuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pellix::includedai::fuzz::usageAndFailure(data, size);
    return 0;
}
