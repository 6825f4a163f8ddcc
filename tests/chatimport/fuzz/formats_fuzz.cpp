// libFuzzer target on the two format parsers with one record: the first byte picks the parser,
// the rest is the record (seed with the fixtures' array elements).
#include "chatimport/chatarchivereader.h"

#include <cstdint>

using namespace pellix::chatimport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const auto record = pellix::text::readJson(std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));
    if (!record) return 0;
    const auto parsed = (data[0] & 1) ? ChatArchiveReader::parseClaude(*record) : ChatArchiveReader::parseChatGPT(*record);
    if (parsed)
        for (const ImportedMessage &m : parsed->messages)
            if (m.text.isEmpty() || (m.roleRaw != QLatin1String("user") && m.roleRaw != QLatin1String("assistant"))) __builtin_trap();
    return 0;
}
