#include "agent/Perception/Grounding/UniqueDescription.h"

#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv::agent {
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

// A clock that moves on by a millisecond whenever it is read, so a budget runs out after a known
// number of looks at it.
class SteppingClock final : public platform::Clock {
public:
    TimePoint now() const override { return now_ += std::chrono::milliseconds(1); }
    std::chrono::system_clock::time_point wallNow() const override { return {}; }
    bool sleepFor(Duration d, const platform::CancellationToken&) override {
        now_ += d;
        return true;
    }

private:
    mutable TimePoint now_{};
};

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
        EXPECT_EQ(described, c.expected) << c.name;
        if (described)
            EXPECT_EQ(groundBack(f, *described), std::optional<std::string>(c.id)) << c.name;
        EXPECT_TRUE(f.devices->moves.empty()) << c.name << ": a description never moves the pointer";
    }
}

TEST(UniqueDescriptionTest, OneLineText) {
    GroundingFixture f;
    f.fake->set("namefield", "AXPlaceholderValue", platform::AxValue(""));
    const auto among = windowElements(f);
    EXPECT_EQ(shortestUniqueDescription(f.at("namefield"), among), "textfield text Name");
    EXPECT_EQ(shortestUniqueDescription(f.at("save"), among), "Save");
    EXPECT_EQ(shortestUniqueDescription(f.at("toolicon"), among), std::nullopt);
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

TEST(UniqueDescriptionTest, GivesUpWhenTheBudgetIsSpent) {
    struct Case {
        const char* name;
        std::chrono::milliseconds budget;
        std::optional<UniqueDescription> expected;
    };
    const Case cases[] = {
        {"no budget", std::chrono::milliseconds(0), std::nullopt},
        {"spent while reading the window", std::chrono::milliseconds(5), std::nullopt},
        {"enough for the window and the forms", std::chrono::milliseconds(100),
         UniqueDescription{"Save", std::nullopt}},
    };
    for (const auto& c : cases) {
        GroundingFixture f;
        f.environment->clock = std::make_shared<SteppingClock>();
        EXPECT_EQ(findUniqueDescription(f.at("save"), windowElements(f), {.budget = c.budget}), c.expected)
            << c.name;
    }
}

} // namespace
} // namespace kv::agent
