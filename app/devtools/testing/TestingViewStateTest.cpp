/*
 * Pins down the state behind the testing panel without building any widgets: which features each
 * model supports, how toggles act on their flags, what a new state starts with, in what order
 * results are presented and where inspect lines are cut. The toggle and ordering cases subscribe
 * to the changed signals first and act afterwards, so that each notification is caught as it
 * fires.
 */
#include "app/devtools/testing/TestingViewState.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using M = chatCompletionModel;
using S = supportType;

TEST(TestingViewStateTest, SupportFollowsTheFeatureTableOfEveryModel) {
    struct Row {
        M model;
        S vision;
        S stream;
    };
    const Row rows[] = {
        {M::GPT4o, S::yes, S::yes},
        {M::OpenAICUA, S::required, S::no},
        {M::GroqDeepSeekR1Distilled, S::no, S::yes},
        {M::Gemini2FlashExp, S::yes, S::yes},
        {M::Gemini2FlashThinkingExp0121, S::yes, S::no},
        {M::HuggingFaceUITARs, S::required, S::no},
        {M::ParasailDeepSeekR1, S::no, S::yes},
        {M::BedrockClaudeSonnetv37, S::yes, S::no},
    };
    // Ties the table to the enum: a model added without a row changes the count and stops the test
    // here, before the loop could pass over it unnoticed.
    ASSERT_EQ(std::size(rows), allCases<M>().size());
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(modelId(row.model)));
        EXPECT_EQ(support(row.model, LLMFeatureSupport::vision), row.vision);
        EXPECT_EQ(support(row.model, LLMFeatureSupport::stream), row.stream);
    }
    EXPECT_EQ(caseName(S::required), "required");
}

TEST(TestingViewStateTest, ToggleFlipsOnlyTheFlagOfItsFeature) {
    struct Case {
        std::vector<LLMFeatureSupport> toggles;
        bool includeImage;
        bool stream;
    };
    const Case cases[] = {
        {{LLMFeatureSupport::vision}, true, false},
        {{LLMFeatureSupport::vision, LLMFeatureSupport::vision}, false, false},
        {{LLMFeatureSupport::stream}, false, true},
        {{LLMFeatureSupport::stream, LLMFeatureSupport::vision, LLMFeatureSupport::stream}, true, false},
    };
    for (const auto& c : cases) {
        FeatureSupportState state;
        // One counter serves both flags, so a toggle that also announced the other feature's flag
        // would push it past the number of toggles.
        int announced = 0;
        state.includeImage.changed().connect([&](bool) { ++announced; });
        state.stream.changed().connect([&](bool) { ++announced; });
        for (const auto feature : c.toggles)
            state.toggle(feature);
        EXPECT_EQ(state.includeImage.get(), c.includeImage);
        EXPECT_EQ(state.stream.get(), c.stream);
        // Toggling vision twice ends at false, just as no toggle would; the two announcements
        // prove that both flips took place.
        EXPECT_EQ(announced, static_cast<int>(c.toggles.size()));
    }
}

TEST(TestingViewStateTest, AFreshPanelStartsFromTheInitialValues) {
    const auto state = TestingViewState::create();
    EXPECT_EQ(modelId(state->selectedModel.get()), "groq/deepseek-r1-distill-llama-70b");
    EXPECT_EQ(state->selectedLLMGoal.get(), llmGoal::orvane_system1_planner);
    EXPECT_EQ(state->threshold.get(), "0.2");
    EXPECT_EQ(state->numSubtabs.get(), "3");
    EXPECT_EQ(state->microsecondsWaitAfterSubtabCreation.get(), "4000000");
    EXPECT_FALSE(state->saveSubtabScreenshots.get());
    EXPECT_EQ(state->axClickOutcome.get(), agent::OutcomeType::unknown);
    EXPECT_FALSE(state->featureSupportState.includeImage.get());
}

TEST(TestingViewStateTest, PresentingSetsTheContentBeforeTheFlag) {
    const auto state = TestingViewState::create();
    std::vector<std::string> seen;
    // The handlers read the content at the moment the flag changes. If the flag were set first,
    // the second image entry would read "none" and the inspect entry "0".
    state->isImageShown.changed().connect(
        [&](bool) { seen.push_back(state->displayedImage.get() ? "image" : "none"); });
    state->showWebViewInspectResult.changed().connect(
        [&](bool) { seen.push_back(std::to_string(state->webViewInspectStatus.get().size())); });
    // A null image still raises the flag, which is why the first entry seen is "none".
    state->presentImage(nullptr);
    state->presentImage(std::make_shared<platform::Image>(2, 2));
    state->presentInspectResult({"a", "b", "c", "d"});
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "image", "4"}));
}

TEST(TestingViewStateTest, InspectLinesShowTheirFirstThirtyCharacters) {
    const std::string fortyFive(45, 'x');
    EXPECT_EQ(inspectLineShown(fortyFive), std::string(30, 'x'));
    EXPECT_EQ(inspectLineShown("short"), "short");
    // Characters, not bytes: 31 accented letters keep 30 of them.
    std::string accented;
    for (int i = 0; i < 31; ++i)
        accented += "\u00e9";
    // The accented letter takes two bytes in UTF-8, so the 30 kept characters are the first 60 of
    // 62 bytes.
    EXPECT_EQ(inspectLineShown(accented), accented.substr(0, 60));
}

} // namespace
} // namespace kv::app
