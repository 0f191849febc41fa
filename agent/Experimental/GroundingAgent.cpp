/*
 * Turns a window's element tree into a numbered table for a model, and turns the numbers in the
 * model's code back into element descriptions. The walk keeps elements that have a label and a
 * usable frame, and a row's number is its index in the stored list. Code must therefore be
 * rewritten while the table it was written against is still the stored one: another reading
 * renumbers the rows, and reset() leaves none. The mutex guards the stored list and application
 * name, and is held for copying or replacing them, not for the walk.
 */
#include "agent/Experimental/GroundingAgent.h"

#include "agent/Core/ValueText.h"
#include "agent/Experimental/IdArgumentDetector.h"
#include "agent/KevoLang/Parser.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/SearchMemoBackend.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

namespace kv::agent {

namespace {

// A walk gives up after this many elements (a tree that loops back on itself).
constexpr std::size_t maxVisitedElements = 50'000;

bool nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

bool isListed(const UIElement& element) {
    static constexpr std::array<std::string_view, 4> unlisted{"AXGroup", "AXLayoutArea", "AXLayoutItem",
                                                              "AXUnknown"};
    const std::optional<std::string> roleDescription = element.roleDescription();
    if (!roleDescription || std::find(unlisted.begin(), unlisted.end(), *roleDescription) != unlisted.end())
        return false;
    // The centre decides, not the edge: a frame starting at x = -50 is dropped at width 80 (centre
    // -10) but kept at width 120 (centre 10).
    const std::optional<Rect> frame = element.frame();
    if (!frame || frame->width() <= 0 || frame->height() <= 0 || frame->midX() < 0 || frame->midY() < 0)
        return false;
    return nonEmpty(element.description()) || nonEmpty(element.title()) || nonEmpty(element.value());
}

// A cell of the table shown to the model: a tab or line break inside a label would start a forged
// column or row, so every control character becomes a blank.
std::string field(const std::optional<std::string>& text) {
    std::string cell = text.value_or("");
    for (char& c : cell) {
        // Without the cast, the bytes of non-ASCII UTF-8 text would be negative where char is
        // signed, fall below 0x20 and be blanked.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return cell;
}

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Where "id: N" stands as a whole argument: not inside "id: 12" for N = 1, nor in "gid: 1".
bool isWholeArgument(const std::string& line, std::size_t at, std::size_t length) {
    const bool startsWord = at == 0 || !isIdentifierChar(line[at - 1]);
    const bool endsNumber =
        at + length >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at + length]));
    return startsWord && endsNumber;
}

std::string rewriteLine(const std::string& line, const std::vector<UIElement>& elements) {
    // A cheap test that spares most lines the parse.
    if (line.find("Click(") == std::string::npos && line.find("Move(") == std::string::npos)
        return line;
    const auto tree = KevoLang::parse(line);
    IdArgumentDetector detector;
    detector.walk(*tree);
    // An id outside the table leaves the line unchanged: with three rows, ids 0 to 2 are replaced
    // and id 3 is not.
    if (!detector.id || *detector.id < 0 || *detector.id >= static_cast<long long>(elements.size()))
        return line;
    const std::string label = detector.functionName == "Click"  ? "at: "
                              : detector.functionName == "Move" ? "to: "
                                                                : "";
    if (label.empty())
        return line;
    UIElement element = elements[static_cast<std::size_t>(*detector.id)];
    // The model may pick a label inside a button; the click is then described by a clickable
    // parent.
    if (detector.functionName == "Click" && !isClickable(element))
        element = Kevolax::findClickableParent(element, 2, 0.1);
    DescriptionOptions options;
    // A value, such as the text in a field, can change while the program runs, so it is left out
    // when a description or title already names the element. It stays in when it is the only
    // label.
    if (nonEmpty(element.description()) || nonEmpty(element.title()))
        options.exclude = {Attribute::value};
    const std::string replacement = label + quotedText(computeOverallDescription(element, options));

    const std::string needle = "id: " + std::to_string(*detector.id);
    std::string out;
    std::size_t from = 0;
    // Text before each match is copied unchanged and from marks where copying resumes. In
    // "Click(id: 1)" the match starts at 6 and is 5 long, so "Click(" is kept, the description
    // goes in, and the closing bracket is appended from 11 after the loop.
    for (auto at = line.find(needle); at != std::string::npos; at = line.find(needle, at + 1)) {
        if (!isWholeArgument(line, at, needle.size()))
            continue;
        out.append(line, from, at - from);
        out += replacement;
        from = at + needle.size();
    }
    out.append(line, from);
    return out;
}

} // namespace

std::shared_ptr<GroundingAgent> GroundingAgent::shared() {
    static const auto instance = std::make_shared<GroundingAgent>();
    return instance;
}

void GroundingAgent::reset() {
    std::lock_guard lock(mutex_);
    // Only the elements are dropped; the application name stays until the next table is read.
    elements_.clear();
}

std::string GroundingAgent::linearizedAccessibilityTree(const UIElement& root) {
    std::optional<std::string> front;
    if (auto app = workspace(root.environment())->frontmostApplication())
        front = app->localizedName;

    // One bulk read of what the filter and the table read; the elements kept read live afterwards.
    auto memo = std::make_shared<SearchMemoBackend>(root.backendPtr());
    static const std::vector<std::string> tableAttributes{"AXRole",        "AXRoleDescription", "AXTitle",
                                                          "AXDescription", "AXValue",           "AXFrame"};
    memo->prefetch(root.node(), tableAttributes);

    std::vector<UIElement> listed;
    // The walk starts from the root rebuilt on the memo; reads through the root passed in would
    // bypass the prefetched attributes.
    std::vector<UIElement> pending{UIElement(memo, root.environmentPtr(), root.node())};
    std::size_t visited = 0;
    // At the limit the walk just stops, and the table holds the rows found so far.
    while (!pending.empty() && visited++ < maxVisitedElements) {
        UIElement element = pending.back();
        pending.pop_back();
        if (isListed(element))
            listed.push_back(element);
        std::vector<UIElement> children = element.children();
        // Pushed in reverse because the stack hands out the last one first: children A, B, C come
        // off as A, then A's whole subtree, then B. Row numbers follow this order.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(*child);
    }

    std::string table = "id\trole\trole description\ttitle\ttext\tvalue";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const UIElement& e = listed[i];
        // The cells must keep the header's order; the "text" column holds the description.
        table += "\n" + std::to_string(i) + "\t" + field(e.role()) + "\t" + field(e.roleDescription()) +
                 "\t" + field(e.title()) + "\t" + field(e.description()) + "\t" + field(e.value());
    }
    memo->seal();
    // Locked only once the slow walk is over, so readers see the old table until name and elements
    // change together.
    std::lock_guard lock(mutex_);
    topApp_ = std::move(front);
    elements_ = std::move(listed);
    return table;
}

std::string GroundingAgent::replaceIdWithDescription(const std::string& code) const {
    // One copy serves all lines, so a table read meanwhile on another thread cannot change the
    // numbering halfway through.
    const std::vector<UIElement> table = elements();
    std::string out;
    std::size_t from = 0;
    while (true) {
        const auto end = code.find('\n', from);
        out +=
            rewriteLine(code.substr(from, end == std::string::npos ? std::string::npos : end - from), table);
        // Leaves after the last piece without adding a break, so line breaks are preserved: "a\n"
        // is handled as "a" and an empty last line, and still ends in one break.
        if (end == std::string::npos)
            break;
        out += '\n';
        from = end + 1;
    }
    return out;
}

std::vector<UIElement> GroundingAgent::elements() const {
    std::lock_guard lock(mutex_);
    return elements_;
}

std::optional<std::string> GroundingAgent::topApp() const {
    std::lock_guard lock(mutex_);
    return topApp_;
}

std::vector<std::string> regularApplicationNames(const AgentEnvironment& environment) {
    return Kevolax::getCurrentApplications(environment);
}

// An empty list gives "[]"; the separator goes before every name but the first.
std::string nameListText(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + quotedText(names[i]);
    return text + "]";
}

} // namespace kv::agent
