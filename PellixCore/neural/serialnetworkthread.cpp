#include "neural/serialnetworkthread.h"

#include "neural/networklibrary.h"
#include "neural/torchthreads.h"

namespace pellix::neural {

SerialNetworkThread::SerialNetworkThread(int threads)
    : m_threads(threads > 0 ? threads : TorchThreads::forThisMachine()), m_pool(std::make_unique<QThreadPool>()) {
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(-1);  // the thread, and libtorch's setting on it, stay
}

SerialNetworkThread::~SerialNetworkThread() { m_pool->waitForDone(); }

void SerialNetworkThread::prepareThread() {
    thread_local bool prepared = false;
    // A look-up or an unload opens nothing; when this thread's work opens the library, the
    // opening applies the count kept here, so the first network runs as every later one.
    if (prepared) return;
    prepared = NetworkLibrary::setThreadCountHere(m_threads);
}

}  // namespace pellix::neural
