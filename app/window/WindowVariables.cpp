/*
 * Couples the side area's width and full-content mode. Both setters store their value, work out
 * whether the mode changed and leave the rest to modeChanged, which calls setSidebarFraction again
 * until the two agree.
 */
#include "app/window/WindowVariables.h"

namespace kv::app {

WindowVariables::WindowVariables(std::shared_ptr<Browser> windowBrowser, platform::Settings& settings)
    : browser(std::move(windowBrowser)), settings_(settings) {}

bool WindowVariables::showFullChat() const {
    return settings_.boolean(showFullChatKey).value_or(true);
}

void WindowVariables::setShowFullChat(bool value) {
    settings_.set(showFullChatKey, value);
}

void WindowVariables::setSidebarFraction(double value) {
    sidebarFraction_.set(value);
    const bool before = fullContentMode_.get();
    fullContentMode_.set(sidebarFraction_.get() < collapsedBelow);
    modeChanged(before);
}

void WindowVariables::setFullContentMode(bool on) {
    const bool before = fullContentMode_.get();
    fullContentMode_.set(on);
    modeChanged(before);
}

// From 0.3, switching on stores 0.3 and sets 0; that inner call finds the mode already on and ends
// the recursion. Setting 0.5 while on switches the mode off, so the remembered 0.3 replaces the
// 0.5.
void WindowVariables::modeChanged(bool before) {
    const bool now = fullContentMode_.get();
    if (now == before)
        return;
    if (now) {
        // Has to come before the collapse, which overwrites the fraction.
        preCollapse_.set(sidebarFraction_.get());
        setSidebarFraction(0);
    } else {
        setSidebarFraction(preCollapse_.get());
    }
}

std::string_view toString(WindowVariables::View view) {
    switch (view) {
    case WindowVariables::View::chat:
        return "chat";
    case WindowVariables::View::bookmark:
        return "bookmark";
    case WindowVariables::View::testing:
        return "testing";
    case WindowVariables::View::memo:
        return "memo";
    case WindowVariables::View::batchTesting:
        return "batchTesting";
    }
    return "chat";
}

} // namespace kv::app
