#include "text/textslab.h"

#include <QStringDecoder>

#include <algorithm>

namespace pellix::text {

char16_t *decodeUtf8(char16_t *out, QByteArrayView utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return reinterpret_cast<char16_t *>(decoder.appendToBuffer(reinterpret_cast<QChar *>(out), utf8));
}

TextSlab::TextSlab(qsizetype blockUnits) : m_blockUnits(std::max<qsizetype>(blockUnits, 256)) {}

char16_t *TextSlab::room(qsizetype units) {
    if (units > m_blockUnits / 16) return nullptr;
    if (!m_block.d_ptr() || m_used + units + 1 > m_block.constAllocatedCapacity()) {
        auto [header, data] = QTypedArrayData<char16_t>::allocate(m_blockUnits);
        if (!header) qBadAlloc();
        m_block = QString::DataPointer(header, data, 0);  // lets the full block go
        m_used = 0;
    }
    return m_block.data() + m_used;
}

QString TextSlab::cut(char16_t *from, qsizetype units) {
    from[units] = u'\0';
    m_used = (from - m_block.data()) + units + 1;
    m_block.d_ptr()->ref();
    return QString(QString::DataPointer(m_block.d_ptr(), from, units));
}

QString TextSlab::fromLatin1(QByteArrayView latin1) {
    const qsizetype n = latin1.size();
    char16_t *at = n > 0 ? room(n) : nullptr;
    if (!at) return QString::fromLatin1(latin1);
    const auto *bytes = reinterpret_cast<const uchar *>(latin1.data());
    for (qsizetype i = 0; i < n; ++i) at[i] = bytes[i];
    return cut(at, n);
}

QString TextSlab::fromUtf16(QStringView text) {
    const qsizetype n = text.size();
    char16_t *at = n > 0 ? room(n) : nullptr;
    if (!at) return text.toString();
    std::copy_n(text.utf16(), n, at);
    return cut(at, n);
}

QString TextSlab::fromUtf8(QByteArrayView utf8) {
    // No byte makes more than one unit: a unit pair takes four bytes.
    if (utf8.isEmpty()) return QString::fromUtf8(utf8);
    if (char16_t *at = room(utf8.size())) return cut(at, decodeUtf8(at, utf8) - at);
    QString text(utf8.size(), Qt::Uninitialized);
    auto *begin = reinterpret_cast<char16_t *>(text.data());
    text.truncate(decodeUtf8(begin, utf8) - begin);
    return text;
}

}  // namespace pellix::text
