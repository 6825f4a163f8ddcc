// libFuzzer target over the agents' safe Markdown: any text parses without a crash or a stall
// (-timeout=10 catches a return of the quadratic searches), and every tappable link span is one
// the link policy accepts, with the policy's host.
#include "cloudagents/agentsafemarkdown.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pellix::cloudagents;
using pellix::markdown::AgentLinkPolicy;

namespace {

void check(const QList<AgentMdSpan> &spans) {
    for (const AgentMdSpan &s : spans) {
        if (s.kind != AgentMdSpan::Kind::link) continue;
        const AgentLinkPolicy::Verdict v = AgentLinkPolicy::classify(s.url);
        if (s.tappable != v.tappable || s.host != v.host) std::abort();
        if (s.tappable && (!s.host || s.host->isEmpty())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const AgentMdBlock &b : AgentSafeMarkdown::parse(text)) {
        if (b.kind == AgentMdBlock::Kind::heading && (b.level < 1 || b.level > 6)) std::abort();
        check(b.spans);
    }
    for (const QString &host : AgentSafeMarkdown::hostsIn(text, 5))
        if (!AgentLinkPolicy::classify(u"https://"_qs + host).tappable) std::abort();
    return 0;
}
