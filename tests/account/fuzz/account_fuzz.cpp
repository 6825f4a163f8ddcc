// libFuzzer target over the account server's reply readers: the error envelope (status, headers,
// body), parseDate and the two record decoders. Seeds in fuzz/seeds.txt, one a line.
#include "account/plusapiclient.h"
#include "account/plusapierror.h"

#include <cstddef>
#include <cstdint>

using namespace pellix::account;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int status = 100 + (data[0] % 500);
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // The first line: a retry-after and a request id header; the rest: the body.
    const qsizetype line = input.indexOf('\n');
    const QByteArray head = line < 0 ? QByteArray() : input.left(line);
    const QByteArray body = line < 0 ? input : input.mid(line + 1);
    PlusHeaders headers{{QStringLiteral("retry-after"), QString::fromUtf8(head)},
                        {QStringLiteral("x-request-id"), QString::fromUtf8(head.left(16))}};
    const PlusServerError e = PlusErrorParsing::serverError(status, headers, body, QStringLiteral("mac-x"));
    (void)PlusAPIError::server(e).description();
    (void)PlusAPIClient::parseDate(QString::fromUtf8(input));
    try {
        const auto json = PlusAPIClient::decodeBody(body);
        try {
            (void)PlusFlags::fromJson(json);
        } catch (const PlusDecodingError &) {
        }
        try {
            (void)PlusAccount::fromJson(json);
        } catch (const PlusDecodingError &) {
        }
    } catch (const PlusDecodingError &) {
    }
    return 0;
}
