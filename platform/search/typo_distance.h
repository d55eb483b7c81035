#pragma once

// How many typing slips separate two words: a letter left out, added or
// replaced, or two neighbours swapped (the most common slip) each count one.

#include <cstddef>
#include <string_view>

namespace kivo_search {

// The distance when it is at most `limit`, else limit + 1. Costs
// O(length * limit).
std::size_t typo_distance(std::u32string_view a, std::u32string_view b, std::size_t limit);

// How many slips a query word of `length` code points may hold and still
// match: none below 4 letters, one from 4, two from 8.
std::size_t typos_allowed(std::size_t length);

}  // namespace kivo_search
