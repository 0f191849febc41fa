#pragma once
// Grounding devices for unit tests: a settable pointer and screen, a painted screenshot and a record
// of pointer moves. The text recognizer and the clock are the test environment's.

#include "agent/Perception/Grounding/GroundingDevices.h"

#include <mutex>

namespace kv::agent {

class FakeGroundingDevices final : public GroundingDevices {
public:
    FakeGroundingDevices() {
        screenList.push_back({"main", Rect(0, 0, 1280, 800), Rect(0, 0, 1280, 800), 1.0, true});
    }

    std::optional<Point> pointer = Point{640, 700};
    std::vector<GroundingScreen> screenList;
    // Pixels per point of the captured image (2 models a high-density screen).
    double captureScale = 1.0;
    bool captureWorks = true;
    std::optional<std::vector<OnScreenWindow>> windows;
    std::chrono::milliseconds timeout{20000};
    std::optional<std::string> dock;
    bool moveSucceeds = true;
    std::vector<std::string> moves;
    std::vector<Rect> crops; // not filled by the devices; tests read the recognizer instead

    std::optional<Point> pointerLocation() override { return pointer; }
    std::vector<GroundingScreen> screens() override { return screenList; }
    std::optional<CapturedScreen> captureMouseScreen() override {
        if (!captureWorks || screenList.empty())
            return std::nullopt;
        const auto& s = screenList.front();
        platform::Image image(int(s.frame.width() * captureScale), int(s.frame.height() * captureScale),
                              platform::Rgba{255, 255, 255, 255});
        return CapturedScreen{std::move(image), s};
    }
    std::optional<std::vector<OnScreenWindow>> onScreenWindows() override { return windows; }
    bool moveTo(const UIElement& element) override {
        std::lock_guard lock(mutex_);
        moves.push_back(element.node().debugText());
        return moveSucceeds;
    }
    std::optional<std::string> dockBundleIdentifier() override { return dock; }
    std::chrono::milliseconds recognitionTimeout() override { return timeout; }
    std::vector<PageControl> pageControls(const Rect& pageFrame) override {
        return pageControlReader ? pageControlReader(pageFrame) : std::vector<PageControl>{};
    }
    // What the page in front reads as its controls; unset, none.
    std::function<std::vector<PageControl>(const Rect& pageFrame)> pageControlReader;

private:
    std::mutex mutex_;
};

} // namespace kv::agent
