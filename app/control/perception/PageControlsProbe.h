#pragma once
// Reads the controls a web page of this program draws (GroundingDevices::pageControls): every element
// in view that acts (a link, button, field, summary or label, a control's role, a click handler
// attribute, a tab stop, a class name that marks a button or icon, or the hand pointer the page shows
// over it while its parent shows none) and is not covered, with what names it: its short text, title,
// aria-label, alt (its own or its image's) and its and its icons' class names. Grounding asks when the
// accessibility tree has no control for a concept: an icon-only button drawn by a block with a click handler
// has no accessible object.
//
// The program runs in the agent's own script world and takes no argument; its answer is read as a
// bounded list of records (anything else counts as none). Made in PagePressProbe.cpp, beside the other
// question grounding puts to a page.

#include "agent/Perception/Grounding/PageControls.h"
#include "platform/core/Geometry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <vector>

namespace kv::app {

// At most this many controls are read from a page.
inline constexpr std::size_t pageControlsMaxCount = 400;

// The controls of the drawn web view of this program whose screen frame holds the centre of
// `pageFrame`, in screen coordinates; none when there is no such view or its page does not answer
// within the limit. Worker thread only; the view is asked on the main thread.
std::vector<agent::PageControl> pageControlsAt(const platform::Rect& pageFrame,
                                               std::chrono::milliseconds limit = std::chrono::seconds(2));

// What the program gives the agent's environment as its pageControls.
std::function<std::vector<agent::PageControl>(const platform::Rect&)> pageControlsReader();

// The controls of the page program's answer: records [labels, classNames, x, y, width, height] in the
// page's viewport, placed on the screen by the view's origin and zoom. Records of another shape, or of
// an empty or non-finite box, are left out; a value that is no list gives none.
std::vector<agent::PageControl> pageControlsFromReply(const nlohmann::json& value, platform::Point viewOrigin,
                                                      double zoom);

} // namespace kv::app
