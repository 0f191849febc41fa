/*
 * Checks which controllers the dispatcher calls, in which order and with which targets, without a
 * browser. Three fake controllers write each call to one shared recorder and answer from a script,
 * and a rig wires them to a dispatcher with fixed boxes, mode and front state. Most tests are
 * tables: each case builds a new rig, runs one action and compares the recorded calls, often with
 * the outcome's messages. A call without a scripted answer fails, so an empty script drives the
 * dispatcher through its whole fallback chain.
 */
#include "app/control/controllers/GeneralController.h"

#include "app/control/controllers/fake/FakeControlledTab.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;

// Each fake path records "<path>.<operation>" and answers with the result scripted for it.
struct Recorder {
    // One list for all the fakes, so the order of calls across controllers can be compared and not
    // just the calls of each.
    std::vector<std::string> calls;
    // Keyed by the full call text including its target, such as "js.click #a #b"; an answer
    // scripted for other selectors is not used.
    std::map<std::string, std::function<agent::OutcomePtr()>> answers;
    // The call is recorded before the answer is looked up, so calls without a script show up in
    // the list too.
    agent::OutcomePtr answer(const std::string& call) {
        calls.push_back(call);
        if (auto found = answers.find(call); found != answers.end())
            return found->second();
        return OutcomeV2::make(OutcomeType::failure);
    }
};

// Turns the target back into text that names its kind, so that a test can tell a box from a
// description or a bare number that was passed on unresolved.
std::string targetText(const agent::Value& value) {
    const auto target = clickTargetFromValue(value);
    if (!target)
        return "other";
    if (const auto* box = std::get_if<BrowserBoundingBox>(&*target))
        return "box " + box->description;
    if (const auto* text = std::get_if<std::string>(&*target))
        return "text " + *text;
    if (const auto* number = std::get_if<int64_t>(&*target))
        return "number " + std::to_string(*number);
    return "element";
}

// Each fake controller offers what its real counterpart offers, through the one controller
// interface the dispatcher holds.
struct FakeAx : BaseController {
    Recorder& r;
    explicit FakeAx(Recorder& recorder) : r(recorder) {}
    std::shared_ptr<BrowserTab> browserTab() const override { return nullptr; }
    agent::OutcomePtr click(const agent::Value& target) override {
        return r.answer("ax.press " + targetText(target));
    }
    agent::OutcomePtr type(const agent::Value&) override { return r.answer("ax.type"); }
    // Reads the dictionary without a null check, which holds because the dispatcher forwards only
    // values it has found to be dictionaries. The box description goes into the call text only if
    // the id was replaced by a box.
    agent::OutcomePtr setSlider(const agent::Value& arguments) override {
        const auto* id = arguments.dictionary()->find("id");
        const auto* box = id ? boxIn(*id) : nullptr;
        return r.answer("ax.setSlider" + (box ? " " + box->description : std::string()));
    }
    // Adds to the calls directly instead of through answer, because it returns a plain value and
    // not an outcome. The text comes from axText, and an unset one gives an empty value.
    agent::Value pageContentUsingUIElement(const agent::Value& format) override {
        r.calls.push_back("ax.pageContent " + *format.string());
        return axText ? agent::Value(*axText) : agent::Value();
    }
    std::optional<std::string> axText;
};

struct FakeJs : BaseController {
    Recorder& r;
    explicit FakeJs(Recorder& recorder) : r(recorder) {}
    std::shared_ptr<BrowserTab> browserTab() const override { return nullptr; }
    agent::OutcomePtr pageContent() override { return r.answer("js.pageContent"); }
    agent::OutcomePtr click(const agent::Value& selectors) override {
        std::string joined;
        // Each selector is appended after a space: {"#a", "#b"} gives "js.click #a #b", and an
        // empty list gives just "js.click".
        for (const auto& s : *selectors.list())
            joined += " " + *s.string();
        return r.answer("js.click" + joined);
    }
    agent::OutcomePtr type(const agent::Value&) override { return r.answer("js.type"); }
    agent::OutcomePtr press(const agent::Value&) override { return r.answer("js.press"); }
};

struct FakeOs : BaseController {
    Recorder& r;
    explicit FakeOs(Recorder& recorder) : r(recorder) {}
    std::shared_ptr<BrowserTab> browserTab() const override { return nullptr; }
    agent::OutcomePtr click(const agent::Value& target) override {
        return r.answer("os.click " + targetText(target));
    }
    agent::OutcomePtr type(const agent::Value&) override { return r.answer("os.type"); }
    agent::OutcomePtr press(const agent::Value&) override { return r.answer("os.press"); }
};

// The recorder is declared before the fakes because they keep a reference to it; members are built
// in this order and destroyed in reverse.
struct GeneralRig {
    Recorder recorder;
    std::shared_ptr<FakeControlledTab> tab = std::make_shared<FakeControlledTab>();
    // Kept as a member, unlike the other two fakes, so that a test can set its axText after the
    // rig is built.
    std::shared_ptr<FakeAx> ax = std::make_shared<FakeAx>(recorder);
    std::unique_ptr<GeneralController> controller;

    GeneralRig(ControlMode mode, TabContent content, bool always, bool frontmost) {
        tab->setFrontmost(frontmost);
        controller =
            std::make_unique<GeneralController>(tab,
                                                GeneralControllerPaths{ax, std::make_shared<FakeJs>(recorder),
                                                                       std::make_shared<FakeOs>(recorder)},
                                                mode, content, std::make_shared<platform::FakeClock>());
        // A fixed answer keeps the tests away from the stored settings that the default would
        // read.
        controller->alwaysUseOsController = [always] { return always; };
        BrowserBoundingBox som(ElementType::HTML, {1, 2, 3, 4}, "som box", std::nullopt, std::nullopt,
                               {"#a", "#b"});
        BrowserBoundingBox somEmpty(ElementType::HTML, {1, 2, 3, 4}, "empty box");
        BrowserBoundingBox axBox(ElementType::UIElement, {5, 6, 7, 8}, "ax box");
        // The numbers cover each way a lookup can go: 1 has only a set-of-marks box, 2 is in both
        // maps, 3 has only an accessibility box, and 4 has a set-of-marks box without selectors.
        // Other numbers, such as 7 and 9, are unknown.
        controller->idToBoundingBox = {{1, som}, {2, som}, {4, somEmpty}};
        controller->mapping = {{2, axBox}, {3, axBox}};
    }
};

// Builds a new outcome at each call, which matters because the dispatcher may add a message to the
// one it receives. The arguments are captured by copy since the function outlives them.
auto answer(OutcomeType result, std::vector<std::string> messages = {}, agent::Value value = {}) {
    return [=] { return OutcomeV2::make(result, messages, value); };
}

// Follows a click through each branch. For number 2 in foreground with nothing scripted, the
// accessibility box is pressed and fails, the script gets #a and #b from the set-of-marks box and
// fails, and real input is given the set-of-marks box. In background the same number stops after
// the script. Number 1 has no accessibility box, so its first recorded call is the script's.
TEST(GeneralControllerTest, ClickPaths) {
    const auto fg = ControlMode::foreground, bg = ControlMode::background;
    const auto page = TabContent::page, pdf = TabContent::pdf;
    struct Case {
        const char* name;
        ControlMode mode;
        TabContent content;
        bool always;
        bool frontmost;
        // Passed as a ClickTarget, so these cases use the overload that takes no Value and leave
        // the conversion to the next test.
        ClickTarget target;
        std::map<std::string, std::function<agent::OutcomePtr()>> answers;
        std::vector<std::string> calls;
        OutcomeType result;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"unknown number touches nothing",
         bg,
         page,
         false,
         true,
         int64_t{9},
         {},
         {},
         OutcomeType::failure,
         {"Failed to find element with id 9"}},
        {"som-only number in background: js clicks its selectors",
         bg,
         page,
         false,
         true,
         int64_t{1},
         {{"js.click #a #b", answer(OutcomeType::success)}},
         {"js.click #a #b"},
         OutcomeType::success,
         {}},
        {"som box without selectors still goes to js",
         bg,
         page,
         false,
         true,
         int64_t{4},
         {{"js.click", answer(OutcomeType::unknown)}},
         {"js.click"},
         OutcomeType::unknown,
         {}},
        {"ax box pressed first",
         bg,
         page,
         false,
         true,
         int64_t{3},
         {{"ax.press box ax box", answer(OutcomeType::success)}},
         {"ax.press box ax box"},
         OutcomeType::success,
         {}},
        {"ax fails, som selectors, background stops",
         bg,
         page,
         false,
         true,
         int64_t{2},
         {},
         {"ax.press box ax box", "js.click #a #b"},
         OutcomeType::failure,
         {}},
        {"description incomplete with selectors goes to js",
         bg,
         page,
         false,
         true,
         std::string("Sign in"),
         {{"ax.press text Sign in",
           answer(OutcomeType::incomplete, {}, agent::Value(agent::List::strings({"#x"})))},
          {"js.click #x", answer(OutcomeType::success)}},
         {"ax.press text Sign in", "js.click #x"},
         OutcomeType::success,
         {}},
        {"foreground falls back to os with the som box",
         fg,
         page,
         false,
         true,
         int64_t{2},
         {},
         {"ax.press box ax box", "js.click #a #b", "os.click box som box"},
         OutcomeType::failure,
         {}},
        {"foreground, always os: straight to the front check",
         fg,
         page,
         true,
         false,
         int64_t{2},
         {},
         {},
         OutcomeType::failure,
         {GeneralController::notFrontmostMessage}},
        {"background ignores always os",
         bg,
         page,
         true,
         true,
         std::string("x"),
         {},
         {"ax.press text x"},
         OutcomeType::failure,
         {}},
        {"pdf in foreground skips ax and js",
         fg,
         pdf,
         false,
         true,
         std::string("x"),
         {},
         {"os.click text x"},
         OutcomeType::failure,
         {}},
        {"pdf in background takes the ax path",
         bg,
         pdf,
         false,
         true,
         std::string("x"),
         {},
         {"ax.press text x"},
         OutcomeType::failure,
         {}},
        {"ax box number only: os gets the ax box",
         fg,
         page,
         true,
         true,
         int64_t{3},
         {},
         {"os.click box ax box"},
         OutcomeType::failure,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so recorded calls and scripted answers do not carry over.
        GeneralRig rig(c.mode, c.content, c.always, c.frontmost);
        rig.recorder.answers = c.answers;
        auto outcome = rig.controller->click(c.target);
        EXPECT_EQ(rig.recorder.calls, c.calls);
        EXPECT_EQ(outcome->result(), c.result);
        // Checks that a message is present where one is due and also that none is added elsewhere:
        // a background click that fails on both paths returns without the front message.
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

// Covers the conversion from a plain value to a click target. The value 2.5 is no target of any
// kind, so the accessibility path is asked for an empty description, recorded as "ax.press text "
// with the trailing space.
TEST(GeneralControllerTest, ClickThroughTheControllerInterface) {
    struct Case {
        const char* name;
        agent::Value target;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"a number resolves to its box", agent::Value(int64_t{3}), {"ax.press box ax box"}},
        {"a text is a description", agent::Value("Sign in"), {"ax.press text Sign in"}},
        {"a box value is pressed as the box",
         toValue(BrowserBoundingBox(ElementType::UIElement, {0, 0, 1, 1}, "given")),
         {"ax.press box given"}},
        {"any other value searches for the empty description", agent::Value(2.5), {"ax.press text "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralRig rig(ControlMode::background, TabContent::page, false, true);
        // The call goes through the base class, so it takes the virtual overload with a Value, as
        // a caller that knows only the interface would.
        BaseController& controller = *rig.controller;
        controller.click(c.target);
        EXPECT_EQ(rig.recorder.calls, c.calls);
    }
}

// The two actions share a table because they differ in order: type begins with accessibility and
// ends with real input, press begins with real input and ends with the script. With the switch on
// in background control, type still starts with accessibility while press uses real input if the
// tab is in front.
TEST(GeneralControllerTest, TypeAndPressPaths) {
    const auto fg = ControlMode::foreground, bg = ControlMode::background;
    struct Case {
        const char* name;
        bool isPress;
        ControlMode mode;
        TabContent content;
        bool always;
        bool frontmost;
        std::map<std::string, std::function<agent::OutcomePtr()>> answers;
        std::vector<std::string> calls;
        // Only type reports a tab that is not in front. Press moves on to the script in that case,
        // so its expected messages stay empty.
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"type: ax succeeds",
         false,
         bg,
         TabContent::page,
         false,
         true,
         {{"ax.type", answer(OutcomeType::success)}},
         {"ax.type"},
         {}},
        {"type: ax then js in background",
         false,
         bg,
         TabContent::page,
         false,
         true,
         {},
         {"ax.type", "js.type"},
         {}},
        {"type: pdf skips js, foreground falls to os",
         false,
         fg,
         TabContent::pdf,
         false,
         true,
         {},
         {"ax.type", "os.type"},
         {}},
        {"type: not in front",
         false,
         fg,
         TabContent::page,
         false,
         false,
         {},
         {"ax.type", "js.type"},
         {GeneralController::notFrontmostMessage}},
        {"type: always os in foreground", false, fg, TabContent::page, true, true, {}, {"os.type"}, {}},
        {"type: always os ignored in background",
         false,
         bg,
         TabContent::page,
         true,
         true,
         {},
         {"ax.type", "js.type"},
         {}},
        {"press: foreground in front, os succeeds",
         true,
         fg,
         TabContent::page,
         false,
         true,
         {{"os.press", answer(OutcomeType::success)}},
         {"os.press"},
         {}},
        {"press: os fails, js follows",
         true,
         fg,
         TabContent::page,
         false,
         true,
         {},
         {"os.press", "js.press"},
         {}},
        {"press: background with always os in front uses os",
         true,
         bg,
         TabContent::page,
         true,
         true,
         {},
         {"os.press", "js.press"},
         {}},
        {"press: background", true, bg, TabContent::page, false, true, {}, {"js.press"}, {}},
        {"press: not in front", true, fg, TabContent::page, false, false, {}, {"js.press"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralRig rig(c.mode, c.content, c.always, c.frontmost);
        rig.recorder.answers = c.answers;
        // The key and the text are arbitrary here, since the fakes ignore the input and record
        // only the operation.
        auto outcome =
            c.isPress ? rig.controller->press(agent::Value("tab")) : rig.controller->type(agent::Value("hi"));
        EXPECT_EQ(rig.recorder.calls, c.calls);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

// Shows how the slider is identified. A known number arrives as its box, and this holds for number
// 1 even when a concept is given as well, so the id takes precedence. The text "1" is not a
// number, so the concept is used and the recorded call names no box. The remaining cases fail
// before a controller is called.
TEST(GeneralControllerTest, SetSliderArguments) {
    using agent::Dictionary;
    using agent::Value;
    struct Case {
        const char* name;
        Value arguments;
        std::vector<std::string> calls;
        // The fake's default failure carries no messages, so an expected message can only come
        // from the dispatcher's own checks.
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"id in the som map",
         Value(Dictionary{{"id", Value(1)}, {"concept", Value("price")}}),
         {"ax.setSlider som box"},
         {}},
        {"id only in the ax map", Value(Dictionary{{"id", Value(3)}}), {"ax.setSlider ax box"}, {}},
        {"unknown id", Value(Dictionary{{"id", Value(7)}}), {}, {"Unable to find id 7 in mappings"}},
        {"id not a number falls to concept",
         Value(Dictionary{{"id", Value("1")}, {"concept", Value("price")}}),
         {"ax.setSlider"},
         {}},
        {"neither",
         Value(Dictionary{{"value", Value(3)}}),
         {},
         {"Input [\"value\": 3] does not have either the 'id' or 'concept' key."}},
        {"not a dictionary", Value("x"), {}, {"Input x is not a [String: Any] dictionary."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralRig rig(ControlMode::background, TabContent::page, false, true);
        auto outcome = rig.controller->setSlider(c.arguments);
        EXPECT_EQ(rig.recorder.calls, c.calls);
        EXPECT_EQ(outcome->messages(), c.messages);
    }
}

// Pins the limit from both sides: 151 characters are returned without asking the script, while 150
// and a missing text both lead to it.
TEST(GeneralControllerTest, PageContentPrefersALongAccessibilityText) {
    struct Case {
        const char* name;
        std::optional<std::string> axText;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"long text", std::string(151, 'x'), {"ax.pageContent xmlWithLinks"}},
        {"150 characters is not enough",
         std::string(150, 'x'),
         {"ax.pageContent xmlWithLinks", "js.pageContent"}},
        {"no text", std::nullopt, {"ax.pageContent xmlWithLinks", "js.pageContent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralRig rig(ControlMode::background, TabContent::page, false, true);
        // Has to be set before the call, because the fake reads it at the moment it is asked for
        // the page.
        rig.ax->axText = c.axText;
        rig.controller->getPageContent();
        EXPECT_EQ(rig.recorder.calls, c.calls);
    }
}

} // namespace
} // namespace kv::app
