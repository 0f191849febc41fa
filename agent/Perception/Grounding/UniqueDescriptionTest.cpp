/*
 * Runs shortestUniqueDescription over a fake window and compares the key with the expected text or
 * with absence. Each case arranges the fixture first, then passes the field under test along with
 * the window's elements, since the label is searched for only among those.
 */
#include "agent/Perception/Grounding/UniqueDescription.h"

#include "agent/Perception/Grounding/fake/GroundingFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv::agent {

namespace {

// The element under test has to be in this list: gridLabelOnTheLeft looks it up there for its
// frame and returns nothing when it is missing.
std::vector<UIElement> windowElements(GroundingFixture& f) {
    std::vector<UIElement> all;
    for (const char* id :
         {"win", "toolbar", "save", "toolicon", "search", "namelabel", "namefield", "password", "close",
          "searchicon", "docs", "duptop", "cancel", "tiny", "orphan", "dupbottom"})
        all.push_back(f.at(id));
    return all;
}

// The query's key: the text on the element's left in its row, named with the element's role word,
// never the role word alone nor the element's own words.
TEST(UniqueDescriptionTest, OneLineTextIsTheLabelOnTheLeftWithTheElementsRole) {
    struct Case {
        const char* name;
        const char* id;
        // Changes the fake's attributes before the key is computed.
        std::function<void(GroundingFixture&)> arrange;
        std::optional<std::string> expected;
    };
    const auto none = [](GroundingFixture&) {};
    const Case cases[] = {
        {"a field without words of its own", "namefield",
         [](auto& f) { f.fake->set("namefield", "AXPlaceholderValue", platform::AxValue("")); },
         "textfield text Name"},
        {"a field whose role alone would name it", "namefield",
         [](auto& f) {
             f.fake->set("namefield", "AXPlaceholderValue", platform::AxValue(""));
             // Changes a second element's role, yet the expected key still carries the label's
             // text.
             f.fake->set("password", "AXRole", platform::AxValue("AXGroup"));
         },
         "textfield text Name"},
        {"a field with its own placeholder", "namefield", none, "textfield text Name"},
        {"the text lies in the row above", "password", none, std::nullopt},
        {"nothing on the left: the first column", "save", none, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps one case's changed attributes out of the next.
        GroundingFixture f;
        c.arrange(f);
        EXPECT_EQ(shortestUniqueDescription(f.at(c.id), windowElements(f)), c.expected) << c.name;
        EXPECT_TRUE(f.devices->moves.empty()) << c.name << ": a description never moves the pointer";
    }
}

} // namespace
} // namespace kv::agent
