#pragma once

#include <QString>

namespace pellix::neural {

// How many threads libtorch may use inside one operation. Left alone it takes every core, and
// the UI thread, the store and the embeddings starve while a network runs.
struct TorchThreads {
    // Defaults key: a positive count replaces the rule below.
    static inline const QString settingKey = QStringLiteral("neuralNetworks.threadCount");
    // Above this the networks gain little and the rest of the app loses a lot.
    static constexpr int ceiling = 8;

    // The setting when it names a count; otherwise every core but one, at most `ceiling`.
    static int count(int cores, qint64 setting = 0);
    // The same for this machine's cores; without the app's setting, a positive OMP_NUM_THREADS
    // (libtorch's own variable, which this cap would otherwise override) stands in for it.
    static int forThisMachine(qint64 setting = 0);

    // Process-wide, before the first network runs: `intraOp` threads for every thread that
    // starts a network afterwards, and a single inter-op thread (libtorch takes that one only
    // before its first parallel work; later calls keep what was set first).
    // Defined with libtorch, in the networks' library (the app calls NetworkLibrary::capThreads).
    static void cap(int intraOp);
};

}  // namespace pellix::neural
