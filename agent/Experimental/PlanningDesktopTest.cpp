// The planning building blocks end to end on the desktop: the fixture's focused window numbered and
// marked on a screenshot, the screenshot and the tree sent to a model on the loopback stub, and the
// model's tagged graph turned into the subtask queue.

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/BoundingBoxAnnotation.h"
#include "agent/Experimental/Dag.h"
#include "agent/Experimental/ImageUtilities.h"
#include "agent/Experimental/LMMAgent.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/SubtreeText.h"
#include "agent/Services/testing/FrontFixture.h"
#include "llm/Log.h"
#include "llm/ModelFactory.h"
#include "llm/testing/StubConfig.h"
#include "platform/core/TextLayout.h"
#include "platform/core/fake/FakeClock.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace kv::agent {
namespace {

using nlohmann::json;

json planningReply(const std::string& content) {
    return {{"status", 200},
            {"json",
             {{"id", "c"},
              {"object", "chat.completion"},
              {"created", 1},
              {"model", "gpt-4o"},
              {"choices",
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", content}}},
                 {"finish_reason", "stop"}}}}}}};
}

// Where a box's label lies: left of the outline's top-left corner (the outline is the frame grown by
// 1.5), its middle level with that corner less 8; on the right side for a box at the left edge; down
// at the lower edge for a box whose label would leave the top. The label is its "Sans 12" number
// with 4 pixels of padding.
struct LabelPlace {
    double x, y, width, height;
    const char* where;
};

LabelPlace labelPlace(const BoundingBox& box) {
    const platform::TextLayout text(std::to_string(*box.intId), "Sans 12");
    const double ox = box.frame.minX() - 1.5, oy = box.frame.minY() - 1.5;
    const double oMaxX = box.frame.maxX() + 1.5, oMaxY = box.frame.maxY() + 1.5;
    LabelPlace label{ox - (text.width() + 8), oy - text.height() * 0.5 - 8, text.width() + 8.0,
                     text.height() + 8.0, "left"};
    if (label.x < 0) {
        label.x = oMaxX;
        label.where = "right";
    }
    if (label.y < 0) {
        label.y = oMaxY - label.height * 0.5 + 8;
        label.where = label.x == oMaxX ? "right, moved down" : "left, moved down";
    }
    return label;
}

bool overlaps(const LabelPlace& a, double x, double y, double width, double height) {
    return a.x < x + width && x < a.x + a.width && a.y < y + height && y < a.y + a.height;
}

class PlanningDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return; // the test body reports it
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        unsigned long window = 0;
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
    }

    std::unique_ptr<kv::test::FixtureProcess> fixture;
};

TEST_F(PlanningDesktopTest, MarkedScreenshotAndTreeBecomeASubtaskQueue) {
    KV_REQUIRE_DESKTOP();
    const auto& environment = testing::linuxTestEnvironment();

    // The focused window, numbered.
    auto window = Kevolax::getFrontmostAppWindow(environment);
    ASSERT_TRUE(window);
    long long nextID = 0;
    std::map<long long, BoundingBox> numbered;
    std::string focused;
    const std::string tree = subtreeWithClickableID(*window, nextID, numbered, focused, true, 0);
    ASSERT_GE(numbered.size(), 3u) << tree;
    std::vector<BoundingBox> boxes;
    for (const auto& [id, box] : numbered) {
        EXPECT_EQ(box.intId, id);
        EXPECT_NE(tree.find(std::to_string(id)), std::string::npos) << id;
        boxes.push_back(box);
    }

    // Its screenshot, marked, then compressed under the limit.
    ASSERT_TRUE(environment.screen);
    auto screen = environment.screen->captureScreen();
    ASSERT_TRUE(screen);
    const platform::Image marked =
        annotateWithBoundingBoxes(*screen, boxes, {.showDescription = false, .showId = true});
    const auto png = compressedImageData(marked, ImageFileType::png, 1.0);
    ASSERT_TRUE(png);
    std::optional<std::string> base64;
    {
        llm::ScopedLogCapture quiet;
        base64 = compressImageDataToBase64(*png, 200000);
    }
    ASSERT_TRUE(base64);
    EXPECT_LT(base64->size(), 200000u);

    // Each label's black rectangle where the placement rules put it: its four padding corners are
    // black, unless a box drawn later (its outline or its label) overlaps the label.
    int checked = 0;
    std::set<std::string> placements;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const LabelPlace label = labelPlace(boxes[i]);
        bool covered = label.x < 0 || label.y < 0 || label.x + label.width > marked.width() ||
                       label.y + label.height > marked.height();
        for (std::size_t j = i + 1; j < boxes.size() && !covered; ++j) {
            const auto& f = boxes[j].frame;
            covered = overlaps(label, f.minX() - 4, f.minY() - 4, f.width() + 8, f.height() + 8) ||
                      overlaps(label, labelPlace(boxes[j]).x, labelPlace(boxes[j]).y,
                               labelPlace(boxes[j]).width, labelPlace(boxes[j]).height);
        }
        if (covered)
            continue;
        for (const auto& [dx, dy] : {std::pair{2.5, 2.5},
                                     {label.width - 2.5, 2.5},
                                     {2.5, label.height - 2.5},
                                     {label.width - 2.5, label.height - 2.5}}) {
            const int x = int(label.x + dx), y = int(label.y + dy);
            const platform::Rgba pixel = marked.pixel(x, y);
            EXPECT_TRUE(pixel.r < 40 && pixel.g < 40 && pixel.b < 40)
                << "box " << *boxes[i].intId << " (" << boxes[i].description << "), label " << label.where
                << " at " << x << "," << y << ": " << int(pixel.r) << "," << int(pixel.g) << ","
                << int(pixel.b);
        }
        placements.insert(label.where);
        ++checked;
    }
    EXPECT_GE(checked, 1);
    RecordProperty("labelsChecked", checked);
    // KV_DUMP_MARKED=<file.png> keeps the marked screenshot for review.
    if (const char* dump = std::getenv("KV_DUMP_MARKED"))
        std::ofstream(dump, std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    std::string where;
    for (const auto& w : placements)
        where += (where.empty() ? "" : "; ") + w;
    RecordProperty("labelPlacements", where);

    // The model on the stub answers with a graph of three subtasks.
    kv::test::StubServer stub;
    const std::string plan = R"(Here is the plan.
<json>
{"nodes": [{"name": "Type", "info": "type the name"}, {"name": "Press", "info": "press the button"},
           {"name": "Check", "info": "check the status"}],
 "edges": [[{"name": "Type", "info": "type the name"}, {"name": "Press", "info": "press the button"}],
           [{"name": "Press", "info": "press the button"}, {"name": "Check", "info": "check the status"}]]}
</json>)";
    stub.setScenario(
        {{"routes",
          {{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"replies", {planningReply(plan)}}}}}});
    const llm::ModelFactory models{llm::testing::stubConfiguration(stub.port())};
    LMMAgent planner(models.makeLLM(llm::LanguageModel::Case::gpt4o, llm::LanguageModelMode::remote),
                     "You plan desktop tasks.");
    planner.addMessage(std::nullopt, "Accessibility tree:\n" + tree, *base64, "high");
    Agent shared{Agent::Options{.ownController = OwnController::none}};
    platform::FakeClock clock;
    const std::string reply = callLLMSafe(planner, shared, clock);
    std::vector<std::string> queue;
    for (const auto& option : topologicalSort(parseDag(reply)))
        queue.push_back(option.name);
    EXPECT_EQ(queue, (std::vector<std::string>{"Type", "Press", "Check"}));

    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& content = requests[0]["json"]["messages"][1]["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["text"], "Accessibility tree:\n" + tree);
    const std::string url = content[1]["image_url"]["url"];
    EXPECT_EQ(url, "data:image/jpeg;base64," + *base64); // the ladder's output is JPEG
    EXPECT_TRUE(base64->starts_with("/9j/"));
    EXPECT_EQ(content[1]["image_url"]["detail"], "high");
}

} // namespace
} // namespace kv::agent
