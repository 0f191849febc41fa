/*
 * Checks the relation solver, the default probabilities and the parsing of relation names. The
 * boxes are OCR boxes made in an empty environment, so no live element is needed and the solver
 * sees plain rectangles. Results are compared by description, which makes both the selection and
 * its order part of the expectation.
 */
#include "agent/Kevolax/BoundingBox.h"
#include "agent/Core/AgentEnvironment.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

// The name becomes the box's description, which is how a case recognises it in the result.
BoundingBox ocrBox(double x, double y, double w, double h, const char* name) {
    return BoundingBox(*emptyAgentEnvironment(), ElementType::OCR, Rect(x, y, w, h), name);
}

std::vector<std::string> descriptions(const std::vector<BoundingBox>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes)
        out.push_back(b.description);
    return out;
}

// The anchor's centre is (125, 110), and every case is measured from there.
TEST(BoundingBoxTest, RelationTable) {
    const auto anchor = ocrBox(100, 100, 50, 20, "anchor");
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<BoundingBox> candidates;
        std::vector<SpatialRelation> relations;
        V expected;
    };
    // In the first case the centres lie 100 and 400 away, so furthest picks "far". In the second,
    // "below" has midY 130 and is filtered out, leaving distances 100 and 40. The tie has centres
    // at x 25 and 225, both 100 away. The sameRow cases sit on either side of the strict limit of
    // 5.
    const std::vector<Case> cases = {
        {"closest then furthest: furthest decides",
         {ocrBox(0, 100, 50, 20, "near"), ocrBox(500, 100, 50, 20, "far")},
         {SpatialRelation::closest, SpatialRelation::furthest},
         V{"far"}},
        {"above then closest",
         {ocrBox(100, 0, 50, 20, "high"), ocrBox(100, 60, 50, 20, "justAbove"),
          ocrBox(100, 120, 50, 20, "below")},
         {SpatialRelation::above, SpatialRelation::closest},
         V{"justAbove"}},
        {"equal distances: first wins",
         {ocrBox(0, 100, 50, 20, "left"), ocrBox(200, 100, 50, 20, "right")},
         {SpatialRelation::closest},
         V{"left"}},
        {"sameRow at 4.9 points", {ocrBox(300, 104.9, 50, 20, "row")}, {SpatialRelation::sameRow}, V{"row"}},
        {"not sameRow at 5 points", {ocrBox(300, 105, 50, 20, "row")}, {SpatialRelation::sameRow}, V{}},
        {"identical frames: contains",
         {ocrBox(100, 100, 50, 20, "same")},
         {SpatialRelation::contains},
         V{"same"}},
        {"identical frames: containedIn",
         {ocrBox(100, 100, 50, 20, "same")},
         {SpatialRelation::containedIn},
         V{"same"}},
        {"no relations keep every pair", {ocrBox(0, 0, 1, 1, "a"), ocrBox(5, 5, 1, 1, "b")}, {}, V{"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(descriptions(BoundingBox::solveRelationships(c.candidates, {anchor}, c.relations)),
                  c.expected)
            << c.name;
    // Without anchors there are no pairs, so the result is empty even though no relation filters
    // anything.
    EXPECT_TRUE(BoundingBox::solveRelationships({anchor}, {}, {}).empty());
}

TEST(BoundingBoxTest, ProbabilityDefaultsAndRelationNames) {
    EXPECT_FLOAT_EQ(
        BoundingBox(*emptyAgentEnvironment(), ElementType::OCR, Rect(), "t").engagementProbability, 0.8f);
    EXPECT_FLOAT_EQ(BoundingBox(*emptyAgentEnvironment(), ElementType::UI, Rect(), "t").engagementProbability,
                    0.0f);
    // Spaces and tabs around a name are dropped, while unknown names and empty items are skipped
    // without failing the whole list.
    EXPECT_EQ(getSpatialRelations(" above ,\tclosest, bogus,,"),
              (std::vector<SpatialRelation>{SpatialRelation::above, SpatialRelation::closest}));
    EXPECT_TRUE(getSpatialRelations("").empty());
}

} // namespace
} // namespace kv::agent
