// libFuzzer target: any model reply reads as no request or as one for an offered tool whose
// arguments are a compact JSON object with sorted keys; never a crash, a deep walk or a hang.
#include "agents/unattendedrun.h"
#include "text/json.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pellix;
using namespace pellix::agents;

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QSet<QString> offered{QStringLiteral("mcp_calculator"), QStringLiteral("mcp_read_file"),
                                       QStringLiteral("mcp_fetch_url")};
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto request = UnattendedRun::readToolRequest(reply, offered);
    if (!request) return 0;
    if (!offered.contains(request->name)) fail("a request for a tool that was not offered");
    const QByteArray arguments = request->argumentsJSON.toUtf8();
    const auto value = text::parseJson(arguments);
    if (!value || !value->is_object()) fail("arguments that are not a JSON object");
    if (QString::fromStdString(text::writeCompactJson(*value, {false})) != request->argumentsJSON)
        fail("arguments not in their compact sorted form");
    if (UnattendedRun::readToolRequest(reply, offered) != request) fail("a second read differs");
    return 0;
}
