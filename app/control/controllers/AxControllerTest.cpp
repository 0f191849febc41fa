/*
 * Runs the controller against a fake accessibility tree, clock and tab, and checks what it reports
 * together with what it did to the tree. A shared JSON tree supplies the elements, and the rig
 * wires it to a controller and can give a slider working steps. The slider tests cover numbers,
 * arrow keys and the language model, and others cover pressing, focusing and reading the page.
 * Handlers on the fakes play the page's part: they change an element's attributes when an action
 * or key arrives, so the controller's next read sees the effect.
 */
#include "app/control/controllers/AxController.h"

#include "app/control/AccessibilityTreeText.h"
#include "app/control/controllers/fake/FakeControlledTab.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using agent::Dictionary;
using agent::OutcomeType;
using agent::UIElement;
using agent::Value;

// The elements differ in just what the tests turn on. "when" has no actions and no AXValue, so it
// must take arrow keys; "meter" has no actions and is no slider; "name-field" accepts the focus
// and "locked-field" does not; the two groups hold the buttons that can be pressed. Titles and
// values appear word for word in the expected messages, so a change here changes those too.
constexpr const char* desktopJson = R"({
  "apps": [{"pid": 7, "root": {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow"},
    "children": [{"id": "web", "frame": [0, 100, 1000, 700], "attributes": {"AXRole": "AXWebArea"}, "children": [
      {"id": "stepper", "frame": [10, 110, 200, 20], "actions": ["AXIncrement", "AXDecrement"],
       "attributes": {"AXRole": "AXSlider", "AXTitle": "Price", "AXValue": 3, "AXValueDescription": "$3"}},
      {"id": "times", "frame": [10, 140, 200, 20], "actions": ["AXIncrement", "AXDecrement"],
       "attributes": {"AXRole": "AXSlider", "AXTitle": "Latest departure", "AXValue": 20,
                      "AXValueDescription": "8:00 PM"}},
      {"id": "fixed", "frame": [10, 170, 200, 20],
       "attributes": {"AXRole": "AXSlider", "AXTitle": "Fixed", "AXValue": 1}},
      {"id": "meter", "frame": [10, 230, 200, 20],
       "attributes": {"AXRole": "AXProgressIndicator", "AXTitle": "Progress", "AXValue": 1}},
      {"id": "when", "frame": [10, 260, 200, 20],
       "attributes": {"AXRole": "AXSlider", "AXTitle": "Departure", "AXDOMIdentifier": "when",
                      "AXValueDescription": "7:00 PM"}},
      {"id": "menu", "frame": [10, 200, 80, 20], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXPopUpButton", "AXTitle": "Sort"}},
      {"id": "name-label", "frame": [10, 300, 48, 20], "attributes": {"AXRole": "AXStaticText", "AXValue": "Name"}},
      {"id": "name-field", "frame": [70, 295, 300, 30], "settable": ["AXFocused"], "attributes": {"AXRole": "AXTextField", "AXTitle": "Name"}},
      {"id": "locked-field", "frame": [70, 335, 300, 30], "attributes": {"AXRole": "AXTextField", "AXTitle": "Locked"}},
      {"id": "reminder", "frame": [10, 380, 20, 20], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXCheckBox", "AXTitle": "Reminder", "AXValue": 0}},
      {"id": "stuck", "frame": [10, 410, 20, 20], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXCheckBox", "AXTitle": "Stuck", "AXValue": 0}},
      {"id": "video", "frame": [10, 440, 20, 20], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXRadioButton", "AXTitle": "Video", "AXValue": 0}},
      {"id": "card", "frame": [300, 110, 400, 200], "attributes": {"AXRole": "AXGroup", "AXTitle": "Sign in"},
       "children": [{"id": "signin", "frame": [320, 120, 100, 30], "actions": ["AXPress"],
                     "attributes": {"AXRole": "AXButton", "AXTitle": "Sign in"}}]},
      {"id": "billing", "frame": [300, 320, 400, 100], "attributes": {"AXRole": "AXGroup", "AXTitle": "Billing address"},
       "children": [{"id": "billing-edit", "frame": [320, 330, 100, 30], "actions": ["AXPress"],
                     "attributes": {"AXRole": "AXButton", "AXTitle": "Edit billing address"}}]}
    ]}]}}]
})";

// The order of the members matters, because they are initialized in the order they are declared:
// the environment's initializer reads the backend and the clock, and the controller takes the tab
// and the environment.
struct Rig {
    std::shared_ptr<platform::FakeAccessibilityBackend> backend =
        std::shared_ptr<platform::FakeAccessibilityBackend>(
            platform::FakeAccessibilityBackend::fromJson(desktopJson).value());
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<agent::AgentEnvironment> environment = [this] {
        auto env = std::make_shared<agent::AgentEnvironment>();
        env->accessibility = backend;
        env->clock = clock;
        return env;
    }();
    std::shared_ptr<FakeControlledTab> tab = std::make_shared<FakeControlledTab>();
    AxController controller{tab, environment};

    // Makes the web area the page root, below the window, as the page reading test needs.
    Rig() { tab->setWebViewElement(element("web")); }
    UIElement element(const char* id) {
        return UIElement(std::const_pointer_cast<const agent::AgentEnvironment>(environment),
                         backend->node(id));
    }
    // The box is built without an element, so the element is put in afterwards; without it the
    // controller would see a UIElement box that holds nothing.
    BrowserBoundingBox box(const char* id) {
        BrowserBoundingBox made(ElementType::UIElement, {}, id);
        made.element = element(id);
        return made;
    }
    // Each increment or decrement moves the value by step and shows it through the description.
    void makeStepper(const char* id, double step, std::function<std::string(double)> describe) {
        for (const char* action : {"AXIncrement", "AXDecrement"}) {
            const double sign = std::string(action) == "AXIncrement" ? 1 : -1;
            // The handler runs long after this function has returned, so it captures by copy. The
            // id stays a bare pointer, which is why the callers pass string literals.
            backend->onAction(id, action, [=](platform::FakeAccessibilityBackend& b) {
                const auto node = b.node(id);
                // AXValue must hold an integer, as it does in the tree; std::get throws for any
                // other kind.
                const auto current = std::get<int64_t>(b.attribute(node, "AXValue")->v);
                // The product is cut to a whole number, so a step below 1 would not move the
                // slider. A step of 0 is used on purpose to make one that accepts the action and
                // stays put.
                const auto next = current + int64_t(sign * step);
                b.set(id, "AXValue", platform::AxValue(next));
                // The text is set along with the value, so a read of either attribute after the
                // action agrees with the other.
                b.set(id, "AXValueDescription", platform::AxValue(describe(double(next))));
            });
        }
    }
};

// Counts from the backend's record of actions, so arrow keys sent through the tab do not show up
// here.
int countActions(Rig& rig, const char* id) {
    int n = 0;
    for (const auto& [node, action] : rig.backend->performedActions())
        n += node == id;
    return n;
}

// Starts at 3 in each case. Going to 7 by 1 takes four actions; going to 6 by 2 passes through 5
// to 7 and stops after two. The description in a message is read after the move, so it shows where
// the slider ended: "slider Price 7" beside a target of 6.0.
TEST(AxControllerTest, NumericSliderTable) {
    struct Case {
        const char* name;
        Dictionary arguments;
        double step;
        OutcomeType result;
        std::vector<std::string> messages;
        int actions;
    };
    const Case cases[] = {
        {"already there",
         Dictionary{{"value", Value(3)}},
         1,
         OutcomeType::success,
         {"Current value already matches target value."},
         0},
        {"up to 7",
         Dictionary{{"value", Value(7)}},
         1,
         OutcomeType::success,
         {"Set value of {slider Price 7} to 7.0"},
         4},
        {"overshoot stops and succeeds",
         Dictionary{{"value", Value(6)}},
         2,
         OutcomeType::success,
         {"Set value of {slider Price 7} to 6.0"},
         2},
        {"price text with cents",
         Dictionary{{"valueDescription", Value("$5")}},
         1,
         OutcomeType::success,
         {"Set value of {slider Price 5} to 5.0"},
         2},
        {"a stuck slider fails after 1000 steps",
         Dictionary{{"value", Value(9)}},
         0,
         OutcomeType::failure,
         {"Could not set value of {slider Price 3} to 9.0: it is at 3.0 after 1000 steps."},
         1000},
        {"value as text falls through and fails",
         Dictionary{{"value", Value("9")}},
         1,
         OutcomeType::failure,
         {"Did not set value or valueDescription."},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own rig, since stepping changes the value the next case would start
        // from.
        Rig rig;
        // The text carries a dollar sign, so the valueDescription case also checks that a number
        // is found inside "$3" and "$5".
        rig.makeStepper("stepper", c.step, [](double v) { return "$" + std::to_string(int(v)); });
        auto outcome = rig.controller.setSlider(c.arguments, rig.box("stepper"));
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
        // The action count proves what the messages cannot: no action at all when the slider is
        // already there, and exactly the limit when it is stuck.
        EXPECT_EQ(countActions(rig, "stepper"), c.actions);
    }
}

// Covers the ways out before any step is taken. The last two cases have no box and differ in the
// "concept" text alone: with it the failure has no message, without it the missing element is
// named.
TEST(AxControllerTest, SliderBoxesAndArguments) {
    struct Case {
        const char* name;
        Dictionary arguments;
        std::optional<BrowserBoundingBox> box;
        OutcomeType result;
        std::vector<std::string> messages;
    };
    // One rig serves all the cases, as none of them gets far enough to change an element.
    Rig rig;
    const Case cases[] = {
        {"html box",
         Dictionary{{"value", Value(1)}},
         BrowserBoundingBox(ElementType::HTML, {}, "x"),
         OutcomeType::incomplete,
         {"fall back to JSController"}},
        {"vision box",
         Dictionary{{"value", Value(1)}},
         BrowserBoundingBox(ElementType::Vision, {}, "x"),
         OutcomeType::failure,
         {}},
        {"no increment actions",
         Dictionary{{"value", Value(2)}},
         rig.box("meter"),
         OutcomeType::failure,
         {"Element does not have increment or decrement actions."}},
        {"concept only", Dictionary{{"concept", Value("price")}}, std::nullopt, OutcomeType::failure, {}},
        {"empty", Dictionary{}, std::nullopt, OutcomeType::failure, {"No valid element description."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = rig.controller.setSlider(c.arguments, c.box);
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

// A page's own slider offers no value interface: it is stepped with arrow keys sent to it through
// the page, by its DOM id, until it shows the target.
TEST(AxControllerTest, PageSlidersTakeArrowKeys) {
    Rig rig;
    std::vector<std::string> keys;
    // Must agree with the "7:00 PM" in the tree, 19 * 60 = 1140 minutes; the first key would
    // otherwise make the shown time jump.
    int minutes = 19 * 60;
    rig.tab->setScriptHandler([&](const FakeControlledTab::ScriptCall& call) -> ScriptResult {
        // Any other script call, or a key meant for another element, gets null and is not
        // recorded, so the keys list proves that the DOM id was used.
        if (!call.arguments.contains("key") || call.arguments.value("id", "") != "when")
            return nlohmann::json(nullptr);
        const auto key = call.arguments["key"].get<std::string>();
        keys.push_back(key);
        // One key is half an hour: 7:00 PM becomes 7:30 PM and then 8:00 PM.
        minutes += key == "ArrowRight" ? 30 : -30;
        const int hour = minutes / 60;
        // Writing the new time into the tree is what lets the controller see the move; it reads
        // the description again after each key. Hours 0 and 12 are both shown as 12.
        rig.backend->set("when", "AXValueDescription",
                         platform::AxValue(std::to_string(hour % 12 == 0 ? 12 : hour % 12) + ":" +
                                           (minutes % 60 ? "30" : "00") + (hour < 12 ? " AM" : " PM")));
        return nlohmann::json(true);
    });
    auto outcome =
        rig.controller.setSlider(Dictionary{{"valueDescription", Value("8:00 PM")}}, rig.box("when"));
    EXPECT_EQ(outcome->result(), OutcomeType::success)
        << (outcome->messages().empty() ? "" : outcome->messages()[0]);
    // Two keys and no more: the loop has to stop as soon as the time shown equals the target.
    EXPECT_EQ(keys, (std::vector<std::string>{"ArrowRight", "ArrowRight"}));
    EXPECT_EQ(minutes, 20 * 60);
}

// Turns a slider value into a 12-hour time, half an hour for each unit: 37 is 1110 minutes, or
// 18:30, and gives "6:30 PM"; 40 gives "8:00 PM".
std::string clockText(double value) {
    const int minutes = int(value) * 30; // value 20 shows 10:00 AM... each step half an hour
    // The remainder by 24 wraps values past midnight, so 48 reads "12:00 AM" and not hour 24.
    const int hour = minutes / 60 % 24, minute = minutes % 60;
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return std::to_string(hour12) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute) +
           (hour < 12 ? " AM" : " PM");
}

TEST(AxControllerTest, TimeTextsReadAsMinutesTakeTheNumericPath) {
    Rig rig;
    // The tree starts this slider at 20 with "8:00 PM", which is the target already and does not
    // follow clockText. Value and text are set together, so the first step continues from a
    // matching pair.
    rig.backend->set("times", "AXValue", platform::AxValue(int64_t(37)));
    rig.backend->set("times", "AXValueDescription", platform::AxValue(clockText(37))); // 6:30 PM
    rig.makeStepper("times", 1, clockText);
    auto outcome =
        rig.controller.setSlider(Dictionary{{"valueDescription", Value("8:00 PM")}}, rig.box("times"));
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // From 37 to 40 is three steps of half an hour. The model path would have added its four
    // probing steps to this count.
    EXPECT_EQ(countActions(rig, "times"), 3);
    EXPECT_EQ(
        std::get<std::string>(rig.backend->attribute(rig.backend->node("times"), "AXValueDescription")->v),
        "8:00 PM");
}

// The word before the time keeps the text from being read as a number. At 20 the slider shows
// "Cheap: 10:00 AM". A count of -14 ends at 6, which is 3:00 AM and the target; -13 ends at 7,
// which is 3:30 AM, and fails although the reply was well formed. A reply without a number also
// fails.
TEST(AxControllerTest, ModelPathProbesAsksAndSucceedsOnlyWhenTheTargetIsShown) {
    struct Case {
        const char* name;
        std::string reply;
        const char* target;
        OutcomeType result;
    };
    const Case cases[] = {
        {"model count reaches the target", "<reasoning>back 14</reasoning><number>-14</number>",
         "Cheap: 3:00 AM", OutcomeType::success},
        {"model count misses", "<number>-13</number>", "Cheap: 3:00 AM", OutcomeType::failure},
        {"no number", "no idea", "Cheap: 3:00 AM", OutcomeType::failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto describe = [](double v) { return "Cheap: " + clockText(v - 20 + 20); };
        // Just the text is replaced; the value stays at the tree's 20, which is what describe was
        // given, so the two match before the first probe.
        rig.backend->set("times", "AXValueDescription", platform::AxValue(describe(20)));
        rig.makeStepper("times", 1, describe);
        std::string prompt;
        rig.controller.askLanguageModel =
            [&](const std::string& text) -> std::expected<std::string, std::string> {
            // Keeps the question for the checks below. The lambda refers to the local prompt and
            // the current case, and both outlive the call to setSlider.
            prompt = text;
            return c.reply;
        };
        // "Cheap: 10:00 AM" is no number, so the raw text goes to the model.
        auto outcome =
            rig.controller.setSlider(Dictionary{{"valueDescription", Value(c.target)}}, rig.box("times"));
        EXPECT_EQ(outcome->result(), c.result);
        // These two texts come from the probes: 19 is 9:30 AM and 21 is 10:30 AM. They show that
        // the readings are taken one step to either side of the start and not from the slider's
        // return.
        EXPECT_NE(prompt.find("One decrement changes the valueDescription to Cheap: 9:30 AM"),
                  std::string::npos);
        EXPECT_NE(prompt.find("One increment changes the valueDescription to Cheap: 10:30 AM"),
                  std::string::npos);
        EXPECT_NE(prompt.find("The target for valueDescription is: " + std::string(c.target)),
                  std::string::npos);
    }
}

// Goes through the three kinds of click target: a box, an element and a description. Each case
// checks the outcome and the exact actions performed, so a success that pressed the wrong element
// would fail. An element passed directly gives no message on success, while a box names what was
// clicked.
TEST(AxControllerTest, PressTable) {
    Rig rig;
    // The page's check box and radio button show their new state when pressed; the stuck one never does.
    for (const char* id : {"reminder", "video"})
        rig.backend->onAction(id, "AXPress", [id](platform::FakeAccessibilityBackend& b) {
            // The message of a checked box still says "Reminder 0", as its text is taken before
            // the press changes the value to 1.
            b.set(id, "AXValue", platform::AxValue(int64_t(1)));
        });
    struct Case {
        const char* name;
        ClickTarget target;
        OutcomeType result;
        std::vector<std::string> messages;
        // Pairs of element id and action name, in the order performed. Empty for a click that just
        // moves the focus, because that sets an attribute and performs no action.
        std::vector<std::pair<std::string, std::string>> actions;
    };
    const Case cases[] = {
        {"html box goes to the page",
         BrowserBoundingBox(ElementType::HTML, {}, "b"),
         OutcomeType::incomplete,
         {"outsource to jsController"},
         {}},
        {"ocr box", BrowserBoundingBox(ElementType::OCR, {}, "b"), OutcomeType::failure, {}, {}},
        {"element box without element",
         BrowserBoundingBox(ElementType::UIElement, {}, "b"),
         OutcomeType::failure,
         {"BrowserBoundingBox type is UIElement but element is nil."},
         {}},
        {"box element without press",
         rig.box("fixed"),
         OutcomeType::failure,
         {"Element {slider Fixed 1} does not have a .press action."},
         {}},
        {"box element pressed",
         rig.box("signin"),
         OutcomeType::success,
         {"clicking at \"button Sign in\" is successful"},
         {{"signin", "AXPress"}}},
        {"element pressed", rig.element("signin"), OutcomeType::success, {}, {{"signin", "AXPress"}}},
        // A click on a field that has no press puts the focus into it.
        {"box of a text field",
         rig.box("name-field"),
         OutcomeType::success,
         {"clicking at \"textfield Name\" put the focus into it"},
         {}},
        {"text field element",
         rig.element("name-field"),
         OutcomeType::success,
         {"clicking at \"textfield Name\" put the focus into it"},
         {}},
        {"box of a text field that refuses the focus",
         rig.box("locked-field"),
         OutcomeType::failure,
         {"Cannot put the focus into \"textfield Locked\" because attributeUnsupported (-25205)"},
         {}},
        {"check box that checks",
         rig.box("reminder"),
         OutcomeType::success,
         {"clicking at \"checkbox Reminder 0\" is successful"},
         {{"reminder", "AXPress"}}},
        {"check box that stays unchecked",
         rig.box("stuck"),
         OutcomeType::failure,
         {"Clicked \"checkbox Stuck 0\", but it stayed unchecked"},
         {{"stuck", "AXPress"}}},
        {"radio button that is chosen",
         rig.box("video"),
         OutcomeType::success,
         {"clicking at \"radiobutton Video 0\" is successful"},
         {{"video", "AXPress"}}},
        // The group ranks first but cannot be pressed; the button inside it that matches as well is
        // pressed and the message names the group.
        {"description: the pressable element inside the best candidate",
         std::string("Billing address"),
         OutcomeType::success,
         {"clicking at \"group Billing address\" is successful"},
         {{"billing-edit", "AXPress"}}},
        {"description: the control named exactly so",
         std::string("sign in"),
         OutcomeType::success,
         {"clicking at \"button Sign in\" is successful"},
         {{"signin", "AXPress"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.backend->resetCounters();
        // The rig is shared by all the cases, so the actions are compared from this point on, and
        // what earlier cases pressed does not count.
        const auto before = rig.backend->performedActions().size();
        auto outcome = rig.controller.press(c.target);
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
        // Held in one local, so both iterators below belong to the same container; two separate
        // calls could each return their own.
        const auto all = rig.backend->performedActions();
        using Actions = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(Actions(all.begin() + before, all.end()), c.actions);
    }
}

// A text found for the description that nothing inside can press (a label beside its field): the
// failure says so, never with an empty reason.
TEST(AxControllerTest, ADescriptionNothingCanPressFailsWithItsReason) {
    Rig rig;
    // "Progress" matches the progress indicator, which has no actions and no children, so there is
    // nothing inside to press either.
    auto outcome = rig.controller.press(ClickTarget(std::string("Progress")));
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    // Stops the test when there is no message, since front() on an empty list is undefined.
    ASSERT_EQ(outcome->messages().size(), 1u);
    EXPECT_NE(outcome->messages().front().find("nor an element inside it can be pressed"), std::string::npos)
        << outcome->messages().front();
    EXPECT_TRUE(rig.backend->performedActions().empty());
}

TEST(AxControllerTest, PopUpButtonInABackgroundTabIsCounted) {
    Rig rig;
    // Moves the tab to the background, the condition under which a pop-up button is reported.
    rig.tab->setFrontmost(false);
    std::vector<std::string> noted;
    rig.controller.noteBackgroundDifference = [&](const std::string& kind) { noted.push_back(kind); };
    // The press itself still succeeds; the note is made in addition and does not replace or block
    // it.
    EXPECT_EQ(rig.controller.press(rig.box("menu"))->result(), OutcomeType::success);
    EXPECT_EQ(noted, std::vector<std::string>{"popup button"});
}

// Compares the reading with the tree text made directly from the same root, so the test follows a
// change of format and fails if another root is used.
TEST(AxControllerTest, PageContentIsTheTreeTextOfThePageRoot) {
    Rig rig;
    const auto reading = rig.controller.pageContentUsingUIElement(Value("xmlWithLinks"));
    const auto* text = reading.string();
    // The checks below dereference the text, so the test must end here if the reading is not a
    // string.
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, elementTreeToXML(rig.element("web"), std::nullopt));
    EXPECT_NE(text->find("Sign in"), std::string::npos) << *text;
    EXPECT_EQ(text->find("window"), std::string::npos) << "only the page root's subtree: " << *text;

    // Without a page root the reading is nil, which a caller can tell from a page whose text is
    // empty.
    rig.tab->setWebViewElement(std::nullopt);
    EXPECT_TRUE(rig.controller.pageContentUsingUIElement(Value("xmlWithLinks")).isNil())
        << "no page root, no text";
}

// Blanks around the number are dropped, a fraction is refused and not cut to 3, and a missing
// closing tag gives no count even though the digits are there.
TEST(AxControllerTest, TaggedStepCount) {
    EXPECT_EQ(taggedStepCount("x <number>-14</number> y"), -14);
    EXPECT_EQ(taggedStepCount("<number> 3 </number>"), 3);
    EXPECT_EQ(taggedStepCount("<number>3.5</number>"), std::nullopt);
    EXPECT_EQ(taggedStepCount("<number>-14"), std::nullopt);
}

// A field's label matches its name at least as well as the field does; the click goes to the field,
// which has no press action and takes the focus instead.
TEST(AxControllerTest, AClickByNameFocusesTheFieldBesideItsLabel) {
    Rig rig;
    // Goes through click with plain text, where the press tests hand over a ready target, so the
    // choice between the label and the field is part of what is tested.
    const auto outcome = rig.controller.click(Value(std::string("Name")));
    ASSERT_EQ(outcome->result(), OutcomeType::success) << outcome->messages().back();
    // Reads the attribute back from the tree: the outcome alone would not show which of the two
    // elements called "Name" was chosen.
    const auto focused = rig.backend->attribute(rig.backend->node("name-field"), "AXFocused");
    ASSERT_TRUE(focused);
    EXPECT_EQ(std::get<bool>(focused->v), true);
}

} // namespace
} // namespace kv::app
