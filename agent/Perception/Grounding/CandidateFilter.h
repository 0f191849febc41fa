#pragma once
// Which candidates of a concept search may be ranked at all: only elements that are laid out (with
// a frame, and showing), and only elements a person can use now (in the focused window, when it
// holds any). A closed menu's item or a button of the window behind a modal dialog must never win
// on a shorter description or a shorter way from the pointer.

#include "agent/Perception/Grounding/Candidate.h"

#include <vector>

namespace kv::agent {

enum class NotLaidOut {
    drop,          // candidates without a frame or not showing are left out
    keepAsFallback // they stay only when no candidate is laid out (rows scrolled out of a list)
};

struct CandidateFilterOptions {
    NotLaidOut notLaidOut = NotLaidOut::drop;
};

// Has a frame and is not known to be hidden.
bool isLaidOut(const Candidate& candidate);

// Laid-out candidates as the options say; then, when any candidate lies in the focused window,
// those around the pointer that lie elsewhere are left out. Order is kept.
std::vector<Candidate> filterCandidates(std::vector<Candidate> candidates,
                                        const CandidateFilterOptions& options);

} // namespace kv::agent
