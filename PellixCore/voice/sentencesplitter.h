#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace pellix::voice {

// Cuts a streamed reply into sentences that can be spoken while it still arrives: at sentence
// ends, paragraph and list breaks, or a soft break once a piece grows long; never inside a
// code fence or a display-math block. Short pieces wait to be spoken with what follows.
// Lengths count user-perceived characters.
class SentenceSplitter {
public:
    SentenceSplitter(qsizetype minLength, qsizetype maxLength);

    QStringList feed(const QString &text);
    // Everything still held, the unfinished last piece included; leaves the splitter empty.
    QStringList flush();
    void reset();

    qsizetype minLength() const { return m_minLength; }
    qsizetype maxLength() const { return m_maxLength; }

private:
    // Where a scan of the buffer stands; kept between feeds for the part whose decisions no
    // later text can change, so a long open code block is not scanned again on every piece.
    struct Scan {
        qsizetype index = 0;  // grapheme
        qsizetype count = 0;
        bool inCode = false;
        bool inMath = false;
        qsizetype lastSoftBreak = -1;  // grapheme index of the last ordinary soft break
        qsizetype lastSpace = -1;
    };
    struct Markers {
        qsizetype pos = 0;  // UTF-16 offset counted up to
        qsizetype count = 0;
    };

    void drain(bool forcing, QStringList &out);
    qsizetype findCut(bool forcing);  // a grapheme index to cut before, or -1
    void cutAt(qsizetype index, QString &piece);
    void appendToBuffer(const QString &text);
    QString grapheme(qsizetype i) const;
    QStringView graphemeView(qsizetype i) const;
    bool isAbbreviationBefore(qsizetype dotIndex) const;
    bool openBlock();
    void clearScanCache();

    qsizetype m_minLength;
    qsizetype m_maxLength;
    QString m_buffer;
    std::vector<qsizetype> m_starts;  // the UTF-16 offset of every grapheme of the buffer
    QString m_carry;
    Scan m_scan;
    Markers m_fences;
    Markers m_maths;
};

}  // namespace pellix::voice
