#include "neural/torchthreads.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <mutex>

namespace pellix::neural {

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
