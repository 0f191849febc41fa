#pragma once
// The pixels around a press point, as a sign that the press reached the application: the region is
// looked at twice before the press (a region that changes on its own says nothing afterwards) and
// again after it. A change counts once two looks in a row agree, so that the first frame of a change
// (the pressed look of a button, drawn before its handler ran) does not pass for the handled press.

#include "platform/core/Geometry.h"
#include "platform/core/Image.h"
#include "platform/screen/ScreenCapture.h"

#include <memory>
#include <optional>

namespace kv::agent {

class PressedRegion {
public:
    // The region watched for a press at `point` on `element` (its frame, when known): the part of the
    // element's frame near the point, and always a small square around the point itself.
    static platform::Rect around(platform::Point point, const std::optional<platform::Rect>& element);

    // Takes the first look.
    PressedRegion(std::shared_ptr<platform::ScreenCapture> screen, platform::Rect region);

    // Takes the last look before the press; a region that differs from the first look changes on its
    // own and is not watched.
    void beforePress();
    // Looks again after the press: true once the region differs from the look before the press and
    // held still since the previous look.
    bool changedAndSettled();
    bool watched() const { return baseline_.has_value(); }

private:
    std::optional<platform::Image> look() const;

    std::shared_ptr<platform::ScreenCapture> screen_;
    platform::Rect region_;
    std::optional<platform::Image> baseline_;
    std::optional<platform::Image> previous_;
};

} // namespace kv::agent
