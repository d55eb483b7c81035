#pragma once

#include <string_view>

#include "platform/crdt/document.h"

namespace kivo_persist {

// Makes the text object equal to `new_content` by one splice of the part
// between the common prefix and the common suffix (in Unicode scalar values),
// so concurrent edits elsewhere in the text survive. Does nothing when the
// content is already equal, or when `text` is not a text object.
void splice_text_diffed(crdt::Document& doc, const crdt::ObjId& text, std::string_view new_content);

}  // namespace kivo_persist
