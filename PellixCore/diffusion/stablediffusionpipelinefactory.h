#pragma once

#include "imagegen/diffusionpipeline.h"

#include <expected>
#include <memory>

namespace pellix::diffusion {

// Makes pipelines for the on-device adapter. Declared apart from the pipeline so that the code
// wiring it in builds without libtorch's headers.
class StableDiffusionPipelineFactory final : public imagegen::DiffusionPipelineFactory {
public:
    std::expected<std::unique_ptr<imagegen::DiffusionPipeline>, QString> make(const QString &resourcesFolder, bool isXL) override;
};

}  // namespace pellix::diffusion
