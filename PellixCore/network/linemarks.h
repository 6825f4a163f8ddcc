#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

namespace pellix::network {

// Body bytes with the offset of every LF and CR among them. The network thread marks them as it
// copies the bytes in (they are in its cache then), so the reader's thread finds each line's end
// without reading the bytes at all: the piece's cache lines stay with the network thread, which
// fills the piece again. A CR's mark carries `crMark`, so CR, LF and CRLF are told apart from the
// marks alone.
struct BodyPiece {
    QByteArray bytes;
    std::vector<quint32> ends;
};

constexpr quint32 crMark = 0x80000000u;
constexpr qsizetype endAt(quint32 mark) { return qsizetype(mark & ~crMark); }
constexpr bool isCR(quint32 mark) { return (mark & crMark) != 0; }

// The copy-and-mark loops, widest first; which of them this processor runs is found at run time.
// (512-bit vectors gain nothing here: the loop waits on memory, not on compares.)
enum class MarkKernel { avx2, sse2, scalar };
std::vector<MarkKernel> supportedMarkKernels();

// Appends `n` bytes to the piece (within its capacity) and marks their line ends. The piece stays
// below 2 GB: offsets must not reach the CR flag.
void appendMarkingEnds(BodyPiece &piece, const char *data, size_t n);
void appendMarkingEnds(BodyPiece &piece, const char *data, size_t n, MarkKernel kernel);

}  // namespace pellix::network
