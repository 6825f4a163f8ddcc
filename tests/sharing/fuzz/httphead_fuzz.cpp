// libFuzzer target: any bytes either give a head, ask for more or are refused with one of the
// parser's own errors; a head's body start lies inside the buffer and its length within the limit.
#include "sharing/handoffhttpparser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::sharing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray buffer(reinterpret_cast<const char *>(data), qsizetype(size));
    constexpr std::int64_t limit = 16'777'216;
    try {
        const auto result = HandoffHTTPParser::parseHead(buffer, limit);
        if (const auto *head = std::get_if<HandoffHTTPParser::Head>(&result)) {
            if (head->bodyStart > buffer.size() || head->bodyStart < 4) std::abort();
            if (head->head.contentLength < 0 || head->head.contentLength > limit) std::abort();
            if (!head->head.path.startsWith(u'/')) std::abort();
            const HandoffHTTPRequest request(head->head.method, head->head.path, head->head.query, head->head.headers, {});
            if (request.headers.size() > head->head.headers.size()) std::abort();
        }
    } catch (HandoffHTTPParseError) {
    }
    return 0;
}
