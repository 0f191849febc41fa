// The accessibility controller on a real page in our browser window: text put into an input, a
// textarea and a field that upper-cases what it is given, read back as the page holds it; and a
// range input, a slider of the page's own making that shows a time, and a price slider that shows
// its price only in its value text, moved with our window in front and covered by another window.

#include "app/control/controllers/AxController.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/testing/ControllerPageTest.h"

#include "agent/Kevolax/GetElements.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/BrowserBoundingBox.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <future>
#include <thread>
#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::OutcomeType;
using agent::Value;

class AxControllerDesktop : public ControllerPageTest {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_NO_FATAL_FAILURE(openPage("/pages/trip-filters.html", 900, 700));
        AxControllerOptions options;
        options.maxSliderSteps = 40; // every slider here reaches its target in a few steps
        controller = std::make_shared<AxController>(control, linux.environment, options);
        waitForSliders();
    }
    void TearDown() override {
        if (cover)
            gtk_widget_destroy(cover);
        controller.reset();
        ControllerPageTest::TearDown();
    }

    // The page's tree shows on the bus a little after the load ends.
    void waitForSliders() {
        ASSERT_TRUE(onWorker([this] {
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (sliders().size() == 3)
                    return true;
                std::this_thread::sleep_for(100ms);
            }
            return false;
        })) << "the page's sliders never showed in its tree";
    }
    // On a worker: the page's sliders in the accessibility tree.
    std::vector<agent::UIElement> sliders() {
        const auto root = control->webViewElement();
        if (!root)
            return {};
        agent::Kevolax::GetElementsArguments query;
        query.elementRoles = {agent::Role::slider};
        query.root = *root;
        return agent::Kevolax::getElementArray(*linux.environment, query);
    }
    // On a worker: the slider whose page id is the given one.
    std::optional<agent::UIElement> slider(const std::string& id) {
        for (const auto& element : sliders())
            if (auto found = element.stringAttribute("AXDOMIdentifier"); found && *found == id)
                return element;
        return std::nullopt;
    }
    // Puts another window over ours, so that ours is neither active nor in front.
    void coverWindow() {
        cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(cover), 900, 700);
        gtk_window_move(GTK_WINDOW(cover), 0, 0);
        gtk_widget_show_all(cover);
        gtk_window_present(GTK_WINDOW(cover));
        ASSERT_TRUE(desktop::serveUntil(
            [&] { return gtk_window_is_active(GTK_WINDOW(cover)) && !view().isInActiveWindow(); }, 10s));
    }

    std::shared_ptr<AxController> controller;
    GtkWidget* cover = nullptr;
};

TEST_F(AxControllerDesktop, TypedTextIsWhatThePageHolds) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* id;
        const char* before; // the field's text, with the caret at its end
        const char* typed;
        const char* pageHolds;
        OutcomeType result;
    };
    const Case cases[] = {
        {"city", "", "Lisbon", "Lisbon", OutcomeType::success},
        {"notes", "Window seat", "\nno meals", "Window seat\nno meals", OutcomeType::success},
        {"code", "", "tp4x", "TP4X", OutcomeType::success},
        // The page undoes the change: the text did not go in.
        {"reference", "KV-1", "9", "KV-1", OutcomeType::failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        evaluate("const e = document.getElementById(id); e.value = before; e.focus(); "
                 "e.setSelectionRange(before.length, before.length); window.fieldLog = []; return true;",
                 {{"id", c.id}, {"before", c.before}});
        const auto outcome = onWorker([&] { return controller->type(Value(c.typed)); });
        EXPECT_EQ(outcome->result(), c.result) << ::testing::PrintToString(outcome->messages());
        EXPECT_EQ(evaluate("return document.getElementById(id).value;", {{"id", c.id}}), c.pageHolds);
        if (c.result == OutcomeType::success) {
            EXPECT_EQ(evaluate("return window.fieldLog;"),
                      nlohmann::json({std::string("input ") + c.id, std::string("change ") + c.id}));
        }
    }
}

enum class WindowPlace { front, covered };
void PrintTo(WindowPlace place, std::ostream* out) {
    *out << (place == WindowPlace::front ? "front" : "covered");
}

class AxControllerSliders : public AxControllerDesktop, public ::testing::WithParamInterface<WindowPlace> {};

TEST_P(AxControllerSliders, SlidersReachTheirTargets) {
    KV_REQUIRE_DESKTOP();
    if (GetParam() == WindowPlace::covered)
        coverWindow();
    struct Case {
        const char* id;
        const char* key;
        Value target;
        const char* pageValue; // the slider's value as the page reads it
        const char* pageText;  // and its value text
    };
    const Case cases[] = {
        {"seats", "value", Value(7.0), "7", ""},
        {"departure", "valueDescription", Value("6:00 AM"), "6", "6:00 AM"},
        {"price", "valueDescription", Value("$300+"), "6", "$300+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto outcome = onWorker([&] {
            const auto element = slider(c.id);
            if (!element)
                return agent::OutcomeV2::make(OutcomeType::failure, {"no slider"});
            agent::Dictionary arguments;
            arguments.set(c.key, c.target);
            return controller->setSlider(arguments, BrowserBoundingBox(*element));
        });
        EXPECT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
        EXPECT_EQ(evaluate("const e = document.getElementById(id); "
                           "return [String(e.value ?? e.getAttribute('aria-valuenow')), "
                           "e.getAttribute('aria-valuetext') ?? ''];",
                           {{"id", c.id}}),
                  nlohmann::json({c.pageValue, c.pageText}));
    }
    if (GetParam() == WindowPlace::covered) {
        EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(window->window))) << "the other window stayed in front";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, AxControllerSliders,
                         ::testing::Values(WindowPlace::front, WindowPlace::covered), [](const auto& info) {
                             return info.param == WindowPlace::front ? "Front" : "Covered";
                         });

} // namespace
} // namespace kv::app
