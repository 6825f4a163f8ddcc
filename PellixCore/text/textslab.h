#pragma once

#include <QByteArrayView>
#include <QString>

namespace pellix::text {

// UTF-8 decoded into out, which has room for utf8.size() units, as QString::fromUtf8 decodes it
// (each byte that is not UTF-8 one U+FFFD), except that byte order marks at the start are kept
// as U+FEFF: the end of what was written.
char16_t *decodeUtf8(char16_t *out, QByteArrayView utf8);

// Short texts cut from shared blocks. Each text is a QString of its own: it keeps its block
// alive, and its first change copies it out while another text still shares the block. Many
// short texts made in a burst and let go together (a stream's deltas) then take one allocation
// between them instead of one each, and nothing of the allocator's is left to tidy when they go;
// a block whose texts have all gone is cut from again.
// Each text ends in a null, as every QString's data does. One thread at a time makes texts; the
// texts themselves go anywhere.
class TextSlab {
public:
    // Texts longer than a sixteenth of this get their own allocation; UTF-8, whose units are
    // known only once it is decoded, when its bytes are more than three sixteenths (a sixteenth
    // of units in the scripts of three bytes a unit).
    explicit TextSlab(qsizetype blockUnits = 4096);
    TextSlab(const TextSlab &) = delete;
    TextSlab &operator=(const TextSlab &) = delete;

    // Each byte as one character, as QString::fromLatin1.
    QString fromLatin1(QByteArrayView latin1);
    // As QString::fromUtf8, except that byte order marks at the start are kept as U+FEFF: each
    // byte that is not UTF-8 becomes one U+FFFD.
    QString fromUtf8(QByteArrayView utf8);
    // A copy of text.
    QString fromUtf16(QStringView text);

private:
    // Room for units and a null in the block, or null when the text is longer than `longest`.
    char16_t *room(qsizetype units, qsizetype longest);
    QString cut(char16_t *from, qsizetype units);

    qsizetype m_blockUnits;
    QString::DataPointer m_block;  // holds its own reference while texts are cut from it
    qsizetype m_used = 0;
};

}  // namespace pellix::text
