#pragma once

#include <string>
#include <string_view>

namespace chat {

// A prefix ("m_", "c_", "cat_") followed by a random version-4 UUID as 32
// lower-case hexadecimal digits.
std::string new_id(std::string_view prefix);

}  // namespace chat
