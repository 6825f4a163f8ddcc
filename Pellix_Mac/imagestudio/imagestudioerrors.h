#pragma once

#include <QString>

#include <exception>

namespace pellix::imagestudio {

// What a failed tool, recipe or file operation shows: the tools' own sentence, else the
// library's message.
QString errorDescription(const std::exception &error);

}  // namespace pellix::imagestudio
