#pragma once
// Frames of one X11 window read from its own off-screen contents: the window is redirected with
// XComposite and its pixmap read with XShm, so windows lying over it are not in the picture. The
// pointer is drawn from XFixes' cursor image where it stands over the window. One X connection per
// instance; use it from one thread at a time.

#include "platform/screen/WindowFrameSource.h"

#include <expected>
#include <memory>

namespace kv::platform {

class CompositeWindowCapture final : public WindowFrameSource {
public:
    // Needs $DISPLAY with the Composite extension; noSuchWindow when the window is not there.
    static std::expected<std::unique_ptr<CompositeWindowCapture>, CaptureError> open(WindowId window);
    ~CompositeWindowCapture() override;

    Size size() const override;
    std::expected<void, CaptureError> grab(BgrxFrame& frame) override;

    struct State;

private:
    explicit CompositeWindowCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kv::platform
