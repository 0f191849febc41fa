#include "agent/Perception/Grounding/ConceptsInView.h"

#include "agent/Perception/Grounding/fake/GroundingFixture.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

// Two pages side by side in front and the page of a tab behind them, whose view has no place: the
// words of both pages in front are on the screen, those of the page behind are not, although no
// single page is in front.
TEST(ConceptsInViewTest, ThePageOfATabBehindIsLeftOutBesidePagesSideBySide) {
    GroundingFixture f("pages-side-by-side.json");
    EXPECT_EQ(conceptsNotInView(*f.environment, {"Left page words", "Right page words", "Behind page words"}),
              (std::vector<std::string>{"Behind page words"}));
}

} // namespace
} // namespace kv::agent
