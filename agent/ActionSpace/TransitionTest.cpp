/*
 * Checks the rendering of transitions in two ways: a table of cases compares which keys appear and
 * in what order, and a golden file pins the full text of a two-step trajectory. Both build their
 * observations with imagesObservation(), whose text part is fixed and whose two full-screen images
 * vary.
 */
#include "agent/ActionSpace/Transition.h"

#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kv::agent {
namespace {

// The content need not be a real image, because rendering only base-64 encodes the bytes.
EncodedImage bytes(std::string_view text) {
    return EncodedImage(text.begin(), text.end());
}

// The two application images are set in every observation, so a renderer that began to emit them
// would add keys and fail the comparisons.
ObservationV2 imagesObservation(std::optional<EncodedImage> full, std::optional<EncodedImage> marked) {
    ObservationV2 o;
    o.textObservation.frontmostAppName = "Mail";
    o.textObservation.a11yTree = "window \"Inbox\"";
    // Never rendered: the front application's images.
    o.imageObservation =
        ImageObservation(std::move(full), std::move(marked), bytes("app"), bytes("app-marks"));
    return o;
}

// Keys come back in map order, so comparing the vectors checks the order as well as the set.
std::vector<std::string> keysOf(const nlohmann::ordered_json& map) {
    std::vector<std::string> keys;
    for (const auto& item : map.items())
        keys.push_back(item.key());
    return keys;
}

// Which keys a record renders, by what it holds.
TEST(Transition, KeysFollowWhatIsPresent) {
    struct Case {
        const char* name;
        Transition transition;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"screenshot without marks, no final observation",
         {imagesObservation(bytes("png"), std::nullopt), "click(at: \"OK\")", "the button", "Success",
          std::nullopt},
         {"textObservation", "screenshot", "action", "explanation", "outcome"}},
        {"no images at all",
         {imagesObservation(std::nullopt, std::nullopt), "", "nothing to do", "natural stop", std::nullopt},
         {"textObservation", "action", "explanation", "outcome"}},
        {"final observation without images",
         {imagesObservation(bytes("a"), bytes("b")), "x()", "", "",
          imagesObservation(std::nullopt, std::nullopt)},
         {"textObservation", "screenshot", "screenshotWithSetOfMarks", "action", "explanation", "outcome",
          "finalTextObservation"}},
        {"final observation with only the marked screenshot",
         {imagesObservation(std::nullopt, bytes("b")), "x()", "", "",
          imagesObservation(std::nullopt, bytes("c"))},
         {"textObservation", "screenshotWithSetOfMarks", "action", "explanation", "outcome",
          "finalTextObservation", "finalScreenshotWithSetOfMarks"}},
    };
    // Each case is rendered alone, and its name goes into the failure message to tell which row
    // broke. The size assertion comes first because rendered[0] needs an element.
    for (const Case& c : cases) {
        auto rendered = Transition::dictionaries({c.transition});
        ASSERT_EQ(rendered.size(), 1u) << c.name;
        EXPECT_EQ(keysOf(rendered[0]), c.keys) << c.name;
    }
    EXPECT_TRUE(Transition::dictionaries({}).empty());
}

TEST(Transition, RenderedTrajectoryGolden) {
    std::vector<Transition> trajectory;
    // The first byte, 0x89, is not valid UTF-8 by itself and could not be dumped as a JSON string,
    // so this also shows that images pass through base-64. The escape ends at "P", which is not a
    // hex digit.
    Transition first{imagesObservation(bytes("\x89PNG-before"), bytes("marks-before")),
                     "Click(at: \"Compose\")", "Compose opens a new message", "Success",
                     imagesObservation(bytes("after"), bytes("marks-after"))};
    // The dereference is valid because the initializer above gave this step a final observation.
    // The optional text fields are filled on this side only, so the golden text covers
    // observations with and without them.
    first.finalObservation->textObservation.browserURL = "https://mail.example/compose";
    first.finalObservation->textObservation.focusedElementDescription = "text field \"To\"";
    trajectory.push_back(first);
    // The second step holds no images, no action and no final observation, the smallest record
    // next to the fullest one.
    trajectory.push_back(
        {imagesObservation(std::nullopt, std::nullopt), "", "the task is done", "natural stop", {}});

    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (auto& map : Transition::dictionaries(trajectory))
        all.push_back(std::move(map));
    const std::string actual = all.dump(2) + "\n";

    kv::test::expectGolden("kevolang/transition-dictionaries.json", actual);
}

} // namespace
} // namespace kv::agent
