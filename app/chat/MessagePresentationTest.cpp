/*
 * Checks how an item is mapped to its presentation, feedback form and subtask preview, and which
 * bubble and text colours ChatBubbleStyle gives. Each test walks a table and streams the kind or
 * the case's name into the expectation, so a failure points at its row. Items start from
 * DebugOutputItem::fresh() and have only the fields under test changed.
 */
#include "app/chat/MessagePresentation.h"
#include "app/chat/ChatBubbleStyle.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using K = DebugOutputItemKind;
using O = DebugOutputItemOwner;
using P = MessagePresentation;

DebugOutputItem itemOf(K kind, O owner = O::agent) {
    auto item = DebugOutputItem::fresh();
    item.owner = owner;
    item.type.kind = kind;
    return item;
}

TEST(MessagePresentation, ChosenByKindUnlessThereIsAPicture) {
    const std::pair<K, P> cases[] = {
        {K::regular, P::markdown},
        {K::error, P::markdown},
        {K::recommendation, P::suggestions},
        {K::system1success, P::feedback},
        {K::system2success, P::feedback},
        {K::replayFinish, P::feedback},
        {K::website, P::summary},
        {K::signin, P::signInNotice},
        {K::accessibility, P::accessibilityNotice},
        {K::versionUpdate, P::versionNotice},
        {K::loading, P::loadingDots},
        {K::monologue, P::monologue},
        {K::subtask, P::subtaskCard},
        {K::modelSetup, P::modelNotice},
    };
    for (const auto& [kind, presentation] : cases) {
        auto item = itemOf(kind);
        EXPECT_EQ(presentationFor(item), presentation) << toString(kind);
        // The same item is tried again with a picture, which shows that the picture wins for each
        // kind in the table.
        item.image = platform::Image(2, 2);
        EXPECT_EQ(presentationFor(item), P::picture) << toString(kind);
    }
}

TEST(MessagePresentation, FeedbackFormsOfTheCardKinds) {
    auto active = itemOf(K::system1success);
    auto inactive = itemOf(K::system1success);
    // The other system 1 item is left as fresh() made it, so its case also relies on new items
    // being active.
    inactive.active = false;
    struct Case {
        const char* name;
        DebugOutputItem item;
        FeedbackForm expected;
    };
    // The system 2 item is not made inactive, yet no continue button is expected: the active flag
    // counts for system 1 only.
    const Case cases[] = {
        {"system 1, active", active, {"Have I completed your task?", true, false}},
        {"system 1, inactive: only yes and no", inactive, {"Have I completed your task?", false, false}},
        {"system 2", itemOf(K::system2success), {"Have I completed your task?", false, false}},
        {"replay", itemOf(K::replayFinish), {"Do you like this replay?", false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feedbackFormFor(c.item), c.expected) << c.name;
}

TEST(MessagePresentation, SubtaskPreviewIsFiftyGraphemes) {
    // The list holds a single item, which is therefore also the last one, the one the preview
    // reads.
    auto make = [](std::string message) {
        auto item = std::make_shared<DebugOutputItem>(DebugOutputItem::fresh());
        item->message = std::move(message);
        return std::vector<std::shared_ptr<const DebugOutputItem>>{item};
    };
    std::string fifty(50, 'a');
    std::string family;
    // Each emoji is four code points (woman, skin tone, joiner, laptop) and 15 bytes in UTF-8, but
    // one grapheme. The 60 make 900 bytes and the expected 50 make 750; a limit of 50 code points
    // would stop in the middle of the thirteenth.
    for (int i = 0; i < 60; ++i)
        family += "👩🏽‍💻";
    std::string fiftyFamilies;
    for (int i = 0; i < 50; ++i)
        fiftyFamilies += "👩🏽‍💻";
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<const DebugOutputItem>> items;
        std::string expected;
    };
    // The second and third cases sit on either side of the limit: 50 characters come back
    // unchanged, 53 lose their last three.
    const Case cases[] = {
        {"empty list", {}, ""},
        {"fifty shown whole", make(fifty), fifty},
        {"longer cut without an ellipsis", make(fifty + "bcd"), fifty},
        {"emoji with modifiers count once", make(family), fiftyFamilies},
    };
    for (const auto& c : cases)
        EXPECT_EQ(subtaskLatestMessage(c.items), c.expected) << c.name;
}

TEST(ChatBubbleStyle, BubbleAndTextColourByAuthorAndKind) {
    // Channels are fractions of 1, so 142 becomes about 0.557; the last value is the opacity.
    const Rgba gray15{142 / 255.0, 142 / 255.0, 147 / 255.0, 0.15};
    const Rgba clear{0, 0, 0, 0};
    const auto userBackground = colorValue(NamedColor::chatBubbleUserBackground, Appearance::light);
    const auto userText = colorValue(NamedColor::chatBubbleUserForeground, Appearance::light);
    const auto agentText = colorValue(NamedColor::chatBubbleAgentForeground, Appearance::light);
    struct Case {
        const char* name;
        O owner;
        K kind;
        Rgba fill, stroke, text;
        int corners;
    };
    // Fill and text colour have to be checked separately: a user's recommendation keeps the user's
    // fill but takes the agent's text colour, while a user's error takes the grey fill as well. In
    // these cases the rounded corners follow the owner alone, whatever the kind.
    const Case cases[] = {
        {"user regular", O::user, K::regular, userBackground, gray15, userText, 13},
        {"user loading", O::user, K::loading, userBackground, gray15, userText, 13},
        {"user error: grey, agent text", O::user, K::error, gray15, clear, agentText, 13},
        {"user recommendation", O::user, K::recommendation, userBackground, gray15, agentText, 13},
        {"agent regular: clear", O::agent, K::regular, clear, clear, agentText, 14},
        {"agent website: grey", O::agent, K::website, gray15, clear, agentText, 14},
        {"agent sign-in: grey", O::agent, K::signin, gray15, clear, agentText, 14},
    };
    for (const auto& c : cases) {
        const auto style = messageBubble(c.owner, c.kind, Appearance::light);
        EXPECT_EQ(style.fill, c.fill) << c.name;
        EXPECT_EQ(style.stroke, c.stroke) << c.name;
        EXPECT_EQ(style.roundedCorners, c.corners) << c.name;
        EXPECT_EQ(style.cornerRadius, 12) << c.name;
        EXPECT_EQ(messageTextColor(c.owner, c.kind, Appearance::light), c.text) << c.name;
    }
    // The table covers the light appearance only; here the agent's text must be opaque white in
    // the dark one. The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(messageTextColor(O::agent, K::regular, Appearance::dark), (Rgba{1, 1, 1, 1}));
}

} // namespace
} // namespace kv::app
