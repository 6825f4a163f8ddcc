// libFuzzer target on the link parser: no crash, and a valid link rebuilt parses to the same id
// and key.
#include "share/sharelinks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix::share;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const ShareLinks links(QStringLiteral("share.test"));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ShareLinkParse parsed = links.parse(text);
    (void)links.idOnly(text);
    (void)links.isShareHost(text);
    if (!parsed.valid) {
        if (parsed.invalid.isEmpty()) std::abort();
        return 0;
    }
    if (links.idOnly(text) != parsed.valid->id) {
        std::fprintf(stderr, "idOnly disagrees with parse\n");
        std::abort();
    }
    const ShareLinkParse again = links.parse(links.build(parsed.valid->id, parsed.valid->key));
    if (!again.valid || !(*again.valid == *parsed.valid)) {
        std::fprintf(stderr, "a rebuilt link parses to another id or key\n");
        std::abort();
    }
    return 0;
}
