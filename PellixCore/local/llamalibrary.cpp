/*
 * Finds the llama.cpp and ggml shared libraries, opens them at run time and fills a table of
 * function pointers that the rest of the program calls through. load() is the way in: its first
 * call runs loadOnce(), which asks libraryFolder() where to look, opens ggml before llama,
 * resolves the names and then registers the backends. The result, good or bad, is kept for the
 * life of the process, so a later change of folder or environment does not alter it. A build
 * without the llama.cpp headers contains only the path that returns an error text.
 */
#include "local/llamalibrary.h"

#include "local/locallogging.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#ifdef PELLIX_HAVE_LLAMA_HEADERS
#include "local/llamaapi.h"
#endif

namespace pellix::local {

namespace {

#ifndef PELLIX_LIBLLAMA_CONFIGURED_DIR
#define PELLIX_LIBLLAMA_CONFIGURED_DIR ""
#endif

// Part of the default cache folder's path and of the message about a lacking function. Only the
// presence of the functions is tested, never a version number.
constexpr const char *pinnedVersion = "3.22.3";

// Gives the full path of the first file by name that matches, or a null string when nothing does,
// which includes a folder that does not exist.
QString firstMatch(const QDir &dir, const QString &pattern, const QString &exclude = {}) {
    for (const QString &name : dir.entryList({pattern}, QDir::Files, QDir::Name))
        if (exclude.isEmpty() || !name.startsWith(exclude)) return dir.filePath(name);
    return {};
}

#ifdef PELLIX_HAVE_LLAMA_HEADERS
// Only errors reach our log; llama.cpp is chatty otherwise.
// An aborted decode (a reply stopped early) logs an error too; real failures come back as
// CompletionError, so llama.cpp's lines are only for debugging (PELLIX_LLAMA_LOG=1 shows all).
void quietLog(enum ggml_log_level level, const char *text, void *) {
    // Read once, at the first line logged; setting the variable later has no effect.
    static const bool everything = qEnvironmentVariableIntValue("PELLIX_LLAMA_LOG") == 1;
    if (everything) std::fputs(text, stderr);
    else if (level == GGML_LOG_LEVEL_ERROR) qCDebug(lcLocal).noquote() << "llama.cpp:" << QString::fromUtf8(text).trimmed();
}

// F is deduced from the slot, so each symbol is cast to the type its slot declares. Only the first
// name not found is kept, and a failed lookup does not end the sequence: loadOnce() ignores the
// return value and tests `missing` once at the end.
template <class F>
bool resolve(void *handle, const char *name, F &slot, QString &missing) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!slot && missing.isEmpty()) missing = QString::fromLatin1(name);
    return slot != nullptr;
}

// The api may be used only while `problem` is empty; after a failure its pointers can be null.
struct Loaded {
    LlamaApi api{};
    QString problem;
};

// Runs once, under load()'s static. The library handles are not kept, and a successful load leaves
// both libraries open, because the pointers in the table lead into them.
Loaded loadOnce() {
    Loaded result;
    const QDir dir(LlamaLibrary::libraryFolder());
    // The exclusion matters because '-' sorts before '.': with libllama-common.so and libllama.so
    // in the folder, the first name would otherwise be the common library.
    const QString llamaPath = firstMatch(dir, QStringLiteral("libllama*.so"), QStringLiteral("libllama-common"));
    // The dot right after the name keeps out neighbours such as libggml-base.so, while libggml.so
    // matches with nothing in place of the star.
    const QString ggmlPath = firstMatch(dir, QStringLiteral("libggml.*so"));
    if (llamaPath.isEmpty() || ggmlPath.isEmpty()) {
        result.problem = QStringLiteral("The llama.cpp library was not found in %1. Run scripts/bootstrap.sh to install it.")
                             .arg(dir.path());
        return result;
    }
    // Local symbols: the libraries find each other through their own run path.
    void *ggml = dlopen(QFile::encodeName(ggmlPath).constData(), RTLD_NOW | RTLD_LOCAL);
    // When ggml fails to open, llama is not tried. One null check then covers both, and dlerror()
    // still describes the ggml failure.
    void *llama = ggml ? dlopen(QFile::encodeName(llamaPath).constData(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!llama) {
        result.problem = QStringLiteral("The llama.cpp library could not be opened: %1").arg(QString::fromLocal8Bit(dlerror()));
        return result;
    }
    // These three are needed only while loading, so they stay out of the table.
    decltype(&::ggml_backend_load_all_from_path) loadBackends = nullptr;
    decltype(&::llama_backend_init) backendInit = nullptr;
    decltype(&::llama_log_set) logSet = nullptr;
    QString missing;
    LlamaApi &a = result.api;
    resolve(ggml, "ggml_backend_load_all_from_path", loadBackends, missing);
    resolve(llama, "llama_backend_init", backendInit, missing);
    resolve(llama, "llama_log_set", logSet, missing);
    resolve(llama, "llama_model_default_params", a.model_default_params, missing);
    resolve(llama, "llama_context_default_params", a.context_default_params, missing);
    resolve(llama, "llama_sampler_chain_default_params", a.sampler_chain_default_params, missing);
    resolve(llama, "llama_model_load_from_file", a.model_load_from_file, missing);
    resolve(llama, "llama_model_free", a.model_free, missing);
    resolve(llama, "llama_init_from_model", a.init_from_model, missing);
    resolve(llama, "llama_free", a.free, missing);
    resolve(llama, "llama_n_ctx", a.n_ctx, missing);
    resolve(llama, "llama_n_threads", a.n_threads, missing);
    resolve(llama, "llama_model_get_vocab", a.model_get_vocab, missing);
    resolve(llama, "llama_model_chat_template", a.model_chat_template, missing);
    resolve(llama, "llama_vocab_n_tokens", a.vocab_n_tokens, missing);
    resolve(llama, "llama_vocab_is_eog", a.vocab_is_eog, missing);
    resolve(llama, "llama_tokenize", a.tokenize, missing);
    resolve(llama, "llama_token_to_piece", a.token_to_piece, missing);
    resolve(llama, "llama_chat_apply_template", a.chat_apply_template, missing);
    resolve(llama, "llama_batch_get_one", a.batch_get_one, missing);
    resolve(llama, "llama_decode", a.decode, missing);
    resolve(llama, "llama_set_abort_callback", a.set_abort_callback, missing);
    resolve(llama, "llama_get_memory", a.get_memory, missing);
    resolve(llama, "llama_memory_clear", a.memory_clear, missing);
    resolve(llama, "llama_sampler_chain_init", a.sampler_chain_init, missing);
    resolve(llama, "llama_sampler_chain_add", a.sampler_chain_add, missing);
    resolve(llama, "llama_sampler_init_top_p", a.sampler_init_top_p, missing);
    resolve(llama, "llama_sampler_init_penalties", a.sampler_init_penalties, missing);
    resolve(llama, "llama_sampler_init_temp", a.sampler_init_temp, missing);
    resolve(llama, "llama_sampler_init_dist", a.sampler_init_dist, missing);
    resolve(llama, "llama_sampler_sample", a.sampler_sample, missing);
    resolve(llama, "llama_sampler_free", a.sampler_free, missing);
    resolve(llama, "llama_attach_threadpool", a.attach_threadpool, missing);
    resolve(llama, "llama_detach_threadpool", a.detach_threadpool, missing);
    resolve(llama, "llama_model_n_embd_out", a.model_n_embd_out, missing);
    resolve(llama, "llama_model_n_ctx_train", a.model_n_ctx_train, missing);
    resolve(llama, "llama_get_embeddings_seq", a.get_embeddings_seq, missing);
    resolve(ggml, "ggml_threadpool_params_default", a.threadpool_params_default, missing);
    decltype(&::ggml_backend_dev_by_type) deviceByType = nullptr;
    decltype(&::ggml_backend_dev_backend_reg) deviceRegistry = nullptr;
    decltype(&::ggml_backend_reg_get_proc_address) procAddress = nullptr;
    resolve(ggml, "ggml_backend_dev_by_type", deviceByType, missing);
    resolve(ggml, "ggml_backend_dev_backend_reg", deviceRegistry, missing);
    resolve(ggml, "ggml_backend_reg_get_proc_address", procAddress, missing);
    // Tested before the first call into the libraries, since any of the pointers could be null
    // until here.
    if (!missing.isEmpty()) {
        result.problem = QStringLiteral("The llama.cpp library in %1 lacks %2; it is not the pinned version %3.")
                             .arg(dir.path(), missing, QString::fromLatin1(pinnedVersion));
        return result;
    }
    // Installed before the backends load, so that what they log already goes through the filter.
    logSet(quietLog, nullptr);
    // The CPU backends (one per instruction set) sit beside the library; the best one is taken.
    loadBackends(QFile::encodeName(dir.path()).constData());
    backendInit();
    // The CPU device can be found only after the backends are registered. Its thread pool
    // functions come from the backend's own registry and are optional: without a device or an
    // entry the pointers stay null, `problem` stays empty, and callers must test them.
    if (ggml_backend_dev_t cpu = deviceByType(GGML_BACKEND_DEVICE_TYPE_CPU)) {
        ggml_backend_reg_t reg = deviceRegistry(cpu);
        a.threadpool_new = reinterpret_cast<decltype(a.threadpool_new)>(procAddress(reg, "ggml_threadpool_new"));
        a.threadpool_free = reinterpret_cast<decltype(a.threadpool_free)>(procAddress(reg, "ggml_threadpool_free"));
    }
    return result;
}
#endif

}  // namespace

// With PELLIX_LLAMA_THREADS=2, threads(4) gives 4 and threads(0) gives 2. An unset, unreadable or
// negative variable counts as 0, and it is read only at the first call.
int LlamaLibrary::threads(int configured) {
    static const int fromEnvironment = std::max(0, qEnvironmentVariableIntValue("PELLIX_LLAMA_THREADS"));
    return configured > 0 ? configured : fromEnvironment;
}

// The environment's folders are returned without a look at the disk, so a wrong one surfaces as
// load()'s "not found" message instead of falling through to the next choice.
QString LlamaLibrary::libraryFolder() {
    const QString own = qEnvironmentVariable("PELLIX_LIBLLAMA_DIR");
    if (!own.isEmpty()) return own;
    const QString home = qEnvironmentVariable("PELLIX_LLAMA_HOME");
    if (!home.isEmpty()) return home + QStringLiteral("/libllama/lib");
    const QString configured = QString::fromUtf8(PELLIX_LIBLLAMA_CONFIGURED_DIR);
    // The folder known at build time need not exist on the machine that runs the program, hence
    // the test.
    if (!configured.isEmpty() && QFileInfo(configured).isDir()) return configured;
    // With no XDG_CACHE_HOME and the home folder /home/u, this ends as
    // /home/u/.cache/pellix/llama/3.22.3/libllama/lib.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/pellix/llama/%1/libllama/lib").arg(QString::fromLatin1(pinnedVersion));
}

std::expected<const LlamaApi *, QString> LlamaLibrary::load() {
#ifdef PELLIX_HAVE_LLAMA_HEADERS
    // Initialising a local static is thread-safe: callers arriving during the first load wait for
    // it. The pointer returned below stays valid because the object is never replaced.
    static const Loaded loaded = loadOnce();
    if (!loaded.problem.isEmpty()) return std::unexpected(loaded.problem);
    return &loaded.api;
#else
    return std::unexpected(QStringLiteral("This build of Pellix was made without the llama.cpp headers. "
                                          "Run scripts/bootstrap.sh and build again."));
#endif
}

// Not a cheap query the first time: it performs the whole load if nobody has yet.
QString LlamaLibrary::problem() {
    const auto api = load();
    return api ? QString() : api.error();
}

}  // namespace pellix::local
