// The settings sheet leaves no trace over the page once it has closed: the page's pixels on screen,
// read row by row before the sheet opens and after it has closed, are the same (a stale line where
// the sheet's edge was would show as a row that differs). Screenshots go to the artefacts.

#include "app/shell/testing/ProgramMachine.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

std::optional<platform::Image> screenPart(const platform::Rect& frame) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return std::nullopt;
    auto image = capture->capture(frame);
    return image ? std::optional(std::move(*image)) : std::nullopt;
}

// The rows of after that differ from before, said with the first pixel that differs; empty when
// none does.
std::string changedRows(const platform::Image& before, const platform::Image& after,
                        const platform::Rect& frame) {
    if (before.width() != after.width() || before.height() != after.height())
        return "the page changed size";
    std::ostringstream out;
    int rows = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) {
            const auto a = before.pixel(x, y);
            const auto b = after.pixel(x, y);
            if (a == b)
                continue;
            if (++rows <= 8)
                out << "row y " << frame.minY() + y << " from x " << frame.minX() + x << ": (" << int(a.r)
                    << "," << int(a.g) << "," << int(a.b) << ") became (" << int(b.r) << "," << int(b.g)
                    << "," << int(b.b) << ")\n";
            break;
        }
    if (rows > 8)
        out << "and " << rows - 8 << " rows more\n";
    return out.str();
}

TEST(SettingsSheetTraceDesktopTest, ThePageShowsAsBeforeOnceTheSheetHasClosed) {
    KV_REQUIRE_DESKTOP();
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    const std::string page = machine.stub.url("/pages/colour.html");
    machine.arguments = {page};
    auto app = machine.start();
    ASSERT_TRUE(app->process().waitForEvent({{"event", "painted"}, {"uri", page}}, 60s));
    std::optional<FoundWidget> area;
    for (const auto& found : app->findAll("AXWebArea", "", Presence::onScreen))
        area = found;
    ASSERT_TRUE(area) << app->describeTree();
    const platform::Rect frame = area->frame;
    ASSERT_TRUE(app->moveAway());
    std::optional<platform::Image> before;
    // The page as it stands still: two readings in a row that agree.
    ASSERT_TRUE(eventually(
        [&] {
            auto first = screenPart(frame);
            before = screenPart(frame);
            return first && before && changedRows(*first, *before, frame).empty();
        },
        20s, 250ms));
    app->screenshot("1-before");

    auto badge = shown(*app, "AXStaticText", "A", 20s);
    ASSERT_TRUE(badge && app->click(*badge)) << app->describeTree();
    auto settings = shown(*app, "AXButton", "Settings");
    ASSERT_TRUE(settings && app->click(*settings)) << app->describeTree();
    ASSERT_NE(app->process().waitForWindow("Settings", 15s), 0u);
    ASSERT_TRUE(shown(*app, "AXStaticText", "User Profile")) << app->describeTree();
    app->screenshot("2-open");
    ASSERT_TRUE(app->press(platform::keysym::Escape));
    ASSERT_TRUE(eventually([&] { return !shown(*app, "AXButton", "Verify", 100ms); }, 10s))
        << "the sheet stays: " << app->describeTree();
    ASSERT_TRUE(app->moveAway());

    // The window takes input again, and has drawn what the sheet uncovered by then; a trace would stay.
    std::string changed;
    const bool same = eventually(
        [&] {
            const auto after = screenPart(frame);
            changed = after ? changedRows(*before, *after, frame) : "no picture";
            return changed.empty();
        },
        10s, 250ms);
    app->screenshot("3-closed");
    EXPECT_TRUE(same) << "the page at (" << frame.minX() << ", " << frame.minY() << ", " << frame.width()
                      << ", " << frame.height() << ") differs after the sheet closed:\n"
                      << changed;
}

} // namespace
} // namespace kv::test
