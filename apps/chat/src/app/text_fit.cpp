/*
 * Shortens text to a width with a trailing ellipsis, and adjusts colours until they read against a
 * background. character_ends supplies whole-character cut points for fit_ellipsis's bisection.
 * mix_srgb8 supplies contrast_fix's candidate colours, stepping toward black or white.
 */
#include "apps/chat/src/app/text_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace chat::app {

namespace {

// Byte offsets at which each UTF-8 character of `value` ends.
std::vector<size_t> character_ends(std::string_view value) {
    std::vector<size_t> ends;
    for (size_t i = 0; i < value.size();) {
        unsigned char lead = static_cast<unsigned char>(value[i]);
        // The lead byte gives the sequence length, and any other byte counts as one. A truncated
        // sequence is clamped to the text's end, so for non-empty text the last offset is
        // value.size().
        size_t len = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xe  ? 3
                     : (lead >> 3) == 0x1e ? 4
                                           : 1;
        i = std::min(value.size(), i + len);
        ends.push_back(i);
    }
    return ends;
}

uint8_t to8(float channel) {
    return static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

std::string fit_ellipsis(kivo_ui::TextRenderer& text, std::string_view value, double size, int weight,
                         double max_width) {
    if (max_width <= 0) return {};
    if (text.measure_weighted(value, size, weight).width <= max_width) return std::string(value);
    // Widths grow with the prefix, so the longest fitting prefix is found by
    // bisection instead of measuring every one.
    std::vector<size_t> ends = character_ends(value);
    size_t lo = 0;
    size_t hi = ends.size();  // prefixes of ends[k-1] bytes, k characters
    auto fits = [&](size_t count) {
        // fits(k) measures the first k characters plus "…". During the search lo always fits and
        // hi is treated as too wide; hi starts at all characters.
        std::string candidate(value.substr(0, count == 0 ? 0 : ends[count - 1]));
        candidate += "…";
        return text.measure_weighted(candidate, size, weight).width <= max_width;
    };
    // Even when "…" alone is too wide, it is returned rather than the empty text.
    if (!fits(0)) return "…";
    // For 10 characters the first probe is 5; if it fits, lo becomes 5 and the next probe is 7,
    // and so on until hi is lo + 1, about four measurements.
    while (lo + 1 < hi) {
        size_t mid = (lo + hi) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid;
    }
    std::string out(value.substr(0, lo == 0 ? 0 : ends[lo - 1]));
    out += "…";
    return out;
}

kivo_ui::Color mix_srgb8(kivo_ui::Color from, kivo_ui::Color to, double t) {
    auto channel = [t](float a, float b) {
        // Both channels are rounded to 8 bits and the mix is rounded again, so results land on the
        // 0..255 grid: 0 toward 255 at 0.5 is 127.5, which becomes 128.
        double v = to8(a) + (double(to8(b)) - double(to8(a))) * t;
        return static_cast<float>(std::lround(v) / 255.0);
    };
    return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), from.a};
}

kivo_ui::Color contrast_fix(kivo_ui::Color colour, kivo_ui::Color background, double ratio) {
    using kivo_ui::color::contrast_ratio;
    if (contrast_ratio(colour, background) >= ratio) return colour;
    const kivo_ui::Color black{0, 0, 0, colour.a};
    const kivo_ui::Color white{1, 1, 1, colour.a};
    // The first pole is the one that raises contrast on this background; the second is tried only
    // if all 24 steps toward the first fall short.
    bool light_background = kivo_ui::color::relative_luminance(background) >= 0.5;
    kivo_ui::Color poles[2] = {light_background ? black : white, light_background ? white : black};
    kivo_ui::Color best = colour;
    double best_ratio = contrast_ratio(colour, background);
    for (kivo_ui::Color pole : poles) {
        for (int i = 1; i <= 24; ++i) {
            kivo_ui::Color mixed = mix_srgb8(colour, pole, i / 24.0);
            double r = contrast_ratio(mixed, background);
            if (r >= ratio) return mixed;
            if (r > best_ratio) {
                best_ratio = r;
                best = mixed;
            }
        }
    }
    return best;
}

}  // namespace chat::app
