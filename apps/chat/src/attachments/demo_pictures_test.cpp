/*
 * Renders both demo pictures and checks their size and pixel count. It also checks that each is
 * opaque, dark in the corner and made of many colours.
 */
#include "apps/chat/src/attachments/demo_pictures.h"

#include <gtest/gtest.h>

#include <set>

namespace chat::attachments {
namespace {

// Brightness from 0 to 255 using Rec. 709 weights on the red, green and blue bytes; alpha is
// ignored.
double luminance(std::uint32_t argb) {
    return 0.2126 * ((argb >> 16) & 0xff) + 0.7152 * ((argb >> 8) & 0xff) + 0.0722 * (argb & 0xff);
}

TEST(DemoPictures, DrawnAtTheirSizesAndNotBlank) {
    struct Case {
        const char* reference;
        int width;
        int height;
    };
    for (const Case& c :
         {Case{"kivo-demo://call-grid", 640, 360}, Case{"kivo-demo://shared-shot", 620, 400}}) {
        SCOPED_TRACE(c.reference);
        auto image = demo_picture(c.reference);
        ASSERT_TRUE(image.has_value()) << image.error().message;
        ASSERT_EQ(image->width, c.width);
        ASSERT_EQ(image->height, c.height);
        ASSERT_EQ(image->pixels.size(), std::size_t(c.width) * c.height);
        // Opaque, dark in the corner (a dark background), and a real picture: many colours.
        EXPECT_EQ(image->pixels[0] >> 24, 0xffu);
        // Pixel (2, 2), just inside the top-left corner, must be dark.
        EXPECT_LT(luminance(image->pixels[2 * c.width + 2]), 90);
        std::set<std::uint32_t> colours;
        // Samples every 7th pixel in each direction; more than 40 distinct values rules out a flat
        // fill.
        for (int y = 0; y < c.height; y += 7) {
            for (int x = 0; x < c.width; x += 7) colours.insert(image->pixels[std::size_t(y) * c.width + x]);
        }
        EXPECT_GT(colours.size(), 40u);
    }
}

}  // namespace
}  // namespace chat::attachments
