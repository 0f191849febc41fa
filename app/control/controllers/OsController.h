#pragma once
// Acting on a tab the way a person would: the real pointer moved along a visible path, real clicks,
// and key events to whatever has the keyboard focus, all through the desktop's synthesised input.
// Input is posted only while our window is the active one (checked just before posting), since the
// events go to the whole desktop. Keys are always released: a press holds its modifiers around the
// key, key-down then key-up, and lets every modifier go again.
//
// Operations block their caller and refuse the main thread (their waits would deadlock there).

#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/control/BaseController.h"
#include "app/control/ClickTarget.h"
#include "app/control/controllers/AxController.h"
#include "app/control/controllers/ControlledTab.h"
#include "app/control/controllers/PointerMotion.h"
#include "app/control/controllers/ScrollToElement.h"

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class OsController final : public BaseController {
public:
    OsController(std::shared_ptr<ControlledTab> tab,
                 std::shared_ptr<const agent::AgentEnvironment> environment);

    const std::shared_ptr<ControlledTab>& controlledTab() const { return tab_; }
    std::shared_ptr<BrowserTab> browserTab() const override;

    // Types the text character by character; a line feed goes in by pasting it, and the clipboard
    // gets back what it held before. A character the US keys cannot type ends the typing there. A
    // page field that had the focus must then hold the text (keepsTypedText), or the typing fails.
    agent::OutcomePtr type(const agent::Value& input) override;
    // A key combination such as "cmd+shift+t": modifiers pressed, each key down and up, modifiers
    // released.
    agent::OutcomePtr press(const agent::Value& input) override;
    // One named key, down and up; the text tells the agent what happened.
    std::string tapKey(const std::string& name);

    // The screen point of a point of the 1024 x 768 screenshot of the web view.
    platform::Point screenshotToScreen(double x, double y);
    // Moves the pointer to a screen point inside the web view.
    agent::OutcomePtr movePointerTo(double x, double y) override;
    std::string moveMouse(double x, double y);
    // A box (see clickBox), an element (at its frame's centre) or a description (the best match
    // under the page's window).
    agent::OutcomePtr click(const agent::Value& target) override;
    agent::OutcomePtr click(const ClickTarget& target);
    // The box's frame clicked at its centre: screen points for an accessibility box, web-view
    // points for any other.
    agent::OutcomePtr clickBoundingBox(const BrowserBoundingBox& box) override;
    // Moves the pointer to the point and clicks there; a motion the user took over does not click.
    agent::OutcomePtr clickAt(platform::Point screenPoint);
    // Clicks where the pointer is now, under the same guards as every other input.
    agent::OutcomePtr clickAtPointer();
    // A rectangle in web-view points (or screen points with FrameSpace::screen), clicked at its centre.
    enum class FrameSpace { webView, screen };
    agent::OutcomePtr clickFrame(const platform::Rect& frame, FrameSpace space,
                                 const std::string& description);

    // The web view's screen frame.
    std::optional<platform::Rect> webViewFrame();

    // Whether the element's frame agrees with the page's elements of the same id, label or class
    // list (see AxFrameCheck); true whenever the page cannot be read.
    bool axFrameMatchesHTML(const agent::UIElement& element, const platform::Rect& frame);
    // How an element is scrolled into view before the pointer clicks it.
    ScrollLimits scrollLimits;
    // Presses an element the page places elsewhere than its accessibility frame says; the tab's own
    // accessibility controller (with its conversation hooks), else a bare one.
    std::shared_ptr<AxController> accessibility;

private:
    // Failure text when input may not be posted now (main thread, inactive window); absent when it may.
    std::optional<std::string> inputRefusal();
    bool postKey(uint16_t keyCode, uint64_t flags);
    bool pasteLineFeed();
    // The page's focused field that takes typed text: its name and its value around the selection.
    struct PageField {
        std::string name;
        std::string prefix;
        std::string postfix;
    };
    std::optional<PageField> focusedPageField();
    // After typing into the field: the failure when it does not come to hold the text.
    std::optional<std::string> typedTextRefused(const PageField& before, const std::string& text);
    // Checks the element's frame against the page, scrolls it into view and clicks its centre; an
    // element the page places elsewhere is pressed through the accessibility tree instead.
    agent::OutcomePtr clickElement(const agent::UIElement& element);
    // A box without an element inside the window is clicked at its frame; one with its element at
    // that element; an HTML box goes to the page-script controller; any other is found again on the
    // live page, else by its description.
    agent::OutcomePtr clickBox(const BrowserBoundingBox& box);
    agent::OutcomePtr clickDescribedOrGiven(const ClickTarget& target);
    void waitForPage();

    std::shared_ptr<ControlledTab> tab_;
    std::shared_ptr<const agent::AgentEnvironment> environment_;
};

} // namespace kv::app
