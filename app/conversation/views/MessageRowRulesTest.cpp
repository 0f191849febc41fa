/*
 * Checks the message row rules as plain functions, without building a widget. All tests but the
 * last loop over a table of cases and label a failure with the case's name or inputs, so a new
 * combination usually needs one more row. Expected colours come from the asset catalogue or from
 * constants here, while sizes are written out as numbers and so pin the layout values. The tests
 * share no changing state and can run in any order.
 */
#include "app/conversation/views/MessageRowRules.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using Kind = DebugOutputItemKind;
using Owner = DebugOutputItemOwner;

// Written out again because the constants behind the rules are private to their own source file.
// The alpha is what withOpacity makes of the opaque gray: 1 * 0.15.
constexpr Rgba grayAt15{142 / 255.0, 142 / 255.0, 147 / 255.0, 0.15};
constexpr Rgba clearColor{0, 0, 0, 0};

TEST(MessageRowRulesTest, BubbleByOwnerAndKind) {
    const Rgba userBackground = colorValue(NamedColor::chatBubbleUserBackground, Appearance::light);
    struct Case {
        Owner owner;
        Kind kind;
        bool drawn;
        Rgba fill;
        Rgba stroke;
    };
    // The user rows cover both sides of the split: regular, loading and recommendation take the
    // catalogue's fill with a gray outline; error, website and versionUpdate take a gray fill with
    // a clear outline.
    const Case cases[] = {
        {Owner::user, Kind::regular, true, userBackground, grayAt15},
        {Owner::user, Kind::loading, true, userBackground, grayAt15},
        {Owner::user, Kind::recommendation, true, userBackground, grayAt15},
        {Owner::user, Kind::error, true, grayAt15, clearColor},
        {Owner::user, Kind::website, true, grayAt15, clearColor},
        {Owner::user, Kind::versionUpdate, true, grayAt15, clearColor},
        {Owner::agent, Kind::regular, false, {}, {}},
        {Owner::agent, Kind::error, false, {}, {}},
    };
    for (const auto& c : cases) {
        const auto style = bubbleStyle(c.owner, c.kind, Appearance::light);
        const auto name = std::string(toString(c.owner)) + "/" + std::string(toString(c.kind));
        EXPECT_EQ(style.drawn, c.drawn) << name;
        EXPECT_EQ(style.padding, c.drawn ? 8 : 0) << name;
        // Without a bubble the colours are not compared, since on_draw skips them; the padding of
        // 0 still matters and was checked above.
        if (!c.drawn)
            continue;
        EXPECT_EQ(style.fill, c.fill) << name;
        EXPECT_EQ(style.stroke, c.stroke) << name;
        // 1 | 4 | 8 is 13: the corner with the value 2, top right, stays square.
        EXPECT_EQ(style.roundedCorners, 1 | 4 | 8) << name;
        EXPECT_EQ(style.cornerRadius, 12) << name;
    }
    // The loop runs in the light appearance; this shows that the appearance is passed on to the
    // catalogue.
    EXPECT_EQ(bubbleStyle(Owner::user, Kind::regular, Appearance::dark).fill,
              colorValue(NamedColor::chatBubbleUserBackground, Appearance::dark));
}

TEST(MessageRowRulesTest, TableBorderColourByOwnerKindAndAppearance) {
    const Rgba white{1, 1, 1, 1};
    struct Case {
        Owner owner;
        Kind kind;
        Appearance appearance;
        Rgba expected;
    };
    // A user's item outside the plain group follows the agent's rule. That is why the user's
    // recommendation expects white in dark, and the user's error expects the agent's foreground in
    // light.
    const Case cases[] = {
        {Owner::agent, Kind::regular, Appearance::light,
         colorValue(NamedColor::chatBubbleAgentForeground, Appearance::light)},
        {Owner::agent, Kind::regular, Appearance::dark, white},
        {Owner::agent, Kind::error, Appearance::dark, white},
        {Owner::user, Kind::regular, Appearance::light,
         colorValue(NamedColor::chatBubbleUserForeground, Appearance::light)},
        {Owner::user, Kind::monologue, Appearance::dark,
         colorValue(NamedColor::chatBubbleUserForeground, Appearance::dark)},
        {Owner::user, Kind::recommendation, Appearance::dark, white},
        {Owner::user, Kind::error, Appearance::light,
         colorValue(NamedColor::chatBubbleAgentForeground, Appearance::light)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tableBorderColor(c.owner, c.kind, c.appearance), c.expected)
            << toString(c.owner) << "/" << toString(c.kind) << "/" << int(c.appearance);
}

TEST(MessageRowRulesTest, WidthCapIsFourFifthsOfTheRow) {
    // 333 checks that 266.4 is cut down to 266, and -10 that a negative width gives 0, not -8.
    const std::pair<int, int> cases[] = {{500, 400}, {0, 0}, {-10, 0}, {333, 266}};
    for (auto [row, cap] : cases)
        EXPECT_EQ(messageWidthCap(row), cap) << row;
}

TEST(MessageRowRulesTest, HoverBarControls) {
    using C = HoverControl;
    struct Case {
        const char* name;
        HoverFacts facts;
        std::vector<HoverControl> expected;
    };
    // The facts stand in field order: owner, voiceEnabled, internalUser, enableKnowledgeFeedback,
    // hasFeedback. Vectors compare element by element, so copy must come first and playback before
    // feedback. Three agent rows each lack one of the conditions for feedback.
    const Case cases[] = {
        {"agent, nothing on", {Owner::agent, false, false, false, false}, {C::copy}},
        {"agent, voice", {Owner::agent, true, false, false, false}, {C::copy, C::playback}},
        {"agent, all on", {Owner::agent, true, true, true, true}, {C::copy, C::playback, C::feedback}},
        {"agent, feedback without voice", {Owner::agent, false, true, true, true}, {C::copy, C::feedback}},
        {"agent, not internal", {Owner::agent, true, false, true, true}, {C::copy, C::playback}},
        {"agent, setting off", {Owner::agent, false, true, false, true}, {C::copy}},
        {"agent, no feedback on the item", {Owner::agent, false, true, true, false}, {C::copy}},
        {"user, all on", {Owner::user, true, true, true, true}, {C::copy}},
        {"user, nothing on", {Owner::user, false, false, false, false}, {C::copy}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hoverControls(c.facts), c.expected) << c.name;
}

TEST(MessageRowRulesTest, CodePopoverNeedsEveryCondition) {
    const CodePopoverFacts all{true, Owner::agent, true, true, true};
    EXPECT_TRUE(showsCodePopover(all));
    struct Case {
        const char* name;
        CodePopoverFacts facts;
    };
    // Copies the passing facts, lets change alter the copy and returns it. Each case thus differs
    // from the passing one in a single fact, and a failure points to that condition.
    auto without = [&](auto change) {
        auto facts = all;
        change(facts);
        return facts;
    };
    const Case cases[] = {
        {"not hovered", without([](auto& f) { f.hovered = false; })},
        {"user item", without([](auto& f) { f.owner = Owner::user; })},
        {"setting off", without([](auto& f) { f.showCodePlan = false; })},
        {"not internal", without([](auto& f) { f.internalUser = false; })},
        {"no code", without([](auto& f) { f.hasCode = false; })},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(showsCodePopover(c.facts)) << c.name;
}

TEST(MessageRowRulesTest, InternalUserByExactAddress) {
    const std::vector<std::string> list = {"a@team.example", "b@team.example"};
    struct Case {
        std::optional<std::string> email;
        bool internal;
    };
    // The capital letter and the trailing space show that addresses are neither case-folded nor
    // trimmed; nullopt shows that nobody signed in is not internal.
    const Case cases[] = {
        {"a@team.example", true}, {"A@team.example", false}, {"a@team.example ", false}, {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInternalUser(c.email, list), c.internal) << c.email.value_or("(nobody)");
}

// The expected corners, traced: agent 400 + 38 - 60 = 378 and 100 + 8 - 22 = 86; user 500 - 22 =
// 478 and 100 + 36 - 22 = 114. In the narrow row 80 + 38 - 60 = 58 is limited to 100 - 60 = 40.
// With little room below, 40 + 36 - 22 = 54 is limited to 50 - 22 = 28. The bar of 90 becomes 40
// wide, which leaves 0 as its one possible x.
TEST(MessageRowRulesTest, HoverBarPlacement) {
    struct Case {
        const char* name;
        HoverBarFacts facts;
        PixelRect expected;
    };
    // A 500-pixel row: the frame ends at 400 for the agent (four fifths) and at 500 for the user.
    const Case cases[] = {
        {"agent: 38 right of the frame, 8 below the last line",
         {.owner = Owner::agent,
          .rowWidth = 500,
          .rowHeight = 120,
          .textBottom = 100,
          .barWidth = 60,
          .barHeight = 22},
         {378, 86, 60, 22}},
        {"user: at the row's trailing edge, 36 below the last line",
         {.owner = Owner::user,
          .rowWidth = 500,
          .rowHeight = 150,
          .textBottom = 100,
          .barWidth = 22,
          .barHeight = 22},
         {478, 114, 22, 22}},
        {"agent in a narrow row: kept inside on the right",
         {.owner = Owner::agent,
          .rowWidth = 100,
          .rowHeight = 60,
          .textBottom = 40,
          .barWidth = 60,
          .barHeight = 22},
         {40, 26, 60, 22}},
        {"user with too little room below: kept inside at the bottom",
         {.owner = Owner::user,
          .rowWidth = 300,
          .rowHeight = 50,
          .textBottom = 40,
          .barWidth = 22,
          .barHeight = 22},
         {278, 28, 22, 22}},
        {"a bar wider than the row is cut to it",
         {.owner = Owner::agent,
          .rowWidth = 40,
          .rowHeight = 60,
          .textBottom = 30,
          .barWidth = 90,
          .barHeight = 22},
         {0, 16, 40, 22}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hoverBarFrame(c.facts), c.expected) << c.name;
}

TEST(MessageRowRulesTest, RoomBelowTheMessageForTheMovedBar) {
    // The placement cases above are worked out from these same offsets, so changing one means
    // recomputing those rectangles too.
    EXPECT_EQ(hoverBarOffset(Owner::agent), (HoverBarOffset{38, 8}));
    EXPECT_EQ(hoverBarOffset(Owner::user), (HoverBarOffset{0, 36}));
    EXPECT_EQ(hoverBarRoomBelow(Owner::agent), 8) << "no bubble: the whole offset";
    EXPECT_EQ(hoverBarRoomBelow(Owner::user), 28) << "the bubble's padding of 8 gives the rest";
}

} // namespace
} // namespace kv::app
