#include "agent/Perception/Grounding/CandidateFilter.h"

#include "agent/Perception/Grounding/fake/GroundingFixture.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

struct Spec {
    const char* desc;
    std::optional<Rect> frame;
    std::optional<bool> showing;
    CandidateOrigin origin = CandidateOrigin::focusedWindow;
};

std::vector<Candidate> make(const GroundingFixture& f, const std::vector<Spec>& specs) {
    std::vector<Candidate> out;
    for (const auto& s : specs) {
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
    const Rect button(100, 600, 200, 30);
    const Rect placeholder(-2147483648.0, -2147483648.0, 1, 1); // a closed menu's item in GTK 3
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
        auto kept = filterCandidates(make(f, c.input), {.notLaidOut = c.notLaidOut});
        EXPECT_EQ(descs(kept), c.expected) << c.name;
        // The survivor of the modal case is the focused window's.
        if (!kept.empty() && std::string(c.name).starts_with("the window behind"))
            EXPECT_EQ(kept.front().origin, O::focusedWindow);
    }
}

} // namespace
} // namespace kv::agent
