// libFuzzer target over the sign-in readers that take outside input: the loopback listener's
// request-head reader, and the e-mail link rules with the gateway's link reader.
#include "Pellix_Mac/signin/signinparsing.h"
#include "account/emaillinkpolicy.h"

#include <cstddef>
#include <cstdint>

using namespace pellix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto head = signin::readRequestHead(input, 8 * 1024);
    if (head.status == signin::RequestHead::Status::complete && !head.target.startsWith('/')) __builtin_trap();
    const QString text = QString::fromUtf8(input);
    const bool accepted = account::EmailLinkPolicy::accepts(text, QStringLiteral("auth.pellix.test"));
    const auto code = signin::signInCode(text.trimmed());
    if (code && code->isEmpty()) __builtin_trap();
    (void)accepted;
    (void)account::EmailLinkPolicy::isPlausibleEmail(text);
    return 0;
}
