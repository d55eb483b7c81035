#pragma once

// The links a message's text carries, found for drawing them as links and
// opening them on a click. The text itself is never changed.

#include <cstddef>
#include <string_view>
#include <vector>

namespace chat {

// Bytes [begin, end) of one link in the text.
struct LinkSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const LinkSpan&) const = default;
};

// Every http://, https:// and mailto: link in `text`, in order: from the
// scheme (at the start or after a character that is not a letter or digit)
// to the next white space, less trailing punctuation that ends a sentence
// and a closing bracket that has no opening one in the link. A scheme with
// nothing after it is not a link. Linear in the text's length.
std::vector<LinkSpan> find_links(std::string_view text);

}  // namespace chat
