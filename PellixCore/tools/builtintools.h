#pragma once

#include "tools/builtincalendartools.h"
#include "tools/builtinclipboardtools.h"
#include "tools/builtinfiletools.h"
#include "tools/builtintimertool.h"
#include "tools/builtinweathertool.h"

#include "mcp/websearchmcp.h"
#include "tools/toolregistry.h"

#include <QByteArray>

namespace pellix::js {
class JSSandbox;
}

namespace pellix::tools {

// On-device image generation, which lives in its own area.
class ImageGenerating {
public:
    virtual ~ImageGenerating() = default;
    struct Image {
        QByteArray png;
        bool isPlaceholder = false;  // drawn procedurally, not by a diffusion model
    };
    virtual bool hasDownloadedModels() const = 0;
    // Throws when not even the placeholder could be made.
    virtual QCoro::Task<Image> generate(QString prompt, int width, int height, std::stop_token stop) = 0;
};

}  // namespace pellix::tools

namespace pellix::tools::BuiltInTools {

// Adds this build's built-in tools to the registry, in their offering order.
struct Options {
    BuiltInFileTools files;
    // The desktop's notifications when unset.
    std::shared_ptr<NotificationScheduler> notifications;
    // Offered only when given.
    std::shared_ptr<BuiltInWeatherTool> weather;
    // The pair a "web_search" server offers; routed only when given.
    std::shared_ptr<mcp::WebSearchMCP> webSearch;
    // Calendars, reminders and contacts; offered only when given.
    std::shared_ptr<BuiltInPersonalDataTools> personalData;
    // The application's clipboard when unset.
    std::shared_ptr<Clipboard> clipboard;
    // Offered only when given.
    std::shared_ptr<ImageGenerating> imageGenerator;
    // Where scripts run; a sandbox of its own when unset.
    std::shared_ptr<js::JSSandbox> javascript;
};
void install(ToolRegistry &registry, Options options = {});

// Sizes outside 64...2048 are brought inside; missing ones are 512.
inline int clampedImageSide(qint64 side) { return int(std::clamp<qint64>(side, 64, 2048)); }

}  // namespace pellix::tools::BuiltInTools
