#include "neural/torchthreads.h"

#include <ATen/Parallel.h>

#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <mutex>

namespace pellix::neural {

int TorchThreads::count(int cores, qint64 setting) {
    if (setting > 0) return int(std::min<qint64>(setting, 1024));
    return std::clamp(cores - 1, 1, ceiling);
}

int TorchThreads::forThisMachine(qint64 setting) {
    if (setting <= 0) setting = qEnvironmentVariableIntValue("OMP_NUM_THREADS");
    return count(QThread::idealThreadCount(), setting);
}

void TorchThreads::cap(int intraOp) {
    // The intra-op count is read by each thread when it first runs an operation.
    at::set_num_threads(std::max(1, intraOp));
    static std::once_flag interOp;
    std::call_once(interOp, [] {
        try {
            at::set_num_interop_threads(1);
        } catch (const std::exception &) {
            // The inter-op pool had started already: it keeps its size.
        }
    });
}

}  // namespace pellix::neural
