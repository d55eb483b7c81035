#pragma once

// Message text with styled byte ranges (mentions, bold, code, links), shaped
// once into a Pango layout and drawn as often as needed.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/color.h"
#include "platform/ui/text_renderer.h"

namespace kivo_ui {

enum class RichStyle { Bold, Italic, Code, Mention, Link, Strike, Muted };

// A styled range of the text in bytes. Ranges outside the text are clipped
// and ends inside a UTF-8 sequence are moved to the next character boundary.
struct RichSpan {
    size_t start = 0;
    size_t length = 0;
    RichStyle style = RichStyle::Bold;
    bool operator==(const RichSpan&) const = default;
};

struct RichColors {
    Color mention_text;
    Color mention_fill;  // may be translucent
    Color link;
    Color code_fill;
    Color muted;
};

class RichTextLayout {
public:
    RichTextLayout() = default;

    static RichTextLayout shape(TextRenderer& renderer, std::string_view text,
                                std::span<const RichSpan> spans, double size,
                                std::optional<double> wrap_width, const RichColors& colors);

    double width() const { return m_size.width; }
    double height() const { return m_size.height; }
    PangoLayout* pango() const { return m_layout.get(); }

private:
    LayoutRef m_layout;
    TextSize m_size;
};

namespace format {
// A byte count for people: "512 B", "1.5 KB", "12.0 MB", "3.2 GB" (1 KB = 1024 B).
std::string bytes(uint64_t count);
}  // namespace format

}  // namespace kivo_ui
