#pragma once

// Plain geometry in pixels of the drawing surface. The toolkit draws in
// physical pixels; views multiply their logical sizes by the theme's
// interface scale where they want them to grow with it.

#include <algorithm>

namespace kivo_ui {

struct Point {
    double x = 0;
    double y = 0;

    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect from_ltrb(double l, double t, double r, double b) { return {l, t, r - l, b - t}; }

    double left() const { return x; }
    double top() const { return y; }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    Point origin() const { return {x, y}; }
    Point center() const { return {x + width / 2, y + height / 2}; }
    Size size() const { return {width, height}; }
    bool empty() const { return width <= 0 || height <= 0; }

    // Half-open on the right and bottom edges, so neighbouring rectangles
    // never both claim a point.
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }

    Rect intersect(const Rect& o) const {
        double l = std::max(left(), o.left());
        double t = std::max(top(), o.top());
        double r = std::min(right(), o.right());
        double b = std::min(bottom(), o.bottom());
        if (r <= l || b <= t) return {l, t, 0, 0};
        return from_ltrb(l, t, r, b);
    }
    Rect inset(double dx, double dy) const {
        return {x + dx, y + dy, std::max(0.0, width - 2 * dx), std::max(0.0, height - 2 * dy)};
    }
    Rect inset(double d) const { return inset(d, d); }
    Rect translated(double dx, double dy) const { return {x + dx, y + dy, width, height}; }

    bool operator==(const Rect&) const = default;
};

}  // namespace kivo_ui
