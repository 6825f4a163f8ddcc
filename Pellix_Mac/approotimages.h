#pragma once

#include <memory>

namespace pellix::imagegen {
class GeneratedImageStore;
class GeneratedImageThumbnailCache;
class ImageGenProviderRegistry;
class ImageGenerationService;
}  // namespace pellix::imagegen

namespace pellix::app {

// Image generation as the root builds it once.
struct ImageServices {
    // The "GeneratedImages" folder and the one preview cache of every screen.
    std::shared_ptr<imagegen::GeneratedImageStore> store;
    std::shared_ptr<imagegen::GeneratedImageThumbnailCache> thumbnails;
    // The built-in providers, and the user's servers made from the store's records.
    std::shared_ptr<imagegen::ImageGenProviderRegistry> providers;
    // The image tool's generator: on-device when a model is there, else the procedural picture.
    std::shared_ptr<imagegen::ImageGenerationService> generation;
};

}  // namespace pellix::app
