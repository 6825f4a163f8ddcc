#pragma once

#include <cstdint>
#include <string>

namespace pellix::js {

// Captures console output up to maxOutput characters and defines the reply's serialiser.
std::string consolePrelude(std::int64_t maxOutput);
// Defines the step tick, instruments code built at run time and caps long string built-ins.
std::string guardPrelude(std::int64_t maxSteps);

}  // namespace pellix::js
