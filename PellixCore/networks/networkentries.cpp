// The networks' library's entries, looked up by name when it is opened (NetworkLibrary::entry).
#include "diffusion/stablediffusionpipelinefactory.h"
#include "imagetools/torchtoolnetworks.h"
#include "neural/torchthreads.h"

#include <ATen/Parallel.h>

#define PELLIX_ENTRY extern "C" __attribute__((visibility("default")))

PELLIX_ENTRY void pellix_cap_threads(int intraOp) { pellix::neural::TorchThreads::cap(intraOp); }

// A serial network thread's own intra-op count.
PELLIX_ENTRY void pellix_prepare_thread(int threads) { at::set_num_threads(threads); }

PELLIX_ENTRY pellix::imagetools::ToolNetworkBuilding *pellix_tool_networks() { return &pellix::imagetools::torchToolNetworks(); }

PELLIX_ENTRY pellix::imagegen::DiffusionPipelineFactory *pellix_diffusion_pipelines() {
    static pellix::diffusion::StableDiffusionPipelineFactory factory;
    return &factory;
}
