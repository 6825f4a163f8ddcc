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
    // Only once the networks' library is open: a look-up or an unload opens nothing, and the
    // opening applies the process-wide cap to the thread that opens it.
    if (prepared || !NetworkLibrary::isOpen()) return;
    const auto prepare = NetworkLibrary::entry("pellix_prepare_thread");
    if (prepare) reinterpret_cast<void (*)(int)>(*prepare)(m_threads);
    prepared = true;
}

}  // namespace pellix::neural
