/*
 * Covers the parts of image loading that need neither a network nor a widget: the address filter,
 * the decoder's limits and the shared cache's eviction order. Each test calls its function or
 * cache directly and compares the result or the error it reports.
 */
#include "app/ui/RemoteImageView.h"
#include "app/ui/ImageCache.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(RemoteImageViewTest, OnlyHttpAndHttpsAddressesWithAHostAreFetched) {
    struct Case {
        const char* url;
        bool fetchable;
    };
    const Case cases[] = {
        {"https://example.test/favicon.ico", true},
        {"HTTP://example.test", true},
        {"http://user@example.test:8080/a.png", true},
        {"file:///etc/passwd", false},
        {"data:image/png;base64,AAAA", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/a.png", false},
        {"https://", false},
        {"https:///path", false},
        {"https://:443/x", false},
        {"example.test/a.png", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isFetchableImageUrl(c.url), c.fetchable) << c.url;
}

TEST(RemoteImageViewTest, DecodingRefusesOversizedAndBrokenImages) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"></svg>)";
    auto small = decodeImage(svg);
    // Stops the test here on failure, since small->get() below needs a decoded image.
    ASSERT_TRUE(small) << static_cast<int>(small.error());
    EXPECT_EQ(gdk_pixbuf_get_width(small->get()), 20);

    EXPECT_EQ(decodeImage(svg, {.maxBytes = 10}).error(), ImageLoadError::tooLarge);
    // The width of 20 exceeds 15, so the image is refused although its height of 10 would fit.
    EXPECT_EQ(decodeImage(svg, {.maxSide = 15}).error(), ImageLoadError::tooLarge);
    EXPECT_EQ(decodeImage("not an image at all").error(), ImageLoadError::undecodable);
    EXPECT_EQ(decodeImage("").error(), ImageLoadError::undecodable);
}

TEST(RemoteImageViewTest, TheCacheDropsTheLeastRecentlyUsedEntry) {
    ImageCache<int> cache(2);
    cache.insert("a", 1);
    cache.insert("b", 2);
    // This lookup reorders the entries: b becomes the oldest, so inserting c into the full cache
    // of 2 drops b.
    EXPECT_EQ(cache.find("a"), 1); // a is now the most recent
    cache.insert("c", 3);
    EXPECT_EQ(cache.find("b"), std::nullopt);
    EXPECT_EQ(cache.find("a"), 1);
    EXPECT_EQ(cache.find("c"), 3);
    // Inserting a key already held replaces its value, and the size stays at 2.
    cache.insert("a", 10);
    EXPECT_EQ(cache.find("a"), 10);
    EXPECT_EQ(cache.size(), 2u);
}

} // namespace
} // namespace kv::app
