#pragma once

#include <QString>

#include <expected>

namespace pellix::local {

struct LlamaApi;

// llama.cpp, loaded once from the shared libraries with its CPU backends. Thread-safe.
class LlamaLibrary {
public:
    // PELLIX_LIBLLAMA_DIR, else $PELLIX_LLAMA_HOME/libllama/lib, else the folder the build was
    // configured with, else the bootstrap's cache folder.
    static QString libraryFolder();
    // The loaded functions, or why they cannot be had (the answer never changes afterwards).
    static std::expected<const LlamaApi *, QString> load();
    // Empty when the library loads; otherwise the reason.
    static QString problem();
};

}  // namespace pellix::local
