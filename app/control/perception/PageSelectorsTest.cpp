#include "app/control/perception/PageSelectors.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

BrowserBoundingBox pageBox(platform::Rect frame, std::string selector) {
    return BrowserBoundingBox(ElementType::HTML, frame, selector, BoxColor::greenColor(), std::nullopt,
                              {std::move(selector)});
}

// The element's box collects the selectors of the page boxes it holds; the smallest page box
// holding the element gives its own; a page box elsewhere gives nothing.
TEST(PageSelectorsTest, SelectorsOfThePageBoxesMatchingTheElement) {
    struct Case {
        const char* name;
        platform::Rect element;
        std::vector<std::string> selectors;
    };
    const std::vector<BrowserBoundingBox> page = {
        pageBox({10, 10, 100, 40}, "#save"),
        pageBox({12, 12, 20, 20}, "#save > svg"),
        pageBox({300, 300, 50, 20}, "#far"),
    };
    const Case cases[] = {
        {"the element as large as the button", {10, 10, 100, 40}, {"#save"}},
        {"the element holding the icon", {11, 11, 24, 24}, {"#save > svg"}},
        {"the element inside the button's icon", {14, 14, 10, 10}, {"#save > svg"}},
        {"nothing on the page there", {600, 600, 30, 30}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectorsMatching(c.element, page), c.selectors);
    }
}

} // namespace
} // namespace kv::app
