#pragma once

#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolprovider.h"

#include <QString>

#include <functional>

namespace pellix::test {

// What the user would read of the call's failure: the tool error's sentence, "<cancelled>" for a
// stop, "<no error>" when it returned.
inline QString toolErrorOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const imagetools::ImageToolError &e) {
        return e.errorDescription();
    } catch (const imagetools::ImageToolCancelled &) {
        return QStringLiteral("<cancelled>");
    }
    return QStringLiteral("<no error>");
}

}  // namespace pellix::test
