/*
 * Picks a thread count from an explicit number or the cores: 8 cores give 7, one core still gives
 * 1, a setting of 5000 gives 1024.
 */
#include "neural/torchthreads.h"

#include <QThread>
#include <QtGlobal>

#include <algorithm>

namespace pellix::neural {

int TorchThreads::count(int cores, qint64 setting) {
    if (setting > 0) return int(std::min<qint64>(setting, 1024));
    return std::clamp(cores - 1, 1, ceiling);
}

int TorchThreads::forThisMachine(qint64 setting) {
    if (setting <= 0) setting = qEnvironmentVariableIntValue("OMP_NUM_THREADS");
    return count(QThread::idealThreadCount(), setting);
}

}  // namespace pellix::neural
