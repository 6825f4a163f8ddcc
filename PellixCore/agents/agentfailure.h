#pragma once

#include <QString>

#include <exception>

namespace pellix::agents {

// The sentence a failed model call or gate leaves for the user.
QString failureDescription(const std::exception_ptr &error);

}  // namespace pellix::agents
