/*
 * Finds the focused window of the front application by going from the environment's workspace to
 * the running application and then to its accessible element, giving up at the first step that
 * yields nothing.
 */
#include "agent/element/DesktopApplications.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/element/UIElement.h"

namespace kv::agent {

std::shared_ptr<DesktopApplications> workspace(const AgentEnvironment& environment) {
    if (auto current = environment.workspace)
        return current;
    // Made once and shared by later callers; it makes the result non-null, so frontFocusedWindow
    // can use it unchecked.
    static const std::shared_ptr<DesktopApplications> none = std::make_shared<StaticDesktopApplications>();
    return none;
}

std::optional<UIElement> frontFocusedWindow(const AgentEnvironment& environment) {
    auto app = workspace(environment)->frontmostApplication();
    if (!app)
        return std::nullopt;
    auto element = Application::fromRunningApplication(environment, *app);
    if (!element)
        return std::nullopt;
    return element->focusedWindow();
}

} // namespace kv::agent
