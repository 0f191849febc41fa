#include "agent/Perception/Grounding/ElementProposal.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ConceptBoxSelection.h"
#include "agent/Perception/Grounding/ROIDetection.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"
#include "llm/Log.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// Window "win" of app 100 holds: "covered" and "covered2" (hit tests answer with the overlay's
// label, an element of app 200); "answersparent" (the hit test answers with its group);
// "withchild" (the hit test answers with its own child); "clear". The overlay window names our
// application as its parent, which does not list it: a foreign subtree.
constexpr const char* kProposalCoverTree = R"({
  "apps": [
    {"pid": 100, "root": {"id": "app", "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}}, "children": [
      {"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow", "AXTitle": "W"}, "children": [
        {"id": "group", "frame": [0, 0, 400, 300], "attributes": {"AXRole": "AXGroup"}, "children": [
          {"id": "covered", "frame": [10, 10, 100, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "Covered"}},
          {"id": "covered2", "frame": [10, 50, 100, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "Covered too"}},
          {"id": "answersparent", "frame": [10, 90, 100, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "P"}},
          {"id": "withchild", "frame": [10, 130, 100, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "C"}, "children": [
            {"id": "inner", "frame": [20, 135, 20, 20], "attributes": {"AXRole": "AXImage"}}]},
          {"id": "clear", "frame": [10, 170, 100, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "Clear"}},
          {"id": "zero", "frame": [10, 210, 0, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "Zero"}},
          {"id": "outside", "frame": [900, 10, 50, 30], "attributes": {"AXRole": "AXButton", "AXTitle": "Off"}}
        ]}]}]}},
    {"pid": 200, "root": {"id": "app2", "attributes": {"AXRole": "AXApplication"}, "children": [
      {"id": "overlay", "parent": "app", "frame": [0, 0, 200, 100], "attributes": {"AXRole": "AXWindow", "AXTitle": "Overlay"}, "children": [
        {"id": "overlaylabel", "frame": [0, 0, 200, 100], "attributes": {"AXRole": "AXStaticText", "AXValue": "Overlay"}}]}]}}
  ],
  "hitTest": [
    {"rect": [10, 10, 100, 70], "node": "overlaylabel"},
    {"rect": [10, 90, 100, 30], "node": "group"},
    {"rect": [10, 130, 100, 30], "node": "inner"},
    {"rect": [10, 170, 100, 30], "node": "clear"}
  ]
})";

// Wires the fake tree, applications, devices, clock and recogniser into one environment. App 100
// is in front, so its AXFocusedWindow, "win", is the focused window. The fakes are kept as members
// too, so a test can change them after set-up and the environment sees the change.
struct CoverFixture {
    CoverFixture() {
        auto made = FakeAccessibilityBackend::fromJson(kProposalCoverTree);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
        environment->accessibility = fake;
        auto ws = std::make_shared<StaticDesktopApplications>();
        RunningApplication app{100, std::string("Fixture"), std::string("kv-fixture"), false};
        RunningApplication other{200, std::string("Overlay"), std::string("kv-overlay"), false};
        ws->front = app;
        ws->running = {app, other};
        environment->workspace = ws;
        devices = std::make_shared<FakeGroundingDevices>();
        environment->groundingDevices = devices;
        environment->clock = environment.clock;
        environment->textRecognizer = environment.recognizer;
    }
    // Wraps the fake's node with the given id as an element that reads through the same fake, so
    // it compares equal to elements found by hit tests and walks.
    UIElement at(const char* id) const { return UIElement(fake, environment.environment, fake->node(id)); }
    testing::FakeEnvironment environment{testing::WithDevices::no};
    std::shared_ptr<FakeAccessibilityBackend> fake;
    std::shared_ptr<FakeGroundingDevices> devices;
    std::shared_ptr<DesktopApplications> previousWorkspace;
};

TEST(ElementProposalTest, MarkCoveredBoxesClimbsToForeignSubtrees) {
    CoverFixture f;
    // The midpoints choose the hit-test answers. "covered" is centred at (60, 25) and "covered2"
    // at (60, 65), both within the overlay's y range of 10 to 80; "answersparent" at (60, 105)
    // gets the group, "withchild" at (60, 145) gets "inner", and "clear" at (60, 185) gets itself.
    // The last box has no element.
    std::vector<BoundingBox> input = {
        BoundingBox(f.at("covered")),
        BoundingBox(f.at("covered2")),
        BoundingBox(f.at("answersparent")),
        BoundingBox(f.at("withchild")),
        BoundingBox(f.at("clear")),
        BoundingBox(*f.environment, ElementType::OCR, Rect(10, 10, 5, 5), "text")};
    llm::ScopedLogCapture capture;
    auto result = ElementProposal(*f.environment).markCoveredBoxes(input);
    struct Case {
        std::size_t index;
        bool covered;
    };
    // Box 2 is not covered because its own ancestor answered. Box 3 is, because its child
    // answered, yet the climb from that child ends in the box's own tree and so adds no foreign
    // elements.
    const Case cases[] = {{0, true}, {1, true}, {2, false}, {3, true}, {4, false}, {5, false}};
    for (const auto& c : cases)
        EXPECT_EQ(result[c.index].isCovered, c.covered) << "box " << c.index;
    // The overlay's window and label, once, in red, after all input boxes.
    ASSERT_EQ(result.size(), input.size() + 2);
    // The climb starts at the label, whose parent "overlay" lists it, and goes up one step.
    // "overlay" names "app" as its parent, but "app" lists only "win", so the foreign subtree
    // starts at "overlay" and comes out parent first.
    EXPECT_EQ(f.fake->idOf(result[6].element->node()), "overlay");
    EXPECT_EQ(f.fake->idOf(result[7].element->node()), "overlaylabel");
    EXPECT_EQ(result[6].color, BoxColor::redColor());
    EXPECT_TRUE(capture.contains("systemWide is an ancestor of current element."));
    EXPECT_TRUE(capture.contains("covered by alien tree"));
    // The three are "covered", "covered2" and "withchild".
    EXPECT_TRUE(capture.contains("num. covered elements = 3"));
    // The fake devices are shared with the environment, so emptying the list here takes the screen
    // away from the next call.
    f.devices->screenList.clear(); // no main screen
    EXPECT_TRUE(ElementProposal(*f.environment).markCoveredBoxes(input).empty());
}

TEST(ElementProposalTest, FocusedWindowProposalsAndRecognisedText) {
    CoverFixture f;
    std::vector<std::string> ids;
    for (const auto& b : ElementProposal(*f.environment).focusedWindowProposals())
        ids.push_back(f.fake->idOf(b.element->node()));
    // "zero" is missing for its width of 0, and "outside" because its midpoint x of 925 lies
    // beyond the window's right edge at 800.
    EXPECT_EQ(ids, (std::vector<std::string>{"win", "group", "covered", "covered2", "answersparent",
                                             "withchild", "inner", "clear"}));
    // The eight above plus "zero" and "outside": this method asks only that an element has a
    // frame, not that it can be seen.
    EXPECT_EQ(ElementProposal(*f.environment).focusedWindowBoxes().size(), 10u);

    platform::RecognizedText inside, outside;
    inside.text = "Inside";
    // Fractions of the screen: the middle of 0.1 to 0.2 is 0.15, which on a width of 1280 gives x
    // = 192.
    inside.boundingBox = Rect(0.1, 0.5, 0.1, 0.05); // midpoint (192, 380) in the window
    outside.text = "Outside";
    outside.boundingBox = Rect(0.8, 0.5, 0.1, 0.05); // midpoint x 1088: right of the window
    // The cast relies on the fixture having put the fake recogniser into the environment.
    static_cast<platform::FakeTextRecognizer&>(*f.environment->textRecognizer).setLines({inside, outside});
    EXPECT_EQ(ElementProposal(*f.environment).fastOCR(false).size(), 2u);
    auto only = ElementProposal(*f.environment).fastOCR(true);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].description, "Inside");
    EXPECT_EQ(only[0].type, ElementType::OCR);
    EXPECT_FLOAT_EQ(only[0].engagementProbability, 0.8f);
    // The fixture's tree has no dock application, so there is nothing to box.
    EXPECT_TRUE(ElementProposal(*f.environment).dockBoundingBoxes().empty());
}

// A box with text and no element. The default frame is the same for every box, so only the
// descriptions and their order can tell candidates apart.
BoundingBox proposalBox(const std::string& description, Rect frame = Rect(0, 0, 10, 10)) {
    return BoundingBox(*emptyAgentEnvironment(), ElementType::OCR, frame, description);
}

TEST(ROIDetectionTest, TopScoreTable) {
    struct Case {
        const char* name;
        std::vector<BoundingBox> candidates;
        const char* concept_;
        std::vector<std::string> expected; // descriptions; empty: nothing
    };
    // For "save file" both candidates hold both words, but "save file as" shares 2 of 3 distinct
    // words and "save file" 2 of 2, so the second wins. "button Save" and "Save button" each share
    // 1 of 2 with "save", so both are kept in input order.
    const std::vector<Case> cases = {
        {"no candidates", {}, "save", {}},
        {"a single candidate wins whatever its score", {proposalBox("cancel")}, "save", {"cancel"}},
        {"equal coverage: greater Jaccard wins",
         {proposalBox("save file as"), proposalBox("save file")},
         "save file",
         {"save file"}},
        {"both equal: every tie, earlier first",
         {proposalBox("button Save"), proposalBox("Save button")},
         "save",
         {"button Save", "Save button"}},
        {"concept without words: the first alone", {proposalBox("a"), proposalBox("b")}, "...", {"a"}},
    };
    ROIDetection detector(ElementProposal(*emptyAgentEnvironment()), BoWPairedJaccard::similarity);
    for (const auto& c : cases) {
        auto result = detector.detectTopBoxes(c.concept_, c.candidates);
        std::vector<std::string> got;
        // No result leaves the list empty, which is what an empty expectation stands for.
        if (result)
            for (const auto& b : result->second)
                got.push_back(b.description);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ROIDetectionTest, TimeMeasureDoesNotReset) {
    GroundingFixture f;
    TimeMeasure t(*f.environment.clock);
    f.environment.clock->advance(std::chrono::seconds(2));
    llm::ScopedLogCapture capture;
    EXPECT_DOUBLE_EQ(t.logElapsed("step"), 2.0);
    // The clock advances once, so a second reading of 2.0 shows that logging does not restart the
    // measurement; a restart would give 0.
    EXPECT_DOUBLE_EQ(t.logElapsed("step"), 2.0);
    EXPECT_TRUE(capture.contains("Time cost step: 2.0 seconds"));
}

TEST(ConceptBoxSelectionTest, RankingAndEmbeddingFallback) {
    testing::FakeEnvironment environment{testing::WithDevices::no};
    int requests = 0;
    // Ignores the query and returns up to k texts from the end of the list, so an item placed by
    // this ranker can be told from one placed by word matching. The count shows whether it was
    // asked at all.
    environment->semanticRanker = [&](const std::vector<std::string>& texts, const std::string&,
                                      std::size_t k) {
        ++requests;
        std::vector<SemanticMatch> out; // pretend the last texts are the most similar
        // The index is compared before it is lowered, so the body sees size - 1 down to 0 and an
        // empty list never enters it.
        for (std::size_t i = texts.size(); i-- > 0 && out.size() < k;)
            out.push_back({texts[i], 0.5, i});
        return out;
    };
    const std::vector<BoundingBox> boxes = {proposalBox("open"), proposalBox("save file as pdf"),
                                            proposalBox("save file"), proposalBox("print")};
    auto best = bestBoxForConcept(*environment, "save file", boxes);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->description, "save file"); // full coverage, higher Jaccard
    // A word match settles the choice, so the ranker must not be called.
    EXPECT_EQ(requests, 0);
    auto top = topBoxesForConcept(
        *environment, "save",
        {proposalBox("open"), proposalBox("save"), proposalBox("print"), proposalBox("close")});
    std::vector<std::string> topDescs;
    for (const auto& b : top)
        topDescs.push_back(b.description);
    // "save" comes first by its words; the other places are filled in the ranker's order, last
    // text first, which gives "close" and then "print" and leaves "open" out.
    EXPECT_EQ(topDescs, (std::vector<std::string>{"save", "close", "print"}));
    EXPECT_EQ(requests, 1);
    // An embedding error (no entries) still gives a box: the best ranked one.
    environment->semanticRanker = [](const auto&, const auto&, std::size_t) {
        return std::vector<SemanticMatch>{};
    };
    auto fallback = bestBoxForConcept(*environment, "export", boxes);
    ASSERT_TRUE(fallback);
    // No description shares a word with "export", so the ranking has nothing to separate the boxes
    // and the first one is returned.
    EXPECT_EQ(fallback->description, "open");
    EXPECT_FALSE(bestBoxForConcept(*environment, "export", {}).has_value());
    // With no ranker set, the empty concept must still come back as an error with its own message.
    environment->semanticRanker = nullptr;
    auto empty = findBoxForConcept(*environment, {{"concept", ""}});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "empty concept");
}

} // namespace
} // namespace kv::agent
