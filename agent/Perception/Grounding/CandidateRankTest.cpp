/*
 * Exercises ranking at two levels. Some tests call helpers such as keepBestRanked, sameLabel,
 * fieldBesideLabel and classWords on small tables; others run getElementsForConcept on a page tree
 * loaded from JSON and check which element ids come back, so they also cover how the steps of a
 * search combine. One page-control test replaces the fixture's reader with a lambda that returns
 * canned controls and notes whether it was asked.
 */
#include "agent/Perception/Grounding/CandidateRank.h"
#include "agent/Perception/Grounding/LabelledField.h"

#include "agent/Perception/Grounding/Candidate.h"
#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/PageControls.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"
#include "llm/Log.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using Ids = std::vector<std::string>;

// A page in a browser window (tests/golden/grounding/web-page-tree.json): a short title ("Search")
// over every element, a sentence that asks for a click beside the link it names, a field named by
// its label's text, fields without a name beside the texts that label them, icon links whose word
// lies far out of view (one without a name), and a button below the fold.
TEST(CandidateRankTest, GroundingOnAPageRanksTheElementsOwnNameFirst) {
    struct Case {
        const char* name;
        const char* conceptText;
        std::optional<Ids> expected;
    };
    // Many cases rest on the rank order, name match first and then control over content. "Total"
    // therefore finds the static text with exactly that label, while for "total cost" the button
    // holding both words beats the static text that holds them.
    const Case cases[] = {
        {"the link named by the concept, not the sentence asking for the click", "Details", Ids{"details"}},
        {"case and blanks do not make a name differ", "  details ", Ids{"details"}},
        {"the field named like its label, not the label's text", "Street", Ids{"street"}},
        {"an unnamed field right of the label that names it", "City", Ids{"city"}},
        {"an unnamed field below the label that names it", "Postal code", Ids{"zip"}},
        {"a button holding the title's word, not a block under the title", "Search", Ids{"searchnow"}},
        {"a nameless link is named by its text; the text out of view is no candidate", "Prev", Ids{"prev"}},
        {"static text named by the concept beats a control that merely contains it", "Total",
         Ids{"totaltext"}},
        {"a control holding the words beats static text holding them", "total cost", Ids{"showtotal"}},
        {"static text wins when no control matches", "March 2024", Ids{"month"}},
        {"a block named by the concept, not its word moved out of view to the right", "Next", Ids{"next"}},
        {"a button named by the concept below the fold, not the sentence in view", "Send", Ids{"farsend"}},
    };
    for (const auto& c : cases) {
        GroundingFixture f("web-page-tree.json");
        auto found = getElementsForConcept(*f.environment.environment, c.conceptText, {}, std::nullopt, {});
        // Stays empty when the search returns no result, which then compares unequal to the
        // expected ids instead of being dereferenced.
        std::optional<Ids> ids;
        if (found)
            ids = f.idsOf(*found);
        EXPECT_EQ(ids, c.expected) << c.name;
    }
}

// Elements stretched far to the left by an indent, whose frames reach into the window: an icon's word
// (no part of it shows inside the icon) stands for the icon and is clicked where the icon shows; a
// close button whose own box shows at the right end of its frame [-4980, 450, 5022, 20] is clicked
// there, never over the whole frame.
TEST(CandidateRankTest, ElementsIndentedOutOfViewAreClickedWhereTheyShow) {
    struct Case {
        const char* conceptText;
        const char* id;
        Rect frame;
    };
    // The close button's frame runs from x -4980 to 42, so the expected box at x 22 to 42 is its
    // last 20 units, and a click on its centre lands at x 32.
    const Case cases[] = {
        {"Later", "latertext", Rect(400, 320, 24, 24)},
        {"Close notice", "closenotice", Rect(22, 450, 20, 20)},
    };
    for (const auto& c : cases) {
        GroundingFixture f("web-page-tree.json");
        auto found = getElementsForConcept(*f.environment.environment, c.conceptText, {}, std::nullopt, {});
        ASSERT_TRUE(found) << c.conceptText;
        ASSERT_EQ(f.idsOf(*found), Ids{c.id});
        EXPECT_EQ(found->front().frame(), std::optional<Rect>(c.frame)) << c.conceptText;
    }
}

// A label at (100, 100, 60, 20) and the fields a form may lay out beside it.
TEST(LabelledFieldTest, TheNearestFieldOnTheLabelsRowOrRightBelowIt) {
    const Rect label(100, 100, 60, 20);
    struct Case {
        const char* name;
        std::vector<Rect> fields;
        std::optional<std::size_t> expected;
    };
    // Gaps from the label, which ends at x 160 and y 120: the accepted field on the row starts 20
    // to its right, at x 180, and the accepted ones below start 4 or 2 under it, at y 124 or 122.
    // A gap of 440 to the right (x 600) or 80 below (y 200) is too much, and a field of width 0 is
    // no match even in the right place.
    const Case cases[] = {
        {"right of it on its row", {Rect(180, 95, 200, 30)}, 0},
        {"right below it", {Rect(100, 124, 200, 30)}, 0},
        {"the nearer of two on its row", {Rect(600, 95, 100, 30), Rect(180, 95, 200, 30)}, 1},
        {"below before a far one on its row", {Rect(400, 95, 100, 30), Rect(100, 122, 200, 30)}, 1},
        {"left of it is another label's", {Rect(0, 95, 90, 30)}, std::nullopt},
        {"above it is another label's", {Rect(100, 60, 200, 30)}, std::nullopt},
        {"far below it", {Rect(100, 200, 200, 30)}, std::nullopt},
        {"too far right on its row", {Rect(600, 95, 100, 30)}, std::nullopt},
        {"below but in another column", {Rect(400, 124, 100, 30)}, std::nullopt},
        {"without a size", {Rect(180, 95, 0, 30)}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fieldBesideLabel(label, c.fields), c.expected) << c.name;
}

TEST(LabelledFieldTest, ALabelNamesTheConceptWithOrWithoutItsColon) {
    struct Case {
        const char* label;
        bool names;
    };
    // One trailing colon is ignored, with or without a blank after it, and so is case. A second
    // colon or a further word makes it another label, and a colon alone names nothing.
    const Case cases[] = {{"Name", true},    {"Name:", true},       {"name: ", true},
                          {"Name::", false}, {"Full name:", false}, {":", false}};
    for (const auto& c : cases)
        EXPECT_EQ(labelNames(c.label, "Name"), c.names) << c.label;
}

TEST(CandidateRankTest, KeepsTheBestRankedCandidates) {
    GroundingFixture f;
    // Leaves wordUse at its default, used; quoting below changes it. Element and score are the
    // same for all, so only the rank fields can decide.
    auto make = [&](const char* desc, NameMatch name, Actionability action) {
        Candidate c{f.at("save"), 1, desc};
        c.nameMatch = name;
        c.actionability = action;
        return c;
    };
    auto quoting = [](Candidate c) {
        c.wordUse = WordUse::quoted;
        return c;
    };
    using N = NameMatch;
    using A = Actionability;
    struct Case {
        const char* name;
        std::vector<Candidate> input;
        std::vector<std::string> expected;
    };
    // The first case pairs a control of the lower name match with content of the higher one, so it
    // fails if rankOf puts actionability first. The later pairs, up to the quoting one, tie on all
    // fields ranked before the one they test.
    const std::vector<Case> cases = {
        {"an exact name beats contained words, whatever the kind",
         {make("button Show total", N::ownWords, A::control), make("statictext Total", N::exact, A::content)},
         {"statictext Total"}},
        {"own words beat context",
         {make("group under search", N::context, A::content),
          make("button Search now", N::ownWords, A::control)},
         {"button Search now"}},
        {"at one level a control beats content",
         {make("statictext Street", N::exact, A::content), make("textfield Street", N::exact, A::control)},
         {"textfield Street"}},
        {"at one level a text using the words beats one quoting them",
         {quoting(make("statictext Click on the link \"ipsum\"", N::ownWords, A::content)),
          make("statictext Lorem ipsum dolor sit amet", N::ownWords, A::content)},
         {"statictext Lorem ipsum dolor sit amet"}},
        {"equals all stay, in order",
         {make("link A", N::exact, A::control), make("button A", N::exact, A::control)},
         {"link A", "button A"}},
        {"nothing in, nothing out", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> kept;
        for (const auto& k : keepBestRanked(c.input))
            kept.push_back(k.desc);
        EXPECT_EQ(kept, c.expected) << c.name;
    }
}

TEST(CandidateRankTest, LabelsAndRoles) {
    struct Label {
        const char* label;
        const char* conceptText;
        bool same;
    };
    // Labels are compared whole: "Detail" is not "Details", and "More details" is not "details".
    // The last two have a concept without words, which must not match even an empty label.
    const Label labels[] = {
        {"Details", "Details", true},
        {"Details", "details", true},
        {" Postal  code\n", "postal code", true},
        {"Details", "Detail", false},
        {"More details", "details", false},
        {"", "", false},
        {"Details", "   ", false},
    };
    for (const auto& l : labels)
        EXPECT_EQ(sameLabel(l.label, l.conceptText), l.same) << l.label << " / " << l.conceptText;
    for (const char* role : {"AXButton", "AXLink", "AXTextField", "AXTextArea", "AXCheckBox", "AXMenuItem"})
        EXPECT_EQ(actionabilityOfRole(role), Actionability::control) << role;
    for (const char* role : {"AXStaticText", "AXGroup", "AXHeading", "AXWebArea", "AXImage", ""})
        EXPECT_EQ(actionabilityOfRole(role), Actionability::content) << role;
    // The same AXGroup that is content above turns into a control through its subrole.
    EXPECT_EQ(actionabilityOfRole("AXGroup", "AXListItem"), Actionability::control);
}

TEST(PageControlsTest, ClassNamesGiveTheirWords) {
    // Hyphens, underscores and runs of blanks separate words, and so does a capital after a small
    // letter: "iconSend btn_more" gives four words. Capitals in a row do not split, so "HTMLView"
    // stays one word, and a digit stays with its letter, as in "x2".
    const std::pair<const char*, const char*> cases[] = {
        {"fa fa-reply", "fa fa reply"},
        {"ui-submit", "ui submit"},
        {"iconSend btn_more", "icon send btn more"},
        {"  like--button  ", "like button"},
        {"HTMLView", "htmlview"},
        {"x2-more", "x2 more"},
        {"", ""},
    };
    for (const auto& [names, words] : cases)
        EXPECT_EQ(classWords(names), words) << names;
}

// The page of tests/golden/grounding/web-page-tree.json: "Use quotes for an exact phrase." is a plain
// text at (20, 60, 480, 20), "Search now" a button, "Press Send when the form is complete." a text, and
// "Send" a button far below.
TEST(PageControlsTest, AControlThePageReadsOutranksAPlainTextHoldingItsWords) {
    struct Case {
        const char* name;
        const char* conceptText;
        std::vector<PageControl> controls;
        std::optional<Rect> expectedFrame; // none: the accessible element's own frame
        std::vector<std::string> expectedIds;
        bool pageAsked;
    };
    const Rect icon(600, 60, 28, 28);
    // Each control gives its labels, its class names and its frame. In the first case "icon
    // icon-quotes" yields the word quotes, and a control outranks the plain text that also holds
    // it. In the third neither the label Reply nor the words icon and reply match, so the text
    // keeps its place.
    const std::vector<Case> cases = {
        {"an icon named by its class wins over the instruction that uses its word",
         "quotes",
         {{{}, "icon icon-quotes", icon}},
         icon,
         {"page"},
         true},
        {"a control named only by its aria-label",
         "exact phrase",
         {{{"Exact phrase"}, "", icon}, {{"Other"}, "btn", Rect(700, 60, 28, 28)}},
         icon,
         {"page"},
         true},
        {"nothing the page reads matches: the text stays",
         "quotes",
         {{{"Reply"}, "icon-reply", icon}},
         std::nullopt,
         {"tipstext"},
         true},
        {"the tree has a control for the concept: the page is not asked",
         "Search now",
         {{{"Search now"}, "", icon}},
         std::nullopt,
         {"searchnow"},
         false},
    };
    for (const auto& c : cases) {
        llm::ScopedLogCapture quiet;
        GroundingFixture f("web-page-tree.json");
        // Declared outside the reader, which captures by reference, so that both can be read once
        // the search has returned.
        bool asked = false;
        std::optional<Rect> askedFor;
        f.devices->pageControlReader = [&](const Rect& pageFrame) {
            asked = true;
            askedFor = pageFrame;
            return c.controls;
        };
        auto found = getElementsForConcept(*f.environment, c.conceptText, {}, std::nullopt);
        ASSERT_TRUE(found && !found->empty()) << c.name;
        // A control read from the page reports the id of the page element it stands for, so only
        // the frame tells it apart from the page itself.
        EXPECT_EQ(f.idsOf(*found), c.expectedIds) << c.name;
        if (c.expectedFrame)
            EXPECT_EQ(found->front().frame(), c.expectedFrame) << c.name;
        EXPECT_EQ(asked, c.pageAsked) << c.name;
        if (asked)
            EXPECT_EQ(askedFor, Rect(0, 40, 1280, 760)) << c.name << ": the page's own frame";
    }
}

TEST(PageControlsTest, CandidatesAreControlsNamedExactlyOnlyByALabel) {
    GroundingFixture f("web-page-tree.json");
    const UIElement page = f.at("page");
    // In order: an exact label, a class name holding the word, a longer label holding it, and a
    // label with it only inside another word. The frames differ in x, so results can be matched to
    // their sources.
    const std::vector<PageControl> controls = {
        {{"Send"}, "icon", Rect(10, 10, 20, 20)},
        {{}, "icon-send", Rect(40, 10, 20, 20)},
        {{"Send the message now, then wait"}, "", Rect(70, 10, 20, 20)},
        {{"Resend"}, "", Rect(100, 10, 20, 20)},
    };
    const auto found = pageControlCandidates(controls, "send", page, Point{0, 0});
    // Three of four remain, without "Resend"; asserted, since the lines below index up to
    // found[2].
    ASSERT_EQ(found.size(), 3u) << "a word inside another word does not match";
    EXPECT_EQ(found[0].nameMatch, NameMatch::exact);
    // A class name counts as own words and not as a label, so it does not reach exact.
    EXPECT_EQ(found[1].nameMatch, NameMatch::ownWords);
    EXPECT_EQ(found[2].nameMatch, NameMatch::ownWords);
    for (const auto& c : found)
        EXPECT_EQ(c.actionability, Actionability::control);
    // Each stands for the page with a frame of its own.
    EXPECT_EQ(found[0].elem.frame(), Rect(10, 10, 20, 20));
    EXPECT_EQ(found[1].elem.frame(), Rect(40, 10, 20, 20));
    // The candidates' own frames must not have changed the page element they were made from.
    EXPECT_EQ(page.frame(), Rect(0, 40, 1280, 760));
}

} // namespace
} // namespace kv::agent
