#pragma once
// Captures the X11 screen into an Image: shared-memory reads (XShm) where the server offers them,
// plain XGetImage otherwise. One X connection per instance; calls are serialised and may come from
// any thread.

#include "platform/screen/ScreenCapture.h"

#include <expected>
#include <memory>

namespace kv::platform {

enum class CaptureMethod { sharedMemory, getImage };

class X11ScreenCapture final : public ScreenCapture {
public:
    // Opens the display named by $DISPLAY; `method` forces plain XGetImage when asked (for comparison).
    static std::expected<X11ScreenCapture, CaptureError>
    open(CaptureMethod method = CaptureMethod::sharedMemory);
    X11ScreenCapture(X11ScreenCapture&&) noexcept;
    X11ScreenCapture& operator=(X11ScreenCapture&&) noexcept;
    ~X11ScreenCapture() override;

    Size screenSize() const;
    CaptureMethod method() const;

    std::expected<Image, CaptureError> capture(const Rect& region) override;
    std::expected<Image, CaptureError> captureScreen() override;
    // The window's frame (with decorations) as shown on screen, read from the root window.
    std::expected<Image, CaptureError> captureWindow(WindowId window) override;
    std::expected<Rect, CaptureError> windowFrame(WindowId window) override;
    std::vector<Monitor> monitors() override;

    struct State;

private:
    explicit X11ScreenCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kv::platform
