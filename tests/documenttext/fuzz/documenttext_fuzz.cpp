// libFuzzer target on one document reader, chosen at build time by the file extension it
// hands the extractor (PELLIX_FUZZ_EXTENSION: "html", "rtf" or "eml"). Every input ends in an
// outcome with its sentence or its finished text, within the document's budget; a crash, a
// sanitizer report, a time-out or the memory limit is a finding.
#include "documenttext/documenttextextractor.h"

#include <cstddef>
#include <cstdint>

using pellix::documenttext::DocumentTextExtractor;
using Kind = DocumentTextExtractor::Outcome::Kind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QString name = QStringLiteral("input.") + QStringLiteral(PELLIX_FUZZ_EXTENSION);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto outcome = DocumentTextExtractor::extract(name, bytes, DocumentTextExtractor::Budget::standard());
    switch (outcome.kind) {
    case Kind::text:
        // Finished: never empty, no blank edges. (A CR stays where the finishing steps keep
        // it: alone, or before blanks that go.)
        if (outcome.payload.isEmpty() || outcome.payload != outcome.payload.trimmed()) __builtin_trap();
        break;
    case Kind::unreadable:
    case Kind::unsupported:
        if (!outcome.payload.endsWith(QLatin1Char('.'))) __builtin_trap();  // a whole sentence
        break;
    case Kind::empty:
        if (!outcome.payload.isEmpty()) __builtin_trap();
        break;
    }
    return 0;
}
