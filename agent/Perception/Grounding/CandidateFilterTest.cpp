/*
 * Checks the two filtering passes with tables of made-up candidates. Each case lists specs that
 * candidatesOf turns into candidates, runs filterCandidates or preferInWindow on them, and
 * compares the descriptions left, in order, with the expected ones. The candidates all wrap the
 * same fixture element, so frame, showing and origin come from the spec and not from the element
 * tree.
 */
#include "agent/Perception/Grounding/CandidateFilter.h"

#include "agent/Perception/Grounding/fake/GroundingFixture.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

struct Spec {
    const char* desc;
    std::optional<Rect> frame;
    // nullopt plays a backend that does not tell, which isLaidOut treats as showing.
    std::optional<bool> showing;
    CandidateOrigin origin = CandidateOrigin::focusedWindow;
};

std::vector<Candidate> candidatesOf(const GroundingFixture& f, const std::vector<Spec>& specs) {
    std::vector<Candidate> out;
    for (const auto& s : specs) {
        // The score is 1 for all, as no filter decision depends on it.
        Candidate c{f.at("save"), 1, s.desc};
        c.frame = s.frame;
        c.showing = s.showing;
        c.origin = s.origin;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> descs(const std::vector<Candidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
        out.push_back(c.desc);
    return out;
}

TEST(CandidateFilterTest, OnlyLaidOutCandidatesInTheFocusedWindowAreRanked) {
    GroundingFixture f;
    // With showing false this is neither laid out nor scrolled away, since its y range 600 to 630
    // lies within the window's 20 to 795.
    const Rect button(100, 600, 200, 30);
    // The size of 1 x 1 fails the width() > 1 test of isScrolledAway, so this item is not taken
    // for something scrolled above the window.
    const Rect placeholder(-2147483648.0, -2147483648.0, 1, 1); // a closed menu's item in GTK 3
    // The window spans y 20 to 795; the control at y 12036 starts below that, and its x range 149
    // to 212 overlaps the window's, so it counts as scrolled away.
    const Rect window(0, 20, 1280, 775), belowTheWindow(149, 12036, 63, 24);
    using O = CandidateOrigin;
    using N = NotLaidOut;
    struct Case {
        const char* name;
        std::vector<Spec> input;
        N notLaidOut;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a closed menu's item loses to its visible namesake",
         {{"menuitem Export", placeholder, false}, {"button Export", button, true}},
         N::drop,
         {"button Export"}},
        {"a closed menu's item alone is no candidate",
         {{"menuitem Export", placeholder, false}},
         N::drop,
         {}},
        {"without a frame",
         {{"row Export", std::nullopt, std::nullopt}, {"button Export", button, true}},
         N::drop,
         {"button Export"}},
        {"a backend that does not tell counts as showing",
         {{"button Export", button, std::nullopt}},
         N::drop,
         {"button Export"}},
        {"a control scrolled below the window is kept when nothing is laid out",
         {{"menuitem Go", placeholder, false}, {"button Go", belowTheWindow, false}},
         N::drop,
         {"button Go"}},
        {"but loses to a laid-out namesake",
         {{"button Go", belowTheWindow, false}, {"link Go", button, true}},
         N::drop,
         {"link Go"}},
        {"a hidden control drawn inside the window is no candidate",
         {{"button Go", button, false}},
         N::drop,
         {}},
        {"the invisible search keeps hidden candidates when nothing is laid out",
         {{"row 150", placeholder, false}, {"row 151", std::nullopt, std::nullopt}},
         N::keepAsFallback,
         {"row 150", "row 151"}},
        {"but never above a laid-out one",
         {{"menuitem Export", placeholder, false}, {"button Export", button, true}},
         N::keepAsFallback,
         {"button Export"}},
        {"the window behind a modal dialog loses to the dialog",
         {{"button Apply", button, true, O::aroundPointer}, {"button Apply", button, true, O::focusedWindow}},
         N::drop,
         {"button Apply"}},
        {"around the pointer counts when the focused window has nothing",
         {{"button Apply", button, true, O::aroundPointer}},
         N::drop,
         {"button Apply"}},
        {"dock items stay beside the window's",
         {{"dockitem Files", button, true, O::dock}, {"button Files", button, true, O::focusedWindow}},
         N::drop,
         {"dockitem Files", "button Files"}},
    };
    for (const auto& c : cases) {
        // The window is passed in every case, so whether a scrolled-away candidate survives rests
        // on the other candidates and on notLaidOut.
        auto kept =
            filterCandidates(candidatesOf(f, c.input), {.notLaidOut = c.notLaidOut, .window = window});
        // Compares as a sequence, so a changed order fails as well. Both modal candidates share a
        // description, which is why the origin is checked afterwards.
        EXPECT_EQ(descs(kept), c.expected) << c.name;
        // The survivor of the modal case is the focused window's.
        if (!kept.empty() && std::string(c.name).starts_with("the window behind"))
            EXPECT_EQ(kept.front().origin, O::focusedWindow);
    }
}

// Text moved far out of view (an icon link's words at x = -99983) loses to what the window shows;
// with nothing drawn in the window, what lies beyond it (below the fold) is still found.
TEST(CandidateFilterTest, CandidatesDrawnOutsideTheWindowAreAFallback) {
    GroundingFixture f;
    const Rect window(0, 20, 1280, 775);
    // What counts is the centre: arrow has (81, 80) and is in the window, while movedAway at x
    // -99963 and belowTheFold at y 1410 are out. atTheEdge ends at x 1300, past the window's 1280,
    // but its centre x 1270 is in. reachingIn ends at x 94 inside the window, yet its centre x is
    // -49906.
    const Rect arrow(69, 68, 24, 24), movedAway(-99983, 68, 40, 20), belowTheFold(69, 1400, 80, 20),
        atTheEdge(1240, 68, 60, 20), reachingIn(-99906, 68, 100000, 24), dockTile(1300, 400, 48, 48);
    using O = CandidateOrigin;
    struct Case {
        const char* name;
        std::vector<Spec> input;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"text moved out of view loses to the arrow in view",
         {{"statictext Prev", movedAway, true}, {"link Prev", arrow, true}},
         {"link Prev"}},
        {"below the fold loses to a namesake in view",
         {{"button Save", belowTheFold, true}, {"link Save", arrow, true}},
         {"link Save"}},
        {"nothing in the window keeps those outside it",
         {{"button Save", belowTheFold, true}, {"statictext Save", movedAway, true}},
         {"button Save", "statictext Save"}},
        {"a frame centred in the window counts as inside, past its edge or not",
         {{"button Save", atTheEdge, true}, {"link Save", arrow, true}},
         {"button Save", "link Save"}},
        {"a frame reaching into the window from far out of view is outside",
         {{"statictext Prev", reachingIn, true}, {"link Prev", arrow, true}},
         {"link Prev"}},
        {"the dock lies outside the window by nature",
         {{"dockitem Files", dockTile, true, O::dock}, {"link Files", arrow, true}},
         {"dockitem Files", "link Files"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(descs(preferInWindow(candidatesOf(f, c.input), window)), c.expected) << c.name;
}

} // namespace
} // namespace kv::agent
