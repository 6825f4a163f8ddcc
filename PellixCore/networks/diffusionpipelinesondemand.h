#pragma once

#include "imagegen/diffusionpipeline.h"

namespace pellix::networks {

// Makes the on-device adapter's pipelines in the networks' library, which the first make opens;
// a library that cannot be opened is make's error.
class DiffusionPipelinesOnDemand final : public imagegen::DiffusionPipelineFactory {
public:
    std::expected<std::unique_ptr<imagegen::DiffusionPipeline>, QString> make(const QString &resourcesFolder, bool isXL) override;
};

}  // namespace pellix::networks
