#include "platform/persist/splice_text.h"

#include <string>

namespace kivo_persist {

namespace {

// Byte length of the UTF-8 sequence starting with `lead`.
std::size_t seq_len(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

bool is_cont(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if (!is_cont(c)) ++n;
    return n;
}

}  // namespace

void splice_text_diffed(crdt::Document& doc, const crdt::ObjId& text, std::string_view new_content) {
    auto old = doc.text(text);
    if (!old) return;
    std::string_view a = *old;
    std::string_view b = new_content;
    if (a == b) return;

    // Common prefix, whole characters only.
    std::size_t pre = 0;
    while (pre < a.size() && pre < b.size()) {
        std::size_t n = seq_len(static_cast<unsigned char>(a[pre]));
        if (a.substr(pre, n) != b.substr(pre, n)) break;
        pre += n;
    }
    // Common suffix that does not overlap the prefix, whole characters only.
    std::size_t suf = 0;
    while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf])
        ++suf;
    while (suf > 0 && is_cont(a[a.size() - suf])) --suf;

    std::size_t pos = count_chars(a.substr(0, pre));
    std::size_t del = count_chars(a.substr(pre, a.size() - pre - suf));
    // Invalid UTF-8 in new_content is refused by the engine; nothing changes.
    (void)doc.splice_text(text, pos, del, b.substr(pre, b.size() - pre - suf));
}

}  // namespace kivo_persist
