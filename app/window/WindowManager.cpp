/*
 * Keeps windows and their states as pairs in registration order and picks the current window from
 * them. currentWindowVariables and openMainWindow both go through topmostWindow, which leaves the
 * registry as it is but may change the window it returns; when it finds none, they turn to the
 * functions given at construction.
 */
#include "app/window/WindowManager.h"

#include <algorithm>

namespace kv::app {

namespace {

// The first window of the highest level; earlier entries win ties.
std::shared_ptr<PlatformWindow> highest(const std::vector<std::shared_ptr<PlatformWindow>>& windows) {
    std::shared_ptr<PlatformWindow> best;
    for (const auto& window : windows)
        if (!best || window->level() > best->level())
            best = window;
    return best;
}

} // namespace

WindowManager::WindowManager(std::function<std::shared_ptr<WindowVariables>()> freshVariables,
                             std::function<void()> openWindow)
    : freshVariables_(std::move(freshVariables)), openWindow_(std::move(openWindow)) {}

// Neither pointer may be null: topmostWindow dereferences the window and closeEveryTab the state.
void WindowManager::registerWindow(std::shared_ptr<PlatformWindow> window,
                                   std::shared_ptr<WindowVariables> variables) {
    for (auto& entry : entries_)
        if (entry.first == window) {
            // Replacing in place keeps the window's position, which decides ties between equal
            // levels.
            entry.second = std::move(variables);
            return;
        }
    entries_.emplace_back(std::move(window), std::move(variables));
}

std::shared_ptr<WindowVariables> WindowManager::variablesFor(const PlatformWindow& window) const {
    for (const auto& [registered, variables] : entries_)
        if (registered.get() == &window)
            return variables;
    return nullptr;
}

std::shared_ptr<PlatformWindow> WindowManager::topmostWindow() const {
    std::vector<std::shared_ptr<PlatformWindow>> shown, all;
    for (const auto& entry : entries_) {
        all.push_back(entry.first);
        if (entry.first->isVisible() && !entry.first->isMinimized())
            shown.push_back(entry.first);
    }
    if (auto window = highest(shown))
        return window;
    auto window = highest(all);
    if (!window)
        return nullptr;
    // The two conditions are tested separately, so a window that is both closed and minimised gets
    // both calls.
    if (window->isMinimized())
        window->deminiaturize();
    if (!window->isVisible())
        window->makeKeyAndOrderFront();
    return window;
}

std::shared_ptr<WindowVariables> WindowManager::currentWindowVariables() const {
    if (auto window = topmostWindow())
        if (auto variables = variablesFor(*window))
            return variables;
    return freshVariables_ ? freshVariables_() : nullptr;
}

void WindowManager::openMainWindow() const {
    if (auto window = topmostWindow()) {
        // Needed for a window that was already shown, which topmostWindow returns without raising
        // it.
        window->makeKeyAndOrderFront();
        return;
    }
    if (openWindow_)
        openWindow_();
}

// Walks only the top-level tabs and relies on closeTab to close sub-tabs along with their parent.
void WindowManager::closeEveryTab() const {
    for (const auto& [window, variables] : entries_) {
        // This copy of the shared_ptr keeps the Browser alive while its tabs close.
        const auto browser = variables->browser.get();
        // A copy: closing changes the list.
        for (const BrowserTabPtr& tab : std::vector<BrowserTabPtr>(browser->topLevelBrowserTabs.get()))
            browser->closeTab(tab);
    }
}

} // namespace kv::app
