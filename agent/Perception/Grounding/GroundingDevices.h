#pragma once
// What grounding needs of the screen and the pointer: the pointer location, the screens, a
// capture of the screen under the pointer, text recognition with a bounded wait, the on-screen
// window list and a pointer move onto an element. The clock and the text recognizer are the agent
// environment's. The default set reads the environment's desktop devices; unit tests put their own
// in the environment.
//
// All coordinates are screen points with the origin at the top left of the main screen (the X
// pointer is already top-left, so no flip is applied anywhere).

#include "agent/Perception/Grounding/PageControls.h"
#include "agent/element/UIElement.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"
#include "platform/ocr/TextRecognizer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct GroundingScreen {
    std::string name;
    Rect frame;        // in points
    Rect visibleFrame; // without panels and docks
    double scale = 1;  // pixels per point
    bool main = false;
};

// A capture of one whole screen, with that screen's geometry.
struct CapturedScreen {
    platform::Image image;
    GroundingScreen screen;
    // Pixels per point of this very image (image width over the screen's width in points).
    double pixelsPerPoint() const;
};

struct OnScreenWindow {
    std::string ownerName;
    std::optional<Rect> bounds;
};

class GroundingDevices {
public:
    virtual ~GroundingDevices() = default;

    virtual std::optional<Point> pointerLocation() = 0;
    // In the platform's order; one of them is the main screen.
    virtual std::vector<GroundingScreen> screens() = 0;
    virtual std::optional<CapturedScreen> captureMouseScreen() = 0;
    // Front to back; nullopt when the list is unavailable.
    virtual std::optional<std::vector<OnScreenWindow>> onScreenWindows() = 0;
    // Moves the pointer onto the element's centre and reports whether it got there.
    virtual bool moveTo(const UIElement& element) = 0;
    // The bundle identifier of the dock application; none on desktops without one.
    virtual std::optional<std::string> dockBundleIdentifier() { return std::nullopt; }
    // How long a caller waits for one recognition before giving up on it.
    virtual std::chrono::milliseconds recognitionTimeout() { return std::chrono::seconds(20); }
    // The controls the web page this program draws over the given screen frame reads as acting
    // (PageControls.h), in screen coordinates; none where no page of this program is drawn there or it
    // does not answer, and none by default.
    virtual std::vector<PageControl> pageControls(const Rect&) { return {}; }

    // Helpers over the above.
    std::optional<GroundingScreen> mainScreen();
    // The first screen whose visible frame holds the point.
    std::optional<GroundingScreen> screenContaining(Point p);
};

// Reads the devices of the environment it belongs to (input, screen capture, platform workspace);
// the environment outlives it. The pointer is moved onto elements by the motion the program builds
// the devices with (the pointer code sits above perception); without one, moveTo reports that the
// pointer did not get there.
class DesktopGroundingDevices final : public GroundingDevices {
public:
    // Moves the pointer onto the element and reports whether it got there.
    using PointerMotion = std::function<bool(const UIElement& element)>;

    explicit DesktopGroundingDevices(const AgentEnvironment& environment, PointerMotion motion = {})
        : environment_(environment), motion_(std::move(motion)) {}

    std::optional<Point> pointerLocation() override;
    std::vector<GroundingScreen> screens() override;
    std::optional<CapturedScreen> captureMouseScreen() override;
    std::optional<std::vector<OnScreenWindow>> onScreenWindows() override;
    bool moveTo(const UIElement& element) override;
    std::vector<PageControl> pageControls(const Rect& pageFrame) override;

    // How the program reads its pages' controls; grounding never asks a page without one.
    using PageControlReader = std::function<std::vector<PageControl>(const Rect& pageFrame)>;
    void readPageControlsWith(PageControlReader reader) { pageControlReader_ = std::move(reader); }

private:
    const AgentEnvironment& environment_;
    PointerMotion motion_;
    PageControlReader pageControlReader_;
};

// The environment's grounding devices (desktop ones without pointer motion when it holds none).
std::shared_ptr<GroundingDevices> groundingDevices(const AgentEnvironment& environment);

// Recognises the image with the environment's text recognizer on a serial queue of its own (a worker thread
// named queueLabel) and waits at most the devices' recognition timeout; a recognition that does not finish in
// time is cancelled and reported as a failure, so a caller is never left blocked.
platform::RecognitionResult recognizeBounded(const AgentEnvironment& environment, GroundingDevices& devices,
                                             const platform::Image& image, platform::RecognitionLevel level,
                                             const std::string& queueLabel);

} // namespace kv::agent
