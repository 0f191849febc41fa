/*
 * Encodes a small known image, decodes it with decodePictureData and compares the pixels; data
 * that is no picture must give no image.
 */
#include "app/devtools/testing/PanelSensors.h"

#include "app/control/perception/PagePerception.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

platform::Image stripes() {
    // An odd width, so that a row stride with padding would show.
    platform::Image image(7, 3, {255, 0, 0, 255});
    // Blue columns at x = 0, 2, 4 and 6 over red leave red at 1, 3 and 5, so a row shifted by
    // padding would not compare equal.
    for (int x = 0; x < 7; x += 2)
        image.copyFrom(platform::Image(1, 3, {0, 0, 255, 255}), x, 0);
    return image;
}

TEST(PanelSensors, PictureDataDecodesPerFormat) {
    const platform::Image image = stripes();
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> data;
        bool decodes;
    };
    const Case cases[] = {
        {"page screenshot as TIFF", tiffRepresentation(image), true},
        {"PNG", image.encodePng().value(), true},
        {"not a picture", std::vector<uint8_t>{'n', 'o', 'p', 'e'}, false},
        {"empty", std::vector<uint8_t>{}, false},
    };
    for (const Case& c : cases) {
        // An encoder that gave nothing fails here, before its data is used.
        ASSERT_TRUE(c.data) << c.name;
        auto decoded = decodePictureData(*c.data);
        ASSERT_EQ(decoded.has_value(), c.decodes) << c.name;
        if (decoded)
            EXPECT_EQ(*decoded, image) << c.name;
    }
}

} // namespace
} // namespace kv::app
