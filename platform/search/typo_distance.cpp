#include "platform/search/typo_distance.h"

#include <algorithm>
#include <vector>

namespace kivo_search {

std::size_t typos_allowed(std::size_t length) {
    if (length >= 8) return 2;
    if (length >= 4) return 1;
    return 0;
}

std::size_t typo_distance(std::u32string_view a, std::u32string_view b, std::size_t limit) {
    auto const far = limit + 1;
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return far;
    // Edit distance with swaps of neighbours (the restricted form: a
    // swapped pair is not edited again), over three rows, giving up once a
    // whole row is past the limit.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        std::size_t row_best = current[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t const cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, before[j - 2] + 1);
            current[j] = d;
            row_best = std::min(row_best, d);
        }
        if (row_best > limit) return far;
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return std::min(previous[b.size()], far);
}

}  // namespace kivo_search
