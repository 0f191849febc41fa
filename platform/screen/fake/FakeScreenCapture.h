/*
 * Serves captures from an in-memory framebuffer through the ScreenCapture interface. Windows are
 * just rectangles over that framebuffer: setWindow() draws nothing, so a test paints the pixels
 * itself. captureScreen() and captureWindow() go through capture(), which clips and counts, and a
 * mutex guards the state so that the test and the code under test may run on different threads.
 */
#pragma once
// A screen for unit tests: a framebuffer the test paints, with windows and monitors it declares.

#include "platform/screen/ScreenCapture.h"

#include <map>
#include <mutex>

namespace kv::platform {

class FakeScreenCapture final : public ScreenCapture {
public:
    explicit FakeScreenCapture(int width = 1280, int height = 800, Rgba fill = {255, 255, 255, 255})
        : framebuffer_(width, height, fill) {}

    std::expected<Image, CaptureError> capture(const Rect& region) override {
        std::lock_guard lock(mutex_);
        // Counted before the region is checked, so an empty region counts too; a captureWindow()
        // for an unknown window never gets here and does not.
        ++captures_;
        Rect clipped = region.standardized().intersection(
            {0, 0, double(framebuffer_.width()), double(framebuffer_.height())});
        if (clipped.width() < 1 || clipped.height() < 1)
            return std::unexpected(CaptureError::emptyRegion);
        return framebuffer_.cropped(int(clipped.minX()), int(clipped.minY()), int(clipped.width()),
                                    int(clipped.height()));
    }
    std::expected<Image, CaptureError> captureScreen() override {
        return capture({0, 0, double(framebuffer_.width()), double(framebuffer_.height())});
    }
    std::expected<Image, CaptureError> captureWindow(WindowId window) override {
        // windowFrame() has released the mutex when it returns; capture() then locks it again,
        // which would deadlock if it were still held.
        auto frame = windowFrame(window);
        if (!frame)
            return std::unexpected(frame.error());
        return capture(*frame);
    }
    std::expected<Rect, CaptureError> windowFrame(WindowId window) override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(window);
        if (it == windows_.end())
            return std::unexpected(CaptureError::noSuchWindow);
        return it->second;
    }
    std::vector<Monitor> monitors() override {
        std::lock_guard lock(mutex_);
        // An empty list means none were declared, so setMonitors({}) brings back the single
        // default monitor.
        if (!monitors_.empty())
            return monitors_;
        Rect all{0, 0, double(framebuffer_.width()), double(framebuffer_.height())};
        return {Monitor{"fake", all, all, true}};
    }

    // Test controls.
    void paint(int x, int y, int w, int h, Rgba color) {
        std::lock_guard lock(mutex_);
        framebuffer_.fillRect(x, y, w, h, color);
    }
    void setWindow(WindowId window, Rect frame) {
        std::lock_guard lock(mutex_);
        windows_[window] = frame;
    }
    void setMonitors(std::vector<Monitor> monitors) {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(monitors);
    }
    int captures() const {
        std::lock_guard lock(mutex_);
        return captures_;
    }

private:
    mutable std::mutex mutex_;
    Image framebuffer_;
    std::map<WindowId, Rect> windows_;
    std::vector<Monitor> monitors_;
    int captures_ = 0;
};

} // namespace kv::platform
