/*
 * Copies UTF-8 text into reference-counted blocks: one block for each text built from a QString, a
 * shared one for texts added to an arena.
 */
#include "store/utf8text.h"

#include <algorithm>
#include <cstring>

namespace pellix::store {

Utf8Text::Utf8Text(const QString &text) {
    if (text.isEmpty()) return;
    const QByteArray bytes = text.toUtf8();
    std::shared_ptr<char[]> block(new char[size_t(bytes.size())]);
    std::memcpy(block.get(), bytes.constData(), size_t(bytes.size()));
    m_data = std::shared_ptr<const char>(block, block.get());
    m_size = bytes.size();
}

Utf8Text Utf8TextArena::add(QUtf8StringView text) {
    if (text.isEmpty()) return {};
    const qsizetype n = text.size();
    if (m_capacity - m_used < n) {
        // A block holds many rows' texts; a text larger than a block gets one of its own.
        constexpr qsizetype blockBytes = 64 * 1024;
        m_capacity = std::max(blockBytes, n);
        m_block = std::shared_ptr<char[]>(new char[size_t(m_capacity)]);
        m_used = 0;
    }
    char *at = m_block.get() + m_used;
    std::memcpy(at, text.data(), size_t(n));
    m_used += n;
    // The pointer aims at this text but counts references on the whole block, so texts in an older
    // block stay valid after the arena moves to a new one.
    return Utf8Text(std::shared_ptr<const char>(m_block, at), n);
}

}  // namespace pellix::store
