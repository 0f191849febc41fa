/*
 * Describes the tab-organizing flow for a catalogue and decides whether an instruction asks for
 * it. The overload that takes the environment reads the front application's title and leaves the
 * decision to the text-only overload, which can therefore be called without a desktop.
 */
#include "agent/ActionSpace/Foreground/OrganizeChromeTabs.h"

#include "agent/Core/AgentEnvironment.h"

#include "agent/element/DesktopApplications.h"
#include "agent/element/UIElement.h"

#include <algorithm>
#include <cctype>

namespace kv::agent {

namespace {

std::string loweredText(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

const ActionFlowProtocol& OrganizeChromeTabs::flow() {
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const ActionFlowProtocol flow = [] {
        ActionFlowProtocol f;
        f.className = "OrganizeChromeTabs";
        f.name = "organizeChromeTabs";
        f.description = "Organize chrome tabs by arranging similar tabs into the same groups.";
        f.examples = {{"organize chrome tabs", "organizeChromeTabs()"},
                      {"rearrange tabs", "organizeChromeTabs()"}};
        f.parameters = std::vector<std::pair<std::string, FlowParameter>>{};
        f.requiredParameters = std::vector<std::string>{};
        f.keywords = std::vector<std::string>{"tabs"};
        return f;
    }();
    return flow;
}

bool OrganizeChromeTabs::matches(std::string_view instruction, const std::optional<std::string>& frontTitle) {
    if (frontTitle && loweredText(*frontTitle).find("chrome") == std::string::npos)
        return false;
    return loweredText(instruction).find("tabs") != std::string::npos;
}

bool OrganizeChromeTabs::matches(const AgentEnvironment& environment, std::string_view instruction) {
    // Stays absent when there is no front application or it cannot be opened, and then the
    // instruction alone decides.
    std::optional<std::string> title;
    if (auto front = workspace(environment)->frontmostApplication())
        if (auto app = Application::fromRunningApplication(environment, *front))
            title = app->title();
    return matches(instruction, title);
}

} // namespace kv::agent
