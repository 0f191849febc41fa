/*
 * Checks the printed support and the resulting flags for eight models, so a change to the support
 * table or to the rule that applies it shows up here.
 */
#include "app/devtools/testing/ModelFeatureDefaults.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kv::app {
namespace {

TEST(ModelFeatureDefaults, FlagsFollowTheSupportTableFromEveryStart) {
    struct Case {
        chatCompletionModel model;
        const char* printed;
        // The flags (includeImage, stream) after the choice, from all off and from all on.
        std::pair<bool, bool> fromOff, fromOn;
    };
    using M = chatCompletionModel;
    const Case cases[] = {
        {M::GPT4o, "yes\nyes\n", {false, false}, {true, true}},
        {M::OpenAICUA, "required\nno\n", {true, false}, {true, false}},
        {M::GroqDeepSeekR1Distilled, "no\nyes\n", {false, false}, {false, true}},
        {M::Gemini2FlashExp, "yes\nyes\n", {false, false}, {true, true}},
        {M::Gemini2FlashThinkingExp0121, "yes\nno\n", {false, false}, {true, false}},
        {M::HuggingFaceUITARs, "required\nno\n", {true, false}, {true, false}},
        {M::ParasailDeepSeekR1, "no\nyes\n", {false, false}, {false, true}},
        {M::BedrockClaudeSonnetv37, "yes\nno\n", {false, false}, {true, false}},
    };
    for (const Case& c : cases) {
        // Both starts are needed to tell a kept flag from a forced one. For
        // Gemini2FlashThinkingExp0121, starting from off gives false for both flags, which proves
        // little; starting from on gives true and false, showing that vision was kept and stream
        // was turned off.
        for (bool start : {false, true}) {
            FeatureSupportState flags;
            flags.includeImage.set(start);
            flags.stream.set(start);
            std::ostringstream out;
            applyModelFeatureDefaults(flags, c.model, out);
            // The printed text is the same for both starts, while the expected flags depend on the
            // start.
            const auto expected = start ? c.fromOn : c.fromOff;
            EXPECT_EQ(out.str(), c.printed) << modelId(c.model);
            EXPECT_EQ(flags.includeImage.get(), expected.first) << modelId(c.model) << " from " << start;
            EXPECT_EQ(flags.stream.get(), expected.second) << modelId(c.model) << " from " << start;
        }
    }
}

} // namespace
} // namespace kv::app
