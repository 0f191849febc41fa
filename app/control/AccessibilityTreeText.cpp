#include "app/control/AccessibilityTreeText.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/element/TreeWalk.h"
#include "app/control/TreeReading.h"
#include "platform/accessibility/ActionNamesAttribute.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>
#include <string_view>
#include <unordered_set>

namespace kv::app {

namespace {

using agent::Attribute;
using agent::UIElement;
using platform::Rect;

std::string tagOf(const UIElement& element) {
    const std::string roleDescription = element.roleDescription().value_or("div");
    if (roleDescription == "group")
        return "div";
    if (roleDescription == "link")
        return "a";
    if (roleDescription == "text")
        return "p";
    if (roleDescription == "heading")
        return "h";
    std::string tag;
    for (char c : roleDescription)
        if (c != ' ')
            tag += c;
    return tag;
}

bool emptyText(const std::optional<std::string>& text) {
    return !text || text->empty();
}

bool hasNoText(const UIElement& element) {
    return emptyText(element.description()) && emptyText(element.title()) && emptyText(element.value());
}

// Roles numbered whatever their actions and texts: the fields and choices of a form (a select shows
// as a pop-up button; a check box or radio button named only by a separate label has no text).
bool isFormControlRole(const std::optional<std::string>& role) {
    return role == "AXTextArea" || role == "AXTextField" || role == "AXComboBox" || role == "AXPopUpButton" ||
           role == "AXCheckBox" || role == "AXRadioButton";
}

// Why an element is numbered: the first interactive test that applies.
enum class Numbered { no, byActions, byTag, byRole };

// The action list is read only when its answer can change the outcome: `byTag` differs from
// `byActions` only where boxes are kept apart by reason.
enum class Reason { matters, ignored };

Numbered interactiveTest(const UIElement& element, const std::string& tag, Reason reason) {
    const bool byTag = tag == "input" || tag == "textfield";
    const bool byRole = isFormControlRole(element.role());
    const bool readActions = reason == Reason::matters ? byTag || !byRole : !byTag && !byRole;
    if (readActions && !hasNoText(element))
        if (auto actions = element.actions())
            for (agent::Action a : *actions)
                if (a == agent::Action::press || a == agent::Action::increment ||
                    a == agent::Action::decrement)
                    return Numbered::byActions;
    if (byTag)
        return Numbered::byTag;
    if (byRole)
        return Numbered::byRole;
    return Numbered::no;
}

// The page's selector of the element by its DOM id ("#id"), the form the page's own box script
// gives; none without an id or with one a selector would have to escape.
std::vector<std::string> idSelector(const UIElement& element) {
    const auto id = element.stringAttribute(agent::toAX(Attribute::domIdentifier));
    if (!id || !*id || (*id)->empty())
        return {};
    const std::string& text = **id;
    const auto plain = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    };
    if (std::isdigit(static_cast<unsigned char>(text.front())) ||
        !std::all_of(text.begin(), text.end(), plain))
        return {};
    return {"#" + text};
}

std::string liveDescription(const UIElement& element) {
    auto text = element.stringAttribute(Attribute::description);
    return text && *text ? **text : std::string();
}

bool isFocused(const UIElement& element) {
    auto focused = element.boolAttribute(agent::toAX(Attribute::focused));
    return focused && *focused && **focused;
}

void appendAttribute(std::string& out, std::string_view name, const std::optional<std::string>& value) {
    if (emptyText(value))
        return;
    out += ' ';
    out += name;
    out += "=\"";
    out += *value;
    out += '"';
}

// title, value and placeholderValue; a password field's value never appears.
void appendTexts(std::string& out, const UIElement& element, bool secure) {
    appendAttribute(out, "title", element.title());
    appendAttribute(out, "value", secure ? std::nullopt : element.value());
    appendAttribute(out, "placeholderValue", element.placeholderValue());
}

// Steps shared by the text walks once an element's children are written: trailing blanks and tabs
// go, an element that shows nothing but its bare tag is dropped, the rest is closed.
void closeElement(std::string& out, std::size_t start, const std::string& tag, bool drop) {
    while (out.size() > start && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    // The text always starts with "<", so there are no leading blanks to trim.
    if (drop || std::string_view(out).substr(start) == "<" + tag + ">") {
        out.resize(start);
        return;
    }
    out += "\n</";
    out += tag;
    out += '>';
}

struct HtmlWalk {
    HtmlWalk(TreeReading& reading, AccessibilityNumbering& numbering, const std::optional<Rect>& visible,
             const std::optional<Rect>& origin)
        : reading(reading), numbering(numbering), visible(visible), origin(origin) {}

    TreeReading& reading;
    AccessibilityNumbering& numbering;
    const std::optional<Rect>& visible;
    const std::optional<Rect>& origin;
    agent::WalkGuard guard;
    std::string out;

    void visit(const UIElement& element, int depth) {
        if (!guard.enter(element, depth))
            return;
        const std::size_t start = out.size();
        const std::string description = liveDescription(element);
        const std::string tag = tagOf(element);
        const auto frame = element.frame();
        out += '<';
        out += tag;
        if (interactiveTest(element, tag, Reason::ignored) != Numbered::no) {
            const long long n = numbering.counter++;
            std::optional<Rect> inWebView;
            if (frame && origin)
                inWebView = Rect(frame->minX() - origin->minX(), frame->minY() - origin->minY(),
                                 frame->width(), frame->height());
            BrowserBoundingBox box(element, inWebView, BoxColor::redColor(), n);
            box.element = reading.live(element);
            box.selectors = idSelector(element);
            numbering.idToBoundingBox.insert_or_assign(n, std::move(box));
            out += " id=" + std::to_string(n);
        }
        const bool secure = agent::isSecureTextField(element);
        appendTexts(out, element, secure);
        appendAttribute(out, "valueDescription", secure ? std::nullopt : element.valueDescription());
        out += '>';
        out += description;
        if (isFocused(element))
            numbering.focusedElement = out.substr(start) + "<" + tag + ">";
        const auto children = element.children();
        for (const auto& child : children)
            visit(reading.read(child), depth + 1);
        const bool hiddenLeaf = children.empty() && visible && frame && !visible->contains(frame->center());
        closeElement(out, start, tag, hiddenLeaf);
    }
};

// Whether the numbering may give the element a number; only these need their action list and frame.
bool mayBeNumbered(const UIElement& element, const std::string& tag) {
    return tag == "input" || tag == "textfield" || !hasNoText(element) || isFormControlRole(element.role());
}

// Numbers from a reading of the tree's facts: the elements in walk order first, then the action
// lists and frames of those that may take a number in one read, then the numbers in walk order.
struct BoxWalk {
    BoxWalk(TreeReading& reading, AccessibilityNumbering& numbering)
        : reading(reading), numbering(numbering) {}

    TreeReading& reading;
    AccessibilityNumbering& numbering;
    agent::WalkGuard guard;
    std::vector<UIElement> order;

    void list(const UIElement& element, int depth) {
        if (!guard.enter(element, depth))
            return;
        order.push_back(element);
        for (const auto& child : element.children())
            list(reading.read(child), depth + 1);
    }

    void number(std::span<const std::string> candidateReads) {
        std::vector<UIElement> candidates;
        std::vector<std::string> tags;
        tags.reserve(order.size());
        for (const auto& element : order) {
            tags.push_back(tagOf(element));
            if (mayBeNumbered(element, tags.back()))
                candidates.push_back(element);
        }
        reading.readAlong(candidates, candidateReads);
        for (std::size_t i = 0; i < order.size(); ++i)
            numberOne(order[i], tags[i]);
    }

    void numberOne(const UIElement& element, const std::string& tag) {
        const Numbered numbered = interactiveTest(element, tag, Reason::matters);
        if (numbered != Numbered::no) {
            const long long n = numbering.counter++;
            // A text entry numbered only for its tag takes a number and leaves a gap in the map.
            if (numbered != Numbered::byTag) {
                BrowserBoundingBox box(element, std::nullopt, BoxColor::greenColor(), n);
                box.element = reading.live(element);
                numbering.idToBoundingBox.insert_or_assign(n, std::move(box));
            }
        }
        if (isFocused(element))
            numbering.focusedElement = tag + "<" + tag + ">";
    }
};

// Elements whose role carries a link target; no other kind is asked for one, which spares a read
// per element.
bool mayHaveLink(const UIElement& element) {
    const auto role = element.role();
    return role == "AXLink" || role == "AXWebArea";
}

struct XmlWalk {
    XmlWalk(TreeReading& reading, const std::optional<Rect>& clip, FrameAttributes frames)
        : reading(reading), clip(clip), frames(frames) {}

    TreeReading& reading;
    const std::optional<Rect>& clip;
    FrameAttributes frames;
    agent::WalkGuard guard;
    std::string out;

    void visit(const UIElement& element, int depth) {
        if (!guard.enter(element, depth))
            return;
        const std::size_t start = out.size();
        const std::string description = liveDescription(element);
        const std::string tag = tagOf(element);
        out += '<';
        out += tag;
        if (mayHaveLink(element))
            appendAttribute(out, "href", linkURL(element));
        appendTexts(out, element, agent::isSecureTextField(element));
        if (frames == FrameAttributes::include && !description.empty())
            if (auto frame = element.frame())
                appendAttribute(out, "frame", agent::stringifyValue(agent::Value(*frame)));
        out += '>';
        out += description;
        for (const auto& child : element.children()) {
            const UIElement read = reading.read(child);
            if (clip) {
                // Pruned before descending: a child without a frame goes with its subtree.
                auto frame = read.frame();
                if (!frame || !frame->intersects(*clip))
                    continue;
            }
            visit(read, depth + 1);
        }
        closeElement(out, start, tag, false);
    }
};

// The numbering walks read every element's action names (and the text walk its DOM id) with the
// rest; the XML walk its links' targets. Neither costs a call per element.
const std::vector<std::string> kNumberingReads{platform::kActionNamesAttribute,
                                               std::string(agent::toAX(Attribute::domIdentifier))};
// The box walk reads the tree's facts in bulk, then these of the elements that may take a number: what
// decides the number, and the placeholder that the box's description adds.
const std::vector<std::string> kCandidateReads{platform::kActionNamesAttribute,
                                               std::string(agent::toAX(Attribute::placeholderValue))};
const std::vector<std::string> kLinkReads{std::string(agent::toAX(Attribute::url))};

} // namespace

std::string accessibilityTreeToHTML(const UIElement& element, AccessibilityNumbering& numbering,
                                    const std::optional<Rect>& visible, const std::optional<Rect>& origin) {
    TreeReading reading(element, kNumberingReads);
    HtmlWalk walk(reading, numbering, visible, origin);
    walk.visit(reading.root(), 0);
    return std::move(walk.out);
}

void collectAccessibilityBoxes(const UIElement& element, AccessibilityNumbering& numbering) {
    TreeReading reading(element, {}, std::nullopt, ReadingScope::facts);
    BoxWalk walk(reading, numbering);
    walk.list(reading.root(), 0);
    walk.number(kCandidateReads);
}

std::string elementTreeToXML(const UIElement& element, const std::optional<Rect>& clip,
                             FrameAttributes frames) {
    TreeReading reading(element, kLinkReads, clip);
    XmlWalk walk(reading, clip, frames);
    walk.visit(reading.root(), 0);
    return std::move(walk.out);
}

std::optional<platform::Point> visiblePoint(const UIElement& element, const Rect& rect) {
    const auto frame = element.frame();
    if (!frame)
        return std::nullopt;
    const platform::Point centre = frame->center();
    if (rect.contains(centre))
        return centre;
    // Up the ancestors one level at a time, stopping at a parent cycle or the depth bound.
    std::unordered_set<platform::NodeHandle, platform::NodeHandleHash> seen{element.node()};
    auto parent = element.parent();
    for (int level = 0; parent && level < agent::kMaxWalkDepth && seen.insert(parent->node()).second;
         ++level) {
        std::optional<platform::Point> best;
        for (const auto& child : parent->children()) {
            const auto childFrame = child.frame();
            if (!childFrame)
                continue;
            const platform::Point c = childFrame->center();
            if (!rect.contains(c) || centre.x < childFrame->minX() || centre.x > childFrame->maxX())
                continue;
            if (!best || std::abs(c.y - centre.y) < std::abs(best->y - centre.y))
                best = c;
        }
        if (best)
            return best;
        parent = parent->parent();
    }
    return std::nullopt;
}

std::optional<std::string> linkURL(const UIElement& element) {
    auto value = element.attribute(Attribute::url);
    if (!value || !*value)
        return std::nullopt;
    const std::string* text = (*value)->as<std::string>();
    if (!text || text->empty())
        return std::nullopt;
    return *text;
}

} // namespace kv::app
