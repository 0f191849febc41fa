#pragma once
// Which candidates of a concept search may be ranked at all: only elements that are laid out (with
// a frame, and showing), and only elements a person can use now (in the focused window, when it
// holds any). A closed menu's item or a button of the window behind a modal dialog must never win
// on a shorter description or a shorter way from the pointer.

#include "agent/Perception/Grounding/Candidate.h"

#include <optional>
#include <vector>

namespace kv::agent {

enum class NotLaidOut {
    drop,          // candidates without a frame or not showing are left out, but for those scrolled
                   // out of the window when no candidate is laid out
    keepAsFallback // they stay only when no candidate is laid out (rows scrolled out of a list)
};

struct CandidateFilterOptions {
    NotLaidOut notLaidOut = NotLaidOut::drop;
    // The frame of the window searched; none: no candidate counts as scrolled out of it.
    std::optional<Rect> window;
};

// Has a frame and is not known to be hidden.
bool isLaidOut(const Candidate& candidate);

// Not showing, yet drawn in full above or below the window and across its width: a control of a page
// or a row of a list scrolled out of sight, which scrolling brings back (a closed menu's item has a
// 1 x 1 placeholder frame far away).
bool isScrolledAway(const Candidate& candidate, const Rect& window);

// A tab that is not laid out while its tab strip is: scrolled out of a strip too narrow for every tab,
// which selecting it through its tab list brings back (a tab of a hidden notebook is not kept).
bool isTabScrolledOutOfItsStrip(const Candidate& candidate);

// Laid-out candidates as the options say (with nothing laid out, those scrolled out of the window
// are kept even when the others are dropped, and so are tabs scrolled out of their strip, so that the first
// search scrolls to them); then, when the frame
// of any of the window's candidates meets the window, the window's candidates drawn wholly outside it; then,
// when any candidate lies in the focused window, those around the pointer that lie elsewhere are left out.
// Order is kept.
std::vector<Candidate> filterCandidates(std::vector<Candidate> candidates,
                                        const CandidateFilterOptions& options);

// When the centre of any of the focused window's candidates lies in the window's frame, its
// candidates centred outside it (text moved far out of view, as icon links do with their words; a
// namesake below the fold) are left out. Candidates of the dock or around the pointer lie
// elsewhere by nature and stay. Order is kept.
std::vector<Candidate> preferInWindow(std::vector<Candidate> candidates, const Rect& window);

} // namespace kv::agent
