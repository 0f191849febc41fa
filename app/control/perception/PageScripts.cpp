/*
 * Supplies the JavaScript function bodies that measure a page's elements, its size and its scroll
 * position, and builds the selector lists that pick out its interactive elements. The two box
 * programs are string literals joined at compile time from the same three macro pieces plus one
 * return statement, so their records cannot drift apart. The pieces stand before that return
 * because it runs them at once. A selector list travels separately, as the argument elementBoxes
 * reads, and is not pasted into a program.
 */
#include "app/control/perception/PageScripts.h"

#include <array>

namespace kv::app::pagescripts {

namespace {

// Rows may overlap: a link with an href matches both "a" and "[href]", yet querySelectorAll lists
// it once, in document order, so row order does not affect the result. Keep the array size equal
// to the number of rows; a larger size leaves empty entries, and an empty selector between commas
// makes the whole list invalid.
constexpr std::array<std::string_view, 17> selectorRows{
    "a",
    "button",
    "input",
    "select",
    "textarea",
    "[onclick]",
    R"([role="button"])",
    "[href]",
    R"([class*="button"])",
    R"([class*="btn"])",
    R"([class*="click"])",
    R"([class*="link"])",
    R"([style*="cursor: pointer"])",
    R"([class*="-link-"])",
    "label[for*='choice']",
    R"([type="submit"])",
    ".cursor-pointer",
};

constexpr std::string_view selectorSeparator = ", ";

// Adds the suffix to each row, since a comma ends a selector and a suffix placed after the whole
// list would narrow only the last row. No blank goes in between: "a[aria-hidden="true"]" tests the
// link itself, while a blank would test its descendants.
std::string joinedSelectors(std::string_view suffix) {
    std::string joined;
    for (std::size_t i = 0; i < selectorRows.size(); ++i) {
        // The separator goes only between rows, because a leading or trailing comma would make
        // querySelectorAll throw.
        if (i > 0)
            joined += selectorSeparator;
        joined += selectorRows[i];
        joined += suffix;
    }
    return joined;
}

// The DOM functions the box programs read with, taken from this world's own prototypes and called
// on the node: a page cannot reach them from its world, and a form or the document whose named
// children shadow a member ("<input name=id>") does not change what they read.
#define KV_OWN_DOM_FUNCTIONS                                                                                 \
    "const own = (proto, name) => {\n"                                                                       \
    "  const found = Object.getOwnPropertyDescriptor(proto, name);\n"                                        \
    "  const read = found.get || found.value;\n"                                                             \
    "  return (self, ...rest) => Reflect.apply(read, self, rest);\n"                                         \
    "};\n"                                                                                                   \
    "const dom = {\n"                                                                                        \
    "  rect: own(Element.prototype, 'getBoundingClientRect'), id: own(Element.prototype, 'id'),\n"           \
    "  previous: own(Element.prototype, 'previousElementSibling'), name: own(Node.prototype, 'nodeName'),\n" \
    "  parent: own(Node.prototype, 'parentNode'), type: own(Node.prototype, 'nodeType'),\n"                  \
    "  selectAll: own(Document.prototype, 'querySelectorAll'),\n"                                            \
    "};\n"

// The CSS path of an element: tag names from the nearest ancestor with an id (that step included,
// its id escaped) or from the document element, with :nth-of-type where a same-tag sibling comes
// first. Shared by the two box programs.
#define KV_CSS_PATH_FUNCTION                                                                                 \
    "const cssPath = (element) => {\n"                                                                       \
    "  const path = [];\n"                                                                                   \
    "  let node = element;\n"                                                                                \
    "  while (node && dom.type(node) === Node.ELEMENT_NODE) {\n"                                             \
    "    let step = dom.name(node).toLowerCase();\n"                                                         \
    "    const id = dom.id(node);\n"                                                                         \
    "    if (id) {\n"                                                                                        \
    "      path.unshift(step + '#' + CSS.escape(id));\n"                                                     \
    "      break;\n"                                                                                         \
    "    }\n"                                                                                                \
    "    let index = 1;\n"                                                                                   \
    "    for (let sibling = dom.previous(node); sibling; sibling = dom.previous(sibling))\n"                 \
    "      if (dom.name(sibling).toLowerCase() === step) index++;\n"                                         \
    "    if (index !== 1) step += ':nth-of-type(' + index + ')';\n"                                          \
    "    path.unshift(step);\n"                                                                              \
    "    node = dom.parent(node);\n"                                                                         \
    "  }\n"                                                                                                  \
    "  return path.join(' > ');\n"                                                                           \
    "};\n"

// getBoundingClientRect measures from the visible area, so the scroll offset is added to get a
// place that scrolling does not change: an element shown at top 120 on a page scrolled by 500 gets
// y 620.
#define KV_BOX_RECORD_FUNCTION                                                                               \
    "const boxRecord = (element) => {\n"                                                                     \
    "  const rect = dom.rect(element);\n"                                                                    \
    "  return { x: rect.left + window.scrollX, y: rect.top + window.scrollY,\n"                              \
    "           width: rect.width, height: rect.height, selector: cssPath(element) };\n"                     \
    "};\n"

} // namespace

const std::string& interactiveElementSelectors() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the initialisation is thread-safe.
    static const std::string selectors = joinedSelectors("");
    return selectors;
}

std::string combinedSelector(bool onlyAriaHidden) {
    return joinedSelectors(onlyAriaHidden ? ariaHiddenAttributeSelector : std::string_view{});
}

// The description comes from attributes alone, in the order of names, not from the element's
// visible text. Absent and empty attributes are filtered out: type "submit", title "Send" and no
// others give "submit Send". An element with none still returns a row, with an empty description.
const std::string_view elementDescriptions =
    "const names = ['type', 'text', 'name', 'title', 'value', 'aria-label', 'aria-controls', 'rel'];\n"
    "return Array.from(document.getElementsByTagName('*'), (element) => {\n"
    "  const rect = element.getBoundingClientRect();\n"
    "  const text = names.map((name) => element.getAttribute(name)).filter((value) => value).join(' "
    "').trim();\n"
    "  return [text, rect.left, rect.top, rect.width, rect.height];\n"
    "});\n";

// Nothing is filtered here, so the seven positions stay fixed and a reader can index them even
// when an attribute is null.
const std::string_view simpleElements =
    "return Array.from(document.getElementsByTagName('*'), (element) => {\n"
    "  const rect = element.getBoundingClientRect();\n"
    "  return [element.getAttribute('id'), element.getAttribute('class'), "
    "element.getAttribute('aria-label'),\n"
    "          rect.left, rect.top, rect.width, rect.height];\n"
    "});\n";

const std::string_view ariaHiddenElements = KV_OWN_DOM_FUNCTIONS KV_CSS_PATH_FUNCTION KV_BOX_RECORD_FUNCTION
    "return Array.from(dom.selectAll(document, '[aria-hidden=\"true\"]'), boxRecord);\n";

// selector is declared nowhere in the text: it is the named argument of the call, and without it
// the program throws, as it does for an invalid selector.
const std::string_view elementBoxes = KV_OWN_DOM_FUNCTIONS KV_CSS_PATH_FUNCTION KV_BOX_RECORD_FUNCTION
    "return Array.from(dom.selectAll(document, selector), boxRecord);\n";

// Needs a document with a body; where document.body is null the program throws instead of
// returning a size.
const std::string_view pageScrollSize = "return [document.body.scrollWidth, document.body.scrollHeight];\n";

// Subtracting this pair from a box record's x and y gives its place in the visible area, as in 620
// - 500 = 120.
const std::string_view pageScrollOffset = "return [window.scrollX, window.scrollY];\n";

} // namespace kv::app::pagescripts
