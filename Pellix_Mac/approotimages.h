#pragma once

#include <memory>

namespace pellix::imagegen {
class GeneratedImageStore;
class GeneratedImageThumbnailCache;
class ImageGenProviderRegistry;
class ImageGenerationService;
class LocalImageGenerationAdapter;
class LocalImageModelManager;
}  // namespace pellix::imagegen

namespace pellix::app {

// Image generation as the root builds it once.
struct ImageServices {
    // The "GeneratedImages" folder and the one preview cache of every screen.
    std::shared_ptr<imagegen::GeneratedImageStore> store;
    std::shared_ptr<imagegen::GeneratedImageThumbnailCache> thumbnails;
    // The built-in providers, and the user's servers made from the store's records.
    std::shared_ptr<imagegen::ImageGenProviderRegistry> providers;
    // The on-device models (imported ones; no downloadable catalogue yet) and their runner.
    std::shared_ptr<imagegen::LocalImageModelManager> models;
    std::shared_ptr<imagegen::LocalImageGenerationAdapter> onDevice;
    // The image tool's generator: on-device when a model is there, else the procedural picture.
    std::shared_ptr<imagegen::ImageGenerationService> generation;
    // libtorch's threads per operation, for diffusion and the image tools alike.
    int networkThreads = 1;
};

}  // namespace pellix::app
