/*
 * Pins the description texts and match scores that grounding relies on. Tree-shaped cases run on a
 * shared fake tree and a golden file, single-element cases on a small backend built from JSON, and
 * the pure text functions on tables. The expected strings are exact, so blanks, order of parts and
 * cut lengths all count as behaviour.
 */
#include "agent/Perception/Grounding/ElementDescription.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"
#include "llm/Log.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::agent {
namespace {

using platform::AxValue;

// One block per element: element description, overall description (with context), and the
// overall description with the children's descriptions.
std::string describeAll(GroundingFixture& f, const std::vector<std::string>& ids) {
    // The id heads each block, so a difference in the golden text can be traced to its element.
    std::string out;
    for (const auto& id : ids) {
        const UIElement e = f.at(id);
        out += "[" + id + "]\n";
        out += "element: " + computeElementDescription(e) + "\n";
        out += "overall: " + computeOverallDescription(e) + "\n";
        out += "withChildren: " + computeOverallDescription(e, {.describeChildren = true}) + "\n";
    }
    return out;
}

// The order of the ids is the order of the blocks in the golden file; adding, removing or moving
// one changes the expected text.
const std::vector<std::string> kAllIds = {"app",         "win",       "toolbar",   "save",      "toolicon",
                                          "search",      "namelabel", "namefield", "password",  "close",
                                          "searchicon",  "docs",      "duptop",    "cancel",    "zerowidth",
                                          "hiddenchild", "tiny",      "orphan",    "dupbottom", "bare"};

TEST(ElementDescriptionTest, GoldenDescriptionsOfTheFakeTree) {
    GroundingFixture f;
    const std::string text = describeAll(f, kAllIds);
    // Checked apart from the golden comparison, so that the secret's absence does not depend on
    // what the golden file holds.
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << "a secure field's value reached a description";
    kv::test::expectGolden("grounding/fake-descriptions.txt", text);
}

TEST(ElementDescriptionTest, ElementLayerUsesTheseDescriptions) {
    GroundingFixture f;
    // These calls go through the element and the grounding services instead of the functions
    // themselves, so they fail if that layer is wired to other descriptions.
    EXPECT_EQ(f.at("close").overallDescription(), "button Close under search results");
    EXPECT_EQ(groundingServices(*f.environment.environment)->getDescriptionFromElement(f.at("save"), {}),
              "button Save");
    EXPECT_EQ(groundingServices(*f.environment.environment)->describeAncestorsInNaturalLanguage(f.at("save")),
              "under toolbar");
}

TEST(ElementDescriptionTest, ElementDescriptionEdgeCases) {
    struct Case {
        const char* name;
        std::string json; // attributes of one node
        std::vector<Attribute> excluding;
        std::string expected;
    };
    // Longer than the 1000-character limit. The role is a part of its own, so the expected text is
    // 11 characters of "statictext " plus 1000 of value.
    const std::string longValue(1500, 'x');
    // In the grapheme case, 999 letters plus "e" with its combining accent make exactly 1000
    // clusters; the accent must survive and the "z", cluster 1001, must go.
    const std::vector<Case> cases = {
        {"role and title",
         R"({"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "OK"})",
         {},
         "button OK"},
        {"no readable attributes", R"({})", {}, ""},
        {"value cut to 1000 characters",
         R"({"AXRole": "AXStaticText", "AXValue": ")" + longValue + R"("})",
         {},
         "statictext " + std::string(1000, 'x')},
        {"excluded title, role kept",
         R"({"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "OK"})",
         {Attribute::title},
         "button"},
        {"empty role description is a doubled blank",
         R"({"AXRole": "AXButton", "AXRoleDescription": "", "AXTitle": "OK"})",
         {},
         "button  OK"},
        {"attribute order description value title placeholder",
         R"({"AXRole": "AXTextField", "AXTitle": "T", "AXDescription": "D", "AXValue": "V", "AXPlaceholderValue": "P"})",
         {},
         "textfield D V T P"},
        {"numbers render in decimal", R"({"AXRole": "AXSlider", "AXValue": 30})", {}, "slider 30"},
        {"secure value never read",
         R"({"AXRole": "AXTextField", "AXSubrole": "AXSecureTextField", "AXValue": "hunter2", "AXDescription": "Password"})",
         {},
         "textfield Password"},
        {"grapheme clusters are not split",
         R"({"AXRole": "AXStaticText", "AXValue": ")" + std::string(999, 'a') + "e\u0301z\"}",
         {},
         "statictext " + std::string(999, 'a') + "e\u0301"},
    };
    for (const auto& c : cases) {
        // A new backend for each case starts the read count from zero, so the check below counts
        // one description only.
        auto fake = platform::FakeAccessibilityBackend::fromJson(
            R"({"apps": [{"pid": 1, "root": {"id": "n", "attributes": )" + c.json + "}}]}");
        // Must be fatal, because the next line dereferences the result.
        ASSERT_TRUE(fake.has_value()) << c.name;
        // Shared by the element and the test, so the test can ask the same backend for its reads
        // afterwards.
        std::shared_ptr<platform::FakeAccessibilityBackend> backend(std::move(*fake));
        UIElement e(backend, backend->node("n"));
        EXPECT_EQ(computeElementDescription(e, c.excluding), c.expected) << c.name;
        // Holds because no case reaches the fallback for unlabelled controls, which would go on to
        // the children. A case added for that fallback needs a different expectation.
        EXPECT_EQ(backend->liveReads(e.node()), 1u) << c.name << ": the attributes come in one read";
    }
}

TEST(ElementDescriptionTest, AncestorContextSkipsLongDescriptionsAndFollowsTheParentOverride) {
    GroundingFixture f;
    EXPECT_EQ(ancestorContextDescription(f.at("namefield")), "under search results");
    // "List of all open documents" has five words: the next ancestor is tried, and none qualifies.
    EXPECT_EQ(ancestorContextDescription(f.at("cancel")), std::nullopt);
    // With no ancestor that qualifies, nothing is appended, not even a trailing blank.
    EXPECT_EQ(computeOverallDescription(f.at("cancel")), "button Cancel");
    // An element whose parent cannot be read has no ancestors until it is given one.
    const UIElement orphan = f.at("orphan");
    EXPECT_EQ(ancestorContextDescription(orphan), std::nullopt);
    // The same element answers differently from here on: each call builds a new ancestor chain, so
    // a parent given later takes effect.
    orphan.setEstrangedParent(f.at("toolbar"));
    EXPECT_EQ(ancestorContextDescription(orphan), "under toolbar");
}

TEST(ElementDescriptionTest, IndentedTextTree) {
    GroundingFixture f;
    // Only descriptions and values are printed, so a subtree without either gives an empty string,
    // with no blank lines for its elements.
    EXPECT_EQ(indentedTextTree(f.at("toolicon")), "");
    // The root's line starts with one blank and its child's with two; each block ends in an empty
    // line.
    EXPECT_EQ(indentedTextTree(f.at("search")), " Search Results\n\n  Password\n\n");
}

TEST(ElementDescriptionTest, LevenshteinTable) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t expected;
    };
    // "flaw" becomes "lawn" by dropping "f" and adding "n". The emoji counts as one deletion,
    // although it takes four bytes in UTF-8.
    const Case cases[] = {
        {"", "abc", 3},      {"abc", "", 3},      {"flaw", "lawn", 2}, {"kitten", "sitting", 3},
        {"same", "same", 0}, {"e\u0301", "e", 1}, // one user-perceived character against another
        {"😀x", "x", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levenshteinDistance(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(ElementDescriptionTest, TokenizerTable) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // The one-character ellipsis separates just as three dots do, and text made only of
    // punctuation gives no tokens.
    const Case cases[] = {
        {"Open... (recent)", {"Open", "recent"}},
        {"  save\tthe\nfile ", {"save", "the", "file"}},
        {"a,b;c", {"a", "b", "c"}},
        {"", {}},
        {"...", {}},
        {"Replace File…", {"Replace", "File"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenizeForMatching(c.text), c.expected) << c.text;
}

TEST(ElementDescriptionTest, MatchScoreTable) {
    struct Case {
        const char* candidate;
        const char* concept_;
        bool entire;
        double expected; // NaN: not a number
    };
    const double nan = std::nan("");
    // The symbol rows take the second way of splitting: "..." has one piece that "anything" lacks,
    // giving 0 of 1, while a blank concept has no pieces at all and gives NaN.
    const Case cases[] = {
        {"save the file", "Save file", false, 1.0},
        {"save", "Save file", false, 0.5},
        {"button save file as pdf", "save file", false, 1.0},
        {"anything", "", false, nan},
        {"anything", "...", false, 0.0}, // symbols only: compared as blank-separated pieces
        {"+ button", "+", false, 1.0},
        {"% button", "+", false, 0.0},
        {"anything", "  ", false, nan},
        {"button Save", "save save", false, 1.0}, // repetitions counted against the candidate's set
        {"abc", "abd", true, 1.0 - 1.0 / 3},
        {"", "", true, nan},
        {"Save", "Save", true, 1.0},
    };
    for (const auto& c : cases) {
        const double score = matchScore(c.candidate, c.concept_, c.entire);
        // NaN is unequal even to itself, so the rows that expect it cannot go through the equality
        // check.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(score)) << c.candidate << " / " << c.concept_;
        else
            EXPECT_DOUBLE_EQ(score, c.expected) << c.candidate << " / " << c.concept_;
    }
}

TEST(ElementDescriptionTest, ScoreAboveThresholdPrintsBothTokenLists) {
    // Has to exist before the score is computed, since the output lines are what is tested and the
    // returned score is ignored.
    llm::ScopedLogCapture capture;
    matchScore("button Save", "save", false);
    // The text is printed with its case kept and the tokens lower-cased. The score of 1.0 lies
    // above 0.8, without which neither line would be printed.
    EXPECT_TRUE(capture.contains("tokenizer: button Save [button, save]"));
    EXPECT_TRUE(capture.contains("tokenizer: save [save], score = 1.0"));
}

} // namespace
} // namespace kv::agent
