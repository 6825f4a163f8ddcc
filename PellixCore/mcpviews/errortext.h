#pragma once

#include "async/exceptions.h"

#include <QString>

#include <exception>

namespace pellix::mcpviews {

// A failure's own words for a screen, or a plain sentence for an error without any.
inline QString errorText(const std::exception_ptr &error) {
    const auto what = async::exceptionMessage(error);
    return what ? QString::fromStdString(*what) : QStringLiteral("Something went wrong.");
}

}  // namespace pellix::mcpviews
