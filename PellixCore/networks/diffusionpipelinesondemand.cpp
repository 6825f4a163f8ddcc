#include "networks/diffusionpipelinesondemand.h"

#include "neural/networklibrary.h"

namespace pellix::networks {

std::expected<std::unique_ptr<imagegen::DiffusionPipeline>, QString> DiffusionPipelinesOnDemand::make(const QString &resourcesFolder,
                                                                                                       bool isXL) {
    const auto entry = neural::NetworkLibrary::entry("pellix_diffusion_pipelines");
    if (!entry) return std::unexpected(entry.error());
    return reinterpret_cast<imagegen::DiffusionPipelineFactory *(*)()>(*entry)()->make(resourcesFolder, isXL);
}

}  // namespace pellix::networks
