#include "agent/Kevolax/TreeWalks.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/element/TreeWalk.h"

#include <iostream>

namespace kv::agent {

void collectDescendants(const UIElement& element, int /*depth*/, std::vector<UIElement>& into) {
    // The depth bound counts from element, whatever depth it lies at.
    forEachBounded(element, [&](const UIElement& e, int) {
        into.push_back(e);
        return WalkStep::descend;
    });
}

void collectDescendantsSkipping(const UIElement& element, const std::vector<UIElement>& skipped,
                                std::vector<UIElement>& into) {
    forEachBounded(element, [&](const UIElement& e, int) {
        if (std::find(skipped.begin(), skipped.end(), e) != skipped.end())
            return WalkStep::skipChildren;
        into.push_back(e);
        return WalkStep::descend;
    });
}

std::string xmlLine(const UIElement& element) {
    const std::string r = element.roleDescription().value_or("null");
    return "<" + r + ">" + element.value().value_or("") + " " + element.description().value_or("") + "</" +
           r + ">";
}

namespace {

std::string modifierPart(int64_t m) {
    std::string g;
    if (m & 4)
        g += " ⌃";
    if (m & 1)
        g += " ⇧";
    if (m & 2)
        g += " ⌥";
    if (!(m & 8))
        g += " ⌘";
    if (m & 16)
        g += " fn";
    if (m & 32)
        g += " ⇪";
    return " (" + std::to_string(m) + ") " + g;
}

template <class T> std::optional<T> okValue(const AxResult<std::optional<T>>& r) {
    return r ? *r : std::nullopt;
}

void flatTreeWalk(const UIElement& element, int depth, int maxDepth, bool printLines, std::string& into,
                  const std::function<std::string(const UIElement&)>& line, WalkGuard& guard) {
    if (depth > maxDepth || !guard.enter(element, depth))
        return;
    const std::string indent(size_t(2 * (depth + 1)), ' ');
    const std::string l = line(element);
    auto kids = element.arrayAttribute(Attribute::children);
    if (kids && *kids && !(*kids)->empty()) {
        if (printLines)
            std::cout << indent << l << "+" << std::endl;
        into += indent + l + "+\n";
        for (const auto& child : **kids)
            flatTreeWalk(child, depth + 1, maxDepth, printLines, into, line, guard);
    } else {
        if (printLines)
            std::cout << indent << l << std::endl;
        into += indent + l + "\n";
    }
}

} // namespace

std::optional<std::string> shortcut(const UIElement& element) {
    std::string s;
    if (auto m = okValue(element.integerAttribute(toAX(Attribute::menuItemCmdModifiers))))
        s += modifierPart(*m);
    if (auto c = okValue(element.stringAttribute(Attribute::menuItemCmdChar)))
        s += " " + *c;
    if (s.empty())
        return std::nullopt;
    return s;
}

void flatTreeDescription(const UIElement& element, int depth, int maxDepth, bool printLines,
                         std::string& into) {
    WalkGuard guard(std::min(maxDepth, kMaxWalkDepth));
    flatTreeWalk(element, depth, std::min(maxDepth, kMaxWalkDepth), printLines, into, xmlLine, guard);
}

namespace Kevolax {

std::vector<UIElement> getAllElements(const UIElement& root) {
    std::vector<UIElement> out;
    collectDescendants(root, 0, out);
    return out;
}

std::string traverseAccessibilityTree(const UIElement& element, int maxDepth, bool verbose,
                                      const std::function<std::string(const UIElement&)>& descriptor) {
    std::string out;
    WalkGuard guard(std::min(maxDepth, kMaxWalkDepth));
    flatTreeWalk(element, 0, std::min(maxDepth, kMaxWalkDepth), verbose, out, descriptor, guard);
    return out;
}

std::optional<RunningApplication> getFrontmostApplication(const AgentEnvironment& environment) {
    return workspace(environment)->frontmostApplication();
}

std::optional<UIElement> getElement(const AgentEnvironment& environment, const RunningApplication& app) {
    return Application::fromRunningApplication(environment, app);
}

std::optional<UIElement> getFrontmostAppElement(const AgentEnvironment& environment) {
    auto app = getFrontmostApplication(environment);
    if (!app)
        return std::nullopt;
    return getElement(environment, *app);
}

std::optional<UIElement> getFocusedWindowElement(const AgentEnvironment& environment,
                                                 std::optional<RunningApplication> app) {
    if (!app)
        app = getFrontmostApplication(environment);
    if (!app)
        return std::nullopt;
    auto element = getElement(environment, *app);
    if (!element)
        return std::nullopt;
    return okValue(element->elementAttribute(Attribute::focusedWindow));
}

namespace {

std::optional<UIElement> menuBarOf(const AgentEnvironment& environment,
                                   std::optional<RunningApplication> app) {
    if (!app)
        app = getFrontmostApplication(environment);
    if (!app)
        return std::nullopt;
    auto element = getElement(environment, *app);
    if (!element)
        return std::nullopt;
    return okValue(element->elementAttribute("AXMenuBar"));
}

} // namespace

std::map<std::string, UIElement> getMenuItems(const AgentEnvironment& environment,
                                              std::optional<RunningApplication> app) {
    std::map<std::string, UIElement> out;
    auto menuBar = menuBarOf(environment, std::move(app));
    if (!menuBar)
        return out;
    // The state is the path of titles down to the element.
    forEachBounded(*menuBar, std::string(), [&](const UIElement& element, int, std::string& path) {
        auto roleText = okValue(element.stringAttribute(Attribute::role));
        auto role = roleText ? roleFromAX(*roleText) : std::nullopt;
        if (!role)
            return WalkStep::skipChildren;
        if (*role != Role::menuBar && *role != Role::menu) {
            auto title = element.title();
            if (!title)
                return WalkStep::skipChildren;
            path = path.empty() ? *title : path + " > " + *title;
            out.insert_or_assign(path, element);
        }
        return WalkStep::descend;
    });
    return out;
}

std::vector<std::string> getMenuShortcuts(const AgentEnvironment& environment,
                                          std::optional<RunningApplication> app) {
    std::vector<std::string> out;
    auto menuBar = menuBarOf(environment, std::move(app));
    if (!menuBar)
        return out;
    auto items = okValue(menuBar->arrayAttribute(Attribute::children)).value_or(std::vector<UIElement>{});
    for (const auto& item : items) {
        if (auto title = okValue(item.stringAttribute(Attribute::title)))
            std::cout << "title " << *title << std::endl;
        // The item's menu is its child with role AXMenu; an item without one is skipped.
        std::optional<UIElement> menu;
        for (const auto& child :
             okValue(item.arrayAttribute(Attribute::children)).value_or(std::vector<UIElement>{}))
            if (okValue(child.stringAttribute(Attribute::role)) == "AXMenu") {
                menu = child;
                break;
            }
        if (!menu)
            continue;
        for (const auto& entry :
             okValue(menu->arrayAttribute(Attribute::children)).value_or(std::vector<UIElement>{})) {
            std::string line = okValue(entry.stringAttribute(Attribute::title)).value_or("");
            if (auto m = okValue(entry.integerAttribute(toAX(Attribute::menuItemCmdModifiers))))
                line += modifierPart(*m);
            auto c = okValue(entry.stringAttribute(Attribute::menuItemCmdChar));
            if (!c)
                continue;
            line += " " + *c;
            std::cout << line << std::endl;
            out.push_back(line);
        }
    }
    return out;
}

std::map<std::string, UIElement> getAllRunningApplications(const AgentEnvironment& environment) {
    std::map<std::string, UIElement> out;
    auto ws = workspace(environment);
    for (const auto& listed : ws->runningApplications()) {
        auto app = ws->runningApplication(listed.pid);
        if (!app || !app->bundleIdentifier)
            continue;
        auto element = getElement(environment, *app);
        if (!element)
            continue;
        out.insert_or_assign(*app->bundleIdentifier, *element);
    }
    return out;
}

} // namespace Kevolax
} // namespace kv::agent
