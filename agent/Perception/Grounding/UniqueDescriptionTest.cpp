#include "agent/Perception/Grounding/UniqueDescription.h"

#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv::agent {

// How a failed expectation shows a search's answer.
void PrintTo(const platform::AxResult<std::optional<UniqueDescription>>& described, std::ostream* os) {
    if (!described)
        *os << platform::toString(described.error());
    else
        *os << (*described ? "\"" + (*described)->text() + "\"" : "no description");
}

namespace {

std::vector<UIElement> windowElements(GroundingFixture& f) {
    std::vector<UIElement> all;
    for (const char* id :
         {"win", "toolbar", "save", "toolicon", "search", "namelabel", "namefield", "password", "close",
          "searchicon", "docs", "duptop", "cancel", "tiny", "orphan", "dupbottom"})
        all.push_back(f.at(id));
    return all;
}

// The concept search given the description: the anchor text first, then the concept beside it.
std::optional<std::string> groundBack(GroundingFixture& f, const UniqueDescription& described) {
    const AgentEnvironment& environment = *f.environment.environment;
    std::optional<UIElement> anchor;
    if (described.anchorText) {
        auto anchors = getElementsForConcept(environment, *described.anchorText, {}, std::nullopt);
        if (!anchors || anchors->size() != 1)
            return std::nullopt;
        anchor = anchors->front();
    }
    auto found = getElementsForConcept(environment, described.conceptText, described.relations(), anchor);
    if (!found || found->empty())
        return std::nullopt;
    return f.idOf(found->front());
}

TEST(UniqueDescriptionTest, ShortestFormThatNamesTheElementAlone) {
    struct Case {
        const char* name;
        const char* id;
        std::function<void(GroundingFixture&)> arrange;
        std::optional<UniqueDescription> expected;
    };
    const auto none = [](GroundingFixture&) {};
    const Case cases[] = {
        {"its own label", "save", none, UniqueDescription{"Save", std::nullopt}},
        {"its placeholder is its label", "namefield", none, UniqueDescription{"Type here", std::nullopt}},
        {"a text shares its label: the role word tells them apart", "cancel",
         [](auto& f) { f.fake->set("duptop", "AXValue", platform::AxValue("Cancel")); },
         UniqueDescription{"button Cancel", std::nullopt}},
        {"a secure field's value never names it", "password",
         [](auto& f) { f.fake->set("password", "AXDescription", platform::AxValue("")); },
         UniqueDescription{"textfield secure text field", std::nullopt}},
        {"no label of its own: the text on its left", "namefield",
         [](auto& f) { f.fake->set("namefield", "AXPlaceholderValue", platform::AxValue("")); },
         UniqueDescription{"textfield", "text Name"}},
        {"the concept beside the text on its left would find a nearer button", "searchicon", none,
         std::nullopt},
        {"no label and no text on its left", "toolicon", none, std::nullopt},
        {"two texts alike, nothing on their left", "duptop", none, std::nullopt},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        c.arrange(f);
        auto described = findUniqueDescription(f.at(c.id), windowElements(f));
        ASSERT_TRUE(described) << c.name << ": " << platform::toString(described.error());
        EXPECT_EQ(*described, c.expected) << c.name;
        if (*described)
            EXPECT_EQ(groundBack(f, **described), std::optional<std::string>(c.id)) << c.name;
        EXPECT_TRUE(f.devices->moves.empty()) << c.name << ": a description never moves the pointer";
    }
}

// The query's key: the text on the element's left in its row, named with the element's role word,
// never the role word alone nor the element's own words.
TEST(UniqueDescriptionTest, OneLineTextIsTheLabelOnTheLeftWithTheElementsRole) {
    struct Case {
        const char* name;
        const char* id;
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
             f.fake->set("password", "AXRole", platform::AxValue("AXGroup"));
         },
         "textfield text Name"},
        {"a field with its own placeholder", "namefield", none, "textfield text Name"},
        {"the text lies in the row above", "password", none, std::nullopt},
        {"nothing on the left: the first column", "save", none, std::nullopt},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        c.arrange(f);
        EXPECT_EQ(shortestUniqueDescription(f.at(c.id), windowElements(f)), c.expected) << c.name;
        EXPECT_TRUE(f.devices->moves.empty()) << c.name << ": a description never moves the pointer";
    }
}

TEST(UniqueDescriptionTest, ReadsTheWindowOnceWhateverTheFormsTried) {
    GroundingFixture f;
    const auto among = windowElements(f);
    f.fake->resetCounters();
    // toolicon tries every form and fails; each element of the window is still read only by the bulk read
    // (the element itself and its ancestors also by the walk up to the window).
    EXPECT_EQ(findUniqueDescription(f.at("toolicon"), among), std::nullopt);
    for (const char* id :
         {"save", "namelabel", "namefield", "password", "close", "searchicon", "duptop", "cancel"})
        EXPECT_LE(f.fake->liveReads(f.fake->node(id)), 1u) << id;
}

// A read of the window that gets no answer fails the search: judged without it, the button would be
// named by a label that the unread text shares.
TEST(UniqueDescriptionTest, AReadWithoutAnAnswerFailsTheSearch) {
    using platform::AxError;
    struct Case {
        const char* name;
        const char* id;
        const char* attribute;
        AxError error;
        platform::AxResult<std::optional<UniqueDescription>> expected;
    };
    const Case cases[] = {
        {"the text sharing the label timed out", "duptop", "AXValue", AxError::cannotComplete,
         std::unexpected(AxError::cannotComplete)},
        {"the button's role read was cancelled", "cancel", "AXRole", AxError::cancelled,
         std::unexpected(AxError::cancelled)},
        {"an unsupported attribute is an answer", "duptop", "AXHelp", AxError::attributeUnsupported,
         UniqueDescription{"button Cancel", std::nullopt}},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        f.fake->set("duptop", "AXValue", platform::AxValue("Cancel"));
        f.fake->fail(c.id, c.attribute, c.error);
        EXPECT_EQ(findUniqueDescription(f.at("cancel"), windowElements(f)), c.expected) << c.name;
    }
}

} // namespace
} // namespace kv::agent
