#pragma once
// The page as text for the agents: compact, HTML-like renderings of the accessibility tree below a
// tab's web-view element, with the numbered element boxes that go with them.
//
// Tags come from role descriptions ("group" div, "link" a, "text" p, "heading" h, anything else
// with its blanks removed: "text field" textfield). Interactive elements get numbers in pre-order
// from the caller's counter: those with a press, increment or decrement action and some text, text
// entries (tag input or textfield) and the roles of form controls: AXTextArea, AXTextField,
// AXComboBox, AXPopUpButton (a select), AXCheckBox and AXRadioButton. Attribute
// values are written verbatim between double quotes, as the agents' prompts expect.
//
// Each walk reads the whole subtree in one bulk read first, action names and link targets included,
// and then works from memory: no element costs a call of its own. The value of a password field
// reads as absent everywhere. The walks block on accessibility reads: never call them on the main
// thread.

#include "agent/element/UIElement.h"
#include "app/control/BrowserBoundingBox.h"
#include "platform/core/Geometry.h"

#include <map>
#include <optional>
#include <string>

namespace kv::app {

using BoxMap = std::map<long long, BrowserBoundingBox>;

// The numbering state of a walk, owned by the caller and carried through one or more walks.
struct AccessibilityNumbering {
    long long counter = 0;      // the next number to give
    BoxMap idToBoundingBox;     // numbered boxes by number (a later one with the same number replaces)
    std::string focusedElement; // overwritten by every focused element met; the last one wins
};

// The text with numbered interactive elements. Boxes are red and carry the frame relative to
// `origin` (the web view's screen frame) when both are known, and the page's selector "#id" of an
// element with a plain DOM id (what matches them to the page's own boxes). A childless element whose centre
// lies outside `visible` is left out of the text but keeps its number and box.
std::string accessibilityTreeToHTML(const agent::UIElement& element, AccessibilityNumbering& numbering,
                                    const std::optional<platform::Rect>& visible,
                                    const std::optional<platform::Rect>& origin);

// The same numbering without text: green boxes without web-view coordinates. A text entry numbered
// only for its tag takes a number but gets no box. Every element is visited. This walk reads the
// tree's facts in bulk and then, in a second read, the action lists and frames of only the elements
// that may take a number (those with some text, text entries and the roles above).
void collectAccessibilityBoxes(const agent::UIElement& element, AccessibilityNumbering& numbering);

// A plainer text without numbers, with link targets ("href") and, when asked, the frames of
// elements that have a description. With a clip only children whose frame is known and meets the
// clip are descended into (numbering is unaffected: this walk numbers nothing).
enum class FrameAttributes { omit, include };
std::string elementTreeToXML(const agent::UIElement& element, const std::optional<platform::Rect>& clip,
                             FrameAttributes frames = FrameAttributes::omit);

// A point of the element inside `rect` that a click can aim at: the centre of its frame when that
// lies inside, else the centre of the sibling (then of an ancestor's sibling, and so on) that lies
// inside, spans the centre's x and is nearest to it vertically. Nothing without a frame.
std::optional<platform::Point> visiblePoint(const agent::UIElement& element, const platform::Rect& rect);

// The element's link target (its AXURL) as an absolute address; nothing when absent or not a URL.
std::optional<std::string> linkURL(const agent::UIElement& element);

} // namespace kv::app
