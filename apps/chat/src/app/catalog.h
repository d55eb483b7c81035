#pragma once

// The program's user-facing strings for the locale "en-US", carried in the
// binary as plain text: "# comment" lines, blank lines between groups and
// one "key = text" entry per line.

#include <string>
#include <string_view>

#include "platform/ui/catalog.h"

namespace chat::app {

std::string_view catalog_source();
const kivo_ui::EmbeddedCatalog& catalog();

// The text of `key`, or the key itself when the catalog lacks it.
std::string t(std::string_view key);

}  // namespace chat::app
