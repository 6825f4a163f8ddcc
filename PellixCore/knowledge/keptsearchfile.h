#pragma once

// What the kept index's file and the list of changes beside it share with the index: the
// checksum their bytes are checked with, the pieces the words' rows and the vectors are checked
// in, and an open file that closes itself. The format itself is keptsearchfile.cpp's.

#include <QtGlobal>

#include <algorithm>
#include <cstddef>

#include <unistd.h>

namespace pellix::knowledge::keptsearchfile {

// Fast enough to read every vector at a first search.
quint64 checksumOf(const void *data, size_t bytes);

// The words' rows of a file are checked in pieces of this many, as queries first read them.
constexpr size_t postingsPerPiece = 2048;
constexpr size_t piecesOf(size_t postings) { return (postings + postingsPerPiece - 1) / postingsPerPiece; }

// The vectors too, each piece of whole rows and about this many bytes: checked just before a
// rank scores it, it is still in the cache when its rows are read again.
constexpr size_t vectorPieceBytes = size_t(256) << 10;
constexpr size_t vectorRowsPerPiece(size_t stride) {
    return std::max<size_t>(1, vectorPieceBytes / (std::max<size_t>(stride, 1) * sizeof(float)));
}
constexpr size_t vectorPiecesOf(size_t rows, size_t stride) {
    return stride == 0 ? 0 : (rows + vectorRowsPerPiece(stride) - 1) / vectorRowsPerPiece(stride);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int opened) : fd(opened) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace pellix::knowledge::keptsearchfile
