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
    // A context's worker threads: the configuration's when it names some (above 0), else
    // PELLIX_LLAMA_THREADS when set, else 0 (llama.cpp's default). ggml's workers meet at
    // spinning barriers, so processes that run many models beside one another (a parallel test
    // run) ask for one.
    static int threads(int configured);
};

}  // namespace pellix::local
