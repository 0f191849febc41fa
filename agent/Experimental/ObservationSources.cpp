/*
 * Connects each observation source to the real desktop. desktopObservationSources fills a set of
 * functions that query the workspace, the accessibility tree and the screen when they are called,
 * so each call sees the desktop as it is then. Window sources return a rendering function instead
 * of text, which leaves the caller to pass one id counter and one box map through several windows.
 * A source with nothing to report gives an absent value or an empty list.
 */
#include "agent/Experimental/ObservationSources.h"

#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/SubtreeText.h"
#include "agent/Perception/Grounding/Perception.h"
#include "agent/Perception/Screenshot.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/UIElement.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

namespace kv::agent {
namespace {

// The window is held by value inside the function, so it can be rendered after the source that
// found it has returned.
WindowRendering renderingOf(UIElement window) {
    return [window = std::move(window)](long long& nextId, std::map<long long, BoundingBox>& boxes,
                                        std::string& focused, bool indent) {
        return subtreeWithClickableID(window, nextId, boxes, focused, indent, 0);
    };
}

// Spaces around a name are trimmed and empty names dropped: " a, ,b" gives "a" and "b". Spaces
// within a name stay.
std::vector<std::string> splitNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        std::string name(text.substr(start, end - start));
        // For a name of spaces alone the search finds nothing and the whole name is erased; the
        // next line then erases from position 0 of an empty string, which is allowed.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty())
            names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

// Whether the front application is the default web browser: its desktop id against the one the
// system opens http addresses with.
bool frontIsDefaultBrowser(const AgentEnvironment& environment) {
    if (!environment.desktop)
        return false;
    const auto browser = environment.desktop->defaultBrowser();
    const auto front = workspace(environment)->frontmostApplication();
    if (!browser || !front || !front->bundleIdentifier)
        return false;
    std::string id = browser->id;
    // The suffix has 8 characters, so "web.desktop" is compared as "web".
    if (id.ends_with(".desktop"))
        id.resize(id.size() - 8);
    return !id.empty() && id == *front->bundleIdentifier;
}

} // namespace

std::vector<std::string> configuredNotificationDaemons() {
    // Read again at each call; an unset variable and an empty one both give no names.
    const char* names = std::getenv("KV_NOTIFICATION_DAEMONS");
    return names ? splitNames(names) : std::vector<std::string>{};
}

ObservationSources desktopObservationSources(std::shared_ptr<const AgentEnvironment> environment) {
    ObservationSources sources;
    // The functions that need the environment each hold a shared pointer to it, so it lives as
    // long as they do.
    sources.frontmostAppName = [environment] {
        return Kevolax::getCurrentAppAndURL(*environment).application;
    };
    sources.browserURL = [environment]() -> std::optional<std::string> {
        // A file manager's folder, or the address the default browser shows (its address field, else
        // the address its window reports).
        const auto front = workspace(*environment)->frontmostApplication();
        const bool browser = frontIsDefaultBrowser(*environment);
        // A location shown by any other kind of application is not reported.
        if (auto location = appLocation(*environment, front); location && (browser || isFileManager(*front)))
            return location;
        if (!browser)
            return std::nullopt;
        // Reached only for the default browser when no location was found above.
        return Kevolax::getCurrentAppAndURL(*environment).url;
    };
    sources.focusedWindow = [environment]() -> std::optional<WindowRendering> {
        auto window = Kevolax::getFrontmostAppWindow(*environment);
        if (!window)
            return std::nullopt;
        return renderingOf(std::move(*window));
    };
    sources.specialWindows = [environment] {
        std::vector<SpecialWindow> windows;
        const auto daemons = configuredNotificationDaemons();
        // Without configured names the running applications are not walked at all.
        if (daemons.empty())
            return windows;
        for (const auto& app : workspace(*environment)->runningApplications()) {
            // Either the display name or the application identifier may match, and the match is
            // exact, including case.
            const bool named = std::any_of(daemons.begin(), daemons.end(), [&](const std::string& daemon) {
                return app.localizedName == daemon || app.bundleIdentifier == daemon;
            });
            if (!named)
                continue;
            auto element = Application::fromRunningApplication(*environment, app);
            if (!element)
                continue;
            for (const auto& child : element->children())
                if (child.role() == "AXWindow") {
                    // Only the first window among an application's children is taken.
                    windows.push_back({child.overallDescription(), renderingOf(child)});
                    break;
                }
        }
        return windows;
    };
    sources.captureScreen = [environment]() -> std::optional<ScreenImage> {
        platform::Image image = Screenshot::screenshotFull(*environment, false);
        // An empty image means there is no capture, so callers never receive a ScreenImage without
        // pixels.
        if (image.isEmpty())
            return std::nullopt;
        return ScreenImage{std::move(image), mouseScreenFrame(*environment)};
    };
    sources.focusedWindowFrame = [environment]() -> std::optional<platform::Rect> {
        auto window = Kevolax::getFrontmostAppWindow(*environment);
        return window ? window->frame() : std::nullopt;
    };
    sources.desktopFolder = []() -> std::optional<std::filesystem::path> {
        // GLib owns this string and returns null when the folder is not known; the path below
        // makes its own copy.
        const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
        if (!folder)
            return std::nullopt;
        return std::filesystem::path(folder);
    };
    return sources;
}

} // namespace kv::agent
