#pragma once

#include <QString>

#include <expected>

namespace pellix::neural {

// The networks and libtorch live in a library of their own, opened when a network first runs:
// libtorch maps a few hundred megabytes of libraries (OpenCV's GUI, Qt 5, GDAL, FFmpeg) that an
// app which never runs a network does not need.
namespace NetworkLibrary {

// Found through the executable's run path: the build tree's lib folder, or lib/pellix beside
// the installed bin folder.
inline constexpr const char *fileName = "libpellix_networks.so";

// Opens a library by name or path and answers its handle, or why it could not be opened.
std::expected<void *, QString> open(const QString &file);

// The library's entry `symbol`, the library opened on the first call (from any thread; once).
// The error names the library and the loader's reason, and stays for later calls.
std::expected<void *, QString> entry(const char *symbol);

// Whether the library was opened already (nothing is opened by asking).
bool isOpen();

// libtorch's thread cap (TorchThreads::cap): applied now when the library is open, else as soon
// as it opens.
void capThreads(int intraOp);

// libtorch's intra-op count for the calling thread: applied now when the library is open (true),
// else kept and applied if this thread is the one that opens it (false), so a thread's first
// network already runs with its own count.
bool setThreadCountHere(int threads);

}  // namespace NetworkLibrary

}  // namespace pellix::neural
