#pragma once

#include <string>
#include <string_view>

namespace pellix::js {

// Conversions at the edge of the engine, which counts in UTF-16 units. Broken sequences and
// lone surrogates become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
bool isValidUtf8(std::string_view text);

}  // namespace pellix::js
