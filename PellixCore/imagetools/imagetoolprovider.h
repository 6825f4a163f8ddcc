#pragma once

#include "imagetools/toolmodelcatalog.h"

#include <QImage>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>
#include <stop_token>

namespace pellix::imagetools {

// One image tool: a picture in, a new picture out. Failures are ImageToolError (or the error of
// the library that failed).
class ImageToolProvider {
public:
    virtual ~ImageToolProvider() = default;
    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual QString iconName() const = 0;
    // The variants this tool can run, in catalogue order.
    virtual QList<ToolModelVariant> availableVariants() const = 0;
    // The mask (grey, white selected) is read only by the tools that need one.
    virtual QCoro::Task<QImage> process(QImage image, QString variantId, std::optional<QImage> mask) = 0;
    // The same with a stop: a tool that makes several network passes throws ImageToolCancelled
    // between them once the stop is requested. A tool of one pass ignores it.
    virtual QCoro::Task<QImage> processStoppable(QImage image, QString variantId, std::optional<QImage> mask, std::stop_token) {
        return process(std::move(image), std::move(variantId), std::move(mask));
    }
};

// A tool run or recipe stopped by its caller.
class ImageToolCancelled : public std::runtime_error {
public:
    ImageToolCancelled() : std::runtime_error("The image tool was cancelled.") {}
};

}  // namespace pellix::imagetools
