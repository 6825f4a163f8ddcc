#pragma once

#include <memory>
#include <vector>

namespace pellix::imagetools {
class LoadedToolModelCache;
class LocalToolModelManager;
class CompanionCharacterManager;
class ImageToolProvider;
class ImageRecipeRunner;
}  // namespace pellix::imagetools

namespace pellix::app {

// The image tools' networks as the root builds them once.
struct ImageToolServices {
    // The loaded networks, built and run on one thread.
    std::shared_ptr<imagetools::LoadedToolModelCache> cache;
    // The weight files, fetched from the hub address setting.
    std::shared_ptr<imagetools::LocalToolModelManager> models;
    // The companion characters' files, for the character picker.
    std::shared_ptr<imagetools::CompanionCharacterManager> characters;
    // The tools that run over those: background removal, colourise, deblur, remove object, upscale,
    // restore faces.
    std::vector<std::shared_ptr<imagetools::ImageToolProvider>> tools;
    // The built-in recipes run over those tools, fetching missing weights through `models`.
    std::shared_ptr<imagetools::ImageRecipeRunner> recipes;
};

}  // namespace pellix::app
