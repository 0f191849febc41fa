#pragma once
// What the execution environment reads of the desktop to build an observation: the front
// application, the browser's address, the focused window's tree and the special windows rendered
// with one running id counter, the screen under the pointer, the focused window's frame and the
// folder for debug screenshots. desktopObservationSources() reads the real desktop through the
// agent's environment; tests give fakes.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/BoundingBox.h"
#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// Renders one window's tree as numbered tag text: every element that receives a box takes nextId
// (which then grows by one) and is registered in boxes; meeting the focused element writes its
// description.
using WindowRendering = std::function<std::string(long long& nextId, std::map<long long, BoundingBox>& boxes,
                                                  std::string& focusedElementDescription, bool indent)>;

struct SpecialWindow {
    std::string description;
    WindowRendering render;
};

// A capture of the screen under the pointer with that screen's frame in root-window points; the
// image may have more pixels per point than one.
struct ScreenImage {
    platform::Image image;
    platform::Rect screenFrame;
};

struct ObservationSources {
    std::function<std::optional<std::string>()> frontmostAppName;
    // The folder the front application shows when it is a file manager, the address it shows when it
    // is the default web browser; absent otherwise.
    std::function<std::optional<std::string>()> browserURL;
    std::function<std::optional<WindowRendering>()> focusedWindow;
    // Windows rendered after the focused one (the configured notification daemons' windows).
    std::function<std::vector<SpecialWindow>()> specialWindows;
    std::function<std::optional<ScreenImage>()> captureScreen;
    // In root-window points.
    std::function<std::optional<platform::Rect>()> focusedWindowFrame;
    // Where debug screenshots go: the user's Desktop folder.
    std::function<std::optional<std::filesystem::path>()> desktopFolder;
};

// The process names whose AT-SPI windows count as special windows; none by default (the
// environment variable KV_NOTIFICATION_DAEMONS, comma-separated, names them).
std::vector<std::string> configuredNotificationDaemons();

ObservationSources desktopObservationSources(std::shared_ptr<const AgentEnvironment> environment);

} // namespace kv::agent
