/*
 * Checks how a concept search narrows its candidates, from the text of a relation list down to the
 * final choice, and how boxes are sorted into a grid and element states compared. Most tests walk
 * a table: makeCandidate builds the inputs on elements of a GroundingFixture, a filter or
 * selectCandidates runs on them, and selectedDescs turns the outcome into plain strings, so that
 * one comparison covers survivors, their order and errors. The candidates draw their elements from
 * a counter that all tests of the process share. Where log text is checked, the capture has to be
 * opened before the call that writes it.
 */
#include "agent/Perception/Grounding/CandidateSelection.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/GridMap.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"
#include "llm/Log.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv::agent {
namespace {

// The default distance to the anchor is a present but infinite value. That is a different input
// from std::nullopt, which stands for a distance that could not be had and is passed explicitly by
// the tests that need it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A candidate named by its description, centred in its frame; each one a distinct element.
Candidate makeCandidate(const GroundingFixture& f, std::string desc, double score, double distance,
                        Rect frame, std::optional<double> distToAnchor = kInf) {
    // The ids are handed out in turn, so up to seven consecutive calls get different elements and
    // the eighth starts again at the first. A table with more rows than that repeats elements
    // between cases, which is harmless as long as no single case needs more than seven distinct
    // ones.
    static const char* ids[] = {"save", "close", "cancel", "tiny", "namefield", "duptop", "dupbottom"};
    // The counter is never reset, so which element a candidate gets depends on the calls made
    // before it, including those of earlier tests. A test that cares about the element must assign
    // elem itself afterwards.
    static std::size_t next = 0;
    Candidate c{f.at(ids[next++ % 7]), score, std::move(desc)};
    c.distance = distance;
    c.frame = frame;
    // The centre is stored beside the frame because the expected results compare centres, not
    // edges: Rect(0, 95, 10, 10) counts as y = 100, and Rect(150, 250, 60, 20) as (180, 260).
    c.x = frame.midX();
    c.y = frame.midY();
    c.distToAnchor = distToAnchor;
    return c;
}

// The order of the list is kept, so a comparison with the expected strings also checks the
// ranking.
std::vector<std::string> selectedDescs(const std::vector<Candidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
        out.push_back(c.desc);
    return out;
}

// A failed relation reads as its error, so that a table can expect either.
std::vector<std::string> selectedDescs(const RelationResult& result) {
    // An error becomes a list with one entry, which keeps it apart from an empty list: a filter
    // that removed everything succeeded, while one that could not be applied did not.
    if (!result)
        return {"error: " + std::string(toString(result.error()))};
    return selectedDescs(*result);
}

// Spaces and tabs around an entry are trimmed and blank entries skipped, but a newline is not
// trimmed, so "below\n" gives nothing. Case matters: in the second row "Left" is dropped while its
// neighbours are kept. An unknown entry therefore costs only itself, never the rest of the list.
// Repeats stay in at this stage, and "none" is a relation of its own rather than an empty list.
TEST(SpatialRelationParsingTest, ParserTable) {
    struct Case {
        std::optional<std::string> text;
        std::vector<SpatialRelation> expected;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"above, , Left ,\tclosest", {SpatialRelation::above, SpatialRelation::closest}},
        {"below\n", {}},
        {"none", {SpatialRelation::none}},
        {"left,left", {SpatialRelation::left, SpatialRelation::left}},
    };
    for (const auto& c : cases) {
        // The view stays empty for an absent text, which is the parser's first row. Otherwise it
        // points into the string held by the table, which outlives the call.
        std::optional<std::string_view> view;
        if (c.text)
            view = *c.text;
        EXPECT_EQ(parseSpatialRelations(view), c.expected) << c.text.value_or("<absent>");
    }
}

// The map has one slot per relation type, so relations of different types combine while a later
// one of the same type replaces the earlier. "above,below" therefore means below alone, and not a
// contradiction that no candidate could meet.
TEST(SpatialRelationParsingTest, ByTypeKeepsTheLastOfEachType) {
    llm::ScopedLogCapture capture;
    EXPECT_TRUE(spatialRelationsByType("").empty());
    EXPECT_EQ(spatialRelationsByType("above,below"),
              (SpatialRelationMap{{SpatialRelationType::positional, SpatialRelation::below}}));
    // The log names both relations although only the second is kept, so it shows what was asked
    // for and not what will be applied.
    EXPECT_TRUE(capture.contains("spatialRelation: above\nspatialRelation: below\n"));
    EXPECT_EQ(spatialRelationsByType("closest, containedIn"),
              (SpatialRelationMap{{SpatialRelationType::distance, SpatialRelation::closest},
                                  {SpatialRelationType::inclusion, SpatialRelation::containedIn}}));
    // "none" gets an entry under its own type, so a map made from it is not empty, unlike the one
    // made from an empty text.
    EXPECT_EQ(spatialRelationsByType("none"),
              (SpatialRelationMap{{SpatialRelationType::none, SpatialRelation::none}}));
    EXPECT_EQ(spatialRelationTypeFromString("positional"), SpatialRelationType::positional);
    EXPECT_EQ(spatialRelationTypeFromString("Positional"), std::nullopt);
}

// The two conversions differ in how they treat bad input. conceptLocationPriorFromString reports
// an unknown word as std::nullopt and neither trims nor folds case, while
// conceptLocationPriorOrNone turns both an unknown word and an absent one into none, so its result
// cannot tell these from an explicit "none".
TEST(ConceptLocationPriorTest, OnlyExactRawValues) {
    EXPECT_EQ(conceptLocationPriorFromString("top"), ConceptLocationPrior::top);
    EXPECT_EQ(conceptLocationPriorFromString("Top"), std::nullopt);
    EXPECT_EQ(conceptLocationPriorFromString(" top"), std::nullopt);
    EXPECT_EQ(conceptLocationPriorOrNone(std::string_view("sideways")), ConceptLocationPrior::none);
    EXPECT_EQ(conceptLocationPriorOrNone(std::string_view("none")), ConceptLocationPrior::none);
    EXPECT_EQ(conceptLocationPriorOrNone(std::nullopt), ConceptLocationPrior::none);
}

// The anchor is "cancel" at (150, 250, 60, 20): centre (180, 260).
TEST(RelationFilterTest, FilterTable) {
    GroundingFixture f;
    const UIElement anchor = f.at("cancel");
    // The centres are (110, 110), (330, 260), (180, 410), (180, 260) and (200, 300), in list
    // order. "lower" and "equal" share the anchor's x of 180, so neither left nor right keeps
    // them. "around" spans y 200 to 400 and so covers the anchor's whole height, yet sameRow is
    // expected to leave it out. "equal" has no anchor distance, so closest and furthest both pass
    // it over.
    const std::vector<Candidate> list = {
        makeCandidate(f, "upper", 1, 0, Rect(100, 100, 20, 20), 5),
        makeCandidate(f, "same row", 1, 0, Rect(300, 250, 60, 20), 3),
        makeCandidate(f, "lower", 1, 0, Rect(170, 400, 20, 20), 3),
        makeCandidate(f, "equal", 1, 0, Rect(150, 250, 60, 20), std::nullopt),
        makeCandidate(f, "around", 1, 0, Rect(100, 200, 200, 200), 8),
    };
    struct Case {
        const char* name;
        // Each lambda refers to the list and the anchor above by reference, so both must be
        // declared before the table and live until the loop has run.
        std::function<RelationResult()> run;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"above is strict on y",
         [&] { return filterByPositionalRelation(list, anchor, SpatialRelation::above); },
         {"upper"}},
        {"below",
         [&] { return filterByPositionalRelation(list, anchor, SpatialRelation::below); },
         {"lower", "around"}},
        {"right",
         [&] { return filterByPositionalRelation(list, anchor, SpatialRelation::right); },
         {"same row", "around"}},
        {"left, a centre on the anchor's x is neither",
         [&] { return filterByPositionalRelation(list, anchor, SpatialRelation::left); },
         {"upper"}},
        {"sameRow uses the box rule",
         [&] { return filterByPositionalRelation(list, anchor, SpatialRelation::sameRow); },
         {"same row", "equal"}},
        {"containedIn, equal frame counts",
         [&] { return filterByInclusionRelation(list, anchor, SpatialRelation::containedIn); },
         {"equal"}},
        {"contains, equal frame counts",
         [&] { return filterByInclusionRelation(list, anchor, SpatialRelation::contains); },
         {"equal", "around"}},
        {"inclusion ignores other relations",
         [&] { return filterByInclusionRelation(list, anchor, SpatialRelation::above); },
         {"upper", "same row", "lower", "equal", "around"}},
        {"closest keeps ties",
         [&] { return filterByDistanceRelation(list, SpatialRelation::closest); },
         {"same row", "lower"}},
        {"furthest", [&] { return filterByDistanceRelation(list, SpatialRelation::furthest); }, {"around"}},
        {"distance ignores other relations",
         [&] { return filterByDistanceRelation(list, SpatialRelation::left); },
         {"upper", "same row", "lower", "equal", "around"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectedDescs(c.run()), c.expected) << c.name;
}

// An anchor that is gone (or never laid out) has no frame: the relation fails rather than passing
// every candidate on as if it held.
TEST(RelationFilterTest, VanishedAnchorFailsTheRelation) {
    // The candidates keep usable frames of their own here; it is only the anchor whose frame is
    // lost. What fails is the relation, not the candidates.
    GroundingFixture f;
    f.fake->kill("cancel");
    const std::vector<Candidate> list = {makeCandidate(f, "a", 1, 0, Rect(0, 0, 10, 10)),
                                         makeCandidate(f, "b", 1, 0, Rect(0, 500, 10, 10))};
    // The expected text is built from the error's own name, so rewording that name does not break
    // the test.
    const std::vector<std::string> failed = {"error: " +
                                             std::string(toString(RelationError::anchorWithoutFrame))};
    llm::ScopedLogCapture capture;
    EXPECT_EQ(selectedDescs(filterByPositionalRelation(list, f.at("cancel"), SpatialRelation::above)),
              failed);
    EXPECT_TRUE(capture.contains("Unable to get the frame of anchorElem"));
    EXPECT_EQ(selectedDescs(filterByInclusionRelation(list, f.at("cancel"), SpatialRelation::contains)),
              failed);
    // "closest" belongs in this list although filterByDistanceRelation takes no anchor and the
    // candidates do carry distances: selectCandidates refuses any relation here, not only those
    // that compare frames. The last entry checks that two relations together fail in the same way.
    for (const char* relations : {"above", "containedIn", "closest", "below,closest"})
        EXPECT_EQ(selectedDescs(selectCandidates(list, spatialRelationsByType(relations), f.at("cancel"),
                                                 ConceptLocationPrior::none,
                                                 CandidateSelectionStrategy::priorLengthDistance)),
                  failed)
            << relations;
    // Without relations the anchor is not consulted.
    EXPECT_EQ(selectedDescs(selectCandidates(list, {}, f.at("cancel"), ConceptLocationPrior::none,
                                             CandidateSelectionStrategy::kShortestDescription)),
              (std::vector<std::string>{"a", "b"}));
    // With no distance on any candidate there is no minimum to compare with. The filter then hands
    // the list back unchanged and says so in the log, instead of failing or returning nothing.
    const std::vector<Candidate> noDistances = {makeCandidate(f, "a", 1, 0, Rect(), std::nullopt)};
    EXPECT_EQ(selectedDescs(filterByDistanceRelation(noDistances, SpatialRelation::closest)),
              (std::vector<std::string>{"a"}));
    EXPECT_TRUE(capture.contains("Could not get min distance to anchor"));
}

// Each row runs the whole of selectCandidates, so a result reflects the score cut, the relations
// and the merging of equal descriptions before the strategy has its turn. In the first row "x1"
// has the shortest description and is still lost, because 0.9 is below the best score of 1.0.
TEST(CandidateSelectionTest, SelectionTable) {
    GroundingFixture f;
    struct Case {
        const char* name;
        std::vector<Candidate> input;
        SpatialRelationMap relations;
        // When false, the anchor is left empty, and relations are then ignored. This differs from
        // an anchor that is given but has no frame, which is an error.
        bool withAnchor;
        // The prior also affects the merging of equal descriptions. With none, one candidate per
        // description is left; with a side named, distinct elements of the same description stay
        // apart, which is why the row with prior left expects "button Build" twice.
        ConceptLocationPrior prior;
        CandidateSelectionStrategy strategy;
        std::vector<std::string> expected;
    };
    using S = CandidateSelectionStrategy;
    using P = ConceptLocationPrior;
    // In the pareto rows the second candidate is better on both counts, 5 characters against 10
    // and distance 20 against 50. Prior none therefore drops the first, while prior top keeps both
    // because their centres, y = 100 and y = 200, are in different rows. In the row with prior
    // left the centres are x = 415, 15 and 15: the two at 15 lead, ordered by 12 characters
    // against 31, and the one at 415 comes last despite its short description.
    const std::vector<Case> cases = {
        {"only best scores survive",
         {makeCandidate(f, "x1", 0.9, 1, Rect(0, 0, 1, 1)),
          makeCandidate(f, "aaaa", 1.0, 5, Rect(0, 0, 1, 1)),
          makeCandidate(f, "bbbb", 1.0, 9, Rect(0, 0, 1, 1))},
         {},
         false,
         P::none,
         S::kShortestDescription,
         {"aaaa", "bbbb"}},
        {"same description: the first stays even when the second is nearer",
         {makeCandidate(f, "dup", 1, 50, Rect(0, 0, 1, 1)), makeCandidate(f, "dup", 1, 1, Rect(0, 0, 1, 1))},
         {},
         false,
         P::none,
         S::priorLengthDistance,
         {"dup"}},
        {"same description, distinct elements, a prior tells them apart",
         {[&] {
              auto c = makeCandidate(f, "dup", 1, 50, Rect(0, 0, 10, 10));
              c.desc = "top";
              // The element is pinned, as in the second candidate, so that the pair is certain to
              // be two different elements wherever the shared counter stands.
              c.elem = f.at("duptop");
              return c;
          }(),
          [&] {
              // The centre lies at y = 505 against 5 for the first one, which gives the prior
              // bottom a clear side to choose.
              auto c = makeCandidate(f, "dup", 1, 1, Rect(0, 500, 10, 10));
              c.desc = "top";
              c.elem = f.at("dupbottom");
              return c;
          }()},
         {},
         false,
         P::bottom,
         S::priorLengthDistance,
         {"top"}},
        {"relations without anchor are ignored",
         {makeCandidate(f, "a", 1, 1, Rect(0, 0, 1, 1), 5), makeCandidate(f, "b", 1, 1, Rect(0, 0, 1, 1), 1)},
         {{SpatialRelationType::distance, SpatialRelation::closest}},
         false,
         P::none,
         S::kShortestDescription,
         {"a", "b"}},
        {"closest to an anchor",
         {makeCandidate(f, "a", 1, 1, Rect(0, 0, 1, 1), 5), makeCandidate(f, "b", 1, 1, Rect(0, 0, 1, 1), 1)},
         {{SpatialRelationType::distance, SpatialRelation::closest}},
         true,
         P::none,
         S::kShortestDescription,
         {"b"}},
        {"filters remove everything: empty",
         {makeCandidate(f, "a", 1, 1, Rect(0, 500, 10, 10))},
         {{SpatialRelationType::positional, SpatialRelation::above}},
         true,
         P::none,
         S::pareto,
         {}},
        {"pareto with prior top: different rows are not comparable",
         {makeCandidate(f, std::string(10, 'a'), 1, 50, Rect(0, 95, 10, 10)),
          makeCandidate(f, std::string(5, 'b'), 1, 20, Rect(0, 195, 10, 10))},
         {},
         false,
         P::top,
         S::pareto,
         {std::string(10, 'a'), std::string(5, 'b')}},
        {"pareto with prior none: the shorter nearer one dominates",
         {makeCandidate(f, std::string(10, 'a'), 1, 50, Rect(0, 95, 10, 10)),
          makeCandidate(f, std::string(5, 'b'), 1, 20, Rect(0, 195, 10, 10))},
         {},
         false,
         P::none,
         S::pareto,
         {std::string(5, 'b')}},
        {"pareto: equal length and distance, both kept",
         {makeCandidate(f, "aa", 1, 5, Rect(0, 0, 1, 1)), makeCandidate(f, "bb", 1, 5, Rect(0, 0, 1, 1))},
         {},
         false,
         P::none,
         S::pareto,
         {"aa", "bb"}},
        {"rules with prior none: shortest, then nearest",
         {makeCandidate(f, "aaaaa", 1, 30, Rect(0, 0, 1, 1)),
          makeCandidate(f, "bbbbb", 1, 10, Rect(0, 0, 1, 1)),
          makeCandidate(f, "cccccccc", 1, 1, Rect(0, 0, 1, 1))},
         {},
         false,
         P::none,
         S::priorLengthDistance,
         {"bbbbb"}},
        {"rules with prior bottom: every candidate with the largest y",
         {makeCandidate(f, "a", 1, 1, Rect(0, 500, 10, 10)),
          makeCandidate(f, "b", 1, 1, Rect(0, 100, 10, 10)),
          makeCandidate(f, "c", 1, 1, Rect(50, 500, 10, 10))},
         {},
         false,
         P::bottom,
         S::priorLengthDistance,
         {"a", "c"}},
        {"rules with prior top",
         {makeCandidate(f, "a", 1, 1, Rect(0, 500, 10, 10)),
          makeCandidate(f, "b", 1, 1, Rect(0, 100, 10, 10))},
         {},
         false,
         P::top,
         S::priorLengthDistance,
         {"b"}},
        {"rules with prior right",
         {makeCandidate(f, "a", 1, 1, Rect(0, 500, 10, 10)),
          makeCandidate(f, "b", 1, 1, Rect(90, 100, 10, 10))},
         {},
         false,
         P::right,
         S::priorLengthDistance,
         {"b"}},
        {"empty input", {}, {}, false, P::none, S::pareto, {}},
        // An editor's "Build" menu in its menu bar and a toolbar button of the same name below it:
        // the default strategy puts the one the prior names first, else the shorter description.
        {"k shortest with prior top: the menu above the toolbar button",
         {makeCandidate(f, "button Build", 1, 1, Rect(40, 60, 30, 30)),
          makeCandidate(f, "menubaritem menu bar item Build", 1, 300, Rect(80, 10, 40, 20))},
         {},
         false,
         P::top,
         S::kShortestDescription,
         {"menubaritem menu bar item Build", "button Build"}},
        {"k shortest with prior bottom",
         {makeCandidate(f, "menubaritem menu bar item Build", 1, 300, Rect(80, 10, 40, 20)),
          makeCandidate(f, "button Build", 1, 1, Rect(40, 60, 30, 30))},
         {},
         false,
         P::bottom,
         S::kShortestDescription,
         {"button Build", "menubaritem menu bar item Build"}},
        {"k shortest with prior left, then length in the same column",
         {makeCandidate(f, "button Build", 1, 1, Rect(400, 60, 30, 30)),
          makeCandidate(f, "menubaritem menu bar item Build", 1, 300, Rect(0, 10, 30, 20)),
          makeCandidate(f, "button Build", 1, 1, Rect(0, 200, 30, 30))},
         {},
         false,
         P::left,
         S::kShortestDescription,
         {"button Build", "menubaritem menu bar item Build", "button Build"}},
        {"k shortest without a prior: the shorter description first",
         {makeCandidate(f, "menubaritem menu bar item Build", 1, 300, Rect(80, 10, 40, 20)),
          makeCandidate(f, "button Build", 1, 1, Rect(40, 60, 30, 30))},
         {},
         false,
         P::none,
         S::kShortestDescription,
         {"button Build", "menubaritem menu bar item Build"}},
    };
    for (const auto& c : cases) {
        // "cancel" has its centre at y = 260. The row that expects an empty list has its candidate
        // at y = 505, so "above" removes it, and the outcome is an empty success rather than an
        // error.
        std::optional<UIElement> anchor;
        if (c.withAnchor)
            anchor = f.at("cancel");
        EXPECT_EQ(selectedDescs(selectCandidates(c.input, c.relations, anchor, c.prior, c.strategy)),
                  c.expected)
            << c.name;
    }
}

// "File": the menu labelled "File" wins over the button "Replace File…" whose description is shorter;
// exactness is weighed only among the candidates that the relations keep.
TEST(CandidateSelectionTest, AnExactLabelOutranksAShorterDescriptionThatContainsTheConcept) {
    // Both candidates of a row have the same score, and the strategy with prior none would take
    // the shorter description. Any other result must therefore come from the exact label or from
    // the relation.
    GroundingFixture f;
    // Takes the candidate by value, marks the copy and returns it, so that it can wrap
    // makeCandidate inside an initializer list. Rows without it leave the name match at its
    // default.
    auto exact = [&](Candidate c) {
        c.nameMatch = NameMatch::exact;
        return c;
    };
    // The centres are y = 10 and y = 515, one on each side of the anchor's 260. "below" thus
    // removes the exactly labelled menu before labels are weighed. Weighing labels first would
    // leave only the menu, and the relation would then remove that too.
    const Rect top(0, 0, 40, 20), lower(0, 500, 200, 30);
    struct Case {
        const char* name;
        std::vector<Candidate> input;
        const char* relations;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"exact label beats the shorter description",
         {makeCandidate(f, "button Replace File…", 1, 5, lower),
          exact(makeCandidate(f, "menubaritem menu bar item File", 1, 500, top))},
         "",
         {"menubaritem menu bar item File"}},
        {"without an exact label the shortest wins",
         {makeCandidate(f, "button Replace File…", 1, 5, lower),
          makeCandidate(f, "menubaritem menu bar item Files", 1, 500, top)},
         "",
         {"button Replace File…"}},
        {"an exact label the relation rules out does not empty the list",
         {makeCandidate(f, "button Replace File…", 1, 5, lower),
          exact(makeCandidate(f, "menubaritem menu bar item File", 1, 500, top))},
         "below",
         {"button Replace File…"}},
    };
    for (const auto& c : cases) {
        std::optional<UIElement> anchor;
        // An empty relation text means no anchor is set up for that row.
        if (*c.relations) {
            anchor = f.at("cancel");
            // These checks guard the premise of the "below" row. If the fixture's layout changed,
            // the test would stop here with a reason instead of failing later with a puzzling
            // list. The frame must be known to exist before the next two lines read it.
            ASSERT_TRUE(anchor->frame());
            ASSERT_LT(anchor->frame()->midY(), 500) << "the anchor lies above the lower candidate";
            ASSERT_GT(anchor->frame()->midY(), 10) << "and below the top one";
        }
        EXPECT_EQ(selectedDescs(selectCandidates(c.input, spatialRelationsByType(c.relations), anchor,
                                                 ConceptLocationPrior::none,
                                                 CandidateSelectionStrategy::priorLengthDistance)),
                  c.expected)
            << c.name;
    }
}

// Texts that tie: the page under them is asked which takes a press, only when two or more static
// texts are left, and its answer decides only when it tells them apart.
TEST(CandidateSelectionTest, ThePageTellsTiedTextsApart) {
    // The strategy used is the one that takes the shortest description. The sentence has 36
    // characters and the row 56, so the sentence wins whenever the page's answers are not used,
    // and a result naming the row shows that they were.
    GroundingFixture f;
    using T = PointTakesPress;
    auto control = [](Candidate c) {
        c.actionability = Actionability::control;
        return c;
    };
    const Rect sentence(0, 0, 400, 20), row(0, 100, 700, 30);
    struct Case {
        const char* name;
        std::vector<Candidate> input;
        // Matched to the candidates by position, so a list of another length cannot be assigned to
        // them and is ignored as a whole. In the row with three texts, no removes the 36-character
        // sentence; unknown and yes both stay, and the shorter of those, 56 against 70 characters,
        // wins although it is not the one confirmed.
        std::vector<T> answers; // what the page says, per candidate asked about
        // At most one call per selection: the tied texts are passed together, not one by one. Zero
        // is expected where one candidate is left, where a control is among the best ranked, or
        // where the score has already decided.
        int expectedAsks;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the row takes a press and the quoting sentence does not",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 1, 5, sentence),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers", 1, 5, row)},
         {T::no, T::yes},
         1,
         {"text Alice Moreno Quarterly figures Here are the numbers"}},
        {"both take a press: the shorter description, as before",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 1, 5, sentence),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers", 1, 5, row)},
         {T::yes, T::yes},
         1,
         {"text Open the mail from Alice Moreno"}},
        {"neither does",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 1, 5, sentence),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers", 1, 5, row)},
         {T::no, T::no},
         1,
         {"text Open the mail from Alice Moreno"}},
        {"no page answers (a native program)",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 1, 5, sentence),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers", 1, 5, row)},
         {T::unknown, T::unknown},
         1,
         {"text Open the mail from Alice Moreno"}},
        {"an answer that does not match the candidates is ignored",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 1, 5, sentence),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers", 1, 5, row)},
         {T::yes},
         1,
         {"text Open the mail from Alice Moreno"}},
        {"an unanswered text stays beside the one that takes a press; the denied one goes",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 1, 5, sentence),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers", 1, 5, row),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers you asked for", 1, 1,
                        row)},
         {T::no, T::unknown, T::yes},
         1,
         {"text Alice Moreno Quarterly figures Here are the numbers"}},
        {"one candidate: nothing to ask",
         {makeCandidate(f, "text Alice Moreno Quarterly figures", 1, 5, row)},
         {},
         0,
         {"text Alice Moreno Quarterly figures"}},
        {"a control outranks the text without asking",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 1, 5, sentence),
          control(makeCandidate(f, "link Alice Moreno Quarterly figures", 1, 5, row))},
         {},
         0,
         {"link Alice Moreno Quarterly figures"}},
        {"two controls are not asked about",
         {control(makeCandidate(f, "link Alice", 1, 5, sentence)),
          control(makeCandidate(f, "link Alice Moreno", 1, 5, row))},
         {},
         0,
         {"link Alice"}},
        {"a lower score never reaches the page",
         {makeCandidate(f, "text Open the mail from Alice Moreno", 0.8, 5, sentence),
          makeCandidate(f, "text Alice Moreno Quarterly figures Here are the numbers", 1, 5, row)},
         {},
         0,
         {"text Alice Moreno Quarterly figures Here are the numbers"}},
    };
    for (const auto& c : cases) {
        int asks = 0;
        // The probe captures the counter and the current row by reference, which works because it
        // is only used within this pass of the loop.
        const PressProbe askPage = [&](const std::vector<Candidate>& tied) {
            ++asks;
            // Holds because, in the rows where the probe is called, every input is a text that
            // ties with the others. A new row that loses a candidate before the page is asked
            // would need its own expected size.
            EXPECT_EQ(tied.size(), c.input.size()) << c.name;
            return c.answers;
        };
        // The empty window is passed only to reach the probe, which is the last parameter.
        EXPECT_EQ(selectedDescs(selectCandidates(c.input, {}, std::nullopt, ConceptLocationPrior::none,
                                                 CandidateSelectionStrategy::priorLengthDistance,
                                                 std::nullopt, askPage)),
                  c.expected)
            << c.name;
        EXPECT_EQ(asks, c.expectedAsks) << c.name;
    }
}

// The lengths are 3, 1, 2, 4, 1, 5 and 6. "a" and "x" tie at 1 and keep their input order, and the
// cap of 5 cuts off the two longest. Equal frames and distances leave length and input order as
// the only differences.
TEST(CandidateSelectionTest, KShortestIsStableAndCapped) {
    GroundingFixture f;
    std::vector<Candidate> seven;
    for (std::string d : {"ccc", "a", "bb", "dddd", "x", "eeeee", "ffffff"})
        seven.push_back(makeCandidate(f, d, 1, 1, Rect()));
    llm::ScopedLogCapture capture;
    EXPECT_EQ(selectedDescs(shortestDescCandidates(seven, 5)),
              (std::vector<std::string>{"a", "x", "bb", "ccc", "dddd"}));
    EXPECT_TRUE(capture.contains("5 candidates with shortest desc length:"));
    // The cap is an upper limit: three candidates with k = 5 give three, without reading past the
    // end.
    EXPECT_EQ(shortestDescCandidates({seven.begin(), seven.begin() + 3}, 5).size(), 3u);
    EXPECT_TRUE(shortestDescCandidates({}, 5).empty());
    EXPECT_TRUE(capture.contains("shortestDescCandidates set is empty"));
}

// Each strategy must survive the way to text and back, so a new one needs its name in both
// functions and a place in this list. Names are case-sensitive.
TEST(CandidateSelectionTest, StrategyNames) {
    for (auto s : {CandidateSelectionStrategy::pareto, CandidateSelectionStrategy::priorLengthDistance,
                   CandidateSelectionStrategy::kShortestDescription})
        EXPECT_EQ(candidateSelectionStrategyFromString(toString(s)), s);
    EXPECT_EQ(candidateSelectionStrategyFromString("Pareto"), std::nullopt);
}

TEST(GridMapTest, CellsAndOrder) {
    GroundingFixture f;
    // Titled elements: save (10,5,60,30) "Save"; close (700,50,60,20); cancel (150,250,60,20).
    std::vector<BoundingBox> boxes = {
        BoundingBox(f.at("save")), BoundingBox(f.at("close")), BoundingBox(f.at("cancel")),
        BoundingBox(f.at("namefield")), // no title, but a placeholder: in a cell
        BoundingBox(*f.environment, ElementType::OCR, Rect(0, 0, 5, 5), "text")}; // no element: never
    // Five boxes go in and four are placed, since the one without an element gets no cell.
    GridMap grid(boxes, 4, 4);
    EXPECT_EQ(grid.minX, 0);
    EXPECT_EQ(grid.minY, 0);
    // The extra 1 keeps the far edge inside the grid. The span is 760 wide, so a cell is 191 wide
    // and x = 760 falls at 3.98, in column 3; with a plain 190 it would fall at exactly 4, one
    // past the last column.
    EXPECT_DOUBLE_EQ(grid.deltaX, 760.0 / 4 + 1);
    EXPECT_DOUBLE_EQ(grid.deltaY, 270.0 / 4 + 1);
    std::size_t placed = 0;
    for (const auto& row : grid.gridMaps)
        for (const auto& cell : row)
            placed += cell.size();
    EXPECT_EQ(placed, 4u);
    // The right-most box lands in the last column, not beyond.
    auto [r, c] = grid.cellIndex(730, 60);
    // 730 / 191 is 3.82, which gives column 3. The point (730, 60) is the centre of "close".
    EXPECT_EQ(c, 3);
    // The indices are signed because a point outside the span may give a negative one. A caller
    // has to check the range before the cast, since a negative value would turn into a huge index.
    ASSERT_EQ(grid.gridMaps[std::size_t(r)][std::size_t(c)].size(), 1u);
    EXPECT_EQ(f.idOf(*grid.gridMaps[std::size_t(r)][std::size_t(c)][0].element), "close");
    // A point far left of the span gives a negative index; nothing is clamped.
    EXPECT_LT(grid.cellIndex(-1000, 0).second, 0);
}

TEST(GridMapTest, LongerTitleFirstWithinACell) {
    GroundingFixture f;
    f.fake->set("cancel", "AXTitle", platform::AxValue("Cancel")); // 6 characters
    f.fake->set("tiny", "AXTitle", platform::AxValue("Ok"));       // 2 characters
    // Gives "tiny" the same frame as "cancel", so that position cannot decide the order. The boxes
    // are then listed with the shorter title first, which means the grid has to reorder them to
    // pass.
    f.fake->set("tiny", "AXFrame", platform::AxValue(Rect(150, 250, 60, 20)));
    std::vector<BoundingBox> boxes = {BoundingBox(f.at("tiny")), BoundingBox(f.at("cancel"))};
    GridMap grid(boxes, 1, 1);
    ASSERT_EQ(grid.gridMaps[0][0].size(), 2u);
    EXPECT_EQ(f.idOf(*grid.gridMaps[0][0][0].element), "cancel");
    // Without boxes there are no cells at all, whatever size was asked for. cellIndex still
    // answers, as if cells were 1 by 1 from the origin, and gives the row first: x = 4.7 and y =
    // 2.2 become row 2, column 4. Such an index must not be used on the empty gridMaps.
    GridMap empty({}, 3, 3);
    EXPECT_TRUE(empty.gridMaps.empty());
    EXPECT_EQ(empty.cellIndex(4.7, 2.2), (std::pair<long long, long long>{2, 4}));
    GridMap zeroRows(boxes, 0, 5); // a grid always has a row
    EXPECT_EQ(zeroRows.rows, 1);
}

// Equal states must have equal hashes, or a hashed container would hold the same state twice. The
// attributes are therefore given in opposite order, which must change neither the comparison nor
// the hash.
TEST(ElementStateTest, EqualityAndHashIgnoreMapOrder) {
    ElementState a, b;
    a.attributes = {{"AXTitle", "Save"}, {"AXRole", "AXButton"}};
    b.attributes = {{"AXRole", "AXButton"}, {"AXTitle", "Save"}};
    a.spatialRelations = b.spatialRelations = {{"anchor", SpatialRelation::left}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(ElementStateHash{}(a), ElementStateHash{}(b));
    // Row 0 is a real position and must differ from a row that was never set, which is what the
    // other state still has.
    b.gridRow = 0;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace kv::agent
