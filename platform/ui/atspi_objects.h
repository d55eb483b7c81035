#pragma once

// The ATK object types behind the tree's nodes: every node answers the
// Accessible, Component and Action interfaces; a node with text (the text
// fields) also answers Text and EditableText. Each object names its node by
// key and asks the model for it on every call, so an object never holds
// data of its own that could go stale.

#include <atk/atk.h>

#include <string>

#include "platform/ui/accessibility.h"

namespace kivo_ui {

class AtspiModel;

// A new object (one reference, the caller's) for the node under `key`;
// the empty key is the application object.
AtkObject* new_atspi_object(AtspiModel& model, const std::string& key, bool with_text, AtkRole role);

AtkRole atk_role_of(AccessRole role);

// Character offsets (what AT-SPI counts) to byte offsets of UTF-8 text (what
// the toolkit counts) and back, clamped to the text.
size_t byte_offset(const std::string& text, long chars);
long char_offset(const std::string& text, size_t bytes);

}  // namespace kivo_ui
