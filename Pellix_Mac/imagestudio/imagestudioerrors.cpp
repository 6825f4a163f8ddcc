/*
 * Chooses by the exception's dynamic type, so catch by reference; a copied std::exception would
 * lose its message.
 */
#include "Pellix_Mac/imagestudio/imagestudioerrors.h"

#include "imagetools/imagetoolerror.h"

namespace pellix::imagestudio {

QString errorDescription(const std::exception &error) {
    if (const auto *tool = dynamic_cast<const imagetools::ImageToolError *>(&error)) return tool->errorDescription();
    return QString::fromUtf8(error.what());
}

}  // namespace pellix::imagestudio
