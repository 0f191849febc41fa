/*
 * Answers questions about the front application by reading the workspace and then walking the
 * accessibility tree of the focused window. The address lookup goes from the application's name
 * through a small table to a bounded breadth-first search for its address field. The count, the
 * tab search and the role search start from getFrontmostAppWindow and return zero or an empty list
 * when it finds no window. No state is kept between calls, so two calls in a row may describe
 * different windows.
 */
#include "agent/Kevolax/FrontmostApplication.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/TreeWalk.h"

namespace kv::agent {

namespace {

// Passed to the walk as its node cap. In a window where the field lies beyond it, the address is
// simply absent.
constexpr long long kAddressSearchLimit = 10000;
// Compared with "greater than" before an element is counted, so the largest possible result is
// 1001, which tells a caller that the walk was cut short.
constexpr int64_t kVisibleCountLimit = 1000;
constexpr const char* kNotificationCenterIdentifier = "com.apple.UserNotificationCenter";

// Pairs an application's localized name with the text to look for in its address field.
struct AddressField {
    const char* application;
    const char* description;
};

// Chromium shows the same accessible name on its address field as its branded build.
constexpr AddressField kAddressFields[] = {
    {"Google Chrome", "address and search bar"},
    {"Safari", "smart search field"},
    {"Chromium", "address and search bar"},
};

std::string withScheme(std::string address) {
    if (address.starts_with("http://") || address.starts_with("https://"))
        return address;
    return "https://" + address;
}

// Breadth-first from the window, testing at most kAddressSearchLimit elements.
std::optional<UIElement> findAddressField(const UIElement& window, const std::string& description) {
    // Both conditions must hold, the text field role and the description, because other text
    // fields may appear in the same window.
    Kevolax::AXWhere query(10, std::nullopt, Role::textField);
    query.languageDescription(Kevolax::ConstraintOperator::contains, description, true);
    std::optional<UIElement> found;
    forEachBreadthFirst(window,
                        [&](const UIElement& element, int depth) {
                            // Stopping at the first match gives the shallowest field, as the walk
                            // goes level by level.
                            if (!query.satisfy(element, depth))
                                return WalkStep::descend;
                            found = element;
                            return WalkStep::stop;
                        },
                        {.maxNodes = std::size_t(kAddressSearchLimit)});
    return found;
}

// Judges by the midpoint, so an element that sticks out of the window still counts while its
// centre is inside. The size test comes first because an empty frame can have its centre inside
// too.
bool liesInside(const std::optional<Rect>& frame, const Rect& window) {
    return frame && frame->height() > 0 && frame->width() > 0 && window.contains(frame->center());
}

} // namespace

std::optional<std::string> addressFieldDescription(std::string_view applicationName) {
    for (const auto& field : kAddressFields)
        if (applicationName == field.application)
            return std::string(field.description);
    return std::nullopt;
}

std::optional<RunningApplication> runningApplication(const AgentEnvironment& environment,
                                                     std::string_view bundleIdentifier) {
    for (auto& app : workspace(environment)->runningApplications())
        if (app.bundleIdentifier && *app.bundleIdentifier == bundleIdentifier)
            return app;
    return std::nullopt;
}

int64_t countVisibleElementsInFocusedWindow(const AgentEnvironment& environment, int64_t maxDepth,
                                            bool unlimitedDepth) {
    auto window = Kevolax::getFrontmostAppWindow(environment);
    if (!window)
        return 0;
    auto windowFrame = window->frame();
    if (!windowFrame)
        return 1;
    // The window counts; below it, an element counts when its frame lies inside the window, and
    // the subtree of one that does not is left out.
    int64_t count = 0;
    // Breadth-first order lets the depth test stop the whole walk: once one element is too deep,
    // those still queued are at least as deep. With maxDepth 2, elements at depth 3 still count
    // and the first at depth 4 ends the walk. The sum maxDepth + 1 is not computed when the depth
    // is unlimited.
    forEachBreadthFirst(*window, [&](const UIElement& element, int depth) {
        if ((!unlimitedDepth && depth > maxDepth + 1) || count > kVisibleCountLimit)
            return WalkStep::stop;
        // The window itself, at depth 0, is exempt, so it counts even when its own frame is empty.
        if (depth > 0 && !liesInside(element.frame(), *windowFrame))
            return WalkStep::skipChildren;
        ++count;
        return WalkStep::descend;
    });
    return count;
}

namespace Kevolax {

// Fills the result in stages: once the name is known, every later failure returns the name without
// an address.
CurrentAppAndURL getCurrentAppAndURL(const AgentEnvironment& environment) {
    auto app = getFrontmostApplication(environment);
    if (!app || !app->localizedName)
        return {};
    CurrentAppAndURL result{app->localizedName, std::nullopt};
    // Looked up before any element is created, which keeps applications outside the table from
    // being queried.
    auto description = addressFieldDescription(*app->localizedName);
    if (!description)
        return result;
    auto element = getElement(environment, *app);
    if (!element)
        return result;
    auto window = element->focusedWindow();
    if (!window)
        return result;
    auto field = findAddressField(*window, *description);
    if (!field)
        return result;
    if (auto value = field->value())
        result.url = withScheme(*value);
    return result;
}

std::optional<UIElement> getFrontmostAppWindow(const AgentEnvironment& environment) {
    return getFocusedWindowElement(environment, std::nullopt);
}

std::vector<std::string> getCurrentApplications(const AgentEnvironment& environment) {
    std::vector<std::string> names;
    for (auto& app : workspace(environment)->runningApplications())
        if (app.localizedName)
            names.push_back(std::move(*app.localizedName));
    return names;
}

std::optional<UIElement> getUserNotificationCenterWindow(const AgentEnvironment& environment) {
    auto app = runningApplication(environment, kNotificationCenterIdentifier);
    if (!app)
        return std::nullopt;
    auto element = Application::fromPid(environment, app->pid);
    if (!element)
        return std::nullopt;
    // Looks at direct children only, and a child whose role is absent does not match.
    for (const auto& child : element->children())
        if (child.role() == "AXWindow")
            return child;
    return std::nullopt;
}

bool isSelectedTab(const AgentEnvironment& /*environment*/, const UIElement& element) {
    // Three layers are checked: the read succeeded, the attribute has a value, and the value is
    // true. False or a failed read is not final; the element's value is tried next.
    if (auto selected = element.boolAttribute(toAX(agent::Attribute::selected)); selected && *selected)
        if (**selected)
            return true;
    auto value = element.attribute(agent::Attribute::value);
    if (!value || !*value)
        return false;
    // A text value settles the answer here. The text "1" must match as a whole, so "10" does not
    // count.
    if (const auto* text = (*value)->as<std::string>())
        return nsContains(*text, "selected") || *text == "1";
    if (const auto* number = (*value)->as<int64_t>())
        return *number == 1;
    return false;
}

std::vector<UIElement> getSelectedTabs(const AgentEnvironment& environment) {
    auto window = getFrontmostAppWindow(environment);
    if (!window)
        return {};
    std::vector<UIElement> tabs;
    // One search per role, so all radio buttons come before any button, even one that lies higher
    // in the tree.
    for (Role role : {Role::radioButton, Role::button}) {
        auto condition = AXWhere::withTexts(std::nullopt, std::nullopt, role, std::nullopt, "tab",
                                            std::nullopt, std::nullopt, std::nullopt);
        for (auto& element : breadthFirstSearchElements(*window, *Constraint::where(condition)))
            tabs.push_back(std::move(element));
    }
    std::vector<UIElement> selected;
    // Selection is read after the searches and for the tabs found only, since it costs up to two
    // further attribute reads per element.
    for (auto& tab : tabs)
        if (isSelectedTab(environment, tab))
            selected.push_back(std::move(tab));
    return selected;
}

std::vector<UIElement> getAllElementsByRole(const AgentEnvironment& environment, Role role,
                                            const std::vector<Role>& excludedSubtreeRoles) {
    auto window = getFrontmostAppWindow(environment);
    if (!window)
        return {};
    // The role is the one condition given. The excluded roles go to the search itself, which can
    // then leave out their subtrees instead of filtering the results afterwards.
    return breadthFirstSearchElements(*window, *Constraint::where(AXWhere(std::nullopt, std::nullopt, role)),
                                      excludedSubtreeRoles);
}

} // namespace Kevolax
} // namespace kv::agent
