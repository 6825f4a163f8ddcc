#include "neural/serialnetworkthread.h"

#include "neural/torchthreads.h"

#include <ATen/Parallel.h>

namespace pellix::neural {

SerialNetworkThread::SerialNetworkThread(int threads)
    : m_threads(threads > 0 ? threads : TorchThreads::forThisMachine()), m_pool(std::make_unique<QThreadPool>()) {
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);  // the thread, and libtorch's setting on it, stay
}

SerialNetworkThread::~SerialNetworkThread() { m_pool->waitForDone(); }

void SerialNetworkThread::prepareThread() {
    thread_local bool prepared = false;
    if (prepared) return;
    at::set_num_threads(m_threads);
    prepared = true;
}

}  // namespace pellix::neural
