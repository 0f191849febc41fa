#pragma once
// The script runner's sub-tab sessions over a window's tabs: a subtask's sub-tab is a blank tab
// (about:blank, not selected) filed under the runner's tab, and its request is performed by the
// function given here, which the program fills with its session factory.

#include "app/agents/runners/SubtabSubtaskLauncher.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class Browser;
class BrowserTab;

// A session in the sub-tab: the answer, or none. Worker thread; ends on the token.
using BrowserSubtabPerform = std::function<std::optional<std::string>(
    const std::shared_ptr<BrowserTab>& subtab, const std::string& request,
    const platform::CancellationToken& token)>;

// The sub-tab behind a SubtaskTab made by browserSubtabSessions; nullptr for another kind.
std::shared_ptr<BrowserTab> browserTabOf(SubtaskTab& subtab);

// Worker threads only: opening a sub-tab hops to the main thread and waits.
SubtabSessions browserSubtabSessions(std::shared_ptr<Browser> browser, std::weak_ptr<BrowserTab> parent,
                                     BrowserSubtabPerform perform);

} // namespace kv::app
