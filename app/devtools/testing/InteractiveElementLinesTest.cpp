/*
 * Checks the printed page content from HTML to final text. The real extractor runs on each page,
 * so the expected strings fix its order and selectors as well as the line format.
 */
#include "app/devtools/testing/InteractiveElementLines.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

std::string printed(const char* html) {
    HTMLContentExtractor extractor{html};
    return currentPageContent(extractor.extractInteractiveElements());
}

// The edge cases matter most: a page without interactive elements keeps the title with its
// trailing space, and an empty text leaves two spaces between "text:" and "selector:".
TEST(InteractiveElementLines, PagesAsPrinted) {
    struct Case {
        const char* name;
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"three links, numbered from 0 in document order",
         "<body><a id='a' href='/1'>One</a><a id='b' href='/2'>Two</a><a id='c' href='/3'>Three</a></body>",
         "current page content: id: 0 text: One selector: #a\n"
         "id: 1 text: Two selector: #b\n"
         "id: 2 text: Three selector: #c"},
        {"nothing to act on prints the title alone", "<body><p>Just text</p></body>",
         "current page content: "},
        {"element without text keeps both labels", "<body><button id='go'></button></body>",
         "current page content: id: 0 text:  selector: #go"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(c.html), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
