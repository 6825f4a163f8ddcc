// libFuzzer target on the top-level scanner. The first byte picks how many bytes the source
// hands out per read (so chunk edges fall everywhere), whether a root array is allowed and the
// element limit; the rest is the document.
#include "backup/backuperrors.h"
#include "backup/toplevelscanner.h"

#include <cstdint>
#include <cstdlib>

using namespace pellix::backup;

namespace {
class StepSource final : public ByteSource {
public:
    StepSource(QByteArray data, qint64 step) : m_data(std::move(data)), m_step(step) {}
    QByteArray read(qint64 maxBytes) override {
        const qint64 n = std::min({maxBytes, m_step, qint64(m_data.size()) - m_pos});
        if (n <= 0) return {};
        QByteArray piece = m_data.mid(m_pos, n);
        m_pos += n;
        return piece;
    }

private:
    QByteArray m_data;
    qint64 m_step;
    qint64 m_pos = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const qint64 step = 1 + (control & 0x0F) * 3;
    const bool allowRootArray = control & 0x10;
    const qint64 elementLimit = (control & 0x20) ? 8 : 1 << 20;
    const qint64 recordLimit = (control & 0x40) ? 16 : 1 << 20;
    const QByteArray document(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    TopLevelJSONScanner scanner(std::make_shared<StepSource>(document, step), recordLimit, allowRootArray,
                                [&](const QString &) { return elementLimit; },
                                [&](const QString &key) { return !(control & 0x80) || !key.startsWith(QLatin1Char('x')); });
    try {
        qint64 seen = 0;
        for (;;) {
            const auto event = scanner.next();
            if (!event) break;
            const qint64 limit = event->kind == TopLevelJSONScanner::Event::Kind::element ? elementLimit : recordLimit;
            if (event->raw.size() > limit) std::abort();  // a captured value beyond its limit
            seen += event->raw.size();
            if (seen > document.size()) std::abort();  // more bytes out than went in
        }
        // Once finished, the scanner stays finished.
        if (scanner.next()) std::abort();
    } catch (const BackupError &) {
    }
    return 0;
}
