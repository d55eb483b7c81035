#pragma once

// Small text helpers shared by the records' producers: the document's
// writers and search catalog, the action builders and the composer.

#include <cstdint>
#include <string>
#include <string_view>

namespace chat {

// Whole seconds since the Unix epoch, or `fallback` when the clock reads
// before it.
std::int64_t now_seconds_or(std::int64_t fallback);

// `text` without leading and trailing white space (Unicode white space).
std::string trim_text(std::string_view text);

// The first `count` characters (code points) of UTF-8 `text`, or all of it.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace chat
