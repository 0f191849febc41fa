#pragma once
// Controls a web page of this program draws, as the page itself reads them in the agent's own script
// world. An icon-only button drawn by a block with a click handler ("send", "reply", "like", "more"),
// or a block styled as a submit button, often has no accessible object of its own: the accessibility
// tree shows nothing to press, or only the same word in a plain text elsewhere on the page (an
// instruction sentence). The page knows which of its elements act and what names them: their short
// text, title, aria-label and alt, and the words of their class names and their icons' class names.
// When the tree has no control for the concept in the page in front, grounding asks the page
// (GroundingDevices::pageControls) and takes these as controls. Matched in PressableCandidates.cpp, beside
// the other questions grounding puts to a page.

#include "agent/Perception/Grounding/Candidate.h"
#include "platform/core/Geometry.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

struct PageControl {
    // What a person reads as its name: its short text, title, aria-label, alt (any may be missing).
    std::vector<std::string> labels;
    // Its class names and those of the icons inside it, as the page wrote them ("fa fa-reply").
    std::string classNames;
    Rect frame; // on the screen
};

// The words of class names: split at every character that is neither a letter nor a digit and where
// a lower-case letter meets an upper-case one, lower-cased ("iconSend btn_more" -> "icon send btn more").
std::string classWords(std::string_view classNames);

// The text a control is matched by: its labels, then its class words.
std::string pageControlDescription(const PageControl& control);

// The controls whose description holds the concept's words, as candidates standing for the page
// element `page` (a handle of its own per candidate, its frame set to the control's): controls, named
// exactly when one of their labels is the concept, and with their distance from the pointer.
std::vector<Candidate> pageControlCandidates(const std::vector<PageControl>& controls,
                                             std::string_view conceptText, const UIElement& page,
                                             Point pointer);

} // namespace kv::agent
