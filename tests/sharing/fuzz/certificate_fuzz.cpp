// libFuzzer target: any bytes either parse as one certificate or are refused with ParseFailure;
// what parses has a SubjectPublicKeyInfo whose fingerprint is 32 bytes.
#include "sharing/handoffcertificate.h"

#include <cstdint>
#include <cstdlib>

using namespace pellix::sharing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray der(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const auto info = HandoffCertificateInfo::parse(der);
        if (info.spkiDER.isEmpty() || TLSFingerprint::fromSpkiDER(info.spkiDER).bytes.size() != 32) std::abort();
    } catch (const HandoffCertificateInfo::ParseFailure &) {
    }
    return 0;
}
